// The command line, the WAD step and the launch outcomes on real files in a temporary directory.
#include "launch/LaunchSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "InTempDir.h"
#include "Rows.h"
#include "launch/DoomRc.h"
#include "launch/WadStep.h"
#include "platform/FileIo.h"
#include "platform/IoError.h"
#include "wad/WadNames.h"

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

struct SwitchRow {
    const char* what;
    std::function<void(TConfigItem&)> set;
    const char* expected;
};

class SwitchRows : public testing::TestWithParam<SwitchRow> {};

TEST_P(SwitchRows, FollowsTheSwitchTable) {
    Profile p;
    GetParam().set(p.item);
    EXPECT_EQ(BuildCommandLine(p.item), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SwitchRows,
    testing::ValuesIn(std::vector<SwitchRow>{
        {"defaults", [](TConfigItem&) {}, "-grabmouse -novertmouse -2 -width 320 -height 240"},
        {"every sound and colour switch",
         [](TConfigItem& p) {
             p.NoSound = p.WavOnly = p.PrimarySound = p.NoMusic = p.HiColor = true;
             p.Width = 640, p.Height = 480;
         },
         "-grabmouse -novertmouse -nosound -wavonly -primarysound -nomusic -hicolor -2 -width 640 "
         "-height 480"},
        {"no mouse switches, multiply 1",
         [](TConfigItem& p) {
             p.GrabMouse = p.NoVertMouse = false;
             p.PixelMultiply = 1, p.Height = 200;
         },
         "-width 320 -height 200"},
        {"multiply 10", [](TConfigItem& p) { p.PixelMultiply = 10, p.NoMusic = true; },
         "-grabmouse -novertmouse -nomusic -10 -width 320 -height 240"},
        {"multiply 0", [](TConfigItem& p) { p.PixelMultiply = 0, p.GrabMouse = false; },
         "-novertmouse -width 320 -height 240"},
        {"values out of range as stored",
         [](TConfigItem& p) { p.PixelMultiply = INT32_MIN, p.Width = -1, p.Height = 0; },
         "-grabmouse -novertmouse -width -1 -height 0"},
    }),
    VFE_ROW_NAMES(what));

TEST(WadPath, LocalFormAndFileName) {
    EXPECT_EQ(WadPathToLocal("/home/u/game\\e1.wad"), "/home/u/game/e1.wad");
    EXPECT_EQ(WadPathToLocal("C:\\games\\x.wad"), "C:/games/x.wad");
    EXPECT_EQ(WadPathToLocal("/a/b.wad"), "/a/b.wad");
    EXPECT_EQ(WadFileName("C:\\games\\x.wad"), "x.wad");
    EXPECT_EQ(WadFileName("C:x.wad"), "x.wad");
    EXPECT_EQ(WadFileName("/a\\b/c.wad"), "c.wad");
    EXPECT_EQ(WadFileName("plain.wad"), "plain.wad");
}

// An absolute path in the current directory, which is the test's own.
std::string Here(const std::string& rel) {
    return (fs::current_path() / rel).string();
}

constexpr const char* kChosen = "chosen wad bytes";

// Puts the chosen bytes at rel, beside an old doom1.wad unless withOld is false.
std::function<void()> Put(const std::string& rel, bool withOld = true) {
    return [=] {
        fs::create_directories(fs::path(Here(rel)).parent_path());
        WriteFile(rel, kChosen);
        if (withOld) WriteFile("doom1.wad", "OLD");
    };
}

void OldWad() {
    WriteFile("doom1.wad", "OLD");
}

struct WadStepRow {
    const char* what;
    std::function<void()> prepare;
    std::string wad; // "@" stands for the current directory
    bool placed;     // doom1.wad holds the file at source, which keeps its name
    std::string source;
};

class WadStepRows : public Launch, public testing::WithParamInterface<WadStepRow> {};

TEST_P(WadStepRows, WadStepCases) {
    const WadStepRow& c = GetParam();
    const std::string chosen = kChosen;
    c.prepare();
    std::string wad = c.wad;
    if (const std::size_t at = wad.find('@'); at != std::string::npos)
        wad.replace(at, 1, fs::current_path().string());
    const bool hadOld = Exists("doom1.wad");
    PutWadInPlace(wad);
    EXPECT_FALSE(Exists(".doomrc"));
    if (c.placed) {
        EXPECT_EQ(ReadFile("doom1.wad"), chosen);
        EXPECT_EQ(ReadFile(c.source), chosen);
    } else {
        if (hadOld) {
            EXPECT_EQ(ReadFile("doom1.wad"), "OLD");
        } else {
            EXPECT_FALSE(Exists("doom1.wad"));
        }
        if (!c.source.empty()) {
            EXPECT_EQ(ReadFile(c.source), chosen);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WadStepRows,
    testing::ValuesIn(std::vector<WadStepRow>{
        {"empty", OldWad, "", false, ""},
        {"blanks and controls only", OldWad, " \t\r\n\x01 ", false, ""},
        {"not trimmed for the move", Put("wads/e1.wad"), " @/wads/e1.wad", false, "wads/e1.wad"},
        {"missing file", OldWad, "@/wads/gone.wad", false, ""},
        {"DOOM1.WAD elsewhere", Put("wads/Doom1.Wad"), "@/wads/Doom1.Wad", false, "wads/Doom1.Wad"},
        {"other wad replaces doom1.wad", Put("wads/e1.wad"), "@/wads/e1.wad", true, "wads/e1.wad"},
        {"no doom1.wad yet", Put("wads/e1.wad", false), "@/wads/e1.wad", true, "wads/e1.wad"},
        {"upper-case extension", Put("wads/E2.WAD"), "@/wads/E2.WAD", true, "wads/E2.WAD"},
        {"relative name in the current dir", Put("e3.wad"), "e3.wad", true, "e3.wad"},
        {"folder joined by a backslash", Put("wads/e4.wad"), "@/wads\\e4.wad", true, "wads/e4.wad"},
        {"not a .wad file", Put("wads/notes.txt"), "@/wads/notes.txt", false, "wads/notes.txt"},
        {"directory", [] { fs::create_directories("x.wad"), WriteFile("doom1.wad", "OLD"); },
         "@/x.wad", false, ""},
        {"symbolic link, followed",
         [] {
             Put("wads/real.wad")();
             fs::create_symlink(Here("wads/real.wad"), "link.wad");
         },
         "@/link.wad", true, "wads/real.wad"},
        {"relative link to a WAD in another folder",
         [] {
             Put("wads/real.wad")();
             fs::create_symlink("wads/real.wad", "rel.wad");
         },
         "rel.wad", true, "wads/real.wad"},
        {"stored path gone, a file of that name here: a moved game directory", Put("e5.wad"),
         "/old/disk/game\\e5.wad", true, "e5.wad"},
        {"stored path gone, no file of that name anywhere", OldWad, "/old/disk/game/e6.wad", false,
         ""},
        {"dangling link",
         [] {
             OldWad();
             fs::create_symlink(Here("wads/none.wad"), "link.wad");
         },
         "@/link.wad", false, ""},
        {"fifo", [] { ::mkfifo("pipe.wad", 0644), WriteFile("doom1.wad", "OLD"); }, "@/pipe.wad",
         false, ""},
    }),
    VFE_ROW_NAMES(what));

// A read-only doom1.wad that is the last of its bytes stops the Run before anything is written;
// one whose bytes are kept elsewhere (another name of a WAD, or a copy of one an earlier Run made)
// is replaced, and no Run changes a WAD's mode.
struct ReadOnlyWadRow {
    const char* what;
    std::function<void()> prepare; // beside wads/e1.wad ("NEW") and varnok.exe
    bool stops;
};

class ReadOnlyWadRows : public Launch, public testing::WithParamInterface<ReadOnlyWadRow> {};

TEST_P(ReadOnlyWadRows, ReadOnlyDoom1WadStopsTheRunOnlyWhenItIsTheLastOfItsBytes) {
    const ReadOnlyWadRow& c = GetParam();
    Clear();
    WriteFile("varnok.exe", "#!/bin/sh\n", 0755);
    fs::create_directory("wads");
    WriteFile("wads/e1.wad", "NEW");
    c.prepare();
    const std::string before = ReadFile("doom1.wad");
    Profile p;
    p.item.Wad = Abs("wads/e1.wad");
    EXPECT_EQ(PlanWadStep(p.item.Wad).readOnly, c.stops);
    RecordingStarter starter;
    DirTrash trash(Abs("trash"));
    const LaunchResult r = RunLaunchSequence(p.item, starter, &trash);
    EXPECT_EQ(r.boxText, c.stops ? "Error: File access denied" : "");
    EXPECT_EQ(starter.calls.size(), c.stops ? 0u : 1u);
    EXPECT_EQ(Exists(".doomrc"), !c.stops);
    EXPECT_EQ(ReadFile("doom1.wad"), c.stops ? before : "NEW");
    EXPECT_EQ(ReadFile("wads/e1.wad"), "NEW");
    // Nothing whose bytes are kept elsewhere reaches the trash.
    EXPECT_FALSE(Exists("trash/files/doom1.wad"));
    if (Exists("cd.wad")) {
        EXPECT_EQ(fs::status("cd.wad").permissions(), fs::perms(0444));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadOnlyWadRows,
    testing::ValuesIn(std::vector<ReadOnlyWadRow>{
        {"the only copy of its bytes", [] { WriteFile("doom1.wad", "OLD", 0444); }, true},
        {"another name of a WAD here",
         [] { WriteFile("cd.wad", "CD", 0444), fs::create_hard_link("cd.wad", "doom1.wad"); },
         false},
        {"a copy with the bytes of a WAD here",
         [] { WriteFile("cd.wad", "CD", 0444), WriteFile("doom1.wad", "CD", 0444); }, false},
        {"a copy of the WAD behind a link here",
         [] {
             WriteFile("wads/cd.wad", "CD", 0444), WriteFile("doom1.wad", "CD", 0444);
             fs::create_symlink("wads/cd.wad", "cd.wad");
         },
         false},
        {"bytes of the same length that differ",
         [] { WriteFile("cd.wad", "CD", 0444), WriteFile("doom1.wad", "DC", 0444); }, true},
    }),
    VFE_ROW_NAMES(what));

// A file system that keeps no modes refuses chmod with ENOSYS, EPERM or EOPNOTSUPP: that is no
// failure, the file keeps the mode it has. Any other failure is one.
class RefusedChmodRows : public Launch, public testing::WithParamInterface<int> {
  protected:
    void TearDown() override {
        Calls() = SystemCalls();
        Launch::TearDown();
    }
};

TEST_P(RefusedChmodRows, ApplyModeTakesARefusedChmodForNoFailure) {
    WriteFile("f", "x", 0600);
    const FileDescriptor fd = OpenFile("f", O_RDONLY);
    static int refusal = 0;
    Calls().fchmod = [](int, mode_t) { return errno = refusal, -1; };
    refusal = GetParam();
    EXPECT_EQ(ApplyMode(fd.Get(), 0644), 0);
    refusal = EIO;
    EXPECT_EQ(ApplyMode(fd.Get(), 0644), EIO);
    Calls() = SystemCalls();
    EXPECT_EQ(ApplyMode(fd.Get(), 0640), 0);
    EXPECT_EQ(fs::status("f").permissions(), fs::perms(0640));
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedChmodRows, testing::Values(ENOSYS, EPERM, EOPNOTSUPP),
                         [](const auto& info) { return RowName(std::strerror(info.param)); });

// A link another user made in the game directory is not followed: it is neither listed nor used.
TEST_F(Launch, ALinkAnotherUserPlantedIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    WriteFile("secret.wad", "MINE", 0600);
    fs::create_symlink(Abs("secret.wad"), "planted.wad");
    ASSERT_EQ(::lchown("planted.wad", kNobody, kNobody), 0);
    EXPECT_EQ(WadFileBehind("planted.wad"), std::nullopt);
    EXPECT_EQ(PlanWadStep(Abs("planted.wad")).kind, WadStepPlan::NotThere);
    // The directory's owner's own link is followed.
    ASSERT_EQ(::chown(".", kNobody, kNobody), 0);
    EXPECT_EQ(WadFileBehind("planted.wad"), Abs("secret.wad"));
    ASSERT_EQ(::chown(".", 0, 0), 0);
}

// A WAD another member of the game directory's group swaps for a FIFO between the plan and the
// step is neither linked nor copied into place, and the step does not wait on it.
class SwappedWadRows : public Launch, public testing::WithParamInterface<bool> {
  protected:
    void TearDown() override {
        Calls() = SystemCalls();
        Launch::TearDown();
    }
};

TEST_P(SwappedWadRows, AWadSwappedForAFifoIsNotPutInPlace) {
    WriteFile("doom1.wad", "OLD");
    WriteFile("e1.wad", "NEW");
    static bool refuseLinks = false;
    refuseLinks = GetParam();
    Calls().link = [](const char* from, const char* to) {
        ::unlink(from);
        ::mkfifo(from, 0644);
        Calls().link = SystemCalls().link;
        if (refuseLinks) return errno = EPERM, -1;
        return ::link(from, to);
    };
    PutWadInPlace(Abs("e1.wad"));
    Calls() = SystemCalls();
    struct stat st {};
    ASSERT_EQ(::lstat("doom1.wad", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile("doom1.wad"), "OLD");
}

INSTANTIATE_TEST_SUITE_P(Rows, SwappedWadRows, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Copied" : "Linked");
});

// Game directories over several Runs of profiles that choose different WADs: every WAD keeps its
// name and bytes, doom1.wad holds the last one chosen (the file itself where the file system
// links, else a copy), and only a doom1.wad that was the last name of its data reaches the trash.
using Files = std::map<std::string, std::string>; // name -> bytes

struct SeveralRunsRow {
    const char* what;
    Files before; // the game directory; "shm:" names lie on the other file system; "R/O" read-only
    // The WAD each Run chooses, in turn, each as its own profile; "rm " removes a file.
    std::vector<std::string> runs;
    bool refuseLinks; // the file system makes no hard links (FAT, exFAT, some FUSE ones)
    Files after;      // the game directory afterwards, .doomrc, varnok.exe and trash aside
    Files trashed;
    bool linked; // doom1.wad is the last chosen file itself, not a copy
};

class SeveralRunsRows : public Launch, public testing::WithParamInterface<SeveralRunsRow> {};

TEST_P(SeveralRunsRows, EveryWadKeepsItsNameOverRunsOfSeveralProfiles) {
    const SeveralRunsRow& c = GetParam();
    const auto device = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_dev : dev_t(-1);
    };
    // A tmpfs of its own on most machines: a WAD there can only be copied.
    std::string shm = "/dev/shm/vfe-wad-XXXXXX";
    const bool made = ::mkdtemp(shm.data()) != nullptr;
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
        made ? &shm : nullptr, [](const std::string* dir) { fs::remove_all(*dir); });
    const bool otherFs = made && device(shm) != device(Dir());
    if (!otherFs && c.before.count("shm:e1.wad"))
        GTEST_SKIP() << "no file system other than the test directory's at /dev/shm";
    const auto local = [&](const std::string& name) {
        return name.starts_with("shm:") ? shm + "/" + name.substr(4) : Abs(name);
    };
    const auto listing = [](const fs::path& dir) {
        Files files;
        if (!fs::exists(dir)) return files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename();
            if (name == ".doomrc" || name == "varnok.exe" || name == "trash") continue;
            files[name] = ReadFile(entry.path());
        }
        return files;
    };
    WriteFile("varnok.exe", "#!/bin/sh\n", 0755);
    for (const auto& [name, bytes] : c.before)
        WriteFile(local(name), bytes, bytes == "R/O" ? 0444 : 0644);
    const FileCalls system = Calls();
    if (c.refuseLinks) Calls().link = [](const char*, const char*) { return errno = EPERM, -1; };
    DirTrash trash(Abs("trash"));
    std::string last;
    for (const std::string& run : c.runs) {
        if (run.starts_with("rm ")) {
            fs::remove(run.substr(3));
            continue;
        }
        Profile p;
        p.item.Wad = last = local(run);
        RecordingStarter starter;
        EXPECT_EQ(RunLaunchSequence(p.item, starter, &trash).boxText, "") << run;
        EXPECT_EQ(starter.calls.size(), 1u) << run;
    }
    Calls() = system;
    EXPECT_EQ(listing(Dir()), c.after);
    EXPECT_EQ(listing("trash/files"), c.trashed);
    EXPECT_EQ(listing("trash/info").size(), c.trashed.size());
    for (const auto& [name, bytes] : c.before)
        if (name.starts_with("shm:")) {
            EXPECT_EQ(ReadFile(local(name)), bytes) << name;
        }
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat("doom1.wad", &a), 0);
    ASSERT_EQ(::stat(last.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino == b.st_ino && a.st_dev == b.st_dev, c.linked);
    EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777) << "the copy keeps the chosen file's mode";
}

