// A power cut after each system call of the WAD step: the calls that change files are recorded,
// then replayed up to each point under several models of what the disk kept (everything in
// order; a file's unsynced data lost, or cut at a 4096-byte block; names not yet synced lost
// from any point on). At every cut doom1.wad must be the old file or the chosen one, whole, the
// chosen file whole under its own name, and the old bytes still in doom1.wad or in the trash;
// the next Run must then finish the step and leave no temporary file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InTempDir.h"
#include "launch/WadStep.h"
#include "platform/FileIo.h"

using namespace vfe;
using namespace vfe::test;
namespace fs = std::filesystem;

namespace {

struct Op {
    enum Kind { Create, Write, Sync, SyncDir, Rename, Unlink, Link } kind;
    ino_t ino = 0;
    off_t offset = 0;
    std::string bytes{}; // Write: the data
    std::string path{}, to{};
    bool Names() const {
        return kind == Create || kind == Rename || kind == Unlink || kind == Link;
    }
};

// Records the calls of the file unit that change files under root, running them for real. The
// WAD step names its files relative to the game directory, which is root.
class Recorder {
  public:
    Recorder(std::string root, bool refuseWadLinks) : saved_(Calls()) {
        root_ = std::move(root);
        refuseWadLinks_ = refuseWadLinks;
        ops_.clear();
        fds_.clear();
        Calls().open = [](const char* path, int flags, mode_t mode) {
            const std::string full = Full(path);
            const bool existed = Exists(full);
            const int fd = ::open(path, flags, mode);
            if (fd >= 0 && Under(full)) {
                struct stat st {};
                ::fstat(fd, &st);
                fds_[fd] = {st.st_ino, full};
                if (!existed) ops_.push_back({.kind = Op::Create, .ino = st.st_ino, .path = full});
            }
            return fd;
        };
        Calls().write = [](int fd, const void* data, size_t size) {
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            const ssize_t n = ::write(fd, data, size);
            if (n > 0 && fds_.count(fd))
                ops_.push_back(
                    {.kind = Op::Write,
                     .ino = fds_[fd].first,
                     .offset = at,
                     .bytes = std::string(static_cast<const char*>(data), static_cast<size_t>(n))});
            return n;
        };
        Calls().fsync = [](int fd) {
            const int r = ::fsync(fd);
            struct stat st {};
            if (r == 0 && fds_.count(fd) && ::fstat(fd, &st) == 0)
                ops_.push_back(S_ISDIR(st.st_mode)
                                   ? Op{.kind = Op::SyncDir, .path = fds_[fd].second}
                                   : Op{.kind = Op::Sync, .ino = fds_[fd].first});
            return r;
        };
        Calls().close = [](int fd) {
            fds_.erase(fd);
            return ::close(fd);
        };
        Calls().rename = [](const char* from, const char* to) {
            const int r = ::rename(from, to);
            if (r == 0 && Under(Full(from)))
                ops_.push_back({.kind = Op::Rename, .path = Full(from), .to = Full(to)});
            return r;
        };
        Calls().unlink = [](const char* path) {
            const int r = ::unlink(path);
            if (r == 0 && Under(Full(path)))
                ops_.push_back({.kind = Op::Unlink, .path = Full(path)});
            return r;
        };
        Calls().link = [](const char* from, const char* to) {
            // As on a file system without links; the trash lies elsewhere and still takes them.
            if (refuseWadLinks_ && DirectoryOf(Full(to)) == root_) return errno = EPERM, -1;
            const int r = ::link(from, to);
            if (r == 0 && Under(Full(to)))
                ops_.push_back({.kind = Op::Link, .path = Full(from), .to = Full(to)});
            return r;
        };
    }
    ~Recorder() { Calls() = saved_; }
    std::vector<Op> Take() { return std::move(ops_); }

