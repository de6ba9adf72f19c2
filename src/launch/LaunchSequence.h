// The launch sequence: command line, .doomrc, the WAD step and the game start. It shows
// nothing; it reports its outcome for the window to turn into a message box.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launch/DoomRc.h"
#include "platform/ProgramStarter.h"
#include "platform/Trash.h"
#include "profiles/ConfigItem.h"

namespace vfe {

// The message shown when varnok.exe is missing (91 characters, one carriage return).
extern const char* const kVarnokNotFoundText;

// The switches for the game, e.g. "-grabmouse -novertmouse -2 -width 320 -height 240".
std::string BuildCommandLine(const TConfigItem& profile);
// The same split at its blanks, as the game gets them.
std::vector<std::string> GameArguments(const TConfigItem& profile);

// The game of the current directory as the launch finds it: "varnok.exe" without letter case,
// a regular file, under the name the directory holds; none when there is no such file.
std::optional<std::string> FindGame();

// Throws the InOutError that writing the game settings file at path would meet at its start (a
// directory in its place, a read-only file, no permission to write it or to create it), without
// writing anything.
void CheckDoomRcWritable(const std::string& path);

struct LaunchResult {
    enum Kind { Started, NotFound, Failed, CannotStart };
    Kind kind = Started;
    // The text of the box to show: kVarnokNotFoundText, "Error: " + the failure's message, or
    // the starter's own sentence for a game it cannot start (in the locale's encoding, as file
    // names and the system's texts are); empty when the game was started.
    std::string boxText;
    // The .doomrc as written, before the game started (none when the game did not start).
    std::optional<DoomRcStamp> written;
};

// Runs the whole sequence in the current directory. The settings file, the WAD step, the game and
// its start are checked first: a Run that would fail, find no game or not start it writes
// nothing. A doom1.wad that the chosen WAD replaces and that is the last name of its data goes to
// trash when one is given and takes it; else it is deleted.
// otherWads: the other profiles' stored WAD paths, whose copies are kept elsewhere.
LaunchResult RunLaunchSequence(const TConfigItem& profile, ProgramStarter& starter,
                               Trash* trash = nullptr,
                               const std::vector<std::string>& otherWads = {});

} // namespace vfe
