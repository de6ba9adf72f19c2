// The store's save: one editing pass that streams the old file into its replacement, renamed
// over it in one atomic step, or a journaled rewrite in place where the file may not be replaced.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ini/IniEdit.h"
#include "ini/IniLines.h"
#include "ini/IniScan.h"
#include "platform/FileIo.h"
#include "platform/FileLock.h"
#include "platform/InPlaceRewrite.h"
#include "platform/IoError.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreFiles.h"
#include "profiles/StoreKeys.h"
#include "profiles/StoreSeen.h"

namespace vfe {

namespace {

using FieldSet = std::bitset<kFieldCount>;
using C = TConfigItem;

// Each field as the writer reaches it through the load's runs: its kind and member, without the
// generic conversion and trimming (70% of the pass went there).
struct FieldSlot {
    enum Kind : uint8_t { Flag, Number, Text };
    Kind kind = Flag;
    bool C::*flag = nullptr;
    int32_t C::*number = nullptr;
    ProfileText C::*text = nullptr;
    std::string_view prefix; // the key's prefix
};
struct FieldSlots {
    std::array<FieldSlot, kFieldCount> slots{};
    // The members whose written length depends on their value, apart, for the length of an
    // unchanged profile's lines (a walk of all 49 took 3 M of the 30 M instructions of a
    // 10,000-profile rewrite).
    std::vector<int32_t C::*> numbers;
    std::vector<ProfileText C::*> texts;
    // The bytes of a profile's lines that do not depend on its values: every prefix, '=' and
    // CR LF, and a flag's one digit.
    size_t fixedLength = 0;
};
const FieldSlots& Slots() {
    static const FieldSlots table = [] {
        FieldSlots t;
        for (size_t p = 0; p < kFieldCount; ++p) {
            const FieldDesc& f = ConfigFields()[p];
            FieldSlot& slot = t.slots[p];
            slot.prefix = StorePrefix(p);
            t.fixedLength += slot.prefix.size() + 3;
            if ((slot.flag = f.As<bool>())) {
                slot.kind = FieldSlot::Flag;
                ++t.fixedLength;
            } else if ((slot.number = f.As<int32_t>())) {
                slot.kind = FieldSlot::Number;
                t.numbers.push_back(slot.number);
            } else {
                slot.text = f.As<ProfileText>();
                slot.kind = FieldSlot::Text;
                t.texts.push_back(slot.text);
            }
        }
        return t;
    }();
    return table;
}

// The length of v in decimal, as StoreNumber writes it. Never more: a length too long would
// pass over the next profile's lines. From the bit length, without a loop (a loop took 3 M of the
// 27 M instructions of a 10,000-profile rewrite).
size_t DecimalLength(int32_t v) {
    static constexpr uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
    const uint32_t u = (v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v)) | 1;
    // floor(log10(2^bits)), so the digits are that or one more.
    const int guess = ((32 - std::countl_zero(u)) * 1233) >> 12;
    return static_cast<size_t>(guess + 1 - (u < kPowers[guess] ? 1 : 0) + (v < 0 ? 1 : 0));
}

// The length of a profile's lines as the save writes them, its position digits long.
size_t WrittenLength(const TConfigItem& item, size_t digits) {
    const FieldSlots& t = Slots();
    size_t length = t.fixedLength + kFieldCount * digits;
    for (int32_t C::*number : t.numbers)
        length += DecimalLength(item.*number);
    for (ProfileText C::*text : t.texts)
        length += (item.*text).size();
    return length;
}

// Whether a value read from raw (the bytes after '=') is written as it is: the bytes equal and
// read as themselves (no blank at either end, no enclosing quotes).
bool ReadsAsItself(std::string_view raw) {
    if (raw.empty()) return true;
    const auto first = static_cast<unsigned char>(raw.front());
    const auto last = static_cast<unsigned char>(raw.back());
    if (IsBlank(first) || IsBlank(last)) return false;
    return !(raw.size() >= 2 && (first == '"' || first == '\'') && last == first);
}

// Gives the save's values while the old store is copied: the marker, "Count", "LastIndex" and
// the keys of every profile. The first of each key is rewritten, later ones stay as they are,
// and keys of profiles at or above the count are left alone; what the file lacks is added.
class ProfileWriter final : public SectionEditor {
  public:
    // runs, when given, are the load's of this very file.
    ProfileWriter(const TConfigCollection& configs, int32_t lastIndex,
                  const std::vector<TStoreSeen::ProfileRun>* runs = nullptr)
        : configs_(configs), seen_(static_cast<size_t>(configs.Count())), runs_(runs) {
        count_ = countText_.Write(configs.Count());
        last_ = lastText_.Write(lastIndex);
        if (runs_ && !runs_->empty()) StartRun(0);
    }