  private:
    static std::string Full(const std::string& path) {
        std::string full = path.starts_with('/') ? path : root_ + "/" + path;
        if (full.ends_with("/.")) full.resize(full.size() - 2);
        return full;
    }
    static bool Under(const std::string& path) { return path.starts_with(root_); }
    static inline std::string root_;
    static inline bool refuseWadLinks_;
    static inline std::vector<Op> ops_;
    static inline std::map<int, std::pair<ino_t, std::string>> fds_;
    FileCalls saved_;
};

// The regular files under root: path -> inode and bytes.
struct Disk {
    std::map<std::string, ino_t> names;
    std::map<ino_t, std::string> data;
};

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

enum class DataKept { All, None, FirstBlock };
const char* const kKeptNames[] = {"all", "none", "the first block"};

// What the disk holds after a cut following ops[0, cut): data of a file reaches the disk when
// the file is synced later, else as kept says for that file; a name op reaches it when its
// directory is synced later, or when it lies before namesUpTo (names go to the disk in order).
Disk AfterCut(Disk disk, const std::vector<Op>& ops, size_t cut,
              const std::map<ino_t, DataKept>& kept, size_t namesUpTo) {
    auto syncedLater = [&](size_t j, auto&& which) {
        for (size_t i = j + 1; i < cut; ++i)
            if (which(ops[i])) return true;
        return false;
    };
    for (size_t j = 0; j < cut; ++j) {
        const Op& op = ops[j];
        if (op.Names()) {
            const std::string dir = DirectoryOf(op.to.empty() ? op.path : op.to);
            if (j >= namesUpTo && !syncedLater(j, [&](const Op& o) {
                    return o.kind == Op::SyncDir && o.path == dir;
                }))
                continue;
            if (op.kind == Op::Create) {
                disk.names[op.path] = op.ino;
                disk.data[op.ino];
            } else if (op.kind == Op::Link) {
                if (disk.names.count(op.path)) disk.names[op.to] = disk.names[op.path];
            } else if (op.kind == Op::Rename) {
                if (disk.names.count(op.path)) disk.names[op.to] = disk.names[op.path];
                disk.names.erase(op.path);
            } else {
                disk.names.erase(op.path);
            }
            continue;
        }
        if (op.kind != Op::Write) continue;
        const bool durable =
            syncedLater(j, [&](const Op& o) { return o.kind == Op::Sync && o.ino == op.ino; });
        const DataKept k = durable ? DataKept::All : kept.at(op.ino);
        if (k == DataKept::None) continue;
        std::string_view part = op.bytes;
        if (k == DataKept::FirstBlock)
            part = part.substr(0, 4096 - static_cast<size_t>(op.offset) % 4096);
        std::string& bytes = disk.data[op.ino];
        const size_t at = static_cast<size_t>(op.offset);
        if (bytes.size() < at + part.size()) bytes.resize(at + part.size());
        bytes.replace(at, part.size(), part);
    }
    return disk;
}

// Makes the regular files under root what disk says, names of one inode as links of one file.
void Materialize(const std::string& root, const Disk& disk) {
    for (const auto& [path, ino] : Snapshot(root).names)
        ::unlink(path.c_str());
    std::map<ino_t, std::string> made;
    for (const auto& [path, ino] : disk.names) {
        if (made.count(ino)) {
            if (::link(made[ino].c_str(), path.c_str()) != 0)
                throw std::runtime_error("cannot link " + path);
            continue;
        }
        WriteFile(path, disk.data.at(ino));
        made[ino] = path;
    }
}

// Every state a cut after some call of ops may leave: each written file's unsynced data kept,
// lost or cut, in every combination, with names lost from any point on.
std::vector<std::pair<std::string, Disk>> CutStates(const Disk& before,
                                                    const std::vector<Op>& ops) {
    std::vector<std::pair<std::string, Disk>> states;
    for (size_t cut = 0; cut <= ops.size(); ++cut) {
        std::vector<ino_t> files;
        for (size_t j = 0; j < cut; ++j)
            if (ops[j].kind == Op::Write &&
                std::find(files.begin(), files.end(), ops[j].ino) == files.end())
                files.push_back(ops[j].ino);
        size_t combinations = 1;
        for (size_t i = 0; i < files.size(); ++i)
            combinations *= 3;
        for (size_t c = 0; c < combinations; ++c) {
            std::map<ino_t, DataKept> kept;
            std::string keptText;
            for (size_t i = 0, rest = c; i < files.size(); ++i, rest /= 3) {
                kept[files[i]] = static_cast<DataKept>(rest % 3);
                keptText += std::string(i ? ", " : "") + kKeptNames[rest % 3];
            }
            for (size_t names = 0; names <= cut; ++names) {
                if (names > 0 && !ops[names - 1].Names()) continue;
                std::ostringstream what;
                what << "cut after call " << cut << " of " << ops.size()
                     << ", unsynced data kept: " << keptText << "; names up to call " << names;
                states.emplace_back(what.str(), AfterCut(before, ops, cut, kept, names));
            }
        }
    }
    return states;
}

class DirTrash : public Trash {
  public:
    explicit DirTrash(std::string dir) : dir_(std::move(dir)) {}
    TrashedFile Link(const std::string& path) override {
        return LinkIntoTrashDir(path, dir_, "[Trash Info]\nPath=" + path + "\n");
    }

