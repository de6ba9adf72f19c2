// The turn of the writers of a file that several users' launchers write: every save holds it from
// its read to its last write. Only writers take it, and only with a descriptor open for writing,
// so that a user who may merely read the file can neither delay nor fail a save; readers take no
// lock and check what they read instead.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/FileIo.h"

namespace vfe {

// Its owner's rule for the turn of a file's writers: the lock file beside the file is named
// prefix, the file's name, suffix; a writer waits for the turn at most wait.
struct LockRule {
    std::string_view prefix, suffix;
    std::chrono::milliseconds wait;
};

// Whether the user uid could write a file of status st by its permission bits (root: any write
// bit). ACLs are not judged here.
bool CouldWrite(uid_t uid, const struct stat& st);

// The file a path names, open for reading and writing, with the writers' turn held. The turn is
// an open-file-description write lock (which a descriptor open only for reading cannot take) on
// the rule's lock file beside the file, a file that only the file's writers may open, made for the
// turn and removed at its end; where that file cannot be made or is not one a writer made, the lock
// lies on the file itself. Taken on
// whatever file the path names at that moment and checked once held, so that a save that waited
// while another replaced the file goes on with the new one.
class LockedFile {
  public:
    LockedFile() = default;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    // Ends the turn; the lock file goes with it, so that none stays in the directory.
    ~LockedFile();

    // 0, or the errno that stopped it: ETIMEDOUT when the turn did not come within the rule's wait
    // (Holder then says who held it), EACCES or EROFS when the file may not be written. A missing
    // file is no failure (Exists() is false): the turn is held all the same, so that two first
    // saves of one store come one after the other.
    int Take(const std::string& path, const LockRule& rule);

    bool Exists() const { return static_cast<bool>(fd_); }
    int Fd() const { return fd_.Get(); }
    // The file's status when the lock was taken.
    const struct stat& Status() const { return st_; }
    // After ETIMEDOUT: who held the turn, in words, as far as the system tells it.
    const std::string& Holder() const { return holder_; }

  private:
    void Release();
    FileDescriptor fd_, lock_;
    std::string lockPath_; // while lock_ is the lock file
    struct stat st_ {};
    std::string holder_;
};

// A turn among one user's own programs over files of a private directory of theirs that are read,
// changed and written again: a flock on the directory, waited for at most wait. Past the wait the
// holder goes on as if alone: only the user's own programs take it, briefly, so a holder that
// long is gone or stuck, and the files must not stay unwritten for it.
class DirectoryTurn {
  public:
    DirectoryTurn(const std::string& dir, std::chrono::milliseconds wait);

  private:
    FileDescriptor fd_; // its close ends the turn
};

} // namespace vfe
