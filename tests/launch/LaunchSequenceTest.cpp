// The command line, the WAD step and the launch outcomes on real files in a temporary directory.
#include "launch/LaunchSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sys/wait.h>

#include "InTempDir.h"
#include "launch/DoomRc.h"
#include "launch/WadStep.h"
#include "platform/IoError.h"

using namespace vfe;
using namespace vfe::test;
namespace fs = std::filesystem;

namespace {

// Records the starts instead of making processes; the real starter has its own test.
class RecordingStarter : public ProgramStarter {
  public:
    struct Call {
        std::string program;
        bool windows;
        std::vector<std::string> args;
    };
    void Start(const ProgramFile& program, const std::vector<std::string>& args) override {
        calls.push_back({program.path, program.windows, args});
    }
    std::vector<Call> calls;
};

// The real linking into one trash directory at a fixed place; where the desktop keeps its trash
// is the window's affair and has its own test.
class DirTrash : public Trash {
  public:
    explicit DirTrash(std::string dir) : dir_(std::move(dir)) {}
    TrashedFile Link(const std::string& path) override {
        return LinkIntoTrashDir(path, dir_, "[Trash Info]\nPath=" + path + "\n");
    }

  private:
    std::string dir_;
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

    // The trash takes the link of the old file before the move and must give it back after.
    // The kernel links only files one owns (or may write) for an unprivileged user.
    fs::create_directory("trash");
    ASSERT_EQ(::chmod("trash", 0777), 0);
    if (root) {
        ASSERT_EQ(::chown("doom1.wad", 65534, 65534), 0);
    }
    DirTrash trash(Abs("trash/Trash"));

    auto launch = [&]() -> int {
        RecordingStarter starter;
        LaunchResult r = RunLaunchSequence(p.item, starter, &trash);
        if (r.kind != LaunchResult::Started || !r.boxText.empty()) return 10;
        if (starter.calls.size() != 1 || starter.calls[0].program != "varnok.exe") return 11;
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
              (std::vector<std::string>{".doomrc", "doom1.wad", "trash", "varnok.exe", "wads"}));
    EXPECT_EQ(Names("trash/Trash/files"), std::vector<std::string>{});
    EXPECT_EQ(Names("trash/Trash/info"), std::vector<std::string>{});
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
        bool windows;
    };
    const std::vector<std::string> switches = {"-grabmouse", "-novertmouse", "-hicolor", "-2",
                                               "-width",     "320",          "-height",  "240"};
    const Case cases[] = {
        {"native or script", "#!/bin/sh\n", false},
        {"Windows program", std::string("MZ\x90\0\x03", 5), true},
        {"just MZ", "MZ", true},
        {"one byte", "M", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        WriteFile("varnok.exe", c.exe, 0755);
        RecordingStarter starter;
        LaunchResult r = RunLaunchSequence(p.item, starter);
        EXPECT_EQ(r.kind, LaunchResult::Started) << c.what;
        EXPECT_EQ(r.boxText, "") << c.what;
        ASSERT_EQ(starter.calls.size(), 1u) << c.what;
        EXPECT_EQ(starter.calls[0].program, "varnok.exe") << c.what;
        EXPECT_EQ(starter.calls[0].windows, c.windows) << c.what;
        EXPECT_EQ(starter.calls[0].args, switches) << c.what;
    }
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item));
    EXPECT_EQ(ReadFile("doom1.wad"), "NEW");
    EXPECT_EQ(p.item.Wad, Abs("wads/e1.wad")) << "the profile keeps its path";
}

