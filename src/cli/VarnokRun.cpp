// varnok-run: starts one profile of the launcher's store from a shortcut, Steam, Lutris or a
// terminal, through the same launch layer as the launcher's Run, and then becomes the game.
// It works in its own directory, reads the store under its shared lock and never writes it.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "cli/GameRun.h"
#include "cli/PlayerNotice.h"
#include "cli/StoreSnapshot.h"
#include "cli/Text.h"
#include "launch/DesktopEntry.h"
#include "launch/LaunchSequence.h"
#include "launch/WadStep.h"
#include "platform/DesktopTrash.h"
#include "platform/FileIo.h"
#include "platform/Identity.h"
#include "platform/ProgramStarter.h"
#include "profiles/ProfileStore.h"
#include "wad/WadNames.h"

using namespace vfe;

namespace {

constexpr const char* kHelp = R"(Usage: varnok-run [NAME]
       varnok-run --index N
       varnok-run --list
       varnok-run --print [NAME | --index N]
       varnok-run --desktop-entry NAME | --index N
       varnok-run --remove-desktop-entry NAME | --index N
       varnok-run --help | --version

Starts Varnok with one profile of the Varnok Front-End, as the launcher's Run does: it writes
.doomrc, puts the profile's WAD in place as doom1.wad (the old one goes to the trash) and starts
varnok.exe, through Wine when it is a Windows program. It then waits for the game, passing on
the signals it gets, and exits with the game's status, so that whoever started it sees the
game's life. The game's output goes to ${XDG_STATE_HOME:-~/.local/state}/VarnokFE/last-run.log;
what the game changed in .doomrc is kept for the profile until the launcher takes it in.

It works in its own directory, the game directory, whatever the current one is, and reads your
profiles from VarnokFE.ini there. It never writes that store. The launcher writes the store when
it exits, so edits made in a launcher that is still open are not seen until it exits.

  NAME                   the first profile of that name
  --index N              the profile at position N (0 is the first), for names that repeat
                         (with neither: the profile the launcher selected last; with both:
                         the profile N, which must be named NAME, as menu entries start it)
  --list                 each profile's position, name and WAD; * marks the last selected
  --print                the game's command line as a shell would run it and the WAD step a
                         run would do; changes nothing
  --desktop-entry        adds the menu entry "NAME - Varnok" that starts the profile, in
                         ${XDG_DATA_HOME:-~/.local/share}/applications; the launcher's
                         rename and delete keep it right
  --remove-desktop-entry takes that profile's menu entry away
  --                     what follows is a NAME, also one that begins with "-"

Without a terminal (a menu entry, Steam, Lutris) a failure is also shown as a desktop
notification; each one is logged in ${XDG_STATE_HOME:-~/.local/state}/VarnokFE/varnok-run.log.

Exit status: the game's own once it runs (128 and the signal's number when a signal ended it);
else, as programs that run another program say it,
125 for varnok-run's own failure (bad input, no store, no such profile, a run that failed part
of the way), 126 when the game cannot be run (no Wine, no execute permission), 127 when there
is no game.
)";

// Exit statuses of varnok-run's own, apart from the game's.
constexpr int kOwnFailure = 125;
constexpr int kCannotRun = 126;
constexpr int kNoGame = 127;

struct Options {
    enum Mode { Run, List, Print, AddEntry, RemoveEntry, Help, Version };
    Mode mode = Run;
    std::optional<std::string> name;
    std::optional<int32_t> index;
};

// The notification's title: what the player tried and did not get.
const char* gFailed = "Varnok did not start";

// On stderr, and where a player without a terminal looks; errno numbers in words.
int Fail(int code, const std::string& text) {
    const std::string words = InWords(text);
    std::fprintf(stderr, "varnok-run: %s\n", Escape(words, true).c_str());
    TellPlayer(gFailed, words);
    return code;
}

// What was printed reached its file: a full disk or a closed pipe is a failure too.
int Flushed() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    const int error = errno;
    return Fail(kOwnFailure, std::string("cannot write the output: ") + std::strerror(error));
}

