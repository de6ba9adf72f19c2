// The WAD name rules: stored paths read on this system, the ".wad" mask, and the file behind a
// link, followed only where the link is trusted.
#include "wad/WadNames.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "platform/FileIo.h"
#include "platform/GameDir.h"

namespace vfe {

std::string WadPathToLocal(const std::string& wad) {
    std::string local = wad;
    std::replace(local.begin(), local.end(), '\\', '/');
    return local;
}

bool NoWadChosen(const std::string& wad) {
    return std::all_of(wad.begin(), wad.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

bool IsWadFileName(std::string_view name) {
    return name.size() >= 4 && SameNameWithoutCase(name.substr(name.size() - 4), ".wad");
}

std::string WadFileName(const std::string& wad) {
    std::size_t pos = wad.find_last_of("\\:/");
    return pos == std::string::npos ? wad : wad.substr(pos + 1);
}

std::optional<std::string> WadFileBehind(const std::string& path) {
    std::string at = path;
    struct stat st {};
    if (FollowLinks(at) != 0 || ::lstat(at.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return at;
}

std::string StoredWadInGameDir(const std::string& wad) {
    const std::string local = WadPathToLocal(wad);
    struct stat st {};
    // Only a path that names nothing any more is looked for again: a directory or a file that
    // cannot be reached is what the path names, and the step leaves it alone.
    if (::lstat(local.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return local;
    const std::string name = WadFileName(wad);
    if (name.empty() || name == "." || name == "..") return local;
    if (std::optional<std::string> here = FindFileWithoutCase(".", name)) return *here;
    return local;
}

} // namespace vfe
