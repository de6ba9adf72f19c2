// varnok-run as a user runs it: a copy of the built program in a temporary game directory with a
// store, an old doom1.wad and a stand-in game that records its working directory and argv, always
// started from another current directory. What it prints, its exit status, what the game gets,
// and that nothing changes wherever nothing was to run; a run against the launcher's own launch
// sequence; the menu entry through desktop-file-validate and gio.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Rows.h"
#include "TestSupport.h"
#include "launch/LaunchSequence.h"
#include "platform/DesktopTrash.h"
#include "platform/FileIo.h"
#include "platform/Identity.h"
#include "platform/InPlaceRewrite.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreFiles.h"

namespace {

using namespace vfe;
using namespace vfe::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records its working directory, $0 and arguments one a line, then ends with status 7.
const char* const kGame = "#!/bin/sh\n"
                          "{ pwd -P; printf '%s\\n' \"$0\" \"$@\"; } > record.tmp\n"
                          "mv record.tmp record\n"
                          "exit 7\n";

struct Result {
    int status = -1;
    std::string out, err;
};

using Env = std::map<std::string, std::string>;

// Runs argv (looked up on PATH without a slash) in dir with env added, to its end; with errFd,
// its stderr goes there (and Result::err stays empty).
Result RunIn(const fs::path& dir, const std::vector<std::string>& argv, const Env& env = {},
             int errFd = -1) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(errFd >= 0 ? errFd : err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        for (const auto& [key, value] : env)
            ::setenv(key.c_str(), value.c_str(), 1);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Result result;
    // Both pipes drained together, so that neither side blocks on a full one.
    std::thread drain([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
            result.err.append(buffer, static_cast<std::size_t>(n));
    });
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        result.out.append(buffer, static_cast<std::size_t>(n));
    drain.join();
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// relative name -> bytes of every file below dir ("name/" for a directory).
std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        tree[e.is_directory() ? name + "/" : name] = e.is_directory() ? "" : ReadFile(e.path());
    }
    return tree;
}

std::vector<std::string> RecordLines(const fs::path& file) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
        if (!fs::exists(file)) continue;
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(file));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    return {};
}

struct StoredProfile {
    StoredProfile(std::string n, int w, std::string file = "")
        : name(std::move(n)), width(w), wad(std::move(file)) {}
    std::string name;
    int width;
    std::string wad; // a file of the game directory
};

// A game directory with the built varnok-run, a store of profiles, the stand-in game, doom1.wad
// and e1.wad; beside it the current directory of the runs and the data home (trash, menu).
class GameDir {
  public:
    explicit GameDir(const std::string& name = "game") : game_(root_.Path() + "/" + name) {
        fs::create_directories(game_);
        fs::create_directories(elsewhere_);
        fs::create_directories(data_);
        fs::copy_file(fs::path(VFE_BINARY_DIR) / "varnok-run", game_ / "varnok-run");
        WriteFile(game_ / "varnok.exe", kGame, 0755);
        WriteFile(game_ / "doom1.wad", "OLD IWAD");
        WriteFile(game_ / "e1.wad", "E1 PWAD");
        WriteStore({{"Alpha", 640}, {"Beta", 320}, {"Alpha", 800}, {"Wadded", 1024, "e1.wad"}}, 1);
    }

    void WriteStore(const std::vector<StoredProfile>& profiles, int32_t lastIndex,
                    const std::function<void(TConfigItem&)>& more = {}) {
        TConfigCollection configs;
        for (const StoredProfile& p : profiles) {
            TConfigItem& item = configs.Add();
            item.Name = p.name;
            item.Width = p.width;
            if (!p.wad.empty()) item.Wad = (game_ / p.wad).string();
            if (more) more(item);
        }
        ASSERT_EQ(SaveConfigs(Store(), MakeUserSuffix(LogonName()), configs, lastIndex),
                  std::nullopt);
    }

