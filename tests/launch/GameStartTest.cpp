// The real game start: stand-in programs record their argv, working directory, process group and
// Wine prefix; the launcher must leave no child (running or zombie) behind once they end, and a
// start that fails is returned to the caller that asks for it.
#include "launch/LaunchSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "InTempDir.h"
#include "Rows.h"

using namespace vfe;
using namespace vfe::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes, atomically, its working directory, $0 and arguments one a line, then its pid and its
// process group id (equal when it leads a group of its own).
const char* const kRecorder = "#!/bin/sh\n"
                              "{ pwd -P; printf '%s\\n' \"$0\" \"$@\";\n"
                              "  echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\"; } > record.tmp\n"
                              "mv record.tmp record\n";

// The stand-in wine: the recorder, after it has copied the entries VFE_PROBE and WINEPREFIX of
// the environment it was given, as given (a duplicate would show), one a line into "prefix".
const std::string kWineRecorder =
    std::string(
        "#!/bin/sh\n"
        "{ grep -z '^VFE_PROBE=' /proc/$$/environ; grep -z '^WINEPREFIX=' /proc/$$/environ; "
        "} | tr '\\0' '\\n' > prefix\n") +
    (kRecorder + std::strlen("#!/bin/sh\n"));

// The length of 4 is given because the literal holds a NUL: built from the bare pointer, the
// string would end before it. The whole is 15 bytes, the 4 of the header and 11 of text.
const std::string kWindowsProgram = std::string("MZ\x90\0", 4) + "PE stand-in";

// Looks for "record" in the current directory every 5 ms for up to 10 seconds. The recorder
// renames its finished file into place, so a record that exists is complete and can be read at
// once. On a timeout the result is empty, so callers must assert the size before they index it or
// call back().
std::vector<std::string> WaitForRecord() {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
        if (!Exists("record")) continue;
        std::vector<std::string> lines;
        std::istringstream in(ReadFile("record"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    return {};
}

// Children of this process, zombies included, by their parent field in /proc.
int CountChildren() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string stat = ReadFile(entry.path() / "stat");
        // The program name stands in parentheses and may itself hold spaces or a ")", so only the
        // last ")" ends it. In "12 (a) b) S 7" the text from close + 2 on is "S 7", which gives
        // state S and parent 7.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self) ++count;
    }
    return count;
}

// Polls, because a game writes its record before it exits and is reaped a little later still. One
// moment without children is enough for true, so call it only after the start under test has been
// made. It counts every child of the test process, not just the last game.
bool NoChildrenLeft() {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
        if (CountChildren() == 0) return true;
    return false;
}

class GameStart : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        // The recorder prints its directory with pwd -P, which resolves links; a temporary
        // directory reached through a link would not compare equal without canonical().
        cwd_ = fs::canonical(Dir()).string();
        const char* path = std::getenv("PATH");
        // Copied into a string, since a later setenv may invalidate the pointer that getenv
        // returned.
        oldPath_ = path ? path : "";
    }
    // PATH belongs to the whole process, so a test's own value would otherwise reach the tests
    // that run after it.
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        InTempDir::TearDown();
    }
    std::string cwd_;
    std::string oldPath_;
};

// Keeps the failures of the real starter, as the window's starter does to show them.
class ReportingStarter : public ProgramStarter {
  public:
    // Nothing is returned to the launch sequence, which therefore still reports Started when the
    // program could not be run; the cause is found only in failures.
    void Start(const ProgramFile& program, const std::vector<std::string>& args) override {
        if (std::optional<StartFailure> failure = real_.TryStart(program, args))
            failures.push_back(*failure);
    }
    std::vector<StartFailure> failures;

  private:
    DetachedStarter real_;
};

} // namespace