  private:
    std::string dir_;
};

struct CutCase {
    const char* name;
    bool refuseWadLinks; // the game directory takes no links: the step copies
    bool oldWad;         // a doom1.wad is there to be replaced
};

class WadPowerCut : public InTempDir, public testing::WithParamInterface<CutCase> {};

TEST_P(WadPowerCut, EveryCutLeavesTheOldOrTheChosenFileWhole) {
    const std::string root = fs::canonical(Dir()), trashDir = root + "/trash";
    // Blocks of the chosen file differ, so that a copy cut at a block shows.
    std::string chosen(20000, '\0');
    for (size_t i = 0; i < chosen.size(); ++i)
        chosen[i] = static_cast<char>('a' + (i / 4096 + i) % 26);
    const std::string old = "OLD WAD BYTES";
    WriteFile("freedoom1.wad", chosen);
    if (GetParam().oldWad) WriteFile("doom1.wad", old);
    fs::create_directories(trashDir + "/files");
    fs::create_directories(trashDir + "/info");
    DirTrash trash(trashDir);

    const Disk before = Snapshot(root);
    std::vector<Op> ops;
    {
        Recorder recorder(root, GetParam().refuseWadLinks);
        PutWadInPlace("freedoom1.wad", &trash);
        ops = recorder.Take();
    }
    ASSERT_EQ(ReadFile("doom1.wad"), chosen);
    const bool linked = std::any_of(ops.begin(), ops.end(), [&](const Op& o) {
        return o.kind == Op::Link && DirectoryOf(o.to) == root;
    });
    ASSERT_EQ(linked, !GetParam().refuseWadLinks);

    const auto oldKept = [&] {
        if (!GetParam().oldWad || ReadFile("doom1.wad") == old) return true;
        for (const auto& e : fs::directory_iterator(trashDir + "/files"))
            if (ReadFile(e.path()) == old) return true;
        return false;
    };
    const auto temporaries = [] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator("."))
            if (e.path().filename().string().starts_with(".doom1.wad."))
                found.push_back(e.path().filename());
        return found;
    };
    std::string report;
    for (const auto& [what, disk] : CutStates(before, ops)) {
        Materialize(root, disk);
        const std::string count = std::to_string(ops.size());
        const bool finished = what.starts_with("cut after call " + count + " of " + count + ",");
        const std::string wad = Exists("doom1.wad") ? ReadFile("doom1.wad") : "<none>";
        if (finished ? wad != chosen : wad != chosen && wad != (GetParam().oldWad ? old : "<none>"))
            report += what + ": doom1.wad is torn or missing (" + std::to_string(wad.size()) +
                      " bytes)\n";
        if (ReadFile("freedoom1.wad") != chosen) report += what + ": the chosen file changed\n";
        if (!oldKept()) report += what + ": the old doom1.wad is lost\n";

        // The next Run puts the chosen file in place and leaves nothing behind.
        PutWadInPlace("freedoom1.wad", &trash);
        if (ReadFile("doom1.wad") != chosen) report += what + ", next Run: doom1.wad not chosen\n";
        if (ReadFile("freedoom1.wad") != chosen)
            report += what + ", next Run: the chosen file changed\n";
        if (!oldKept()) report += what + ", next Run: the old doom1.wad is lost\n";
        if (!temporaries().empty())
            report += what + ", next Run: " + temporaries()[0] + " left behind\n";
    }
    EXPECT_EQ(report.substr(0, 4000), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, WadPowerCut,
                         testing::Values(CutCase{"LinkReplacingDoom1Wad", false, true},
                                         CutCase{"CopyReplacingDoom1Wad", true, true},
                                         CutCase{"LinkWithoutDoom1Wad", false, false},
                                         CutCase{"CopyWithoutDoom1Wad", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
