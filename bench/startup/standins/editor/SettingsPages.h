// The content floor's stand-in for the settings pages the main window's form names: Qt's tab
// widget; the floor's program adds the tabs and the General page's form.
#pragma once

#include <QTabWidget>

namespace vfe {

class TSettingsPages : public QTabWidget {
  public:
    explicit TSettingsPages(QWidget* parent = nullptr) : QTabWidget(parent) {}
};

} // namespace vfe
