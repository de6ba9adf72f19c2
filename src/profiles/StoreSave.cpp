// The store's save: one editing pass over the old file, then one atomic replacement of it, or
// a journaled rewrite in place where the file may not be replaced.
#include <bitset>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileIo.h"
#include "platform/FileLock.h"
#include "platform/InPlaceRewrite.h"
#include "platform/IoError.h"
#include "profiles/IniEdit.h"
#include "profiles/IniLines.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreKeys.h"

namespace vfe {

namespace {

using FieldSet = std::bitset<kFieldCount>;

// Gives the save's values while the old store is copied: the marker, "Count", "LastIndex" and
// the keys of every profile. The first of each key is rewritten, later ones stay as they are,
// and keys of profiles at or above the count are left alone; what the file lacks is added.
class ProfileWriter final : public SectionEditor {
  public:
    ProfileWriter(const TConfigCollection& configs, int32_t lastIndex)
        : configs_(configs), seen_(static_cast<size_t>(configs.Count())) {
        count_ = countText_.Write(configs.Count());
        last_ = lastText_.Write(lastIndex);
    }

    std::optional<std::string_view> Rewrite(int which, std::string_view key) override {
        if (which == 0) {
            if (markerSeen_ || !EqualsFolded(key, kMarkerKey)) return std::nullopt;
            markerSeen_ = true;
            return kMarker;
        }
        const StoreKey k = keys_.Match(key);
        switch (k.kind) {
        case StoreKey::Count:
            if (countSeen_) return std::nullopt;
            countSeen_ = true;
            return count_;
        case StoreKey::LastIndex:
            if (lastSeen_) return std::nullopt;
            lastSeen_ = true;
            return last_;
        case StoreKey::Other:
            return std::nullopt;
        case StoreKey::Field:
            break;
        }
        if (k.n >= seen_.size() || seen_[k.n][k.field]) return std::nullopt;
        seen_[k.n][k.field] = true;
        return ConfigFields()[k.field].StoreValue(configs_.Items(static_cast<int>(k.n)), number_);
    }

    void AddKeys(int which, KeyAdder& add) override {
        if (which == 0) {
            if (!markerSeen_) add.Add(kMarkerKey, kMarker);
            return;
        }
        if (!countSeen_) add.Add(kCountKey, count_);
        if (!lastSeen_) add.Add(kLastIndexKey, last_);
        const auto fields = ConfigFields();
        for (size_t n = 0; n < seen_.size(); ++n) {
            if (seen_[n].all()) continue;
            const std::string digits = std::to_string(n);
            const TConfigItem& item = configs_.Items(static_cast<int>(n));
            for (size_t p = 0; p < fields.size(); ++p) {
                if (seen_[n][p]) continue;
                name_.assign(fields[p].storePrefix).append(digits);
                add.Add(name_, fields[p].StoreValue(item, number_));
            }
        }
    }

