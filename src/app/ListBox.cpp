// The profile list box.
#include "app/ListBox.h"

#include <QMouseEvent>
#include <QSignalBlocker>

namespace vfe {

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row is one line of text; without this a long list measures each row at start.
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (inPress_) changedDuringPress_ = true;
        emit Click();
    });
}

int TListBox::SelectedRow() const {
    const QList<QListWidgetItem*> items = selectedItems();
    return items.isEmpty() ? -1 : row(items.first());
}

void TListBox::SelectRow(int row) {
    const QSignalBlocker block(this);
    if (row < 0 || row >= count()) {
        clearSelection();
        setCurrentRow(-1);
    } else {
        setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
    if (!index.isValid()) return QItemSelectionModel::NoUpdate;
    if (event) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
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

void TListBox::mousePressEvent(QMouseEvent* event) {
    changedDuringPress_ = false;
    inPress_ = true;
    QListWidget::mousePressEvent(event);
    inPress_ = false;
    // A press on the entry that is already selected changes nothing, yet it is a pick.
    if (event->button() == Qt::LeftButton && !changedDuringPress_ &&
        indexAt(event->position().toPoint()).isValid())
        emit Click();
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) emit DblClick();
}

} // namespace vfe