TEST_F(GameStart, RunsVarnokExeDetachedInTheCurrentDirectory) {
    WriteFile("varnok.exe", kRecorder, 0755);
    Profile p;
    p.item.PixelMultiply = 3;
    DetachedStarter starter;
    LaunchResult r = RunLaunchSequence(p.item, starter);
    ASSERT_EQ(r.kind, LaunchResult::Started);

    std::vector<std::string> record = WaitForRecord();
    // Ten lines: the directory, $0, seven arguments and the line of ids. The assertion also guards
    // the end() - 1 and back() below against an empty record.
    ASSERT_EQ(record.size(), 10u) << "the stand-in did not run";
    EXPECT_EQ(std::vector<std::string>(record.begin(), record.end() - 1),
              (std::vector<std::string>{cwd_, "./varnok.exe", "-grabmouse", "-novertmouse", "-3",
                                        "-width", "320", "-height", "240"}));
    // The ids differ from run to run, so this line is left out of the comparison above and only
    // its two halves are compared with each other.
    std::istringstream ids(record.back());
    std::string pid, group;
    ids >> pid >> group;
    EXPECT_EQ(pid, group) << "the game leads a process group of its own";
    EXPECT_TRUE(NoChildrenLeft()) << "a zombie or a waited-for child is left";
}

TEST_F(GameStart, WindowsProgramGoesThroughWineFromPath) {
    // No execute permission here: the MZ header alone must send the file to wine.
    WriteFile("varnok.exe", std::string("MZ\x90\0", 4) + "PE stand-in", 0644);
    fs::create_directory("bin");
    WriteFile("bin/wine", kRecorder, 0755);
    ::setenv("PATH", (cwd_ + "/bin:" + oldPath_).c_str(), 1);
    Profile p;
    p.item.GrabMouse = false;
    DetachedStarter starter;
    ASSERT_EQ(RunLaunchSequence(p.item, starter).kind, LaunchResult::Started);

    std::vector<std::string> record = WaitForRecord();
    ASSERT_GE(record.size(), 2u) << "wine was not started";
    // Drops the line of ids, which cannot be known beforehand.
    record.pop_back();
    EXPECT_EQ(record,
              (std::vector<std::string>{cwd_, cwd_ + "/bin/wine", "varnok.exe", "-novertmouse",
                                        "-2", "-width", "320", "-height", "240"}));
    EXPECT_TRUE(NoChildrenLeft());
}

// A watched start: the output goes to the file given, the caller learns the status without
// blocking, and a program let go before its end is still reaped (no zombie); the settings of
// one start do not carry over to the next.
TEST_F(GameStart, AWatchedGameGivesItsOutputAndStatus) {
    // Runs until the test makes the file "go".
    WriteFile("varnok.exe",
              "#!/bin/sh\necho out; echo err >&2\nwhile [ ! -e go ]; do sleep 0.01; done\nexit 3\n",
              0755);
    const int log = ::open("log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    Profile p;
    DetachedStarter starter;
    // The descriptor receives the program's output, and true asks for a watched start, which
    // TakeStarted() then hands over. Both hold for the next start only.
    starter.PrepareNextStart(log, true);
    ASSERT_EQ(RunLaunchSequence(p.item, starter).kind, LaunchResult::Started);
    ::close(log);
    std::unique_ptr<WatchedProgram> game = starter.TakeStarted();
    ASSERT_TRUE(game);
    // No race: the script loops until "go" exists, and that file is made only below.
    EXPECT_FALSE(game->Reap()) << "still running";
    WriteFile("go", "");
    // The descriptor becomes readable when the program ends, so the poll waits without reaping;
    // the limit of 10 seconds keeps a hung game from hanging the test.
    pollfd ended{game->Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 10000), 1);
    const std::optional<ProgramEnd> end = game->Reap();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->bySignal);
    EXPECT_EQ(end->value, 3);
    EXPECT_EQ(ReadFile("log"), "out\nerr\n");

    // Let go while it runs: it runs on and is reaped at its end.
    fs::remove("go");
    // With "go" removed the script waits again. This game and the watched one after it both run
    // until "go" is made anew, so the last check covers the reaping of both.
    ASSERT_EQ(RunLaunchSequence(p.item, starter).kind, LaunchResult::Started);
    EXPECT_FALSE(starter.TakeStarted()) << "watching was for one start only";
    starter.PrepareNextStart(-1, true);
    ASSERT_EQ(RunLaunchSequence(p.item, starter).kind, LaunchResult::Started);
    game = starter.TakeStarted();
    ASSERT_TRUE(game);
    // Destroying the handle must neither end the game nor leave its reaping undone.
    game.reset();
    WriteFile("go", "");
    EXPECT_TRUE(NoChildrenLeft());
}

