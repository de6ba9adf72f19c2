// The WAD step: the chosen file replaces doom1.wad in one atomic rename, so the user always
// keeps one of the two files whatever fails. The old file reaches the trash by a link made
// before that rename, so at no moment is there no doom1.wad.
#include "launch/WadStep.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileIo.h"
#include "platform/GameDir.h"
#include "platform/IoError.h"

namespace vfe {

namespace {

constexpr const char* kTargetName = "doom1.wad";

std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Blanks and control characters only (codes 0 to 32): no WAD was chosen.
bool NamesNoFile(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

// Copies from into a fresh temporary file beside to, syncs it and renames it over to.
bool CopyReplacing(const std::string& from, const std::string& to) {
    const FileDescriptor in = OpenFile(from, O_RDONLY);
    struct stat st {};
    if (!in || ::fstat(in.Get(), &st) != 0) return false;
    ReplacementFile out(to);
    if (out.Error()) return false;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ReadSome(in.Get(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        if (WriteAll(out.Fd(), std::string_view(buffer.data(), static_cast<size_t>(n))) != 0)
            return false;
    }
    return ::fchmod(out.Fd(), st.st_mode & 07777) == 0 && out.Commit() == 0;
}

} // namespace

std::string WadPathToLocal(const std::string& wad) {
    std::string local = wad;
    std::replace(local.begin(), local.end(), '\\', '/');
    return local;
}

std::string WadFileName(const std::string& wad) {
    std::size_t pos = wad.find_last_of("\\:/");
    return pos == std::string::npos ? wad : wad.substr(pos + 1);
}

bool MoveFileReplacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    // Across file systems, as a Windows move does: copy, then remove the source. A source that
    // cannot be removed stays behind; the copy is in place all the same.
    if (!CopyReplacing(from, to)) return false;
    ::unlink(from.c_str());
    return true;
}

WadStepPlan PlanWadStep(const std::string& wad) {
    WadStepPlan plan;
    if (NamesNoFile(wad)) return plan;
    plan.chosen = WadPathToLocal(wad);
    // The stored path is outside input: only a regular .wad file is moved (not a link, device,
    // directory or any other file it might be made to name).
    struct stat st {};
    plan.kind = WadStepPlan::NotThere;
    if (::lstat(plan.chosen.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return plan;
    const std::string name = AsciiUpper(WadFileName(wad));
    plan.kind = WadStepPlan::NotAWad;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".WAD") != 0) return plan;
    plan.kind = WadStepPlan::AlreadyDoom1;
    if (name == "DOOM1.WAD") return plan;

    // The old files: what folds to doom1.wad and is not a directory, the exact name first.
    plan.kind = WadStepPlan::PutInPlace;
    for (std::string& found : NamesWithoutCase(".", kTargetName))
        if (::stat(found.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) plan.old.push_back(found);
    for (const std::string& file : plan.old)
        if (IsReadOnlyFile(file)) plan.readOnly = true;
    return plan;
}

void PutWadInPlace(const std::string& wad, Trash* trash) {
    const WadStepPlan plan = PlanWadStep(wad);
    if (plan.kind != WadStepPlan::PutInPlace) return;
    if (plan.readOnly) throw AccessDenied();
    const std::string& path = plan.chosen;
    const std::vector<std::string>& old = plan.old;
    std::vector<TrashedFile> trashed(old.size());
    if (trash)
        for (std::size_t i = 0; i < old.size(); ++i)
            trashed[i] = trash->Link(old[i]);
    // Not examined: a failed move leaves every file where it was, the trash takes its links
    // back, and the launch goes on.
    if (!MoveFileReplacing(path, kTargetName)) return;
    for (std::size_t i = 0; i < old.size(); ++i)
        if (old[i] == kTargetName || ::unlink(old[i].c_str()) == 0) trashed[i].Keep();
}

} // namespace vfe