    Result Run(const std::vector<std::string>& args, Env env = {}, int errFd = -1) const {
        std::vector<std::string> argv{(game_ / "varnok-run").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        env.emplace("XDG_DATA_HOME", data_.string());
        env.emplace("XDG_STATE_HOME", state_.Path());
        return RunIn(elsewhere_, argv, env, errFd);
    }

    std::string Store() const { return (game_ / "VarnokFE.ini").string(); }
    const fs::path& Root() const { return root_path_; }
    const fs::path& Game() const { return game_; }
    const fs::path& Elsewhere() const { return elsewhere_; }
    const fs::path& Data() const { return data_; }
    // Where varnok-run logs its failures: outside Root, whose tree the tests compare.
    fs::path Log() const { return fs::path(state_.Path()) / "VarnokFE" / "varnok-run.log"; }

    const std::string& State() const { return state_.Path(); }

  private:
    TempDir root_{"cli"};
    // The run's log and records, apart from the files the runs are compared by.
    TempDir state_{"cli-state"};
    fs::path root_path_{root_.Path()};
    fs::path game_;
    fs::path elsewhere_{root_path_ / "elsewhere"};
    fs::path data_{root_path_ / "data"};
};

// The switches of a default profile of that width.
std::vector<std::string> Switches(int width) {
    return {"-grabmouse", "-novertmouse", "-2", "-width", std::to_string(width), "-height", "240"};
}

struct CommandLineRow {
    CommandLineRow(const char* w, std::vector<std::string> a, std::function<void(GameDir&)> s,
                   int st, std::string t, std::optional<int> r = {}, Env e = {})
        : what(w), args(std::move(a)), setup(std::move(s)), status(st), text(std::move(t)), runs(r),
          env(std::move(e)) {}
    const char* what;
    std::vector<std::string> args;
    std::function<void(GameDir&)> setup;
    int status;
    std::string text;        // expected in stdout for status 0, else in stderr
    std::optional<int> runs; // the width of the profile the game runs with
    Env env;
};

void NoStore(GameDir& g) {
    fs::remove(g.Store());
}

class CommandLineRows : public testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLineRows, CommandLines) {
    const CommandLineRow& c = GetParam();
    GameDir g;
    if (c.setup) c.setup(g);
    std::string text = c.text;
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"@STORE", g.Store()}, {"@GAME", g.Game().string()}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), value);
    const auto before = Tree(g.Root());
    Env env = c.env;
    if (fs::exists(g.Root() / "bin"))
        env["PATH"] = (g.Root() / "bin").string() + ":" + std::getenv("PATH");
    const Result r = g.Run(c.args, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(text), std::string::npos) << r.out << r.err;
    if (c.status >= 125) {
        EXPECT_EQ(r.err.rfind("varnok-run: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    if (!c.runs) {
        EXPECT_EQ(Tree(g.Root()), before) << "something was touched";
        if (c.status == 0) {
            EXPECT_TRUE(r.err.empty()) << r.err;
        }
        return;
    }
    // The game ran in the game directory, with that profile; the current one is untouched.
    std::vector<std::string> expected{g.Game().string(), "./varnok.exe"};
    for (const std::string& s : Switches(*c.runs))
        expected.push_back(s);
    EXPECT_EQ(RecordLines(g.Game() / "record"), expected);
    EXPECT_TRUE(fs::exists(g.Game() / ".doomrc"));
    EXPECT_TRUE(fs::is_empty(g.Elsewhere()));
    EXPECT_EQ(ReadFile(g.Store()), before.at("game/VarnokFE.ini")) << "the store was written";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineRows,
    testing::ValuesIn(std::vector<CommandLineRow>{
        {"a name", {"Beta"}, {}, 7, "", 320},
        {"a repeated name: the first", {"Alpha"}, {}, 7, "", 640},
        {"--index", {"--index", "2"}, {}, 7, "", 800},
        {"--index=0", {"--index=0"}, {}, 7, "", 640},
        {"no name: LastIndex", {}, {}, 7, "", 320},
        {"no name, LastIndex out of range: the first, as the launcher clamps it",
         {},
         [](GameDir& g) {
             g.WriteStore({{"One", 1000}, {"Two", 2000}}, 9);
         },
         7,
         "",
         1000},
        {"a name after --",
         {"--", "-dash"},
         [](GameDir& g) {
             g.WriteStore({{"-dash", 555}}, 0);
         },
         7,
         "",
         555},
        {"--list",
         {"--list"},
         {},
         0,
         "  0  Alpha   -\n* 1  Beta    -\n  2  Alpha   -\n  3  Wadded  @GAME/e1.wad\n"},
        {"--print",
         {"--print", "--index", "2"},
         {},
         0,
         "cd @GAME && ./varnok.exe -grabmouse -novertmouse -2 -width 800 -height 240\n"
         "# before the start: .doomrc is written from the profile\n"
         "# WAD step: none, the profile chooses no WAD\n"},
        {"--print, a WAD to put in place",
         {"--print", "Wadded"},
         {},
         0,
         "# WAD step: doom1.wad becomes another name of @GAME/e1.wad (a copy where no link can "
         "be made), which keeps its own name; the old doom1.wad goes to the trash"},
        {"--print through Wine",
         {"--print", "Beta"},
         [](GameDir& g) {
             WriteFile(g.Game() / "varnok.exe", "MZ stand-in", 0644);
             fs::create_directories(g.Root() / "bin");
             WriteFile(g.Root() / "bin" / "wine", "#!/bin/sh\n", 0755);
         },
         0,
         " && wine varnok.exe -grabmouse -novertmouse -2 -width 320 -height 240\n"},
        {"an index and its name (a menu entry)", {"--index", "2", "--", "Alpha"}, {}, 7, "", 800},
        {"an index whose profile moved: its name alone tells it",
         {"--index", "0", "--", "Beta"},
         {},
         7,
         "",
         320},
        {"an index whose profile moved, its name repeated",
         {"--index", "1", "--", "Alpha"},
         {},
         125,
         "the profile 1 is named \"Beta\", not \"Alpha\", and 2 others are"},
        {"a name typed in UTF-8: its Latin-1 bytes first",
         {"caf\xC3\xA9"},
         [](GameDir& g) {
             g.WriteStore({{"caf\xC3\xA9", 200}, {"caf\xE9", 100}}, 0);
         },
         7,
         "",
         100},
        {"a name in bytes that are no UTF-8: those bytes",
         {"caf\xE9"},
         [](GameDir& g) {
             g.WriteStore({{"caf\xC3\xA9", 200}, {"caf\xE9", 100}}, 0);
         },
         7,
         "",
         100},
        {"the UTF-8 bytes as the launcher shows them",
         {"caf\xC3\x83\xC2\xA9"},
         [](GameDir& g) {
             g.WriteStore({{"caf\xE9", 100}, {"caf\xC3\xA9", 200}}, 0);
         },
         7,
         "",
         200},
        {"control characters in names are escaped on the terminal, the WADs in one column",
         {"--list"},
         [](GameDir& g) {
             g.WriteStore({{"A\x1B]0;x\x07", 100},
                           {"B\x9B"
                            "2J",
                            200}},
                          0);
         },
         0,
         "* 0  A\\x1B]0;x\\x07  -\n  1  B\\x9B2J        -\n"},
        {"no profile of the user's own: none made up",
         {},
         [](GameDir& g) {
             WriteFile(g.Store(),
                       "[Description]\r\nApp=Varnok Runner\r\n[Configs_another-player]\r\n"
                       "Count=1\r\nName_0=Theirs\r\n");
         },
         125,
         "holds no profiles of yours"},
        {"an unknown name",
         {"Gamma"},
         {},
         125,
         "there is no profile named \"Gamma\" in @STORE. The profiles are:\n  0  Alpha\n  1  "
         "Beta\n  2  Alpha\n  3  Wadded\n"},
        {"an index out of range", {"--index", "4"}, {}, 125, "there is no profile 4: "},
        {"a negative index", {"--index", "-1"}, {}, 125, "--index needs a position"},
        {"no store", {"Beta"}, NoStore, 125, "there is no store @STORE (File not found)"},
        {"no store, --list", {"--list"}, NoStore, 125, "there is no store @STORE"},
        {"a store that cannot be read",
         {"Beta"},
         [](GameDir& g) {
             fs::remove(g.Store());
             fs::create_directory(g.Store());
         },
         125,
         "Error by reading .INI file! \"@STORE\": File access denied"},
        {"a torn journal beside the store: read as it is, and left",
         {"--list"},
         [](GameDir& g) { WriteFile(g.Game() / ".VarnokFE.ini.journal", "torn"); },
         0,
         "* 1  Beta    -\n"},
        {"an unknown option", {"--fast"}, {}, 125, "unknown option --fast"},
        {"two names", {"Alpha", "Beta"}, {}, 125, "one profile at a time"},
        {"no game",
         {"Beta"},
         [](GameDir& g) { fs::remove(g.Game() / "varnok.exe"); },
         127,
         "\"Varnok.exe\" NOT found!\nPlease move \"VarnokFE.exe\" to the directory, where "
         "\"Varnok.exe\" is!\nvarnok-run looked in its own directory @GAME"},
        {"a Windows game without Wine",
         {"Beta"},
         [](GameDir& g) { WriteFile(g.Game() / "varnok.exe", "MZ stand-in", 0644); },
         126,
         "Cannot start varnok.exe: it is a Windows program, and Wine is not installed",
         {},
         {{"PATH", "/nonexistent"}}},
        {"a game without the execute permission",
         {"Beta"},
         [](GameDir& g) { fs::permissions(g.Game() / "varnok.exe", fs::perms(0644)); },
         126,
         "Cannot start varnok.exe: permission denied (it needs the execute permission). Give "
         "it that permission: chmod +x @GAME/varnok.exe"},
        {"a read-only doom1.wad to replace",
         {"Wadded"},
         [](GameDir& g) { fs::permissions(g.Game() / "doom1.wad", fs::perms(0444)); },
         125,
         "Error: File access denied"},
    }),
    VFE_ROW_NAMES(what));

// What was printed must reach its file: into a full disk each printing mode fails.
class FullDiskRows : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FullDiskRows, OutputIntoAFullDiskFails) {
    GameDir g;
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                  (g.Game() / "varnok-run").string()};
    argv.insert(argv.end(), GetParam().begin(), GetParam().end());
    const Result r =
        RunIn(g.Elsewhere(), argv, {{"XDG_STATE_HOME", g.Log().parent_path().parent_path()}});
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_NE(r.err.find("cannot write the output: No space left on device"), std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, FullDiskRows,
                         testing::ValuesIn(std::vector<std::vector<std::string>>{
                             {"--list"}, {"--print", "Beta"}, {"--help"}, {"--version"}}),
                         [](const auto& info) { return RowName(info.param[0]); });