// Game directories as they come from Windows or DOS installs: names are matched without letter
// case, the exact one first, and every file that folds to doom1.wad is the old one.
TEST_F(Launch, NamesInTheGameDirectoryMatchWithoutCase) {
    using Files = std::map<std::string, std::string>; // name -> bytes; "/" for a directory
    const std::string mz("MZ\x90\0", 4);
    struct Case {
        const char* what;
        Files before;
        std::string wad;     // a name of the game directory, or empty
        std::string started; // the file started, empty for none
        bool windows;
        Files after;   // the game directory afterwards, .doomrc left out
        Files trashed; // the trash's files/ afterwards
        std::string box;
    };
    const Case cases[] = {
        {"exact names",
         {{"varnok.exe", "#!"}, {"doom1.wad", "OLD"}, {"e1.wad", "NEW"}},
         "e1.wad",
         "varnok.exe",
         false,
         {{"varnok.exe", "#!"}, {"doom1.wad", "NEW"}},
         {{"doom1.wad", "OLD"}},
         ""},
        {"VARNOK.EXE", {{"VARNOK.EXE", mz}}, "", "VARNOK.EXE", true, {{"VARNOK.EXE", mz}}, {}, ""},
        {"Varnok.exe",
         {{"Varnok.exe", "#!"}},
         "",
         "Varnok.exe",
         false,
         {{"Varnok.exe", "#!"}},
         {},
         ""},
        {"DOOM1.WAD with another WAD chosen",
         {{"varnok.exe", "#!"}, {"DOOM1.WAD", "OLD"}, {"E1.WAD", "NEW"}},
         "E1.WAD",
         "varnok.exe",
         false,
         {{"varnok.exe", "#!"}, {"doom1.wad", "NEW"}},
         {{"DOOM1.WAD", "OLD"}},
         ""},
        {"Doom1.Wad chosen from the directory itself",
         {{"varnok.exe", "#!"}, {"Doom1.Wad", "MINE"}},
         "Doom1.Wad",
         "varnok.exe",
         false,
         {{"varnok.exe", "#!"}, {"Doom1.Wad", "MINE"}},
         {},
         ""},
        {"two names fold alike: the exact one wins, every old WAD goes",
         {{"varnok.exe", "#!"},
          {"VARNOK.EXE", mz},
          {"doom1.wad", "OLD"},
          {"DOOM1.WAD", "OLD2"},
          {"e1.wad", "NEW"}},
         "e1.wad",
         "varnok.exe",
         false,
         {{"varnok.exe", "#!"}, {"VARNOK.EXE", mz}, {"doom1.wad", "NEW"}},
         {{"doom1.wad", "OLD"}, {"DOOM1.WAD", "OLD2"}},
         ""},
        {"no exact name: the first in byte order",
         {{"Varnok.exe", "#!"}, {"VARNOK.EXE", mz}},
         "",
         "VARNOK.EXE",
         true,
         {{"Varnok.exe", "#!"}, {"VARNOK.EXE", mz}},
         {},
         ""},
        {"a directory varnok.exe does not count",
         {{"varnok.exe", "/"}, {"VARNOK.EXE", "#!"}},
         "",
         "VARNOK.EXE",
         false,
         {{"varnok.exe", "/"}, {"VARNOK.EXE", "#!"}},
         {},
         ""},
        {"a directory doom1.wad: the move fails and takes nothing away",
         {{"varnok.exe", "#!"}, {"doom1.wad", "/"}, {"DOOM1.WAD", "OLD"}, {"e1.wad", "NEW"}},
         "e1.wad",
         "varnok.exe",
         false,
         {{"varnok.exe", "#!"}, {"doom1.wad", "/"}, {"DOOM1.WAD", "OLD"}, {"e1.wad", "NEW"}},
         {},
         ""},
        {"a read-only DOOM1.WAD beside doom1.wad stops the launch",
         {{"varnok.exe", "#!"}, {"doom1.wad", "OLD"}, {"DOOM1.WAD", "R/O"}, {"e1.wad", "NEW"}},
         "e1.wad",
         "",
         false,
         {{"varnok.exe", "#!"}, {"doom1.wad", "OLD"}, {"DOOM1.WAD", "R/O"}, {"e1.wad", "NEW"}},
         {},
         "Error: File access denied"},
        {"no game under any case",
         {{"varnok.ex", "#!"}, {"varnok.exe.bak", "#!"}},
         "",
         "",
         false,
         {{"varnok.ex", "#!"}, {"varnok.exe.bak", "#!"}},
         {},
         kVarnokNotFoundText},
    };
    const auto listing = [](const fs::path& dir, std::initializer_list<std::string> skip) {
        Files files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename();
            if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
            files[name] = entry.is_directory() ? "/" : ReadFile(entry.path());
        }
        return files;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        for (const auto& [name, bytes] : c.before) {
            if (bytes == "/")
                fs::create_directory(name);
            else
                WriteFile(name, bytes, bytes == "R/O" ? 0444 : 0755);
        }
        Profile p;
        p.item.Wad = c.wad.empty() ? "" : Abs(c.wad);
        RecordingStarter starter;
        DirTrash trash(Abs("trash"));
        LaunchResult r = RunLaunchSequence(p.item, starter, &trash);
        EXPECT_EQ(r.boxText, c.box);
        std::vector<std::pair<std::string, bool>> started;
        for (const RecordingStarter::Call& call : starter.calls)
            started.emplace_back(call.program, call.windows);
        using Started = std::vector<std::pair<std::string, bool>>;
        const Started expected = c.started.empty() ? Started{} : Started{{c.started, c.windows}};
        EXPECT_EQ(started, expected);
        EXPECT_EQ(listing(Dir(), {".doomrc", "trash"}), c.after);
        EXPECT_EQ(fs::exists("trash/files") ? listing("trash/files", {}) : Files{}, c.trashed);
        const std::size_t infos = fs::exists("trash/info") ? Names("trash/info").size() : 0;
        EXPECT_EQ(infos, c.trashed.size());
    }
}

