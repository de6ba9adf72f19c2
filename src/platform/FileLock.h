// The lock of a file that several users' launchers write: every save holds it from its read to
// its last write, and a read that must not see a rewrite half done holds it shared.
#pragma once

#include <chrono>
#include <string>
#include <sys/stat.h>

#include "platform/FileIo.h"

namespace vfe {

// How long a save or a read waits for the turn another launcher's save holds. Long enough for
// any save of a real store on a slow disk; short of the time a shutdown gives a program.
inline constexpr std::chrono::milliseconds kLockWait{10000};

// The file a path names, open and locked. Taken on whatever file the path names at that moment
// and checked once held, so that a save that waited while another replaced the file goes on
// with the new one: no write ever lands in a file the path no longer names.
class LockedFile {
  public:
    enum Mode { Shared, Exclusive };

    // 0, or the errno that stopped it: ETIMEDOUT when the turn did not come within wait. The
    // file is opened for reading and writing where that is allowed, else for reading. A missing
    // file is no failure (Exists() is false); taken Exclusive, the lock of its directory is held
    // instead, so that two first saves of one store come one after the other.
    int Take(const std::string& path, Mode mode, std::chrono::milliseconds wait = kLockWait);

    bool Exists() const { return static_cast<bool>(fd_); }
    int Fd() const { return fd_.Get(); }
    bool Writable() const { return writable_; }
    // The file's status when the lock was taken.
    const struct stat& Status() const { return st_; }

  private:
    FileDescriptor fd_, dir_;
    struct stat st_ {};
    bool writable_ = false;
};

} // namespace vfe
