// The settings pages on their own: the binding walk both ways, the show/read rules of each kind
// of control, typing limits, the change notification with its key and mouse variants, the WAD
// list and the key-define buttons.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "editor/Bindings.h"
#include "editor/ControlAdapters.h"
#include "editor/Latin1.h"
#include "editor/SettingsControls.h"
#include "editor/SettingsPages.h"

namespace vfe {
namespace {

using Value = std::variant<bool, int, std::string>;

// The pages on their own have no window in front: this stands in for the window's key preview,
// which hands every key to the pages' key-down rule before the control sees it.
class KeyPreview : public QObject {
  public:
    explicit KeyPreview(TSettingsPages& pages) : pages_(pages) { qApp->installEventFilter(this); }
    ~KeyPreview() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
            pages_.isAncestorOf(static_cast<QWidget*>(watched)))
            pages_.ControlKeyDown(watched);
        return false;
    }

  private:
    TSettingsPages& pages_;
};

class SettingsPagesTest : public ::testing::Test {
  protected:
    SettingsPagesTest() {
        pages.SetModifiedHandler([this](bool m) { modified = m; });
    }

    // The named control; the pages not shown yet are built to find it.
    template <class T> T* Get(const char* name) {
        T* w = pages.findChild<T*>(name);
        for (int i = 0; !w && i < pages.count(); ++i) {
            pages.BuildPage(i);
            w = pages.findChild<T*>(name);
        }
        if (!w) ADD_FAILURE() << "no control " << name;
        return w;
    }

    // What a control shows, read through the plain widget interface.
    Value Shown(const char* name) { return ShownBy(Get<QWidget>(name)); }
    static Value ShownBy(QWidget* w) {
        if (auto* spin = qobject_cast<TSpinEdit*>(w))
            return spin->findChild<QLineEdit*>()->text().toInt();
        if (auto* slider = qobject_cast<QSlider*>(w)) return slider->value();
        if (auto* group = qobject_cast<TRadioGroup*>(w)) {
            int checked = -1;
            const auto items = group->findChildren<QRadioButton*>();
            for (int i = 0; i < items.size(); ++i)
                if (group->Item(i)->isChecked()) checked = i;
            return checked;
        }
        if (auto* box = qobject_cast<QCheckBox*>(w)) return box->isChecked();
        if (auto* list = qobject_cast<TWadList*>(w)) {
            const auto sel = list->selectedItems();
            return sel.isEmpty() ? std::string() : sel[0]->text().toStdString();
        }
        if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toLatin1().toStdString();
        ADD_FAILURE() << w->objectName().toStdString() << " is of no settings kind";
        return false;
    }

    static void Set(TConfigItem& p, const char* field, const Value& v) {
        const FieldDesc* f = FindField(field);
        ASSERT_NE(f, nullptr) << field;
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(p.*member)>;
                using Held = std::conditional_t<
                    std::is_same_v<T, int32_t>, int,
                    std::conditional_t<std::is_same_v<T, ProfileText>, std::string, T>>;
                p.*member = std::get<Held>(v);
            },
            f->member);
    }

    static Value Get(const TConfigItem& p, const char* field) {
        return std::visit([&](auto member) { return Value(p.*member); }, FindField(field)->member);
    }

    TSpinEdit* Spin(const char* name) { return Get<TSpinEdit>(name); }
    TWadList* WadList() { return Get<TWadList>("Wad"); }
    // The names the list shows for the WAD files of folder.
    static QStringList ListedIn(const std::string& folder) {
        QStringList names;
        for (const std::string& name : TWadFolder::Files(folder))
            names << Latin1Text(name);
        return names;
    }
    // The names the WAD list shows.
    QStringList Listed() {
        QStringList names;
        for (int i = 0; i < WadList()->count(); ++i)
            names << WadList()->item(i)->text();
        return names;
    }

    TConfigCollection configs;
    TConfigItem& profile = configs.Add();
    TConfigItem& saved = configs.Add();
    TSettingsPages pages;
    KeyPreview preview{pages};
    bool modified = false;
};

