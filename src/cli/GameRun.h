// varnok-run's Run: the launch sequence with the game's output going to the log of the last run,
// then a wait for the game that passes signals on to it, keeps what it changed in .doomrc for the
// launcher, and tells a game that failed at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profiles/ConfigItem.h"

namespace vfe {

// Why a run started no game: none found, one that could not be run, or a step before it failed.
struct NotStarted {
    enum Kind { NoGame, CannotRun, Failed } kind = Failed;
    std::string text; // the window's box text, its lines ended by '\n'
};

// Runs profile, the profile at index of the store's section, in the current directory, with the
// game values the launcher has not yet taken in; otherWads are the other profiles' stored WADs
// (a read-only doom1.wad copied from one of them is no last copy). The game's exit status for
// varnok-run's caller: its own, 128 and the signal's number for a game ended by a signal. When no
// game started, notStarted says why (and nothing was told yet).
int RunAndWait(const std::string& store, const std::string& section, int32_t index,
               TConfigItem& profile, const std::vector<std::string>& otherWads,
               std::optional<NotStarted>& notStarted);

} // namespace vfe