// With no descriptor left for its pidfd, a watched game still runs: it is watched through its
// pid, never taken for a game that did not start.
TEST_F(GameStart, AWatchedGameWithoutAPidfdIsStillWatched) {
    WriteFile("varnok.exe", "#!/bin/sh\nexit 3\n", 0755);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit few = old;
    // A low soft limit keeps the filling below short; min() never raises the limit above the old
    // one.
    few.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> filler;
    // Opens until open() fails, so that no descriptor is left under the limit.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    DetachedStarter starter;
    starter.PrepareNextStart(-1, true);
    // Started directly and not through RunLaunchSequence, which would also have to write .doomrc
    // and needs a descriptor for that.
    const std::optional<StartFailure> failure =
        starter.TryStart(ProgramFile::At(cwd_ + "/varnok.exe"), {});
    std::unique_ptr<WatchedProgram> game = starter.TakeStarted();
    // Descriptors and limit are given back before the outcome is asserted: a failed ASSERT leaves
    // the test at once, and the rest of the process would be left without descriptors.
    for (const int fd : filler)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_FALSE(failure);
    ASSERT_TRUE(game) << "a game that runs was given up";
    // Shows that the pidfd really could not be had, so that Wait() below goes by the pid.
    EXPECT_EQ(game->Fd(), -1);
    const ProgramEnd end = game->Wait();
    EXPECT_FALSE(end.bySignal);
    EXPECT_EQ(end.value, 3);
    EXPECT_TRUE(NoChildrenLeft());
}

TEST_F(GameStart, AStartThatCannotGoAheadIsToldBeforeAnythingIsWritten) {
    // Not executable, and no wine anywhere on PATH: neither start may block, run or write.
    WriteFile("varnok.exe", "#!/bin/sh\n", 0644);
    Profile p;
    DetachedStarter starter;
    LaunchResult r = RunLaunchSequence(p.item, starter);
    EXPECT_EQ(r.kind, LaunchResult::CannotStart);
    EXPECT_EQ(r.boxText,
              "Cannot start varnok.exe: permission denied (it needs the execute permission).");
    // The two letters MZ are enough to make it a Windows program: the complaint is now about Wine,
    // no longer about the execute permission.
    WriteFile("varnok.exe", "MZ", 0644);
    ::setenv("PATH", (cwd_ + "/nothing-here").c_str(), 1);
    r = RunLaunchSequence(p.item, starter);
    EXPECT_EQ(r.kind, LaunchResult::CannotStart);
    EXPECT_NE(r.boxText.find("Wine is not installed"), std::string::npos) << r.boxText;
    EXPECT_FALSE(r.written);
    EXPECT_FALSE(fs::exists(".doomrc"));
    EXPECT_TRUE(NoChildrenLeft());
}

struct PrefixRow {
    const char* what;
    std::vector<std::string> regs; // files named system.reg (or directories, ending in "/")
    std::string gameDir;
    std::optional<std::string> userPrefix; // WINEPREFIX of the launcher
    std::string expected; // wine's WINEPREFIX: "-" for unset, else a path (relative: to Dir())
};

class PrefixRows : public GameStart, public testing::WithParamInterface<PrefixRow> {
  protected:
    // Both variables are set in the test process itself, where the starter finds them, and must
    // not reach later tests.
    void TearDown() override {
        ::unsetenv("WINEPREFIX");
        ::unsetenv("VFE_PROBE");
        GameStart::TearDown();
    }
};