std::string Bytes(int from, int to) {
    std::string s;
    for (int b = from; b <= to; ++b)
        s += static_cast<char>(b);
    return s;
}

TEST_F(SettingsPagesTest, PagesComeInOrderWithGeneralFirst) {
    EXPECT_EQ(pages.objectName(), "PageControl1");
    QStringList titles;
    for (int i = 0; i < pages.count(); ++i)
        titles << pages.tabText(i);
    EXPECT_EQ(titles,
              QStringList({"General", "Additional", "Chat", "Mouse", "Joystick", "Keys", "WAD"}));
    EXPECT_EQ(pages.currentIndex(), 0);
}

// The binding table knows each control's kind and first value; a page whose form says
// otherwise is a fault of the table, found when the page is built.
TEST_F(SettingsPagesTest, EveryPageBuildsAgainstTheTable) {
    for (int i = 0; i < pages.count(); ++i)
        EXPECT_NO_THROW(pages.BuildPage(i)) << pages.tabText(i).toStdString();
    EXPECT_FALSE(modified) << "building a page is no edit";
}

// Before any profile is shown the controls hold their own initial values, those of their forms,
// which the binding table repeats so that a page not built yet knows them: building a page takes
// a form that agrees with the table as it is, and refuses one of another kind, value or range.
TEST_F(SettingsPagesTest, ControlsStartWithTheirInitialValues) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile(dir.filePath("x.wad")).open(QIODevice::WriteOnly);
    const std::string wad = QFile::encodeName(dir.filePath("x.wad")).toStdString();

    const auto spin = [](int minimum, int maximum, int value) {
        return [=](QWidget* page) {
            auto* s = new TSpinEdit(page);
            s->setRange(minimum, maximum);
            s->setValue(value);
            return s;
        };
    };
    const auto slider = [](int minimum, int maximum, int value) {
        return [=](QWidget* page) {
            auto* s = new QSlider(page);
            s->setRange(minimum, maximum);
            s->setValue(value);
            return s;
        };
    };
    const auto group = [](int items, int index) {
        return [=](QWidget* page) {
            auto* g = new TRadioGroup(page);
            g->setItems(QStringList({"0", "1", "2", "3", "4"}).mid(0, items));
            g->SetItemIndex(index);
            return g;
        };
    };
    const auto box = [](bool checked) {
        return [=](QWidget* page) {
            auto* b = new QCheckBox(page);
            b->setChecked(checked);
            return b;
        };
    };
    const auto edit = [](const char* text) {
        return [=](QWidget* page) { return new QLineEdit(text, page); };
    };
    const auto list = [](const std::string& follow) {
        return [=](QWidget* page) {
            auto* l = new TWadList(page);
            l->Follow(follow);
            return l;
        };
    };
    const struct {
        const char* what;
        const char* control;
        std::function<QWidget*(QWidget*)> form;
        std::optional<Value> shown; // none: refused
    } rows[] = {
        {"spin edit as in the table", "KeyUp", spin(1, 255, 173), 173},
        {"spin edit at another value", "KeyUp", spin(1, 255, 172), {}},
        {"spin edit with another maximum", "KeyUp", spin(1, 256, 173), {}},
        {"spin edit with another minimum", "KeyUp", spin(0, 255, 173), {}},
        {"track bar as in the table", "Gamma", slider(0, 5, 2), 2},
        {"track bar at another position", "Gamma", slider(0, 5, 3), {}},
        {"track bar with another range", "Gamma", slider(0, 6, 2), {}},
        {"radio group as in the table", "JoyUse", group(4, 3), 3},
        {"radio group at another item", "JoyUse", group(4, 2), {}},
        {"radio group with another count of items", "JoyUse", group(5, 3), {}},
        {"check box as in the table", "HighDetails", box(true), true},
        {"check box unchecked", "HighDetails", box(false), {}},
        {"edit as in the table", "Macro0", edit(""), std::string()},
        {"edit with a text", "Macro0", edit("x"), {}},
        {"WAD list as in the table", "Wad", list(""), std::string()},
        {"WAD list with a file selected", "Wad", list(wad), {}},
        {"control of another kind", "Gamma", spin(0, 5, 2), {}},
        {"no such control", "Macro0", [](QWidget*) { return nullptr; }, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto binding = std::find_if(
            SettingsBindings().begin(), SettingsBindings().end(),
            [&](const ControlBinding& b) { return std::string(b.control) == r.control; });
        ASSERT_NE(binding, SettingsBindings().end());
        QWidget page;
        QWidget* control = r.form(&page);
        if (control) control->setObjectName(r.control);
        const std::unique_ptr<TControlAdapter> adapter = MakeControlAdapter(*binding);
        if (!r.shown) {
            EXPECT_THROW(adapter->Attach(&page, [] {}), std::logic_error);
            continue;
        }
        ASSERT_NO_THROW(adapter->Attach(&page, [] {}));
        EXPECT_EQ(adapter->Control(), control);
        EXPECT_EQ(ShownBy(control), *r.shown);
    }

    // A pair whose field is missing, or of another type than its control edits.
    EXPECT_THROW(MakeControlAdapter(
                     {SettingsPage::General, "chHiColor", "NoSuchField", CheckBoxStart{false}}),
                 std::logic_error);
    EXPECT_THROW(
        MakeControlAdapter({SettingsPage::General, "chHiColor", "Macro0", CheckBoxStart{false}}),
        std::logic_error);
    EXPECT_EQ(Listed(), ListedIn(CurrentDirectoryBytes()));
}

