// The keyboard and screen-reader paths of the main window and the key picker: every accelerator
// and what it reaches, shared letters acting on one control, the order of a check box's key-down
// and the window's Enter and Esc, and an accessible name for every control.
#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <set>

#include "MainTestSupport.h"
#include "editor/kAssign.h"

namespace vfe::test {
namespace {

enum class Reach { Focus, Toggle };

struct Accelerator {
    int page; // settings page shown, by tab index
    const char* caption;
    Reach reach;
    const char* target; // the control that takes the focus or toggles
};

// Every caption with an accelerator, on the page where it shows. Letters shared on one page act
// on the first control in the window's order: "Screen &height:" is tied to nothing, so Alt+H is
// "&HI - Color"'s; " &Forward button: " gives way to " &Fire button: ", "Key &left:" to the list.
const Accelerator kAccelerators[] = {
    {0, "&List of configurations:", Reach::Focus, "ConfigList"},
    {0, "&Grab mouse", Reach::Toggle, "chGrabMouse"},
    {0, "No &vertical mouse", Reach::Toggle, "chNoVertMouse"},
    {0, "&HI - Color", Reach::Toggle, "chHiColor"},
    {0, "No &Sound", Reach::Toggle, "chNoSound"},
    {0, "No &Music", Reach::Toggle, "chNoMusic"},
    {0, "Wav&e only", Reach::Toggle, "chWavOnly"},
    {0, "&Primary sound", Reach::Toggle, "chPrimarySound"},
    {0, "Screen &width:", Reach::Focus, "ScrWidth"},
    {0, "Screen &height:", Reach::Toggle, "chHiColor"},
    {0, "Pi&xel multiplier:", Reach::Focus, "PixMultiplier"},
    {1, "SF&X Volume:", Reach::Focus, "SfxVolume"},
    {1, "&Music volume:", Reach::Focus, "MusicVolume"},
    {1, "&Gamma corr.:", Reach::Focus, "Gamma"},
    {1, "High &details", Reach::Toggle, "HighDetails"},
    {1, "Sho&w messages", Reach::Toggle, "ShowMessages"},
    {1, "Sound &channels:", Reach::Focus, "Channels"},
    {1, "Sc&reen blocks:", Reach::Focus, "ScrBlocks"},
    {2, "&0:", Reach::Focus, "Macro0"},
    {2, "&1:", Reach::Focus, "Macro1"},
    {2, "&2:", Reach::Focus, "Macro2"},
    {2, "&3:", Reach::Focus, "Macro3"},
    {2, "&4:", Reach::Focus, "Macro4"},
    {2, "&5:", Reach::Focus, "Macro5"},
    {2, "&6:", Reach::Focus, "Macro6"},
    {2, "&7:", Reach::Focus, "Macro7"},
    {2, "&8:", Reach::Focus, "Macro8"},
    {2, "&9:", Reach::Focus, "Macro9"},
    {3, "Mouse &sensitivity:", Reach::Focus, "Sensitivity"},
    {3, "&Use mouse", Reach::Toggle, "UseMouse"},
    {3, " &Fire button: ", Reach::Focus, "FireButton"},
    {3, " &Forward button: ", Reach::Focus, "FireButton"},
    {3, " Strafe &button: ", Reach::Focus, "StrafeButton"},
    {4, "Use &joystick", Reach::Toggle, "UseJoystick"},
    {4, " Joystick &fire: ", Reach::Focus, "JoyFire"},
    {4, " Joystick &use: ", Reach::Focus, "JoyUse"},
    {4, " Joystick &strafe: ", Reach::Focus, "JoyStrafe"},
    {4, " Joystick s&peed: ", Reach::Focus, "JoySpeed"},
    {5, "Key &UP:", Reach::Focus, "KeyUp"},
    {5, "Key &down:", Reach::Focus, "KeyDown"},
    {5, "Key &left:", Reach::Focus, "ConfigList"},
    {5, "Key &right:", Reach::Focus, "KeyRight"},
    {5, "Key &FIRE:", Reach::Focus, "KeyFire"},
    {5, "Key us&e:", Reach::Focus, "KeyUse"},
    {5, "Key s&peed:", Reach::Focus, "KeySpeed"},
    {5, "Key &strafe:", Reach::Focus, "KeyStrafe"},
    {6, "&Select a file:", Reach::Focus, "Wad"},
};

class KeyboardAccessTest : public MainWindowFixture {
  protected:
    void OpenWithGame() {
        WriteStore(StoreText({"Alpha"}, 0));
        PutGame();
        Open();
        Activate();
    }
    QTabWidget* Settings() { return Child<QTabWidget>("PageControl1"); }
    // Whether w is the focus or holds it (a radio group's item).
    static bool HasFocus(QWidget* w) {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == w || w->isAncestorOf(focus));
    }
};

Qt::Key LetterOf(const QString& caption) {
    const qsizetype amp = caption.indexOf('&');
    return Qt::Key(caption.at(amp + 1).toUpper().unicode());
}

// The text that carries an accelerator, of a control that shows one.
QString CaptionOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
    return {};
}