TEST_P(PrefixRows, AWindowsGameInsideAPrefixGetsThatPrefixUnlessTheUserChoseOne) {
    const PrefixRow& c = GetParam();
    fs::create_directory("bin");
    WriteFile("bin/wine", kWineRecorder, 0755);
    ::setenv("PATH", (cwd_ + "/bin:" + oldPath_).c_str(), 1);
    ::setenv("VFE_PROBE", "kept", 1);
    // Made before the registry files, because it also creates the directories they lie in, such as
    // p for p/system.reg.
    fs::create_directories(c.gameDir);
    for (const std::string& reg : c.regs) {
        if (reg.back() == '/')
            fs::create_directories(reg);
        else
            WriteFile(reg, "WINE REGISTRY Version 2\n");
    }
    // An unset variable and an empty one are different cases, hence the optional.
    if (c.userPrefix)
        ::setenv("WINEPREFIX", c.userPrefix->c_str(), 1);
    else
        ::unsetenv("WINEPREFIX");
    // Everything above uses paths relative to the test's directory, so the change comes last. From
    // here on varnok.exe, record, prefix and .doomrc are all in the game's directory.
    fs::current_path(c.gameDir);
    WriteFile("varnok.exe", kWindowsProgram, 0644);

    ReportingStarter starter;
    Profile p;
    ASSERT_EQ(RunLaunchSequence(p.item, starter).kind, LaunchResult::Started);
    EXPECT_TRUE(starter.failures.empty());
    std::vector<std::string> record = WaitForRecord();
    ASSERT_GE(record.size(), 3u) << "wine was not started";
    EXPECT_EQ(record[0], fs::canonical(".").string());
    EXPECT_EQ(record[2], "varnok.exe");
    // The row "p" becomes the absolute path of p below the test's directory; "-" and "/elsewhere"
    // stay as they are.
    const std::string expected =
        c.expected == "-" || c.expected[0] == '/' ? c.expected : cwd_ + "/" + c.expected;
    EXPECT_EQ(ReadFile("prefix"),
              "VFE_PROBE=kept\n" + (expected == "-" ? "" : "WINEPREFIX=" + expected + "\n"));
    // Only the child's environment is changed.
    const char* own = std::getenv("WINEPREFIX");
    EXPECT_EQ(own ? std::optional<std::string>(own) : std::nullopt, c.userPrefix);
    EXPECT_TRUE(NoChildrenLeft());
}

// A prefix is a directory with a regular file system.reg whose drive_c is the game's directory or
// lies above it. The nearest one wins: from p/drive_c/q/drive_c/Varnok it is p/drive_c/q, not p. A
// WINEPREFIX that is not empty goes before both.
INSTANTIATE_TEST_SUITE_P(
    Rows, PrefixRows,
    testing::ValuesIn(std::vector<PrefixRow>{
        {"inside a prefix", {"p/system.reg"}, "p/drive_c/Games/Varnok", std::nullopt, "p"},
        {"in drive_c itself", {"p/system.reg"}, "p/drive_c", std::nullopt, "p"},
        {"nearest of nested prefixes",
         {"p/system.reg", "p/drive_c/q/system.reg"},
         "p/drive_c/q/drive_c/Varnok",
         std::nullopt,
         "p/drive_c/q"},
        {"outside any prefix", {}, "Games/Varnok", std::nullopt, "-"},
        {"drive_c without system.reg", {}, "p/drive_c/Varnok", std::nullopt, "-"},
        {"system.reg a directory", {"p/system.reg/"}, "p/drive_c/Varnok", std::nullopt, "-"},
        {"beside drive_c, not in it", {"p/system.reg"}, "p/Games/Varnok", std::nullopt, "-"},
        {"the user's prefix", {"p/system.reg"}, "p/drive_c/Varnok", "/elsewhere", "/elsewhere"},
        {"the user's prefix, outside", {}, "Games/Varnok", "/elsewhere", "/elsewhere"},
        {"an empty WINEPREFIX names none", {"p/system.reg"}, "p/drive_c/Varnok", "", "p"},
    }),
    VFE_ROW_NAMES(what));

