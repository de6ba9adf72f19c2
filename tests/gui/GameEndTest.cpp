// After the game, with real processes: a stand-in varnok.exe that rewrites .doomrc when it quits
// and ends as the test says. What it changed comes back into the profile that ran (window open,
// window closed and started again, varnok-run twice and then the window), the player's later
// edit wins, a rewrite of every value as it was changes nothing; a game that fails at once shows
// one box with its status and output, any other shows nothing, and the log holds each run.
#include "MainTestSupport.h"
#include "Rows.h"

#include <QAbstractSlider>
#include <QEventLoop>
#include <QSpinBox>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "platform/Identity.h"
#include "profiles/ProfileStore.h"

namespace vfe::test {
namespace {

namespace fs = std::filesystem;

// Ends as the files beside it say: game.wait (seconds to run), game.sed (its changes to
// .doomrc when it quits, written in place as the game does), game.say (to stderr),
// game.signal or game.status; game.done marks that it got to its end.
const char* const kGame = "#!/bin/sh\n"
                          "ulimit -c 0\n"
                          "cat .doomrc > game.seen\n"
                          "echo 'game: starting' \n"
                          "[ -f game.wait ] && sleep \"$(cat game.wait)\"\n"
                          "if [ -f game.sed ]; then\n"
                          "  sed -f game.sed .doomrc > game.tmp && cat game.tmp > .doomrc\n"
                          "  rm -f game.tmp\n"
                          "fi\n"
                          "[ -f game.say ] && cat game.say >&2\n"
                          "touch game.done\n"
                          "[ -f game.signal ] && kill -s \"$(cat game.signal)\" $$\n"
                          "exit \"$(cat game.status 2>/dev/null || echo 0)\"\n";

// The sed lines that set key to value.
std::string Sets(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string sed;
    for (const auto& [key, value] : values)
        sed += "s/^" + key + " .*/" + key + std::string(26 - key.size(), ' ') + value + "\\r/\n";
    return sed;
}

class GameEnd : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        ::setenv("XDG_STATE_HOME", state_.Path().c_str(), 1);
        ::setenv("VARNOK_EARLY_FAILURE_SECONDS", "5", 1);
        WriteFile("varnok.exe", kGame, 0755);
        TConfigCollection configs;
        configs.Add().Name = "Test";
        configs.Add().Name = "Other";
        ASSERT_EQ(SaveConfigs(store_, section_, configs, 0), std::nullopt);
    }
    void TearDown() override {
        window_.reset();
        reader_.reset();
        ::unsetenv("XDG_STATE_HOME");
        ::unsetenv("VARNOK_EARLY_FAILURE_SECONDS");
        InTempDir::TearDown();
    }
    TVarnokFrontEnd_Vux& Open() {
        window_.reset();
        reader_ = std::make_unique<TStoreReader>(store_, LogonName());
        window_ = std::make_unique<TVarnokFrontEnd_Vux>(
            TMainEnv{.storePath = store_,
                     .starter = starter_,
                     .dialogs = dialogs_,
                     .openLink = [](const QString&) { return true; },
                     .trash = nullptr});
        window_->FormCreate(*reader_);
        QCoreApplication::processEvents(); // what a game changed since the last exit
        return *window_;
    }
    void Close() {
        window_->FormDestroy();
        window_.reset();
    }
    // Waits until the game got to its end and the window has seen it end.
    void WaitForTheEnd() {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (!fs::exists("game.done")) return false;
                for (const auto& e : fs::directory_iterator(state_.Path() + "/VarnokFE"))
                    if (e.path().filename().string().rfind("run-", 0) == 0) return false;
                return true;
            },
            10000));
        fs::remove("game.done");
    }
    const TConfigItem& Profile(int row) const {
        return TMainWindowProbe::Configs(*window_).Items(row);
    }
    std::string StoreValue(const std::string& key) const {
        return vfe::test::StoreValue(ReadFile(store_), key).value_or("<none>");
    }
    template <typename T> T* Control(const char* name) {
        for (TPageControl* pages : window_->findChildren<TPageControl*>())
            for (int i = 0; i < pages->count(); ++i)
                pages->BuildPage(i);
        return window_->findChild<T*>(QString::fromLatin1(name));
    }
    bool Modified() { return Control<QAbstractButton>("SaveButton")->isEnabled(); }

    TempDir state_{"state"};
    const std::string store_ = (Dir() / "VarnokFE.ini").string();
    const std::string section_ = MakeUserSuffix(LogonName());
    RecordingDialogs dialogs_;
    DetachedStarter starter_;
    std::unique_ptr<TStoreReader> reader_;
    std::unique_ptr<TVarnokFrontEnd_Vux> window_;
};

