// The profile list box: a single-selection list over the profiles' names that behaves like a
// Windows list box (a click outside the rows, a right click or Ctrl never change the selection)
// and reports clicks and double clicks as its own events. TConfigNames is its model: the rows are
// the profiles themselves, so the list and the collection cannot drift apart.
#pragma once

#include <QAbstractListModel>
#include <QListView>

#include <functional>
#include <string>

#include "profiles/ConfigItem.h"
#include "profiles/StoreEarly.h"

namespace vfe {

// Row i shows the Name of profile i. The list commands change the profiles through it. While the
// store's read goes on, the rows are those of what its first step read: every row is there, the
// ones it did not read blank until TakeWhole.
class TConfigNames : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit TConfigNames(TConfigCollection& configs, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Shows another collection (the one the store filled), or, with early, what the store's
    // read has read so far of it.
    void Reset(TConfigCollection& configs, const TStoreEarly* early = nullptr);
    // The read ended: the rows come from the collection, which holds as many, the names already
    // shown among them.
    void TakeWhole();
    // Appends a profile with the defaults, and its row.
    TConfigItem& Add();
    // Removes profile and row.
    void Delete(int row);
    // Sets the profile's Name and its row's text.
    void Rename(int row, std::string name);

  private:
    TConfigCollection* configs_;
    const TStoreEarly* early_ = nullptr;
};

class TListBox : public QListView {
    Q_OBJECT
  public:
    explicit TListBox(QWidget* parent = nullptr);

    // Shows names; the list keeps no rows of its own.
    void SetNames(TConfigNames* names);
    int Count() const;
    // The selected row, -1 when none.
    int SelectedRow() const;
    // Selects row (or nothing for -1) without raising Click.
    void SelectRow(int row);
    // Runs change (on the model) without raising Click for what it does to the selection.
    void Quietly(const std::function<void()>& change);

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
    bool quiet_ = false;
    bool changedDuringPress_ = false;
    bool inPress_ = false;
};

} // namespace vfe