Files With(Files files, const std::string& wad) {
    files["doom1.wad"] = wad;
    return files;
}

const Files kFreedoom = {{"freedoom1.wad", "FREEDOOM1"}, {"freedoom2.wad", "FREEDOOM2"}};

INSTANTIATE_TEST_SUITE_P(
    Rows, SeveralRunsRows,
    testing::ValuesIn(std::vector<SeveralRunsRow>{
        {"two profiles with two WADs, run in turn",
         With(kFreedoom, "ORIGINAL"),
         {"freedoom1.wad", "freedoom2.wad", "freedoom1.wad", "freedoom2.wad"},
         false,
         With(kFreedoom, "FREEDOOM2"),
         {{"doom1.wad", "ORIGINAL"}},
         true},
        {"the same read-only WAD twice: the second Run finds it in place",
         {{"doom1.wad", "ORIGINAL"}, {"e1.wad", "R/O"}},
         {"e1.wad", "e1.wad"},
         false,
         {{"doom1.wad", "R/O"}, {"e1.wad", "R/O"}},
         {{"doom1.wad", "ORIGINAL"}},
         true},
        {"a linked-in doom1.wad whose WAD was deleted is the last of its data",
         With(kFreedoom, "ORIGINAL"),
         {"freedoom1.wad", "rm freedoom1.wad", "freedoom2.wad"},
         false,
         {{"doom1.wad", "FREEDOOM2"}, {"freedoom2.wad", "FREEDOOM2"}},
         {{"doom1.wad", "ORIGINAL"}, {"doom1.2.wad", "FREEDOOM1"}},
         true},
        {"a file system that refuses links: copies, and no trash takes a link either",
         With(kFreedoom, "ORIGINAL"),
         {"freedoom1.wad", "freedoom2.wad"},
         true,
         With(kFreedoom, "FREEDOOM2"),
         {},
         false},
        {"a chosen WAD on another file system: a copy",
         {{"doom1.wad", "ORIGINAL"}, {"shm:e1.wad", "R/O"}},
         {"shm:e1.wad"},
         false,
         {{"doom1.wad", "R/O"}},
         {{"doom1.wad", "ORIGINAL"}},
         false},
    }),
    VFE_ROW_NAMES(what));

