// The command line, the WAD step and the launch outcomes on real files in a temporary directory.
#include "launch/LaunchSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/wait.h>

#include "LaunchTestSupport.h"
#include "launch/DoomRc.h"
#include "launch/WadStep.h"
#include "platform/IoError.h"

using namespace vfe;
using namespace vfe::test;
namespace fs = std::filesystem;

namespace {

struct Profile {
    TConfigCollection configs;
    TConfigItem& item = configs.Add();
};

// Records the starts instead of making processes; the real starter has its own test.
class RecordingStarter : public ProgramStarter {
  public:
    struct Call {
        std::string program;
        std::vector<std::string> args;
    };
    void Start(const std::string& program, const std::vector<std::string>& args) override {
        calls.push_back({program, args});
    }
    std::vector<Call> calls;
};

class Launch : public InTempDir {
  protected:
    // Empties the current directory between the cases of a table.
    void Clear() {
        for (const auto& entry : fs::directory_iterator(Dir()))
            fs::remove_all(entry.path());
    }
    std::string Abs(const std::string& rel) const { return (Dir() / rel).string(); }
};

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(CommandLine, FollowsTheSwitchTable) {
    struct Case {
        std::function<void(TConfigItem&)> set;
        const char* expected;
    };
    const Case cases[] = {
        {[](TConfigItem&) {}, "-grabmouse -novertmouse -2 -width 320 -height 240"},
        {[](TConfigItem& p) {
             p.NoSound = p.WavOnly = p.PrimarySound = p.NoMusic = p.HiColor = true;
             p.Width = 640, p.Height = 480;
         },
         "-grabmouse -novertmouse -nosound -wavonly -primarysound -nomusic -hicolor -2 -width 640 "
         "-height 480"},
        {[](TConfigItem& p) {
             p.GrabMouse = p.NoVertMouse = false;
             p.PixelMultiply = 1, p.Height = 200;
         },
         "-width 320 -height 200"},
        {[](TConfigItem& p) { p.PixelMultiply = 10, p.NoMusic = true; },
         "-grabmouse -novertmouse -nomusic -10 -width 320 -height 240"},
        {[](TConfigItem& p) { p.PixelMultiply = 0, p.GrabMouse = false; },
         "-novertmouse -width 320 -height 240"},
        {[](TConfigItem& p) { p.PixelMultiply = INT32_MIN, p.Width = -1, p.Height = 0; },
         "-grabmouse -novertmouse -width -1 -height 0"},
    };
    for (const Case& c : cases) {
        Profile p;
        c.set(p.item);
        EXPECT_EQ(BuildCommandLine(p.item), c.expected);
    }
}

TEST(WadPath, LocalFormAndFileName) {
    EXPECT_EQ(WadPathToLocal("/home/u/game\\e1.wad"), "/home/u/game/e1.wad");
    EXPECT_EQ(WadPathToLocal("C:\\games\\x.wad"), "C:/games/x.wad");
    EXPECT_EQ(WadPathToLocal("/a/b.wad"), "/a/b.wad");
    EXPECT_EQ(WadFileName("C:\\games\\x.wad"), "x.wad");
    EXPECT_EQ(WadFileName("C:x.wad"), "x.wad");
    EXPECT_EQ(WadFileName("/a\\b/c.wad"), "c.wad");
    EXPECT_EQ(WadFileName("plain.wad"), "plain.wad");
}

TEST_F(Launch, WadStepCases) {
    const std::string chosen = "chosen wad bytes";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string wad;
        bool moved; // the file at source became doom1.wad
        std::string source;
    };
    const auto oldWad = [] { WriteFile("doom1.wad", "OLD"); };
    const auto put = [&](const std::string& rel, bool withOld = true) {
        return [=, this] {
            fs::create_directories(fs::path(Abs(rel)).parent_path());
            WriteFile(rel, chosen);
            if (withOld) WriteFile("doom1.wad", "OLD");
        };
    };
    const Case cases[] = {
        {"empty", oldWad, "", false, ""},
        {"blanks and controls only", oldWad, " \t\r\n\x01 ", false, ""},
        {"not trimmed for the move", put("wads/e1.wad"), " " + Abs("wads/e1.wad"), false,
         "wads/e1.wad"},
        {"missing file", oldWad, Abs("wads/gone.wad"), false, ""},
        {"DOOM1.WAD elsewhere", put("wads/Doom1.Wad"), Abs("wads/Doom1.Wad"), false,
         "wads/Doom1.Wad"},
        {"other wad replaces doom1.wad", put("wads/e1.wad"), Abs("wads/e1.wad"), true,
         "wads/e1.wad"},
        {"no doom1.wad yet", put("wads/e1.wad", false), Abs("wads/e1.wad"), true, "wads/e1.wad"},
        {"upper-case extension", put("wads/E2.WAD"), Abs("wads/E2.WAD"), true, "wads/E2.WAD"},
        {"relative name in the current dir", put("e3.wad"), "e3.wad", true, "e3.wad"},
        {"folder joined by a backslash", put("wads/e4.wad"), Abs("wads") + "\\e4.wad", true,
         "wads/e4.wad"},
        {"not a .wad file", put("wads/notes.txt"), Abs("wads/notes.txt"), false, "wads/notes.txt"},
        {"directory", [] { fs::create_directories("x.wad"), WriteFile("doom1.wad", "OLD"); },
         Abs("x.wad"), false, ""},
        {"symbolic link",
         [&] {
             put("wads/real.wad")();
             fs::create_symlink(Abs("wads/real.wad"), "link.wad");
         },
         Abs("link.wad"), false, "wads/real.wad"},
        {"fifo", [] { ::mkfifo("pipe.wad", 0644), WriteFile("doom1.wad", "OLD"); }, Abs("pipe.wad"),
         false, ""},
    };
    for (const Case& c : cases) {
        Clear();
        c.prepare();
        const bool hadOld = Exists("doom1.wad");
        PutWadInPlace(c.wad);
        if (c.moved) {
            EXPECT_EQ(ReadFile("doom1.wad"), chosen) << c.what;
            EXPECT_FALSE(Exists(c.source)) << c.what;
        } else {
            if (hadOld) {
                EXPECT_EQ(ReadFile("doom1.wad"), "OLD") << c.what;
            } else {
                EXPECT_FALSE(Exists("doom1.wad")) << c.what;
            }
            if (!c.source.empty()) {
                EXPECT_EQ(ReadFile(c.source), chosen) << c.what;
            }
        }
    }
}

