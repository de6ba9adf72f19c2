// No caption of the window is cut off by its control under the substitute fonts: labels, check
// boxes, radio items, group titles, buttons and both rows of tabs.
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>

#include "MainTestSupport.h"

using namespace vfe;
using namespace vfe::test;

namespace {

using MainCaptionsTest = MainWindowFixture;

// Builds the window with all its pages and compares the width each caption needs with the width
// its control was given. The one test goes through labels, buttons, group boxes and tab widgets in
// turn, and labels are measured for height too. Where names a failing label by its object name and
// text.
QString Where(const QWidget* w) {
    return w->objectName() + " \"" +
           (qobject_cast<const QLabel*>(w) ? qobject_cast<const QLabel*>(w)->text() : QString()) +
           "\"";
}

TEST_F(MainCaptionsTest, EveryCaptionFitsItsControl) {
    Open();
    window->show();
    BuildAllPages();
    int checked = 0;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // A wrapping label can break its text into lines, so its size hint does not tell of a cut.
        if (label->text().isEmpty() || label->wordWrap()) continue;
        const QSize need = label->sizeHint();
        EXPECT_LE(need.width(), label->width()) << Where(label).toStdString();
        EXPECT_LE(need.height(), label->height() + 2) << Where(label).toStdString();
        ++checked;
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!qobject_cast<QCheckBox*>(button) && !qobject_cast<QRadioButton*>(button) &&
            !qobject_cast<QPushButton*>(button))
            continue;
        EXPECT_LE(button->sizeHint().width(), button->width())
            << button->objectName().toStdString() << " " << button->text().toStdString();
        ++checked;
    }
    for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
        // The ampersand marks the shortcut key and is not drawn; title() returns a copy, so the
        // group keeps its own.
        const int title = group->fontMetrics().horizontalAdvance(group->title().remove('&'));
        // A title 100 pixels wide needs a box of at least 116.
        EXPECT_LE(title + 16, group->width()) << group->objectName().toStdString();
        ++checked;
    }
    // Tabs: every page's tab is reachable without scroll arrows.
    for (QTabWidget* pages : window->findChildren<QTabWidget*>()) {
        QTabBar* bar = pages->tabBar();
        EXPECT_LE(bar->sizeHint().width(), pages->width()) << pages->objectName().toStdString();
        for (int i = 0; i < bar->count(); ++i)
            EXPECT_GE(bar->tabRect(i).width(),
                      bar->fontMetrics().horizontalAdvance(bar->tabText(i).remove('&')))
                << bar->tabText(i).toStdString();
    }
    // Loops that find no control pass without a check; this count, which leaves out tabs, catches
    // that.
    EXPECT_GT(checked, 60);
}

} // namespace