struct FailedStartRow {
    const char* what;
    std::string game;
    mode_t mode;
    // The only directory on PATH, relative to the test's: "bin" has a wine that cannot run,
    // "nowine" is empty.
    std::string path;
    StartFailure::Reason reason;
    std::string executable;
    // The errno of the failed start, or 0 where no wine was found and so nothing could be tried.
    int error;
    std::string text; // "@" stands for the test's directory
};

class FailedStartRows : public GameStart, public testing::WithParamInterface<FailedStartRow> {};

TEST_P(FailedStartRows, AStartThatFailsIsReturnedWithItsCauseAndTheSequenceGoesOn) {
    const FailedStartRow& c = GetParam();
    fs::create_directory("bin");
    fs::create_directory("nowine");
    // The file exists and is executable, but its interpreter is missing, so running it fails with
    // ENOENT.
    WriteFile("bin/wine", "#!/nonexistent/sh\n", 0755);
    std::string text = c.text;
    // The rows are built before the test's directory exists, so its path is put in here. Only the
    // first "@" is replaced.
    if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, cwd_);
    WriteFile("varnok.exe", c.game, c.mode);
    ::setenv("PATH", (cwd_ + "/" + c.path).c_str(), 1);
    ReportingStarter starter;
    Profile p;
    // Started in spite of the failure, because ReportingStarter keeps it to itself; the .doomrc
    // checked next shows that the sequence went on to write the settings.
    EXPECT_EQ(RunLaunchSequence(p.item, starter).kind, LaunchResult::Started);
    EXPECT_TRUE(Exists(".doomrc"));
    ASSERT_EQ(starter.failures.size(), 1u);
    const StartFailure& f = starter.failures[0];
    EXPECT_EQ(f.reason, c.reason);
    EXPECT_EQ(f.program, "varnok.exe");
    // Wine is named by the full path found through PATH, the game itself by "./varnok.exe".
    EXPECT_EQ(f.executable,
              c.executable.rfind("bin/", 0) == 0 ? cwd_ + "/" + c.executable : c.executable);
    EXPECT_EQ(f.error, c.error);
    EXPECT_EQ(StartFailureText(f), text);
    EXPECT_TRUE(NoChildrenLeft());
}

// The native programs run with no wine on PATH, so their failures must be their own. Plain text
// with the execute bit must give ENOEXEC and not be handed to a shell, as execvp would do. For a
// missing interpreter the system reports ENOENT although the script exists, which is why that text
// names both possibilities.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailedStartRows,
    testing::ValuesIn(std::vector<FailedStartRow>{
        {"no wine on PATH", kWindowsProgram, 0644, "nowine", StartFailure::Reason::NoWine, "", 0,
         "Cannot start varnok.exe: it is a Windows program, and Wine is not installed (no "
         "\"wine\" on PATH). Install Debian's package wine and try again."},
        {"a wine that cannot run", kWindowsProgram, 0644, "bin", StartFailure::Reason::WineFailed,
         "bin/wine", ENOENT,
         "Cannot start varnok.exe: Wine (@/bin/wine) cannot be run (" +
             std::string(std::strerror(ENOENT)) + ")."},
        {"no execute permission", "#!/bin/sh\n", 0644, "nowine",
         StartFailure::Reason::ProgramFailed, "./varnok.exe", EACCES,
         "Cannot start varnok.exe: permission denied (it needs the execute permission)."},
        {"no program format", "just text\n", 0755, "nowine", StartFailure::Reason::ProgramFailed,
         "./varnok.exe", ENOEXEC,
         "Cannot start varnok.exe: it is not a program this system can run."},
        {"a missing interpreter", "#!/nonexistent/sh\n", 0755, "nowine",
         StartFailure::Reason::ProgramFailed, "./varnok.exe", ENOENT,
         "Cannot start varnok.exe: it, or the interpreter it names, cannot be found."},
    }),
    VFE_ROW_NAMES(what));
