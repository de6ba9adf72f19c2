// The WAD step of a launch: putting the profile's chosen WAD file in place as doom1.wad in the
// current directory, by the WAD name rules (wad/WadNames.h).
#pragma once

#include <string>
#include <vector>

#include "platform/Trash.h"

namespace vfe {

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
    std::vector<bool> copyKept;   // for each old file: a copy of a WAD another profile keeps
    bool readOnly = false;        // one of them is read-only: the step stops with code 5
};
WadStepPlan PlanWadStep(const std::string& wad, const std::vector<std::string>& otherWads = {});
// PutWadInPlace by a plan made just before, so that what the plan asked (the old files' bytes
// against the kept WADs', which reads them whole) is not asked twice.
void PutWadInPlace(const WadStepPlan& plan, Trash* trash = nullptr);

} // namespace vfe
