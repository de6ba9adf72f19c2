// The profile list box and its model.
#include "app/ListBox.h"

#include <QMouseEvent>

#include "editor/Latin1.h"

namespace vfe {

// Holds only a pointer to the collection, so that must outlive the model or be replaced through
// Reset.
TConfigNames::TConfigNames(TConfigCollection& configs, QObject* parent)
    : QAbstractListModel(parent), configs_(&configs) {}

// The list is flat: a valid parent is a row, and rows have no children.
int TConfigNames::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return early_ ? early_->count : configs_->Count();
}

QVariant TConfigNames::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    if (!early_) return Latin1Text(configs_->Items(index.row()).Name);
    if (const std::string* name = early_->Name(index.row())) return Latin1Text(*name);
    // A row not read yet is one blank line: as high as any, and never a wrong name. The view
    // measures its rows by the last one as it first shows.
    return role == Qt::DisplayRole ? QStringLiteral(" ") : QString();
}

// Both sources change inside one model reset, so a view cannot pair the row count of one with the
// names of the other.
void TConfigNames::Reset(TConfigCollection& configs, const TStoreEarly* early) {
    beginResetModel();
    configs_ = &configs;
    early_ = early;
    endResetModel();
}

// The row count must be the same before and after, since only changed data is announced, not
// inserted or removed rows. early_ is cleared before the signal, so views that read again get the
// collection's names.
void TConfigNames::TakeWhole() {
    if (!early_) return;
    early_ = nullptr;
    // With no rows, index(rows - 1) would ask for row -1.
    if (const int rows = configs_->Count(); rows > 0)
        emit dataChanged(index(0), index(rows - 1), {Qt::DisplayRole, Qt::AccessibleTextRole});
}

// The new row's number is the count before the append: with 3 profiles, row 3 is announced. While
// early_ is set, rowCount ignores the collection, so TakeWhole has to come first.
TConfigItem& TConfigNames::Add() {
    const int row = configs_->Count();
    beginInsertRows({}, row, row);
    TConfigItem& profile = configs_->Add();
    endInsertRows();
    return profile;
}

void TConfigNames::Delete(int row) {
    beginRemoveRows({}, row, row);
    configs_->Delete(row);
    endRemoveRows();
}

void TConfigNames::Rename(int row, std::string name) {
    configs_->Items(row).Set(&TConfigItem::Name, std::move(name));
    emit dataChanged(index(row), index(row), {Qt::DisplayRole});
}

TListBox::TListBox(QWidget* parent) : QListView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row is one line of text; without this a long list measures each row at start.
    setUniformItemSizes(true);
}

// setModel gives the view a new selection model, so the connection has to follow it.
void TListBox::SetNames(TConfigNames* names) {
    setModel(names);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (quiet_) return;
        if (inPress_) changedDuringPress_ = true;
        emit Click();
    });
}

int TListBox::Count() const {
    return model() ? model()->rowCount() : 0;
}

int TListBox::SelectedRow() const {
    if (!selectionModel()) return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// A row out of range clears the selection: with 3 rows, both -1 and 3 do.
void TListBox::SelectRow(int row) {
    if (!selectionModel()) return;
    Quietly([&] {
        if (row < 0 || row >= Count())
            selectionModel()->clear();
        else
            selectionModel()->setCurrentIndex(model()->index(row, 0),
                                              QItemSelectionModel::ClearAndSelect);
    });
}

// The earlier value is put back rather than false, so a SelectRow inside another Quietly does not
// end the outer silence.
void TListBox::Quietly(const std::function<void()>& change) {
    const bool was = quiet_;
    quiet_ = true;
    change();
    quiet_ = was;
}

// Modifier keys are not looked at, so Ctrl cannot toggle a row off. An invalid index, as from a
// click below the last row, leaves the selection alone.
QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
    if (!index.isValid()) return QItemSelectionModel::NoUpdate;
    if (event) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            // A move event has no button of its own, so the held buttons are tested instead.
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            const bool left = event->type() == QEvent::MouseMove
                                  ? (mouse->buttons() & Qt::LeftButton)
                                  : mouse->button() == Qt::LeftButton;
            if (!left) return QItemSelectionModel::NoUpdate;
            break;
        }
        case QEvent::MouseButtonRelease:
            return QItemSelectionModel::NoUpdate;
        default:
            break;
        }
    }
    return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

// The base class changes the selection within its call, and the handler from SetNames then raises
// Click and sets changedDuringPress_. The check afterwards therefore adds a Click only when none
// was raised, giving one for each pick.
void TListBox::mousePressEvent(QMouseEvent* event) {
    changedDuringPress_ = false;
    inPress_ = true;
    QListView::mousePressEvent(event);
    inPress_ = false;
    // A press on the entry that is already selected changes nothing, yet it is a pick.
    if (event->button() == Qt::LeftButton && !changedDuringPress_ &&
        indexAt(event->position().toPoint()).isValid())
        emit Click();
}

// The base class goes first, so a selection change it makes is reported before DblClick.
void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) emit DblClick();
}

} // namespace vfe
