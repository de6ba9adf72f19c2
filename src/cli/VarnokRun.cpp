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
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/DesktopEntry.h"
#include "cli/GameRun.h"
#include "cli/PlayerNotice.h"
#include "cli/StoreSnapshot.h"
#include "cli/Text.h"
#include "launch/LaunchSequence.h"
#include "launch/WadStep.h"
#include "platform/DesktopTrash.h"
#include "platform/FileIo.h"
#include "platform/Identity.h"
#include "platform/ProgramStarter.h"
#include "profiles/ProfileStore.h"

using namespace vfe;

namespace {

constexpr const char* kHelp = R"(Usage: varnok-run [NAME]
       varnok-run --index N
       varnok-run --list
       varnok-run --print [NAME | --index N]
       varnok-run --desktop-entry NAME | --index N
       varnok-run --remove-desktop-entry NAME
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
                         (with neither: the profile the launcher selected last)
  --list                 each profile's position, name and WAD; * marks the last selected
  --print                the game's command line as a shell would run it and the WAD step a
                         run would do; changes nothing
  --desktop-entry        adds the menu entry "NAME - Varnok" that starts the profile, in
                         ${XDG_DATA_HOME:-~/.local/share}/applications
  --remove-desktop-entry takes that menu entry away
  --                     what follows is a NAME, also one that begins with "-"

Exit status: the game's own once it runs (128 and the signal's number when a signal ended it);
2 for bad input (no store, no such profile, no game, no Wine ...), with nothing touched; 1 when
a run failed part of the way.
)";

struct Options {
    enum Mode { Run, List, Print, AddEntry, RemoveEntry, Help, Version };
    Mode mode = Run;
    std::optional<std::string> name;
    std::optional<int32_t> index;
};

// On stderr, and where a player without a terminal looks.
int Fail(int code, const std::string& text) {
    std::fprintf(stderr, "varnok-run: %s\n", Escape(text, true).c_str());
    TellPlayer("Varnok did not start", text);
    return code;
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
    if (options.name && options.index) return "a NAME or --index, not both";
    switch (options.mode) {
    case Options::List:
        if (options.name || options.index) return "--list takes no profile";
        break;
    case Options::AddEntry:
        if (!options.name && !options.index) return "--desktop-entry needs a NAME or --index N";
        break;
    case Options::RemoveEntry:
        if (!options.name) return "--remove-desktop-entry needs the NAME of the entry";
        break;
    default:
        break;
    }
    return std::nullopt;
}

// The first profile whose name is text: its bytes as they are, or, typed in UTF-8, the Latin-1
// characters the launcher shows. -1 when there is none.
int FindByName(const TConfigCollection& configs, const std::string& text) {
    const std::optional<std::string> latin1 = Utf8ToLatin1(text);
    for (const std::optional<std::string>& wanted : {std::optional<std::string>(text), latin1}) {
        if (!wanted) continue;
        for (int i = 0; i < configs.Count(); ++i)
            if (configs.Items(i).Name == *wanted) return i;
    }
    return -1;
}

std::string Shown(const std::string& bytes) {
    return Latin1ToUtf8(bytes);
}