// A message box's text on a terminal: its carriage returns as line ends.
std::string Lines(std::string text) {
    for (char& c : text)
        if (c == '\r') c = '\n';
    return text;
}

std::optional<int32_t> ParseIndex(std::string_view text) {
    int32_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text[0] == '-' || r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The options, or the message of what is wrong with them.
std::optional<std::string> Parse(int argc, char** argv, Options& options) {
    std::optional<std::string> mode;
    const auto setMode = [&](Options::Mode m,
                             const std::string& option) -> std::optional<std::string> {
        if (mode && *mode != option) return *mode + " and " + option + " do not go together";
        mode = option;
        options.mode = m;
        return std::nullopt;
    };
    bool names = false; // after "--"
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (names || arg.size() < 2 || arg[0] != '-') {
            if (options.name)
                return "one profile at a time: \"" + *options.name + "\" and \"" + arg + "\"";
            options.name = arg;
            continue;
        }
        std::optional<std::string> error;
        if (arg == "--") {
            names = true;
        } else if (arg == "--help" || arg == "-h") {
            options.mode = Options::Help;
            return std::nullopt;
        } else if (arg == "--version") {
            options.mode = Options::Version;
            return std::nullopt;
        } else if (arg == "--list") {
            error = setMode(Options::List, arg);
        } else if (arg == "--print") {
            error = setMode(Options::Print, arg);
        } else if (arg == "--desktop-entry") {
            error = setMode(Options::AddEntry, arg);
        } else if (arg == "--remove-desktop-entry") {
            error = setMode(Options::RemoveEntry, arg);
        } else if (arg == "--index" || arg.starts_with("--index=")) {
            std::string value;
            if (arg == "--index") {
                if (i + 1 == argc) return "--index needs a number";
                value = argv[++i];
            } else {
                value = arg.substr(8);
            }
            if (options.index) return "one --index at a time";
            options.index = ParseIndex(value);
            if (!options.index) return "--index needs a position, 0 or more: \"" + value + "\"";
        } else {
            return "unknown option " + arg;
        }
        if (error) return error;
    }
    switch (options.mode) {
    case Options::List:
        if (options.name || options.index) return "--list takes no profile";
        break;
    case Options::AddEntry:
        if (!options.name && !options.index) return "--desktop-entry needs a NAME or --index N";
        break;
    case Options::RemoveEntry:
        if (!options.name && !options.index)
            return "--remove-desktop-entry needs a NAME or --index N";
        break;
    default:
        break;
    }
    return std::nullopt;
}

// The profiles named text: typed in UTF-8, the Latin-1 characters the launcher shows (what
// menu entries carry); only where none is named so, its bytes as they are.
std::vector<int> FindByName(const TConfigCollection& configs, const std::string& text) {
    const std::optional<std::string> latin1 = Utf8ToLatin1(text);
    for (const std::optional<std::string>& wanted : {latin1, std::optional<std::string>(text)}) {
        std::vector<int> found;
        if (!wanted) continue;
        for (int i = 0; i < configs.Count(); ++i)
            if (configs.Items(i).Name == *wanted) found.push_back(i);
        if (!found.empty()) return found;
    }
    return {};
}

// A stored name or path on the terminal: UTF-8, control characters escaped.
std::string Shown(const std::string& bytes) {
    return Escape(Latin1ToUtf8(bytes));
}

