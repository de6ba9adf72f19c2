// The in-place rewrite with its rollback journal, and the recovery a later start or save runs.
//
// The journal holds, in this order: a first line that names it, the size of the new bytes and a
// hash of each of their pieces, the old bytes with their size, and a hash of all that. A journal
// is complete when its last hash matches; until then the file was not touched. The pieces are
// the 512-byte blocks of the file, cut also where the old bytes and the new ones end: a rewrite
// cut off anywhere leaves each of them old or new (or, past the old end, not yet written), and a
// file that is not such a mix was saved again since, by anyone, and must not be rolled back.
#include "platform/InPlaceRewrite.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileIo.h"
#include "platform/FileLock.h"

namespace vfe {

namespace {

constexpr std::string_view kJournalMagic = "VarnokFE rollback journal 2\n";
constexpr uint64_t kPiece = 512;
constexpr size_t kHashDigits = 16;

std::string Hex(uint64_t v) {
    char text[kHashDigits + 1];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

std::string StateDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/VarnokFE";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.local/state/VarnokFE";
}

// Where the pieces of a file of old bytes rewritten with new ones begin and end.
std::vector<uint64_t> PieceEnds(uint64_t oldSize, uint64_t newSize) {
    const uint64_t top = std::max(oldSize, newSize);
    std::vector<uint64_t> ends;
    ends.reserve(static_cast<size_t>(top / kPiece) + 3);
    for (uint64_t at = 0; at <= top; at += kPiece)
        ends.push_back(at);
    ends.push_back(oldSize);
    ends.push_back(newSize);
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    return ends;
}

struct Journal {
    uint64_t newSize = 0;
    std::vector<uint64_t> newHashes; // of each piece that lies within the new bytes
    std::string_view old;
};

std::string JournalBytes(std::string_view bytes, std::string_view old) {
    const std::vector<uint64_t> ends = PieceEnds(old.size(), bytes.size());
    std::string hashes;
    for (size_t i = 0; i + 1 < ends.size() && ends[i + 1] <= bytes.size(); ++i)
        hashes += Hex(HashOf(bytes.substr(ends[i], ends[i + 1] - ends[i])));
    std::string j(kJournalMagic);
    j.reserve(j.size() + hashes.size() + old.size() + 128);
    j += "new " + std::to_string(bytes.size()) + " " + std::to_string(hashes.size() / kHashDigits) +
         "\n";
    j += hashes;
    j += "\nold " + std::to_string(old.size()) + "\n";
    j += old;
    j += "\nend " + Hex(HashOf(j)) + "\n";
    return j;
}

// The numbers of the line "<word> <n>..." at pos (decimal, or hexadecimal for base 16); pos
// moves past it. Nothing when the line is not there or not whole.
std::optional<std::vector<uint64_t>> Line(std::string_view text, size_t& pos, std::string_view word,
                                          int base = 10) {
    const size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(pos, eol - pos);
    if (!line.starts_with(word) || line.size() == word.size() || line[word.size()] != ' ')
        return std::nullopt;
    line.remove_prefix(word.size());
    std::vector<uint64_t> numbers;
    while (!line.empty()) {
        if (line[0] != ' ') return std::nullopt;
        line.remove_prefix(1);
        uint64_t v = 0;
        const auto r = std::from_chars(line.data(), line.data() + line.size(), v, base);
        if (r.ec != std::errc() || r.ptr == line.data()) return std::nullopt;
        numbers.push_back(v);
        line.remove_prefix(static_cast<size_t>(r.ptr - line.data()));
    }
    pos = eol + 1;
    return numbers;
}

// A complete journal, or nothing for a torn or foreign one.
std::optional<Journal> Parse(std::string_view text) {
    if (!text.starts_with(kJournalMagic)) return std::nullopt;
    size_t pos = kJournalMagic.size();
    const auto next = Line(text, pos, "new");
    if (!next || next->size() != 2 || (*next)[0] > static_cast<uint64_t>(kMaxRewriteBytes) ||
        (*next)[1] > (text.size() - pos) / kHashDigits)
        return std::nullopt;
    Journal j{.newSize = (*next)[0]};
    j.newHashes.resize(static_cast<size_t>((*next)[1]));
    for (uint64_t& h : j.newHashes) {
        const char* from = text.data() + pos;
        const auto r = std::from_chars(from, from + kHashDigits, h, 16);
        if (r.ec != std::errc() || r.ptr != from + kHashDigits) return std::nullopt;
        pos += kHashDigits;
    }
    if (pos >= text.size() || text[pos] != '\n') return std::nullopt;
    ++pos;
    const auto size = Line(text, pos, "old");
    if (!size || size->size() != 1 || (*size)[0] >= text.size() - pos) return std::nullopt;
    j.old = text.substr(pos, (*size)[0]);
    const size_t tail = pos + j.old.size();
    size_t at = tail + 1;
    if (text[tail] != '\n') return std::nullopt;
    const auto end = Line(text, at, "end", 16);
    if (!end || end->size() != 1 || at != text.size() || (*end)[0] != HashOf(text.substr(0, tail)))
        return std::nullopt;
    // The pieces the new bytes reach, each with its hash.
    const std::vector<uint64_t> ends = PieceEnds(j.old.size(), j.newSize);
    const auto within =
        std::count_if(ends.begin() + 1, ends.end(), [&](uint64_t e) { return e <= j.newSize; });
    if (static_cast<size_t>(within) != j.newHashes.size()) return std::nullopt;
    return j;
}

enum class Holds { Other, Old, New, Mix };

// What the file's bytes now are to the journal's rewrite.
Holds Judge(std::string_view now, const Journal& j) {
    const uint64_t o = j.old.size(), n = j.newSize, size = now.size();
    if (size < std::min(o, n) || size > std::max(o, n)) return Holds::Other;
    const std::vector<uint64_t> ends = PieceEnds(o, n);
    if (!std::binary_search(ends.begin(), ends.end(), size)) return Holds::Other;
    bool allOld = size == o, allNew = size == n;
    for (size_t i = 0; i + 1 < ends.size() && ends[i + 1] <= size; ++i) {
        const uint64_t from = ends[i], to = ends[i + 1];
        const std::string_view piece = now.substr(from, to - from);
        const bool isOld = to <= o && piece == j.old.substr(from, to - from);
        const bool isNew = to <= n && HashOf(piece) == j.newHashes[i];
        // Past the old end, a piece whose new bytes never reached the disk reads as zeros.
        const bool isHole = from >= o && piece.find_first_not_of('\0') == std::string_view::npos;
        if (!isOld && !isNew && !isHole) return Holds::Other;
        allOld = allOld && isOld;
        allNew = allNew && isNew;
    }
    return allNew ? Holds::New : allOld ? Holds::Old : Holds::Mix;
}

bool InGroup(uid_t uid, gid_t gid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> room(16384);
    if (::getpwuid_r(uid, &pw, room.data(), room.size(), &found) != 0 || !found) return false;
    if (pw.pw_gid == gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
    }
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Whether the user uid could write the file of status st itself, by its permission bits.
bool CouldWrite(uid_t uid, const struct stat& st) {
    if (uid == 0) return (st.st_mode & 0222) != 0;
    if (uid == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
    if (InGroup(uid, st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

enum class Found { Nothing, Unjudged, Torn, Complete };

// Reads the journal at path for the file of status file: never following a link, never
// blocking, and only a regular file of a size a journal can have, written by a user who could
// have written the file.
Found ReadJournal(const std::string& path, const struct stat& file, std::string& text) {
    const FileDescriptor fd = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) return errno == ENOENT || errno == ENOTDIR ? Found::Nothing : Found::Unjudged;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > 2 * kMaxRewriteBytes + (int64_t{1} << 20) || !CouldWrite(st.st_uid, file))
        return Found::Unjudged;
    if (ReadAll(fd.Get(), text) != 0) return Found::Unjudged;
    return Found::Complete;
}

// Makes dir and the directories above it that are missing, for this user alone, each synced
// into its parent so that a journal inside survives a power cut: 0, or the failed sync's errno.
int MakeDirectories(const std::string& dir) {
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (Calls().mkdir(part.c_str(), 0700) == 0)
            if (const int error = SyncDirectory(DirectoryOf(part))) return error;
        if (slash == std::string::npos) return 0;
    }
}

int RemoveJournal(const std::string& journal) {
    if (Calls().unlink(journal.c_str()) != 0 && errno != ENOENT) return errno;
    // Not needed for old-or-new (a journal of a finished rewrite is known by its new bytes),
    // but it spares the next start the look.
    SyncDirectory(DirectoryOf(journal));
    return 0;
}

// Writes old back over the file open at fd, whole and synced.
int PutBack(int fd, std::string_view old) {
    if (int error = WriteAllAt(fd, old, 0)) return error;
    if (Calls().ftruncate(fd, static_cast<off_t>(old.size())) != 0) return errno;
    return Calls().fsync(fd) == 0 ? 0 : errno;
}

// Creates the journal, first beside the file, else in the user's state directory; readable by
// whoever may read the file, whatever the umask, so that every user who writes it can judge it.
FileDescriptor CreateJournal(const std::string& path, const struct stat& file,
                             std::string& journal) {
    const std::vector<std::string> places = JournalPaths(path);
    for (size_t i = 0; i < places.size(); ++i) {
        if (i > 0)
            if (const int error = MakeDirectories(DirectoryOf(places[i]))) {
                errno = error;
                return FileDescriptor();
            }
        FileDescriptor fd = OpenFile(places[i], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd) {
            (void)!::fchown(fd.Get(), static_cast<uid_t>(-1), file.st_gid);
            if (::fchmod(fd.Get(), file.st_mode & 0666) != 0) {
                Calls().unlink(places[i].c_str());
                return FileDescriptor();
            }
            journal = places[i];
            return fd;
        }
        // A place taken by a journal nobody here can judge, or refused: the next one.
        if (errno != EEXIST && errno != EACCES && errno != EPERM && errno != EROFS &&
            errno != EISDIR && errno != ELOOP)
            break;
    }
    return FileDescriptor();
}

} // namespace

std::vector<std::string> JournalPaths(const std::string& path) {
    const auto [dir, name] = SplitPath(path);
    std::vector<std::string> paths{dir + "." + name + ".journal"};
    const std::string state = StateDirectory();
    if (!state.empty()) {
        char real[PATH_MAX];
        const std::string key = ::realpath(path.c_str(), real) ? real : path;
        paths.push_back(state + "/" + Hex(HashOf(key)) + ".journal");
    }
    return paths;
}

int RecoverInterruptedRewrite(const std::string& path, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    for (const std::string& journal : JournalPaths(path)) {
        std::string text;
        if (ReadJournal(journal, st, text) != Found::Complete) continue;
        const std::optional<Journal> j = Parse(text);
        // A torn journal: its rewrite had not begun.
        if (!j) {
            RemoveJournal(journal);
            continue;
        }
        std::string now;
        if (int error = ReadAll(fd, now)) return error;
        if (Judge(now, *j) == Holds::Mix)
            if (int error = PutBack(fd, j->old)) return error;
        RemoveJournal(journal);
    }
    return 0;
}

FileDescriptor RolledBackCopy(const std::string& path, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FileDescriptor();
    for (const std::string& journal : JournalPaths(path)) {
        std::string text;
        if (ReadJournal(journal, st, text) != Found::Complete) continue;
        const std::optional<Journal> j = Parse(text);
        std::string now;
        if (!j || ReadAll(fd, now) != 0 || Judge(now, *j) != Holds::Mix) continue;
        FileDescriptor copy(::memfd_create("VarnokFE.ini", MFD_CLOEXEC));
        if (copy && WriteAll(copy.Get(), j->old) == 0) return copy;
        return FileDescriptor();
    }
    return FileDescriptor();
}

int RecoverInterruptedRewrite(const std::string& path) {
    bool any = false;
    for (const std::string& journal : JournalPaths(path)) {
        struct stat st {};
        if (::lstat(journal.c_str(), &st) == 0) any = true;
    }
    if (!any) return 0;
    LockedFile file;
    if (const int error = file.Take(path, LockedFile::Exclusive)) return error;
    if (!file.Exists()) return 0;
    if (!file.Writable()) return EACCES;
    return RecoverInterruptedRewrite(path, file.Fd());
}

int RewriteInPlace(const std::string& path, int fd, std::string_view bytes, std::string_view old) {
    if (static_cast<int64_t>(bytes.size()) > kMaxRewriteBytes ||
        static_cast<int64_t>(old.size()) > kMaxRewriteBytes)
        return EFBIG;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;

    std::string journal;
    {
        FileDescriptor j = CreateJournal(path, st, journal);
        if (!j) return errno;
        const std::string text = JournalBytes(bytes, old);
        int error = WriteAll(j.Get(), text);
        if (!error && Calls().fsync(j.Get()) != 0) error = errno;
        const int closeError = j.Close();
        if (!error) error = closeError;
        // The journal's name must be on the disk before the file is touched.
        if (!error) error = SyncDirectory(DirectoryOf(journal));
        if (error) {
            Calls().unlink(journal.c_str());
            return error;
        }
    }

    int error = WriteAllAt(fd, bytes, 0);
    if (!error && Calls().ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = errno;
    if (!error && Calls().fsync(fd) != 0) error = errno;
    if (!error) {
        RemoveJournal(journal);
        return 0;
    }
    // The old bytes go back now; where that fails too, the journal stays for the next start.
    if (PutBack(fd, old) == 0) RemoveJournal(journal);
    return error;
}

} // namespace vfe