// Every one of the 48 controls shows its own field and gives it back: each field holds a value
// that differs from the record's default and from the control's initial value, so a pair bound
// to the wrong field or skipped in one direction shows up.
TEST_F(SettingsPagesTest, EveryBindingRoundTrips) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile(dir.filePath("a.wad")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("mine.wad")).open(QIODevice::WriteOnly);
    const std::string wad = QFile::encodeName(dir.filePath("mine.wad")).toStdString();

    struct Row {
        const char* control;
        const char* field;
        Value value;
        Value shown;
    };
    const std::vector<Row> rows = {
        {"chGrabMouse", "GrabMouse", false, false},
        {"chNoVertMouse", "NoVertMouse", false, false},
        {"chHiColor", "HiColor", true, true},
        {"chNoSound", "NoSound", true, true},
        {"chNoMusic", "NoMusic", true, true},
        {"chWavOnly", "WavOnly", true, true},
        {"chPrimarySound", "PrimarySound", true, true},
        {"ScrWidth", "Width", 1024, 1024},
        {"ScrHeight", "Height", 768, 768},
        {"PixMultiplier", "PixelMultiply", 7, 7},
        {"SfxVolume", "SfxVolume", 3, 3},
        {"MusicVolume", "MusicVolume", 11, 11},
        {"Gamma", "GammaCorrection", 4, 4},
        {"HighDetails", "HighDetails", false, false},
        {"ShowMessages", "ShowMessages", false, false},
        {"Channels", "SoundChannels", 17, 17},
        {"ScrBlocks", "ScreenBlocks", 6, 6},
        {"Macro0", "Macro0", std::string("zero"), std::string("zero")},
        {"Macro1", "Macro1", std::string("one"), std::string("one")},
        {"Macro2", "Macro2", std::string("two"), std::string("two")},
        {"Macro3", "Macro3", std::string("three"), std::string("three")},
        {"Macro4", "Macro4", std::string("four"), std::string("four")},
        {"Macro5", "Macro5", std::string("five"), std::string("five")},
        {"Macro6", "Macro6", std::string("six"), std::string("six")},
        {"Macro7", "Macro7", std::string("seven"), std::string("seven")},
        {"Macro8", "Macro8", std::string("eight"), std::string("eight")},
        {"Macro9", "Macro9", std::string("nine"), std::string("nine")},
        {"Sensitivity", "MouseSensitivity", 12, 12},
        {"UseMouse", "UseMouse", false, false},
        {"FireButton", "FireButton", 1, 1},
        {"ForwardButton", "ForwardButton", 0, 0},
        {"StrafeButton", "StrafeButton", 2, 2},
        {"UseJoystick", "UseJoystick", true, true},
        {"JoyFire", "JoyFire", 2, 2},
        {"JoyUse", "JoyUse", 1, 1},
        {"JoyStrafe", "JoyStrafe", 3, 3},
        {"JoySpeed", "JoySpeed", 0, 0},
        {"KeyUp", "KeyUp", 119, 119},
        {"KeyDown", "KeyDown", 115, 115},
        {"KeyLeft", "KeyLeft", 97, 97},
        {"KeyRight", "KeyRight", 100, 100},
        {"KeyFire", "KeyFire", 9, 9},
        {"KeyUse", "KeyUse", 255, 255},
        {"KeySpeed", "KeySpeed", 13, 13},
        {"KeyStrafe", "KeyStrafe", 8, 8},
        {"StrafeRight", "StrafeRight", 101, 101},
        {"StrafeLeft", "StrafeLeft", 113, 113},
        {"Wad", "Wad", wad, std::string("mine.wad")},
    };
    ASSERT_EQ(rows.size(), 48u);
    ASSERT_EQ(SettingsBindings().size(), 48u);
    std::set<std::string> boundFields;
    for (const ControlBinding& b : SettingsBindings())
        boundFields.insert(b.field);
    EXPECT_EQ(boundFields.size(), 48u);
    EXPECT_EQ(boundFields.count("Name"), 0u);

    for (const Row& r : rows)
        Set(profile, r.field, r.value);
    profile.Name = "Mine";
    pages.ShowProfile(profile);
    for (const Row& r : rows)
        EXPECT_EQ(Shown(r.control), r.shown) << r.control;

    saved.Name = "Other";
    pages.StoreProfile(saved);
    for (const Row& r : rows)
        EXPECT_EQ(Get(saved, r.field), r.value) << r.field;
    EXPECT_EQ(saved.Name, "Other");
    EXPECT_EQ(profile.Wad, wad);
}

