// The key picker: its keyboard against the key numbering, the keys' names, its frame, and
// SelectKeyCode driven through the real modal dialog.
#include "editor/kAssign.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include "Rows.h"

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using vfe::KeyCodeName;
using vfe::SelectKeyCode;
using vfe::TKeyAssignForm;

namespace {

// One key as the dialog should show it; a code of 0 marks a key that carries none, such as F1 or
// caps.
struct Expected {
    std::string caption;
    int code, left, top, width, height;
};

// The keyboard row by row, in button-name order: "caption code left", with "/WxH" after the left
// edge when the key is not 25 x 25.
std::vector<Expected> ExpectedKeys() {
    // Each pair holds the top edge shared by a run of keys and their text. The order is part of
    // the data: entry i must describe the button numbered i + 2, so the cursor block comes after
    // the whole main keyboard instead of being merged into its rows.
    const std::pair<int, const char*> rows[] = {
        {16, "F1 0 56 F2 0 88 F3 0 120 F4 0 152 F5 0 192 F6 0 224 F7 0 256 F8 0 288 F9 0 328 "
             "F10 0 360 F11 0 392 F12 0 424"},
        {64, "` 96 8 1 49 40 2 50 72 3 51 104 4 52 136 5 53 168 6 54 200 7 55 232 8 56 264 "
             "9 57 296 0 48 328 - 45 360 = 61 392 \\ 92 424 bck 8 456"},
        {104, "tab 9 8/41x25 Q 113 56 W 119 88 E 101 120 R 114 152 T 116 184 Y 121 216 "
              "U 117 248 I 105 280 O 111 312 P 112 344 [ 91 376 ] 93 408 enter 13 440/41x65"},
        {144, "caps 0 8/41x25 A 97 64 S 115 96 D 100 128 F 102 160 G 103 192 H 104 224 "
              "J 106 256 K 107 288 L 108 320 ; 59 352 ' 39 384"},
        {187, "shift 182 8/57x25 Z 122 76 X 120 110 C 99 144 V 118 177 B 98 211 N 110 245 "
              "M 109 279 , 44 312 . 46 346 / 47 380 shift 182 416/65x25"},
        {224, "ctrl 157 8/49x25 alt 184 64 space 32 96/297x25 alt 184 400 ctrl 157 432/49x25"},
        {64, "ins 0 512 H 0 544 PU 0 576"},
        {104, "del 0 512 end 0 544 PD 0 576"},
        {192, "Up 173 544"},
        {224, "Lf 172 512 Dn 175 544 Rg 174 576"},
    };
    std::vector<Expected> keys;
    // Fields are split at blanks, so no caption may contain one.
    for (const auto& [top, text] : rows) {
        std::istringstream in(text);
        std::string caption, place;
        int code;
        while (in >> caption >> code >> place) {
            // stoi stops at the first character that is not a digit, so "440/41x65" still gives a
            // left edge of 440. The size starts as the ordinary 25 x 25.
            Expected key{caption, code, std::stoi(place), top, 25, 25};
            // Only a place with a slash overrides that size: for enter, "440/41x65" makes the key
            // 41 wide and 65 high.
            if (auto slash = place.find('/'); slash != std::string::npos)
                std::sscanf(place.c_str() + slash + 1, "%dx%d", &key.width, &key.height);
            keys.push_back(key);
        }
    }
    return keys;
}

// Looks a key up by its number in the object name. The numbers run from 2 (F1) to 81 (Rg), so the
// key at index i of ExpectedKeys is number i + 2.
QToolButton* KeyButton(QWidget* form, int number) {
    return form->findChild<QToolButton*>(QStringLiteral("SpeedButton%1").arg(number));
}

// The n-th key button (1-based) with that caption.
QToolButton* KeyButton(QWidget* form, const QString& caption, int occurrence = 1) {
    for (int number = 2; number <= 81; ++number) {
        QToolButton* button = KeyButton(form, number);
        // The caption is compared before the counter drops, so only matching keys use up an
        // occurrence. For "shift" and 2, SpeedButton55 takes the count to 1 and SpeedButton66
        // takes it to 0 and is returned.
        if (button && button->text() == caption && --occurrence == 0) return button;
    }
    // Fewer matches than asked for give null, which Click turns into a test failure.
    return nullptr;
}

QString LabelText(QWidget* form) {
    return form->findChild<QLabel*>("Label1")->text();
}

// What Label1 tells a screen reader; its tooltip must say the same.
QString LabelDescription(QWidget* form) {
    const QLabel* label = form->findChild<QLabel*>("Label1");
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot stand in a function that returns a QString.
    EXPECT_EQ(label->toolTip(), label->accessibleDescription());
    return label->accessibleDescription();
}

// Runs SelectKeyCode and, once its dialog is the active modal widget, hands it to script.
int SelectWith(QWidget* owner, std::function<void(TKeyAssignForm*)> script) {
    // SelectKeyCode blocks until its dialog ends, so the script has to be queued beforehand and
    // run from the dialog's own event loop. The script must end the dialog itself, or the call
    // below does not return.
    bool ran = false;
    std::function<void()> poll = [&] {
        auto* form = qobject_cast<TKeyAssignForm*>(QApplication::activeModalWidget());
        if (!form) {
            // No picker is modal yet, so look again in 5 ms. Once the script has run, nothing
            // queues another poll, so it runs a single time.
            QTimer::singleShot(5, poll);
            return;
        }
        // Set before the script, so the check after the call tells a dialog that never appeared
        // from a script whose own checks failed.
        ran = true;
        script(form);
    };
    QTimer::singleShot(0, poll);
    const int code = SelectKeyCode(owner);
    // Without this check, a SelectKeyCode that returned -1 without opening a dialog would satisfy
    // the rows that expect no choice.
    EXPECT_TRUE(ran) << "the dialog never became modal";
    return code;
}

// Clicks all the keys on one form in turn, without reopening it, so each key without a code is
// tested against the choice left by the keys before it.
TEST(KeyAssignTest, KeyboardFollowsTheKeyNumbering) {
    const std::vector<Expected> expected = ExpectedKeys();
    ASSERT_EQ(expected.size(), 80u);

    // The buttons as a user sees them: named in keyboard order, placed, never focused, and each
    // click chooses its code or, without one, leaves the earlier choice standing.
    TKeyAssignForm form;
    form.show();
    EXPECT_EQ(form.findChildren<QToolButton*>().size(), 80);
    // These start as the form's state before any click. F1 to F12 carry no code, so the first
    // twelve rounds still expect -1 and "Key code: XXX"; the first change comes with ` and its
    // code 96.
    int lastCode = -1, withoutCode = 0;
    QString lastLabel = "Key code: XXX", lastDescription = "No key chosen yet";
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.caption + " as SpeedButton" + std::to_string(i + 2));
        QToolButton* button = KeyButton(&form, int(i) + 2);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), e.caption);
        EXPECT_EQ(button->geometry(), QRect(e.left, e.top, e.width, e.height));
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(button, Qt::LeftButton);
        // A key with code 0 skips this block and keeps the earlier expectation: caps follows
        // enter, so 13 must still stand after it.
        if (e.code != 0) {
            lastCode = e.code;
            lastLabel = QString("Key code: %1").arg(e.code);
            lastDescription = KeyCodeName(e.code);
            // The expected description comes from KeyCodeName itself, so a code it has no name for
            // would match on both sides. This line catches that case.
            EXPECT_FALSE(lastDescription.contains("no key")) << lastDescription.toStdString();
        }
        withoutCode += e.code == 0;
        EXPECT_EQ(form.KeyCode, lastCode);
        EXPECT_EQ(LabelText(&form), lastLabel);
        EXPECT_EQ(LabelDescription(&form), lastDescription);
    }
    // F1 to F12, caps, and the six keys ins, H, PU, del, end and PD: 12 + 1 + 6 = 19.
    EXPECT_EQ(withoutCode, 19);
}