    // A run's lines are laid out as the save writes them: each goes as Rewrite would have it,
    // without matching the key. A profile whose record is as stored keeps its lines: they are
    // passed over whole where their length proves them, else line by line, uncompared.
    size_t Known(int which, uint64_t offset, std::string_view text, KnownLines& lines) override {
        if (which != 1 || run_ >= RunCount() || offset != at_) return 0;
        size_t took = 0;
        while (took < text.size()) {
            const TStoreSeen::ProfileRun& run = (*runs_)[run_];
            if (n_ == run.first + run.count) {
                // The next run goes on here only when it begins at this very line.
                StartRun(run_ + 1);
                if (run_ >= RunCount() || at_ != offset + took) break;
                continue;
            }
            const bool held = static_cast<size_t>(n_) < seen_.size();
            if (field_ == 0 && held) {
                asStored_ = configs_.Items(n_).AsStored();
                if (asStored_) {
                    const size_t length = WrittenLength(configs_.Items(n_), digits_.size());
                    if (EndsProfile(text, took + length)) {
                        seen_[n_].set();
                        at_ += length;
                        took += length;
                        NextProfile();
                        continue;
                    }
                }
            }
            // A line not laid out (the file is the one the load read, so none should be) goes
            // the general way, and so does the rest.
            const std::optional<LaidOutLine> line =
                ReadLaidOutLine(text.substr(took), Slots().slots[field_].prefix, digits_);
            if (!line) break;
            if (held) {
                seen_[n_][field_] = true;
                const std::string_view raw =
                    text.substr(took + line->value, line->end - line->value);
                if (!asStored_) {
                    if (const std::optional<std::string_view> value =
                            Differs(configs_.Items(n_), raw))
                        lines.Rewrite(took, line->end, text.substr(took, line->value - 1), *value);
                }
            }
            at_ += line->next;
            took += line->next;
            if (++field_ == kFieldCount) NextProfile();
        }
        return took;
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
    size_t RunCount() const { return runs_ ? runs_->size() : 0; }
    void StartRun(size_t run) {
        run_ = run;
        if (run_ >= RunCount()) return;
        at_ = (*runs_)[run_].offset;
        n_ = (*runs_)[run_].first;
        field_ = 0;
        digits_ = digitsRoom_.Write(n_);
    }
    void NextProfile() {
        field_ = 0;
        ++n_;
        digits_ = digitsRoom_.Write(n_);
    }

    // Whether the profile's lines, begun where the pass is, end at end: the bytes before it are
    // a CR LF and a name line begins there. The record is as stored, so each of its lines is at
    // least as long as the one the save would write: a line end at exactly the written length,
    // followed by a line that none of this profile's lines but its first begins like, is the
    // end of its last.
    static bool EndsProfile(std::string_view text, size_t end) {
        const std::string_view name = StorePrefix(0);
        return end >= 2 && end + name.size() <= text.size() && text[end - 2] == '\r' &&
               text[end - 1] == '\n' && text.compare(end, name.size(), name) == 0;
    }

    // The value to write over the line of field_ whose bytes after '=' are raw, or none where
    // the line stays: the member compared with the bytes first, the line rules only where they
    // differ.
    std::optional<std::string_view> Differs(const TConfigItem& item, std::string_view raw) {
        const FieldSlot& slot = Slots().slots[field_];
        std::string_view value;
        switch (slot.kind) {
        case FieldSlot::Flag:
            value = item.*slot.flag ? "1" : "0";
            if (raw == value) return std::nullopt;
            break;
        case FieldSlot::Number:
            value = number_.Write(item.*slot.number);
            if (raw == value) return std::nullopt;
            break;
        case FieldSlot::Text:
            value = (item.*slot.text).view();
            if (raw == value && ReadsAsItself(raw)) return std::nullopt;
            value = OneLineView(value, spill_);
            break;
        }
        // Bytes that read as themselves are the value read: the line rules need not trim them.
        if (value == (ReadsAsItself(raw) ? raw : ValueOf(raw))) return std::nullopt;
        return value;
    }

    const TConfigCollection& configs_;
    std::vector<FieldSet> seen_; // per profile: the fields whose key was met
    // The load's runs, and where the pass is in them: the run, the offset of its next line, and
    // that line's profile and field.
    const std::vector<TStoreSeen::ProfileRun>* runs_;
    size_t run_ = 0, field_ = 0;
    uint64_t at_ = 0;
    int32_t n_ = 0;
    StoreNumber digitsRoom_;
    std::string_view digits_;
    bool asStored_ = false; // the record of the profile the pass is in is as stored
    std::string spill_;
    bool markerSeen_ = false, countSeen_ = false, lastSeen_ = false;
    StoreNumber countText_, lastText_, number_;
    std::string_view count_, last_;
    std::string name_;
    StoreKeyMatcher keys_;
};

// Writes the new bytes on a thread of its own while the pass makes the next: the pass copies
// each part into one of a few chunks, used again once written, and goes on instead of waiting
// for the write calls. The first error stops the writes and is the save's, as when the pass
// wrote itself.
class ChunkWriter {
  public:
    explicit ChunkWriter(int fd) : fd_(fd) {
        for (auto& chunk : chunks_) {
            chunk.reset(new char[kChunk]);
            free_.push_back(chunk.get());
        }
        // Without a thread to be had, the pass writes each chunk itself.
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
        }
    }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;
    ~ChunkWriter() { Finish(); }

