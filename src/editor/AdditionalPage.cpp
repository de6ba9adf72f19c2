// "Additional": volumes, gamma, sound channels, screen size in blocks, messages and detail.
#include "editor/SettingsPage.h"
#include "ui_AdditionalPage.h"

namespace vfe {

namespace {

class TAdditionalPage final : public TSettingsPage {
  public:
    void SetUp(QWidget* tab) override { ui_.setupUi(tab); }

  private:
    Ui::TAdditionalPage ui_;
};

} // namespace

std::unique_ptr<TSettingsPage> MakeAdditionalPage() {
    return std::make_unique<TAdditionalPage>();
}

} // namespace vfe
