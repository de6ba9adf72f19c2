// A power cut after each system call of a save, on every path the save takes: the calls that
// change files are recorded, then replayed up to each point under several models of what the
// disk kept (everything in order; unsynced data lost; unsynced data cut at a 4096-byte block;
// names not yet synced lost from any point on). The next start's recovery must leave the old
// store or the new one, whole, and a save that returned must survive. A cut during the
// recovery itself is replayed the same way. Also: a failing fsync at each point of each path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "platform/FileIo.h"
#include "platform/InPlaceRewrite.h"
#include "profiles/ProfileStore.h"

using namespace vfe;
using namespace vfe::test;
namespace fs = std::filesystem;

namespace {

struct Op {
    enum Kind { Create, Write, Truncate, Sync, SyncDir, Rename, Unlink, MakeDir } kind;
    ino_t ino = 0;
    off_t offset = 0;
    std::string bytes{}; // Write: the data
    std::string path{}, to{};
    bool Names() const {
        return kind == Create || kind == Rename || kind == Unlink || kind == MakeDir;
    }
};

// Records the calls of the file unit that change files under root, running them for real.
class Recorder {
  public:
    explicit Recorder(std::string root) : saved_(Calls()) {
        root_ = std::move(root);
        ops_.clear();
        fds_.clear();
        Calls().open = [](const char* path, int flags, mode_t mode) {
            struct stat before {};
            const bool existed = ::lstat(path, &before) == 0;
            const int fd = ::open(path, flags, mode);
            if (fd >= 0 && Under(path)) {
                struct stat st {};
                ::fstat(fd, &st);
                fds_[fd] = st.st_ino;
                paths_[fd] = path;
                if (!existed) ops_.push_back({.kind = Op::Create, .ino = st.st_ino, .path = path});
            }
            return fd;
        };
        Calls().write = [](int fd, const void* data, size_t size) {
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
                ops_.push_back({.kind = Op::Truncate, .ino = fds_[fd], .offset = size});
            return r;
        };
        Calls().fsync = [](int fd) {
            const int r = ::fsync(fd);
            struct stat st {};
            if (r == 0 && fds_.count(fd) && ::fstat(fd, &st) == 0)
                ops_.push_back(S_ISDIR(st.st_mode) ? Op{.kind = Op::SyncDir, .path = paths_[fd]}
                                                   : Op{.kind = Op::Sync, .ino = fds_[fd]});
            return r;
        };
        Calls().close = [](int fd) {
            fds_.erase(fd);
            paths_.erase(fd);
            return ::close(fd);
        };
        Calls().rename = [](const char* from, const char* to) {
            const int r = ::rename(from, to);
            if (r == 0 && Under(from)) ops_.push_back({.kind = Op::Rename, .path = from, .to = to});
            return r;
        };
        Calls().unlink = [](const char* path) {
            const int r = ::unlink(path);
            if (r == 0 && Under(path)) ops_.push_back({.kind = Op::Unlink, .path = path});
            return r;
        };
        Calls().mkdir = [](const char* path, mode_t mode) {
            const int r = ::mkdir(path, mode);
            if (r == 0 && Under(path)) ops_.push_back({.kind = Op::MakeDir, .path = path});
            return r;
        };
    }
    ~Recorder() { Calls() = saved_; }
    std::vector<Op> Take() { return std::move(ops_); }