TEST_F(GameEnd, WhatTheGameChangedComesBackWhileTheWindowIsOpen) {
    WriteFile("game.sed", Sets({{"sfx_volume", "3"}, {"screenblocks", "7"}}));
    Open();
    const uint64_t changes = TMainWindowProbe::Configs(*window_).Changes();
    window_->RunButtonClick();
    WaitForTheEnd();
    EXPECT_EQ(Profile(0).SfxVolume, 3);
    EXPECT_EQ(Profile(0).ScreenBlocks, 7);
    EXPECT_GT(TMainWindowProbe::Configs(*window_).Changes(), changes);
    EXPECT_EQ(Control<QAbstractSlider>("SfxVolume")->value(), 3) << "the window shows them";
    EXPECT_EQ(Control<QSpinBox>("ScrBlocks")->value(), 7);
    EXPECT_EQ(Profile(1).SfxVolume, 15) << "another profile";
    EXPECT_TRUE(dialogs_.boxes.empty());
    Close();
    EXPECT_EQ(StoreValue("SfxVolume_0"), "3");
    EXPECT_EQ(StoreValue("ScreenBlocks_0"), "7");

    // The next Run writes them.
    fs::remove("game.sed");
    Open();
    window_->RunButtonClick();
    WaitForTheEnd();
    EXPECT_NE(ReadFile("game.seen").find("sfx_volume                3\r\n"), std::string::npos);
}

TEST_F(GameEnd, AGameThatRewritesEveryValueAsItWasChangesNothing) {
    // The engine's own order and line ends, and lines of its own.
    WriteFile("varnok.exe",
              "#!/bin/sh\ntac .doomrc | tr -d '\\r' > game.tmp\n"
              "echo 'snd_musicdevice 3' >> game.tmp\ncat game.tmp > .doomrc\ntouch game.done\n",
              0755);
    Open();
    const uint64_t changes = TMainWindowProbe::Configs(*window_).Changes();
    window_->RunButtonClick();
    WaitForTheEnd();
    EXPECT_EQ(TMainWindowProbe::Configs(*window_).Changes(), changes);
    EXPECT_FALSE(Modified());
    EXPECT_NE(ReadFile(".doomrc").find("snd_musicdevice"), std::string::npos)
        << "the game's own lines are the game's";
}

TEST_F(GameEnd, AWindowClosedWhileTheGameRunsLearnsAtItsNextStart) {
    WriteFile("game.wait", "1");
    WriteFile("game.sed", Sets({{"music_volume", "2"}, {"key_fire", "102"}}));
    Open();
    window_->RunButtonClick();
    Close();
    EXPECT_EQ(StoreValue("MusicVolume_0"), "8");
    EXPECT_TRUE(QTest::qWaitFor([] { return fs::exists("game.done"); }, 10000));
    // The game runs on after the window went; its end is found at the next start.
    QTest::qWait(200);
    Open();
    EXPECT_EQ(Profile(0).MusicVolume, 2);
    EXPECT_EQ(Profile(0).KeyFire, 102);
    Close();
    EXPECT_EQ(StoreValue("MusicVolume_0"), "2");
    EXPECT_EQ(StoreValue("KeyFire_0"), "102");
}

