// scripts/install.sh on the suite's own build tree (VFE_BUILD_DIR), with a temporary XDG_DATA_HOME
// and game directories whose names need quoting: the desktop entry and icons it writes, the
// launcher started from the entry's Exec in its Path, a second install, the uninstall, the errors.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Rows.h"
#include "X11TestSupport.h"

extern char** environ;

namespace {
using namespace vfe::x11test;
using vfe::test::WriteFile;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kScript = fs::path(VFE_SOURCE_DIR) / "scripts" / "install.sh";
constexpr const char* kEntryName = "varnok-front-end.desktop";
constexpr int kSizes[] = {16, 32, 48, 64, 128, 256};

struct Result {
    int status = -1;
    std::string output; // stdout and stderr together
};

using Env = std::map<std::string, std::optional<std::string>>; // nullopt: removed

// Starts argv (looked up in PATH when it has no slash) in dir, with the environment changed by
// env and its output sent to outFd (-1: discarded).
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& dir, const Env& env, int outFd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (outFd >= 0) {
        dup2(outFd, 1);
        dup2(outFd, 2);
    } else {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
    }
    for (const auto& [key, value] : env)
        value ? setenv(key.c_str(), value->c_str(), 1) : unsetenv(key.c_str());
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// The launcher pid started: its window once it shows (None: it never did), closed with Esc, and
// how the process ended (-1: it did not, and was killed).
struct EscapedLauncher {
    Window window = None;
    int status = -1;
};
EscapedLauncher EscapeLauncher(Display* display, pid_t pid) {
    EscapedLauncher run;
    WaitUntil([&] {
        const auto found = ViewableWindowsOfClass(display, "TVarnokFrontEnd_Vux");
        if (!found.empty()) run.window = found.front();
        return run.window != None;
    });
    if (run.window != None) {
        PressKey(display, run.window, XK_Escape);
        WaitUntil([&] { return waitpid(pid, &run.status, WNOHANG) == pid; });
    }
    if (!WIFEXITED(run.status)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return run;
}

// Runs argv to its end; its exit status and output.
Result RunToEnd(const std::vector<std::string>& argv, const Env& env) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = Spawn(argv, {}, env, fds[1]);
    close(fds[1]);
    Result result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The Desktop Entry rules for reading a value: the string escapes, then for Exec the quoting of
// arguments and the field codes (the entry uses none but %%).
std::string UnescapeString(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        static const std::string escaped = "sntr\\", meant = " \n\t\r\\";
        const char c = value[++i];
        if (const auto k = escaped.find(c); k != std::string::npos)
            out += meant[k];
        else
            out += std::string{'\\', c};
    }
    return out;
}

std::optional<std::vector<std::string>> ExecArguments(const std::string& value) {
    const std::string exec = UnescapeString(value);
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (exec[i] == '"') {
            for (++i;; ++i) {
                if (i == exec.size()) return std::nullopt; // unterminated quote
                if (exec[i] == '"') break;
                if (exec[i] == '\\' && i + 1 < exec.size() &&
                    std::string("\"`$\\").find(exec[i + 1]) != std::string::npos)
                    ++i;
                arg += exec[i];
            }
            ++i;
            if (i < exec.size() && exec[i] != ' ') return std::nullopt;
        } else {
            for (; i < exec.size() && exec[i] != ' '; ++i) {
                if (std::string("\"'\\><~|&;$*?#()`").find(exec[i]) != std::string::npos)
                    return std::nullopt; // reserved characters only inside quotes
                arg += exec[i];
            }
        }
        std::string expanded;
        for (std::size_t k = 0; k < arg.size(); ++k) {
            if (arg[k] != '%') {
                expanded += arg[k];
            } else if (k + 1 < arg.size() && arg[k + 1] == '%') {
                expanded += '%';
                ++k;
            } else {
                return std::nullopt; // a field code this entry has no use for
            }
        }
        args.push_back(expanded);
    }
    return args;
}

