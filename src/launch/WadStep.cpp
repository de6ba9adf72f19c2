// The WAD step: doom1.wad becomes another name (or a copy) of the chosen file in one atomic
// rename, so the chosen file keeps its name and doom1.wad is always one of the two, whole. An old
// doom1.wad that is the last name of its data reaches the trash by a link made before that
// rename, so at no moment is there no doom1.wad.
#include "launch/WadStep.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileIo.h"
#include "platform/GameDir.h"
#include "platform/IoError.h"

namespace vfe {

namespace {

constexpr const char* kTargetName = "doom1.wad";

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removing the last name of a file loses its bytes; any other name goes without a loss.
bool IsLastName(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_nlink == 1;
}

// The new doom1.wad under a temporary name beside it until it is renamed over doom1.wad: a link
// where the file system makes one, else a copy. Both are named and locked as doom1.wad's
// replacement files are (".doom1.wad.<8 hex digits>"), so that one left by a cut-off Run is
// removed by the next and one in use is not. Removed again when it is not committed.
class NewWad {
  public:
    NewWad() = default;
    NewWad(const NewWad&) = delete;
    NewWad& operator=(const NewWad&) = delete;
    ~NewWad() {
        if (!link_.empty() && !committed_) Calls().unlink(link_.c_str());
    }

    // False when neither a link nor a copy of from could be made.
    bool Make(const std::string& from) { return Link(from) || Copy(from); }

    // Renames it over doom1.wad and syncs the directory. True once doom1.wad is the new file;
    // a failed sync after the rename cannot undo it.
    bool Commit() {
        if (copy_) {
            copy_->Commit();
        } else if (Calls().rename(link_.c_str(), kTargetName) == 0) {
            committed_ = true;
            SyncDirectory(".");
        }
        struct stat st {};
        return ::lstat(kTargetName, &st) == 0 && SameFile(st, made_);
    }

  private:
    bool Link(const std::string& from) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, ".%s.%08x", kTargetName,
                          static_cast<unsigned>(random()));
            if (Calls().link(from.c_str(), name) != 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            link_ = name;
            // The lock lies on the inode both names share, as a leftover cleanup looks for it.
            lock_ = OpenFile(link_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            if (!lock_ || ::fstat(lock_.Get(), &made_) != 0) return false;
            (void)::flock(lock_.Get(), LOCK_EX | LOCK_NB);
            return true;
        }
        return false;
    }

    // Written under a temporary name, synced on Commit, with the chosen file's permission bits.
    bool Copy(const std::string& from) {
        const FileDescriptor in = OpenFile(from, O_RDONLY);
        struct stat st {};
        if (!in || ::fstat(in.Get(), &st) != 0) return false;
        copy_.emplace(kTargetName);
        if (copy_->Error() || ::fstat(copy_->Fd(), &made_) != 0) return false;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ReadSome(in.Get(), buffer.data(), buffer.size());
            if (n < 0) return false;
            if (n == 0) break;
            const std::string_view part(buffer.data(), static_cast<size_t>(n));
            if (WriteAll(copy_->Fd(), part) != 0) return false;
        }
        return ::fchmod(copy_->Fd(), st.st_mode & 07777) == 0;
    }

    std::string link_;
    FileDescriptor lock_;
    std::optional<ReplacementFile> copy_;
    struct stat made_ {};
    bool committed_ = false;
};

} // namespace

std::string WadPathToLocal(const std::string& wad) {
    std::string local = wad;
    std::replace(local.begin(), local.end(), '\\', '/');
    return local;
}

bool NoWadChosen(const std::string& wad) {
    return std::all_of(wad.begin(), wad.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

bool IsWadFileName(std::string_view name) {
    return name.size() >= 4 && SameNameWithoutCase(name.substr(name.size() - 4), ".wad");
}

std::string WadFileName(const std::string& wad) {
    std::size_t pos = wad.find_last_of("\\:/");
    return pos == std::string::npos ? wad : wad.substr(pos + 1);
}

WadStepPlan PlanWadStep(const std::string& wad) {
    WadStepPlan plan;
    if (NoWadChosen(wad)) return plan;
    plan.chosen = WadPathToLocal(wad);
    // The stored path is outside input: only a regular .wad file is put in place (not a link,
    // device, directory or any other file it might be made to name).
    struct stat chosen {};
    plan.kind = WadStepPlan::NotThere;
    if (::lstat(plan.chosen.c_str(), &chosen) != 0 || !S_ISREG(chosen.st_mode)) return plan;
    const std::string name = WadFileName(wad);
    plan.kind = WadStepPlan::NotAWad;
    if (!IsWadFileName(name)) return plan;
    plan.kind = WadStepPlan::AlreadyDoom1;
    if (SameNameWithoutCase(name, kTargetName)) return plan;
    // Already in place: an earlier Run linked it in, or it was chosen under another of its names.
    struct stat st {};
    plan.kind = WadStepPlan::InPlace;
    if (::stat(kTargetName, &st) == 0 && SameFile(st, chosen)) return plan;

    // The old files: what folds to doom1.wad and is not a directory, the exact name first.
    plan.kind = WadStepPlan::PutInPlace;
    for (std::string& found : NamesWithoutCase(".", kTargetName))
        if (::stat(found.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            plan.lastName.push_back(IsLastName(found));
            plan.old.push_back(std::move(found));
        }
    for (const std::string& file : plan.old)
        if (IsReadOnlyFile(file)) plan.readOnly = true;
    return plan;
}

void PutWadInPlace(const std::string& wad, Trash* trash) {
    const WadStepPlan plan = PlanWadStep(wad);
    if (plan.kind != WadStepPlan::PutInPlace) return;
    if (plan.readOnly) throw AccessDenied();
    const std::vector<std::string>& old = plan.old;

    // A partial copy of a Run that was cut off would stay hidden beside the game for ever.
    RemoveLeftoverReplacements(kTargetName);
    NewWad made;
    if (!made.Make(plan.chosen)) return;
    const bool replacing = !old.empty() && old.front() == kTargetName;
    TrashedFile kept;
    if (trash && replacing && IsLastName(kTargetName)) kept = trash->Link(kTargetName);
    // Not examined: a failed rename leaves doom1.wad as it was, the trash takes its link back,
    // and the launch goes on.
    if (!made.Commit()) return;
    kept.Keep();
    for (std::size_t i = replacing ? 1 : 0; i < old.size(); ++i) {
        TrashedFile entry;
        // Asked again, not taken from the plan: replacing doom1.wad may have left this the last
        // name of the data both held.
        if (trash && IsLastName(old[i])) entry = trash->Link(old[i]);
        if (Calls().unlink(old[i].c_str()) == 0) entry.Keep();
    }
}

} // namespace vfe