// Neither a link nor a copy can be made (a game directory that takes no new file): doom1.wad
// stays as it was, nothing is reported and the game starts. A rename refused after the trash
// took the old doom1.wad's link gives that link back. Root ignores directory permissions, so as
// root the first part runs as an unprivileged user.
TEST_F(Launch, NoNewDoom1WadKeepsTheOldOneAndStartsTheGame) {
    WriteFile("varnok.exe", "#!/bin/sh\n", 0755);
    WriteFile(".doomrc", "");
    WriteFile("doom1.wad", "OLD");
    WriteFile("e1.wad", "NEW");
    fs::create_directory("trash");
    ASSERT_EQ(::chmod("trash", 0777), 0);
    for (const char* file : {".doomrc", "doom1.wad"})
        ASSERT_EQ(::chmod(file, 0666), 0);
    Profile p;
    p.item.Wad = Abs("e1.wad");
    DirTrash trash(Abs("trash/Trash"));
    const auto launch = [&] {
        RecordingStarter starter;
        const LaunchResult r = RunLaunchSequence(p.item, starter, &trash);
        return r.boxText + (starter.calls.size() == 1 ? "started" : "not started");
    };
    ASSERT_EQ(::chmod(Dir().c_str(), 0555), 0);
    const std::string outcome = ::geteuid() == 0 ? RunAs(kNobody, kNobody, launch) : launch();
    ASSERT_EQ(::chmod(Dir().c_str(), 0755), 0);
    EXPECT_EQ(outcome, "started");
    EXPECT_EQ(ReadFile("doom1.wad"), "OLD");
    EXPECT_EQ(ReadFile("e1.wad"), "NEW");
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item));

    const FileCalls system = Calls();
    Calls().rename = [](const char*, const char*) { return errno = EIO, -1; };
    EXPECT_EQ(launch(), "started");
    Calls() = system;
    EXPECT_EQ(ReadFile("doom1.wad"), "OLD");
    EXPECT_EQ(Names(Dir()),
              (std::vector<std::string>{".doomrc", "doom1.wad", "e1.wad", "trash", "varnok.exe"}));
    EXPECT_EQ(Names("trash/Trash/files"), std::vector<std::string>{});
    EXPECT_EQ(Names("trash/Trash/info"), std::vector<std::string>{});
}

