// The profile list box: a single-selection list that behaves like a Windows list box (a click
// outside the rows, a right click or Ctrl never change the selection) and reports clicks and
// double clicks as its own events.
#pragma once

#include <QListWidget>

namespace vfe {

class TListBox : public QListWidget {
    Q_OBJECT
  public:
    explicit TListBox(QWidget* parent = nullptr);

    // The selected row, -1 when none.
    int SelectedRow() const;
    // Selects row (or nothing for -1) without raising Click.
    void SelectRow(int row);

  signals:
    // The user picked an entry, with the mouse or the keyboard (also the entry already picked).
    void Click();
    // A left double click anywhere in the list.
    void DblClick();

  protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    bool changedDuringPress_ = false;
    bool inPress_ = false;
};

} // namespace vfe
