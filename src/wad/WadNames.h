// The WAD name rules that the WAD step and the WAD page share: a stored WAD path read on this
// system, its file name, the ".wad" mask, the file behind a link and the stored path found again
// in the game directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

} // namespace vfe
