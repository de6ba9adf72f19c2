// The store's load: one stream of the file through one buffer that makes and fills the records
// and takes what the save needs to know of the file. The window's start streams the head of the
// file first, for what its first paint shows (the count, the first row, the names a first screen
// shows and that row's profile), and runs the whole stream beside the paint. No copy of the file
// is kept. A load takes no lock (a reader must
// never stand in a writer's way): it checks that the file stayed what it read instead, and reads
// a rewrite in place that is going on, or was cut off, as the old bytes its journal holds.
#include <algorithm>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <vector>

#include "ini/IniLines.h"
#include "ini/IniScan.h"
#include "platform/FileIo.h"
#include "platform/FileLock.h"
#include "platform/InPlaceRewrite.h"
#include "platform/IoError.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreEarly.h"
#include "profiles/StoreFiles.h"
#include "profiles/StoreInteger.h"
#include "profiles/StoreKeys.h"
#include "profiles/StoreSeen.h"

namespace vfe {

namespace {

using FieldSet = std::bitset<kFieldCount>;
constexpr size_t kNameField = 0;

// The first of each key counts, and keys of profiles beyond "Count" (or the cap) are ignored;
// missing keys get their read defaults at the end. The pass takes the marker, "Count",
// "LastIndex", every value, the section's span and the runs; a field key it meets before it knows
// the count and the last index (a store edited by hand) makes a second pass read every field
// again. Both count the values a save would rewrite, for savesAsIs.
class ProfileReader final : public SectionReader {
  public:
    enum class Pass { First, All };

    explicit ProfileReader(TConfigCollection& configs) : configs_(configs), base_(configs.Count()) {
        for (size_t p = 0; p < kFieldCount; ++p)
            prefixLength_[p] = StorePrefix(p).size();
        ExpectAfter(UINT64_MAX, kFieldCount - 1); // "Name_0"
    }

    void Begin(Pass pass, const SectionScan& scan) {
        pass_ = pass;
        scan_ = &scan;
        if (pass == Pass::All) {
            seen_.assign(seen_.size(), FieldSet());
            rewrites_ = 0;
        }
    }

    void Entry(int which, std::string_view key, std::string_view value) override {
        if (which == 0) {
            if (pass_ == Pass::First && !markerSeen_ && EqualsFolded(key, kMarkerKey)) {
                markerSeen_ = true;
                hasMarker_ = value == kMarker;
            }
            return;
        }
        const StoreKey k = keys_.Match(key);
        if (pass_ == Pass::First) span_.Note(*scan_, k.kind == StoreKey::LastIndex);
        Take(k, value);
    }

    // The store writes a profile's keys in field order and the profiles one after the other: the
    // key after the last one met is tried first, as bytes. Matching every key made the load of
    // 10,000 profiles take about twice as long.
    std::string_view Expected(int which) override {
        return which == 1 ? std::string_view(expectedText_, expectedLength_) : std::string_view();
    }
    void ExpectedEntry(int, std::string_view, std::string_view value) override {
        if (pass_ == Pass::First) span_.Note(*scan_, false);
        Take(expected_, value);
    }

  private:
    // k is taken by value: it may be expected_, which this sets anew.
    void Take(StoreKey k, std::string_view value) {
        const std::string_view uncut = scan_->Line().value;
        StoreNumber room;
        switch (k.kind) {
        case StoreKey::Count:
            if (pass_ != Pass::First || countSeen_) return;
            countSeen_ = true;
            count_ = ParseStoreInteger(value, -1);
            countAsWritten_ = uncut == room.Write(count_);
            MakeProfiles(count_ < 1 ? 0 : std::min(count_, kMaxProfiles));
            return;
        case StoreKey::LastIndex:
            if (pass_ != Pass::First || lastSeen_) return;
            lastSeen_ = true;
            last_ = ParseStoreInteger(value, 0);
            lastAsWritten_ = uncut == room.Write(last_);
            return;
        case StoreKey::Other:
            return;
        case StoreKey::Field:
            break;
        }
        // Before the next key is expected: its digits may still be this one's.
        if (pass_ == Pass::First && countSeen_ && lastSeen_ && k.n < static_cast<uint64_t>(toRead_))
            Track(static_cast<int32_t>(k.n), k.field);
        ExpectAfter(k.n, k.field);
        if (pass_ == Pass::First && !(countSeen_ && lastSeen_)) {
            disordered_ = true;
            laidOut_ = false;
            return;
        }
        if (k.n >= static_cast<uint64_t>(toRead_)) return;
        const auto n = static_cast<int32_t>(k.n);
        if (seen_[n][k.field]) return;
        seen_[n][k.field] = true;
        const FieldDesc& field = ConfigFields()[k.field];
        TConfigItem& item = configs_.Items(base_ + n);
        // A value the save would rewrite: one not in the form the save writes (a flag "2", a
        // number "0x1"), or a text cut when read. One that reads as written is none, so only
        // the rest are written out again to be compared.
        if (!field.ReadStoreValue(item, value) && field.StoreValue(item, room) != uncut)
            ++rewrites_;
    }

