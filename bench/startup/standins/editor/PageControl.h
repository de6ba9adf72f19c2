// The content floor's stand-in for the page control the main window's form names: Qt's tab
// widget, its pages all built at once.
#pragma once

#include <QTabWidget>

namespace vfe {

class TPageControl : public QTabWidget {
  public:
    explicit TPageControl(QWidget* parent = nullptr) : QTabWidget(parent) {}
};

} // namespace vfe
