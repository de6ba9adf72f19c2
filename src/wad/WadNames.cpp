// The WAD name rules: stored paths read on this system, the ".wad" mask, and the file behind a
// link, followed only where the link is trusted.
#include "wad/WadNames.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileIo.h"
#include "platform/GameDir.h"

namespace vfe {

namespace {

// A link is followed only where its owner is this user or the owner of its directory: one that
// another user planted in a shared game directory could name any file of this user's.
bool TrustedLink(const std::string& link, const struct stat& st) {
    if (st.st_uid == ::geteuid()) return true;
    struct stat dir {};
    return ::stat(DirectoryOf(link).c_str(), &dir) == 0 && dir.st_uid == st.st_uid;
}

} // namespace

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
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
        if (S_ISREG(st.st_mode)) return at;
        if (!S_ISLNK(st.st_mode) || !TrustedLink(at, st)) return std::nullopt;
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
        const std::string to(target.data(), static_cast<size_t>(n));
        at = to.starts_with('/') ? to : SplitPath(at).dir + to;
    }
    return std::nullopt;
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
