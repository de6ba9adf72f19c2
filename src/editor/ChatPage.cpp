// "Chat": the ten chat macros, 8-bit texts of which 80 characters may be typed.
#include <QLineEdit>

#include "editor/SettingsControls.h"
#include "editor/SettingsPage.h"
#include "ui_ChatPage.h"

namespace vfe {

namespace {

constexpr int kMacroTypingLimit = 80;

class TChatPage final : public TSettingsPage {
  public:
    void SetUp(QWidget* tab) override {
        ui_.setupUi(tab);
        for (QLineEdit* edit : {ui_.Macro0, ui_.Macro1, ui_.Macro2, ui_.Macro3, ui_.Macro4,
                                ui_.Macro5, ui_.Macro6, ui_.Macro7, ui_.Macro8, ui_.Macro9})
            edit->setValidator(new TTextEditRule(edit, kMacroTypingLimit));
    }

  private:
    Ui::TChatPage ui_;
};

} // namespace

std::unique_ptr<TSettingsPage> MakeChatPage() {
    return std::make_unique<TChatPage>();
}

} // namespace vfe
