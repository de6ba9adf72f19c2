// The in-place rewrite with its rollback journal, and the recovery a later start runs.
//
// The journal holds, in this order: a first line that names it, the rewritten file's device and
// inode, a hash of the new bytes, the old bytes with their size, and a hash of all that. A
// journal is complete when its last hash matches; until then the file was not touched.
#include "platform/InPlaceRewrite.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileIo.h"

namespace vfe {

namespace {

constexpr std::string_view kJournalMagic = "VarnokFE rollback journal 1\n";

uint64_t Hash(std::string_view bytes) {
    uint64_t h = 14695981039346656037ull; // FNV-1a
    for (const unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string Hex(uint64_t v) {
    char text[17];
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

struct Journal {
    uint64_t dev = 0, ino = 0, newHash = 0;
    std::string_view old;
};

std::string JournalBytes(const struct stat& file, std::string_view bytes, std::string_view old) {
    std::string j(kJournalMagic);
    j += "file " + std::to_string(file.st_dev) + " " + std::to_string(file.st_ino) + "\n";
    j += "new " + Hex(Hash(bytes)) + "\n";
    j += "old " + std::to_string(old.size()) + "\n";
    j += old;
    j += "\nend " + Hex(Hash(j)) + "\n";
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
    const auto file = Line(text, pos, "file");
    const auto next = Line(text, pos, "new", 16);
    const auto size = Line(text, pos, "old");
    if (!file || file->size() != 2 || !next || next->size() != 1 || !size || size->size() != 1 ||
        (*size)[0] >= text.size() - pos)
        return std::nullopt;
    const Journal j{.dev = (*file)[0],
                    .ino = (*file)[1],
                    .newHash = (*next)[0],
                    .old = text.substr(pos, (*size)[0])};
    const size_t tail = pos + j.old.size();
    size_t at = tail + 1;
    if (text[tail] != '\n') return std::nullopt;
    const auto end = Line(text, at, "end", 16);
    if (!end || end->size() != 1 || at != text.size() || (*end)[0] != Hash(text.substr(0, tail)))
        return std::nullopt;
    return j;
}

// Makes dir and the directories above it that are missing, for this user alone.
void MakeDirectories(const std::string& dir) {
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        ::mkdir(dir.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos) return;
    }
}

int RemoveJournal(const std::string& journal) {
    if (Calls().unlink(journal.c_str()) != 0 && errno != ENOENT) return errno;
    // Not needed for old-or-new (a journal of a finished rewrite is known by its new bytes'
    // hash), but it spares the next start the look.
    SyncDirectory(DirectoryOf(journal));
    return 0;
}

// Writes old back over the file open at fd, whole and synced.
int PutBack(int fd, std::string_view old) {
    if (int error = WriteAllAt(fd, old, 0)) return error;
    if (Calls().ftruncate(fd, static_cast<off_t>(old.size())) != 0) return errno;
    return Calls().fsync(fd) == 0 ? 0 : errno;
}

// The recovery, with the file open at fd and locked.
int RecoverLocked(const std::string& path, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    for (const std::string& journal : JournalPaths(path)) {
        std::string text;
        if (const int error = ReadAll(journal, text)) {
            if (error == ENOENT || error == ENOTDIR) continue;
            return error;
        }
        const std::optional<Journal> j = Parse(text);
        // A torn journal: its rewrite had not begun. Another file's: it was replaced since.
        if (!j || j->dev != st.st_dev || j->ino != st.st_ino) {
            if (int error = RemoveJournal(journal)) return error;
            continue;
        }
        std::string now;
        if (int error = ReadAll(fd, now)) return error;
        if (now != j->old && Hash(now) != j->newHash)
            if (int error = PutBack(fd, j->old)) return error;
        if (int error = RemoveJournal(journal)) return error;
    }
    return 0;
}

// Opens the file for writing and takes its lock, which every rewrite and recovery of it holds.
FileDescriptor OpenLocked(const std::string& path) {
    FileDescriptor fd = OpenFile(path, O_RDWR);
    if (fd && ::flock(fd.Get(), LOCK_EX) != 0) return FileDescriptor();
    return fd;
}

// Creates the journal, first beside the file, else in the user's state directory.
FileDescriptor CreateJournal(const std::string& path, mode_t mode, std::string& journal) {
    const std::vector<std::string> places = JournalPaths(path);
    for (size_t i = 0; i < places.size(); ++i) {
        if (i > 0) MakeDirectories(DirectoryOf(places[i]));
        FileDescriptor fd = OpenFile(places[i], O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd) {
            journal = places[i];
            return fd;
        }
        if (errno != EACCES && errno != EPERM && errno != EROFS) break;
    }
    return FileDescriptor();
}

} // namespace

std::vector<std::string> JournalPaths(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::string> paths{dir + "." + name + ".journal"};
    const std::string state = StateDirectory();
    if (!state.empty()) {
        char real[PATH_MAX];
        const std::string key = ::realpath(path.c_str(), real) ? real : path;
        paths.push_back(state + "/" + Hex(Hash(key)) + ".journal");
    }
    return paths;
}

int RewriteInPlace(const std::string& path, std::string_view bytes, std::string_view old) {
    const FileDescriptor fd = OpenLocked(path);
    if (!fd) return errno;
    if (int error = RecoverLocked(path, fd.Get())) return error;
    std::string now;
    if (int error = ReadAll(fd.Get(), now)) return error;
    if (now != old) return ESTALE;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return errno;

    std::string journal;
    {
        FileDescriptor j = CreateJournal(path, st.st_mode & 0666, journal);
        if (!j) return errno;
        const std::string text = JournalBytes(st, bytes, old);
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

    int error = WriteAllAt(fd.Get(), bytes, 0);
    if (!error && Calls().ftruncate(fd.Get(), static_cast<off_t>(bytes.size())) != 0) error = errno;
    if (!error && Calls().fsync(fd.Get()) != 0) error = errno;
    if (!error) {
        RemoveJournal(journal);
        return 0;
    }
    // The old bytes go back now; where that fails too, the journal stays for the next start.
    if (PutBack(fd.Get(), old) == 0) RemoveJournal(journal);
    return error;
}

int RecoverInterruptedRewrite(const std::string& path) {
    bool any = false;
    for (const std::string& journal : JournalPaths(path)) {
        struct stat st {};
        if (::lstat(journal.c_str(), &st) == 0) any = true;
    }
    if (!any) return 0;
    const FileDescriptor fd = OpenLocked(path);
    if (!fd) return errno;
    return RecoverLocked(path, fd.Get());
}

} // namespace vfe