// Numbers outside a control's range show as the rules say; the field keeps its number until a
// save stores what is shown.
TEST_F(SettingsPagesTest, OutOfRangeNumbersShowAndSaveByTheKindRules) {
    struct Row {
        const char* field;
        const char* control;
        int stored;
        int shown; // and saved; -1: no radio item selected
    };
    const Row rows[] = {
        {"Width", "ScrWidth", 5000, 2048},
        {"Height", "ScrHeight", -7, 20},
        {"PixelMultiply", "PixMultiplier", 11, 10},
        {"ScreenBlocks", "ScrBlocks", 0, 1},
        {"KeyUp", "KeyUp", 300, 255},
        {"KeyUse", "KeyUse", 0, 1},
        {"SoundChannels", "Channels", 1, 2},
        {"SfxVolume", "SfxVolume", 99, 15},
        {"GammaCorrection", "Gamma", -1, 0},
        {"FireButton", "FireButton", 7, 2},
        {"JoyFire", "JoyFire", 4, 3},
        {"JoyUse", "JoyUse", -3, -1},
    };
    for (const Row& r : rows)
        Set(profile, r.field, r.stored);
    pages.ShowProfile(profile);
    for (const Row& r : rows) {
        EXPECT_EQ(Shown(r.control), Value(r.shown)) << r.control;
        EXPECT_EQ(Get(profile, r.field), Value(r.stored)) << r.field;
    }
    pages.StoreProfile(saved);
    for (const Row& r : rows)
        EXPECT_EQ(Get(saved, r.field), Value(r.shown)) << r.field;
}

