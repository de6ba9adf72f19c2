// "General": the game's start-up switches and its screen size.
#include "editor/SettingsControls.h"
#include "editor/SettingsPage.h"
#include "ui_GeneralPage.h"

namespace vfe {

namespace {

class TGeneralPage final : public TSettingsPage {
  public:
    void SetUp(QWidget* tab, TPageHost& host) override {
        ui_.setupUi(tab);
        host.AddKeyDownBoxes({ui_.chGrabMouse, ui_.chNoVertMouse, ui_.chHiColor, ui_.chNoSound,
                              ui_.chNoMusic, ui_.chWavOnly, ui_.chPrimarySound});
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
