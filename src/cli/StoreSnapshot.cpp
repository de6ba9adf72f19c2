// A save replaces the owner's store by one rename, so any one open of it sees a whole version;
// a rewrite in place (another user's store) holds the store's exclusive lock from its read to its
// last write. So the load reads through a descriptor that holds the shared lock.
#include "cli/StoreSnapshot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/FileIo.h"
#include "platform/InPlaceRewrite.h"
#include "platform/IoError.h"
#include "profiles/ProfileStore.h"

namespace vfe {

namespace {

StoreReadFailure FromErrno(int error) {
    return {error == ENOENT || error == ENOTDIR, InOutErrorFromErrno(error).what()};
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::optional<StoreReadFailure> ReadStoreSnapshot(const std::string& path,
                                                  const std::string& userSuffix,
                                                  TConfigCollection& configs, int32_t& lastIndex) {
    std::string target = path;
    if (!FollowLinks(target)) return FromErrno(ELOOP);
    FileDescriptor fd;
    // A save that replaced the file while this waited for the lock: the new file is read.
    for (int attempt = 0;; ++attempt) {
        fd = OpenFile(target, O_RDONLY);
        if (!fd) return FromErrno(errno);
        int rc;
        while ((rc = ::flock(fd.Get(), LOCK_SH)) != 0 && errno == EINTR) {
        }
        struct stat held {
        }, named{};
        if (rc != 0 || ::fstat(fd.Get(), &held) != 0) return FromErrno(errno);
        if (attempt == 10 || (::stat(target.c_str(), &named) == 0 && SameFile(held, named))) break;
    }
    // With the lock held no rewrite can begin, so a journal is one left by a rewrite that was cut
    // off. Also needed for the load below: its recovery would wait for this very lock.
    for (const std::string& journal : JournalPaths(target)) {
        struct stat st {};
        if (::lstat(journal.c_str(), &st) == 0)
            return StoreReadFailure{false, "its last save was cut off (" + journal +
                                               " is left); VarnokFE.exe sets it right at "
                                               "its next start"};
    }
    // The file this descriptor holds, whatever the name has come to name since.
    const std::string held = "/proc/self/fd/" + std::to_string(fd.Get());
    if (std::optional<std::string> failure = LoadConfigs(held, userSuffix, configs, lastIndex))
        return StoreReadFailure{false, *failure};
    return std::nullopt;
}

} // namespace vfe
