// varnok-run's start and wait for the game.
#include "cli/GameRun.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "cli/PlayerNotice.h"
#include "launch/LaunchSequence.h"
#include "launch/RunLog.h"
#include "launch/RunRecord.h"
#include "platform/DesktopTrash.h"
#include "platform/ProgramStarter.h"

namespace vfe {

namespace {

// The game while it runs, and a signal that came before it did.
volatile sig_atomic_t g_game = 0;
volatile sig_atomic_t g_early = 0;
volatile sig_atomic_t g_passed = 0;

// Whoever signals varnok-run means the game: the game has a process group of its own, so a
// terminal's Ctrl+C and a session's SIGTERM reach only this process.
void PassOn(int signal) {
    g_passed = 1;
    if (g_game > 0)
        ::kill(static_cast<pid_t>(g_game), signal);
    else
        g_early = signal;
}

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// On stderr, and where a player without a terminal looks: the sentence as the summary, the
// game's last lines as the body without the blank line that sets them off on a terminal.
void TellEarlyFailure(const std::string& text) {
    std::fprintf(stderr, "varnok-run: %s\n", text.c_str());
    const std::size_t end = text.find('\n');
    const std::size_t body = end == std::string::npos ? end : text.find_first_not_of('\n', end);
    TellPlayer(text.substr(0, end), body == std::string::npos ? "" : text.substr(body));
}

} // namespace

int RunAndWait(const std::string& store, const std::string& section, int32_t index,
               TConfigItem& profile, const std::vector<std::string>& otherWads,
               std::optional<NotStarted>& notStarted) {
    const RunProfile ran{store, section, index, profile.Name};
    // The last game's values first, then this profile's that wait for the launcher: this run
    // writes what the game left, as the launcher's next Run will.
    CollectLastRun(".doomrc", [](const RunRecord::Outcome&) { return false; });
    const PendingValues pending = PendingValues::Load(store, section);
    ApplyGameChanges(profile, pending.For(index, profile.Name));

    struct sigaction action {};
    action.sa_handler = PassOn;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kPassedOn)
        ::sigaction(signal, &action, nullptr);

    DetachedStarter starter;
    RunLog log = RunLog::Open();
    starter.PrepareNextStart(log.Fd(), /*watch=*/true);
    const LaunchResult result = RunLaunchSequence(profile, starter, &UserTrash(), otherWads);
    // The game's own time, as the window counts it: a long WAD copy before it is not the game's.
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<WatchedProgram> game = starter.TakeStarted();
    if (game) log.Name();
    if (result.kind != LaunchResult::Started) {
        std::string text = result.boxText;
        for (char& c : text)
            if (c == '\r') c = '\n';
        notStarted = NotStarted{result.kind == LaunchResult::NotFound      ? NotStarted::NoGame
                                : result.kind == LaunchResult::CannotStart ? NotStarted::CannotRun
                                                                           : NotStarted::Failed,
                                text};
        return 0;
    }
    if (!game) {
        notStarted = NotStarted{NotStarted::CannotRun, "the game was not started"};
        return 0;
    }
    g_game = game->Pid();
    if (g_early) ::kill(game->Pid(), g_early);
    if (result.written) RunRecord::Write(ran, profile, ".doomrc", *result.written, game->Pid());

    const ProgramEnd end = game->Wait();
    g_game = 0;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The launcher that opens this store next takes them in.
    CollectLastRun(".doomrc", [](const RunRecord::Outcome&) { return false; });
    // A game stopped on its player's word (Ctrl+C, the session's end) did not fail.
    if (const std::optional<std::string> text = EarlyFailureText(end, seconds, log.Path());
        text && !g_passed)
        TellEarlyFailure(*text);
    return end.bySignal ? 128 + end.value : end.value;
}

} // namespace vfe