// key -> raw value of the group [Desktop Entry].
std::map<std::string, std::string> EntryKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        keys.emplace(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    return keys;
}

// Width and height from a PNG's IHDR chunk, or nothing when the file is no PNG.
std::optional<std::pair<unsigned, unsigned>> PngSize(const fs::path& file) {
    const std::string bytes = ReadFile(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
        return v;
    };
    return std::make_pair(be32(16), be32(20));
}

// name -> contents of the regular files below dir (relative names).
std::map<std::string, std::string> FilesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
    return files;
}

class InstallFixture : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(data_); }

    Result Install(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"bash", kScript.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunToEnd(argv,
                        {{"XDG_DATA_HOME", data_.string()}, {"VFE_BUILD_DIR", VFE_BINARY_DIR}});
    }
    fs::path Entry() const { return data_ / "applications" / kEntryName; }
    fs::path Icon(int n) const {
        const std::string size = std::to_string(n) + "x" + std::to_string(n);
        return data_ / "icons" / "hicolor" / size / "apps" / "varnok-front-end.png";
    }
    fs::path MakeGameDir(const std::string& name) {
        const fs::path dir = root_ / name;
        fs::create_directory(dir);
        return dir;
    }

    vfe::test::TempDir tmp_{"install"};
    fs::path root_{tmp_.Path()}, data_{root_ / "data"};
};

// Blanks and both quotes as the issue names them; $, a backslash and % besides (% takes the
// entry's other form of Exec).
class InstallFlowTest : public InstallFixture, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(GameDirNames, InstallFlowTest,
                         ::testing::Values("Varnok \"Doom\" 'II' $HOME a\\b",
                                           "100% Varnok \"Doom\""));

TEST_P(InstallFlowTest, InstallStartReinstallUninstall) {
    const fs::path game = MakeGameDir(GetParam());
    WriteFile(game / "varnok.exe", "MZ stand-in");
    WriteFile(game / ".doomrc", "key_up\t\t173\n");
    WriteFile(game / "doom1.wad", "IWAD");
    WriteFile(game / "e1.wad", "PWAD");
    const auto before = FilesBelow(game);

    const Result first = Install({game.string()});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output.find("warning"), std::string::npos) << first.output;
    const std::string built = ReadFile(fs::path(VFE_BINARY_DIR) / "VarnokFE.exe");
    EXPECT_EQ(ReadFile(game / "VarnokFE.exe"), built);
    const std::string builtRun = ReadFile(fs::path(VFE_BINARY_DIR) / "varnok-run");
    EXPECT_EQ(ReadFile(game / "varnok-run"), builtRun);

    const Result valid = RunToEnd({"desktop-file-validate", Entry().string()}, {});
    EXPECT_EQ(valid.status, 0) << valid.output;
    auto keys = EntryKeys(ReadFile(Entry()));
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Varnok Front-End");
    EXPECT_FALSE(keys["Comment"].empty());
    EXPECT_EQ(keys["Icon"], "varnok-front-end");
    EXPECT_EQ(keys["Categories"], "Game;ActionGame;");
    EXPECT_EQ(keys["Terminal"], "false");
    const std::string path = UnescapeString(keys["Path"]);
    EXPECT_EQ(path, game.string());
    const auto exec = ExecArguments(keys["Exec"]);
    ASSERT_TRUE(exec && !exec->empty()) << keys["Exec"];
    const std::vector<std::string> direct{(game / "VarnokFE.exe").string()};
    const std::vector<std::string> throughEnv{"env", "-C", game.string(), "./VarnokFE.exe"};
    EXPECT_TRUE(*exec == direct || *exec == throughEnv) << keys["Exec"];
    for (int n : kSizes)
        EXPECT_EQ(PngSize(Icon(n)), std::make_pair(unsigned(n), unsigned(n))) << Icon(n);

    {
        // The desktop starts Exec in Path; the window shows, and Esc ends the run with the store
        // written beside the copied executable.
        XvfbDisplay server;
        Display* display = server.Get();
        const pid_t pid =
            Spawn(*exec, path, {{"DISPLAY", server.Name()}, {"QT_QPA_PLATFORM", std::nullopt}}, -1);
        const auto [window, status] = EscapeLauncher(display, pid);
        ASSERT_NE(window, None) << "no launcher window came up from Exec " << keys["Exec"];
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Esc did not end it";
    }
    ASSERT_EQ(ParseIni(ReadFile(game / "VarnokFE.ini"))["Description"]["App"], "Varnok Runner");

    // A second install replaces an older executable and keeps the store as it is.
    const std::string store = ReadFile(game / "VarnokFE.ini");
    // A fresh file: the image of a launcher that has just ended may still be busy for writing.
    fs::remove(game / "VarnokFE.exe");
    WriteFile(game / "VarnokFE.exe", "an older copy");
    const Result second = Install({game.string()});
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(ReadFile(game / "VarnokFE.exe"), built);
    auto expected = before;
    expected["VarnokFE.exe"] = built;
    expected["varnok-run"] = builtRun;
    expected["VarnokFE.ini"] = store;
    EXPECT_EQ(FilesBelow(game), expected) << "the install left something else behind";

    // A menu entry of varnok-run for this directory goes with the uninstall.
    const Result entry = RunToEnd({(game / "varnok-run").string(), "--desktop-entry", "Standard"},
                                  {{"XDG_DATA_HOME", data_.string()}});
    ASSERT_EQ(entry.status, 0) << entry.output;
    const Result gone = Install({"--uninstall", game.string()});
    ASSERT_EQ(gone.status, 0) << gone.output;
    expected.erase("VarnokFE.exe");
    expected.erase("varnok-run");
    EXPECT_EQ(FilesBelow(game), expected);
    EXPECT_TRUE(fs::is_empty(data_)) << "a folder was left";
}

