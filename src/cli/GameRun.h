// varnok-run's Run: the launch sequence with the game's output going to the log of the last run,
// then a wait for the game that passes signals on to it, keeps what it changed in .doomrc for the
// launcher, and tells a game that failed at once.
#pragma once

#include <cstdint>
#include <string>

#include "profiles/ConfigItem.h"

namespace vfe {

// Runs profile, the profile at index of the store's section, in the current directory, with the
// game values the launcher has not yet taken in. The exit status for varnok-run's caller: the
// game's own, 128 and the signal's number for a game ended by a signal; 1 when nothing was
// started (the reason on stderr).
int RunAndWait(const std::string& store, const std::string& section, int32_t index,
               TConfigItem& profile);

} // namespace vfe
