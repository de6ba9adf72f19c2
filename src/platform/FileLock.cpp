// Locks taken with flock, waited for in short steps up to a deadline, and checked against the
// path once held.
#include "platform/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

namespace vfe {

namespace {

// flock within the deadline: 0, or an errno (ETIMEDOUT when it stayed held).
int LockBy(int fd, int kind, std::chrono::steady_clock::time_point deadline) {
    std::chrono::microseconds step{500};
    for (;;) {
        if (::flock(fd, kind | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
        const struct timespec pause {
            0, static_cast<long>(std::chrono::nanoseconds(step).count())
        };
        ::nanosleep(&pause, nullptr);
        step = std::min(step * 2, std::chrono::microseconds{16000});
    }
}

// The path (links followed) names the file open at fd.
bool Names(const std::string& path, int fd) {
    struct stat byPath {
    }, byFd{};
    return ::stat(path.c_str(), &byPath) == 0 && ::fstat(fd, &byFd) == 0 &&
           byPath.st_dev == byFd.st_dev && byPath.st_ino == byFd.st_ino;
}

} // namespace

int LockedFile::Take(const std::string& path, Mode mode, std::chrono::milliseconds wait) {
    fd_ = FileDescriptor();
    dir_ = FileDescriptor();
    writable_ = false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const int kind = mode == Exclusive ? LOCK_EX : LOCK_SH;
    // Another process may replace the file any number of times meanwhile; each round follows.
    for (;;) {
        // Never blocks on a FIFO put in the store's place; a regular file does not notice.
        FileDescriptor fd = OpenFile(path, (mode == Shared ? O_RDONLY : O_RDWR) | O_NONBLOCK);
        bool writable = mode == Exclusive && fd;
        if (!fd && mode == Exclusive &&
            (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR))
            fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
        if (!fd && mode == Exclusive && errno == EACCES) fd = OpenFile(path, O_WRONLY | O_NONBLOCK);
        if (!fd) {
            if (errno != ENOENT) return errno;
            if (mode == Shared) return 0;
            FileDescriptor dir = OpenFile(DirectoryOf(path), O_RDONLY | O_DIRECTORY);
            // A directory that cannot be opened cannot take a new store either.
            if (!dir) return 0;
            if (const int error = LockBy(dir.Get(), LOCK_EX, deadline)) return error;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
                dir_ = std::move(dir);
                return 0;
            }
            continue; // made meanwhile: its own lock counts
        }
        if (const int error = LockBy(fd.Get(), kind, deadline)) return error;
        if (!Names(path, fd.Get())) {
            if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
            continue;
        }
        if (::fstat(fd.Get(), &st_) != 0) return errno;
        fd_ = std::move(fd);
        writable_ = writable;
        return 0;
    }
}

} // namespace vfe