// The README's run command puts the launcher into the game directory and starts it there, so the
// store of its first start is the one the install, the menu entry and varnok-run use.
TEST_F(InstallFixture, RunShAndInstallShKeepOneStore) {
    const fs::path game = MakeGameDir("game");
    WriteFile(game / "varnok.exe", "#!/bin/sh\n", 0755);
    const fs::path runSh = fs::path(VFE_SOURCE_DIR) / "scripts" / "run.sh";
    const Env env{{"XDG_DATA_HOME", data_.string()}, {"VFE_BUILD_DIR", VFE_BINARY_DIR}};

    // Never into the source tree.
    const Result refused = RunToEnd(
        {"sh", "-c", "cd \"$0\" && exec bash \"$1\"", VFE_SOURCE_DIR, runSh.string()}, env);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("start it in the game's directory"), std::string::npos)
        << refused.output;
    {
        XvfbDisplay server;
        Display* display = server.Get();
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        Env shown = env;
        shown.emplace("DISPLAY", server.Name());
        shown.emplace("QT_QPA_PLATFORM", std::nullopt);
        const pid_t pid = Spawn({"bash", runSh.string()}, game, shown, out[1]);
        close(out[1]);
        const auto [window, status] = EscapeLauncher(display, pid);
        std::string output;
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, n);
        close(out[0]);
        ASSERT_NE(window, None) << "run.sh started no launcher: " << output;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("put VarnokFE.exe and varnok-run into " + game.string() +
                              "; your profiles are kept in " + (game / "VarnokFE.ini").string()),
                  std::string::npos)
            << output;
    }
    const std::string store = ReadFile(game / "VarnokFE.ini");
    ASSERT_EQ(ParseIni(store)["Description"]["App"], "Varnok Runner");

    const Result installed = Install({game.string()});
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_NE(installed.output.find("your profiles: " + (game / "VarnokFE.ini").string() +
                                    ", kept as it is"),
              std::string::npos)
        << installed.output;
    EXPECT_EQ(ReadFile(game / "VarnokFE.ini"), store);
    const Result listed = RunToEnd({(game / "varnok-run").string(), "--list"}, env);
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output, "* 0  Standard  -\n");

    ASSERT_EQ(Install({"--uninstall", game.string()}).status, 0);
    EXPECT_EQ(ReadFile(game / "VarnokFE.ini"), store);
}

