// "Joystick": whether the joystick is used, and its four buttons' actions.
#include "editor/SettingsControls.h"
#include "editor/SettingsPage.h"
#include "ui_JoystickPage.h"

namespace vfe {

namespace {

class TJoystickPage final : public TSettingsPage {
  public:
    void SetUp(QWidget* tab) override {
        ui_.setupUi(tab);
        ChainRadioItems({ui_.JoyFire, ui_.JoyUse, ui_.JoyStrafe, ui_.JoySpeed});
    }

  private:
    Ui::TJoystickPage ui_;
};

} // namespace

std::unique_ptr<TSettingsPage> MakeJoystickPage() {
    return std::make_unique<TJoystickPage>();
}

} // namespace vfe
