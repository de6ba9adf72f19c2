// Linking into a trash directory: the name is reserved by its info file, the hard link follows,
// and each step is synced so that a power cut after the caller's rename finds the file in the
// trash.
#include "platform/Trash.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/FileIo.h"

namespace vfe {

namespace {

// A directory of this user's own, made with mode 0700 when missing; never a link.
bool OwnDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// "doom1.wad" -> "doom1.<n>.wad"; a name without an extension (or a dot file) gets ".<n>".
std::string NumberedName(const std::string& name, int n) {
    if (n == 1) return name;
    const std::size_t dot = name.rfind('.');
    const std::string number = "." + std::to_string(n);
    if (dot == std::string::npos || dot == 0) return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

} // namespace

TrashedFile::TrashedFile(std::string file, std::string info)
    : file_(std::move(file)), info_(std::move(info)) {}

TrashedFile::TrashedFile(TrashedFile&& other) noexcept
    : file_(std::exchange(other.file_, {})), info_(std::exchange(other.info_, {})) {}

TrashedFile& TrashedFile::operator=(TrashedFile&& other) noexcept {
    if (this != &other) {
        Drop();
        file_ = std::exchange(other.file_, {});
        info_ = std::exchange(other.info_, {});
    }
    return *this;
}

TrashedFile::~TrashedFile() {
    Drop();
}

void TrashedFile::Keep() {
    file_.clear();
    info_.clear();
}

void TrashedFile::Drop() {
    // The link first: an info file without its file is what a file manager skips.
    if (!file_.empty()) Calls().unlink(file_.c_str());
    if (!info_.empty()) Calls().unlink(info_.c_str());
    file_.clear();
    info_.clear();
}

TrashedFile LinkIntoTrashDir(const std::string& file, const std::string& dir,
                             std::string_view infoText) {
    const std::string files = dir + "/files", info = dir + "/info";
    if (!OwnDirectory(dir) || !OwnDirectory(files) || !OwnDirectory(info)) return {};
    const std::string name = SplitPath(file).name;
    // Bounded only against a file system that answers EEXIST for ever.
    for (int n = 1; n <= 100000; ++n) {
        const std::string taken = NumberedName(name, n);
        const std::string infoPath = info + "/" + taken + ".trashinfo";
        FileDescriptor fd = OpenFile(infoPath, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (!fd) {
            if (errno == EEXIST) continue;
            return {};
        }
        TrashedFile entry("", infoPath);
        if (WriteAll(fd.Get(), infoText) != 0 || ::fsync(fd.Get()) != 0 || fd.Close() != 0)
            return {};
        const std::string filePath = files + "/" + taken;
        if (Calls().link(file.c_str(), filePath.c_str()) != 0) {
            // A stray file without info holds the name: the next one is tried.
            if (errno == EEXIST) continue;
            return {};
        }
        SyncDirectory(info);
        SyncDirectory(files);
        entry.Keep();
        return TrashedFile(filePath, infoPath);
    }
    return {};
}

std::vector<std::string> TopDirTrashes(const std::string& topdir, uid_t uid) {
    const std::string base = topdir == "/" ? "" : topdir;
    std::vector<std::string> dirs;
    struct stat st {};
    const std::string shared = base + "/.Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        dirs.push_back(shared + "/" + std::to_string(uid));
    dirs.push_back(base + "/.Trash-" + std::to_string(uid));
    return dirs;
}

} // namespace vfe
