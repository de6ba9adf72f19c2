// The launch sequence: command line, .doomrc, the WAD step and the game start. It shows
// nothing; it reports its outcome for the window to turn into a message box.
#pragma once

#include <string>

#include "platform/ProgramStarter.h"
#include "platform/Trash.h"
#include "profiles/ConfigItem.h"

namespace vfe {

// The message shown when varnok.exe is missing (91 characters, one carriage return).
extern const char* const kVarnokNotFoundText;

// The switches for the game, e.g. "-grabmouse -novertmouse -2 -width 320 -height 240".
std::string BuildCommandLine(const TConfigItem& profile);

struct LaunchResult {
    enum Kind { Started, NotFound, Failed };
    Kind kind = Started;
    // The text of the box to show: kVarnokNotFoundText, or "Error: " + the failure's message;
    // empty when the game was started.
    std::string boxText;
};

// Runs the whole sequence in the current directory. The doom1.wad that the chosen WAD replaces
// goes to trash when one is given and takes it; else it is deleted.
LaunchResult RunLaunchSequence(const TConfigItem& profile, ProgramStarter& starter,
                               Trash* trash = nullptr);

} // namespace vfe
