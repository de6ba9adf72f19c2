// The store's load: two streams of the file through one buffer. The first reads the names and the
// profile the window shows first, which is all its first paint needs; the second, beside the
// paint, reads the other values. No copy of the file is kept. A load takes no lock (a reader must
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
#include "profiles/StoreFiles.h"
#include "profiles/StoreInteger.h"
#include "profiles/StoreKeys.h"
#include "profiles/StoreSeen.h"

namespace vfe {

namespace {

using FieldSet = std::bitset<kFieldCount>;
constexpr size_t kNameField = 0;

// The first of each key counts, and keys of profiles beyond "Count" (or the cap) are ignored;
// missing keys get their read defaults at the end. The first pass takes the marker, "Count",
// "LastIndex", the names and the profile at the first row; a key it meets before it knows the
// count and the row (a store edited by hand) makes the second pass read every field. Both passes
// count the values a save would rewrite, for savesAsIs.
class ProfileReader final : public SectionReader {
  public:
    enum class Pass { First, Rest, All };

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
            if (countSeen_) row_ = FirstRow(last_, toRead_);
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
        if (pass_ != Pass::All && First(n, k.field) != (pass_ == Pass::First)) return;
        if (seen_[n][k.field]) return;
        seen_[n][k.field] = true;
        const FieldDesc& field = ConfigFields()[k.field];
        TConfigItem& item = configs_.Items(base_ + n);
        field.ReadStoreValue(item, value);
        // A value the save would rewrite: one not in the form the save writes (a flag "2", a
        // number "0x1"), or a text cut when read.
        if (field.StoreValue(item, room) != uncut) ++rewrites_;
    }

  public:
    bool HasMarker() const { return hasMarker_; }
    // Where the user's section lies, once the first pass is done.
    const SectionSpan& Span() const { return span_; }
    int32_t Count() const { return countSeen_ ? count_ : -1; }
    int32_t LastIndex() const { return last_; }
    int32_t Row() const { return row_; }
    // The second pass must read every field: the first met some before it knew what to take.
    bool Disordered() const { return disordered_; }

    // Takes back the profiles made for a store that turned out to be no store of ours.
    void Discard() {
        for (int i = configs_.Count() - 1; i >= base_; --i)
            configs_.Delete(i);
    }