// The launcher of this game directory running for this user: its edits reach the store when it
// exits. Found by its executable file, so another directory's launcher does not count; one stat
// a process (another user's executable is hidden from us anyway, but not from root). A launcher
// whose file a later install replaced runs a file without a name: its link tells the old one.
std::optional<long> OpenLauncher(const std::string& dir) {
    struct stat launcher {};
    if (::stat((dir + "/VarnokFE.exe").c_str(), &launcher) != 0) return std::nullopt;
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    const uid_t me = ::getuid();
    const long self = ::getpid();
    std::optional<long> found;
    std::string path = "/proc/";
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        path.resize(6);
        path += e->d_name;
        const std::size_t base = path.size();
        path += "/exe";
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || st.st_dev != launcher.st_dev) continue;
        if (st.st_ino != launcher.st_ino) {
            if (st.st_nlink != 0) continue;
            char link[4096];
            const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
            if (n <= 0 ||
                std::string(link, static_cast<std::size_t>(n)) != dir + "/VarnokFE.exe (deleted)")
                continue;
        }
        path.resize(base);
        const long pid = std::strtol(e->d_name, nullptr, 10);
        if (pid != self && ::stat(path.c_str(), &st) == 0 && st.st_uid == me) {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::string OpenLauncherNote(const std::string& dir) {
    const std::optional<long> pid = OpenLauncher(dir);
    if (!pid) return {};
    return "VarnokFE.exe is open (process " + std::to_string(*pid) +
           "): what was edited in it since it started is not seen here until it exits.";
}

// The first count profiles, one a line: position and name, with the WAD in a column of its own
// when withWads; * marks the row selected.
std::string ListLines(const TConfigCollection& configs, int selected, int count, bool withWads) {
    const int digits = static_cast<int>(std::to_string(configs.Count() - 1).size());
    // A name's width on the terminal: one column a character of its shown form (an escaped
    // control character takes four), whatever its UTF-8 bytes.
    const auto columns = [](const std::string& shown) {
        std::size_t n = 0;
        for (const char c : shown)
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    };
    std::size_t width = 0;
    if (withWads)
        for (int i = 0; i < count; ++i)
            width = std::max(width, columns(Shown(configs.Items(i).Name)));
    width = std::min<std::size_t>(width, 40);
    std::string out;
    for (int i = 0; i < count; ++i) {
        const TConfigItem& p = configs.Items(i);
        char head[32];
        std::snprintf(head, sizeof head, "%c %*d  ", i == selected ? '*' : ' ', digits, i);
        out += head;
        const std::string name = Shown(p.Name);
        out += name;
        if (withWads) {
            const std::size_t shown = columns(name);
            out.append(width > shown ? width - shown : 0, ' ');
            out += "  ";
            out += NoWadChosen(p.Wad) ? "-" : Shown(p.Wad);
        }
        out += '\n';
    }
    return out;
}

std::string WadStepText(const WadStepPlan& plan) {
    const std::string chosen = ShellQuoted(plan.chosen);
    switch (plan.kind) {
    case WadStepPlan::NoWad:
        return "none, the profile chooses no WAD";
    case WadStepPlan::NotThere:
        return "none, there is no file " + chosen + " (a Run may have put it in place already)";
    case WadStepPlan::NotAWad:
        return "none, " + chosen + " is no .wad file";
    case WadStepPlan::AlreadyDoom1:
        return "none, " + chosen + " is called doom1.wad already";
    case WadStepPlan::InPlace:
        return "none, doom1.wad is " + chosen + " already";
    case WadStepPlan::PutInPlace:
        break;
    }
    std::string text = "doom1.wad becomes another name of " + chosen +
                       " (a copy where no link can be made), which keeps its own name";
    if (plan.old.empty()) return text + " (there is no doom1.wad to replace)";
    std::string trashed, dropped;
    for (std::size_t i = 0; i < plan.old.size(); ++i)
        (plan.lastName[i] ? trashed : dropped) += (plan.lastName[i] ? trashed : dropped).empty()
                                                      ? ShellQuoted(plan.old[i])
                                                      : " and " + ShellQuoted(plan.old[i]);
    if (!trashed.empty())
        text += "; the old " + trashed + " goes to the trash (deleted where no trash takes it)";
    if (!dropped.empty()) text += "; " + dropped + ", another name of a file still there, goes";
    return text;
}

void PrintCommand(const std::string& dir, const StartCommand& command, bool throughWine,
                  const WadStepPlan& plan) {
    std::string line = "cd " + ShellQuoted(dir) + " &&";
    const char* user = std::getenv("WINEPREFIX");
    if (command.winePrefix)
        line += " WINEPREFIX=" + ShellQuoted(*command.winePrefix);
    else if (throughWine && user && *user)
        line += " WINEPREFIX=" + ShellQuoted(user);
    for (const std::string& arg : command.argv)
        line += " " + ShellQuoted(arg);
    // The steps before the start as shell comments, so that the whole text can be pasted.
    std::printf("%s\n# before the start: .doomrc is written from the profile\n# WAD step: %s\n",
                Escape(line).c_str(), Escape(WadStepText(plan)).c_str());
}

int AddDesktopEntry(const std::string& dir, int index, const std::string& name) {
    const std::string data = DataHome();
    if (data.empty())
        return Fail(kOwnFailure, "no home directory for the menu entry (HOME is not set)");
    // GLib refuses such an Exec, so the menu would show an entry that starts nothing.
    if (!IsUtf8(dir))
        return Fail(kOwnFailure, "no menu entry made: the game directory's path " + Escape(dir) +
                                     " is not UTF-8, and menus cannot start a program there. "
                                     "Rename it, or start varnok-run itself.");
    const std::string utf8 = Latin1ToUtf8(name);
    const std::string path = DesktopEntryPath(data, dir, index, utf8);
    if (const int error = WriteDesktopEntry(data, dir, index, utf8))
        return Fail(kOwnFailure,
                    "cannot write the menu entry " + path + ": " + std::strerror(error));
    std::printf("added the menu entry \"%s - Varnok\": %s\n", Shown(name).c_str(),
                Escape(path).c_str());
    return Flushed();
}

// The entries of this directory that start the profile at index named name; without an index,
// those made for name (the profile is gone). With byName, also the entries made by name alone
// before entries carried a position, which started the first profile of that name.
int RemoveDesktopEntry(const std::string& dir, std::optional<int> index,
                       const std::optional<std::string>& name, bool byName) {
    const std::string data = DataHome();
    const std::optional<std::string> latin1 = name ? Utf8ToLatin1(*name) : std::nullopt;
    const auto named = [&](const MenuEntry& e) {
        return !name || (latin1 && e.name == Latin1ToUtf8(*latin1)) ||
               (!latin1 && e.name == Latin1ToUtf8(*name));
    };
    bool removed = false;
    for (const MenuEntry& e : DesktopEntriesOf(data, dir)) {
        const bool position = !index || e.index == *index || (byName && e.index < 0);
        if (!position || !named(e) || ::unlink(e.path.c_str()) != 0) continue;
        std::printf("removed the menu entry \"%s - Varnok\": %s\n", Escape(e.name).c_str(),
                    Escape(e.path).c_str());
        removed = true;
    }
    if (removed) return Flushed();
    return Fail(kOwnFailure,
                "no menu entry " +
                    (name ? "\"" + Escape(Latin1ToUtf8(latin1 ? *latin1 : *name)) + " - Varnok\" "
                          : std::string()) +
                    (index ? "of the profile " + std::to_string(*index) + " " : "") +
                    "of this game directory (" + dir + ")");
}

// The profile that name and index (either may be missing) ask for, or the failure's text.
std::variant<int, std::string> Select(const TConfigCollection& configs, int last,
                                      const Options& options, const std::string& store,
                                      const std::function<const std::string&()>& note) {
    const auto then = [&] { return note().empty() ? std::string() : "\n" + note(); };
    if (options.index && *options.index >= configs.Count())
        return "there is no profile " + std::to_string(*options.index) + ": " + store + " holds " +
               std::to_string(configs.Count()) + " (0 to " + std::to_string(configs.Count() - 1) +
               ", see varnok-run --list)" + then();
    if (!options.name) return options.index ? *options.index : last;
    const std::vector<int> found = FindByName(configs, *options.name);
    if (options.index) {
        if (std::find(found.begin(), found.end(), *options.index) != found.end())
            return *options.index;
        // Moved by a delete before it that this entry has not seen: the name alone tells it.
        if (found.size() == 1) return found[0];
        return "the profile " + std::to_string(*options.index) + " is named \"" +
               Shown(configs.Items(*options.index).Name) + "\", not \"" + Escape(*options.name) +
               "\"" +
               (found.empty() ? std::string(", and no other profile is named so")
                              : ", and " + std::to_string(found.size()) +
                                    " others are: varnok-run --list shows their positions") +
               " (" + store + ")" + then();
    }
    if (!found.empty()) return found[0];
    constexpr int kShown = 30;
    std::string names = ListLines(configs, -1, std::min(kShown, configs.Count()), false);
    if (configs.Count() > kShown)
        names += "  ... and " + std::to_string(configs.Count() - kShown) +
                 " more (varnok-run --list shows them all)\n";
    names.pop_back();
    return "there is no profile named \"" + Escape(*options.name) + "\" in " + store +
           ". The profiles are:\n" + names + then();
}

// What a player without profiles in the store does first.
std::string MakeProfilesFirst(const std::string& dir) {
    return "Start VarnokFE.exe in " + dir +
           ", make your profiles and quit it; then varnok-run finds them.";
}

// Taking an entry away needs no store: its profile may be gone with it. Where the store could be
// read (configs), a name alone finds the profile's position.
int RemoveEntryOf(const std::string& dir, Options options, const TConfigCollection* configs) {
    std::optional<std::string> name = options.name;
    const bool byName = !options.index;
    if (configs && options.name && !options.index) {
        const std::vector<int> found = FindByName(*configs, *options.name);
        if (!found.empty()) {
            options.index = found[0];
            name = Latin1ToUtf8(configs->Items(found[0]).Name);
        }
    }
    return RemoveDesktopEntry(dir, options.index, name, byName);
}

// The store could not be read: missing, or failing with the read error.
int StoreReadFailed(const std::string& dir, const std::string& store,
                    const StoreReadFailure& failure) {
    if (failure.missing)
        return Fail(kOwnFailure, "there is no store " + store + " (" + failure.failure.message +
                                     "). " + MakeProfilesFirst(dir));
    // The one line puts the system's numbers in words itself, which is all the load's cause
    // adds: it would say the same twice.
    return Fail(kOwnFailure, ReadErrorText(store, failure.failure.message, true));
}

// Starts the profile at selected and waits for the game, or with print tells what a start
// would do. What would stop a run is found before anything is touched.
int StartProfile(const std::string& dir, const std::string& store, const std::string& suffix,
                 TConfigCollection& configs, int selected, bool print) {
    const TConfigItem& profile = configs.Items(selected);
    const std::optional<std::string> game = FindGame();
    if (!game)
        return Fail(kNoGame, Lines(kVarnokNotFoundText) +
                                 "\nvarnok-run looked in its own directory " + dir +
                                 ": it belongs beside varnok.exe, as VarnokFE.exe does "
                                 "(scripts/install.sh GAME_DIR puts both there).");
    const ProgramFile program = ProgramFile::At(*game);
    StartCommand command;
    if (std::optional<StartFailure> start =
            PrepareStart(program, GameArguments(profile), command)) {
        std::string text = StartFailureText(*start);
        if (start->reason == StartFailure::Reason::ProgramFailed && start->error == EACCES)
            text += " Give it that permission: chmod +x " + ShellQuoted(dir + "/" + *game);
        return Fail(kCannotRun, text);
    }
    // A read-only doom1.wad copied from any other profile's WAD is no last copy of its bytes.
    std::vector<std::string> otherWads;
    for (int i = 0; i < configs.Count(); ++i)
        if (i != selected) otherWads.push_back(configs.Items(i).Wad);
    const WadStepPlan plan = PlanWadStep(profile.Wad, otherWads);
    if (plan.readOnly)
        return Fail(kOwnFailure,
                    "Error: File access denied\nThe doom1.wad that the profile's WAD would "
                    "replace is read-only. Make it writable (chmod u+w) or move it away.");
    if (print) {
        PrintCommand(dir, command, program.windows, plan);
        return Flushed();
    }

    std::optional<NotStarted> notStarted;
    const int status =
        RunAndWait(store, suffix, selected, configs.Items(selected), otherWads, notStarted);
    if (!notStarted) return status;
    const int code = notStarted->kind == NotStarted::NoGame      ? kNoGame
                     : notStarted->kind == NotStarted::CannotRun ? kCannotRun
                                                                 : kOwnFailure;
    return Fail(code, notStarted->text);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    const std::optional<std::string> error = Parse(argc, argv, options);
    if (options.mode != Options::Run) gFailed = "varnok-run failed";
    if (error) return Fail(kOwnFailure, *error + " (varnok-run --help tells the options)");
    if (options.mode == Options::Help) {
        std::fputs(kHelp, stdout);
        return Flushed();
    }
    if (options.mode == Options::Version) {
        std::printf("varnok-run %s (Varnok Front-End)\n", VFE_VERSION);
        return Flushed();
    }

    // The game directory is the one this program lies in: shortcuts, Steam and Lutris start it
    // elsewhere.
    const std::string exe = OwnExecutablePath();
    if (SplitPath(exe).dir.empty()) return Fail(kOwnFailure, "cannot tell where varnok-run lies");
    const std::string dir = DirectoryOf(exe);
    if (::chdir(dir.c_str()) != 0)
        return Fail(kOwnFailure, "cannot enter its directory " + dir + ": " + std::strerror(errno));

    const std::string store = StorePathFromExe(dir + "/VarnokFE.exe");
    const std::optional<std::string> user = LogonName();
    const std::string suffix = MakeUserSuffix(user);
    TProfileStore snapshot(store, suffix);
    const std::optional<StoreReadFailure> failure = ReadStoreSnapshot(snapshot);
    TConfigCollection& configs = snapshot.Configs();
    const int32_t lastIndex = snapshot.LastIndex();
    if (options.mode == Options::RemoveEntry)
        return RemoveEntryOf(dir, options, failure ? nullptr : &configs);
    if (failure) return StoreReadFailed(dir, store, *failure);
    // A run from a menu entry, Steam or Lutris has no reader for the note on stderr and does not
    // pay for the search (a stat of every process); a failure still says it.
    // Said once: a failure after it does not repeat it.
    std::optional<std::string> found;
    const std::string none;
    bool said = false;
    const auto note = [&]() -> const std::string& {
        if (!found) found = OpenLauncherNote(dir);
        return said ? none : *found;
    };
    if ((options.mode != Options::Run || ::isatty(STDERR_FILENO)) && !note().empty()) {
        std::fprintf(stderr, "varnok-run: %s\n", note().c_str());
        said = true;
    }
    // The one default profile the load gives a store without the user's own.
    if (configs.Count() == 0 || (configs.Count() == 1 && configs.Items(0).Name == "Standard" &&
                                 !HoldsOwnProfiles(store, suffix)))
        return Fail(kOwnFailure, "the store " + store + " holds no profiles of yours (user " +
                                     Escape(user.value_or("unknown")) + "). " +
                                     MakeProfilesFirst(dir));
    // As the launcher selects at start.
    const int last = FirstRow(lastIndex, configs.Count());

    if (options.mode == Options::List) {
        const std::string lines = ListLines(configs, last, configs.Count(), true);
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        return Flushed();
    }
    const std::variant<int, std::string> chosen = Select(configs, last, options, store, note);
    if (const std::string* error = std::get_if<std::string>(&chosen))
        return Fail(kOwnFailure, *error);
    const int selected = std::get<int>(chosen);
    if (options.mode == Options::AddEntry)
        return AddDesktopEntry(dir, selected, configs.Items(selected).Name);

    return StartProfile(dir, store, suffix, configs, selected, options.mode == Options::Print);
}
