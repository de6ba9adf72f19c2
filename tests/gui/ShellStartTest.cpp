// The window's real game start: a start that fails shows one plain box owned by the window, with
// the program and the cause; a start that works shows nothing. Enter runs the whole launch.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "MainTestSupport.h"
#include "Rows.h"
#include "app/ShellStart.h"

namespace vfe::test {

namespace {

// Records the owner of each box as well.
class OwnerDialogs : public RecordingDialogs {
  public:
    std::vector<QWidget*> owners;
    void Message(QWidget* owner, Icon icon, const QString& caption, const QString& text) override {
        owners.push_back(owner);
        RecordingDialogs::Message(owner, icon, caption, text);
    }
};

bool AppearsSoon(const std::filesystem::path& path) {
    using namespace std::chrono;
    for (auto until = steady_clock::now() + 10s; steady_clock::now() < until;
         std::this_thread::sleep_for(5ms))
        if (std::filesystem::exists(path)) return true;
    return false;
}

class ShellStartTest : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        std::filesystem::create_directory(dir_ / "nowine");
        ::setenv("PATH", (dir_ / "nowine").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        MainWindowFixture::TearDown();
    }
    // The window on the real starter, as the entry point builds it.
    void OpenWithShell() {
        TStoreReader store(storePath_.string(), std::string("player"));
        window = std::make_unique<TVarnokFrontEnd_Vux>(TMainEnv{
            .storePath = storePath_.string(), .starter = shell, .dialogs = owned, .openLink = {}});
        shell.SetOwner(window.get());
        window->FormCreate(store);
        Activate();
    }

    OwnerDialogs owned;
    TShellStarter shell{owned};

  private:
    std::string oldPath_;
};

} // namespace

struct StartRow {
    const char* what;
    std::string game;
    mode_t mode;
    QString box; // empty: none
};

class ShellStartRows : public ShellStartTest, public testing::WithParamInterface<StartRow> {};

TEST_P(ShellStartRows, AStartThatCannotGoAheadShowsOneOwnedBoxAndChangesNothing) {
    const StartRow& c = GetParam();
    WriteFile(dir_ / "varnok.exe", c.game);
    ::chmod((dir_ / "varnok.exe").c_str(), c.mode);
    WriteFile(dir_ / "doom1.wad", "old");
    WriteFile(dir_ / "other.wad", "chosen");
    WriteStore(StoreText({"Alpha"}, 0, {"Wad_0=" + (dir_ / "other.wad").string()}));
    OpenWithShell();
    Key(List(), Qt::Key_Return);

    if (c.box.isEmpty()) {
        EXPECT_TRUE(owned.boxes.empty());
        EXPECT_TRUE(AppearsSoon(dir_ / "ran")) << "the game did not run";
    } else {
        ASSERT_EQ(owned.boxes.size(), 1u);
        EXPECT_EQ(owned.owners[0], window.get());
        EXPECT_EQ(owned.boxes[0].icon, TDialogs::Icon::None);
        EXPECT_EQ(owned.boxes[0].caption, "Varnok Front-End 1.0");
        EXPECT_EQ(owned.boxes[0].text, c.box);
    }
    // A Run that cannot start the game changes nothing; one that can puts the files in place.
    EXPECT_EQ(std::filesystem::exists(dir_ / ".doomrc"), c.box.isEmpty());
    EXPECT_EQ(ReadFile(dir_ / "doom1.wad"), c.box.isEmpty() ? "chosen" : "old");
    EXPECT_EQ(ReadFile(dir_ / "other.wad"), "chosen");
    Close();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShellStartRows,
    testing::ValuesIn(std::vector<StartRow>{
        {"a Windows game without Wine", std::string("MZ\x90\0", 4), 0644,
         "Cannot start varnok.exe: it is a Windows program, and Wine is not installed (no "
         "\"wine\" on PATH). Install Debian's package wine and try again."},
        {"a native game without the execute bit", "#!/bin/sh\n", 0644,
         "Cannot start varnok.exe: permission denied (it needs the execute permission)."},
        {"a game that starts", "#!/bin/sh\n: > ran\n", 0755, ""},
    }),
    VFE_ROW_NAMES(what));

} // namespace vfe::test