TEST_F(Launch, ReadOnlyDoom1WadFailsBeforeAnythingMoves) {
    WriteFile("varnok.exe", "#!/bin/sh\n", 0755);
    WriteFile("doom1.wad", "OLD", 0444);
    fs::create_directory("wads");
    WriteFile("wads/e1.wad", "NEW");
    Profile p;
    p.item.Wad = Abs("wads/e1.wad");
    RecordingStarter starter;
    LaunchResult r = RunLaunchSequence(p.item, starter);
    EXPECT_EQ(r.kind, LaunchResult::Failed);
    EXPECT_EQ(r.boxText, "Error: File access denied");
    EXPECT_EQ(ReadFile("doom1.wad"), "OLD");
    EXPECT_EQ(ReadFile("wads/e1.wad"), "NEW");
    EXPECT_TRUE(starter.calls.empty());
    // The settings file came first and is complete.
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item));
}

// The chosen file lies in a folder the user may not change (a shared or read-only WAD folder),
// while the game directory is writable: the move fails, and the old doom1.wad must survive it.
// Root ignores directory permissions, so as root a child drops to an unprivileged user.
TEST_F(Launch, FailedMoveKeepsTheOldDoom1WadAndStartsTheGame) {
    WriteFile("varnok.exe", "#!/bin/sh\n", 0755);
    WriteFile("doom1.wad", "OLD");
    fs::create_directory("wads");
    WriteFile("wads/e1.wad", "NEW");
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(Dir().c_str(), 0777), 0);
    ASSERT_EQ(::chmod("wads", root ? 0755 : 0555), 0);
    Profile p;
    p.item.Wad = Abs("wads/e1.wad");

    auto launch = [&]() -> int {
        RecordingStarter starter;
        LaunchResult r = RunLaunchSequence(p.item, starter);
        if (r.kind != LaunchResult::Started || !r.boxText.empty()) return 10;
        if (starter.calls.size() != 1 || starter.calls[0].program != "./varnok.exe") return 11;
        return 0;
    };
    int outcome;
    if (root) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(20);
            ::_exit(launch());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        outcome = WEXITSTATUS(status);
    } else {
        outcome = launch();
        ::chmod("wads", 0755);
    }
    ASSERT_NE(outcome, 20) << "could not drop to an unprivileged user";
    EXPECT_EQ(outcome, 0) << "the failed move must be silent and the game started";
    EXPECT_EQ(ReadFile("doom1.wad"), "OLD");
    EXPECT_EQ(ReadFile("wads/e1.wad"), "NEW");
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item));
    EXPECT_EQ(Names(Dir()),
              (std::vector<std::string>{".doomrc", "doom1.wad", "varnok.exe", "wads"}));
}