  private:
    const TConfigCollection& configs_;
    std::vector<FieldSet> seen_; // per profile: the fields whose key was met
    bool markerSeen_ = false, countSeen_ = false, lastSeen_ = false;
    StoreNumber countText_, lastText_, number_;
    std::string_view count_, last_;
    std::string name_;
    StoreKeyMatcher keys_;
};

// The file at path (links followed), of status st, still is the one the load read whole, as far
// as its identity, size and time tell. A time read shortly after a write proves nothing (a later
// write may leave the same time), so then the bytes must be compared as well.
enum class Stamp { Differs, Matches, MatchesRecent };
Stamp StampOf(const TStoreImage* image, const std::string& path, const struct stat& st) {
    if (!image || !image->read || image->size < 0 || image->path != path ||
        static_cast<uint64_t>(st.st_dev) != image->device ||
        static_cast<uint64_t>(st.st_ino) != image->inode || st.st_size != image->size ||
        Nanoseconds(st.st_mtim) != image->mtimeNs)
        return Stamp::Differs;
    return image->recentlyModified ? Stamp::MatchesRecent : Stamp::Matches;
}

// The whole save; false when the store could not be written, and then the old file is whole.
// It holds the store's lock from its first read to its last write, whichever way it writes, so
// that the saves of several users' launchers come one after the other, each building on what
// the one before it wrote.
bool WriteStore(const std::string& storePath, const std::string& userSuffix,
                const TConfigCollection& configs, int32_t lastIndex, const TStoreImage* image,
                bool unchanged) {
    // A link to the store stays a link: the file it names is the one written.
    std::string path = storePath;
    if (!FollowLinks(path)) return false;
    // The usual exit writes nothing, and so needs no turn: nothing changed, and the file still
    // is the one read, which holds what a save would write.
    const bool asLoaded = unchanged && image && image->savesAsIs &&
                          lastIndex == image->lastIndexRead &&
                          image->section == ProfileSection(userSuffix);
    if (struct stat now{};
        asLoaded && ::stat(path.c_str(), &now) == 0 && StampOf(image, path, now) == Stamp::Matches)
        return true;
    LockedFile store;
    if (store.Take(path, LockedFile::Exclusive) != 0) return false;
    const bool exists = store.Exists();
    struct stat st {};
    if (exists) {
        if (!S_ISREG(store.Status().st_mode) || IsReadOnlyFile(path)) return false;
        // A rewrite in place that was cut off is set right before the file is read.
        if (store.Writable() && RecoverInterruptedRewrite(path, store.Fd()) != 0) return false;
        if (::fstat(store.Fd(), &st) != 0) return false;
    }

    // The file the load read needs no second read, and its bytes are spliced from the
    // positions the load recorded. One whose time is too recent to tell is read and
    // compared: a read is a fraction of the one-pass edit.
    std::string readBytes;
    const Stamp stamp = exists ? StampOf(image, path, st) : Stamp::Differs;
    bool asRead = stamp == Stamp::Matches;
    if (stamp == Stamp::MatchesRecent) {
        if (ReadAll(store.Fd(), readBytes) != 0) return false;
        asRead = readBytes == image->bytes;
    }
    // The usual exit: nothing changed, and the file holds what a save would write.
    if (asRead && asLoaded) return true;
    std::optional<std::string> spliced;
    if (asRead) spliced = SplicedStoreBytes(*image, userSuffix, configs, lastIndex);
    // A store that cannot be read whole is never replaced: its other sections would be lost.
    if (!spliced && exists && stamp != Stamp::MatchesRecent && ReadAll(store.Fd(), readBytes) != 0)
        return false;
    const std::string& old = spliced ? image->bytes : readBytes;
    const std::string bytes =
        spliced ? std::move(*spliced) : SavedStoreBytes(old, userSuffix, configs, lastIndex);
    // A store that holds these bytes already is left alone.
    if (exists && bytes == old) return true;

    int error = 0;
    // Another user's store keeps its owner and group only when it is rewritten in place.
    if (exists && st.st_uid != ::geteuid()) {
        error = store.Writable() ? RewriteInPlace(path, store.Fd(), bytes, old) : EACCES;
    } else {
        error = ReplaceAtomically(path, bytes, exists ? &st : nullptr);
        // A directory that refuses new files may still hold a store that can be written.
        if (exists && store.Writable() && (error == EACCES || error == EPERM))
            error = RewriteInPlace(path, store.Fd(), bytes, old);
    }
    // What a save cut off by a kill or a power cut left beside the store goes now.
    if (error == 0) RemoveLeftoverReplacements(path);
    return error == 0;
}

} // namespace

std::string SavedStoreBytes(std::string_view old, const std::string& userSuffix,
                            const TConfigCollection& configs, int32_t lastIndex) {
    ProfileWriter writer(configs, lastIndex);
    const std::string section = ProfileSection(userSuffix);
    const std::string_view sections[] = {kMarkerSection, section};
    std::string bytes;
    EditSections(old, sections, writer, bytes);
    return bytes;
}

std::optional<std::string> SaveConfigs(const std::string& storePath, const std::string& userSuffix,
                                       const TConfigCollection& configs, int32_t lastIndex,
                                       const TStoreImage* image, bool unchanged) {
    if (image && !image->readFailure.empty()) {
        if (unchanged) return std::nullopt;
        return "It was left as it is: the start could not read it whole (" + image->readFailure +
               "), and a save would drop what was not read.";
    }
    bool written = false;
    try {
        written = WriteStore(storePath, userSuffix, configs, lastIndex, image, unchanged);
    } catch (const std::bad_alloc&) {
        // Out of memory, or a store too large to hold, while the bytes were built: the old
        // file was not touched.
    } catch (const std::length_error&) {
    }
    if (written) return std::nullopt;
    return "Unable to write to " + storePath;
}

} // namespace vfe
