// The WAD step: doom1.wad becomes another name (or a copy) of the chosen file in one atomic
// rename, so the chosen file keeps its name and doom1.wad is always one of the two, whole. An old
// doom1.wad that is the last name of its data reaches the trash by a link made before that
// rename, so at no moment is there no doom1.wad.
#include "launch/WadStep.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileIo.h"
#include "platform/GameDir.h"
#include "platform/IoError.h"
#include "wad/WadNames.h"

namespace vfe {

namespace {

constexpr const char* kTargetName = "doom1.wad";

// Removing the last name of a file loses its bytes; any other name goes without a loss.
bool IsLastName(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_nlink == 1;
}

bool SameBytes(const std::string& a, const std::string& b) {
    const FileDescriptor fa = OpenFile(a, O_RDONLY | O_NONBLOCK);
    const FileDescriptor fb = OpenFile(b, O_RDONLY | O_NONBLOCK);
    if (!fa || !fb) return false;
    std::vector<char> x(1 << 16), y(1 << 16);
    for (;;) {
        const ssize_t n = ReadSome(fa.Get(), x.data(), x.size());
        if (n < 0) return false;
        size_t got = 0;
        while (got < static_cast<size_t>(n)) {
            const ssize_t m = ReadSome(fb.Get(), y.data() + got, static_cast<size_t>(n) - got);
            if (m <= 0) return false;
            got += static_cast<size_t>(m);
        }
        if (std::memcmp(x.data(), y.data(), got) != 0) return false;
        if (n == 0) return ReadSome(fb.Get(), y.data(), 1) == 0;
    }
}

// An old doom1.wad that an earlier Run copied from a WAD that is still there (the chosen one,
// another profile's, a WAD of the game directory or the file a link there names): its bytes are
// kept, so its name may go whatever its mode, as another name of that WAD would.
bool CopyOfKeptWad(const std::string& old, const struct stat& own, const std::string& chosen,
                   const std::vector<std::string>& otherWads) {
    std::vector<std::string> kept = {chosen};
    for (const std::string& wad : otherWads)
        if (!NoWadChosen(wad))
            if (std::optional<std::string> file = WadFileBehind(StoredWadInGameDir(wad)))
                kept.push_back(std::move(*file));
    if (DIR* d = ::opendir(".")) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (IsWadFileName(name) && !SameNameWithoutCase(name, kTargetName))
                if (std::optional<std::string> file = WadFileBehind(std::string(name)))
                    kept.push_back(std::move(*file));
        }
        ::closedir(d);
    }
    for (const std::string& file : kept) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !SameFile(st, own) &&
            st.st_size == own.st_size && SameBytes(old, file))
            return true;
    }
    return false;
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
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = SiblingName(kTargetName);
            if (Calls().link(from.c_str(), name.c_str()) != 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            link_ = name;
            // The lock lies on the inode both names share, as a leftover cleanup looks for it.
            lock_ = OpenFile(link_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            // A name another member of the group swapped in since the plan (a FIFO the game
            // would wait on) is not put in place.
            if (!lock_ || ::fstat(lock_.Get(), &made_) != 0 || !S_ISREG(made_.st_mode))
                return false;
            (void)::flock(lock_.Get(), LOCK_EX | LOCK_NB);
            return true;
        }
        return false;
    }

    // Written under a temporary name, synced on Commit, with the chosen file's permission bits.
    bool Copy(const std::string& from) {
        const FileDescriptor in = OpenFile(from, O_RDONLY | O_NONBLOCK);
        struct stat st {};
        if (!in || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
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
        // A file system that keeps no modes leaves the copy as it comes: still a whole WAD.
        return ApplyMode(copy_->Fd(), st.st_mode & 07777) == 0;
    }

    std::string link_;
    FileDescriptor lock_;
    std::optional<ReplacementFile> copy_;
    struct stat made_ {};
    bool committed_ = false;
};

} // namespace

WadStepPlan PlanWadStep(const std::string& wad, const std::vector<std::string>& otherWads) {
    WadStepPlan plan;
    if (NoWadChosen(wad)) return plan;
    plan.chosen = StoredWadInGameDir(wad);
    // The stored path is outside input: only a regular .wad file is put in place (not a device,
    // directory, a link someone else planted or any other file it might be made to name).
    plan.kind = WadStepPlan::NotThere;
    const std::optional<std::string> file = WadFileBehind(plan.chosen);
    struct stat chosen {};
    if (!file || ::stat(file->c_str(), &chosen) != 0) return plan;
    // The name the profile chose it by: a link's own, not its target's.
    const std::string name = WadFileName(plan.chosen);
    plan.chosen = *file;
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
            struct stat own {};
            if (::lstat(found.c_str(), &own) != 0) continue;
            bool last = own.st_nlink == 1;
            const bool readOnly =
                S_ISREG(own.st_mode) && (own.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
            // A copy an earlier Run made would otherwise reach the trash at every switch of
            // WADs: a whole WAD each time. Only a file of a kept WAD's size is read to tell.
            const bool copyKept =
                last && S_ISREG(own.st_mode) && CopyOfKeptWad(found, own, plan.chosen, otherWads);
            if (copyKept) last = false;
            if (last && readOnly) plan.readOnly = true;
            plan.lastName.push_back(last);
            plan.copyKept.push_back(copyKept);
            plan.old.push_back(std::move(found));
        }
    return plan;
}

void PutWadInPlace(const std::string& wad, Trash* trash,
                   const std::vector<std::string>& otherWads) {
    PutWadInPlace(PlanWadStep(wad, otherWads), trash);
}

void PutWadInPlace(const WadStepPlan& plan, Trash* trash) {
    if (plan.kind != WadStepPlan::PutInPlace) return;
    if (plan.readOnly) throw AccessDenied();
    const std::vector<std::string>& old = plan.old;

    // A partial copy of a Run that was cut off would stay hidden beside the game for ever.
    RemoveLeftoverReplacements(kTargetName);
    NewWad made;
    if (!made.Make(plan.chosen)) return;
    const bool replacing = !old.empty() && old.front() == kTargetName;
    TrashedFile kept;
    if (trash && replacing && plan.lastName.front()) kept = trash->Link(kTargetName);
    // Not examined: a failed rename leaves doom1.wad as it was, the trash takes its link back,
    // and the launch goes on.
    if (!made.Commit()) return;
    kept.Keep();
    for (std::size_t i = replacing ? 1 : 0; i < old.size(); ++i) {
        TrashedFile entry;
        // Asked again, not taken from the plan: replacing doom1.wad may have left this the last
        // name of the data both held. A copy of a WAD another profile keeps stays a copy.
        if (trash && !plan.copyKept[i] && IsLastName(old[i])) entry = trash->Link(old[i]);
        if (Calls().unlink(old[i].c_str()) == 0) entry.Keep();
    }
}

} // namespace vfe
