// Pages built the first time they are shown: what select gave a page before it existed reaches
// the page and the save, and a launch with pages never shown is the same launch.
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include <algorithm>

#include "MainTestSupport.h"
#include "Rows.h"
#include "editor/Bindings.h"
#include "editor/PageControl.h"
#include "editor/SettingsControls.h"
#include "editor/SettingsPages.h"
#include "profiles/ConfigItem.h"

namespace vfe::test {
namespace {

class LazyPagesTest : public MainWindowFixture {
  protected:
    // One profile whose values lie outside what the pages offer, and a WAD in the game's
    // directory.
    void OpenOddProfile() {
        WriteFile(dir_ / "a.wad", "IWAD");
        WriteStore(StoreText({"Odd"}, 0,
                             {"KeyUp_0=300", "SoundChannels_0=1", "FireButton_0=7", "JoyUse_0=-3",
                              "Macro3_0=" + kLongMacro, "Wad_0=" + (dir_ / "a.wad").string()}));
        Open();
    }
    TPageControl* Settings() { return window->findChild<TPageControl*>("PageControl1"); }
    int CheckedItem(const char* group) {
        auto* g = window->findChild<TRadioGroup*>(group);
        return g ? g->ItemIndex() : -2;
    }
    const std::string kLongMacro = std::string(300, 'm');
};

// A control of each page: only the first paint's exist at start.
TEST_F(LazyPagesTest, OnlyTheFirstPaintIsBuiltAtStart) {
    OpenOddProfile();
    ASSERT_NE(Settings(), nullptr);
    EXPECT_NE(window->findChild<QWidget*>("chGrabMouse"), nullptr);
    for (const char* later :
         {"SfxVolume", "Macro0", "FireButton", "JoyFire", "KeyUp", "Wad", "Memo1", "Memo2"})
        EXPECT_EQ(window->findChild<QWidget*>(later), nullptr) << later;
}

TEST_F(LazyPagesTest, APageShownLateShowsWhatSelectGaveIt) {
    OpenOddProfile();
    Activate();
    for (int i = 1; i < Settings()->count(); ++i)
        Settings()->setCurrentIndex(i);
    EXPECT_EQ(Child<TSpinEdit>("KeyUp")->findChild<QLineEdit*>()->text(), "255");
    EXPECT_EQ(Child<QSlider>("Channels")->value(), 2);
    EXPECT_EQ(CheckedItem("FireButton"), 2);
    EXPECT_EQ(CheckedItem("JoyUse"), -1);
    EXPECT_EQ(Child<QLineEdit>("Macro3")->text().toStdString(), kLongMacro);
    const auto selected = Child<TWadList>("Wad")->selectedItems();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0]->text(), "a.wad");
    // Filling a page is no edit.
    EXPECT_FALSE(Modified());
    EXPECT_EQ(Status(), "Ready to kick some ass (press \"Run\" button to start The Action) ...");

    // An edit on a page built late marks the window modified.
    Settings()->setCurrentIndex(5);
    Key(Child<TSpinEdit>("KeyUp"), Qt::Key_End);
    Key(Child<TSpinEdit>("KeyUp"), Qt::Key_Backspace);
    EXPECT_EQ(Child<TSpinEdit>("KeyUp")->findChild<QLineEdit*>()->text(), "25");
    EXPECT_TRUE(Modified());
}

TEST_F(LazyPagesTest, SaveReadsPagesNeverShown) {
    OpenOddProfile();
    Activate();
    QTest::mouseClick(Child<QCheckBox>("chHiColor"), Qt::LeftButton);
    ASSERT_TRUE(Modified());
    window->SaveButtonClick();
    const TConfigItem& p = Configs().Items(0);
    EXPECT_EQ(p.KeyUp, 255);
    EXPECT_EQ(p.SoundChannels, 2);
    EXPECT_EQ(p.FireButton, 2);
    EXPECT_EQ(p.JoyUse, -1);
    EXPECT_EQ(p.Macro3, kLongMacro);
    EXPECT_EQ(p.Wad, (dir_ / "a.wad").string());
    EXPECT_FALSE(Modified());
}

