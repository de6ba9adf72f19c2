// The page control with pages built on first show.
#include "editor/PageControl.h"

#include <QTabBar>

namespace vfe {

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent) {
    // The tab bar announces the new page before the page control shows it, so this connection,
    // made before the bar is handed over, builds a page while it is still hidden.
    auto* bar = new QTabBar(this);
    connect(bar, &QTabBar::currentChanged, this, &TPageControl::BuildPage);
    setTabBar(bar);
}

void TPageControl::AddPage(QWidget* page, const QString& caption, std::function<void()> build) {
    const int index = addTab(page, caption);
    if (builders_.size() <= static_cast<std::size_t>(index)) builders_.resize(index + 1);
    builders_[index] = std::move(build);
    if (index == currentIndex()) BuildPage(index);
}

void TPageControl::BuildPage(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= builders_.size()) return;
    // Taken out first: a builder that asks for its own page must not build it twice.
    std::function<void()> build = std::move(builders_[index]);
    builders_[index] = nullptr;
    if (build) build();
}

} // namespace vfe