// The name is the whole text that KeyCodeName returns, number included.
struct KeyNameRow {
    int code;
    const char* name;
};

class KeyCodeNameRows : public testing::TestWithParam<KeyNameRow> {};

TEST_P(KeyCodeNameRows, Reads) {
    EXPECT_EQ(KeyCodeName(GetParam().code).toStdString(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Rows, KeyCodeNameRows,
                         testing::ValuesIn(std::vector<KeyNameRow>{
                             {113, "113: Q"},
                             {49, "49: 1"},
                             {8, "8: Backspace"},
                             {92, "92: Backslash"},
                             {32, "32: Space"},
                             {173, "173: Up arrow"},
                             {172, "172: Left arrow"},
                             {174, "174: Right arrow"},
                             {175, "175: Down arrow"},
                             {157, "157: Ctrl"},
                             {182, "182: Shift"},
                             {7, "7: no key has this code"},
                             // Letters carry their lower-case code; the upper-case one is no key's.
                             {81, "81: no key has this code"},
                             // The code of the keys that carry none.
                             {0, "0: no key has this code"},
                             {255, "255: no key has this code"},
                         }),
                         [](const auto& info) {
                             // GoogleTest wants unique test names made of letters, digits and
                             // underscores, so the suffix is built from the code, as in
                             // "code_113", and not from the text with its colon and blank. Two
                             // rows with the same code would clash.
                             return "code_" + std::to_string(info.param.code);
                         });

TEST(KeyAssignTest, KeyCodeNames) {
    // Every code a key carries has a name of its own: 61 keys with a code, three pairs sharing one.
    std::set<QString> names;
    int named = 0;
    // Goes through the whole range and not just the keyboard's codes, so a name given to a code
    // that no key carries also upsets the count.
    for (int code = 1; code <= 255; ++code) {
        const QString text = KeyCodeName(code);
        if (text.endsWith("no key has this code")) continue;
        ++named;
        // Drops the number and keeps what follows the first ": ", so "113: Q" is stored as "Q".
        // With the number left in, two codes sharing a name would still look different.
        names.insert(text.section(": ", 1));
    }
    // 80 keys less 19 without a code leave 61, and the second shift, ctrl and alt add no new code,
    // which makes 58. The set must be just as large, or two codes share a name.
    EXPECT_EQ(named, 58);
    EXPECT_EQ(names.size(), 58u);
}

TEST(KeyAssignTest, DialogFrameAndButtons) {
    // The owner is declared first so that it is destroyed last. A QWidget deletes its remaining
    // children, and the form lives on the stack, so it has to be gone before its owner.
    QWidget owner;
    TKeyAssignForm form(&owner);
    EXPECT_EQ(form.parentWidget(), &owner);
    EXPECT_EQ(form.windowTitle(), "Click on key to select it.");
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    EXPECT_EQ(form.minimumSize(), QSize(622, 304));
    EXPECT_EQ(form.maximumSize(), QSize(622, 304));
    EXPECT_FALSE(form.windowFlags() &
                 (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(form.font().family(), "MS Sans Serif");
    EXPECT_EQ(form.font().pointSize(), 8);
    // -1 means no choice yet; it cannot be mistaken for 0, the mark of a key without a code.
    EXPECT_EQ(form.KeyCode, -1);

    form.show();
    EXPECT_EQ(form.pos(), QPoint(125, 115));
    EXPECT_EQ(form.size(), QSize(622, 304));

    auto* label = form.findChild<QLabel*>("Label1");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), QPoint(512, 22));
    EXPECT_EQ(label->text(), "Key code: XXX");
    EXPECT_EQ(LabelDescription(&form), "No key chosen yet");
    // Room for the longest reading, "Key code: 255".
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance("Key code: 255"));
    // QRect's right() is left + width - 1, so 621 is the last pixel column of the 622-wide dialog.
    EXPECT_LE(label->geometry().right(), 621);

    auto* ok = form.findChild<QPushButton*>("Button1");
    auto* cancel = form.findChild<QPushButton*>("Button2");
    ASSERT_TRUE(ok && cancel);
    EXPECT_EQ(ok->text(), "&OK");
    EXPECT_EQ(ok->geometry(), QRect(448, 264, 75, 25));
    // The default button is the one Enter presses, which the row "Q, Enter is OK" relies on.
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(cancel->geometry(), QRect(536, 264, 75, 25));
    EXPECT_FALSE(cancel->isDefault());
}

// Every caption fits inside its key's frame in the font the dialog really gets.
TEST(KeyAssignTest, CaptionsFitTheirKeys) {
    TKeyAssignForm form;
    form.show();
    for (QToolButton* button : form.findChildren<QToolButton*>()) {
        // The frame width is asked of the style in use, since it differs between styles. It is
        // taken off twice, once for each side: a frame of 1 would leave 23 pixels of a 25-pixel
        // key.
        const int frame =
            button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        const QFontMetrics metrics = button->fontMetrics();
        EXPECT_LE(metrics.horizontalAdvance(button->text()), button->width() - 2 * frame)
            << button->text().toStdString() << " in "
            << QFontInfo(button->font()).family().toStdString();
        EXPECT_LE(metrics.height(), button->height() - 2 * frame) << button->text().toStdString();
    }
}

using Script = std::function<void(TKeyAssignForm*)>;

// Builds a step to be run later, once the dialog is open. The lambda copies its captures because
// Click has returned by then. A failed ASSERT leaves only this step; the row's later steps still
// run, so the closing one can still end the dialog.
Script Click(const char* caption, int occurrence = 1) {
    return [=](TKeyAssignForm* form) {
        QToolButton* button = KeyButton(form, caption, occurrence);
        ASSERT_NE(button, nullptr) << caption;
        QTest::mouseClick(button, Qt::LeftButton);
    };
}

Script Press(Qt::Key key) {
    return [=](TKeyAssignForm* form) {
        // Sends the key to the widget that has the focus, as real typing would, and falls back to
        // the form when there is none. The key buttons refuse focus, so they are not the target.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form;
        QTest::keyClick(target, key);
    };
}

Script PushButton(const char* name) {
    return [=](TKeyAssignForm* form) {
        QTest::mouseClick(form->findChild<QPushButton*>(name), Qt::LeftButton);
    };
}

// One way through the dialog: the steps run in order, the last of them must close it, and expected
// is what SelectKeyCode then returns, with -1 for no choice.
struct EndingRow {
    const char* name;
    std::vector<Script> steps;
    int expected;
};

std::vector<EndingRow> Endings() {
    const Script ok = PushButton("Button1"), cancel = PushButton("Button2");
    // Closes the window through its QWindow instead of calling the dialog's own methods, as a
    // close box would. The handle exists only once the dialog has been shown, which holds while a
    // script runs.
    const Script closeBox = [](TKeyAssignForm* form) { form->windowHandle()->close(); };
    return {
        {"OK without a key", {ok}, -1},
        {"Q, F5, OK", {Click("Q"), Click("F5"), ok}, 113},
        {"last key with a code counts", {Click("Q"), Click("1"), Click("caps"), ok}, 49},
        {"Q, Cancel", {Click("Q"), cancel}, -1},
        {"Q, Esc", {Click("Q"), Press(Qt::Key_Escape)}, -1},
        {"Q, close box", {Click("Q"), closeBox}, -1},
        {"Q, Enter is OK", {Click("Q"), Press(Qt::Key_Return)}, 113},
        {"enter", {Click("enter"), ok}, 13},
        {"space", {Click("space"), ok}, 32},
        {"left shift", {Click("shift", 1), ok}, 182},
        {"right shift", {Click("shift", 2), ok}, 182},
        {"right ctrl", {Click("ctrl", 2), ok}, 157},
        // The real keyboard never picks a key; its letters leave the choice as it was.
        {"typed keys pick nothing", {Press(Qt::Key_Q), Press(Qt::Key_A), ok}, -1},
        {"typed keys keep a click", {Click("W"), Press(Qt::Key_Q), Press(Qt::Key_Up), ok}, 119},
    };
}

class SelectKeyCodeEndings : public testing::TestWithParam<EndingRow> {};

TEST_P(SelectKeyCodeEndings, GivesTheChosenCode) {
    QWidget owner;
    owner.show();
    // The step list belongs to the test parameter, and the lambda runs before SelectWith returns,
    // so capturing by reference is enough here.
    const int code = SelectWith(&owner, [&](TKeyAssignForm* form) {
        EXPECT_EQ(form->parentWidget(), &owner);
        for (const Script& step : GetParam().steps)
            step(form);
    });
    EXPECT_EQ(code, GetParam().expected);
    // The owner outlives the call, so a dialog that was only hidden would still be found among its
    // children.
    EXPECT_TRUE(owner.findChildren<TKeyAssignForm*>().isEmpty()) << "dialog left behind";
}

INSTANTIATE_TEST_SUITE_P(Rows, SelectKeyCodeEndings, testing::ValuesIn(Endings()),
                         VFE_ROW_NAMES(name));

TEST(KeyAssignTest, EveryOpeningStartsFresh) {
    QWidget owner;
    owner.show();
    EXPECT_EQ(SelectWith(&owner,
                         [](TKeyAssignForm* form) {
                             QTest::mouseClick(KeyButton(form, "Q"), Qt::LeftButton);
                             EXPECT_EQ(LabelText(form), "Key code: 113");
                             EXPECT_EQ(LabelDescription(form), "113: Q");
                             // Chooses another key and then Q again, so the 113 returned below
                             // shows that the last click wins, and not just that a single click
                             // works.
                             QTest::mouseClick(KeyButton(form, "Lf"), Qt::LeftButton);
                             EXPECT_EQ(LabelDescription(form), "172: Left arrow");
                             QTest::mouseClick(KeyButton(form, "Q"), Qt::LeftButton);
                             QTest::mouseClick(form->Button1, Qt::LeftButton);
                         }),
              113);
    // The same owner opens the picker again after 113 was chosen. Nothing of that choice may show,
    // and OK without a click has to give -1 and not the old code.
    EXPECT_EQ(SelectWith(&owner,
                         [](TKeyAssignForm* form) {
                             EXPECT_EQ(LabelText(form), "Key code: XXX");
                             EXPECT_EQ(LabelDescription(form), "No key chosen yet");
                             EXPECT_EQ(form->KeyCode, -1);
                             QTest::mouseClick(form->Button1, Qt::LeftButton);
                         }),
              -1);
}

// The owner going away while the dialog runs takes the dialog with it: no choice, no crash.
TEST(KeyAssignTest, OwnerDestroyedWhileOpenGivesNoChoice) {
    // On the heap, because the script deletes it while SelectKeyCode is still running.
    auto* owner = new QWidget;
    owner->show();
    EXPECT_EQ(SelectWith(owner,
                         [&](TKeyAssignForm* form) {
                             // A key is chosen first, so that -1 shows the choice being dropped;
                             // without the click, -1 would be the result anyway.
                             QTest::mouseClick(KeyButton(form, "Q"), Qt::LeftButton);
                             // Deletes the form too, as a child of the owner, from inside the
                             // dialog's event loop. This has to stay the script's last statement,
                             // since form and owner both dangle after it.
                             delete owner;
                         }),
              -1);
}

} // namespace
