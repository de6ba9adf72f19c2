// Pages built the first time they are shown: what select gave a page before it existed reaches
// the page and the save, and a launch with pages never shown is the same launch.
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include "MainTestSupport.h"
#include "editor/PageControl.h"
#include "editor/SettingsControls.h"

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
    for (const char* later : {"SfxVolume", "Macro0", "FireButton", "JoyFire", "KeyUp", "Wad",
                              "Memo1", "Memo2"})
        EXPECT_EQ(window->findChild<QWidget*>(later), nullptr) << later;
}

TEST_F(LazyPagesTest, APageShownLateShowsWhatSelectGaveIt) {
    OpenOddProfile();
    Activate();
    for (int i = 1; i < Settings()->count(); ++i)
        Settings()->setCurrentIndex(i);
    EXPECT_EQ(Child<TSpinEdit>("KeyUp")->Edit()->text(), "255");
    EXPECT_EQ(Child<QSlider>("Channels")->value(), 2);
    EXPECT_EQ(CheckedItem("FireButton"), 2);
    EXPECT_EQ(CheckedItem("JoyUse"), -1);
    EXPECT_EQ(Child<QLineEdit>("Macro3")->text().toStdString(), kLongMacro);
    const auto selected = Child<TWadList>("Wad")->selectedItems();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0]->text(), "a.wad");
    // Filling a page is no edit.
    EXPECT_FALSE(window->Modified());
    EXPECT_EQ(Status(), "Ready to kick some ass (press \"Run\" button to start The Action) ...");

    // An edit on a page built late marks the window modified.
    Settings()->setCurrentIndex(5);
    Key(Child<TSpinEdit>("KeyUp"), Qt::Key_End);
    Key(Child<TSpinEdit>("KeyUp"), Qt::Key_Backspace);
    EXPECT_EQ(Child<TSpinEdit>("KeyUp")->Edit()->text(), "25");
    EXPECT_TRUE(window->Modified());
}

TEST_F(LazyPagesTest, SaveReadsPagesNeverShown) {
    OpenOddProfile();
    Activate();
    QTest::mouseClick(Child<QCheckBox>("chHiColor"), Qt::LeftButton);
    ASSERT_TRUE(window->Modified());
    window->SaveButtonClick();
    const TConfigItem& p = window->Configs().Items(0);
    EXPECT_EQ(p.KeyUp, 255);
    EXPECT_EQ(p.SoundChannels, 2);
    EXPECT_EQ(p.FireButton, 2);
    EXPECT_EQ(p.JoyUse, -1);
    EXPECT_EQ(p.Macro3, kLongMacro);
    EXPECT_EQ(p.Wad, (dir_ / "a.wad").string());
    EXPECT_FALSE(window->Modified());
}

TEST_F(LazyPagesTest, AWadThatCannotBeShownIsDroppedAtSelectWithoutItsPage) {
    WriteStore(StoreText({"Gone"}, 0, {"Wad_0=" + (dir_ / "gone.wad").string()}));
    Open();
    EXPECT_EQ(window->findChild<QWidget*>("Wad"), nullptr);
    EXPECT_EQ(window->Configs().Items(0).Wad, "");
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

} // namespace
} // namespace vfe::test