// The text of a spin edit counts: no whole number saves the minimum, a number below the range
// saves the nearest bound.
TEST_F(SettingsPagesTest, SpinEditTextThatIsNoNumberSavesTheMinimum) {
    struct Row {
        const char* control;
        const char* field;
        QString typed;
        int saved;
    };
    const Row rows[] = {
        {"ScrWidth", "Width", "", 20},     {"ScrHeight", "Height", "+", 20},
        {"KeyUp", "KeyUp", "", 1},         {"KeyFire", "KeyFire", "+", 1},
        {"ScrHeight", "Height", "5", 20},  {"PixMultiplier", "PixelMultiply", "0", 1},
        {"ScrWidth", "Width", "640", 640},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.control + (" '" + r.typed.toStdString() + "'"));
        pages.ShowProfile(profile);
        TSpinEdit* spin = Spin(r.control);
        spin->findChild<QLineEdit*>()->selectAll();
        QTest::keyClick(spin, Qt::Key_Backspace);
        QTest::keyClicks(spin, r.typed);
        EXPECT_EQ(spin->findChild<QLineEdit*>()->text(), r.typed);
        pages.StoreProfile(saved);
        EXPECT_EQ(Get(saved, r.field), Value(r.saved));
    }
}

TEST_F(SettingsPagesTest, TypingStopsAtTheLimits) {
    struct Row {
        const char* control;
        QString typed;
        QString kept;
    };
    // Leading zeros keep the number in range, so only the length limit stops the last digit.
    const Row rows[] = {
        {"ScrWidth", "00020", "0002"},
        {"ScrHeight", "12345", "1234"},
        {"PixMultiplier", "001", "00"},
    };
    for (const Row& r : rows) {
        TSpinEdit* spin = Spin(r.control);
        spin->findChild<QLineEdit*>()->selectAll();
        QTest::keyClick(spin, Qt::Key_Backspace);
        QTest::keyClicks(spin, r.typed);
        EXPECT_EQ(spin->findChild<QLineEdit*>()->text(), r.kept) << r.control;
    }

    QLineEdit* macro = Get<QLineEdit>("Macro3");
    QTest::keyClicks(macro, QString(81, QLatin1Char('a')));
    EXPECT_EQ(macro->text().size(), 80);
}

// A stored macro longer than the typing limit shows and saves whole; typing cannot lengthen it,
// and once shortened it cannot grow back.
TEST_F(SettingsPagesTest, LongStoredMacroStaysWhole) {
    profile.Macro5 = std::string(100, 'm');
    pages.ShowProfile(profile);
    QLineEdit* macro = Get<QLineEdit>("Macro5");
    EXPECT_EQ(macro->text().size(), 100);
    pages.StoreProfile(saved);
    EXPECT_EQ(saved.Macro5, profile.Macro5);

    macro->end(false);
    QTest::keyClick(macro, 'x');
    EXPECT_EQ(macro->text().size(), 100);
    QTest::keyClick(macro, Qt::Key_Backspace);
    QTest::keyClick(macro, 'x');
    EXPECT_EQ(macro->text(), QString(99, QLatin1Char('m')));
}

// A typed character that Latin-1 lacks becomes one "?", also one outside the 16-bit range, and
// also in a pasted text, whose cursor stays after it.
TEST_F(SettingsPagesTest, MacrosCarryEveryByteAndTypeWhatLatin1LacksAsAQuestionMark) {
    profile.Macro0 = Bytes(1, 80);
    profile.Macro1 = Bytes(81, 160);
    profile.Macro2 = Bytes(161, 255);
    pages.ShowProfile(profile);
    pages.StoreProfile(saved);
    EXPECT_EQ(saved.Macro0, profile.Macro0);
    EXPECT_EQ(saved.Macro1, profile.Macro1);
    EXPECT_EQ(saved.Macro2, profile.Macro2);

    QLineEdit* macro = Get<QLineEdit>("Macro4");
    macro->clear();
    for (QString c :
         {QStringLiteral("d"), QStringLiteral("\u00e9"), QStringLiteral("j"),
          QStringLiteral("\u00e0"), QStringLiteral(" "), QStringLiteral("\u20ac"),
          QStringLiteral("\u03a9"), QString::fromUtf8("\U0001F600"), QStringLiteral("!")}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c);
        QApplication::sendEvent(macro, &press);
    }
    EXPECT_EQ(macro->text(), QString::fromUtf8("d\u00e9j\u00e0 ???!"));
    pages.StoreProfile(saved);
    EXPECT_EQ(saved.Macro4, "d\xe9j\xe0 ???!");

    macro->setText("ab");
    macro->setCursorPosition(1);
    macro->insert(QString::fromUtf8("\U0001F600\u20ac"));
    EXPECT_EQ(macro->text(), "a??b");
    EXPECT_EQ(macro->cursorPosition(), 3);
}