TEST_F(Launch, MoveAcrossFileSystemsCopiesSyncsAndRemovesTheSource) {
    std::string shm = "/dev/shm/vfe-wad-XXXXXX";
    if (::mkdtemp(shm.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    struct stat a {
    }, b{};
    ::stat(shm.c_str(), &a);
    ::stat(Dir().c_str(), &b);
    if (a.st_dev == b.st_dev) {
        fs::remove_all(shm);
        GTEST_SKIP() << "/dev/shm is on the same file system as the temp dir";
    }
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    const std::string source = shm + "/e1.wad";
    WriteFile(source, bytes, 0640);
    WriteFile("doom1.wad", "OLD");

    PutWadInPlace(source);

    EXPECT_EQ(ReadFile("doom1.wad"), bytes);
    struct stat st {};
    ASSERT_EQ(::stat("doom1.wad", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(Names(Dir()), std::vector<std::string>{"doom1.wad"}) << "temporary file left";
    fs::remove_all(shm);
}

TEST_F(Launch, StartsTheGameWithTheSwitchesAfterTheSettingsAndTheWad) {
    fs::create_directory("wads");
    WriteFile("wads/e1.wad", "NEW");
    Profile p;
    p.item.Wad = Abs("wads/e1.wad");
    p.item.HiColor = true;
    struct Case {
        const char* what;
        std::string exe;
        std::string program;
        std::vector<std::string> args;
    };
    const std::vector<std::string> switches = {"-grabmouse", "-novertmouse", "-hicolor", "-2",
                                               "-width",     "320",          "-height",  "240"};
    std::vector<std::string> wineArgs = switches;
    wineArgs.insert(wineArgs.begin(), "varnok.exe");
    const Case cases[] = {
        {"native or script", "#!/bin/sh\n", "./varnok.exe", switches},
        {"Windows program", std::string("MZ\x90\0\x03", 5), "wine", wineArgs},
        {"just MZ", "MZ", "wine", wineArgs},
        {"one byte", "M", "./varnok.exe", switches},
        {"empty", "", "./varnok.exe", switches},
    };
    for (const Case& c : cases) {
        WriteFile("varnok.exe", c.exe, 0755);
        RecordingStarter starter;
        LaunchResult r = RunLaunchSequence(p.item, starter);
        EXPECT_EQ(r.kind, LaunchResult::Started) << c.what;
        EXPECT_EQ(r.boxText, "") << c.what;
        ASSERT_EQ(starter.calls.size(), 1u) << c.what;
        EXPECT_EQ(starter.calls[0].program, c.program) << c.what;
        EXPECT_EQ(starter.calls[0].args, c.args) << c.what;
    }
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item));
    EXPECT_EQ(ReadFile("doom1.wad"), "NEW");
    EXPECT_EQ(p.item.Wad, Abs("wads/e1.wad")) << "the profile keeps its path";
}

TEST_F(Launch, MissingGameShowsTheNotFoundTextAfterSettingsAndWad) {
    const std::string text = kVarnokNotFoundText;
    EXPECT_EQ(text.size(), 91u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 1);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.substr(0, 24), "\"Varnok.exe\" NOT found!\r");

    for (bool directory : {false, true}) {
        Clear();
        if (directory) fs::create_directory("varnok.exe");
        WriteFile("doom1.wad", "OLD");
        WriteFile("e1.wad", "NEW");
        Profile p;
        p.item.Wad = "e1.wad";
        RecordingStarter starter;
        LaunchResult r = RunLaunchSequence(p.item, starter);
        EXPECT_EQ(r.kind, LaunchResult::NotFound) << directory;
        EXPECT_EQ(r.boxText, text) << directory;
        EXPECT_TRUE(starter.calls.empty()) << directory;
        EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item)) << directory;
        EXPECT_EQ(ReadFile("doom1.wad"), "NEW") << directory;
    }
}

TEST_F(Launch, SettingsFailureStopsBeforeTheWadAndTheGame) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"read-only .doomrc", [] { WriteFile(".doomrc", "old", 0444); }},
        {"directory .doomrc", [] { fs::create_directory(".doomrc"); }},
    };
    for (const Case& c : cases) {
        Clear();
        c.prepare();
        WriteFile("varnok.exe", "#!/bin/sh\n", 0755);
        WriteFile("doom1.wad", "OLD");
        WriteFile("e1.wad", "NEW");
        Profile p;
        p.item.Wad = "e1.wad";
        RecordingStarter starter;
        LaunchResult r = RunLaunchSequence(p.item, starter);
        EXPECT_EQ(r.kind, LaunchResult::Failed) << c.what;
        EXPECT_EQ(r.boxText, "Error: File access denied") << c.what;
        EXPECT_TRUE(starter.calls.empty()) << c.what;
        EXPECT_EQ(ReadFile("doom1.wad"), "OLD") << c.what;
        EXPECT_EQ(ReadFile("e1.wad"), "NEW") << c.what;
        if (fs::is_regular_file(".doomrc")) {
            EXPECT_EQ(ReadFile(".doomrc"), "old") << c.what;
        } else {
            EXPECT_TRUE(fs::is_directory(".doomrc")) << c.what;
        }
    }
}