TEST_F(LazyPagesTest, AWadThatCannotBeShownIsDroppedAtSelectWithoutItsPage) {
    WriteStore(StoreText({"Gone"}, 0, {"Wad_0=" + (dir_ / "gone.wad").string()}));
    Open();
    EXPECT_EQ(window->findChild<QWidget*>("Wad"), nullptr);
    EXPECT_EQ(Configs().Items(0).Wad, "");
}

TEST_F(LazyPagesTest, RunWithPagesNeverShownWritesTheDefaultSettingsFile) {
    PutGame();
    Open();
    Activate();
    Key(Settings()->tabBar(), Qt::Key_Return);
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(ReadFile(dir_ / ".doomrc"),
              ReadFile(std::filesystem::path(VFE_FIXTURES_DIR) / "doomrc-default.bin"));
}

// Select twice before a page was ever shown: the save takes the second profile's values, none of
// the first's.
TEST_F(LazyPagesTest, ASecondSelectBeforeAPageIsShownSavesTheSecondProfile) {
    WriteStore(StoreText({"A", "B"}, 0,
                         {"KeyUp_0=100", "Macro3_0=from A", "FireButton_0=1", "KeyUp_1=120",
                          "Macro3_1=from B", "FireButton_1=2"}));
    Open();
    List()->SelectRow(1);
    window->ConfigListClick();
    QTest::mouseClick(Child<QCheckBox>("chHiColor"), Qt::LeftButton);
    ASSERT_TRUE(Modified());
    window->SaveButtonClick();
    Close();
    const std::string store = Store();
    EXPECT_EQ(StoreValue(store, "KeyUp_1"), "120");
    EXPECT_EQ(StoreValue(store, "Macro3_1"), "from B");
    EXPECT_EQ(StoreValue(store, "FireButton_1"), "2");
    EXPECT_EQ(StoreValue(store, "HiColor_1"), "0"); // read as set (no key), then clicked
    EXPECT_EQ(StoreValue(store, "KeyUp_0"), "100");
    EXPECT_EQ(StoreValue(store, "Macro3_0"), "from A");
}

struct ChangeRow {
    const char* what;
    std::string line; // put before the initial values, so that it is the one read
    bool longText;    // the ready text tells of a change
};

class LazyPagesChangeTest : public LazyPagesTest, public testing::WithParamInterface<ChangeRow> {};

// A page not built yet tells a change exactly where its control would: a profile that shows
// what the form shows keeps the short ready text, one that shows anything else on any page
// gives the long one.
TEST_P(LazyPagesChangeTest, OnlyAValueTheControlWouldShowDifferentlyCountsAsAChange) {
    // Every bound field at its control's first value, as a save from pages built before any
    // select reads it, and as the store writes it.
    TConfigCollection firstValues;
    TSettingsPages().StoreProfile(firstValues.Add());
    std::vector<std::string> initial;
    for (const ControlBinding& b : SettingsBindings()) {
        const FieldDesc& field = *FindField(b.field);
        StoreNumber room;
        initial.push_back(std::string(field.storePrefix) +
                          "0=" + std::string(field.StoreValue(firstValues.Items(0), room)));
    }
    const QString shortText = "Ready to kick some ass ...";
    const QString longText =
        "Ready to kick some ass (press \"Run\" button to start The Action) ...";
    const ChangeRow& c = GetParam();
    std::vector<std::string> lines;
    if (!c.line.empty()) lines.push_back(c.line);
    lines.insert(lines.end(), initial.begin(), initial.end());
    WriteStore(StoreText({"Plain"}, 0, lines));
    Open();
    EXPECT_EQ(window->findChild<QWidget*>("KeyUp"), nullptr) << "the Keys page was built";
    EXPECT_EQ(Status(), c.longText ? longText : shortText);
    EXPECT_FALSE(Modified());
}

