// The store's save: one editing pass that streams the old file into its replacement, renamed
// over it in one atomic step, or a journaled rewrite in place where the file may not be replaced.
#include <algorithm>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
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
    // without matching the key.
    size_t Known(int which, uint64_t offset, std::string_view text, KnownLines& lines) override {
        if (which != 1 || run_ >= RunCount() || offset != at_) return 0;
        const auto fields = ConfigFields();
        size_t took = 0;
        while (took < text.size()) {
            const TStoreSeen::ProfileRun& run = (*runs_)[run_];
            if (n_ == run.first + run.count) {
                // The next run goes on here only when it begins at this very line.
                StartRun(run_ + 1);
                if (run_ >= RunCount() || at_ != offset + took) break;
                continue;
            }
            // A line not laid out (the file is the one the load read, so none should be) goes
            // the general way, and so does the rest.
            const std::optional<LaidOutLine> line =
                ReadLaidOutLine(text.substr(took), StorePrefix(field_), digits_);
            if (!line) break;
            if (static_cast<size_t>(n_) < seen_.size()) {
                seen_[n_][field_] = true;
                const std::string_view value =
                    OneLineView(fields[field_].StoreValue(configs_.Items(n_), number_), spill_);
                const std::string_view old =
                    ValueOf(text.substr(took + line->value, line->end - line->value));
                if (value != old)
                    lines.Rewrite(took, line->end, text.substr(took, line->value - 1), value);
            }
            at_ += line->next;
            took += line->next;
            if (++field_ == kFieldCount) {
                field_ = 0;
                ++n_;
                digits_ = digitsRoom_.Write(n_);
            }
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
    std::string spill_;
    bool markerSeen_ = false, countSeen_ = false, lastSeen_ = false;
    StoreNumber countText_, lastText_, number_;
    std::string_view count_, last_;
    std::string name_;
    StoreKeyMatcher keys_;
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
    if (IsReadOnlyFile(path)) return Failed{EACCES, "The store is read-only."};
    LockedFile store;
    if (const int error = store.Take(path, kStoreLock)) return Failed{error, store.Holder()};
    const bool exists = store.Exists();
    struct stat st {};
    FileContent content;
    if (exists) {
        if (IsReadOnlyFile(path)) return Failed{EACCES, "The store is read-only."};
        if (store.Status().st_size > kMaxFileBytes) return Failed{EFBIG, ""};
        // A rewrite in place that was cut off is set right before the file is read.
        if (const int error = RecoverInterruptedRewrite(store.Fd(), kStoreJournal))
            return Failed{error, ""};
        if (::fstat(store.Fd(), &st) != 0) return Failed{errno, ""};
        if (st.st_size > kMaxFileBytes) return Failed{EFBIG, ""};
        if (const int error = ContentOf(store.Fd(), st, kStoreJournal, content))
            return Failed{error, ""};
        if (content.length > kMaxStoreBytes) return Failed{EFBIG, ""};
        if (content.journal) return Failed{EIO, ""};
    }
    // Whether the store is as the load left it: the file read, or still none.
    const bool asRead = seen && (exists ? AsSeen(*seen, path, st, store.Fd(), lines)
                                        : !seen->read && seen->readFailure.empty());
    if (asLoaded && asRead) return std::nullopt;
    std::optional<LastIndexWriter> selection;
    if (unedited && !asRead) {
        // Nothing edited over a store another launcher saved since: it stays as that one left
        // it, but for the selection, where it moved.
        if (!exists || lastIndex == seen->lastIndexRead) return std::nullopt;
        selection.emplace(lastIndex);
    } else if (judged && !asRead && seen->sectionKnown && profiles == SinceLoad::Changed) {
        const uint64_t now = exists ? SectionDigestNow(store.Fd(), content, section, lines)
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
    if (!exists || st.st_uid == ::geteuid()) {
        ReplacementFile file(path);
        if (!file.Error()) {
            int error = 0;
            off_t written = 0;
            SectionEdit edit(sections, writer, [&](std::string_view part) {
                if (error) return;
                error = WriteAll(file.Fd(), part);
                // The disk starts on each part while the pass makes the next: the sync at the
                // end waits less (2-3 ms of the 33 ms of a 10 MB rewrite's exit here).
                (void)::sync_file_range(file.Fd(), written, static_cast<off_t>(part.size()),
                                        SYNC_FILE_RANGE_WRITE);
                written += static_cast<off_t>(part.size());
            });
            // A store that cannot be read whole is never replaced: its other sections would be
            // lost. The replacement goes with the exception.
            if (exists)
                lines.Read(
                    store.Fd(), [&](std::string_view piece) { edit.Lines(piece); }, nullptr,
                    content.offset, content.length);
            edit.Finish();
            if (error) return Failed{error, ""};
            // A store that holds these bytes already is left alone.
            if (exists && !edit.Changed()) return std::nullopt;
            if (exists) {
                if (const int e = ApplyMode(file.Fd(), st.st_mode & 07777)) return Failed{e, ""};
                // Keeping the group is allowed only to its members; elsewhere the user's own
                // applies.
                (void)!::fchown(file.Fd(), static_cast<uid_t>(-1), st.st_gid);
            }
            error = file.Commit();
            // What a save cut off by a kill or a power cut left beside the store goes now.
            if (error == 0) RemoveLeftoverReplacements(path);
            if (error) return Failed{error, ""};
            return std::nullopt;
        }
        // A directory that refuses new files may still hold a store that can be written.
        if (!exists || (file.Error() != EACCES && file.Error() != EPERM))
            return Failed{file.Error(), ""};
    }
    // In place, the journal takes the old bytes and the new ones whole; this path is the rare
    // one (another user's store, a directory that takes no new file).
    std::string old;
    if (const int error = ReadRange(store.Fd(), content.offset, content.length, old))
        return Failed{error, ""};
    std::string bytes;
    {
        SectionEdit edit(sections, writer, [&bytes](std::string_view part) { bytes += part; });
        edit.Lines(old);
        edit.Finish();
    }
    if (bytes == old) return std::nullopt;
    if (const int error = RewriteInPlace(store.Fd(), kStoreJournal, bytes, old))
        return Failed{error, ""};
    RemoveLeftoverReplacements(path);
    return std::nullopt;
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