TEST_F(GameEnd, ThePlayersLaterEditWins) {
    WriteFile("game.wait", "1");
    WriteFile("game.sed", Sets({{"sfx_volume", "3"}, {"screenblocks", "7"}}));
    Open();
    window_->RunButtonClick();
    // While the game runs: the player sets the volume, saves it, and starts editing gamma.
    Control<QAbstractSlider>("SfxVolume")->setValue(12);
    window_->SaveButtonClick();
    Control<QAbstractSlider>("Gamma")->setValue(4);
    ASSERT_TRUE(Modified());
    WaitForTheEnd();
    EXPECT_EQ(Profile(0).SfxVolume, 12);
    EXPECT_EQ(Profile(0).ScreenBlocks, 7);
    EXPECT_EQ(Control<QAbstractSlider>("SfxVolume")->value(), 12);
    EXPECT_EQ(Control<QSpinBox>("ScrBlocks")->value(), 7);
    EXPECT_EQ(Control<QAbstractSlider>("Gamma")->value(), 4) << "an edit not saved yet stays";
    EXPECT_TRUE(Modified());
}

TEST_F(GameEnd, VarnokRunTwiceInARowThenTheWindow) {
    fs::copy_file(fs::path(VFE_BINARY_DIR) / "varnok-run", Dir() / "varnok-run");
    const auto varnokRun = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("./varnok-run", "varnok-run", "Test", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    Open();
    const uint64_t atLoad = TMainWindowProbe::Configs(*window_).Changes();
    window_.reset();
    WriteFile("game.sed", Sets({{"sfx_volume", "3"}}));
    ASSERT_EQ(varnokRun(), 0);
    WriteFile("game.sed", Sets({{"screenblocks", "7"}}));
    ASSERT_EQ(varnokRun(), 0);
    EXPECT_NE(ReadFile("game.seen").find("sfx_volume                3\r\n"), std::string::npos)
        << "the second run wrote the game's value of the first";
    EXPECT_EQ(StoreValue("SfxVolume_0"), "15") << "varnok-run never writes the store";

    fs::remove("game.sed");
    Open();
    EXPECT_EQ(Profile(0).SfxVolume, 3);
    EXPECT_EQ(Profile(0).ScreenBlocks, 7);
    EXPECT_EQ(Profile(1).ScreenBlocks, 10);
    Close();
    EXPECT_EQ(StoreValue("SfxVolume_0"), "3");
    EXPECT_EQ(StoreValue("ScreenBlocks_0"), "7");
    // Taken in once: a later varnok-run finds nothing left to add.
    ASSERT_EQ(varnokRun(), 0);
    Open();
    EXPECT_EQ(TMainWindowProbe::Configs(*window_).Changes(), atLoad);
}

// The watch on the game goes with the game: the event loop is never left polling the
// descriptor of a game that was collected (Qt warns "Invalid socket" and the descriptor's number
// may by then be another file's).
TEST_F(GameEnd, TheWatchOnTheGameEndsWithIt) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
    Open();
    window_->RunButtonClick();
    // The application's own loop, which polls before it deletes what a slot let go.
    QEventLoop loop;
    QTimer poll;
    int after = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (after > 0 || fs::exists("game.done")) ++after;
        if (after > 10) loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    qInstallMessageHandler(before);
    EXPECT_GT(after, 10) << "the game did not end";
    EXPECT_TRUE(warnings.filter(QStringLiteral("QSocketNotifier")).isEmpty())
        << warnings.join(QLatin1Char('\n')).toStdString();
}

// The real start with no descriptor left for a pidfd (an older kernel gives none either).
class NoPidfdStarter : public ProgramStarter {
  public:
    void Start(const ProgramFile& program, const std::vector<std::string>& args) override {
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit few = old;
        few.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
        std::vector<int> filler;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler.push_back(fd);
        starter_.Start(program, args);
        for (const int fd : filler)
            ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    }
    void PrepareNextStart(int outputFd, bool watch) override {
        starter_.PrepareNextStart(outputFd, watch);
    }
    std::unique_ptr<WatchedProgram> TakeStarted() override {
        std::unique_ptr<WatchedProgram> game = starter_.TakeStarted();
        EXPECT_TRUE(game && game->Fd() < 0) << "a pidfd was had all the same";
        return game;
    }