// Each Run that replaces doom1.wad adds one entry to the trash, under a name of its own; a
// trash that cannot take the link leaves the old file to be deleted, and the launch goes on.
TEST_F(Launch, TrashKeepsEveryReplacedWadOrLetsItBeDeleted) {
    WriteFile("varnok.exe", "#!/bin/sh\n", 0755);
    Profile p;
    p.item.Wad = "e1.wad";
    DirTrash trash(Abs("trash"));
    for (const char* bytes : {"first", "second", "third"}) {
        WriteFile("doom1.wad", bytes);
        WriteFile("e1.wad", "NEW");
        RecordingStarter starter;
        ASSERT_EQ(RunLaunchSequence(p.item, starter, &trash).boxText, "");
        EXPECT_EQ(ReadFile("doom1.wad"), "NEW");
    }
    EXPECT_EQ(ReadFile("trash/files/doom1.wad"), "first");
    EXPECT_EQ(ReadFile("trash/files/doom1.2.wad"), "second");
    EXPECT_EQ(ReadFile("trash/files/doom1.3.wad"), "third");
    EXPECT_EQ(ReadFile("trash/info/doom1.3.wad.trashinfo"), "[Trash Info]\nPath=doom1.wad\n");
    struct stat st {};
    ASSERT_EQ(::stat("trash", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A stray file without info holds a name: the next free one is taken.
    WriteFile("trash/files/doom1.4.wad", "stray");
    WriteFile("doom1.wad", "fourth");
    WriteFile("e1.wad", "NEW");
    RecordingStarter again;
    RunLaunchSequence(p.item, again, &trash);
    EXPECT_EQ(ReadFile("trash/files/doom1.5.wad"), "fourth");
    EXPECT_FALSE(Exists("trash/info/doom1.4.wad.trashinfo"));

    // Refused: a trash whose info/ is not a directory, or one that is a link.
    fs::create_directory("elsewhere");
    for (const char* refusal : {"file info", "link"}) {
        SCOPED_TRACE(refusal);
        fs::remove_all("refusing");
        if (std::string(refusal) == "link") {
            fs::create_directory_symlink("elsewhere", "refusing");
        } else {
            fs::create_directories("refusing/files");
            WriteFile("refusing/info", "");
        }
        WriteFile("doom1.wad", "OLD");
        WriteFile("e1.wad", "NEW");
        DirTrash refusing(Abs("refusing"));
        RecordingStarter starter;
        LaunchResult r = RunLaunchSequence(p.item, starter, &refusing);
        EXPECT_EQ(r.kind, LaunchResult::Started);
        EXPECT_EQ(starter.calls.size(), 1u);
        EXPECT_EQ(ReadFile("doom1.wad"), "NEW");
        EXPECT_FALSE(Exists("e1.wad"));
        EXPECT_TRUE(Names("elsewhere").empty());
        if (fs::is_directory(fs::symlink_status("refusing/files"))) {
            EXPECT_TRUE(Names("refusing/files").empty());
        }
    }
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
