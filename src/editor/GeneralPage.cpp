// "General": the game's start-up switches and its screen size.
#include "editor/SettingsControls.h"
#include "editor/SettingsPage.h"
#include "ui_GeneralPage.h"

namespace vfe {

namespace {

class TGeneralPage final : public TSettingsPage {
  public:
    void SetUp(QWidget* tab) override {
        ui_.setupUi(tab);
        NameAfter(ui_.ScrHeight, ui_.LabelScrHeight);
    }

  private:
    Ui::TGeneralPage ui_;
};

} // namespace

std::unique_ptr<TSettingsPage> MakeGeneralPage() {
    return std::make_unique<TGeneralPage>();
}

} // namespace vfe
