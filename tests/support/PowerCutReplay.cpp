// The recording, the disk model and its states after a cut.
#include "PowerCutReplay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "TestSupport.h"

namespace vfe::test {

namespace fs = std::filesystem;

namespace {

// Swaps entries of the Calls() table for lambdas that make the real call and log it, then works
// out what the disk could hold had the power gone at each point of that log. The lambdas share
// root_, ops_ and fds_ as file-wide state, which the recorder's constructor resets, so only one
// recorder can run at a time. The Snapshot for CutStates has to be taken before the recording,
// because the ops are replayed on top of it; each resulting Disk can then go to Materialize. File
// data is tracked by inode, so renames and links do not part a file from its bytes.
std::string root_, refuseLinksIn_;
std::vector<CutOp> ops_;
// Open descriptors of files under root, each with its inode and the path it was opened by. A
// descriptor that is not here is left out of the log.
std::map<int, std::pair<ino_t, std::string>> fds_;

// Gives a directory one spelling, because AfterCut compares the path of a SyncDir with the
// directory of a name as text. Opening "." gives root_ + "/.", which is cut back to root_.
std::string Full(const std::string& path) {
    std::string full = path.starts_with('/') ? path : root_ + "/" + path;
    if (full.ends_with("/.")) full.resize(full.size() - 2);
    return full;
}
bool Under(const std::string& full) {
    return full.starts_with(root_);
}

// Logs the n bytes the call reported, not the size asked for, so a short write is replayed short
// and a failed one not at all.
void Wrote(int fd, off_t at, const void* data, ssize_t n) {
    if (n > 0 && fds_.count(fd))
        ops_.push_back(
            {.kind = CutOp::Write,
             .ino = fds_[fd].first,
             .offset = at,
             .bytes = std::string(static_cast<const char*>(data), static_cast<size_t>(n))});
}

// The order matters: CutStates casts 0, 1 and 2 to these values and uses the same numbers as
// indexes into kKeptNames.
enum class DataKept { All, None, FirstBlock };
const char* const kKeptNames[] = {"all", "none", "the first block"};

// What the disk holds after a cut following ops[0, cut): data of a file reaches the disk when
// the file is synced later, else as kept says for that file (the disk may write the files'
// unsynced data in any order); a name op reaches it when its directory is synced later, or
// when it lies before namesUpTo (names go to the disk in order).
Disk AfterCut(Disk disk, const std::vector<CutOp>& ops, size_t cut,
              const std::map<ino_t, DataKept>& kept, size_t namesUpTo) {
    // Looks only between op j and the cut, since a sync past the cut has not happened in this
    // state.
    auto syncedLater = [&](size_t j, auto&& which) {
        for (size_t i = j + 1; i < cut; ++i)
            if (which(ops[i])) return true;
        return false;
    };
    std::vector<std::string> lostDirs;
    for (size_t j = 0; j < cut; ++j) {
        const CutOp& op = ops[j];
        if (op.Names()) {
            // A rename or link counts as durable once the directory of its new name is synced; the
            // other name ops have only one path.
            const std::string dir = DirectoryOf(op.to.empty() ? op.path : op.to);
            if (j >= namesUpTo && !syncedLater(j, [&](const CutOp& o) {
                    return o.kind == CutOp::SyncDir && o.path == dir;
                })) {
                // Disk holds no directories, so the loss is remembered and applied to the files
                // below. The trailing slash keeps "/a/b" from matching "/a/bc".
                if (op.kind == CutOp::MakeDir) lostDirs.push_back(op.path + "/");
                continue;
            }
            if (op.kind == CutOp::MakeDir) continue;
            if (op.kind == CutOp::Create) {
                disk.names[op.path] = op.ino;
                // Gives the inode an empty entry even when none of its writes survive; Materialize
                // reads the bytes with at(), which throws on a missing one.
                disk.data[op.ino];
            } else if (op.kind == CutOp::Link) {
                // The source name may itself have been lost while the new one was synced, if they
                // lie in different directories; then there is nothing to link.
                if (disk.names.count(op.path)) disk.names[op.to] = disk.names[op.path];
            } else if (op.kind == CutOp::Rename) {
                if (disk.names.count(op.path)) disk.names[op.to] = disk.names[op.path];
                disk.names.erase(op.path);
            } else {
                disk.names.erase(op.path);
            }
            continue;
        }
        if (op.kind != CutOp::Write && op.kind != CutOp::Truncate) continue;
        // Matched by inode, so a sync through one descriptor also covers earlier writes made
        // through another.
        const bool durable = syncedLater(
            j, [&](const CutOp& o) { return o.kind == CutOp::Sync && o.ino == op.ino; });
        const DataKept k = durable ? DataKept::All : kept.at(op.ino);
        if (k == DataKept::None) continue;
        std::string& bytes = disk.data[op.ino];
        if (op.kind == CutOp::Truncate) {
            bytes.resize(static_cast<size_t>(op.offset));
            continue;
        }
        std::string_view part = op.bytes;
        // Keeps the write up to the next block boundary: at offset 5000 that is at most 4096 - 904
        // = 3192 bytes, ending at 8192.
        if (k == DataKept::FirstBlock)
            part = part.substr(0, 4096 - static_cast<size_t>(op.offset) % 4096);
        const size_t at = static_cast<size_t>(op.offset);
        // A write that starts past the end leaves zero bytes in the gap, as a hole in a real file
        // reads.
        if (bytes.size() < at + part.size()) bytes.resize(at + part.size());
        bytes.replace(at, part.size(), part);
    }
    // Done after the replay, so that names which later calls put into a lost directory go too.
    for (const std::string& dir : lostDirs)
        std::erase_if(disk.names, [&](const auto& name) { return name.first.starts_with(dir); });
    return disk;
}

} // namespace

// The table is copied into saved_ before any entry is replaced, so the destructor can put it back.
CutRecorder::CutRecorder(std::string root, std::string refuseLinksIn) : saved_(Calls()) {
    root_ = std::move(root);
    refuseLinksIn_ = std::move(refuseLinksIn);
    ops_.clear();
    fds_.clear();
    Calls().open = [](const char* path, int flags, mode_t mode) {
        const std::string full = Full(path);
        // Has to be asked before the open; afterwards the file is there either way and a creation
        // could not be told from a plain open.
        const bool existed = Exists(full);
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 && Under(full)) {
            struct stat st {};
            ::fstat(fd, &st);
            fds_[fd] = {st.st_ino, full};
            if (!existed) ops_.push_back({.kind = CutOp::Create, .ino = st.st_ino, .path = full});
        }
        return fd;
    };
    Calls().write = [](int fd, const void* data, size_t size) {
        // Taken before the write, which moves the position.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        const ssize_t n = ::write(fd, data, size);
        Wrote(fd, at, data, n);
        return n;
    };
    Calls().pwrite = [](int fd, const void* data, size_t size, off_t at) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        Wrote(fd, at, data, n);
        return n;
    };
    Calls().ftruncate = [](int fd, off_t size) {
        const int r = ::ftruncate(fd, size);
        if (r == 0 && fds_.count(fd))
            ops_.push_back({.kind = CutOp::Truncate, .ino = fds_[fd].first, .offset = size});
        return r;
    };
    Calls().fsync = [](int fd) {
        const int r = ::fsync(fd);
        struct stat st {};
        // A synced directory makes names durable and is known by path; a synced file makes data
        // durable and is known by inode.
        if (r == 0 && fds_.count(fd) && ::fstat(fd, &st) == 0)
            ops_.push_back(S_ISDIR(st.st_mode)
                               ? CutOp{.kind = CutOp::SyncDir, .path = fds_[fd].second}
                               : CutOp{.kind = CutOp::Sync, .ino = fds_[fd].first});
        return r;
    };
    Calls().close = [](int fd) {
        // The system may give the number to the next file opened, so it must not stay tied to this
        // one.
        fds_.erase(fd);
        return ::close(fd);
    };
    Calls().rename = [](const char* from, const char* to) {
        const int r = ::rename(from, to);
        if (r == 0 && Under(Full(from)))
            ops_.push_back({.kind = CutOp::Rename, .path = Full(from), .to = Full(to)});
        return r;
    };
    Calls().unlink = [](const char* path) {
        const int r = ::unlink(path);
        if (r == 0 && Under(Full(path)))
            ops_.push_back({.kind = CutOp::Unlink, .path = Full(path)});
        return r;
    };
    Calls().link = [](const char* from, const char* to) {
        // Refused before the real call, so no link is made and none is logged.
        if (!refuseLinksIn_.empty() && DirectoryOf(Full(to)) == refuseLinksIn_)
            return errno = EPERM, -1;
        const int r = ::link(from, to);
        if (r == 0 && Under(Full(to)))
            ops_.push_back({.kind = CutOp::Link, .path = Full(from), .to = Full(to)});
        return r;
    };
    Calls().mkdir = [](const char* path, mode_t mode) {
        const int r = ::mkdir(path, mode);
        if (r == 0 && Under(Full(path)))
            ops_.push_back({.kind = CutOp::MakeDir, .path = Full(path)});
        return r;
    };
}