    void Put(std::string_view part) {
        while (!part.empty() && !failed_.load(std::memory_order_relaxed)) {
            if (!current_) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !free_.empty(); });
                current_ = free_.back();
                free_.pop_back();
                used_ = 0;
            }
            const size_t n = std::min(part.size(), kChunk - used_);
            std::memcpy(current_ + used_, part.data(), n);
            used_ += n;
            part.remove_prefix(n);
            if (used_ == kChunk) Hand();
        }
    }

    // Once the pass is done: every part written, the thread ended; 0 or the first errno.
    int Finish() {
        if (current_ && used_ > 0) Hand();
        if (!thread_.joinable()) return error_;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
        return error_;
    }

  private:
    static constexpr size_t kChunk = size_t{1} << 18;

    void Hand() {
        if (!thread_.joinable()) {
            Write(current_, used_);
            used_ = 0;
            return;
        }
        {
            std::lock_guard lock(mutex_);
            full_.push_back({current_, used_});
        }
        changed_.notify_all();
        current_ = nullptr;
    }

    void Write(const char* bytes, size_t size) {
        if (error_ != 0) return;
        error_ = WriteAll(fd_, std::string_view(bytes, size));
        if (error_) failed_.store(true, std::memory_order_relaxed);
        // The disk starts on each part while the pass makes the next: the sync at the end
        // waits less (2-3 ms of the 33 ms of a 10 MB rewrite's exit here).
        (void)::sync_file_range(fd_, written_, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
        written_ += static_cast<off_t>(size);
    }

    void Run() {
        for (;;) {
            std::pair<char*, size_t> chunk;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return done_ || !full_.empty(); });
                if (full_.empty()) return;
                chunk = full_.front();
                full_.pop_front();
            }
            Write(chunk.first, chunk.second);
            {
                std::lock_guard lock(mutex_);
                free_.push_back(chunk.first);
            }
            changed_.notify_all();
        }
    }

    const int fd_;
    std::unique_ptr<char[]> chunks_[4];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char*> free_;                   // chunks to fill
    std::deque<std::pair<char*, size_t>> full_; // chunks to write, in order
    char* current_ = nullptr;                   // the chunk the pass fills (the pass's own)
    size_t used_ = 0;
    bool done_ = false;
    int error_ = 0; // the writer's: the thread's until it is joined
    off_t written_ = 0;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// Writes only "LastIndex" into the user's section, for a selection moved over a store that
// changed since the load: everything else stays as the other launcher wrote it.
class LastIndexWriter final : public SectionEditor {
  public:
    explicit LastIndexWriter(int32_t lastIndex) { last_ = text_.Write(lastIndex); }
    std::optional<std::string_view> Rewrite(int which, std::string_view key) override {
        if (which != 1 || seen_ || !EqualsFolded(key, kLastIndexKey)) return std::nullopt;
        seen_ = true;
        return last_;
    }
    void AddKeys(int which, KeyAdder& add) override {
        if (which == 1 && !seen_) add.Add(kLastIndexKey, last_);
    }

  private:
    StoreNumber text_;
    std::string_view last_;
    bool seen_ = false;
};

