// Placeholder until the settings pages land.
#include "editor/SettingsPages.h"

namespace vfe {
TSettingsPages::TSettingsPages(QWidget* parent) : QTabWidget(parent) {
    setObjectName("PageControl1");
}
TSettingsPages::~TSettingsPages() = default;
void TSettingsPages::SetModifiedHandler(std::function<void(bool)> f) { setModified_ = std::move(f); }
void TSettingsPages::ShowProfile(TConfigItem&) {}
void TSettingsPages::StoreProfile(TConfigItem&) {}
void TSettingsPages::ScrWidthChange() {
    if (setModified_) setModified_(true);
}
}  // namespace vfe