CutRecorder::~CutRecorder() {
    Calls() = saved_;
}

std::vector<CutOp> CutRecorder::Take() {
    // The move empties the log, so a later Take holds only the calls made since.
    return std::move(ops_);
}

Disk Snapshot(const std::string& root) {
    Disk disk;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        disk.names[e.path()] = st.st_ino;
        disk.data[st.st_ino] = ReadFile(e.path());
    }
    return disk;
}

void Materialize(const std::string& root, const Disk& disk) {
    const Disk now = Snapshot(root);
    std::map<ino_t, std::vector<std::string>> byInode;
    for (const auto& [path, ino] : disk.names)
        byInode[ino].push_back(path);
    // An inode all of whose names still lead to it keeps it; any other is made again.
    std::map<ino_t, bool> kept;
    // Decided before anything is unlinked, from the names as they are now.
    for (const auto& [ino, paths] : byInode)
        kept[ino] = std::all_of(paths.begin(), paths.end(), [&](const std::string& p) {
            return now.names.count(p) && now.names.at(p) == ino;
        });
    for (const auto& [path, ino] : now.names) {
        const auto want = disk.names.find(path);
        // Names of an inode that is to be made again go as well, so that O_CREAT below starts a
        // new file instead of truncating the one already there.
        if (want == disk.names.end() || want->second != ino || !kept[ino]) ::unlink(path.c_str());
    }
    for (const auto& [ino, paths] : byInode) {
        const std::string& bytes = disk.data.at(ino);
        const int fd =
            ::open(paths[0].c_str(), O_WRONLY | O_TRUNC | (kept[ino] ? 0 : O_CREAT), 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot write " + paths[0]);
        ::close(fd);
        // The other names of a kept inode already lead to it; only a new file needs its links
        // made.
        if (kept[ino]) continue;
        for (size_t i = 1; i < paths.size(); ++i)
            if (::link(paths[0].c_str(), paths[i].c_str()) != 0)
                throw std::runtime_error("cannot link " + paths[i]);
    }
}

std::vector<std::pair<std::string, Disk>> CutStates(const Disk& before,
                                                    const std::vector<CutOp>& ops) {
    std::vector<std::pair<std::string, Disk>> states;
    // Cut 0 is the disk before the first call, and cut ops.size() the one after the last.
    for (size_t cut = 0; cut <= ops.size(); ++cut) {
        std::vector<ino_t> files;
        for (size_t j = 0; j < cut; ++j)
            if ((ops[j].kind == CutOp::Write || ops[j].kind == CutOp::Truncate) &&
                std::find(files.begin(), files.end(), ops[j].ino) == files.end())
                files.push_back(ops[j].ino);
        size_t combinations = 1;
        for (size_t i = 0; i < files.size(); ++i)
            combinations *= 3;
        // c is read as a base-3 number with one digit per file. With two files there are 9 values,
        // and c = 5 gives the first file 5 % 3 = 2, the first block, and the second 5 / 3 = 1,
        // none.
        for (size_t c = 0; c < combinations; ++c) {
            std::map<ino_t, DataKept> kept;
            std::string keptText;
            for (size_t i = 0, rest = c; i < files.size(); ++i, rest /= 3) {
                kept[files[i]] = static_cast<DataKept>(rest % 3);
                keptText += std::string(i ? ", " : "") + kKeptNames[rest % 3];
            }
            // Point 0 loses every unsynced name. For Create, Write, Sync, Rename cut after call 4,
            // the points tried are 0, 1 and 4; with three ways for the one file's data that makes
            // 9 states.
            for (size_t names = 0; names <= cut; ++names) {
                // Only a name op between two points makes them differ.
                if (names > 0 && !ops[names - 1].Names()) continue;
                std::ostringstream what;
                what << "cut after call " << cut << " of " << ops.size()
                     << ", unsynced data of the files kept: " << keptText << "; names up to call "
                     << names;
                states.emplace_back(what.str(), AfterCut(before, ops, cut, kept, names));
            }
        }
    }
    return states;
}

} // namespace vfe::test
