// "Keys": the ten key settings, each a key code with a button that opens the key picker. Each
// spin edit tells the name of its key in its tooltip and accessible description.
#include <QToolButton>

#include "editor/SettingsControls.h"
#include "editor/SettingsPage.h"
#include "editor/kAssign.h"
#include "ui_KeysPage.h"

namespace vfe {

namespace {

class TKeysPage final : public TSettingsPage {
  public:
    void SetUp(QWidget* tab) override {
        ui_.setupUi(tab);
        const std::pair<QToolButton*, TSpinEdit*> defines[] = {
            {ui_.KeyUpAssign, ui_.KeyUp},
            {ui_.KeyDownAssign, ui_.KeyDown},
            {ui_.KeyLeftAssign, ui_.KeyLeft},
            {ui_.KeyRightAssign, ui_.KeyRight},
            {ui_.KeyFireAssign, ui_.KeyFire},
            {ui_.KeyUseAssign, ui_.KeyUse},
            {ui_.KeySpeedAssign, ui_.KeySpeed},
            {ui_.KeyStrafeAssign, ui_.KeyStrafe},
            {ui_.StrafeRightAssign, ui_.StrafeRight},
            {ui_.StrafeLeftAssign, ui_.StrafeLeft}};
        for (const auto& [button, spin] : defines) {
            connect(button, &QToolButton::clicked, this,
                    [this, spin = spin] { KeyUpAssignClick(spin); });
            connect(spin, &TSpinEdit::Changed, this, [spin = spin] { TellKeyName(spin); });
            TellKeyName(spin);
        }
    }

    // The ten key-define buttons: the key picker's code into the button's spin edit.
    void KeyUpAssignClick(TSpinEdit* spin) {
        const int code = SelectKeyCode(spin->window());
        // Only a value that differs from the one shown changes the text and so marks modified.
        if (code != -1) spin->ShowValue(code);
    }

  private:
    static void TellKeyName(TSpinEdit* spin) {
        const QString name = KeyCodeName(spin->ReadValue());
        spin->setToolTip(name);
        spin->setAccessibleDescription(name);
    }

    Ui::TKeysPage ui_;
};

} // namespace

std::unique_ptr<TSettingsPage> MakeKeysPage() {
    return std::make_unique<TKeysPage>();
}

} // namespace vfe