// Every kind of user edit marks the window modified; select itself does not leave it marked.
TEST_F(SettingsPagesTest, EveryKindOfEditMarksModified) {
    QTemporaryDir dir;
    QFile(dir.filePath("a.wad")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("b.wad")).open(QIODevice::WriteOnly);
    profile.Wad = QFile::encodeName(dir.filePath("a.wad")).toStdString();
    profile.FireButton = 0;
    profile.Width = 32;

    struct Row {
        const char* what;
        std::function<void()> edit;
    };
    const std::vector<Row> rows = {
        {"typed digit", [&] { QTest::keyClick(Spin("ScrWidth"), '1'); }},
        {"digit removed",
         [&] {
             Spin("KeyUp")->findChild<QLineEdit*>()->end(false);
             QTest::keyClick(Spin("KeyUp"), Qt::Key_Backspace);
         }},
        {"arrow step", [&] { QTest::keyClick(Spin("Sensitivity"), Qt::Key_Up); }},
        {"track bar",
         [&] {
             QTest::keyClick(Get<QSlider>("Gamma"), Qt::Key_Right);
             EXPECT_EQ(Get<QSlider>("Gamma")->value(), 3);
         }},
        {"check box", [&] { QTest::mouseClick(Get<QCheckBox>("UseJoystick"), Qt::LeftButton); }},
        {"radio item",
         [&] { QTest::mouseClick(Get<TRadioGroup>("FireButton")->Item(2), Qt::LeftButton); }},
        {"macro", [&] { QTest::keyClick(Get<QLineEdit>("Macro7"), 'k'); }},
        {"wad file", [&] { QTest::keyClick(WadList(), Qt::Key_Down); }},
    };
    pages.resize(353, 263);
    pages.show();
    for (int page = 0; page < pages.count(); ++page) {
        pages.setCurrentIndex(page); // lays out each page once
        QApplication::processEvents();
    }
    for (const Row& r : rows) {
        pages.ShowProfile(profile);
        modified = false;
        r.edit();
        EXPECT_TRUE(modified) << r.what;
    }
}

TEST_F(SettingsPagesTest, RadioClickOnTheSelectedItemChangesNothing) {
    profile.ForwardButton = 2;
    pages.ShowProfile(profile);
    pages.show();
    pages.setCurrentIndex(3);
    modified = false;
    QTest::mouseClick(Get<TRadioGroup>("ForwardButton")->Item(2), Qt::LeftButton);
    EXPECT_FALSE(modified);
    EXPECT_EQ(Shown("ForwardButton"), Value(2));
}

// A key on the ten switch boxes marks modified even when the box stays as it was; UseJoystick
// marks only by a real change.
TEST_F(SettingsPagesTest, KeyDownOnCheckBoxesMarksModifiedExceptUseJoystick) {
    const char* boxes[] = {"chGrabMouse",  "chNoVertMouse", "chHiColor",      "chNoSound",
                           "chNoMusic",    "chWavOnly",     "chPrimarySound", "HighDetails",
                           "ShowMessages", "UseMouse",      "UseJoystick"};
    pages.ShowProfile(profile);
    for (const char* name : boxes) {
        QCheckBox* box = Get<QCheckBox>(name);
        const bool before = box->isChecked();
        modified = false;
        QTest::keyClick(box, 'q');
        EXPECT_EQ(box->isChecked(), before) << name;
        EXPECT_EQ(modified, std::string(name) != "UseJoystick") << name;
    }
    modified = false;
    QTest::keyClick(Get<QCheckBox>("UseJoystick"), Qt::Key_Space);
    EXPECT_TRUE(modified);
}