  public:
    bool HasMarker() const { return hasMarker_; }
    // Where the user's section lies, once the first pass is done.
    const SectionSpan& Span() const { return span_; }
    int32_t Count() const { return countSeen_ ? count_ : -1; }
    int32_t LastIndex() const { return last_; }
    // A second pass must read every field: the first met some before it knew what to take.
    bool Disordered() const { return disordered_; }

    // Takes back the profiles made for a store that turned out to be no store of ours.
    void Discard() {
        for (int i = configs_.Count() - 1; i >= base_; --i)
            configs_.Delete(i);
    }

    // The read defaults of the keys the pass did not meet, among those it reads.
    void Finish() {
        // A disordered first pass left the fields to the second.
        if (pass_ == Pass::First && disordered_) return;
        const auto fields = ConfigFields();
        for (int32_t n = 0; n < toRead_; ++n) {
            if (seen_[n].all()) continue;
            missing_ = true;
            TConfigItem& item = configs_.Items(base_ + n);
            for (size_t p = 0; p < fields.size(); ++p)
                if (!seen_[n][p]) fields[p].ApplyReadDefault(item, n);
        }
    }

    // The runs of profiles laid out as the save writes them; empty where any profile key of the
    // section lies otherwise. Once the first pass is done.
    std::vector<TStoreSeen::ProfileRun> Runs() const {
        if (!laidOut_ || field_ != 0) return {};
        return runs_;
    }

    // Whether the first of every key the save writes for the profiles read already reads as
    // what the save would write. Once both passes are done.
    bool ReadsAsWritten() const {
        return hasMarker_ && countSeen_ && lastSeen_ && countAsWritten_ && lastAsWritten_ &&
               count_ >= 1 && count_ <= kMaxProfiles && !missing_ && rewrites_ == 0;
    }

  private:
    // Follows the profile keys in file order: each must be the next line of the run, the
    // next field of its profile, and lie as the save writes it; a new run may begin with a
    // later profile's first field. Anything else (a duplicate, a key out of order or in
    // another letter case, a blank before '=', a line end other than one CR LF) gives no runs.
    void Track(int32_t n, size_t field) {
        if (!laidOut_) return;
        const IniLine& line = scan_->Line();
        const std::string_view piece = scan_->Piece();
        const uint64_t at = scan_->PieceOffset() + line.begin;
        StoreNumber room;
        std::string_view digits(digits_, digitsLength_);
        if (digitsOf_ != static_cast<uint64_t>(n) || digitsLength_ == 0) digits = room.Write(n);
        const std::optional<LaidOutLine> laid = ReadLaidOutLine(
            piece.substr(line.begin),
            std::string_view(ConfigFields()[field].storePrefix, prefixLength_[field]), digits,
            line.end - line.begin);
        // The scan must see the same line: the codec's end is the scan's, with nothing after it.
        if (!laid || line.next != line.begin + laid->next) {
            laidOut_ = false;
            return;
        }
        const bool continues =
            !runs_.empty() && at == at_ && field == field_ && n == (field_ == 0 ? next_ : n_);
        if (!continues) {
            if (field_ != 0 || field != 0 || n < next_) {
                laidOut_ = false;
                return;
            }
            runs_.push_back({at, n, 0});
        }
        n_ = n;
        at_ = at + (line.next - line.begin);
        if (++field_ < kFieldCount) return;
        field_ = 0;
        next_ = n + 1;
        ++runs_.back().count;
    }

    // The key after field of profile n: the next field, or the next profile's first.
    void ExpectAfter(uint64_t n, size_t field) {
        if (++field == kFieldCount) {
            field = 0;
            ++n;
        }
        expected_ = {StoreKey::Field, field, n};
        if (n != digitsOf_ || digitsLength_ == 0) {
            digitsOf_ = n;
            digitsLength_ =
                static_cast<size_t>(std::to_chars(digits_, std::end(digits_), n).ptr - digits_);
        }
        const size_t length = prefixLength_[field];
        std::memcpy(expectedText_, ConfigFields()[field].storePrefix, length);
        std::memcpy(expectedText_ + length, digits_, digitsLength_);
        expectedLength_ = length + digitsLength_;
    }