// The file at path (links followed), of status st, still is the one the load read: the same
// identity, size and times, and, where those cannot prove it (a write within one tick of the file
// system's clock leaves the same times), the same bytes, streamed from fd against the load's hash.
bool AsSeen(const TStoreSeen& seen, const std::string& path, const struct stat& st, int fd,
            LineReader& lines) {
    if (!seen.steady || seen.path != path || StampOf(st) != seen.stamp) return false;
    if (seen.stampProves) return true;
    if (fd < 0) return false;
    StreamHash hash;
    lines.Read(
        fd, [](std::string_view) {}, &hash);
    return hash.Value() == seen.hash;
}

// A failed step of the save: its errno, and the cause in words where more is known than it.
struct Failed {
    int error = 0;
    std::string cause;
};

// The user's section of the file open at fd, whose content is content, as SectionSpan hashes it.
uint64_t SectionDigestNow(int fd, const FileContent& content, const std::string& section,
                          LineReader& lines) {
    struct Noter final : SectionReader {
        SectionSpan span;
        const SectionScan* scan = nullptr;
        void Entry(int which, std::string_view key, std::string_view) override {
            if (which == 1) span.Note(*scan, EqualsFolded(key, kLastIndexKey));
        }
    } noter;
    const std::string_view sections[] = {kMarkerSection, section};
    SectionScan scan(sections, noter);
    noter.scan = &scan;
    lines.Read(
        fd, [&](std::string_view piece) { scan.Lines(piece); }, nullptr, content.offset,
        content.length);
    return noter.span.Digest(fd, content.offset);
}

// The store under the writers' turn: the lock taken, and, where the file exists, its status
// and where its content lies, checked as a store the save may read and replace.
struct TurnTaken {
    LockedFile store;
    bool exists = false;
    struct stat st {};
    FileContent content;
};

std::optional<Failed> TakeTurn(const std::string& path, TurnTaken& turn) {
    if (IsReadOnlyFile(path)) return Failed{EACCES, "The store is read-only."};
    if (const int error = turn.store.Take(path, kStoreLock))
        return Failed{error, turn.store.Holder()};
    turn.exists = turn.store.Exists();
    if (!turn.exists) return std::nullopt;
    if (IsReadOnlyFile(path)) return Failed{EACCES, "The store is read-only."};
    if (turn.store.Status().st_size > kMaxFileBytes) return Failed{EFBIG, ""};
    // A rewrite in place that was cut off is set right before the file is read.
    if (const int error = RecoverInterruptedRewrite(turn.store.Fd(), kStoreJournal))
        return Failed{error, ""};
    if (::fstat(turn.store.Fd(), &turn.st) != 0) return Failed{errno, ""};
    if (turn.st.st_size > kMaxFileBytes) return Failed{EFBIG, ""};
    if (const int error = ContentOf(turn.store.Fd(), turn.st, kStoreJournal, turn.content))
        return Failed{error, ""};
    if (turn.content.length > kMaxStoreBytes) return Failed{EFBIG, ""};
    if (turn.content.journal) return Failed{EIO, ""};
    return std::nullopt;
}

// The usual way: the editing pass streams the locked file into a replacement, renamed over it.
// Gives false, with nothing done, where the directory takes no new file, or the new file not the
// store's ACL, but the store itself may be written; else true, with failed set where the save
// failed.
bool ReplaceStore(const std::string& path, const TurnTaken& turn,
                  std::span<const std::string_view> sections, SectionEditor& writer,
                  LineReader& lines, std::optional<Failed>& failed) {
    // Made with no more rights than the store has: a 0600 store is never copied into a file
    // others may read, also where a kill leaves the copy behind.
    ReplacementFile file(path, turn.exists ? turn.st.st_mode & 0666 : 0666);
    if (file.Error()) {
        // A directory that refuses new files may still hold a store that can be written.
        if (turn.exists && (file.Error() == EACCES || file.Error() == EPERM)) return false;
        failed = Failed{file.Error(), ""};
        return true;
    }
    // An ACL that keeps someone out goes with the store. Asked before the pass, which uses up
    // the writer: where the new file cannot take it, the store is rewritten in place instead,
    // which keeps it.
    if (turn.exists && CopyAccessAcl(turn.store.Fd(), file.Fd()) != 0) return false;
    // Ends before the file goes, whichever way the pass ends.
    ChunkWriter out(file.Fd());
    SectionEdit edit(sections, writer, [&](std::string_view part) { out.Put(part); });
    // A store that cannot be read whole is never replaced: its other sections would be lost.
    // The replacement goes with the exception.
    if (turn.exists)
        lines.Read(
            turn.store.Fd(), [&](std::string_view piece) { edit.Lines(piece); }, nullptr,
            turn.content.offset, turn.content.length);
    edit.Finish();
    if (const int error = out.Finish()) {
        failed = Failed{error, ""};
        return true;
    }
    // A store that holds these bytes already is left alone.
    if (turn.exists && !edit.Changed()) return true;
    if (turn.exists) {
        if (const int error = ApplyMode(file.Fd(), turn.st.st_mode & 07777)) {
            failed = Failed{error, ""};
            return true;
        }
        // Keeping the group is allowed only to its members; elsewhere the user's own applies.
        (void)!::fchown(file.Fd(), static_cast<uid_t>(-1), turn.st.st_gid);
    }
    if (const int error = file.Commit()) {
        failed = Failed{error, ""};
        return true;
    }
    // What a save cut off by a kill or a power cut left beside the store goes now.
    RemoveLeftoverReplacements(path);
    return true;
}

