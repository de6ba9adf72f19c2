// The game settings file .doomrc: 37 lines in the game's order, values from column 27, CRLF,
// and after them the lines the game keeps there of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "profiles/ConfigItem.h"

namespace vfe {

// A line of the file: the game's key and the field whose value it shows.
struct DoomRcLine {
    std::string_view key;
    FieldMember field;
    bool inverted = false; // a flag the game reads the other way round (detaillevel 0 is high)
};
// The 37 lines in the game's order.
std::span<const DoomRcLine> DoomRcLines();
// The line of the launcher's with key; none for any other key.
const DoomRcLine* DoomRcLineOf(std::string_view key);

// The classic engines scan each line with "%79s %[^\n]" into a 100-byte buffer: a longer value
// overruns the game's stack while it reads its settings. The quotes and 80 characters fit.
inline constexpr std::size_t kMaxMacroLength = 80;

// The value of one line as the file holds it: a number, a flag's digit, a macro in quotes.
std::string DoomRcValue(const TConfigItem& profile, const DoomRcLine& line);

// The bytes of the file for a profile; a chat macro is written with at most its first 80
// characters, which is what the game can hold.
std::string DoomRcText(const TConfigItem& profile);

// Creates or truncates path and writes DoomRcText into it, followed by the setting lines the
// game added there of its own (keys the launcher does not write, each once with its last value,
// at most 16 KiB of them, CRLF like the rest); throws InOutError on the first failure (create,
// write or close) with the code and message of the error table. It never
// writes through a link and never waits for a reader: a link, FIFO or socket at path is
// replaced by a new regular file (the name itself, not what a link names), or, where the
// directory does not allow that, left as it is with the failure thrown. A device is refused.
void WriteDoomRc(const TConfigItem& profile, const std::string& path = ".doomrc");

// Which file a Run wrote and how it stood then. Taken before the game starts: a game that quits
// at once may rewrite the file before its starter looks again.
struct DoomRcStamp {
    unsigned long long dev = 0, ino = 0, size = 0;
    long long mtime = 0; // nanoseconds
};
// The stamp of the regular file at path; none for anything else.
std::optional<DoomRcStamp> StampDoomRc(const std::string& path = ".doomrc");

// The most a .doomrc may hold to be read back: the game's own lines beside the 37 fit many
// times over.
inline constexpr std::size_t kMaxDoomRcSize = 64 * 1024;

// Reads the .doomrc at path into bytes: 0, or an errno. Only a regular file, never through a
// link or by waiting on a FIFO, and only one of at most kMaxDoomRcSize bytes (EFBIG otherwise).
int ReadDoomRc(const std::string& path, std::string& bytes);

} // namespace vfe