  private:
    DetachedStarter starter_;
};

// Without a pidfd the window still learns of the game's end: the box of a game that failed.
TEST_F(GameEnd, AGameWatchedWithoutAPidfdStillTellsItsEnd) {
    WriteFile("game.say", "W_Init: no IWAD found\n");
    WriteFile("game.status", "1");
    NoPidfdStarter starter;
    reader_ = std::make_unique<TStoreReader>(store_, LogonName());
    window_ = std::make_unique<TVarnokFrontEnd_Vux>(
        TMainEnv{.storePath = store_,
                 .starter = starter,
                 .dialogs = dialogs_,
                 .openLink = [](const QString&) { return true; },
                 .trash = nullptr});
    window_->FormCreate(*reader_);
    window_->RunButtonClick();
    WaitForTheEnd();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs_.boxes.empty(); }, 5000));
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_TRUE(dialogs_.boxes[0].text.startsWith("Varnok ended with status 1"))
        << dialogs_.boxes[0].text.toStdString();
    EXPECT_TRUE(dialogs_.boxes[0].text.contains("W_Init: no IWAD found"));
    window_.reset();
}

struct EarlyFailureRow {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<QString> box; // its first line
};

class EarlyFailureRows : public GameEnd, public testing::WithParamInterface<EarlyFailureRow> {};

// Each Run keeps the log of the one before it: a first Run that ends well comes before the row's.
TEST_P(EarlyFailureRows, OnlyAGameThatFailsAtOnceShowsABox) {
    const EarlyFailureRow& c = GetParam();
    ::setenv("VARNOK_EARLY_FAILURE_SECONDS", "0.5", 1);
    Open();
    window_->RunButtonClick();
    WaitForTheEnd();
    QTest::qWait(50);
    const std::string logBefore = ReadFile(state_.Path() + "/VarnokFE/last-run.log");
    ASSERT_TRUE(dialogs_.boxes.empty());

    for (const auto& [name, text] : c.files)
        WriteFile(name, text);
    window_->RunButtonClick();
    WaitForTheEnd();
    QTest::qWait(50);
    const std::string log = ReadFile(state_.Path() + "/VarnokFE/last-run.log");
    EXPECT_EQ(log.substr(0, 15), "game: starting\n");
    EXPECT_EQ(ReadFile(state_.Path() + "/VarnokFE/last-run.1.log"), logBefore);
    if (!c.box) {
        EXPECT_TRUE(dialogs_.boxes.empty());
        return;
    }
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    const BoxShown& box = dialogs_.boxes[0];
    EXPECT_EQ(box.caption, QString::fromLatin1(kApplicationTitle));
    EXPECT_EQ(box.icon, TDialogs::Icon::None);
    EXPECT_TRUE(box.text.startsWith(*c.box)) << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(QString::fromStdString(
        "The game's output is in " + state_.Path() + "/VarnokFE/last-run.log")));
    EXPECT_EQ(box.text.contains("fixme"), false);
    if (c.files.size() == 2) {
        EXPECT_TRUE(box.text.contains("\n\ngame: starting\nW_Init: no IWAD found\n\n"))
            << box.text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EarlyFailureRows,
    testing::ValuesIn(std::vector<EarlyFailureRow>{
        {"fails at once with a message",
         {{"game.say", "0024:fixme:ntdll:stub\nW_Init: no IWAD found\n"}, {"game.status", "1"}},
         QStringLiteral("Varnok ended with status 1 after 0.")},
        {"killed by a signal",
         {{"game.signal", "SEGV"}},
         QStringLiteral("Varnok was ended by signal 11 (Segmentation fault).")},
        {"ends with 0", {}, std::nullopt},
        {"ends with 1 after a long run",
         {{"game.wait", "0.8"}, {"game.status", "1"}},
         std::nullopt},
    }),
    VFE_ROW_NAMES(what));

} // namespace
} // namespace vfe::test