// A game directory on a file system that keeps no modes (FAT through FUSE), where every chmod
// fails: both commands still put executable programs there, leave no temporary name behind, and
// run.sh starts the launcher. A chmod that fails as such a file system makes it fail stands first
// on PATH.
TEST_F(InstallFixture, AFileSystemThatRefusesChmodStillGetsBothPrograms) {
    const fs::path bin = root_ / "bin";
    fs::create_directory(bin);
    WriteFile(bin / "chmod",
              "#!/bin/sh\necho \"chmod: changing permissions: Function not implemented\" >&2\n"
              "exit 1\n",
              0755);
    const Env env{{"XDG_DATA_HOME", data_.string()},
                  {"VFE_BUILD_DIR", VFE_BINARY_DIR},
                  {"PATH", bin.string() + ":" + std::getenv("PATH")}};
    const auto programsIn = [](const fs::path& game) {
        for (const char* f : {"VarnokFE.exe", "varnok-run"}) {
            SCOPED_TRACE(f);
            ASSERT_TRUE(fs::is_regular_file(game / f));
            EXPECT_EQ(access((game / f).c_str(), X_OK), 0);
            EXPECT_EQ(ReadFile(game / f), ReadFile(fs::path(VFE_BINARY_DIR) / f));
        }
        for (const auto& e : fs::directory_iterator(game))
            EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    };

    const fs::path installed = MakeGameDir("installed");
    WriteFile(installed / "varnok.exe", "#!/bin/sh\n", 0755);
    const Result install = RunToEnd({"bash", kScript.string(), installed.string()}, env);
    EXPECT_EQ(install.status, 0) << install.output;
    programsIn(installed);
    EXPECT_TRUE(fs::is_regular_file(Entry()));

    const fs::path run = MakeGameDir("run");
    WriteFile(run / "varnok.exe", "#!/bin/sh\n", 0755);
    XvfbDisplay server;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Env shown = env;
    shown.emplace("DISPLAY", server.Name());
    shown.emplace("QT_QPA_PLATFORM", std::nullopt);
    const pid_t pid = Spawn({"bash", (fs::path(VFE_SOURCE_DIR) / "scripts" / "run.sh").string()},
                            run, shown, out[1]);
    close(out[1]);
    const auto [window, status] = EscapeLauncher(server.Get(), pid);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, n);
    close(out[0]);
    EXPECT_NE(window, None) << "run.sh started no launcher: " << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    programsIn(run);
}

// The game is looked for as the launcher looks for it: a regular file varnok.exe in any letter
// case. Without one the install warns and goes on.
struct NoGameRow {
    const char* dir;
    const char* file; // made in the game directory, if any
    bool directory;   // ... as a directory
    bool warns;
};

class NoGameRows : public InstallFixture, public testing::WithParamInterface<NoGameRow> {};

TEST_P(NoGameRows, GameDirWithoutGameWarnsAndInstalls) {
    const NoGameRow& c = GetParam();
    const fs::path game = MakeGameDir(c.dir);
    if (c.file && c.directory) fs::create_directory(game / c.file);
    if (c.file && !c.directory) WriteFile(game / c.file, "MZ stand-in");
    const Result result = Install({game.string()});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("warning: " + game.string() + " holds no varnok.exe") !=
                  std::string::npos,
              c.warns)
        << result.output;
    EXPECT_TRUE(fs::exists(game / "VarnokFE.exe"));
    EXPECT_TRUE(fs::exists(Entry()));

    ASSERT_EQ(Install({"--uninstall", game.string()}).status, 0);
    EXPECT_FALSE(fs::exists(game / "VarnokFE.exe"));
    EXPECT_TRUE(fs::is_empty(data_)) << "a folder was left";
}

