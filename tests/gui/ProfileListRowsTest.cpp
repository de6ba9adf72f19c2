// The profile list while the store's read goes on: every row is there at once, those the first
// step did not read blank (never another profile's name), and once the read ends the names
// appear in place, the selection and the scroll where they were.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>

#include <string>

#include "app/ListBox.h"
#include "profiles/ConfigItem.h"
#include "profiles/StoreEarly.h"

namespace vfe {
namespace {

std::string NameOf(int n) {
    return "Profile " + std::to_string(n);
}

// What the first step reads of a store of count profiles whose first row is row.
void ReadEarly(TStoreEarly& early, int count, int row) {
    early.count = count;
    early.row = early.lastIndex = row;
    for (int n = 0; n < kEarlyRows; ++n)
        early.head.push_back(NameOf(n));
    early.aroundFrom = row - kEarlyRows;
    for (int n = early.aroundFrom; n <= row + kEarlyRows && n < count; ++n)
        early.around.push_back(NameOf(n));
    early.shown.Add().Name = NameOf(row);
}

TEST(ProfileListRows, UnreadRowsAreBlankUntilTheReadEndsAndThenAppearInPlace) {
    constexpr int kCount = 1000, kRow = 900, kUnread = 500;
    TStoreEarly early;
    ReadEarly(early, kCount, kRow);
    TConfigCollection configs; // the read has made no record yet
    TConfigNames names(configs);
    names.Reset(configs, &early);
    TListBox list;
    list.SetNames(&names);
    list.resize(200, 200);
    list.show();
    list.SelectRow(kRow);
    list.scrollTo(names.index(kRow));

    const auto text = [&](int row, int role = Qt::DisplayRole) {
        return names.data(names.index(row), role).toString().toStdString();
    };
    EXPECT_EQ(names.rowCount(), kCount);
    EXPECT_EQ(text(5), NameOf(5));
    EXPECT_EQ(text(kRow), NameOf(kRow));
    EXPECT_EQ(text(kUnread), " ");
    EXPECT_EQ(text(kUnread, Qt::AccessibleTextRole), "");
    EXPECT_EQ(text(kCount - 1), " ");
    const int scrolled = list.verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0);

    for (int n = 0; n < kCount; ++n)
        configs.Add().Name = NameOf(n);
    QSignalSpy changed(&names, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&names, &QAbstractItemModel::modelReset);
    names.TakeWhole();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), kCount - 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(names.rowCount(), kCount);
    EXPECT_EQ(text(kUnread), NameOf(kUnread));
    EXPECT_EQ(text(kUnread, Qt::AccessibleTextRole), NameOf(kUnread));
    EXPECT_EQ(list.SelectedRow(), kRow);
    EXPECT_EQ(list.verticalScrollBar()->value(), scrolled);
}

} // namespace
} // namespace vfe
