// The WAD step of a launch: putting the profile's chosen WAD file in place as doom1.wad in the
// current directory, and the reading of stored WAD paths on this platform.
#pragma once

#include <string>
#include <vector>

#include "platform/Trash.h"

namespace vfe {

// A stored WAD path as a path of this system. Stored paths follow the Windows form (the WAD list
// joins folder and name with a backslash, and a store may come from Windows), so every
// backslash is read as a directory separator: "/home/u/game\x.wad" -> "/home/u/game/x.wad".
// A drive path such as "C:\games\x.wad" becomes the relative "C:/games/x.wad", which names no
// file here unless one was made so. Forward slashes stay as they are.
std::string WadPathToLocal(const std::string& wad);

// The file-name part of a stored WAD path: the text after the last backslash, colon or slash;
// the whole text when there is none.
std::string WadFileName(const std::string& wad);

// Puts the file at wad in place as "doom1.wad" in the current directory. Does nothing when wad
// is blank, does not name a regular file whose name ends in ".wad" (any case), or names a file
// called "DOOM1.WAD" (any case) wherever it lies.
//
// Every file of the current directory whose name is "doom1.wad" without letter case is the old
// one, as on Windows. The exact "doom1.wad" is replaced atomically, so a failed move leaves it
// where it was; such a failure is not reported. The others ("DOOM1.WAD", "Doom1.wad" ...) are
// removed once the chosen file is in place, so that no case-blind lookup of the game finds an
// old one. Each old file is linked into trash first when one is given and takes it; a file that
// is not kept there is deleted. Throws InOutError code 5 when an old file is read-only (no write
// bit), before anything moves.
void PutWadInPlace(const std::string& wad, Trash* trash = nullptr);

// What PutWadInPlace would do with wad now, found without changing anything.
struct WadStepPlan {
    enum Kind {
        NoWad,        // blank: no WAD chosen
        NotThere,     // no regular file at the path (an earlier Run may have moved it)
        NotAWad,      // a file whose name does not end in ".wad"
        AlreadyDoom1, // the file is called doom1.wad already
        PutInPlace,   // the file becomes doom1.wad
    };
    Kind kind = NoWad;
    std::string chosen;           // the file as a path of this system (WadPathToLocal)
    std::vector<std::string> old; // for PutInPlace: the old files it replaces, the exact name first
    bool readOnly = false;        // one of them is read-only: the step stops with code 5
};
WadStepPlan PlanWadStep(const std::string& wad);

// Moves from onto to, replacing to atomically; across file systems it copies to a temporary
// file beside to, syncs it, renames it over to and then removes from. Returns false (and leaves
// to as it was) when the move fails.
bool MoveFileReplacing(const std::string& from, const std::string& to);

} // namespace vfe