// The printed command runs as printed where the game directory's name holds the characters a
// shell would take for its own: the game starts there, with the profile's switches.
TEST(VarnokRun, PrintedCommandRunsInADirectoryWithAQuoteInItsName) {
    GameDir g("it's a \"game\" $HOME");
    const Result printed = g.Run({"--print", "Beta"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const Result ran = RunIn(g.Elsewhere(), {"sh", "-c", printed.out});
    EXPECT_EQ(ran.status, 7) << printed.out << ran.err;
    std::vector<std::string> expected{g.Game().string(), "./varnok.exe"};
    for (const std::string& s : Switches(320))
        expected.push_back(s);
    EXPECT_EQ(RecordLines(g.Game() / "record"), expected) << printed.out;
}

// A launcher of this directory still open holds edits the store does not have yet; one of
// another directory does not count.
TEST(VarnokRun, SaysWhenTheDirectorysLauncherIsOpen) {
    GameDir g, other("other");
    for (GameDir* d : {&g, &other}) {
        fs::copy_file("/bin/sleep", d->Game() / "VarnokFE.exe");
        fs::permissions(d->Game() / "VarnokFE.exe", fs::perms(0755));
    }
    const auto start = [](const fs::path& exe) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(exe.c_str(), "VarnokFE.exe", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    const pid_t theirs = start(other.Game() / "VarnokFE.exe");
    std::this_thread::sleep_for(100ms);
    const Result quiet = g.Run({"--list"});
    const pid_t ours = start(g.Game() / "VarnokFE.exe");
    std::this_thread::sleep_for(100ms);
    const Result listed = g.Run({"--list"});
    const Result unknown = g.Run({"Gamma"});
    // An install replaced the file of the launcher still running.
    const fs::path exe = g.Game() / "VarnokFE.exe";
    fs::copy_file(exe, g.Game() / "new");
    fs::rename(g.Game() / "new", exe);
    const Result replaced = g.Run({"--list"});
    for (const pid_t pid : {theirs, ours}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    const std::string note = "VarnokFE.exe is open (process " + std::to_string(ours) +
                             "): what was edited in it since it started is not seen here";
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.err.find(note), std::string::npos) << listed.err;
    EXPECT_EQ(unknown.status, 125);
    EXPECT_NE(unknown.err.find("  3  Wadded\n" + note), std::string::npos) << unknown.err;
    EXPECT_NE(replaced.err.find(note), std::string::npos) << replaced.err;
}

// Each failure is one line of the log; past its bound the log starts anew, the old one kept as
// varnok-run.log.1 (the one before that goes), so a player's failures never fill the disk.
TEST(VarnokRun, TheLogStaysBounded) {
    GameDir g;
    fs::create_directories(g.Log().parent_path());
    const std::string full(256 * 1024 - 10, 'x');
    WriteFile(g.Log(), full);
    WriteFile(g.Log().string() + ".1", "the one before");
    ASSERT_EQ(g.Run({"Gamma"}).status, 125);
    EXPECT_EQ(ReadFile(g.Log().string() + ".1"), full);
    const std::string log = ReadFile(g.Log());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("Varnok did not start: there is no profile named \"Gamma\""),
              std::string::npos)
        << log;
    ASSERT_EQ(g.Run({"--list", "x"}).status, 125);
    EXPECT_NE(ReadFile(g.Log()).find("\n2"), std::string::npos) << "a second line";
    EXPECT_NE(ReadFile(g.Log()).find("varnok-run failed: --list takes no profile"),
              std::string::npos);
    EXPECT_EQ((fs::status(g.Log()).permissions() & fs::perms::all), fs::perms(0600));
}

// A private session bus with the test's own notification service (tests/cli/
// NotificationService.py, Debian's python3-dbus and python3-gi), where varnok-run without a
// terminal shows its failures.
class NotificationBus {
  public:
    NotificationBus() {
        int out[2];
        if (::pipe(out) != 0) return;
        daemon_ = ::fork();
        if (daemon_ == 0) {
            ::dup2(out[1], 1);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            address_ += c;
        ::close(out[0]);
        if (address_.empty()) return;
        service_ = ::fork();
        if (service_ == 0) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
            const std::string script = std::string(VFE_SOURCE_DIR) + "/NotificationService.py";
            ::execl("/usr/bin/python3", "python3", script.c_str(), shown_.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (auto until = std::chrono::steady_clock::now() + 10s;
             !fs::exists(shown_ + ".ready") && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(10ms);
    }
    ~NotificationBus() {
        for (const pid_t pid : {service_, daemon_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool Ready() const { return fs::exists(shown_ + ".ready"); }
    const std::string& Address() const { return address_; }
    // The notifications shown so far, one JSON line each.
    std::string Shown() const { return fs::exists(shown_) ? ReadFile(shown_) : ""; }

  private:
    TempDir dir_{"bus"};
    std::string shown_ = dir_ / "shown";
    std::string address_;
    pid_t daemon_ = -1, service_ = -1;
};

// Started as a menu entry, Steam or Lutris start it: stderr no terminal. Each failure is shown
// as a notification naming its cause and logged, under the exit status of its kind; with a
// terminal it is logged only.
struct ShownFailureRow {
    const char* what;
    std::vector<std::string> args;
    std::function<void(GameDir&)> setup;
    int status;
    std::string cause; // in the notification's body and the log line
};

// What a notification line holds for text: JSON's escape of the quote.
std::string InNotification(std::string text) {
    for (std::size_t at = 0; (at = text.find('"', at)) != std::string::npos; at += 2)
        text.insert(at, "\\");
    return text;
}

class ShownFailureRows : public testing::TestWithParam<ShownFailureRow> {};

TEST_P(ShownFailureRows, FailuresWithoutATerminalAreShownAndLogged) {
    const ShownFailureRow& c = GetParam();
    NotificationBus bus;
    ASSERT_TRUE(bus.Ready()) << "no notification service on " << bus.Address();
    GameDir g;
    if (c.setup) c.setup(g);
    const Result r = g.Run(c.args, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind("varnok-run: ", 0), 0u) << r.err;
    const std::string note = bus.Shown();
    EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << note;
    EXPECT_NE(note.find("\"summary\": \"Varnok did not start\""), std::string::npos) << note;
    EXPECT_NE(note.find("\"urgency\": 2"), std::string::npos) << note;
    EXPECT_NE(note.find(InNotification(c.cause)), std::string::npos) << note;
    ASSERT_TRUE(fs::exists(g.Log()));
    const std::string log = ReadFile(g.Log());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(" Varnok did not start: "), std::string::npos) << log;
    if (c.args[0] != "<b>&") {
        EXPECT_NE(log.find(c.cause), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShownFailureRows,
    testing::ValuesIn(std::vector<ShownFailureRow>{
        {"an unknown profile", {"Gamma"}, {}, 125, "there is no profile named \"Gamma\""},
        {"no store", {"Beta"}, [](GameDir& g) { fs::remove(g.Store()); }, 125, "there is no store"},
        {"no game",
         {"Beta"},
         [](GameDir& g) { fs::remove(g.Game() / "varnok.exe"); },
         127,
         "\"Varnok.exe\" NOT found!"},
        {"a game that cannot be run",
         {"Beta"},
         [](GameDir& g) { fs::permissions(g.Game() / "varnok.exe", fs::perms(0644)); },
         126,
         "Cannot start varnok.exe: permission denied"},
        {"markup in a name is text",
         {"<b>&"},
         {},
         125,
         "there is no profile named \"&lt;b&gt;&amp;\""},
    }),
    VFE_ROW_NAMES(what));

// A terminal sees stderr: the log, and no notification.
TEST(VarnokRun, FailuresOnATerminalAreLoggedOnly) {
    NotificationBus bus;
    ASSERT_TRUE(bus.Ready()) << "no notification service on " << bus.Address();
    GameDir g;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const Result r = g.Run({"Gamma"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}, terminal);
    ::close(terminal);
    ::close(master);
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(ReadFile(g.Log()).find("there is no profile named \"Gamma\""), std::string::npos);
    EXPECT_EQ(bus.Shown(), "");
}

// One profile run by varnok-run and by the launcher's own launch sequence in a twin directory:
// the same argv, .doomrc, doom1.wad, directory and trash.
TEST(VarnokRun, RunsAsTheLaunchersRunDoes) {
    const auto profile = [](TConfigItem& p) {
        p.NoSound = true;
        p.PixelMultiply = 3;
        p.MouseSensitivity = 9;
        p.HighDetails = false;
        p.Macro0 = "Go \"now\" 100%";
    };
    GameDir ours, theirs;
    for (GameDir* g : {&ours, &theirs})
        g->WriteStore({{"Beta", 320}, {"Wadded", 1024, "e1.wad"}}, 0, profile);

    const Result r = ours.Run({"Wadded"});
    ASSERT_EQ(r.status, 7) << r.err;

    const fs::path old = fs::current_path();
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string keptData = oldData ? oldData : "";
    ::setenv("XDG_DATA_HOME", theirs.Data().c_str(), 1);
    fs::current_path(theirs.Game());
    TConfigCollection configs;
    int32_t last = 0;
    ASSERT_EQ(LoadConfigs(theirs.Store(), MakeUserSuffix(LogonName()), configs, last),
              std::nullopt);
    DetachedStarter starter;
    const LaunchResult launched = RunLaunchSequence(configs.Items(1), starter, &UserTrash());
    fs::current_path(old);
    oldData ? ::setenv("XDG_DATA_HOME", keptData.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(launched.kind, LaunchResult::Started) << launched.boxText;

    const auto same = [&](std::string text) {
        const std::string from = theirs.Root().string(), to = ours.Root().string();
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        // The deletion date is the time of each run.
        const std::size_t date = text.find("DeletionDate=");
        if (date != std::string::npos) text.erase(date + 13, 19);
        return text;
    };
    ASSERT_FALSE(RecordLines(theirs.Game() / "record").empty());
    const std::vector<std::string> record = RecordLines(ours.Game() / "record");
    std::vector<std::string> theirRecord;
    for (const std::string& line : RecordLines(theirs.Game() / "record"))
        theirRecord.push_back(same(line));
    EXPECT_EQ(record, theirRecord);
    ASSERT_GE(record.size(), 3u);
    EXPECT_EQ(record[2], "-grabmouse");
    EXPECT_EQ(ReadFile(ours.Game() / "doom1.wad"), "E1 PWAD");

    std::map<std::string, std::string> ourTree = Tree(ours.Root()), theirTree;
    for (const auto& [name, bytes] : Tree(theirs.Root()))
        theirTree[name] = same(bytes);
    for (auto* tree : {&ourTree, &theirTree}) {
        tree->erase("elsewhere/");
        tree->erase("game/varnok-run"); // not the launcher's, and no use to compare
    }
    for (auto& [name, bytes] : ourTree)
        bytes = same(bytes);
    EXPECT_EQ(ourTree, theirTree);
    EXPECT_EQ(ourTree["data/Trash/files/doom1.wad"], "OLD IWAD");
    EXPECT_TRUE(fs::is_empty(ours.Elsewhere()));
}

// A rewrite in place going on is read without waiting for it (a reader takes no lock), as the
// old store its journal holds: never the half-written one.
TEST(VarnokRun, AStoreBeingRewrittenIsReadAsTheOldOneWithoutWaiting) {
    GameDir g;
    g.WriteStore({{"Alpha", 640}, {"Beta", 1600}}, 0);
    const std::string next = ReadFile(g.Store());
    g.WriteStore({{"Alpha", 640}, {"Beta", 320}}, 0);
    const std::string old = ReadFile(g.Store());
    const int fd = ::open(g.Store().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    static std::function<void()> during;
    Result r;
    auto waited = std::chrono::steady_clock::duration::zero();
    during = [&] {
        const auto started = std::chrono::steady_clock::now();
        r = g.Run({"--print", "Beta"});
        waited = std::chrono::steady_clock::now() - started;
    };
    const vfe::FileCalls system = vfe::Calls();
    // A quarter of the new bytes over the old ones, then the reader runs.
    vfe::Calls().pwrite = [](int f, const void* bytes, size_t size, off_t at) -> ssize_t {
        if (at == 0 && during) {
            (void)!::pwrite(f, bytes, size / 4, 0);
            std::exchange(during, nullptr)();
        }
        return ::pwrite(f, bytes, size, at);
    };
    EXPECT_EQ(vfe::RewriteInPlace(fd, vfe::kStoreJournal, next, old), 0);
    vfe::Calls() = system;
    ::close(fd);
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-width 320 -height 240\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(g.Store()), next);
}

// Another member of the group holding a lock of its own on the store (a reader's descriptor is
// enough for it) delays nothing: the store of the one default profile is read without waiting.
TEST(VarnokRun, ALockOnTheStoreHoldsNothingUp) {
    GameDir g;
    g.WriteStore({{"Standard", 640}}, 0);
    const int fd = ::open(g.Store().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> argv{"timeout", "10", (g.Game() / "varnok-run").string(), "--print",
                                  "Standard"};
    const Result r = RunIn(g.Elsewhere(), argv, {{"XDG_STATE_HOME", g.State()}});
    const auto waited = std::chrono::steady_clock::now() - started;
    ::close(fd);
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-width 640 -height 240\n"), std::string::npos) << r.out;
}

// The menu entries, for a game directory and profile names that need quoting: each validates,
// gio starts from it exactly the profile it was made for (a repeated name by its position; a
// name typed in UTF-8 for its Latin-1 bytes, beside a profile of its UTF-8 bytes), and the
// removal of one takes that entry alone; nothing else is touched.
class VarnokRunEntry : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(GameDirNames, VarnokRunEntry,
                         ::testing::Values("Varnok \"Doom\" 'II' $HOME a\\b", "100% Varnok"));

TEST_P(VarnokRunEntry, EachStartsItsProfileFromGioAndGoesAlone) {
    GameDir g(GetParam());
    const std::string stored = "-Doom \"II\" $HOME 100% a\\b `x` caf\xE9";
    const std::string typed = "-Doom \"II\" $HOME 100% a\\b `x` caf\xC3\xA9";
    g.WriteStore({{"Alpha", 640}, {stored, 1280}, {"Alpha", 800}, {typed, 999}}, 0);
    const auto before = Tree(g.Game());
    const fs::path apps = g.Data() / "applications";
    const auto entries = [&] {
        std::vector<fs::path> found;
        if (fs::is_directory(apps))
            for (const auto& e : fs::directory_iterator(apps))
                found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found;
    };

    struct Made {
        std::vector<std::string> args;
        int width;        // the profile gio starts
        const char* file; // the entry file's name begins so
        std::string name; // its Name
    };
    const Made made[] = {
        {{"--desktop-entry", "--index", "2"}, 800, "varnok-run-alpha-", "Alpha - Varnok"},
        {{"--desktop-entry", "Alpha"}, 640, "varnok-run-alpha-", "Alpha - Varnok"},
        {{"--desktop-entry", "--", typed},
         1280,
         "varnok-run-doom-ii-home-100-a-b-x-caf-",
         "-Doom \"II\" $HOME 100% a\\\\b `x` caf\xC3\xA9 - Varnok"},
    };
    std::vector<fs::path> paths;
    for (const Made& m : made) {
        SCOPED_TRACE(m.args.back());
        const auto old = entries();
        const Result added = g.Run(m.args);
        ASSERT_EQ(added.status, 0) << added.err;
        const auto now = entries();
        ASSERT_EQ(now.size(), old.size() + 1) << "an entry was overwritten";
        fs::path entry;
        for (const fs::path& p : now)
            if (std::find(old.begin(), old.end(), p) == old.end()) entry = p;
        paths.push_back(entry);
        EXPECT_EQ(entry.filename().string().rfind(m.file, 0), 0u) << entry;
        EXPECT_NE(added.out.find(entry.string()), std::string::npos) << added.out;
        const std::string text = ReadFile(entry);
        EXPECT_NE(text.find("\nName=" + m.name + "\n"), std::string::npos) << text;

        const Result valid = RunIn(g.Root(), {"desktop-file-validate", entry.string()});
        EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
        fs::remove(g.Game() / "record");
        const Result launched = RunIn(g.Root(), {"gio", "launch", entry.string()});
        EXPECT_EQ(launched.status, 0) << launched.err;
        std::vector<std::string> expected{g.Game().string(), "./varnok.exe"};
        for (const std::string& s : Switches(m.width))
            expected.push_back(s);
        EXPECT_EQ(RecordLines(g.Game() / "record"), expected) << text;
    }
    for (const char* f : {"record", ".doomrc"})
        fs::remove(g.Game() / f);
    EXPECT_EQ(Tree(g.Game()), before);

    // The second Alpha's entry alone, by its position; the first's by the name.
    const Result byIndex = g.Run({"--remove-desktop-entry", "--index", "2"});
    EXPECT_EQ(byIndex.status, 0) << byIndex.err;
    EXPECT_FALSE(fs::exists(paths[0]));
    EXPECT_TRUE(fs::exists(paths[1]) && fs::exists(paths[2]));
    const Result byName = g.Run({"--remove-desktop-entry", "--", typed});
    EXPECT_EQ(byName.status, 0) << byName.err;
    EXPECT_FALSE(fs::exists(paths[2]));
    EXPECT_TRUE(fs::exists(paths[1]));
    const Result again = g.Run({"--remove-desktop-entry", "--", typed});
    EXPECT_EQ(again.status, 125);
    EXPECT_NE(again.err.find("no menu entry"), std::string::npos) << again.err;
}

// GLib starts no program from an entry whose path is not UTF-8: none is made, and the
// failure says why.
TEST(VarnokRun, NoEntryForAGameDirectoryGLibCannotStart) {
    GameDir g("caf\xE9");
    const Result r = g.Run({"--desktop-entry", "Beta"});
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("is not UTF-8, and menus cannot start a program there"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(g.Data() / "applications"));
}

// The stand-in as each row of the game-end table wants it: its output, then how it ends.
std::string EndingGame(const std::string& body) {
    return "#!/bin/sh\nulimit -c 0\necho 'game: starting'\n" + body;
}

struct GameEndRow {
    const char* what;
    std::string game;
    int status;
    std::optional<std::string> told; // the sentence on stderr and in the notification
};

class GameEndRows : public testing::TestWithParam<GameEndRow> {};

// varnok-run waits for the game and exits with its status; a game that fails at once is told on
// stderr and, with no terminal (the pipes here), by a notification on the session bus; the log
// holds the game's output.
TEST_P(GameEndRows, TheGamesEndAndAnEarlyFailure) {
    const GameEndRow& c = GetParam();
    NotificationBus bus;
    ASSERT_TRUE(bus.Ready()) << "no notification service on " << bus.Address();
    GameDir g;
    WriteFile(g.Game() / "varnok.exe", EndingGame(c.game), 0755);
    const Result run = g.Run({"Alpha"}, {{"VARNOK_EARLY_FAILURE_SECONDS", "0.5"},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string log = ReadFile(g.State() + "/VarnokFE/last-run.log");
    EXPECT_EQ(log.substr(0, 15), "game: starting\n");
    const std::string seen = bus.Shown();
    if (!c.told) {
        EXPECT_EQ(run.err.find("varnok-run:"), std::string::npos) << run.err;
        EXPECT_EQ(seen, "");
        return;
    }
    EXPECT_NE(run.err.find("varnok-run: " + *c.told), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("The game's output is in " + g.State() + "/VarnokFE/last-run.log"),
              std::string::npos);
    EXPECT_NE(seen.find("\"summary\": \"" + InNotification(*c.told)), std::string::npos) << seen;
    // The body and the log line begin with what the game said, not with a blank line.
    EXPECT_NE(seen.find("\"body\": \"game: starting\\n"), std::string::npos) << seen;
    EXPECT_EQ(ReadFile(g.Log()).find(":  | "), std::string::npos) << ReadFile(g.Log());
    if (c.status == 1) {
        EXPECT_NE(run.err.find("W_Init: no IWAD found"), std::string::npos);
        EXPECT_NE(log.find("W_Init: no IWAD found"), std::string::npos);
        EXPECT_NE(seen.find("W_Init: no IWAD found"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GameEndRows,
    testing::ValuesIn(std::vector<GameEndRow>{
        {"fails at once with a message", "echo 'W_Init: no IWAD found' >&2\nexit 1\n", 1,
         "Varnok ended with status 1 after 0."},
        {"killed by a signal", "kill -s SEGV $$\n", 128 + 11,
         "Varnok was ended by signal 11 (Segmentation fault)."},
        {"ends with 0", "exit 0\n", 0, std::nullopt},
        {"ends with 1 after a long run", "sleep 0.8\nexit 1\n", 1, std::nullopt},
    }),
    VFE_ROW_NAMES(what));

// A signal to varnok-run is meant for the game: the game gets it and ends as it chooses, and
// varnok-run ends with the game's status.
TEST(VarnokRun, PassesSignalsOnToTheGame) {
    GameDir g;
    WriteFile(g.Game() / "varnok.exe",
              "#!/bin/sh\ntrap 'echo got TERM; exit 3' TERM\ntouch started\n"
              "sleep 10 & wait\n",
              0755);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_STATE_HOME", g.State().c_str(), 1);
        ::setenv("XDG_DATA_HOME", g.Data().c_str(), 1);
        const std::string exe = (g.Game() / "varnok-run").string();
        ::execl(exe.c_str(), exe.c_str(), "Alpha", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(g.Game() / "started") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(fs::exists(g.Game() / "started"));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(ReadFile(g.State() + "/VarnokFE/last-run.log").find("got TERM"), std::string::npos);
}

// Another member's FIFO at .doomrc neither holds up varnok-run nor gets the settings.
TEST(VarnokRun, AFifoAtDoomrcHoldsNothingUp) {
    GameDir g;
    ASSERT_EQ(::mkfifo((g.Game() / ".doomrc").c_str(), 0666), 0);
    auto run = std::async(std::launch::async, [&] { return g.Run({"Alpha"}); });
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << "varnok-run hangs";
    EXPECT_EQ(run.get().status, 7);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(g.Game() / ".doomrc")));
}

} // namespace
