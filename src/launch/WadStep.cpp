// The WAD step: the chosen file replaces doom1.wad in one atomic rename, so the user always
// keeps one of the two files whatever fails.
#include "launch/WadStep.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/IoError.h"

namespace vfe {

namespace {

constexpr const char* kTargetName = "doom1.wad";

std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool IsBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies from into a fresh temporary file beside to, syncs it and renames it over to.
bool CopyReplacing(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return false;
    }
    std::string tmp = to + ".tmpXXXXXX";
    int out = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ok = ok && ::rename(tmp.c_str(), to.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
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

void PutWadInPlace(const std::string& wad) {
    if (IsBlank(wad)) return;
    const std::string path = WadPathToLocal(wad);
    // The stored path is outside input: only a regular .wad file is moved (not a link, device,
    // directory or any other file it might be made to name).
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::string name = AsciiUpper(WadFileName(wad));
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".WAD") != 0) return;
    if (name == "DOOM1.WAD") return;
    if (IsReadOnlyFile(kTargetName)) throw AccessDenied();
    // Not examined: a failed move leaves both files where they were and the launch goes on.
    MoveFileReplacing(path, kTargetName);
}

} // namespace vfe