    void MakeProfiles(int32_t count) {
        toRead_ = count;
        seen_.assign(static_cast<size_t>(count), FieldSet());
        configs_.Reserve(count);
        for (int32_t n = 0; n < count; ++n)
            configs_.Add();
    }

    TConfigCollection& configs_;
    const int base_;
    Pass pass_ = Pass::First;
    const SectionScan* scan_ = nullptr;
    bool markerSeen_ = false, hasMarker_ = false;
    bool countSeen_ = false, lastSeen_ = false, missing_ = false, disordered_ = false;
    bool countAsWritten_ = false, lastAsWritten_ = false;
    int32_t count_ = -1, last_ = 0, toRead_ = 0;
    // The runs: where the next line of the current one would begin, its profile and field.
    bool laidOut_ = true;
    std::vector<TStoreSeen::ProfileRun> runs_;
    uint64_t at_ = 0;
    int32_t n_ = 0, next_ = 0;
    size_t field_ = 0;
    std::vector<FieldSet> seen_; // per profile: the fields whose key was met
    int64_t rewrites_ = 0;       // values the save would rewrite
    StoreKeyMatcher keys_;
    SectionSpan span_;
    // The key expected next, and its text.
    StoreKey expected_;
    char expectedText_[48] = {};
    size_t expectedLength_ = 0;
    char digits_[24] = {}; // the profile position of expected_, written out
    size_t digitsLength_ = 0;
    uint64_t digitsOf_ = 0;
    size_t prefixLength_[kFieldCount] = {};
};

// The profile position a key ends with, as the store writes it: decimal, no leading zeros,
// at most ten digits. Keys without one are "Count", "LastIndex" or none of ours.
bool TrailingNumber(std::string_view key, uint64_t& n) {
    size_t from = key.size();
    while (from > 0 && key[from - 1] >= '0' && key[from - 1] <= '9')
        --from;
    const size_t digits = key.size() - from;
    if (digits == 0 || digits > 10 || (digits > 1 && key[from] == '0')) return false;
    n = 0;
    for (size_t i = from; i < key.size(); ++i)
        n = n * 10 + static_cast<uint64_t>(key[i] - '0');
    return true;
}

// Thrown by the first paint's read once it has all it needs: the rest of the file is left to the
// whole stream.
struct EarlyDone {};

// The first paint's read: the marker, "Count", "LastIndex", the names of the rows the first
// screen may show and the whole profile at the first row, each by the first of its key, as the
// whole stream reads them. It matches only the keys of those profiles, and stops once it has
// them all. Settled: what it read is what the whole stream reads; where it is not (a store in an
// order of its own, no marker, no profile), the window waits for the whole stream.
class EarlyReader final : public SectionReader {
  public:
    explicit EarlyReader(TStoreEarly& early) : early_(early) { scratch_.Add(); }

    void Entry(int which, std::string_view key, std::string_view value) override {
        if (which == 0) {
            if (!markerSeen_ && EqualsFolded(key, kMarkerKey)) {
                markerSeen_ = true;
                hasMarker_ = value == kMarker;
                // No store of ours, or all there is to read is read.
                if (!hasMarker_ || (known_ && remaining_ == 0)) throw EarlyDone();
            }
            return;
        }
        uint64_t n = 0;
        const bool numbered = TrailingNumber(key, n);
        // Before "Count" and "LastIndex" every key is wanted.
        if (numbered && !Wants(n)) return;
        const StoreKey k = keys_.Match(key);
        switch (k.kind) {
        case StoreKey::Count:
            if (countSeen_) return;
            countSeen_ = true;
            count_ = ParseStoreInteger(value, -1);
            break;
        case StoreKey::LastIndex:
            if (lastSeen_) return;
            lastSeen_ = true;
            last_ = ParseStoreInteger(value, 0);
            break;
        case StoreKey::Other:
            return;
        case StoreKey::Field:
            // A field key before "Count" and "LastIndex": the whole stream decides.
            if (!known_) throw EarlyDone();
            Take(static_cast<int32_t>(k.n), k.field, value);
            break;
        }
        if (!known_ && countSeen_ && lastSeen_) Know();
        if (known_ && remaining_ == 0 && markerSeen_) throw EarlyDone();
    }

