// The WAD step of a launch: putting the profile's chosen WAD file in place as doom1.wad in the
// current directory, and the reading of stored WAD paths on this platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// Blanks and control characters only (codes 0 to 32): the profile chooses no WAD.
bool NoWadChosen(const std::string& wad);
// A name that ends in ".wad" in any letter case: a file the WAD step takes.
bool IsWadFileName(std::string_view name);

// The regular file that path names, a link followed to its end where each link on the way
// belongs to this user or to the owner of the directory that holds it (the kernel's rule for
// links in shared directories, applied everywhere), as players link in the WADs a package
// installs elsewhere. nullopt for anything else: no file, a directory, a device, a loop, a link
// another user planted.
std::optional<std::string> WadFileBehind(const std::string& path);

// The file the WAD step takes for a stored path, as a path of this system: the stored path
// itself, or, where nothing is there any more, the file of that name in the current directory
// (a game directory moved with its WADs). The stored path when neither is there.
std::string StoredWadInGameDir(const std::string& wad);

// Puts the file at wad in place as "doom1.wad" in the current directory, keeping it under its
// own name: doom1.wad becomes another name of it (a hard link), or a copy where no link can be
// made (a file system without links, the kernel's protection of other users' files, another
// file system). A link at wad is followed (WadFileBehind) and its target is what doom1.wad names
// or copies, with the target's mode; where the file system takes no mode the copy keeps the one
// it came with. Either is made under a temporary name beside doom1.wad and renamed over it, so
// doom1.wad is at every moment the old file or the chosen one, whole. Does nothing when wad is
// blank, names no regular file whose name ends in ".wad" (any case), names a file called
// "DOOM1.WAD" (any case) wherever it lies, or names the file doom1.wad already is.
//
// Every file of the current directory whose name is "doom1.wad" without letter case is an old
// one, as on Windows; the others ("DOOM1.WAD", "Doom1.wad" ...) are removed once the chosen file
// is in place, so that no case-blind lookup of the game finds an old one. An old file that is
// the last of its data is linked into trash first when one is given and takes it; one whose data
// is kept elsewhere (another name of a WAD still there, or a copy of one that an earlier Run
// made) just goes, whatever its mode. When neither a link nor a copy can be made, nothing changes
// and nothing is reported. Throws InOutError code 5, before anything changes, when an old file
// is read-only (no write bit) and the last of its data. otherWads are the stored WAD paths of the
// other profiles: a copy of one of them is kept elsewhere too.
void PutWadInPlace(const std::string& wad, Trash* trash = nullptr,
                   const std::vector<std::string>& otherWads = {});

// What PutWadInPlace would do with wad now, found without changing anything.
struct WadStepPlan {
    enum Kind {
        NoWad,        // blank: no WAD chosen
        NotThere,     // no regular file at the path (an earlier Run may have moved it)
        NotAWad,      // a file whose name does not end in ".wad"
        AlreadyDoom1, // the file is called doom1.wad already
        InPlace,      // doom1.wad already is the file (an earlier Run put it there)
        PutInPlace,   // the file becomes doom1.wad
    };
    Kind kind = NoWad;
    // The file as a path of this system (StoredWadInGameDir), with a link followed to the file
    // behind it.
    std::string chosen;
    std::vector<std::string> old; // for PutInPlace: the old files it replaces, the exact name first
    std::vector<bool> lastName;   // for each old file: the last of its data (goes to trash)
    bool readOnly = false;        // one of them is read-only: the step stops with code 5
};
WadStepPlan PlanWadStep(const std::string& wad, const std::vector<std::string>& otherWads = {});

} // namespace vfe
