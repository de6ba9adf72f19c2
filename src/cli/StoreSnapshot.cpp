// The launcher's own load for a reader that writes nothing: it takes no lock, and checks what it
// read instead, so a save going on is seen as the old store or the new one, and a rewrite in
// place going on or cut off reads as the old bytes its journal holds.
#include "cli/StoreSnapshot.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/FileIo.h"
#include "platform/IoError.h"
#include "profiles/ProfileStore.h"

namespace vfe {

std::optional<StoreReadFailure> ReadStoreSnapshot(const std::string& path,
                                                  const std::string& userSuffix,
                                                  TConfigCollection& configs, int32_t& lastIndex) {
    std::string target = path;
    if (const int link = FollowLinks(target))
        return StoreReadFailure{false, link == EPERM ? PlantedLinkText(target)
                                                     : InOutErrorFromErrno(link).what()};
    // The launcher takes a missing store for an empty one; here there is nothing to run.
    if (struct stat st{}; ::stat(target.c_str(), &st) != 0)
        return StoreReadFailure{errno == ENOENT || errno == ENOTDIR,
                                InOutErrorFromErrno(errno).what()};
    if (std::optional<std::string> failure =
            LoadConfigsReadOnly(target, userSuffix, configs, lastIndex))
        return StoreReadFailure{false, *failure};
    return std::nullopt;
}

} // namespace vfe
