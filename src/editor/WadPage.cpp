// "WAD": the list of the game directory's WAD files, one of which replaces doom1.wad at Run.
#include "editor/SettingsControls.h"
#include "editor/SettingsPage.h"
#include "ui_WadPage.h"

namespace vfe {

namespace {

class TWadPage final : public TSettingsPage {
  public:
    void SetUp(QWidget* tab) override {
        ui_.setupUi(tab);
        NameAfter(ui_.Wad, ui_.LabelWadPrompt);
    }

  private:
    Ui::TWadPage ui_;
};

} // namespace

std::unique_ptr<TSettingsPage> MakeWadPage() {
    return std::make_unique<TWadPage>();
}

} // namespace vfe
