// The content floor's stand-in for the profile list the main window's form names: Qt's list view
// and nothing of the launcher's.
#pragma once

#include <QListView>

namespace vfe {

class TListBox : public QListView {
  public:
    explicit TListBox(QWidget* parent = nullptr) : QListView(parent) {}
};

} // namespace vfe