    // Whether the lines of profile n may be passed over unread: the count and the first row are
    // known, and none of its keys is wanted.
    bool Skips(uint64_t n) const { return known_ && !Wants(n); }

    // Whether what was read is what the whole stream reads: all that was wanted was met (or the
    // file ended, and what was not met is missing), in a store of ours with profiles to show.
    bool Settled(bool atEnd) const {
        return known_ && hasMarker_ && (remaining_ == 0 || atEnd) && count_ >= 1 &&
               count_ <= kMaxProfiles;
    }

    // The read defaults of what the file ended without.
    void Finish() {
        const auto fields = ConfigFields();
        const auto fill = [&](std::vector<std::string>& names, std::vector<bool>& seen,
                              int32_t from) {
            for (size_t i = 0; i < names.size(); ++i)
                if (!seen[i]) {
                    fields[kNameField].ApplyReadDefault(scratch_.Items(0),
                                                        from + static_cast<int32_t>(i));
                    names[i] = scratch_.Items(0).Name;
                }
        };
        fill(early_.head, headSeen_, 0);
        fill(early_.around, aroundSeen_, early_.aroundFrom);
        for (size_t p = 0; p < kFieldCount; ++p)
            if (!rowSeen_[p]) fields[p].ApplyReadDefault(early_.shown.Items(0), early_.row);
    }

  private:
    bool Wants(uint64_t n) const {
        if (!known_) return true;
        if (n >= static_cast<uint64_t>(toRead_)) return false;
        return n < early_.head.size() ||
               (n >= static_cast<uint64_t>(early_.aroundFrom) &&
                n - static_cast<uint64_t>(early_.aroundFrom) < early_.around.size());
    }

    // The rows to read, once "Count" and "LastIndex" are known.
    void Know() {
        known_ = true;
        toRead_ = count_ < 1 ? 0 : std::min(count_, kMaxProfiles);
        early_.count = toRead_;
        early_.lastIndex = last_;
        early_.row = FirstRow(last_, toRead_);
        const int32_t head = std::min(toRead_, kEarlyRows);
        early_.aroundFrom = std::max(head, early_.row - kEarlyRows);
        const int32_t aroundTo =
            std::max(early_.aroundFrom, std::min(toRead_, early_.row + kEarlyRows + 1));
        early_.head.assign(static_cast<size_t>(head), std::string());
        early_.around.assign(static_cast<size_t>(aroundTo - early_.aroundFrom), std::string());
        headSeen_.assign(early_.head.size(), false);
        aroundSeen_.assign(early_.around.size(), false);
        if (early_.shown.Count() == 0) early_.shown.Add();
        remaining_ = static_cast<int64_t>(early_.head.size() + early_.around.size()) +
                     (toRead_ > 0 ? static_cast<int64_t>(kFieldCount) - 1 : 0);
    }

    void Take(int32_t n, size_t field, std::string_view value) {
        const FieldDesc& desc = ConfigFields()[field];
        if (n == early_.row && !rowSeen_[field]) {
            rowSeen_[field] = true;
            desc.ReadStoreValue(early_.shown.Items(0), value);
            if (field != kNameField) --remaining_;
        }
        if (field != kNameField) return;
        std::vector<bool>& seen = n < early_.aroundFrom ? headSeen_ : aroundSeen_;
        std::vector<std::string>& names = n < early_.aroundFrom ? early_.head : early_.around;
        const size_t i = static_cast<size_t>(n < early_.aroundFrom ? n : n - early_.aroundFrom);
        if (seen[i]) return;
        seen[i] = true;
        desc.ReadStoreValue(scratch_.Items(0), value);
        names[i] = std::move(scratch_.Items(0).Name);
        --remaining_;
    }