INSTANTIATE_TEST_SUITE_P(Rows, NoGameRows,
                         testing::ValuesIn(std::vector<NoGameRow>{
                             {"no game here", nullptr, false, true},
                             {"from a CD", "VARNOK.EXE", false, false},
                             {"from a ZIP", "Varnok.exe", false, false},
                             {"a directory of the name", "varnok.exe", true, true},
                             {"a copy of it only", "varnok.exe.bak", false, true},
                         }),
                         VFE_ROW_NAMES(dir));

// The user has one menu entry: an uninstall of a directory the entry no longer names leaves it.
TEST_F(InstallFixture, UninstallKeepsTheEntryOfAnotherGameDir) {
    const fs::path a = MakeGameDir("game a"), b = MakeGameDir("game b");
    ASSERT_EQ(Install({a.string()}).status, 0);
    ASSERT_EQ(Install({b.string()}).status, 0);

    const Result result = Install({"--uninstall", a.string()});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(fs::is_empty(a));
    EXPECT_TRUE(fs::exists(b / "VarnokFE.exe"));
    EXPECT_EQ(UnescapeString(EntryKeys(ReadFile(Entry()))["Path"]), b.string());
    for (int n : kSizes)
        EXPECT_TRUE(fs::exists(Icon(n))) << Icon(n);
    EXPECT_NE(result.output.find("belongs to another game directory"), std::string::npos);
}

struct RefusalRow {
    const char* what;
    // "@missing", "@file" and "@read-only" stand for a path of that kind, in args and message.
    std::vector<std::string> args;
    int status;
    std::string message;
};

class RefusalRows : public InstallFixture, public testing::WithParamInterface<RefusalRow> {};

TEST_P(RefusalRows, RefusesWhatItCannotInstallInto) {
    const RefusalRow& c = GetParam();
    const fs::path missing = root_ / "no such dir";
    const fs::path file = root_ / "a file";
    WriteFile(file, "");
    const fs::path readOnly = MakeGameDir("read only");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const auto placed = [&](std::string text) {
        for (const auto& [mark, path] : {std::pair<std::string, fs::path>{"@missing", missing},
                                         {"@file", file},
                                         {"@read-only", readOnly}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), path.string());
        return text;
    };
    std::vector<std::string> args;
    std::string shown;
    for (const auto& a : c.args) {
        args.push_back(placed(a));
        shown += " '" + args.back() + "'";
    }
    const Result result = Install(args);
    EXPECT_EQ(result.status, c.status) << shown << "\n" << result.output;
    EXPECT_NE(result.output.find(placed(c.message)), std::string::npos) << shown << "\n"
                                                                        << result.output;
    EXPECT_TRUE(fs::is_empty(readOnly));
    EXPECT_TRUE(FilesBelow(data_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusalRows,
    testing::ValuesIn(std::vector<RefusalRow>{
        {"no argument", {}, 2, "usage: install.sh GAME_DIR"},
        {"two arguments", {"a", "b"}, 2, "usage: install.sh GAME_DIR"},
        {"a missing directory", {"@missing"}, 1, "the game directory does not exist: @missing"},
        {"uninstall from a missing directory", {"--uninstall", "@missing"}, 1, "does not exist"},
        {"a file", {"@file"}, 1, "not a directory: @file"},
        {"uninstall from a file", {"--uninstall", "@file"}, 1, "not a directory"},
        {"a read-only directory",
         {"@read-only"},
         1,
         "the game directory cannot be written: @read-only"},
        {"uninstall from a read-only directory",
         {"--uninstall", "@read-only"},
         1,
         "cannot be written"},
    }),
    VFE_ROW_NAMES(what));

} // namespace