TEST_F(SettingsPagesTest, CaptureButtonsSelectTheItemOfThePressedMouseButton) {
    struct Row {
        const char* button;
        const char* group;
        Qt::MouseButton mouse;
        int item;
    };
    const Row rows[] = {
        {"FireButtonAssign", "FireButton", Qt::RightButton, 1},
        {"FireButtonAssign", "FireButton", Qt::MiddleButton, 2},
        {"ForwardButtonAssign", "ForwardButton", Qt::LeftButton, 0},
        {"ForwardButtonAssign", "ForwardButton", Qt::RightButton, 1},
        {"StrafeButtonAssign", "StrafeButton", Qt::MiddleButton, 2},
        {"StrafeButtonAssign", "StrafeButton", Qt::LeftButton, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.button) + " item " + std::to_string(r.item));
        QToolButton* button = Get<QToolButton>(r.button);
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        // From "none selected" and from another item the press is a change...
        for (int before : {-1, (r.item + 1) % 3}) {
            Set(profile, r.group, before);
            pages.ShowProfile(profile);
            modified = false;
            QTest::mousePress(button, r.mouse);
            QTest::mouseRelease(button, r.mouse);
            EXPECT_EQ(Shown(r.group), Value(r.item));
            EXPECT_TRUE(modified);
        }
        // ...on the selected item it is none.
        modified = false;
        QTest::mousePress(button, r.mouse);
        QTest::mouseRelease(button, r.mouse);
        EXPECT_FALSE(modified);
        EXPECT_EQ(Shown(r.group), Value(r.item));
    }
    profile.FireButton = 1;
    pages.ShowProfile(profile);
    modified = false;
    QTest::mousePress(Get<QToolButton>("FireButtonAssign"), Qt::BackButton);
    EXPECT_EQ(Shown("FireButton"), Value(1));
    EXPECT_FALSE(modified);
}

class WadListTest : public SettingsPagesTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"b.wad", "A.WAD", "c.Wad", ".hidden.wad", "notes.txt", "wad"})
            QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
        QDir(dir.path()).mkdir("d.wad");
        QFile::link(dir.filePath("gone"), dir.filePath("dangling.wad"));
    }
    std::string Path(const QString& name) {
        return QFile::encodeName(dir.filePath(name)).toStdString();
    }
    QTemporaryDir dir;
};

TEST_F(WadListTest, ListsOnlyOrdinaryWadFilesSortedByName) {
    EXPECT_EQ(Listed(), ListedIn(CurrentDirectoryBytes()));
    profile.Wad = Path("b.wad");
    pages.ShowProfile(profile);
    EXPECT_EQ(Listed(), QStringList({".hidden.wad", "A.WAD", "b.wad", "c.Wad"}));
    EXPECT_EQ(Shown("Wad"), Value(std::string("b.wad")));
    for (int i = 0; i < WadList()->count(); ++i)
        EXPECT_EQ(WadList()->visualItemRect(WadList()->item(i)).height(), 16);
}

// A stored path may use either separator; the list gives back the system's form. Following a
// path from elsewhere leaves the process's current directory where it is.
TEST_F(WadListTest, FollowsStoredPathsWithEitherSeparator) {
    const QString cwd = QDir::currentPath();
    profile.Wad = QFile::encodeName(dir.path() + "\\c.Wad").toStdString();
    pages.ShowProfile(profile);
    EXPECT_EQ(Shown("Wad"), Value(std::string("c.Wad")));
    pages.StoreProfile(saved);
    EXPECT_EQ(saved.Wad, Path("c.Wad"));
    EXPECT_EQ(QDir::currentPath(), cwd);
    EXPECT_EQ(Listed(), QStringList({".hidden.wad", "A.WAD", "b.wad", "c.Wad"}));
}

TEST_F(WadListTest, APathWithoutFolderNamesAFileOfTheCurrentDirectory) {
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    profile.Wad = "A.WAD";
    pages.ShowProfile(profile);
    pages.StoreProfile(saved);
    QDir::setCurrent(cwd);
    EXPECT_EQ(saved.Wad, Path("A.WAD"));
}