struct GameFileRow {
    const char* what;
    std::string exe;
    bool windows;
};

class GameFileRows : public Launch, public testing::WithParamInterface<GameFileRow> {};

TEST_P(GameFileRows, StartsTheGameWithTheSwitchesAfterTheSettingsAndTheWad) {
    const GameFileRow& c = GetParam();
    fs::create_directory("wads");
    WriteFile("wads/e1.wad", "NEW");
    Profile p;
    p.item.Wad = Abs("wads/e1.wad");
    p.item.HiColor = true;
    const std::vector<std::string> switches = {"-grabmouse", "-novertmouse", "-hicolor", "-2",
                                               "-width",     "320",          "-height",  "240"};
    WriteFile("varnok.exe", c.exe, 0755);
    RecordingStarter starter;
    LaunchResult r = RunLaunchSequence(p.item, starter);
    EXPECT_EQ(r.kind, LaunchResult::Started);
    EXPECT_EQ(r.boxText, "");
    ASSERT_EQ(starter.calls.size(), 1u);
    EXPECT_EQ(starter.calls[0].program, "varnok.exe");
    EXPECT_EQ(starter.calls[0].windows, c.windows);
    EXPECT_EQ(starter.calls[0].args, switches);
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item));
    EXPECT_EQ(ReadFile("doom1.wad"), "NEW");
    EXPECT_EQ(p.item.Wad, Abs("wads/e1.wad")) << "the profile keeps its path";
}

