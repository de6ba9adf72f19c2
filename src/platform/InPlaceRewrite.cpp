// The in-place rewrite with its rollback journal inside the file, and the recovery a later start
// or save runs.
//
// During a rewrite of old bytes (o long) with new ones (n long) the file holds: the front, from 0
// to max(o, n), each piece old or new or (past o) not yet written; nothing up to J, max(o, n)
// rounded up to 4096; at J the old bytes and a hash of each piece of the new ones; last, at a
// multiple of 64, a trailer of 64 bytes: magic, J, o, n, the hash of the old bytes, of the new
// ones, of the piece hashes, and of the trailer itself. The trailer is written and synced first,
// then the journal's body, then the front; the cut to n ends it. The pieces are the 512-byte
// blocks of the front, cut also where the old bytes and the new ones end: a front that is no
// such mix was written since by something else, and the journal does not count.
#include "platform/InPlaceRewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileIo.h"
#include "platform/FileLock.h"

namespace vfe {

namespace {

constexpr uint64_t kPiece = 512;
constexpr uint64_t kTrailer = 64;

uint64_t RoundUp(uint64_t v, uint64_t to) {
    return (v + to - 1) / to * to;
}

// Where the pieces of a front of old bytes rewritten with new ones begin and end.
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

// The pieces that lie within the new bytes.
size_t NewPieces(const std::vector<uint64_t>& ends, uint64_t newSize) {
    return static_cast<size_t>(
        std::count_if(ends.begin() + 1, ends.end(), [&](uint64_t e) { return e <= newSize; }));
}

struct Trailer {
    uint64_t at = 0, oldSize = 0, newSize = 0, oldHash = 0, newHash = 0, piecesHash = 0;
};

void Put(char* to, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        to[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint64_t Get(const char* from) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t{static_cast<unsigned char>(from[i])} << (8 * i);
    return v;
}

std::string TrailerBytes(const JournalMagic& magic, const Trailer& t) {
    std::string b(kTrailer, '\0');
    std::memcpy(b.data(), magic.bytes, 8);
    Put(&b[8], t.at);
    Put(&b[16], t.oldSize);
    Put(&b[24], t.newSize);
    Put(&b[32], t.oldHash);
    Put(&b[40], t.newHash);
    Put(&b[48], t.piecesHash);
    Put(&b[56], HashOf(std::string_view(b).substr(0, 56)));
    return b;
}

// Where the trailer of a journal with these sizes lies.
uint64_t TrailerAt(uint64_t at, uint64_t oldSize, uint64_t pieces) {
    return RoundUp(at + oldSize + 8 * pieces, kTrailer);
}

int ReadExactly(int fd, std::string& into, uint64_t size, uint64_t at) {
    into.resize(static_cast<size_t>(size));
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into.data() + done, static_cast<size_t>(size - done),
                                  static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO; // cut shorter meanwhile
        done += static_cast<uint64_t>(n);
    }
    return 0;
}

// The trailer at the end of a file of size bytes, checked whole before anything else of the
// journal is read: its magic and own hash, and sizes that fit this very file.
bool ReadTrailer(int fd, const JournalMagic& magic, uint64_t size, Trailer& t) {
    if (size < kTrailer || size % kTrailer != 0) return false;
    std::string b;
    if (ReadExactly(fd, b, kTrailer, size - kTrailer) != 0) return false;
    if (std::memcmp(b.data(), magic.bytes, 8) != 0 ||
        Get(&b[56]) != HashOf(std::string_view(b).substr(0, 56)))
        return false;
    t = {Get(&b[8]), Get(&b[16]), Get(&b[24]), Get(&b[32]), Get(&b[40]), Get(&b[48])};
    const auto limit = static_cast<uint64_t>(kMaxStoreBytes);
    if (t.oldSize > limit || t.newSize > limit ||
        t.at != RoundUp(std::max(t.oldSize, t.newSize), 4096))
        return false;
    const size_t pieces = NewPieces(PieceEnds(t.oldSize, t.newSize), t.newSize);
    return TrailerAt(t.at, t.oldSize, pieces) + kTrailer == size;
}

enum class Holds { Other, Old, New, Mix, Untouched };

struct Judged {
    Holds holds = Holds::Other;
    Trailer t;
    std::string old; // with Mix: the old bytes, from the journal
};

// What the file of size bytes holds with respect to the journal its trailer names.
int Judge(int fd, const JournalMagic& magic, uint64_t size, Judged& j) {
    j = Judged();
    if (!ReadTrailer(fd, magic, size, j.t)) return 0;
    const Trailer& t = j.t;
    const std::vector<uint64_t> ends = PieceEnds(t.oldSize, t.newSize);
    const size_t pieces = NewPieces(ends, t.newSize);
    std::string hashes, front;
    if (int error = ReadExactly(fd, hashes, 8 * pieces, t.at + t.oldSize)) return error;
    if (int error = ReadExactly(fd, j.old, t.oldSize, t.at)) return error;
    if (int error = ReadExactly(fd, front, std::max(t.oldSize, t.newSize), 0)) return error;
    const std::string_view now = front;
    if (HashOf(hashes) != t.piecesHash || HashOf(j.old) != t.oldHash) {
        // The journal's body was cut off: the front was not touched yet, and is the old bytes.
        if (HashOf(now.substr(0, t.oldSize)) == t.oldHash) j.holds = Holds::Untouched;
        j.old.clear();
        return 0;
    }
    const std::string_view old = j.old;
    bool allOld = true, allNew = true, mix = true;
    for (size_t i = 0; i + 1 < ends.size(); ++i) {
        const uint64_t from = ends[i], to = ends[i + 1];
        const std::string_view piece = now.substr(from, to - from);
        const bool isOld = to <= t.oldSize && piece == old.substr(from, to - from);
        const bool isNew = to <= t.newSize && Get(hashes.data() + 8 * i) == HashOf(piece);
        // Past the old end, a piece whose new bytes never reached the disk reads as zeros.
        const bool isHole =
            from >= t.oldSize && piece.find_first_not_of('\0') == std::string_view::npos;
        if (to <= t.oldSize)
            allOld = allOld && isOld;
        else
            allOld = allOld && isHole;
        if (to <= t.newSize) allNew = allNew && isNew;
        mix = mix && (isOld || isNew || isHole);
    }
    allNew = allNew && HashOf(now.substr(0, t.newSize)) == t.newHash;
    j.holds = allNew ? Holds::New : allOld ? Holds::Old : mix ? Holds::Mix : Holds::Other;
    if (j.holds != Holds::Mix) j.old.clear();
    return 0;
}

int CutTo(int fd, uint64_t size) {
    if (Calls().ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
    return Calls().fsync(fd) == 0 ? 0 : errno;
}

// Writes old back over the front, synced, then cuts the file to it.
int PutBack(int fd, std::string_view old) {
    if (int error = WriteAllAt(fd, old, 0)) return error;
    if (Calls().fsync(fd) != 0) return errno;
    return CutTo(fd, old.size());
}

} // namespace

int ContentOf(int fd, const struct stat& st, const JournalMagic& magic, FileContent& content) {
    const auto size = static_cast<uint64_t>(st.st_size);
    content = FileContent{0, static_cast<int64_t>(size), false, 0};
    Trailer t;
    // The usual store: one read of its last 64 bytes, or none when its size cannot be a journal's.
    if (!ReadTrailer(fd, magic, size, t)) return 0;
    Judged j;
    if (int error = Judge(fd, magic, size, j)) return error;
    switch (j.holds) {
    case Holds::Other:
        return 0;
    case Holds::Mix:
        content = {static_cast<int64_t>(j.t.at), static_cast<int64_t>(j.t.oldSize), true,
                   j.t.oldHash};
        return 0;
    case Holds::New:
        content = {0, static_cast<int64_t>(j.t.newSize), true, j.t.oldHash};
        return 0;
    case Holds::Old:
    case Holds::Untouched:
        content = {0, static_cast<int64_t>(j.t.oldSize), true, j.t.oldHash};
        return 0;
    }
    return 0;
}

int RecoverInterruptedRewrite(int fd, const JournalMagic& magic) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    Judged j;
    if (int error = Judge(fd, magic, static_cast<uint64_t>(st.st_size), j)) return error;
    switch (j.holds) {
    case Holds::Other:
        return 0;
    case Holds::Mix:
        return PutBack(fd, j.old);
    case Holds::New:
        return CutTo(fd, j.t.newSize);
    case Holds::Old:
    case Holds::Untouched:
        return CutTo(fd, j.t.oldSize);
    }
    return 0;
}

int RecoverInterruptedRewrite(const std::string& path, const JournalMagic& magic,
                              const LockRule& lock) {
    {
        const FileDescriptor fd = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        struct stat st {};
        if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        FileContent content;
        if (ContentOf(fd.Get(), st, magic, content) != 0 || !content.journal) return 0;
    }
    LockedFile file;
    if (const int error = file.Take(path, lock))
        return error == EACCES || error == EROFS ? 0 : error;
    if (!file.Exists()) return 0;
    return RecoverInterruptedRewrite(file.Fd(), magic);
}

int RewriteInPlace(int fd, const JournalMagic& magic, std::string_view bytes,
                   std::string_view old) {
    if (static_cast<int64_t>(bytes.size()) > kMaxStoreBytes ||
        static_cast<int64_t>(old.size()) > kMaxStoreBytes)
        return EFBIG;
    Trailer t;
    t.oldSize = old.size();
    t.newSize = bytes.size();
    t.at = RoundUp(std::max(t.oldSize, t.newSize), 4096);
    t.oldHash = HashOf(old);
    t.newHash = HashOf(bytes);
    const std::vector<uint64_t> ends = PieceEnds(t.oldSize, t.newSize);
    std::string hashes;
    for (size_t i = 0; i + 1 < ends.size() && ends[i + 1] <= t.newSize; ++i) {
        char h[8];
        Put(h, HashOf(bytes.substr(ends[i], ends[i + 1] - ends[i])));
        hashes.append(h, 8);
    }
    t.piecesHash = HashOf(hashes);
    const uint64_t trailerAt = TrailerAt(t.at, t.oldSize, hashes.size() / 8);

    // The trailer, then the journal's body, each on the disk before the next step: where the file
    // cannot grow so far, it is cut back and nothing has begun.
    int error = WriteAllAt(fd, TrailerBytes(magic, t), static_cast<off_t>(trailerAt));
    if (!error && Calls().fsync(fd) != 0) error = errno;
    if (!error) error = WriteAllAt(fd, old, static_cast<off_t>(t.at));
    if (!error) error = WriteAllAt(fd, hashes, static_cast<off_t>(t.at + t.oldSize));
    if (!error && Calls().fsync(fd) != 0) error = errno;
    if (error) {
        CutTo(fd, t.oldSize);
        return error;
    }

    error = WriteAllAt(fd, bytes, 0);
    if (!error && Calls().fsync(fd) != 0) error = errno;
    if (!error) error = CutTo(fd, t.newSize);
    if (!error) return 0;
    // The old bytes go back now; where that fails too, the journal stays for the next start.
    PutBack(fd, old);
    return error;
}

} // namespace vfe