// What names no file at all empties the profile's Wad without a word, selects nothing and leaves
// the list in its folder; a later save stores the empty path.
TEST_F(WadListTest, AStoredWadThatNamesNoFileIsEmptied) {
    profile.Wad = Path("b.wad");
    pages.ShowProfile(profile);
    const std::string cases[] = {
        Path("b.wad"), // removed below
        Path("B.WAD"), // names are matched exactly
        Path("d.wad"),           Path("dangling.wad"),           Path("nowhere/b.wad"),
        Path("notes.txt/b.wad"), dir.path().toStdString() + "/", "C:\\games\\b.wad",
    };
    ASSERT_TRUE(QFile::remove(dir.filePath("b.wad")));
    for (const std::string& wad : cases) {
        profile.Wad = wad;
        pages.ShowProfile(profile);
        EXPECT_EQ(profile.Wad, "") << wad;
        EXPECT_EQ(Shown("Wad"), Value(std::string())) << wad;
        // The list stays in its folder, which it reads again.
        EXPECT_EQ(Listed(), QStringList({".hidden.wad", "A.WAD", "c.Wad"})) << wad;
        pages.StoreProfile(saved);
        EXPECT_EQ(saved.Wad, "") << wad;
    }
    EXPECT_EQ(Listed(), QStringList({".hidden.wad", "A.WAD", "c.Wad"}));
}

// A file the list does not show (not called *.wad) stays the profile's through a select and a
// save, until another file is chosen in the list.
TEST_F(WadListTest, AnExistingFileTheListCannotShowIsKept) {
    profile.Wad = Path("notes.txt");
    pages.ShowProfile(profile);
    EXPECT_EQ(profile.Wad, Path("notes.txt"));
    EXPECT_EQ(Shown("Wad"), Value(std::string()));
    pages.StoreProfile(saved);
    EXPECT_EQ(saved.Wad, Path("notes.txt"));
    WadList()->setCurrentRow(1);
    pages.StoreProfile(saved);
    EXPECT_EQ(saved.Wad, Path("A.WAD"));
}

// The key-define buttons put the picked code into their spin edit: a different code marks the
// window modified, the code already shown does not, and a cancelled picker changes nothing. The
// picker is answered through its own buttons.
TEST_F(SettingsPagesTest, KeyDefineButtonPutsThePickedCodeIntoItsSpinEdit) {
    pages.show();
    // Answers the next picker: clicks the key captioned key (none: no key), then OK or Cancel.
    auto answer = [](const QString& key, bool ok) {
        QTimer::singleShot(0, [key, ok] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog) return ADD_FAILURE() << "no key picker";
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                if (!key.isEmpty() && b->text() == key) {
                    b->click();
                    break;
                }
            dialog->findChild<QAbstractButton*>(ok ? "Button1" : "Button2")->click();
        });
    };
    struct Row {
        const char* button;
        const char* spin;
        int before;
        QString key;
        bool ok;
        int after;
        bool marks;
    };
    const Row rows[] = {
        {"KeyUpAssign", "KeyUp", 173, "Q", true, 113, true},
        {"KeyFireAssign", "KeyFire", 157, "space", true, 32, true},
        {"StrafeLeftAssign", "StrafeLeft", 113, "Q", true, 113, false},
        {"KeyUseAssign", "KeyUse", 32, "Q", false, 32, false},
        {"KeySpeedAssign", "KeySpeed", 182, "", true, 182, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        QToolButton* button = Get<QToolButton>(r.button);
        EXPECT_EQ(button->text(), "...");
        EXPECT_EQ(button->toolTip(), "Click here for key-define.");
        EXPECT_EQ(button->size(), QSize(25, 25));
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        Set(profile, r.spin, r.before);
        pages.ShowProfile(profile);
        modified = false;
        answer(r.key, r.ok);
        button->click();
        EXPECT_EQ(Shown(r.spin), Value(r.after));
        EXPECT_EQ(modified, r.marks);
        EXPECT_EQ(Get(profile, r.spin), Value(r.before));
    }
}

} // namespace
} // namespace vfe