INSTANTIATE_TEST_SUITE_P(Rows, GameFileRows,
                         testing::ValuesIn(std::vector<GameFileRow>{
                             {"native or script", "#!/bin/sh\n", false},
                             {"Windows program", std::string("MZ\x90\0\x03", 5), true},
                             {"just MZ", "MZ", true},
                             {"one byte", "M", false},
                             {"empty", "", false},
                         }),
                         VFE_ROW_NAMES(what));

struct FoldedNamesRow {
    const char* what;
    Files before;        // "/" for a directory, "R/O" read-only
    std::string wad;     // a name of the game directory, or empty
    std::string started; // the file started, empty for none
    bool windows;
    Files after;   // the game directory afterwards, .doomrc left out
    Files trashed; // the trash's files/ afterwards
    std::string box;
};

class FoldedNamesRows : public Launch, public testing::WithParamInterface<FoldedNamesRow> {};

TEST_P(FoldedNamesRows, NamesInTheGameDirectoryMatchWithoutCase) {
    const FoldedNamesRow& c = GetParam();
    const auto listing = [](const fs::path& dir, std::initializer_list<std::string> skip) {
        Files files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename();
            if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
            files[name] = entry.is_directory() ? "/" : ReadFile(entry.path());
        }
        return files;
    };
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