// In place, the journal takes the old bytes and the new ones whole; this path is the rare one
// (another user's store, a directory that takes no new file).
std::optional<Failed> RewriteStoreInPlace(const std::string& path, const TurnTaken& turn,
                                          std::span<const std::string_view> sections,
                                          SectionEditor& writer) {
    std::string old;
    if (const int error = ReadRange(turn.store.Fd(), turn.content.offset, turn.content.length, old))
        return Failed{error, ""};
    std::string bytes;
    {
        SectionEdit edit(sections, writer, [&bytes](std::string_view part) { bytes += part; });
        edit.Lines(old);
        edit.Finish();
    }
    if (bytes == old) return std::nullopt;
    if (const int error = RewriteInPlace(turn.store.Fd(), kStoreJournal, bytes, old))
        return Failed{error, ""};
    RemoveLeftoverReplacements(path);
    return std::nullopt;
}

// The whole save; a failure leaves the old file whole. It holds the writers' turn from its
// first read to its last write, whichever way it writes, so that the saves of several users'
// launchers come one after the other, each building on what the one before it wrote. One editing
// pass makes the new bytes: streamed from the locked file into its replacement, or, in place,
// built whole for the journal.
std::optional<Failed> WriteStore(const std::string& storePath, const std::string& userSuffix,
                                 const TConfigCollection& configs, int32_t lastIndex,
                                 const TStoreSeen* seen, SinceLoad profiles) {
    // A link to the store stays a link: the file it names is the one written.
    std::string path = storePath;
    if (const int link = FollowLinks(path))
        return Failed{link, link == EPERM ? PlantedLinkText(path) + "." : ""};
    const std::string section = ProfileSection(userSuffix);
    // The usual exit writes nothing, and so needs no turn where the stamp proves it: nothing
    // changed, and the file still is the one read, which holds what a save would write.
    const bool unedited = profiles == SinceLoad::Unchanged && seen && seen->section == section;
    const bool asLoaded = unedited && seen->savesAsIs && lastIndex == seen->lastIndexRead;
    LineReader lines;
    if (struct stat now{};
        asLoaded && ::stat(path.c_str(), &now) == 0 && AsSeen(*seen, path, now, -1, lines))
        return std::nullopt;
    const bool judged = seen && seen->readFailure.empty() && seen->section == section;
    TurnTaken turn;
    if (std::optional<Failed> failed = TakeTurn(path, turn)) return failed;
    const bool exists = turn.exists;
    // Whether the store is as the load left it: the file read, or still none.
    const bool asRead = seen && (exists ? AsSeen(*seen, path, turn.st, turn.store.Fd(), lines)
                                        : !seen->read && seen->readFailure.empty());
    if (asLoaded && asRead) return std::nullopt;
    std::optional<LastIndexWriter> selection;
    if (unedited && !asRead) {
        // Nothing edited over a store another launcher saved since: it stays as that one left
        // it, but for the selection, where it moved.
        if (!exists || lastIndex == seen->lastIndexRead) return std::nullopt;
        selection.emplace(lastIndex);
    } else if (judged && !asRead && seen->sectionKnown && profiles == SinceLoad::Changed) {
        const uint64_t now = exists
                                 ? SectionDigestNow(turn.store.Fd(), turn.content, section, lines)
                                 : SectionSpan().Digest(-1, 0);
        if (now != seen->sectionDigest)
            return Failed{ESTALE, "Another launcher of yours saved its profiles here since this "
                                  "one started; they were not written over."};
    }
    // The load's runs hold for the file only while it is the one the load read.
    const bool runsHold = exists && judged && !seen->runs.empty() && asRead;

    const std::string_view sections[] = {kMarkerSection, section};
    ProfileWriter profileWriter(configs, lastIndex, runsHold ? &seen->runs : nullptr);
    SectionEditor& writer = selection ? static_cast<SectionEditor&>(*selection) : profileWriter;
    // Another user's store keeps its owner and group only when it is rewritten in place.
    if (!exists || turn.st.st_uid == ::geteuid()) {
        std::optional<Failed> failed;
        if (ReplaceStore(path, turn, sections, writer, lines, failed)) return failed;
    }
    return RewriteStoreInPlace(path, turn, sections, writer);
}