    // The read defaults of the keys the pass did not meet, among those it reads.
    void Finish() {
        // Without "LastIndex" the first row is row 0; a pass that met no field key before it
        // knew the row read none of that profile's, so they all take their defaults now.
        if (pass_ == Pass::First && row_ < 0 && countSeen_) row_ = FirstRow(last_, toRead_);
        const auto fields = ConfigFields();
        for (int32_t n = 0; n < toRead_; ++n) {
            if (seen_[n].all()) continue;
            // The first pass leaves most keys to the second, which tells what is missing.
            if (pass_ != Pass::First) missing_ = true;
            TConfigItem& item = configs_.Items(base_ + n);
            for (size_t p = 0; p < fields.size(); ++p)
                if (!seen_[n][p] && (pass_ == Pass::All || First(n, p) == (pass_ == Pass::First)))
                    fields[p].ApplyReadDefault(item, n);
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
    // The first pass reads the names and the profile at the first row.
    bool First(int32_t n, size_t field) const { return field == kNameField || n == row_; }

    // Follows the profile keys in file order: each must be the next line of the run, the
    // next field of its profile, and lie as the save writes it; a new run may begin with a
    // later profile's first field. Anything else (a duplicate, a key out of order or in
    // another letter case, a blank before '=', a line end other than one CR LF) gives no runs.
    void Track(int32_t n, size_t field) {
        if (!laidOut_) return;
        const IniLine& line = scan_->Line();
        const std::string_view piece = scan_->Piece();
        const uint64_t at = scan_->PieceOffset() + line.begin;
        char room[24];
        std::string_view digits(digits_, digitsLength_);
        if (digitsOf_ != static_cast<uint64_t>(n) || digitsLength_ == 0)
            digits = std::string_view(
                room, static_cast<size_t>(std::to_chars(room, std::end(room), n).ptr - room));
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
        row_ = lastSeen_ ? FirstRow(last_, count) : -1;
    }

    TConfigCollection& configs_;
    const int base_;
    Pass pass_ = Pass::First;
    const SectionScan* scan_ = nullptr;
    bool markerSeen_ = false, hasMarker_ = false;
    bool countSeen_ = false, lastSeen_ = false, missing_ = false, disordered_ = false;
    bool countAsWritten_ = false, lastAsWritten_ = false;
    int32_t count_ = -1, last_ = 0, toRead_ = 0, row_ = -1;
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

// The open store and what both passes share: the file, what of it is its content, the buffer,
// and the reader. The second pass runs on it after the load returned.
struct LoadState {
    explicit LoadState(TConfigCollection& configs) : reader(configs) {}
    FileDescriptor fd;
    FileContent content;
    struct stat before {};
    LineReader lines;
    StreamHash hash;
    ProfileReader reader;
};

void Pass(LoadState& load, std::span<const std::string_view> sections, ProfileReader::Pass pass,
          StreamHash* hash) {
    SectionScan scan(sections, load.reader);
    load.reader.Begin(pass, scan);
    load.lines.Read(
        load.fd.Get(), [&](std::string_view piece) { scan.Lines(piece); }, hash,
        load.content.offset, load.content.length);
    load.reader.Finish();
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

std::optional<std::string> Load(const std::string& storePath, const std::string& userSuffix,
                                TConfigCollection& configs, int32_t& lastIndex, TStoreSeen* seen,
                                std::function<void()>* readOthers, bool setsRight) {
    if (readOthers) *readOthers = nullptr;
    // Left to the caller with readOthers, the state outlives this call.
    auto load = std::make_shared<LoadState>(configs);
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
        bool present = false;
        // A writer that ignores the turn, or rewrites in place, may change the file while it is
        // read: then it is read again, as long as a save may wait for its turn.
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        for (;;) {
            const int error =
                OpenRegularForReading(saw.path, kMaxFileBytes, load->fd, load->before);
            if (error == ENOENT || error == ENOTDIR) break;
            if (error) throw StoreOpenError(error);
            if (const int e = ContentOf(load->fd.Get(), load->before, kStoreJournal, load->content))
                throw InOutErrorFromErrno(e);
            if (load->content.length > kMaxStoreBytes) throw StoreOpenError(EFBIG);
            try {
                Pass(*load, *sections, ProfileReader::Pass::First, &load->hash);
            } catch (...) {
                // A store that cannot be read whole gives no profiles at all.
                load->reader.Discard();
                throw;
            }
            if (ReadWhole(*load, load->hash.Value())) {
                present = true;
                break;
            }
            load->reader.Discard();
            // Rewritten all the while: no version of it could be read whole.
            if (std::chrono::steady_clock::now() >= deadline)
                throw InOutError(EIO, kRewrittenWhileRead);
            load = std::make_shared<LoadState>(configs);
        }
        if (present) {
            saw.read = true;
            saw.sectionDigest = load->reader.Span().Digest(load->fd.Get(), load->content.offset);
        } else {
            saw.sectionDigest = SectionSpan().Digest(-1, 0);
        }
        saw.sectionKnown = true;

        if (!load->reader.HasMarker()) {
            saw.lastIndexRead = lastIndex;
            load->reader.Discard();
            configs.Add();
            if (present) Stamp(*load, saw);
            return std::nullopt;
        }
        lastIndex = load->reader.LastIndex();
        saw.lastIndexRead = lastIndex;
        const int32_t count = load->reader.Count();
        if (count < 1) {
            configs.Add();
            Stamp(*load, saw);
            return std::nullopt;
        }
        // The scan and the editing pass match a name with a line end differently.
        const bool judged = saw.section.find_first_of("\r\n") == std::string::npos;
        // A store in an order of its own is read whole before the window shows any of it.
        const bool deferred = readOthers && !load->reader.Disordered();
        if (count > kMaxProfiles)
            saw.readFailure = "\"Count\" asks for " + std::to_string(count) +
                              " profiles, more than the store may hold; the first " +
                              std::to_string(kMaxProfiles) + " were read";
        const std::optional<std::string> failure =
            saw.readFailure.empty() ? std::nullopt : std::optional(saw.readFailure);
        auto second = [load, own, sections, &saw, judged] {
            LoadState& state = *load;
            const uint64_t first = state.hash.Value();
            try {
                // Where the file changed since the first pass, the second reads the version the
                // first read (a journal's old bytes) and proves it by its hash, or fails.
                for (int attempt = 0;; ++attempt) {
                    struct stat now {};
                    const bool changed =
                        ::fstat(state.fd.Get(), &now) != 0 || !Same(state.before, now);
                    if (changed) {
                        FileContent content;
                        if (attempt > 1 ||
                            ContentOf(state.fd.Get(), now, kStoreJournal, content) != 0 ||
                            !content.journal || content.journalOld != first)
                            throw InOutError(EIO, kRewrittenWhileRead);
                        state.content = content;
                        StreamHash again;
                        Pass(state, *sections, ProfileReader::Pass::All, &again);
                        if (again.Value() != first) throw InOutError(EIO, kRewrittenWhileRead);
                        break;
                    }
                    Pass(state, *sections,
                         state.reader.Disordered() ? ProfileReader::Pass::All
                                                   : ProfileReader::Pass::Rest,
                         nullptr);
                    if (::fstat(state.fd.Get(), &now) == 0 && Same(state.before, now)) break;
                }
                Stamp(state, saw);
                saw.savesAsIs = judged && saw.steady && state.reader.ReadsAsWritten();
                if (judged && saw.steady) saw.runs = state.reader.Runs();
            } catch (const std::exception& e) {
                // The unread values keep their read defaults, and the exit leaves the store as
                // it is.
                saw.readFailure = e.what();
                state.reader.Finish();
            }
        };
        if (deferred) {
            *readOthers = std::move(second);
            return failure;
        }
        second();
        if (!saw.readFailure.empty()) return saw.readFailure;
        return std::nullopt;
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
                                      bool setsRight) {
    std::optional<std::string> message =
        Load(storePath, userSuffix, configs, lastIndex, seen, readOthers, setsRight);
    if (!message) return std::nullopt;
    return StoreFailure{*message, ReadCause(*message)};
}

std::optional<StoreFailure> LoadConfigs(const std::string& storePath, const std::string& userSuffix,
                                        TConfigCollection& configs, int32_t& lastIndex) {
    return LoadStore(storePath, userSuffix, configs, lastIndex);
}

} // namespace vfe
