// The launcher's own load for a reader that writes nothing: it takes no lock, and checks what it
// read instead, so a save going on is seen as the old store or the new one, and a rewrite in
// place going on or cut off reads as the old bytes its journal holds.
#include "cli/StoreSnapshot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "ini/IniScan.h"
#include "platform/FileIo.h"
#include "platform/IoError.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreInteger.h"
#include "profiles/StoreKeys.h"

namespace vfe {

std::optional<StoreReadFailure> ReadStoreSnapshot(TProfileStore& store) {
    std::string target = store.Path();
    if (const int link = FollowLinks(target))
        return StoreReadFailure{
            false,
            {link == EPERM ? PlantedLinkText(target) : InOutErrorFromErrno(link).what(), ""}};
    // The launcher takes a missing store for an empty one; here there is nothing to run.
    if (struct stat st{}; ::stat(target.c_str(), &st) != 0)
        return StoreReadFailure{errno == ENOENT || errno == ENOTDIR,
                                {InOutErrorFromErrno(errno).what(), ""}};
    if (std::optional<StoreFailure> failure = store.LoadReadOnly())
        return StoreReadFailure{false, std::move(*failure)};
    return std::nullopt;
}

bool HoldsOwnProfiles(const std::string& path, const std::string& userSuffix) {
    struct Reader : SectionReader {
        bool markerSeen = false, marker = false, countSeen = false;
        int32_t count = -1;
        void Entry(int which, std::string_view key, std::string_view value) override {
            // The first of a key counts, as the load reads it.
            if (which == 0 && !markerSeen && EqualsFolded(key, kMarkerKey)) {
                markerSeen = true;
                marker = value == kMarker;
            } else if (which == 1 && !countSeen && EqualsFolded(key, kCountKey)) {
                countSeen = true;
                count = ParseStoreInteger(value, -1);
            }
        }
    } reader;
    const std::string section = ProfileSection(userSuffix);
    const std::string_view sections[] = {kMarkerSection, section};
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    try {
        SectionScan scan(sections, reader);
        LineReader().Read(fd.Get(), [&](std::string_view piece) { scan.Lines(piece); });
    } catch (const std::exception&) {
        return true; // the load read it; its profiles are what it read
    }
    return reader.marker && reader.count >= 1;
}

} // namespace vfe