// The first count profiles, one a line: position and name, with the WAD in a column of its own
// when withWads; * marks the row selected.
std::string ListLines(const TConfigCollection& configs, int selected, int count, bool withWads) {
    const int digits = static_cast<int>(std::to_string(configs.Count() - 1).size());
    std::size_t width = 0;
    for (int i = 0; i < count; ++i)
        width = std::max(width, configs.Items(i).Name.size());
    width = std::min<std::size_t>(width, 40);
    std::string out;
    for (int i = 0; i < count; ++i) {
        const TConfigItem& p = configs.Items(i);
        char head[32];
        std::snprintf(head, sizeof head, "%c %*d  ", i == selected ? '*' : ' ', digits, i);
        out += head;
        out += Shown(p.Name);
        if (withWads) {
            // The names are 8-bit: one byte is one character wide.
            out.append(width > p.Name.size() ? width - p.Name.size() : 0, ' ');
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
                line.c_str(), WadStepText(plan).c_str());
}

int AddDesktopEntry(const std::string& dir, const std::string& exe, const std::string& name) {
    const std::string data = DataHome();
    if (data.empty()) return Fail(2, "no home directory for the menu entry (HOME is not set)");
    const std::string shown = Shown(name);
    const std::string path = DesktopEntryPath(data, dir, shown);
    const std::string text = DesktopEntryText(dir, exe, shown);
    std::error_code ec;
    std::filesystem::create_directories(DirectoryOf(path), ec);
    if (const int error = ReplaceAtomically(path, text))
        return Fail(2, "cannot write the menu entry " + path + ": " + std::strerror(error));
    std::printf("added the menu entry \"%s - Varnok\": %s\n", shown.c_str(), path.c_str());
    return 0;
}

int RemoveDesktopEntry(const std::string& dir, const std::string& name) {
    const std::string data = DataHome();
    // As added (the stored name shown in UTF-8), whether typed in UTF-8 or as the stored bytes.
    std::vector<std::string> forms;
    if (IsUtf8(name)) forms.push_back(name);
    if (Latin1ToUtf8(name) != name) forms.push_back(Latin1ToUtf8(name));
    bool removed = false;
    for (const std::string& form : forms) {
        const std::string path = DesktopEntryPath(data, dir, form);
        if (data.empty() || ::unlink(path.c_str()) != 0) continue;
        std::printf("removed the menu entry \"%s - Varnok\": %s\n", form.c_str(), path.c_str());
        removed = true;
    }
    if (removed) return 0;
    return Fail(2, "no menu entry \"" + Shown(forms.empty() ? name : forms.front()) +
                       " - Varnok\" of this game directory (" + dir + ")");
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (std::optional<std::string> error = Parse(argc, argv, options))
        return Fail(2, *error + " (varnok-run --help tells the options)");
    if (options.mode == Options::Help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (options.mode == Options::Version) {
        std::printf("varnok-run %s (Varnok Front-End)\n", VFE_VERSION);
        return 0;
    }

    // The game directory is the one this program lies in: shortcuts, Steam and Lutris start it
    // elsewhere.
    const std::string exe = OwnExecutablePath();
    if (SplitPath(exe).dir.empty()) return Fail(2, "cannot tell where varnok-run lies");
    const std::string dir = DirectoryOf(exe);
    if (::chdir(dir.c_str()) != 0)
        return Fail(2, "cannot enter its directory " + dir + ": " + std::strerror(errno));
    if (options.mode == Options::RemoveEntry) return RemoveDesktopEntry(dir, *options.name);

    const std::string store = StorePathFromExe(dir + "/VarnokFE.exe");
    TConfigCollection configs;
    int32_t lastIndex = 0;
    if (std::optional<StoreReadFailure> failure =
            ReadStoreSnapshot(store, MakeUserSuffix(LogonName()), configs, lastIndex)) {
        if (failure->missing)
            return Fail(2, "there is no store " + store + " (" + failure->message +
                               "). Start VarnokFE.exe in " + dir +
                               ", make your profiles and quit it; then varnok-run finds them.");
        return Fail(2, "Error by reading .INI file! \"" + store + "\": " + failure->message);
    }
    // As the launcher selects at start.
    const int last = lastIndex < 0 || lastIndex >= configs.Count() ? 0 : lastIndex;

    if (options.mode == Options::List) {
        const std::string lines = ListLines(configs, last, configs.Count(), true);
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        return 0;
    }
    int selected = last;
    if (options.index) {
        if (*options.index >= configs.Count())
            return Fail(2, "there is no profile " + std::to_string(*options.index) + ": " + store +
                               " holds " + std::to_string(configs.Count()) + " (0 to " +
                               std::to_string(configs.Count() - 1) + ", see varnok-run --list)");
        selected = *options.index;
    } else if (options.name) {
        selected = FindByName(configs, *options.name);
        if (selected < 0) {
            constexpr int kShown = 30;
            std::string names = ListLines(configs, -1, std::min(kShown, configs.Count()), false);
            if (configs.Count() > kShown)
                names += "  ... and " + std::to_string(configs.Count() - kShown) +
                         " more (varnok-run --list shows them all)\n";
            names.pop_back();
            return Fail(2, "there is no profile named \"" + *options.name + "\" in " + store +
                               ". The profiles are:\n" + names);
        }
    }
    const TConfigItem& profile = configs.Items(selected);
    if (options.mode == Options::AddEntry) return AddDesktopEntry(dir, exe, profile.Name);

    // What would stop a run is found before anything is touched.
    const std::optional<std::string> game = FindGame();
    if (!game)
        return Fail(2, Lines(kVarnokNotFoundText) + "\nvarnok-run looked in its own directory " +
                           dir +
                           ": it belongs beside varnok.exe, as VarnokFE.exe does "
                           "(scripts/install.sh GAME_DIR puts both there).");
    const ProgramFile program = ProgramFile::At(*game);
    StartCommand command;
    if (std::optional<StartFailure> failure =
            PrepareStart(program, GameArguments(profile), command)) {
        std::string text = StartFailureText(*failure);
        if (failure->reason == StartFailure::Reason::ProgramFailed && failure->error == EACCES)
            text += " Give it that permission: chmod +x " + ShellQuoted(dir + "/" + *game);
        return Fail(2, text);
    }
    const WadStepPlan plan = PlanWadStep(profile.Wad);
    if (plan.readOnly)
        return Fail(2, "Error: File access denied\nThe doom1.wad that the profile's WAD would "
                       "replace is read-only. Make it writable (chmod u+w) or move it away.");
    if (options.mode == Options::Print) {
        PrintCommand(dir, command, program.windows, plan);
        return 0;
    }

    return RunAndWait(store, MakeUserSuffix(LogonName()), selected, configs.Items(selected));
}