const std::string kMz("MZ\x90\0", 4);

// Game directories as they come from Windows or DOS installs: names are matched without letter
// case, the exact one first, and every file that folds to doom1.wad is the old one.
INSTANTIATE_TEST_SUITE_P(
    Rows, FoldedNamesRows,
    testing::ValuesIn(std::vector<FoldedNamesRow>{
        {"exact names",
         {{"varnok.exe", "#!"}, {"doom1.wad", "OLD"}, {"e1.wad", "NEW"}},
         "e1.wad",
         "varnok.exe",
         false,
         {{"varnok.exe", "#!"}, {"doom1.wad", "NEW"}, {"e1.wad", "NEW"}},
         {{"doom1.wad", "OLD"}},
         ""},
        {"VARNOK.EXE",
         {{"VARNOK.EXE", kMz}},
         "",
         "VARNOK.EXE",
         true,
         {{"VARNOK.EXE", kMz}},
         {},
         ""},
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
         {{"varnok.exe", "#!"}, {"doom1.wad", "NEW"}, {"E1.WAD", "NEW"}},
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
          {"VARNOK.EXE", kMz},
          {"doom1.wad", "OLD"},
          {"DOOM1.WAD", "OLD2"},
          {"e1.wad", "NEW"}},
         "e1.wad",
         "varnok.exe",
         false,
         {{"varnok.exe", "#!"}, {"VARNOK.EXE", kMz}, {"doom1.wad", "NEW"}, {"e1.wad", "NEW"}},
         {{"doom1.wad", "OLD"}, {"DOOM1.WAD", "OLD2"}},
         ""},
        {"no exact name: the first in byte order",
         {{"Varnok.exe", "#!"}, {"VARNOK.EXE", kMz}},
         "",
         "VARNOK.EXE",
         true,
         {{"Varnok.exe", "#!"}, {"VARNOK.EXE", kMz}},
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
        {"a directory doom1.wad: the rename fails and takes nothing away",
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
    }),
    VFE_ROW_NAMES(what));

struct SecondNameRow {
    const char* what;
    std::function<void()> prepare;      // beside varnok.exe and e1.wad ("NEW"), the WAD chosen
    std::vector<std::string> otherWads; // the other profiles' stored WADs, in the current dir
    Files after;                        // the game directory afterwards, .doomrc and trash aside
    Files trashed;
    std::string box;
};

class SecondNameRows : public Launch, public testing::WithParamInterface<SecondNameRow> {};

// A doom1.wad with a second name that folds to it (a hard link, or a name differing in case) or
// a copy of a WAD kept elsewhere: the replaced data reaches the trash once, when no name is left
// to it, and is deleted where another name or another profile's WAD keeps it.
TEST_P(SecondNameRows, ADoom1WadWithASecondNameGoesToTheTrashOnlyAsItsLastName) {
    const SecondNameRow& c = GetParam();
    WriteFile("varnok.exe", "#!/bin/sh\n", 0755);
    WriteFile("e1.wad", "NEW");
    c.prepare();
    Profile p;
    p.item.Wad = Abs("e1.wad");
    std::vector<std::string> others;
    for (const std::string& wad : c.otherWads)
        others.push_back(Abs(wad));
    RecordingStarter starter;
    DirTrash trash(Abs("trash"));
    EXPECT_EQ(RunLaunchSequence(p.item, starter, &trash, others).boxText, c.box);
    EXPECT_EQ(starter.calls.size(), c.box.empty() ? 1u : 0u);
    Files here;
    for (const auto& entry : fs::recursive_directory_iterator(Dir())) {
        const std::string name = fs::relative(entry.path(), Dir());
        if (name == ".doomrc" || name == "varnok.exe" || name.starts_with("trash")) continue;
        if (!entry.is_directory()) here[name] = ReadFile(entry.path());
    }
    EXPECT_EQ(here, c.after);
    Files trashed;
    if (fs::exists("trash/files"))
        for (const auto& entry : fs::directory_iterator("trash/files"))
            trashed[entry.path().filename()] = ReadFile(entry.path());
    EXPECT_EQ(trashed, c.trashed);
    EXPECT_EQ(fs::exists("trash/info") ? Names("trash/info").size() : 0u, c.trashed.size());
}

