// The store's load: one reading scan that fills the profiles while the file is read; or, for
// the window's first paint, the names and the profile it selects, the rest left to be read after.
#include <algorithm>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <time.h>
#include <vector>

#include "platform/FileIo.h"
#include "platform/FileLock.h"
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
// it is known. With an image, it also records where the editing pass would find each key the
// save writes, and whether each value already reads as the save would write it.
class ProfileReader final : public SectionReader {
  public:
    ProfileReader(TConfigCollection& configs, TStoreImage* image)
        : configs_(configs), base_(configs.Count()), image_(image) {}

    // The scan whose lines the entries come from, for their positions.
    void Follow(const SectionScan& scan) { scan_ = &scan; }

    void Entry(int which, std::string_view key, std::string_view value) override {
        if (which == 0) {
            if (!markerSeen_ && EqualsFolded(key, kMarkerKey)) {
                markerSeen_ = true;
                hasMarker_ = value == kMarker;
                if (image_) image_->marker = Here();
            }
            return;
        }
        const StoreKey k = keys_.Match(key);
        switch (k.kind) {
        case StoreKey::Count:
            if (countSeen_) return;
            countSeen_ = true;
            if (image_) image_->count = Here();
            count_ = ParseStoreInteger(value, -1);
            MakeProfiles(count_ < 1 ? 0 : std::min(count_, kMaxProfiles));
            return;
        case StoreKey::LastIndex:
            if (lastSeen_) return;
            lastSeen_ = true;
            if (image_) image_->last = Here();
            last_ = ParseStoreInteger(value, 0);
            return;
        case StoreKey::Other:
            return;
        case StoreKey::Field:
            break;
        }
        if (image_ && !(countSeen_ && k.n < static_cast<uint64_t>(toRead_))) {
            // A save with more profiles rewrites these; a position no collection reaches never.
            if (k.n <= static_cast<uint64_t>(INT32_MAX))
                far_.push_back(
                    {static_cast<uint32_t>(k.n), static_cast<uint32_t>(k.field), Here()});
        }
        if (k.n >= static_cast<uint64_t>(countSeen_ ? toRead_ : kMaxProfiles)) return;
        const auto n = static_cast<int32_t>(k.n);
        if (!countSeen_) {
            early_.push_back({n, k.field, std::string(value), image_ ? Here() : TStoreLine()});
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

    // From now on the values of the fields other than the name are left on their lines, to be
    // read by FinishDeferred. Needs the image's positions.
    void Defer() { deferred_ = image_ != nullptr; }

    // Keys that came before "Count" precede every other one in the file, so they win; then
    // every key still missing gets its read default. Deferred: only for the names and for the
    // profile at row, which the first paint shows; FinishDeferred does the rest.
    void Finish(int32_t row = -1) {
        if (deferred_) {
            FinishEarly();
            const auto fields = ConfigFields();
            for (int32_t n = 0; n < toRead_; ++n) {
                if (!seen_[n].all()) missing_ = true;
                if (!seen_[n][kNameField])
                    fields[kNameField].ApplyReadDefault(configs_.Items(base_ + n), n);
            }
            if (row >= 0 && row < toRead_) ReadProfile(row);
            row_ = row;
            return;
        }
        FinishEarly();
        const auto fields = ConfigFields();
        for (int32_t n = 0; n < toRead_; ++n) {
            if (seen_[n].all()) continue;
            missing_ = true;
            TConfigItem& item = configs_.Items(base_ + n);
            for (size_t p = 0; p < fields.size(); ++p)
                if (!seen_[n][p]) fields[p].ApplyReadDefault(item, n);
        }
    }

    // The values Finish left on their lines: every profile but the one it read, every field but
    // the name. Writes no name and nothing of that profile, which the window may be showing.
    void FinishDeferred() {
        for (int32_t n = 0; n < toRead_; ++n)
            if (n != row_) ReadProfile(n);
    }

  private:
    static constexpr size_t kNameField = 0;

    // The fields of profile n other than the name from their lines, or their read defaults.
    void ReadProfile(int32_t n) {
        const auto fields = ConfigFields();
        TConfigItem& item = configs_.Items(base_ + n);
        for (size_t p = 0; p < fields.size(); ++p) {
            if (p == kNameField) continue;
            if (!seen_[n][p]) {
                fields[p].ApplyReadDefault(item, n);
                continue;
            }
            const TStoreLine& line = image_->fields[static_cast<size_t>(n) * kFieldCount + p];
            const std::string_view uncut = ValueAt(image_->bytes, line);
            fields[p].ReadStoreValue(item, uncut.substr(0, kMaxValueLength));
            Check(n, p, uncut);
        }
    }

    void FinishEarly() {
        std::vector<FieldSet> early(static_cast<size_t>(toRead_));
        for (const Early& e : early_) {
            if (e.n >= toRead_ || early[e.n][e.field]) continue;
            early[e.n][e.field] = true;
            seen_[e.n][e.field] = true;
            Set(e.n, e.field, e.value);
            if (image_) Check(e.n, e.field, ValueAt(image_->bytes, e.line));
        }
    }

  public:
    // Settles the positions once the whole file is read: keys met before "Count" take their
    // place in the table (they come first in the file), the rest are sorted, first one kept.
    void FinishPositions() {
        TStoreImage& im = *image_;
        std::vector<FieldSet> early(static_cast<size_t>(toRead_));
        size_t kept = 0;
        for (const TStoreFarKey& f : far_) {
            if (f.n < static_cast<uint32_t>(toRead_)) {
                TStoreLine& slot = im.fields[static_cast<size_t>(f.n) * kFieldCount + f.field];
                if (!early[f.n][f.field]) slot = f.line;
                early[f.n][f.field] = true;
            } else {
                far_[kept++] = f;
            }
        }
        far_.resize(kept);
        const auto order = [](const TStoreFarKey& a, const TStoreFarKey& b) {
            if (a.n != b.n) return a.n < b.n;
            if (a.field != b.field) return a.field < b.field;
            return a.line.begin < b.line.begin;
        };
        if (!std::is_sorted(far_.begin(), far_.end(), order))
            std::sort(far_.begin(), far_.end(), order);
        const auto same = [](const TStoreFarKey& a, const TStoreFarKey& b) {
            return a.n == b.n && a.field == b.field;
        };
        far_.erase(std::unique(far_.begin(), far_.end(), same), far_.end());
        im.farKeys = std::move(far_);
        im.denseProfiles = static_cast<uint32_t>(toRead_);
    }

    // Whether the first of every key the save writes for the profiles read already reads as
    // what the save would write.
    bool ReadsAsWritten(int32_t count) const {
        const TStoreImage& im = *image_;
        if (!hasMarker_ || !im.count.Present() || !im.last.Present()) return false;
        if (count < 1 || count > kMaxProfiles || missing_ || odd_count_ != 0) return false;
        StoreNumber countRoom, lastRoom;
        return ValueAt(im.bytes, im.count) == countRoom.Write(count) &&
               ValueAt(im.bytes, im.last) == lastRoom.Write(last_);
    }

  private:
    struct Early {
        int32_t n;
        size_t field;
        std::string value; // the piece of the file it came from is gone by the end
        TStoreLine line;
    };

    TStoreLine Here() const {
        const IniLine& l = scan_->Line();
        const auto at = [&](size_t offset) {
            return static_cast<uint32_t>(scan_->PieceStart() + offset);
        };
        return {at(l.begin), at(l.equals), at(l.end)};
    }

    void MakeProfiles(int32_t count) {
        toRead_ = count;
        seen_.assign(static_cast<size_t>(count), FieldSet());
        for (int32_t n = 0; n < count; ++n)
            configs_.Add();
        if (!image_) return;
        odd_.assign(static_cast<size_t>(count), FieldSet());
        image_->fields.assign(static_cast<size_t>(count) * kFieldCount, TStoreLine());
    }

    void Assign(int32_t n, size_t field, std::string_view value) {
        if (seen_[n][field]) return;
        seen_[n][field] = true;
        if (image_) image_->fields[static_cast<size_t>(n) * kFieldCount + field] = Here();
        // Deferred, the value is read from its line later; only the names are needed now.
        if (deferred_ && field != kNameField) return;
        Set(n, field, value);
        if (image_) Check(n, field, scan_->Line().value);
    }
    void Set(int32_t n, size_t field, std::string_view value) {
        ConfigFields()[field].ReadStoreValue(configs_.Items(base_ + n), value);
    }
    // Counts a value the save would rewrite: one not in the form the save writes (a flag "2",
    // a number "0x1"), or a text cut when read.
    void Check(int32_t n, size_t field, std::string_view uncut) {
        StoreNumber room;
        const bool odd = ConfigFields()[field].StoreValue(configs_.Items(base_ + n), room) != uncut;
        if (odd == odd_[n][field]) return;
        odd_[n][field] = odd;
        odd_count_ += odd ? 1 : -1;
    }

    TConfigCollection& configs_;
    const int base_;
    TStoreImage* image_;
    const SectionScan* scan_ = nullptr;
    bool markerSeen_ = false, hasMarker_ = false;
    bool countSeen_ = false, lastSeen_ = false, missing_ = false;
    int32_t count_ = -1, last_ = 0, toRead_ = 0;
    std::vector<FieldSet> seen_; // per profile: the fields whose key was met
    std::vector<Early> early_;
    std::vector<FieldSet> odd_; // per profile: values the save would rewrite
    int64_t odd_count_ = 0;
    std::vector<TStoreFarKey> far_;
    StoreKeyMatcher keys_;
    bool deferred_ = false;
    int32_t row_ = -1; // the profile Finish read whole while deferred
};

// A write in the same tick of the file system's clock leaves the same time; coarse file systems
// count whole seconds (two on FAT).
constexpr int64_t kTimeGrain = 2'000'000'000;

// The whole file at path into image: false when there is none; throws InOutError when it cannot
// be read whole. The file's status before and after the read must agree, or the image claims no
// identity (a write during the read).
bool ReadImage(const std::string& path, TStoreImage& image) {
    // Held shared, so that no rewrite in place is seen half done.
    LockedFile fd;
    if (const int error = fd.Take(path, LockedFile::Shared)) {
        if (error == ENOENT || error == ENOTDIR) return false;
        throw InOutErrorFromErrno(error);
    }
    if (!fd.Exists()) return false;
    struct stat before {
    }, after{};
    if (::fstat(fd.Fd(), &before) != 0) throw InOutErrorFromErrno(errno);
    if (const int error = ReadAll(fd.Fd(), image.bytes)) throw InOutErrorFromErrno(error);
    if (::fstat(fd.Fd(), &after) != 0) throw InOutErrorFromErrno(errno);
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

std::string_view ValueAt(std::string_view bytes, const TStoreLine& line) {
    return ValueOf(bytes.substr(line.equals + 1, line.end - line.equals - 1));
}

std::optional<std::string> LoadConfigs(const std::string& storePath, const std::string& userSuffix,
                                       TConfigCollection& configs, int32_t& lastIndex,
                                       TStoreImage* image, std::function<void()>* rest) {
    if (rest) *rest = nullptr;
    try {
        // A shared store whose rewrite in place was cut off gets its old bytes back first; one
        // that cannot be set right (not writable here) is read as it is.
        std::string target = storePath;
        const bool followed = FollowLinks(target);
        if (followed) RecoverInterruptedRewrite(target);
        const std::string section = ProfileSection(userSuffix);
        const std::string_view sections[] = {kMarkerSection, section};
        bool positioned = false;
        if (image) {
            *image = TStoreImage();
            image->path = followed ? target : storePath;
            image->section = section;
            try {
                ReadImage(image->path, *image);
            } catch (...) {
                *image = TStoreImage();
                throw;
            }
            // The scan and the editing pass match a name with a line end differently; offsets
            // are 32 bits.
            positioned = image->read && image->bytes.size() < TStoreLine::kNoLine &&
                         section.find_first_of("\r\n") == std::string::npos;
        }

        // Left to the caller, the reader outlives this call.
        const auto held = std::make_shared<ProfileReader>(configs, positioned ? image : nullptr);
        ProfileReader& reader = *held;
        if (rest && positioned) reader.Defer();
        SectionScan scan(sections, reader);
        reader.Follow(scan);
        if (image) {
            scan.Lines(image->bytes);
        } else {
            try {
                ScanFile(storePath, scan);
            } catch (...) {
                // A store that cannot be read whole gives no profiles at all.
                reader.Discard();
                throw;
            }
        }
        if (positioned) {
            reader.FinishPositions();
            const auto place = [&](int which) {
                const SectionScan::Place& p = scan.PlaceOf(which);
                return TStoreSectionPlace{p.met, p.needsLineEnd, static_cast<uint32_t>(p.insertAt)};
            };
            image->markerPlace = place(0);
            image->profilePlace = place(1);
            image->positioned = true;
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
        // The row the window selects first, as it clamps the last index.
        const int32_t read = std::min(count, kMaxProfiles);
        reader.Finish(lastIndex < 0 || lastIndex >= read ? 0 : lastIndex);
        if (rest && positioned) {
            *rest = [held, image, count] {
                held->FinishDeferred();
                image->savesAsIs = image->size >= 0 && held->ReadsAsWritten(count);
            };
        } else if (positioned) {
            image->savesAsIs = image->size >= 0 && reader.ReadsAsWritten(count);
        }
        if (count > kMaxProfiles) {
            std::string failure = "\"Count\" asks for " + std::to_string(count) +
                                  " profiles, more than the store may hold; the first " +
                                  std::to_string(kMaxProfiles) + " were read";
            if (image) image->readFailure = failure;
            return failure;
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        if (image) image->readFailure = e.what();
        return std::string(e.what());
    }
}

} // namespace vfe