// The cause of a failed step in words, where the step itself gave none.
std::string CauseOf(const Failed& failed, const std::string& path) {
    if (!failed.cause.empty()) return failed.cause;
    switch (failed.error) {
    case ENOSPC:
    case EDQUOT:
        return "The disk is full.";
    case EROFS:
        return "The store lies on a file system that is mounted read-only.";
    case EACCES:
    case EPERM:
        return IsReadOnlyFile(path) ? "The store is read-only."
                                    : "You may not write the store or its directory.";
    case EFBIG:
        return "The store would be larger than any the launcher can hold.";
    case EINVAL:
        return "The store is not a regular file.";
    case EIO:
        return "The disk reported an input/output error.";
    case ETIMEDOUT:
        return "Another program held the store's lock for too long.";
    case 0:
        return "";
    default:
        return std::string(std::strerror(failed.error)) + ".";
    }
}

} // namespace

std::string SavedStoreBytes(std::string_view old, const std::string& userSuffix,
                            const TConfigCollection& configs, int32_t lastIndex, size_t piece) {
    ProfileWriter writer(configs, lastIndex);
    const std::string section = ProfileSection(userSuffix);
    const std::string_view sections[] = {kMarkerSection, section};
    std::string bytes;
    bytes.reserve(old.size() + old.size() / 8 + 4096);
    SectionEdit edit(sections, writer, [&bytes](std::string_view part) { bytes += part; });
    piece = std::max<size_t>(piece, 1);
    while (old.size() > piece) {
        size_t cut = piece;
        while (cut < old.size() && !EndsPiece(old, cut))
            ++cut;
        if (cut >= old.size()) break;
        edit.Lines(old.substr(0, cut));
        old.remove_prefix(cut);
    }
    edit.Lines(old);
    edit.Finish();
    return bytes;
}

std::optional<StoreFailure> SaveStore(const std::string& storePath, const std::string& userSuffix,
                                      const TConfigCollection& configs, int32_t lastIndex,
                                      const TStoreSeen* seen, SinceLoad profiles) {
    const std::string message = "Unable to write to " + storePath;
    if (seen && !seen->readFailure.empty()) {
        if (profiles == SinceLoad::Unchanged) return std::nullopt;
        return StoreFailure{message, "It was left as it is: the start could not read it whole (" +
                                         seen->readFailure +
                                         "), and a save would drop what was not read."};
    }
    std::optional<Failed> failed;
    try {
        failed = WriteStore(storePath, userSuffix, configs, lastIndex, seen, profiles);
    } catch (const InOutError& e) {
        // The store could not be read whole: it was not replaced.
        failed = Failed{EIO, std::string("The store could not be read whole: ") + e.what() + "."};
    } catch (const std::bad_alloc&) {
        // Out of memory, or a store too large to hold, while the bytes were built: the old
        // file was not touched.
        failed = Failed{ENOMEM, "There was not enough memory to build the store."};
    } catch (const std::length_error&) {
        failed = Failed{ENOMEM, "There was not enough memory to build the store."};
    }
    if (!failed) return std::nullopt;
    std::string path = storePath;
    FollowLinks(path);
    return StoreFailure{message, CauseOf(*failed, path)};
}

std::optional<StoreFailure> SaveConfigs(const std::string& storePath, const std::string& userSuffix,
                                        const TConfigCollection& configs, int32_t lastIndex) {
    return SaveStore(storePath, userSuffix, configs, lastIndex, nullptr, SinceLoad::Changed);
}

} // namespace vfe