  private:
    static bool Under(const char* path) { return std::string_view(path).starts_with(root_); }
    static void Wrote(int fd, off_t at, const void* data, ssize_t n) {
        if (n > 0 && fds_.count(fd))
            ops_.push_back(
                {.kind = Op::Write,
                 .ino = fds_[fd],
                 .offset = at,
                 .bytes = std::string(static_cast<const char*>(data), static_cast<size_t>(n))});
    }
    static inline std::string root_;
    static inline std::vector<Op> ops_;
    static inline std::map<int, ino_t> fds_;
    static inline std::map<int, std::string> paths_;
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
// the file is synced later, else as kept says for that file (the disk may write the files'
// unsynced data in any order); a name op reaches it when its directory is synced later, or
// when it lies before namesUpTo (names go to the disk in order). A directory made whose name was
// lost takes the files in it along.
Disk AfterCut(Disk disk, const std::vector<Op>& ops, size_t cut,
              const std::map<ino_t, DataKept>& kept, size_t namesUpTo) {
    auto syncedLater = [&](size_t j, auto&& which) {
        for (size_t i = j + 1; i < cut; ++i)
            if (which(ops[i])) return true;
        return false;
    };
    std::vector<std::string> lostDirs;
    for (size_t j = 0; j < cut; ++j) {
        const Op& op = ops[j];
        if (op.Names()) {
            const std::string dir = DirectoryOf(op.kind == Op::Rename ? op.to : op.path);
            if (j >= namesUpTo && !syncedLater(j, [&](const Op& o) {
                    return o.kind == Op::SyncDir && o.path == dir;
                })) {
                if (op.kind == Op::MakeDir) lostDirs.push_back(op.path + "/");
                continue;
            }
            if (op.kind == Op::MakeDir) continue;
            if (op.kind == Op::Create) {
                disk.names[op.path] = op.ino;
                disk.data[op.ino];
            } else if (op.kind == Op::Rename) {
                if (disk.names.count(op.path)) disk.names[op.to] = disk.names[op.path];
                disk.names.erase(op.path);
            } else {
                disk.names.erase(op.path);
            }
            continue;
        }
        if (op.kind != Op::Write && op.kind != Op::Truncate) continue;
        const bool durable =
            syncedLater(j, [&](const Op& o) { return o.kind == Op::Sync && o.ino == op.ino; });
        const DataKept k = durable ? DataKept::All : kept.at(op.ino);
        if (k == DataKept::None) continue;
        std::string& bytes = disk.data[op.ino];
        if (op.kind == Op::Truncate) {
            bytes.resize(static_cast<size_t>(op.offset));
            continue;
        }
        std::string_view part = op.bytes;
        if (k == DataKept::FirstBlock)
            part = part.substr(0, 4096 - static_cast<size_t>(op.offset) % 4096);
        const size_t at = static_cast<size_t>(op.offset);
        if (bytes.size() < at + part.size()) bytes.resize(at + part.size());
        bytes.replace(at, part.size(), part);
    }
    for (const std::string& dir : lostDirs)
        std::erase_if(disk.names, [&](const auto& name) { return name.first.starts_with(dir); });
    return disk;
}

// Makes the files under root what disk says. A file that still has its inode is written in
// place, so that the store keeps the identity its journal names.
void Materialize(const std::string& root, const Disk& disk) {
    const Disk now = Snapshot(root);
    for (const auto& [path, ino] : now.names)
        if (!disk.names.count(path) || disk.names.at(path) != ino) ::unlink(path.c_str());
    for (const auto& [path, ino] : disk.names) {
        const bool same = now.names.count(path) && now.names.at(path) == ino;
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | (same ? 0 : O_CREAT), 0644);
        const std::string& bytes = disk.data.at(ino);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot write " + path);
        ::close(fd);
    }
}

// Every state a cut after some call of ops may leave, from the state before: each file's
// unsynced data kept, lost or cut, in every combination, with names lost from any point on.
std::vector<std::pair<std::string, Disk>> CutStates(const Disk& before,
                                                    const std::vector<Op>& ops) {
    std::vector<std::pair<std::string, Disk>> states;
    for (size_t cut = 0; cut <= ops.size(); ++cut) {
        std::vector<ino_t> files;
        for (size_t j = 0; j < cut; ++j)
            if ((ops[j].kind == Op::Write || ops[j].kind == Op::Truncate) &&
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

// Stores of several 4096-byte blocks, so that a write cut at a block shows.
constexpr int kOldCount = 6, kNewCount = 8;

struct SaveCase {
    const char* name;
    bool otherOwner;  // the store belongs to another user: rewritten in place
    bool refusingDir; // its directory refuses new files (as nobody): in place, journal elsewhere
};

std::string Save(const std::string& store, int count, int salt) {
    TConfigCollection configs;
    FillDistinct(configs, count, salt);
    return SaveConfigs(store, "_player", configs, 0).value_or("");
}

// The bytes Save(store, count, salt) writes over a store saved by Save(store, kOldCount, 1).
std::string Bytes(int count, int salt) {
    TConfigCollection before, after;
    FillDistinct(before, kOldCount, 1);
    FillDistinct(after, count, salt);
    return SavedStoreBytes(SavedStoreBytes("", "_player", before, 0), "_player", after, 0);
}

// The whole check, as the user the case runs as; "" when every state was old or new.
std::string CheckCuts(const std::string& root, const std::string& store) {
    const std::string old = ReadFile(store);
    const Disk before = Snapshot(root);
    std::vector<Op> ops;
    {
        Recorder recorder(root);
        if (std::string failure = Save(store, kNewCount, 2); !failure.empty()) return failure;
        ops = recorder.Take();
    }
    const std::string saved = ReadFile(store);
    if (saved == old) return "the save changed nothing";

    std::string report;
    int states = 0, recoveries = 0;
    auto check = [&](const std::string& what, bool finished) {
        const int error = RecoverInterruptedRewrite(store);
        const std::string now = Exists(store) ? ReadFile(store) : "<no store>";
        if (error) report += what + ": recovery failed with errno " + std::to_string(error) + "\n";
        if (finished ? now != saved : now != old && now != saved)
            report += what + ": the store is neither " + (finished ? "" : "the old nor ") +
                      "the new one (" + std::to_string(now.size()) + " bytes)\n";
        for (const std::string& journal : JournalPaths(store))
            if (Exists(journal)) report += what + ": the journal was left\n";
    };
    for (const auto& [what, disk] : CutStates(before, ops)) {
        ++states;
        const bool finished =
            what.starts_with("cut after call " + std::to_string(ops.size()) + " ");
        Materialize(root, disk);
        // The recovery itself cut at each of its calls, then run again at the next start.
        const Disk torn = Snapshot(root);
        std::vector<Op> recovery;
        {
            Recorder recorder(root);
            RecoverInterruptedRewrite(store);
            recovery = recorder.Take();
        }
        if (!recovery.empty()) {
            ++recoveries;
            for (const auto& [inner, state] : CutStates(torn, recovery)) {
                Materialize(root, state);
                check(what + ", recovery " + inner, finished);
            }
        }
        Materialize(root, disk);
        check(what, finished);
    }
    // A journaled rewrite has states that only the recovery sets right.
    const bool journaled = std::any_of(ops.begin(), ops.end(), [](const Op& o) {
        return o.kind == Op::Create && o.path.ends_with(".journal");
    });
    if (states < 20 || (journaled && recoveries == 0)) report += "the cuts found nothing to test\n";
    return report.empty() ? "" : report.substr(0, 4000);
}

class StorePowerCut : public testing::TestWithParam<SaveCase> {
  protected:
    void SetUp() override {
        root_ = dir_.Path();
        state_ = dir_ / "state";
        ::mkdir(state_.c_str(), 0755);
        ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
        const SaveCase& c = GetParam();
        gameDir_ = c.refusingDir ? dir_ / "shut" : root_;
        if (c.refusingDir) ::mkdir(gameDir_.c_str(), 0755);
        store_ = gameDir_ + "/VarnokFE.ini";
        ASSERT_EQ(Save(store_, kOldCount, 1), "");
        if (c.otherOwner || c.refusingDir) {
            ASSERT_EQ(::chown(store_.c_str(), kNobody, kNobody), 0);
            ::chmod(store_.c_str(), 0664);
        }
        if (c.refusingDir) {
            ASSERT_EQ(::chown(state_.c_str(), kNobody, kNobody), 0);
            ::chmod(gameDir_.c_str(), 0555);
        }
    }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

    // As the case's user: nobody for the directory that refuses new files.
    std::string AsCaseUser(const std::function<std::string()>& fn) {
        return GetParam().refusingDir ? RunAs(kNobody, kNobody, fn) : fn();
    }

    TempDir dir_;
    std::string root_, state_, gameDir_, store_;
};

TEST_P(StorePowerCut, EveryCutLeavesTheOldOrTheNewStore) {
    EXPECT_EQ(AsCaseUser([&] { return CheckCuts(root_, store_); }), "");
    if (GetParam().otherOwner || GetParam().refusingDir) {
        struct stat st {};
        ASSERT_EQ(::stat(store_.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody) << "the store keeps its owner";
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
}

// The n-th fsync of the save fails, for each n: the save reports it and the store is the old
// one, or the failure came too late to matter and the save is whole.
TEST_P(StorePowerCut, AFailingSyncAtAnyPointKeepsTheOldStore) {
    const std::string report = AsCaseUser([&] {
        const std::string old = ReadFile(store_);
        std::string out;
        static int failAt, seen;
        int failures = 0;
        for (failAt = 1;; ++failAt) {
            seen = 0;
            const FileCalls system = Calls();
            Calls().fsync = [](int fd) {
                if (++seen == failAt) {
                    errno = EIO;
                    return -1;
                }
                return ::fsync(fd);
            };
            const std::string result = Save(store_, kNewCount, 2 + failAt);
            Calls() = system;
            RecoverInterruptedRewrite(store_);
            const std::string now = ReadFile(store_);
            if (seen < failAt) break; // every sync of the save passed
            if (!result.empty()) {
                // A failure before the new bytes took the old ones' place keeps the old store;
                // one after it (the directory's sync of the rename) cannot take it back.
                failures += now == old;
                if (result != "Unable to write to " + store_) out += "wrong message: " + result;
                if (now != old && now != Bytes(kNewCount, 2 + failAt))
                    out += "sync " + std::to_string(failAt) + ": store torn\n";
                if (now != old) Save(store_, kOldCount, 1);
            } else if (now == old) {
                out += "sync " + std::to_string(failAt) + ": success reported, nothing saved\n";
            } else {
                // A save that went through is the next one's old store.
                Save(store_, kOldCount, 1);
            }
            for (const auto& e : fs::directory_iterator(gameDir_))
                if (e.is_regular_file() && e.path().filename() != "VarnokFE.ini")
                    out += "sync " + std::to_string(failAt) + " left " + e.path().string() + "\n";
        }
        if (failures == 0) out += "no failing sync kept the old store\n";
        return out;
    });
    EXPECT_EQ(report, "");
}

INSTANTIATE_TEST_SUITE_P(Paths, StorePowerCut,
                         testing::Values(SaveCase{"OwnStoreReplaced", false, false},
                                         SaveCase{"AnotherUsersStoreInPlace", true, false},
                                         SaveCase{"DirectoryRefusingNewFiles", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