    TStoreEarly& early_;
    TConfigCollection scratch_; // one record, that a name is read into
    bool markerSeen_ = false, hasMarker_ = false;
    bool countSeen_ = false, lastSeen_ = false, known_ = false;
    int32_t count_ = -1, last_ = 0, toRead_ = 0;
    int64_t remaining_ = 0; // names and fields of the first row still to meet
    std::vector<bool> headSeen_, aroundSeen_;
    FieldSet rowSeen_;
    StoreKeyMatcher keys_;
};

// Where the first paint's read may pass over a line without the scan: one of a profile's lines
// as the save writes them ("<key><n>=value" and CR LF, the key beginning with a letter), of a
// profile it does not want. Anything else (a header, a comment, blanks, another line end, a key
// without a position) goes through the scan. Returns where the next line begins, or 0. Three
// memchr a line: the last of 100,000 profiles is reached in about 80 ms against 170 through the
// scan (the whole stream: 400-500).
size_t SkippableLine(std::string_view text, size_t at, const EarlyReader& reader) {
    const char* const p = text.data() + at;
    const size_t room = text.size() - at;
    if (room < 4 || !((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return 0;
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', room));
    if (!lf || lf[-1] != '\r') return 0;
    const size_t end = static_cast<size_t>(lf - p) - 1; // the CR
    // No other line end within: a CR alone ends a line too.
    if (std::memchr(p, '\r', end)) return 0;
    const auto* eq = static_cast<const char*>(std::memchr(p, '=', end));
    if (!eq) return 0;
    uint64_t n = 0;
    if (!TrailingNumber(std::string_view(p, static_cast<size_t>(eq - p)), n)) return 0;
    return reader.Skips(n) ? at + end + 2 : 0;
}

// How far apart two writes must lie for the file system to give them different times. FAT keeps
// whole pairs of seconds. The others here keep nanoseconds, but the kernel takes file times from
// its coarse clock, so a write within the same tick leaves the same time: the grain is that
// tick. A file system not known here (a network or FUSE one, whose times its server sets) proves
// nothing sooner than FAT; the hash then decides, which costs one stream of the file.
int64_t SystemGrainNs(int fd) {
    constexpr int64_t kCoarse = 2'000'000'000;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return kCoarse;
    switch (static_cast<uint32_t>(fs.f_type)) {
    case 0xEF53u:     // ext2, ext3, ext4
    case 0x01021994u: // tmpfs
    case 0x9123683Eu: // btrfs
    case 0x58465342u: // xfs
    case 0xF2F52010u: // f2fs
    case 0x794C7630u: // overlayfs
        break;
    default: // msdos, vfat, exfat and the unknown ones
        return kCoarse;
    }
    struct timespec tick {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return kCoarse;
    return std::max<int64_t>(Nanoseconds(tick), 1);
}

constexpr const char* kRewrittenWhileRead =
    "The store was rewritten by another program while it was being read";

// The read error of a store that is not a file the launcher can read.
InOutError StoreOpenError(int error) {
    if (error == EINVAL) return InOutError(5, "The store is not a regular file");
    if (error == EFBIG)
        return InOutError(EFBIG, "The store is larger than any the launcher can hold (" +
                                     std::to_string(kMaxStoreBytes >> 20) + " MiB)");
    return InOutErrorFromErrno(error);
}

// Whether the file's status a and b carry the same stamp.
bool Same(const struct stat& a, const struct stat& b) {
    return StampOf(a) == StampOf(b);
}

// The open store and what the streams of it share: the file, what of it is its content, the
// buffer, and the reader. The whole stream may run on it after the load returned.
struct LoadState {
    explicit LoadState(TConfigCollection& configs) : configs(configs) {}
    TConfigCollection& configs;
    FileDescriptor fd;
    FileContent content;
    struct stat before {};
    LineReader lines;
    StreamHash hash; // of the bytes the whole stream read
    std::optional<ProfileReader> reader;

    // Takes back the profiles made for a store that turned out to be no store of ours, or that
    // could not be read whole.
    void Discard() {
        if (reader) reader->Discard();
        reader.reset();
    }
};

// Opens the store for a read; false where there is no file.
bool Open(LoadState& load, const std::string& path) {
    const int error = OpenRegularForReading(path, kMaxFileBytes, load.fd, load.before);
    if (error == ENOENT || error == ENOTDIR) return false;
    if (error) throw StoreOpenError(error);
    if (const int e = ContentOf(load.fd.Get(), load.before, kStoreJournal, load.content))
        throw InOutErrorFromErrno(e);
    if (load.content.length > kMaxStoreBytes) throw StoreOpenError(EFBIG);
    return true;
}

// The whole stream into fresh records: every value, the section's span and the runs; hash, when
// given, takes the bytes read. A store whose keys came before its count is read a second time.
void ReadProfiles(LoadState& load, std::span<const std::string_view> sections, StreamHash* hash) {
    load.Discard();
    ProfileReader& reader = load.reader.emplace(load.configs);
    for (const auto pass : {ProfileReader::Pass::First, ProfileReader::Pass::All}) {
        if (pass == ProfileReader::Pass::All && !reader.Disordered()) break;
        SectionScan scan(sections, reader);
        reader.Begin(pass, scan);
        load.lines.Read(
            load.fd.Get(), [&](std::string_view piece) { scan.Lines(piece); },
            pass == ProfileReader::Pass::First ? hash : nullptr, load.content.offset,
            load.content.length);
        reader.Finish();
    }
}

// The first paint's read of the head of the file into early. The lines of profiles it does not
// want go by without the scan; it stops once it has what it wants. Whether it settled.
bool ReadEarly(LoadState& load, std::span<const std::string_view> sections, TStoreEarly& early) {
    EarlyReader reader(early);
    SectionScan scan(sections, reader);
    bool atEnd = true;
    try {
        load.lines.Read(
            load.fd.Get(),
            [&](std::string_view piece) {
                size_t at = 0;
                while (at < piece.size()) {
                    if (const size_t next = SkippableLine(piece, at, reader)) {
                        at = next;
                        continue;
                    }
                    // Up to the next LF, which always ends a line: the scan's pieces must end
                    // at one.
                    const void* lf = std::memchr(piece.data() + at, '\n', piece.size() - at);
                    const size_t end =
                        lf ? static_cast<size_t>(static_cast<const char*>(lf) - piece.data()) + 1
                           : piece.size();
                    scan.Lines(piece.substr(at, end - at));
                    at = end;
                }
            },
            nullptr, load.content.offset, load.content.length);
    } catch (const EarlyDone&) {
        atEnd = false;
    }
    if (!reader.Settled(atEnd)) return false;
    if (atEnd) reader.Finish();
    return true;
}

// Whether what was read of the file is one version of it: the file's status is what it was
// before the read, or a journal now lies in it whose old bytes are the ones read (a rewrite in
// place began meanwhile, which keeps them there until it ends).
bool ReadWhole(LoadState& load, uint64_t readHash) {
    struct stat now {};
    if (::fstat(load.fd.Get(), &now) != 0) return false;
    if (Same(load.before, now)) return true;
    FileContent content;
    return ContentOf(load.fd.Get(), now, kStoreJournal, content) == 0 && content.journal &&
           content.journalOld == readHash;
}

// The stamp once the read is done: the file's status before the first pass and after the last
// must agree, or the load claims no identity (a program that ignores the lock wrote meanwhile).
// Nor does a read of a journal's old bytes: the file itself holds others.
void Stamp(const LoadState& load, TStoreSeen& seen) {
    struct stat after {};
    if (load.content.journal || ::fstat(load.fd.Get(), &after) != 0 || !S_ISREG(after.st_mode) ||
        !Same(load.before, after))
        return;
    seen.steady = true;
    seen.stamp = StampOf(after);
    seen.hash = load.hash.Value();
    const StoreClock& clocks = StoreClocks();
    seen.stampProves = clocks.nowNs() - seen.stamp.ctimeNs > 2 * clocks.grainNs(load.fd.Get());
}

int64_t SystemNowNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

void SystemFileTimesNs(const struct stat& st, int64_t& mtimeNs, int64_t& ctimeNs) {
    mtimeNs = Nanoseconds(st.st_mtim);
    ctimeNs = Nanoseconds(st.st_ctim);
}

} // namespace

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                    static_cast<int64_t>(st.st_size)};
    StoreClocks().fileTimesNs(st, stamp.mtimeNs, stamp.ctimeNs);
    return stamp;
}

StoreClock SystemStoreClocks() {
    return {SystemNowNs, SystemFileTimesNs, SystemGrainNs};
}

StoreClock& StoreClocks() {
    static StoreClock clocks = SystemStoreClocks();
    return clocks;
}

int32_t FirstRow(int32_t lastIndex, int count) {
    return lastIndex < 0 || lastIndex >= count ? 0 : lastIndex;
}

namespace {

// The words a save sees while the whole stream is still to come: no save may go over a store
// read only in part.
constexpr const char* kStillReading = "The store was still being read";

// What the save needs to know of a store read whole, and the outcome of the load: the marker,
// "Count" and "LastIndex", the section's digest, the stamp, savesAsIs and the runs. present: a
// file was read (else there is none). The failure's message, if any.
std::optional<std::string> Conclude(LoadState& load, bool present, TConfigCollection& configs,
                                    int32_t& lastIndex, TStoreSeen& saw) {
    saw.read = present;
    saw.sectionDigest = present && load.reader
                            ? load.reader->Span().Digest(load.fd.Get(), load.content.offset)
                            : SectionSpan().Digest(-1, 0);
    saw.sectionKnown = true;
    if (!present || !load.reader->HasMarker()) {
        saw.lastIndexRead = lastIndex;
        load.Discard();
        configs.Add();
        if (present) Stamp(load, saw);
        return std::nullopt;
    }
    const ProfileReader& reader = *load.reader;
    lastIndex = reader.LastIndex();
    saw.lastIndexRead = lastIndex;
    const int32_t count = reader.Count();
    Stamp(load, saw);
    if (count < 1) {
        configs.Add();
        return std::nullopt;
    }
    if (count > kMaxProfiles)
        saw.readFailure = "\"Count\" asks for " + std::to_string(count) +
                          " profiles, more than the store may hold; the first " +
                          std::to_string(kMaxProfiles) + " were read";
    // The scan and the editing pass match a name with a line end differently.
    const bool judged = saw.section.find_first_of("\r\n") == std::string::npos;
    saw.savesAsIs = judged && saw.steady && reader.ReadsAsWritten();
    if (judged && saw.steady) saw.runs = reader.Runs();
    if (!saw.readFailure.empty()) return saw.readFailure;
    return std::nullopt;
}

// The load in one stream: read again while a writer that ignores the turn, or rewrites in
// place, changes the file meanwhile, as long as a save may wait for its turn.
std::optional<std::string> LoadWhole(const std::vector<std::string_view>& sections,
                                     TConfigCollection& configs, int32_t& lastIndex,
                                     TStoreSeen& saw) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        LoadState load(configs);
        if (!Open(load, saw.path)) return Conclude(load, false, configs, lastIndex, saw);
        try {
            ReadProfiles(load, sections, &load.hash);
        } catch (...) {
            // A store that cannot be read whole gives no profiles at all.
            load.Discard();
            throw;
        }
        if (ReadWhole(load, load.hash.Value()))
            return Conclude(load, true, configs, lastIndex, saw);
        load.Discard();
        // Rewritten all the while: no version of it could be read whole.
        if (std::chrono::steady_clock::now() >= deadline)
            throw InOutError(EIO, kRewrittenWhileRead);
    }
}

// Whether the records hold what the first paint's read showed: the count, the names it read and
// the profile at the first row.
bool ShowsAsRead(const TConfigCollection& configs, const TStoreEarly& early) {
    if (configs.Count() != early.count) return false;
    for (int32_t n = 0; n < early.count; ++n)
        if (const std::string* name = early.Name(n); name && *name != configs.Items(n).Name)
            return false;
    StoreNumber a, b;
    for (const FieldDesc& field : ConfigFields())
        if (field.StoreValue(configs.Items(early.row), a) !=
            field.StoreValue(early.shown.Items(0), b))
            return false;
    return true;
}

// The whole stream after the first paint's read: where the file changed since, the old bytes a
// journal in it holds, proved by their hash. Either must hold what that read showed.
void ReadRest(LoadState& state, const std::vector<std::string_view>& sections,
              const TStoreEarly& early) {
    for (int attempt = 0;; ++attempt) {
        struct stat now {};
        if (::fstat(state.fd.Get(), &now) == 0 && Same(state.before, now)) {
            state.hash = StreamHash();
            ReadProfiles(state, sections, &state.hash);
            if (::fstat(state.fd.Get(), &now) == 0 && Same(state.before, now)) break;
            continue;
        }
        FileContent content;
        if (attempt > 1 || ContentOf(state.fd.Get(), now, kStoreJournal, content) != 0 ||
            !content.journal)
            throw InOutError(EIO, kRewrittenWhileRead);
        state.content = content;
        StreamHash old;
        ReadProfiles(state, sections, &old);
        if (old.Value() != content.journalOld) throw InOutError(EIO, kRewrittenWhileRead);
        break;
    }
    // Another version (or none of ours) than the one the window shows already.
    if (!state.reader->HasMarker() || state.reader->LastIndex() != early.lastIndex ||
        !ShowsAsRead(state.configs, early))
        throw InOutError(EIO, kRewrittenWhileRead);
}

// After a whole stream that failed: the records the first paint's read showed, the values it did
// not read at their read defaults.
void KeepEarly(LoadState& state, const TStoreEarly& early) {
    state.Discard();
    TConfigCollection& configs = state.configs;
    const auto fields = ConfigFields();
    configs.Reserve(early.count);
    for (int32_t n = 0; n < early.count; ++n) {
        TConfigItem& item = configs.Add();
        for (const FieldDesc& field : fields)
            field.ApplyReadDefault(item, n);
        if (const std::string* name = early.Name(n)) item.Name = *name;
    }
    if (early.count > 0) early.shown.Items(0).CopyProfileTo(configs.Items(early.row));
}

// The first paint's read, where it settles: the rest is left to readOthers. Null where the
// whole stream must come first (no file, a store it could not settle, or one changed while read).
std::shared_ptr<LoadState> LoadEarly(const std::vector<std::string_view>& sections,
                                     TConfigCollection& configs, TStoreSeen& saw,
                                     TStoreEarly& early) {
    auto load = std::make_shared<LoadState>(configs);
    if (!Open(*load, saw.path)) return nullptr;
    if (!ReadEarly(*load, sections, early)) return nullptr;
    // A file changed while read goes to the whole stream, which waits for a version it can read
    // whole: a second wait here would double the start's.
    struct stat now {};
    if (::fstat(load->fd.Get(), &now) == 0 && Same(load->before, now)) return load;
    return nullptr;
}

std::optional<std::string> Load(const std::string& storePath, const std::string& userSuffix,
                                TConfigCollection& configs, int32_t& lastIndex, TStoreSeen* seen,
                                std::function<void()>* readOthers, TStoreEarly* early,
                                bool setsRight) {
    if (readOthers) *readOthers = nullptr;
    // Left to the caller with readOthers, what the load saw outlives this call.
    const auto own = std::make_shared<TStoreSeen>();
    TStoreSeen& saw = seen ? *seen : *own;
    saw = TStoreSeen();
    try {
        std::string target = storePath;
        const int link = FollowLinks(target);
        if (link == EPERM) throw InOutError(5, PlantedLinkText(target));
        if (link) throw InOutErrorFromErrno(link);
        saw.path = target;
        saw.section = ProfileSection(userSuffix);
        // A rewrite in place that was cut off gets its old bytes back first, where this user may
        // write the store; elsewhere the old bytes are read from its journal.
        if (setsRight) RecoverInterruptedRewrite(saw.path, kStoreJournal, kStoreLock);
        const auto sections = std::make_shared<std::vector<std::string_view>>();
        sections->assign({kMarkerSection, saw.section});
        if (readOthers && early) {
            if (std::shared_ptr<LoadState> load = LoadEarly(*sections, configs, saw, *early)) {
                lastIndex = early->lastIndex;
                saw.readFailure = kStillReading;
                *readOthers = [load, own, sections, &saw, early] {
                    saw.readFailure.clear();
                    int32_t read = early->lastIndex;
                    try {
                        ReadRest(*load, *sections, *early);
                        Conclude(*load, true, load->configs, read, saw);
                    } catch (const std::exception& e) {
                        // The exit leaves the store as it is.
                        saw.readFailure = e.what();
                        KeepEarly(*load, *early);
                    }
                };
                return std::nullopt;
            }
        }
        return LoadWhole(*sections, configs, lastIndex, saw);
    } catch (const std::exception& e) {
        saw.readFailure = e.what();
        return std::string(e.what());
    }
}

// The cause in words of a read error whose message gives only the system's number for it
// ("I/O error 5"); the others say it in words already.
std::string ReadCause(const std::string& message) {
    constexpr std::string_view kNumbered = "I/O error ";
    if (!message.starts_with(kNumbered)) return "";
    int error = 0;
    const char* end = message.data() + message.size();
    const auto [at, ec] = std::from_chars(message.data() + kNumbered.size(), end, error);
    if (ec != std::errc() || at != end || error <= 0) return "";
    // The number of a busy file, which errno spells otherwise.
    if (error == 32) return "Another program holds the store open and keeps others out.";
    return std::string(std::strerror(error)) + ".";
}

} // namespace

std::optional<StoreFailure> LoadStore(const std::string& storePath, const std::string& userSuffix,
                                      TConfigCollection& configs, int32_t& lastIndex,
                                      TStoreSeen* seen, std::function<void()>* readOthers,
                                      bool setsRight, TStoreEarly* early) {
    std::optional<std::string> message =
        Load(storePath, userSuffix, configs, lastIndex, seen, readOthers, early, setsRight);
    if (!message) return std::nullopt;
    return StoreFailure{*message, ReadCause(*message)};
}

std::optional<StoreFailure> LoadConfigs(const std::string& storePath, const std::string& userSuffix,
                                        TConfigCollection& configs, int32_t& lastIndex) {
    return LoadStore(storePath, userSuffix, configs, lastIndex);
}

} // namespace vfe
