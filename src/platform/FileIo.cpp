// The shared file handling: every loop that writes, reads or replaces a file lives here once.
#include "platform/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <random>
#include <unistd.h>
#include <utility>

namespace vfe {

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
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

FileDescriptor OpenFile(const std::string& path, int flags, mode_t mode) {
    return FileDescriptor(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

int WriteAll(int fd, std::string_view bytes, size_t* written) {
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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

ssize_t ReadSome(int fd, char* into, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

int ReadAll(const std::string& path, std::string& bytes) {
    bytes.clear();
    const FileDescriptor fd = OpenFile(path, O_RDONLY);
    if (!fd) return errno;
    // Sized by the file, with room to see its end in the same read; a growing file is read on.
    struct stat st {};
    size_t room = 1 << 16;
    if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        room = static_cast<size_t>(st.st_size) + 1;
    size_t size = 0;
    for (;;) {
        if (bytes.size() < size + 1) bytes.resize(std::max(room, 2 * bytes.size()));
        const ssize_t n = ReadSome(fd.Get(), bytes.data() + size, bytes.size() - size);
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

namespace {

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

ReplacementFile::ReplacementFile(std::string target, mode_t mode) : target_(std::move(target)) {
    // ".<name>.<8 hex digits>" in the target's directory: hidden, and on the same file system,
    // so that the rename is one step.
    const size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        path_ = dir + "." + name + suffix;
        fd_ = OpenFile(path_, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd_) return;
        if (errno != EEXIST) break;
    }
    error_ = errno;
    path_.clear();
}

ReplacementFile::~ReplacementFile() {
    if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

int ReplacementFile::Commit() {
    if (error_) return error_;
    int error = ::fsync(fd_.Get()) == 0 ? 0 : errno;
    const int closeError = fd_.Close();
    if (!error) error = closeError;
    if (!error && ::rename(path_.c_str(), target_.c_str()) != 0) error = errno;
    if (error) return error;
    committed_ = true;
    const FileDescriptor dir = OpenFile(DirectoryOf(target_), O_RDONLY | O_DIRECTORY);
    if (dir) ::fsync(dir.Get());
    return 0;
}

int ReplaceAtomically(const std::string& path, std::string_view bytes, const struct stat* like) {
    ReplacementFile file(path);
    if (file.Error()) return file.Error();
    if (int error = WriteAll(file.Fd(), bytes)) return error;
    if (like) {
        if (::fchmod(file.Fd(), like->st_mode & 07777) != 0) return errno;
        // Keeping the group is allowed only to its members; elsewhere the user's own applies.
        (void)!::fchown(file.Fd(), static_cast<uid_t>(-1), like->st_gid);
    }
    return file.Commit();
}

} // namespace vfe
