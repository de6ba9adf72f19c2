// The file mechanics the layers share: descriptors, whole reads and writes, replacement in one
// step, directories and sibling names.
#include "platform/FileIo.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vfe {

FileCalls SystemCalls() {
    return {
        .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        .write = ::write,
        .pwrite = ::pwrite,
        .ftruncate = ::ftruncate,
        .fsync = ::fsync,
        .close = ::close,
        .rename = ::rename,
        .unlink = ::unlink,
        .mkdir = ::mkdir,
        .link = ::link,
        .fchmod = ::fchmod,
    };
}

FileCalls& Calls() {
    static FileCalls calls = SystemCalls();
    return calls;
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    Close();
}

int FileDescriptor::Close() {
    if (fd_ < 0) return 0;
    const int fd = std::exchange(fd_, -1);
    // Linux frees the descriptor even when close is interrupted; retrying could close another.
    if (Calls().close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

FileDescriptor OpenFile(const std::string& path, int flags, mode_t mode) {
    return FileDescriptor(Calls().open(path.c_str(), flags | O_CLOEXEC, mode));
}

int WriteAll(int fd, std::string_view bytes, size_t* written) {
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = Calls().write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written) *written = done;
    return error;
}

int WriteAllAt(int fd, std::string_view bytes, off_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = Calls().pwrite(fd, bytes.data() + done, bytes.size() - done,
                                         offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int ApplyMode(int fd, mode_t mode) {
    if (Calls().fchmod(fd, mode) == 0) return 0;
    return errno == ENOSYS || errno == EPERM || errno == EOPNOTSUPP ? 0 : errno;
}

int ReadAccessAcl(int fd, const std::string& path, std::string& bytes) {
    constexpr const char* kName = "system.posix_acl_access";
    const auto get = [&](void* room, size_t size) {
        return fd >= 0 ? ::fgetxattr(fd, kName, room, size)
                       : ::lgetxattr(path.c_str(), kName, room, size);
    };
    bytes.clear();
    // Asked for its size first: an ACL of many entries is larger than any fixed room.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
        bytes.resize(static_cast<size_t>(size));
        const ssize_t n = get(bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.resize(static_cast<size_t>(n));
            return 0;
        }
        if (errno != ERANGE) break; // grown in between: asked again
    }
    const int error = errno;
    bytes.clear();
    return error == ENODATA || error == ENOTSUP ? 0 : error;
}

int CopyAccessAcl(int from, int to) {
    std::string acl;
    if (const int error = ReadAccessAcl(from, "", acl)) return error;
    if (!acl.empty())
        return ::fsetxattr(to, "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 ? 0
                                                                                          : errno;
    // None on from: none on to either, also where a default ACL of its directory gave it one.
    if (::fremovexattr(to, "system.posix_acl_access") == 0) return 0;
    return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
}

int SyncDirectory(const std::string& dir) {
    const FileDescriptor fd = OpenFile(dir, O_RDONLY | O_DIRECTORY);
    if (!fd) return errno;
    return Calls().fsync(fd.Get()) == 0 ? 0 : errno;
}

int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

PathParts SplitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string DirectoryOf(const std::string& path) {
    const std::string dir = SplitPath(path).dir;
    if (dir.empty()) return ".";
    return dir == "/" ? dir : dir.substr(0, dir.size() - 1);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int MakeDirectories(const std::string& dir, mode_t mode) {
    int failed = 0;
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        // An existing part may still refuse a new name (EACCES, EROFS): only the end decides.
        if (Calls().mkdir(dir.substr(0, at).c_str(), mode) == 0 || errno == EEXIST) continue;
        failed = errno;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return failed ? failed : errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

ssize_t ReadSome(int fd, char* into, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

void StreamHash::Mix(uint64_t word) {
    // Each step is a bijection of the state, so one changed word always changes the result.
    state_ = std::rotl((state_ ^ word) * 0x9E3779B97F4A7C15u, 29);
}

void StreamHash::Add(std::string_view bytes) {
    length_ += bytes.size();
    size_t at = 0;
    if (carried_ > 0) {
        const size_t take = std::min(bytes.size(), sizeof carry_ - carried_);
        std::memcpy(carry_ + carried_, bytes.data(), take);
        carried_ += take;
        at = take;
        if (carried_ < sizeof carry_) return;
        uint64_t word;
        std::memcpy(&word, carry_, sizeof word);
        Mix(word);
        carried_ = 0;
    }
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        Mix(word);
    }
    carried_ = bytes.size() - at;
    std::memcpy(carry_, bytes.data() + at, carried_);
}

uint64_t HashOf(std::string_view bytes) {
    StreamHash hash;
    hash.Add(bytes);
    return hash.Value();
}

uint64_t StreamHash::Value() const {
    StreamHash end = *this;
    uint64_t tail = 0;
    std::memcpy(&tail, carry_, carried_);
    end.Mix(tail ^ (uint64_t{carried_} << 56));
    end.Mix(length_);
    uint64_t h = end.state_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    return h;
}

namespace {

// What is left of the file from its offset.
int ReadRest(int fd, std::string& bytes) {
    bytes.clear();
    // Sized by the file, with room to see its end in the same read; a growing file is read on.
    struct stat st {};
    size_t room = 1 << 16;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        room = static_cast<size_t>(st.st_size) + 1;
    size_t size = 0;
    for (;;) {
        if (bytes.size() < size + 1) bytes.resize(std::max(room, 2 * bytes.size()));
        const ssize_t n = ReadSome(fd, bytes.data() + size, bytes.size() - size);
        if (n < 0) {
            const int error = errno;
            bytes.clear();
            return error;
        }
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    bytes.resize(size);
    return 0;
}

} // namespace

int ReadAll(const std::string& path, std::string& bytes) {
    bytes.clear();
    const FileDescriptor fd = OpenFile(path, O_RDONLY);
    if (!fd) return errno;
    return ReadRest(fd.Get(), bytes);
}

int ReadAll(int fd, std::string& bytes) {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        bytes.clear();
        return errno;
    }
    return ReadRest(fd, bytes);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool StillNames(const std::string& path, int fd) {
    struct stat byPath {
    }, byFd{};
    return ::lstat(path.c_str(), &byPath) == 0 && ::fstat(fd, &byFd) == 0 && SameFile(byPath, byFd);
}

std::string SiblingName(const std::string& path) {
    const auto [dir, name] = SplitPath(path);
    std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    return dir + "." + name + suffix;
}

namespace {

// ".<name>." followed by exactly eight lower-case hex digits.
bool IsReplacementName(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size() + 10 || entry[0] != '.' ||
        entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.')
        return false;
    return std::all_of(entry.end() - 8, entry.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
    });
}

} // namespace

ReplacementFile::ReplacementFile(std::string target, mode_t mode) : target_(std::move(target)) {
    // Hidden, and in the target's directory, so on the same file system: the rename is one step.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = SiblingName(target_);
        fd_ = OpenFile(path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (!fd_) {
            if (errno != EEXIST) break;
            continue;
        }
        // Between the creation and the lock another process may take the file for a leftover
        // and remove it, or hold it for a moment while it looks; then another name is taken.
        if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0 && StillNames(path_, fd_.Get())) return;
        if (StillNames(path_, fd_.Get())) Calls().unlink(path_.c_str());
        fd_.Close();
        errno = EEXIST;
    }
    error_ = errno ? errno : EEXIST;
    path_.clear();
}

ReplacementFile::~ReplacementFile() {
    if (!committed_ && !path_.empty()) Calls().unlink(path_.c_str());
}

int ReplacementFile::Commit() {
    if (error_) return error_;
    int error = Calls().fsync(fd_.Get()) == 0 ? 0 : errno;
    // Renamed while still open and locked, so that no one takes it for a leftover before.
    if (!error && Calls().rename(path_.c_str(), target_.c_str()) != 0) error = errno;
    if (error) return error;
    committed_ = true;
    // The bytes are on the disk already; what a late close says changes nothing of that.
    fd_.Close();
    // The rename itself must reach the disk before the save counts as done.
    return SyncDirectory(DirectoryOf(target_));
}

int RemoveLeftoverReplacements(const std::string& target) {
    const auto [dir, name] = SplitPath(target);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(d))
        if (IsReplacementName(e->d_name, name)) candidates.push_back(dir + e->d_name);
    ::closedir(d);
    int removed = 0;
    for (const std::string& path : candidates) {
        const FileDescriptor fd = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        // Held: a live replacement of another process. Taken here: nobody writes it any more.
        if (!fd || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (StillNames(path, fd.Get()) && Calls().unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

int FollowLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        struct stat dir {};
        if (st.st_uid != ::geteuid() &&
            (::stat(DirectoryOf(path).c_str(), &dir) != 0 || dir.st_uid != st.st_uid))
            return EPERM;
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return ELOOP;
        const std::string to(target.data(), static_cast<size_t>(n));
        path = to.starts_with('/') ? to : SplitPath(path).dir + to;
    }
    return ELOOP;
}

int OpenRegularForReading(const std::string& path, int64_t limit, FileDescriptor& fd,
                          struct stat& st) {
    fd = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) return errno == ELOOP ? EINVAL : errno;
    if (::fstat(fd.Get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (st.st_size > limit) return EFBIG;
    return 0;
}

int ReadRange(int fd, int64_t offset, int64_t length, std::string& bytes) {
    bytes.resize(static_cast<size_t>(length));
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<size_t>(length - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += n;
    }
    return 0;
}

int ReplaceAtomically(const std::string& path, std::string_view bytes, const struct stat* like) {
    ReplacementFile file(path);
    if (file.Error()) return file.Error();
    if (int error = WriteAll(file.Fd(), bytes)) return error;
    if (like) {
        if (const int error = ApplyMode(file.Fd(), like->st_mode & 07777)) return error;
        // Keeping the group is allowed only to its members; elsewhere the user's own applies.
        (void)!::fchown(file.Fd(), static_cast<uid_t>(-1), like->st_gid);
    }
    return file.Commit();
}

} // namespace vfe
