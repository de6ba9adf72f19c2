// The store's load: one reading scan that fills the profiles while the file is read.
#include <algorithm>
#include <bitset>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <time.h>
#include <vector>

#include "platform/FileIo.h"
#include "platform/InPlaceRewrite.h"
#include "platform/IoError.h"
#include "profiles/IniLines.h"
#include "profiles/IniScan.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreInteger.h"
#include "profiles/StoreKeys.h"

namespace vfe {

namespace {

using FieldSet = std::bitset<kFieldCount>;

// The first of each key counts, keys of profiles beyond "Count" (or the cap) are ignored, and
// missing keys get their read defaults at the end. Keys met before "Count" wait in a list until
// it is known.
class ProfileReader final : public SectionReader {
  public:
    explicit ProfileReader(TConfigCollection& configs)
        : configs_(configs), base_(configs.Count()) {}

    void Entry(int which, std::string_view key, std::string_view value) override {
        if (which == 0) {
            if (!markerSeen_ && EqualsFolded(key, kMarkerKey)) {
                markerSeen_ = true;
                hasMarker_ = value == kMarker;
            }
            return;
        }
        const StoreKey k = keys_.Match(key);
        switch (k.kind) {
        case StoreKey::Count:
            if (countSeen_) return;
            countSeen_ = true;
            count_ = ParseStoreInteger(value, -1);
            MakeProfiles(count_ < 1 ? 0 : std::min(count_, kMaxProfiles));
            return;
        case StoreKey::LastIndex:
            if (lastSeen_) return;
            lastSeen_ = true;
            last_ = ParseStoreInteger(value, 0);
            return;
        case StoreKey::Other:
            return;
        case StoreKey::Field:
            break;
        }
        if (k.n >= static_cast<uint64_t>(countSeen_ ? toRead_ : kMaxProfiles)) return;
        const auto n = static_cast<int32_t>(k.n);
        if (!countSeen_) {
            early_.push_back({n, k.field, std::string(value)});
            return;
        }
        Assign(n, k.field, value);
    }

    bool HasMarker() const { return hasMarker_; }
    int32_t Count() const { return countSeen_ ? count_ : -1; }
    int32_t LastIndex() const { return last_; }

    // Takes back the profiles made for a store that turned out to be no store of ours.
    void Discard() {
        for (int i = configs_.Count() - 1; i >= base_; --i)
            configs_.Delete(i);
    }

    // Keys that came before "Count" precede every other one in the file, so they win; then
    // every key still missing gets its read default.
    void Finish() {
        std::vector<FieldSet> early(static_cast<size_t>(toRead_));
        for (const Early& e : early_) {
            if (e.n >= toRead_ || early[e.n][e.field]) continue;
            early[e.n][e.field] = true;
            seen_[e.n][e.field] = true;
            Set(e.n, e.field, e.value);
        }
        const auto fields = ConfigFields();
        for (int32_t n = 0; n < toRead_; ++n) {
            if (seen_[n].all()) continue;
            TConfigItem& item = configs_.Items(base_ + n);
            for (size_t p = 0; p < fields.size(); ++p)
                if (!seen_[n][p]) fields[p].ApplyReadDefault(item, n);
        }
    }

  private:
    struct Early {
        int32_t n;
        size_t field;
        std::string value; // the piece of the file it came from is gone by the end
    };

    void MakeProfiles(int32_t count) {
        toRead_ = count;
        seen_.assign(static_cast<size_t>(count), FieldSet());
        for (int32_t n = 0; n < count; ++n)
            configs_.Add();
    }

    void Assign(int32_t n, size_t field, std::string_view value) {
        if (seen_[n][field]) return;
        seen_[n][field] = true;
        Set(n, field, value);
    }
    void Set(int32_t n, size_t field, std::string_view value) {
        ConfigFields()[field].ReadStoreValue(configs_.Items(base_ + n), value);
    }

    TConfigCollection& configs_;
    const int base_;
    bool markerSeen_ = false, hasMarker_ = false;
    bool countSeen_ = false, lastSeen_ = false;
    int32_t count_ = -1, last_ = 0, toRead_ = 0;
    std::vector<FieldSet> seen_; // per profile: the fields whose key was met
    std::vector<Early> early_;
    StoreKeyMatcher keys_;
};

int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A write in the same tick of the file system's clock leaves the same time; coarse file systems
// count whole seconds (two on FAT).
constexpr int64_t kTimeGrain = 2'000'000'000;

// The whole file at path into image: false when there is none; throws InOutError when it cannot
// be read whole. The file's status before and after the read must agree, or the image claims no
// identity (a write during the read).
bool ReadImage(const std::string& path, TStoreImage& image) {
    const FileDescriptor fd = OpenFile(path, O_RDONLY);
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw InOutErrorFromErrno(errno);
    }
    struct stat before {
    }, after{};
    if (::fstat(fd.Get(), &before) != 0) throw InOutErrorFromErrno(errno);
    if (const int error = ReadAll(fd.Get(), image.bytes)) throw InOutErrorFromErrno(error);
    if (::fstat(fd.Get(), &after) != 0) throw InOutErrorFromErrno(errno);
    image.read = true;
    const bool steady = S_ISREG(after.st_mode) && before.st_ino == after.st_ino &&
                        before.st_size == after.st_size &&
                        Nanoseconds(before.st_mtim) == Nanoseconds(after.st_mtim) &&
                        static_cast<uint64_t>(after.st_size) == image.bytes.size();
    if (!steady) return true;
    image.device = static_cast<uint64_t>(after.st_dev);
    image.inode = static_cast<uint64_t>(after.st_ino);
    image.size = static_cast<int64_t>(after.st_size);
    image.mtimeNs = Nanoseconds(after.st_mtim);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    image.recentlyModified = Nanoseconds(now) - image.mtimeNs < kTimeGrain;
    return true;
}

} // namespace

std::optional<std::string> LoadConfigs(const std::string& storePath, const std::string& userSuffix,
                                       TConfigCollection& configs, int32_t& lastIndex,
                                       TStoreImage* image) {
    try {
        // A shared store whose rewrite in place was cut off gets its old bytes back first; one
        // that cannot be set right (not writable here) is read as it is.
        std::string target = storePath;
        const bool followed = FollowLinks(target);
        if (followed) RecoverInterruptedRewrite(target);
        if (image) {
            *image = TStoreImage();
            image->path = followed ? target : storePath;
            image->section = ProfileSection(userSuffix);
        }

        ProfileReader reader(configs);
        const std::string section = ProfileSection(userSuffix);
        const std::string_view sections[] = {kMarkerSection, section};
        SectionScan scan(sections, reader);
        try {
            if (!image)
                ScanFile(storePath, scan);
            else if (ReadImage(image->path, *image))
                scan.Lines(image->bytes);
        } catch (...) {
            // A store that cannot be read whole gives no profiles at all.
            reader.Discard();
            if (image) *image = TStoreImage();
            throw;
        }

        if (!reader.HasMarker()) {
            if (image) image->lastIndexRead = lastIndex;
            reader.Discard();
            configs.Add();
            return std::nullopt;
        }
        lastIndex = reader.LastIndex();
        if (image) image->lastIndexRead = lastIndex;
        const int32_t count = reader.Count();
        if (count < 1) {
            configs.Add();
            return std::nullopt;
        }
        reader.Finish();
        if (count > kMaxProfiles)
            return "\"Count\" asks for " + std::to_string(count) +
                   " profiles, more than the store may hold; the first " +
                   std::to_string(kMaxProfiles) + " were read";
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

} // namespace vfe