// doom1.wad ("OLD", with mode) and further names of the same file.
std::function<void()> OldWadNamed(std::vector<std::string> names, mode_t mode = 0644) {
    return [=] {
        WriteFile("doom1.wad", "OLD", mode);
        for (const std::string& name : names)
            fs::create_hard_link("doom1.wad", name);
    };
}

// A read-only DOOM1.WAD beside doom1.wad with the bytes of wads/theirs.wad, which only another
// profile names.
void TheirCopyBeside() {
    WriteFile("doom1.wad", "OLD");
    fs::create_directory("wads");
    WriteFile("wads/theirs.wad", "THEIRS");
    WriteFile("DOOM1.WAD", "THEIRS", 0444);
}

// doom1.wad with bytes beside wads/theirs.wad ("THEIRS"), which only another profile names.
std::function<void()> Doom1WadBesideTheirs(std::string bytes, mode_t mode = 0644) {
    return [=] {
        fs::create_directory("wads");
        WriteFile("wads/theirs.wad", "THEIRS");
        WriteFile("doom1.wad", bytes, mode);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SecondNameRows,
    testing::ValuesIn(std::vector<SecondNameRow>{
        {"DOOM1.WAD another name of doom1.wad: the data goes to the trash once",
         OldWadNamed({"DOOM1.WAD"}),
         {},
         {{"doom1.wad", "NEW"}, {"e1.wad", "NEW"}},
         {{"DOOM1.WAD", "OLD"}},
         ""},
        {"a read-only doom1.wad with a second name: no stop, the data goes to the trash once",
         OldWadNamed({"Doom1.Wad"}, 0444),
         {},
         {{"doom1.wad", "NEW"}, {"e1.wad", "NEW"}},
         {{"Doom1.Wad", "OLD"}},
         ""},
        {"doom1.wad also DOOM1.WAD and kept.wad: both go, kept.wad keeps the data",
         OldWadNamed({"DOOM1.WAD", "kept.wad"}),
         {},
         {{"doom1.wad", "NEW"}, {"e1.wad", "NEW"}, {"kept.wad", "OLD"}},
         {},
         ""},
        {"the same copy with no profile keeping its WAD: the Run stops",
         TheirCopyBeside,
         {},
         {{"doom1.wad", "OLD"},
          {"DOOM1.WAD", "THEIRS"},
          {"e1.wad", "NEW"},
          {"wads/theirs.wad", "THEIRS"}},
         {},
         "Error: File access denied"},
        {"a read-only DOOM1.WAD beside doom1.wad, a copy of another profile's WAD: deleted",
         TheirCopyBeside,
         {"wads/theirs.wad"},
         {{"doom1.wad", "NEW"}, {"e1.wad", "NEW"}, {"wads/theirs.wad", "THEIRS"}},
         {{"doom1.wad", "OLD"}},
         ""},
        {"a writable doom1.wad, a copy of another profile's WAD: deleted",
         Doom1WadBesideTheirs("THEIRS"),
         {"wads/theirs.wad"},
         {{"doom1.wad", "NEW"}, {"e1.wad", "NEW"}, {"wads/theirs.wad", "THEIRS"}},
         {},
         ""},
        {"a writable doom1.wad of a kept WAD's size and other bytes: to the trash",
         Doom1WadBesideTheirs("MINE!!"),
         {"wads/theirs.wad"},
         {{"doom1.wad", "NEW"}, {"e1.wad", "NEW"}, {"wads/theirs.wad", "THEIRS"}},
         {{"doom1.wad", "MINE!!"}},
         ""},
        {"a read-only doom1.wad, a copy of another profile's WAD: deleted",
         Doom1WadBesideTheirs("THEIRS", 0444),
         {"wads/theirs.wad"},
         {{"doom1.wad", "NEW"}, {"e1.wad", "NEW"}, {"wads/theirs.wad", "THEIRS"}},
         {},
         ""},
    }),
    VFE_ROW_NAMES(what));

// Each Run that replaces doom1.wad adds one entry to the trash, under a name of its own; a
// trash that cannot take the link leaves the old file to be deleted, and the launch goes on.
TEST_F(Launch, TrashKeepsEveryReplacedWadOrLetsItBeDeleted) {
    WriteFile("varnok.exe", "#!/bin/sh\n", 0755);
    Profile p;
    p.item.Wad = "e1.wad";
    DirTrash trash(Abs("trash"));
    // Fresh files each time: doom1.wad is another name of the last run's e1.wad.
    const auto fresh = [](const char* name, const std::string& bytes) {
        fs::remove(name);
        WriteFile(name, bytes);
    };
    for (const char* bytes : {"first", "second", "third"}) {
        fresh("doom1.wad", bytes);
        fresh("e1.wad", "NEW");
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
    fresh("doom1.wad", "fourth");
    fresh("e1.wad", "NEW");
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
        fresh("doom1.wad", "OLD");
        fresh("e1.wad", "NEW");
        DirTrash refusing(Abs("refusing"));
        RecordingStarter starter;
        LaunchResult r = RunLaunchSequence(p.item, starter, &refusing);
        EXPECT_EQ(r.kind, LaunchResult::Started);
        EXPECT_EQ(starter.calls.size(), 1u);
        EXPECT_EQ(ReadFile("doom1.wad"), "NEW");
        EXPECT_EQ(ReadFile("e1.wad"), "NEW");
        EXPECT_TRUE(Names("elsewhere").empty());
        if (fs::is_directory(fs::symlink_status("refusing/files"))) {
            EXPECT_TRUE(Names("refusing/files").empty());
        }
    }
}

TEST_F(Launch, MissingGameTextIsTheFormsOwn) {
    const std::string text = kVarnokNotFoundText;
    EXPECT_EQ(text.size(), 91u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 1);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.substr(0, 24), "\"Varnok.exe\" NOT found!\r");
}