constexpr bool kShort = false, kLong = true;
INSTANTIATE_TEST_SUITE_P(
    Rows, LazyPagesChangeTest,
    testing::ValuesIn(std::vector<ChangeRow>{
        {"every value as the form shows it", "", kShort},
        {"a key code on the Keys page", "KeyUp_0=100", kLong},
        {"a macro on the Chat page", "Macro9_0=x", kLong},
        {"a track bar's value", "GammaCorrection_0=4", kLong},
        {"a spin edit past its range, clamped to what it shows", "ScreenBlocks_0=99", kLong},
        {"a radio group past its last item, which it shows already", "JoyUse_0=9", kShort},
        {"a radio group told to select none", "FireButton_0=-1", kShort},
        {"a check box, which tells only a click", "UseJoystick_0=1", kShort},
    }),
    VFE_ROW_NAMES(what));

// Save and Run while nothing is modified store nothing from the pages: out-of-range stored
// values stay as they are, and the game gets them.
TEST_F(LazyPagesTest, SaveAndRunWhileNotModifiedLeaveTheStoredValues) {
    PutGame();
    WriteStore(StoreText({"Wide"}, 0, {"Width_0=5000", "KeyUp_0=300", "JoyUse_0=-3"}));
    Open();
    ASSERT_FALSE(Modified());
    window->SaveButtonClick();
    window->RunButtonClick();
    ASSERT_EQ(starter.starts.size(), 1u);
    const std::vector<std::string>& args = starter.starts[0].args;
    const auto width = std::find(args.begin(), args.end(), "-width");
    ASSERT_NE(width, args.end());
    EXPECT_EQ(*std::next(width), "5000");
    EXPECT_EQ(Configs().Items(0).Width, 5000);
    EXPECT_EQ(Configs().Items(0).KeyUp, 300);
    EXPECT_EQ(Configs().Items(0).JoyUse, -3);
    Close();
    EXPECT_EQ(StoreValue(Store(), "Width_0"), "5000");
    EXPECT_EQ(StoreValue(Store(), "KeyUp_0"), "300");
}

// A large store is read in two steps: the window is created once the names and the profile it
// shows are read, the rest is read beside its first paint. A command given at once acts on whole
// profiles all the same.
TEST_F(LazyPagesTest, CommandsAtOnceAfterCreationActOnWholeProfiles) {
    constexpr int kProfiles = 10000;
    const auto width = [](int n) { return 100 + n % 1900; };
    std::vector<std::string> names, lines;
    for (int n = 0; n < kProfiles; ++n) {
        names.push_back("P" + std::to_string(n));
        lines.push_back("Width_" + std::to_string(n) + "=" + std::to_string(width(n)));
        lines.push_back("Macro0_" + std::to_string(n) + "=m" + std::to_string(n));
    }
    const std::string store = StoreText(names, 0, lines);
    PutGame();
    const int last = kProfiles - 1;

    WriteStore(store);
    Open();
    List()->SelectRow(last);
    window->ConfigListClick();
    EXPECT_EQ(Child<TSpinEdit>("ScrWidth")->value(), width(last)) << "select";
    EXPECT_EQ(Child<QLineEdit>("Macro0")->text().toStdString(), "m" + std::to_string(last));

    WriteStore(store);
    Open();
    dialogs.confirmAnswers.push_back(true);
    window->DelButtonClick();
    ASSERT_EQ(Configs().Count(), kProfiles - 1) << "delete";
    EXPECT_EQ(Configs().Items(0).Name, "P1");
    EXPECT_EQ(Child<TSpinEdit>("ScrWidth")->value(), width(1));

    WriteStore(store);
    Open();
    List()->SelectRow(last);
    window->RunButtonClick();
    ASSERT_EQ(starter.starts.size(), 1u) << "Run";
    const std::vector<std::string>& args = starter.starts[0].args;
    const auto at = std::find(args.begin(), args.end(), "-width");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*std::next(at), std::to_string(width(last)));
}

} // namespace
} // namespace vfe::test
