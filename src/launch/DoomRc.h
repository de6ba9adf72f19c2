// The game settings file .doomrc: 37 lines in the game's order, values from column 27, CRLF.
#pragma once

#include <string>

#include "profiles/ConfigItem.h"

namespace vfe {

// The bytes of the file for a profile; a chat macro is written with at most its first 80
// characters, which is what the game can hold.
std::string DoomRcText(const TConfigItem& profile);

// Creates or truncates path and writes DoomRcText into it; throws InOutError on the first
// failure (create, write or close) with the code and message of the error table.
void WriteDoomRc(const TConfigItem& profile, const std::string& path = ".doomrc");

} // namespace vfe
