// The store's own: what a load saw of the file, kept by the store object for its save, and the
// load and the save that go by it. Not for the window or varnok-run, which hold a TProfileStore;
// the store's tests and fuzz targets look into it here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "profiles/ProfileStore.h"

namespace vfe {

// A file's stamp: identity, size and the times of its last write (mtime) and last change of any
// kind (ctime, which no program can set back), the times as StoreClocks gives them. The load
// compares the file with it before and after a read, the save with what the load read.
struct FileStamp {
    uint64_t device = 0, inode = 0;
    int64_t size = -1;
    int64_t mtimeNs = 0, ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const struct stat& st);

// What the load saw of the store, so that the exit with nothing edited can tell that a save would
// leave the file as it is without reading it whole. No copy of the file is kept.
struct TStoreSeen {
    // A file was read whole (false: no file, or the read failed). The save tells by it a store
    // removed since the load from one that was never there.
    bool read = false;
    // Why the load could not read the store whole (empty when it could): a save would then
    // write fewer profiles than the file holds, so the store is left as it is.
    std::string readFailure;
    std::string path;    // the file read, links followed
    std::string section; // the user's section the load read
    // The file's stamp, taken when the read began and checked when it ended. Valid when steady:
    // nothing changed the file while it was read.
    bool steady = false;
    FileStamp stamp;
    // The file's last change lay more than two ticks of the file system's clock before the read
    // ended: any later write leaves another ctime, so an equal stamp proves the bytes equal.
    // Otherwise the exit compares the file with hash.
    bool stampProves = false;
    uint64_t hash = 0; // StreamHash of the bytes read
    // The user's section as the load read it (SectionSpan's digest, "LastIndex" aside): a save
    // of edits over a store whose section another launcher of the user rewrote since is refused.
    uint64_t sectionDigest = 0;
    bool sectionKnown = false;
    int32_t lastIndexRead = 0; // "LastIndex" as the load read it (before the window clamps it)
    bool savesAsIs = false;    // a save of the loaded profiles with lastIndexRead leaves the file
    // Profiles whose lines lie in the file as the save writes them: "<prefix><n>=", a value and
    // CR LF for every field in order, each the only key of its name. A save of the file as
    // read goes through these lines by position instead of parsing and matching them. Empty
    // where any profile key lies otherwise.
    struct ProfileRun {
        uint64_t offset = 0; // where the first profile's first line begins
        int32_t first = 0;   // the first profile's position
        int32_t count = 0;   // profiles, one after the other
    };
    std::vector<ProfileRun> runs;
};

// Fills configs (expected empty) from the store and may set lastIndex; the failure when reading
// failed, the profiles read so far staying. With seen, what a later save needs to know of the
// file is recorded there. With readOthers and early as well, the load may return once it has read
// what the first paint shows into early (the count, the first row, the names of the rows around
// it and of the first ones, and that row's profile), configs left empty; readOthers is then what
// is left: the whole read into configs, and seen. Until it has run, nothing but early may be
// looked at, and seen refuses any save. Where readOthers comes back empty, the load is done.
// Without setsRight it writes nothing at all: a store whose rewrite in place was cut off reads as
// the bytes the next start puts back.
std::optional<StoreFailure> LoadStore(const std::string& storePath, const std::string& userSuffix,
                                      TConfigCollection& configs, int32_t& lastIndex,
                                      TStoreSeen* seen = nullptr,
                                      std::function<void()>* readOthers = nullptr,
                                      bool setsRight = true, TStoreEarly* early = nullptr);

// SaveConfigs by what the load saw (see there) and whether the profiles changed since.
std::optional<StoreFailure> SaveStore(const std::string& storePath, const std::string& userSuffix,
                                      const TConfigCollection& configs, int32_t lastIndex,
                                      const TStoreSeen* seen, SinceLoad profiles);

} // namespace vfe