TEST_F(KeyboardAccessTest, EveryAcceleratorReachesOneControlEveryTime) {
    OpenWithGame();
    for (const Accelerator& a : kAccelerators) {
        SCOPED_TRACE(a.caption);
        Settings()->setCurrentIndex(a.page);
        QWidget* target = Child(a.target);
        auto* box = qobject_cast<QCheckBox*>(target);
        // The same key, pressed again, acts on the same control: it never takes turns.
        for (int press = 1; press <= 3; ++press) {
            Settings()->tabBar()->setFocus();
            const bool before = box && box->isChecked();
            QTest::keyClick(Settings()->tabBar(), LetterOf(QString::fromLatin1(a.caption)),
                            Qt::AltModifier);
            if (a.reach == Reach::Toggle) {
                ASSERT_NE(box, nullptr);
                QTRY_COMPARE(box->isChecked(), !before);
            } else {
                EXPECT_TRUE(HasFocus(target)) << "press " << press;
            }
        }
    }
}

TEST_F(KeyboardAccessTest, TheTableHoldsEveryCaptionWithAnAccelerator) {
    OpenWithGame();
    BuildAllPages();
    std::set<QString> listed;
    for (const Accelerator& a : kAccelerators)
        listed.insert(QString::fromLatin1(a.caption));
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const QString caption = CaptionOf(w);
        if (!caption.contains('&') || qobject_cast<QToolButton*>(w)) continue;
        // The Launcher page itself and the settings pages; the other two pages carry none.
        if (!Child("MainSheet")->isAncestorOf(w)) continue;
        EXPECT_TRUE(listed.count(caption)) << caption.toStdString();
    }
}

TEST_F(KeyboardAccessTest, KeyPickerOkHasItsAccelerator) {
    TKeyAssignForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.findChild<QToolButton*>("SpeedButton2")->click();
    int result = -1;
    QObject::connect(&form, &QDialog::finished, [&](int r) { result = r; });
    QTest::keyClick(&form, Qt::Key_O, Qt::AltModifier);
    QTRY_COMPARE(result, int(QDialog::Accepted));
}

// Key-down reaches the check box before the window's key preview sees the character it types.
TEST_F(KeyboardAccessTest, KeysOnAFocusedCheckBox) {
    OpenWithGame();
    auto* box = Child<QCheckBox>("chNoSound");
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(Modified());

    // Enter: the key-down marks modified, then the Run command saves and launches.
    const bool noSound = box->isChecked();
    Key(box, Qt::Key_Return);
    ASSERT_EQ(starter.starts.size(), 1u);
    const auto& args = starter.starts[0].args;
    EXPECT_EQ(std::count(args.begin(), args.end(), "-nosound"), noSound ? 1 : 0);
    EXPECT_FALSE(Modified());
    EXPECT_FALSE(Enabled("SaveButton"));
    EXPECT_EQ(Status(), "Ready to kick some ass (press \"Run\" button to start The Action) ...");

    // A letter changes no box, yet marks the window modified.
    const bool checked = box->isChecked();
    Key(box, Qt::Key_Q);
    EXPECT_EQ(box->isChecked(), checked);
    EXPECT_TRUE(Modified());
    EXPECT_EQ(Status(), "Modified. Press the save button to save changes.");

    // Esc still ends the program at once.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(5000);
    QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(starter.starts.size(), 1u);
}

// What a screen reader says for a control: Qt's accessible name.
QString AccessibleName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

bool Interactive(QWidget* w) {
    return w->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton*>(w);
}

TEST_F(KeyboardAccessTest, EveryControlHasAnAccessibleName) {
    OpenWithGame();
    BuildAllPages();
    const std::pair<const char*, const char*> named[] = {
        {"AddButton", "Add new config to the list"},
        {"SaveButton", "Save changes in settings to config"},
        {"DelButton", "Delete current config from the list"},
        {"RenameButton", "Rename selected config"},
        {"RunButton", "Launch Varnok with these settings"},
        {"ConfigList", "List of configurations:"},
        {"ScrHeight", "Screen height:"},
        {"Wad", "Select a file:"},
    };
    for (const auto& [name, text] : named)
        EXPECT_EQ(AccessibleName(Child(name)), QString::fromLatin1(text)) << name;

    int checked = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!Interactive(w)) continue;
        // Parts of a compound control (a spin box's edit, a view's viewport, a tab bar's scroll
        // buttons) speak through the control itself.
        if (w->focusProxy() || qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
        if (w->parentWidget() &&
            qobject_cast<QAbstractScrollArea*>(w->parentWidget()->parentWidget()))
            continue;
        if (qobject_cast<QTabBar*>(w->parentWidget())) continue;
        EXPECT_FALSE(AccessibleName(w).isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 60);
    // Captions are read without the accelerator's ampersand.
    for (QLabel* label : window->findChildren<QLabel*>())
        EXPECT_FALSE(AccessibleName(label).contains('&')) << label->objectName().toStdString();

    TKeyAssignForm picker;
    int keys = 0;
    for (QWidget* w : picker.findChildren<QWidget*>()) {
        if (!Interactive(w)) continue;
        EXPECT_FALSE(AccessibleName(w).isEmpty()) << w->objectName().toStdString();
        if (auto* key = qobject_cast<QToolButton*>(w)) {
            EXPECT_EQ(AccessibleName(w), key->text()) << w->objectName().toStdString();
            ++keys;
        }
    }
    EXPECT_EQ(keys, 80);
}

} // namespace
} // namespace vfe::test
