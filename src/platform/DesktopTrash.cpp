// Where the trash lies (the data directory, the mount table) and what its info file says (the
// path percent-encoded, the local time), as the freedesktop.org trash rules lay them out; the
// link itself is Trash's.
#include "platform/DesktopTrash.h"

#include "platform/FileIo.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Identity.h"

namespace vfe {

namespace {

// The device of path, or of its nearest ancestor that exists: the trash may not exist yet.
bool DeviceOf(std::string path, dev_t& device) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || path == "/") return false;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

// A mount point of /proc/self/mountinfo as the kernel escapes it (\040 for a blank ...).
std::string Unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The top directory of dir's file system: the longest mount point of this process's mount table
// that holds dir after resolving it; empty when there is none.
std::string TopDirectory(const std::string& dir) {
    char real[PATH_MAX];
    if (!::realpath(dir.c_str(), real)) return {};
    const std::string path = real;
    std::ifstream table("/proc/self/mountinfo");
    std::string best;
    for (std::string line; std::getline(table, line);) {
        // "<id> <parent> <major:minor> <root> <mount point> ..."
        std::istringstream fields(line);
        std::string field;
        for (int k = 0; k < 5; ++k)
            fields >> field;
        if (!fields) continue;
        const std::string mount = Unescaped(field);
        const bool holds =
            mount == "/" || path == mount || (path.starts_with(mount) && path[mount.size()] == '/');
        if (holds && mount.size() > best.size()) best = mount;
    }
    return best;
}

// Every byte but the unreserved ones of URLs (letters, digits, "-._~") and "/" as %XX.
std::string PercentEncoded(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// The .trashinfo of a file deleted at now; path is absolute for the home trash and relative to
// the top directory for a trash there, as the freedesktop.org trash rules recommend, so that the
// medium may move.
std::string InfoText(const std::string& path, std::time_t now) {
    std::tm local{};
    char date[32] = "";
    if (::localtime_r(&now, &local)) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + PercentEncoded(path) + "\nDeletionDate=" + date + "\n";
}

} // namespace

TrashedFile TDesktopTrash::Link(const std::string& path) {
    std::string file = path;
    if (!file.starts_with('/')) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        file = std::string(cwd) + "/" + file;
    }
    file = std::filesystem::path(file).lexically_normal().string();
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {};
    const std::time_t now = clock_ ? clock_() : std::time(nullptr);

    // Only a trash on the file's own file system can take a link of it.
    const std::string dataHome = DataHome();
    dev_t homeDevice = 0;
    if (!dataHome.empty() && DeviceOf(dataHome, homeDevice) && homeDevice == st.st_dev) {
        if (MakeDirectories(dataHome, 0777) != 0) return {};
        return LinkIntoTrashDir(file, dataHome + "/Trash", InfoText(file, now));
    }
    const std::string top = TopDirectory(SplitPath(file).dir);
    if (top.empty()) return {};
    const std::string prefix = top.ends_with('/') ? top : top + '/';
    const std::string relative = file.starts_with(prefix) ? file.substr(prefix.size()) : file;
    for (const std::string& dir : TopDirTrashes(top, ::geteuid()))
        if (TrashedFile entry = LinkIntoTrashDir(file, dir, InfoText(relative, now))) return entry;
    return {};
}

Trash& UserTrash() {
    static TDesktopTrash trash;
    return trash;
}

} // namespace vfe
