// Placeholder until the About pages land.
#include "about/AboutPages.h"

namespace vfe {
TDoomSheet::TDoomSheet(QWidget* parent) : QWidget(parent) { setObjectName("DoomSheet"); }
TAboutSheet::TAboutSheet(LinkOpener opener, QWidget* parent)
    : QWidget(parent), opener_(std::move(opener)) {
    setObjectName("AboutSheet");
}
}  // namespace vfe