// No varnok.exe, or a directory of that name.
class MissingGameRows : public Launch, public testing::WithParamInterface<bool> {};

TEST_P(MissingGameRows, MissingGameShowsTheNotFoundTextAndWritesNothing) {
    const bool directory = GetParam();
    if (directory) fs::create_directory("varnok.exe");
    WriteFile("doom1.wad", "OLD");
    WriteFile("e1.wad", "NEW");
    Profile p;
    p.item.Wad = "e1.wad";
    RecordingStarter starter;
    LaunchResult r = RunLaunchSequence(p.item, starter);
    EXPECT_EQ(r.kind, LaunchResult::NotFound);
    EXPECT_EQ(r.boxText, kVarnokNotFoundText);
    EXPECT_TRUE(starter.calls.empty());
    EXPECT_FALSE(Exists(".doomrc"));
    EXPECT_EQ(ReadFile("doom1.wad"), "OLD");
    EXPECT_EQ(ReadFile("e1.wad"), "NEW");
}

INSTANTIATE_TEST_SUITE_P(Rows, MissingGameRows, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "a_directory_varnok_exe" : "no_varnok_exe");
});

struct SettingsFailureRow {
    const char* what;
    std::function<void()> prepare;
};

class SettingsFailureRows : public Launch,
                            public testing::WithParamInterface<SettingsFailureRow> {};

TEST_P(SettingsFailureRows, SettingsFailureStopsBeforeTheWadAndTheGame) {
    GetParam().prepare();
    WriteFile("varnok.exe", "#!/bin/sh\n", 0755);
    WriteFile("doom1.wad", "OLD");
    WriteFile("e1.wad", "NEW");
    Profile p;
    p.item.Wad = "e1.wad";
    RecordingStarter starter;
    LaunchResult r = RunLaunchSequence(p.item, starter);
    EXPECT_EQ(r.kind, LaunchResult::Failed);
    EXPECT_EQ(r.boxText, "Error: File access denied");
    EXPECT_TRUE(starter.calls.empty());
    EXPECT_EQ(ReadFile("doom1.wad"), "OLD");
    EXPECT_EQ(ReadFile("e1.wad"), "NEW");
    if (fs::is_regular_file(".doomrc")) {
        EXPECT_EQ(ReadFile(".doomrc"), "old");
    } else {
        EXPECT_TRUE(fs::is_directory(".doomrc"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsFailureRows,
                         testing::ValuesIn(std::vector<SettingsFailureRow>{
                             {"read-only .doomrc", [] { WriteFile(".doomrc", "old", 0444); }},
                             {"directory .doomrc", [] { fs::create_directory(".doomrc"); }},
                         }),
                         VFE_ROW_NAMES(what));
