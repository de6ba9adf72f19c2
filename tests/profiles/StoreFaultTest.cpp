// The store's failures, for real: read-only and unreadable stores, places where no store may be
// written, another user's store, a full disk, and a kill in the middle of a save.
#include "profiles/ProfileStore.h"
#include "profiles/StoreFiles.h"
#include "profiles/StoreSeen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "NeedsRoot.h"
#include "Rows.h"
#include "StoreTestSupport.h"
#include "platform/FileIo.h"
#include "platform/FileLock.h"

using namespace vfe;
using namespace vfe::test;

namespace {

class StoreFault : public testing::Test {
  protected:
    TempDir dir;
    std::string path = dir / "VarnokFE.ini";

    static std::string Unable(const std::string& p) { return "Unable to write to " + p; }
    std::string SaveDistinct(const std::string& where, int count, int salt) {
        TConfigCollection configs;
        FillDistinct(configs, count, salt);
        return MessageOf(SaveConfigs(where, "_player", configs, 0));
    }
    static ino_t Inode(const std::string& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_ino;
    }
};

std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(directory.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

TEST_F(StoreFault, ReadOnlyStoreStaysAsItWasEvenForRoot) {
    ASSERT_EQ(SaveDistinct(path, 3, 1), "");
    const std::string old = ReadFile(path);
    ::chmod(path.c_str(), 0444);
    EXPECT_EQ(SaveDistinct(path, 5, 2), Unable(path));
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"VarnokFE.ini"});

    TConfigCollection loaded;
    int32_t last = 0;
    EXPECT_EQ(LoadConfigs(path, "_player", loaded, last), std::nullopt);
    EXPECT_EQ(loaded.Count(), 3);
}

// Places where no store can be written, beside a directory at the store's name and a file.
struct PlaceRow {
    const char* what;
    const char* place; // below the test's directory
};
class StoreFaultPlaces : public StoreFault, public testing::WithParamInterface<PlaceRow> {};

TEST_P(StoreFaultPlaces, NoStoreIsWrittenThere) {
    WriteFile(dir / "file", "x");
    ASSERT_EQ(::mkdir((dir / "VarnokFE.ini").c_str(), 0755), 0);
    const std::string p = dir / GetParam().place;
    EXPECT_EQ(SaveDistinct(p, 2, 0), Unable(p));
    EXPECT_TRUE(Names(path).empty());
    EXPECT_FALSE(Exists(dir / "missing"));
    EXPECT_EQ(ReadFile(dir / "file"), "x");
}

INSTANTIATE_TEST_SUITE_P(Rows, StoreFaultPlaces,
                         testing::Values(PlaceRow{"a directory", "VarnokFE.ini"},
                                         PlaceRow{"a missing directory", "missing/VarnokFE.ini"},
                                         PlaceRow{"below a file", "file/VarnokFE.ini"}),
                         VFE_ROW_NAMES(what));

TEST_F(StoreFault, ReadingADirectoryFailsAndBelowAFileIsNoStore) {
    WriteFile(dir / "file", "x");
    ASSERT_EQ(::mkdir((dir / "VarnokFE.ini").c_str(), 0755), 0);
    // Reading a directory is a read error, reading below a file is no store at all.
    TConfigCollection a, b;
    int32_t last = 0;
    EXPECT_EQ(MessageOf(LoadConfigs(path, "_player", a, last)), "File access denied");
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(LoadConfigs(dir / "file/VarnokFE.ini", "_player", b, last), std::nullopt);
    EXPECT_EQ(b.Count(), 1);
}

TEST_F(StoreFault, ReplacesAtomicallyKeepingModeAndLinks) {
    ASSERT_EQ(SaveDistinct(path, 2, 1), "");
    ::chmod(path.c_str(), 0640);
    const ino_t before = Inode(path);
    ASSERT_EQ(SaveDistinct(path, 2, 2), "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(st.st_ino, before); // a new file took the old one's place
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"VarnokFE.ini"});

    const std::string link = dir / "Link.ini";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(SaveDistinct(link, 4, 3), "");
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    TConfigCollection loaded;
    int32_t last = 0;
    ASSERT_EQ(LoadConfigs(path, "_player", loaded, last), std::nullopt);
    EXPECT_EQ(loaded.Count(), 4);
}

// A file system that refuses chmod (FAT through FUSE says ENOSYS, others EPERM): the replacement
// keeps the mode it was made with, and the save goes on; any other failure of it still fails it.
TEST_F(StoreFault, AFileSystemThatRefusesChmodStillTakesTheSave) {
    ASSERT_EQ(SaveDistinct(path, 2, 1), "");
    const FileCalls saved = Calls();
    struct Restore {
        FileCalls calls;
        ~Restore() { Calls() = calls; }
    } restore{saved};
    static int refusal = 0;
    Calls().fchmod = [](int, mode_t) { return errno = refusal, -1; };
    for (const int e : {ENOSYS, EPERM, EOPNOTSUPP}) {
        refusal = e;
        EXPECT_EQ(SaveDistinct(path, 3 + e % 3, e), "") << "errno " << e;
        TConfigCollection loaded;
        int32_t last = 0;
        ASSERT_EQ(LoadConfigs(path, "_player", loaded, last), std::nullopt);
        EXPECT_EQ(loaded.Count(), 3 + e % 3);
    }
    refusal = EIO;
    const std::string old = ReadFile(path);
    EXPECT_EQ(SaveDistinct(path, 7, 9), Unable(path));
    EXPECT_EQ(ReadFile(path), old);
}

// A link whose target is missing, absolute or relative, or that names another link: the save
// writes the file at the end of the chain and every link stays a link. A loop is refused.
TEST_F(StoreFault, DanglingLinksStayLinks) {
    ASSERT_EQ(::mkdir((dir / "data").c_str(), 0755), 0);
    const std::pair<std::string, std::string> links[] = {
        {dir / "Absolute.ini", dir / "data/a.ini"},
        {dir / "Relative.ini", "data/r.ini"},
    };
    for (const auto& [link, target] : links) {
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(SaveDistinct(link, 2, 1), "") << link;
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
        TConfigCollection loaded;
        int32_t last = 0;
        ASSERT_EQ(LoadConfigs(link, "_player", loaded, last), std::nullopt);
        EXPECT_EQ(loaded.Count(), 2) << link;
    }
    EXPECT_TRUE(Exists(dir / "data/a.ini"));
    EXPECT_TRUE(Exists(dir / "data/r.ini"));

    const std::string chain = dir / "Chain.ini";
    ASSERT_EQ(::symlink("Relative.ini", chain.c_str()), 0);
    ASSERT_EQ(SaveDistinct(chain, 3, 2), "");
    TConfigCollection loaded;
    int32_t last = 0;
    ASSERT_EQ(LoadConfigs(dir / "data/r.ini", "_player", loaded, last), std::nullopt);
    EXPECT_EQ(loaded.Count(), 3);

    const std::string loop = dir / "Loop.ini";
    ASSERT_EQ(::symlink("Loop.ini", loop.c_str()), 0);
    EXPECT_EQ(SaveDistinct(loop, 1, 0), Unable(loop));
    struct stat st {};
    ASSERT_EQ(::lstat(loop.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Its load fails with the system's number, as the read box has always shown it, and the
    // cause puts the number in words.
    TConfigCollection looped;
    const std::optional<StoreFailure> failure = LoadConfigs(loop, "_player", looped, last);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "I/O error " + std::to_string(ELOOP));
    EXPECT_EQ(failure->cause, std::string(std::strerror(ELOOP)) + ".");
}

TEST_F(StoreFault, AnotherUsersStoreIsRewrittenInPlace) {
    VFE_NEEDS_ROOT("the store is given to another user");
    ASSERT_EQ(SaveDistinct(path, 2, 1), "");
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ::chmod(path.c_str(), 0664);
    const ino_t before = Inode(path);
    ASSERT_EQ(SaveDistinct(path, 1, 2), ""); // shorter: the rest is cut away
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0664u);

    TConfigCollection expected, loaded;
    FillDistinct(expected, 1, 2);
    int32_t last = 0;
    ASSERT_EQ(LoadConfigs(path, "_player", loaded, last), std::nullopt);
    ExpectSameProfiles(expected, loaded);
}

// A user without root's powers meets a directory that refuses new files.
TEST_F(StoreFault, DirectoryRefusingNewFiles) {
    VFE_NEEDS_ROOT("the directory is given to another user");
    const std::string shut = dir / "shut";
    const std::string store = shut + "/VarnokFE.ini";
    ASSERT_EQ(::mkdir(shut.c_str(), 0555), 0);
    ::chmod(shut.c_str(), 0555); // past the umask

    // No store yet: none can be created.
    EXPECT_EQ(RunAs(kNobody, kNobody, [&] { return SaveDistinct(store, 1, 0); }), Unable(store));
    EXPECT_TRUE(Names(shut).empty());

    // A store of this user's: rewritten in place, its journal kept inside the store itself.
    ASSERT_EQ(SaveDistinct(store, 3, 1), "");
    ASSERT_EQ(::chown(store.c_str(), kNobody, kNobody), 0);
    const std::string state = dir / "state";
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(::chown(state.c_str(), kNobody, kNobody), 0);
    const ino_t before = Inode(store);
    EXPECT_EQ(RunAs(kNobody, kNobody,
                    [&] {
                        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
                        return SaveDistinct(store, 2, 5);
                    }),
              "");
    EXPECT_EQ(Inode(store), before);
    EXPECT_EQ(Names(shut), std::vector<std::string>{"VarnokFE.ini"});
    TConfigCollection expected, loaded;
    FillDistinct(expected, 2, 5);
    int32_t last = 0;
    ASSERT_EQ(LoadConfigs(store, "_player", loaded, last), std::nullopt);
    ExpectSameProfiles(expected, loaded);
}

TEST_F(StoreFault, UnreadableStoreIsReportedAndNeverReplaced) {
    VFE_NEEDS_ROOT("the directory is given to another user");
    ASSERT_EQ(::chown(dir.Path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(SaveDistinct(path, 2, 1), "");
    const std::string old = ReadFile(path);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ::chmod(path.c_str(), 0200); // writable, not readable

    const std::string result = RunAs(kNobody, kNobody, [&] {
        TConfigCollection configs;
        int32_t last = 0;
        const std::string read = MessageOf(LoadConfigs(path, "_player", configs, last), "none");
        return read + "|" + std::to_string(configs.Count()) + "|" + SaveDistinct(path, 4, 2);
    });
    EXPECT_EQ(result, "File access denied|0|" + Unable(path));
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"VarnokFE.ini"});
}

// A load that could not read every profile (here: more than the store may hold) makes the exit
// leave the store as it is, saying why when the user changed anything, and silent when not.
TEST_F(StoreFault, AStoreNotReadWholeIsLeftAsItIs) {
    WriteFile(path, "[Description]\r\nApp=Varnok Runner\r\n[Configs_player]\r\nCount=100001\r\n"
                    "Name_0=first\r\nName_100000=beyond\r\n");
    const std::string old = ReadFile(path);
    TConfigCollection configs;
    int32_t last = 0;
    TStoreSeen image;
    ASSERT_TRUE(LoadStore(path, "_player", configs, last, &image).has_value());
    ASSERT_EQ(configs.Count(), 100000);
    EXPECT_EQ(SaveStore(path, "_player", configs, 0, &image, SinceLoad::Unchanged), std::nullopt);
    configs.Items(0).Name = "edited";
    const auto failure = SaveStore(path, "_player", configs, 0, &image, SinceLoad::Changed);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, "Unable to write to " + path);
    EXPECT_NE(failure->cause.find("left as it is"), std::string::npos) << failure->cause;
    EXPECT_NE(failure->cause.find("more than the store may hold"), std::string::npos)
        << failure->cause;
    EXPECT_EQ(ReadFile(path), old);
}

// A small tmpfs in a mount namespace of a child: both the replacing and the in-place save meet a
// full disk and leave the old store whole.
TEST_F(StoreFault, FullDiskLeavesTheOldStore) {
    VFE_NEEDS_ROOT("a small tmpfs is mounted, and the store given to another user");
    const std::string small = dir / "small";
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    const std::string store = small + "/VarnokFE.ini";
    const std::string result = RunAs(0, 0, [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("vfe", small.c_str(), "tmpfs", 0, "size=512k,mode=0755") != 0)
            return "skip";
        std::string out;
        for (bool otherOwner : {false, true}) {
            if (!SaveDistinct(store, 2, 1).empty()) return "first save failed";
            if (otherOwner && ::chown(store.c_str(), kNobody, kNobody) != 0) return "chown failed";
            const std::string old = ReadFile(store);
            out += SaveDistinct(store, 2000, 2) == Unable(store) ? "unable" : "saved";
            out += ReadFile(store) == old ? ",old" : ",changed";
            out += Names(small).size() == 1 ? ",clean;" : ",leftovers;";
        }
        ::umount(small.c_str());
        return out;
    });
    if (result == "skip") GTEST_SKIP() << "no tmpfs mount in a mount namespace here";
    EXPECT_EQ(result, "unable,old,clean;unable,old,clean;");
}

// A child saves two big stores by turns and is killed at a random moment: the store is always one
// of the two, whole, once the next start has read it (which sets right a rewrite in place that
// was cut off). Both paths: the user's own store replaced, another user's rewritten in place.
class KillDuringSave : public StoreFault, public testing::WithParamInterface<bool> {};

TEST_P(KillDuringSave, LeavesOldOrNew) {
    const bool otherOwner = GetParam();
    constexpr int kProfiles = 3000;
    TConfigCollection a, b;
    FillDistinct(a, kProfiles, 1);
    FillDistinct(b, kProfiles, 2);
    ASSERT_EQ(SaveConfigs(dir / "a.ini", "_player", a, 0), std::nullopt);
    ASSERT_EQ(SaveConfigs(dir / "b.ini", "_player", b, 0), std::nullopt);
    const std::string bytesA = ReadFile(dir / "a.ini"), bytesB = ReadFile(dir / "b.ini");
    ASSERT_NE(bytesA, bytesB);
    // Kill within about two saves' time, so that any moment of a save may be hit.
    ASSERT_EQ(SaveConfigs(path, "_player", b, 0), std::nullopt);
    if (otherOwner) {
        VFE_NEEDS_ROOT("the store is given to another user");
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(SaveConfigs(path, "_player", a, 0), std::nullopt);
    const auto saveMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    std::uniform_int_distribution<long> delay(0, 2 * saveMicros + 1000);

    std::mt19937 rng(12345);
    int sawA = 0, sawB = 0;
    for (int round = 0; round < 24; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            for (bool first = true;; first = false) {
                SaveConfigs(path, "_player", b, 0);
                if (first) (void)!::write(ready[1], "x", 1);
                SaveConfigs(path, "_player", a, 0);
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delay(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        TConfigCollection loaded;
        int32_t last = 0;
        ASSERT_EQ(LoadConfigs(path, "_player", loaded, last), std::nullopt);
        EXPECT_EQ(loaded.Count(), kProfiles);
        const std::string now = ReadFile(path);
        if (now == bytesA)
            ++sawA;
        else if (now == bytesB)
            ++sawB;
        else
            FAIL() << "round " << round << ": the store is a mix of " << now.size() << " bytes";
    }
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
    // What the kills left beside the store is removed by the next save that writes it.
    TConfigCollection c;
    FillDistinct(c, 3, 3);
    ASSERT_EQ(SaveConfigs(path, "_player", c, 0), std::nullopt);
    std::vector<std::string> names = Names(dir.Path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"VarnokFE.ini", "a.ini", "b.ini"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, KillDuringSave, testing::Bool(), [](const auto& info) {
    return info.param ? "AnotherUsersStoreInPlace" : "OwnStoreReplaced";
});

} // namespace

// What no store can be: a link to a device that never ends, a FIFO nobody writes, a file larger
// than any store. Each is a read error at once, for the launcher's load and for a reader that
// writes nothing, with no more memory than a small store takes; an edited exit over it fails
// with its cause and leaves it (and its directory) as it was.
struct KindRow {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* message;
    const char* cause;
};
class StoreKinds : public testing::TestWithParam<KindRow> {};

TEST_P(StoreKinds, WhatNoStoreCanBeIsARefusedReadAtOnce) {
    const KindRow& c = GetParam();
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    c.make(path);
    const auto started = std::chrono::steady_clock::now();
    const std::string result = InChild(
        [] { return true; },
        [&] {
            struct rusage before {};
            ::getrusage(RUSAGE_SELF, &before);
            TConfigCollection a, b;
            int32_t last = 0;
            TStoreSeen seen;
            const std::string load = MessageOf(LoadStore(path, "_player", a, last, &seen), "-");
            const std::string readOnly =
                MessageOf(LoadStore(path, "_player", b, last, nullptr, nullptr, false), "-");
            a.Add();
            const auto saved = SaveStore(path, "_player", a, 0, &seen, SinceLoad::Changed);
            const auto unedited = SaveStore(path, "_player", a, 0, nullptr, SinceLoad::Changed);
            struct rusage after {};
            ::getrusage(RUSAGE_SELF, &after);
            const long grownKiB = after.ru_maxrss - before.ru_maxrss;
            return load + "|" + readOnly + "|" + (saved ? saved->message : "-") + "|" +
                   (unedited ? unedited->cause : "-") + "|" + (grownKiB < 32768 ? "small" : "grew");
        });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(result, std::string(c.message) + "|" + c.message + "|Unable to write to " + path +
                          "|" + c.cause + "|small");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_size != int64_t{2} << 30);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"VarnokFE.ini"});
    EXPECT_FALSE(Exists("/dev/.zero.lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoreKinds,
    testing::Values(
        KindRow{"a link to /dev/zero",
                [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
                "The store is not a regular file", "The store is not a regular file."},
        KindRow{"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); },
                "The store is not a regular file", "The store is not a regular file."},
        KindRow{"a sparse file of 2 GiB",
                [](const std::string& p) {
                    WriteFile(p, "[Description]\r\nApp=Varnok Runner\r\n");
                    ASSERT_EQ(::truncate(p.c_str(), int64_t{2} << 30), 0);
                },
                "The store is larger than any the launcher can hold (1024 MiB)",
                "The store would be larger than any the launcher can hold."}),
    VFE_ROW_NAMES(name));

// A save while another program holds the writers' turn past the deadline: it waits that long,
// gives up saying who holds it, and leaves the store as it was.
TEST(StoreLockWait, SaveWaitsOutTheDeadline) {
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection configs;
    FillDistinct(configs, 2);
    ASSERT_EQ(SaveConfigs(path, "_player", configs, 0), std::nullopt);
    const std::string before = ReadFile(path);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        LockedFile held;
        if (held.Take(path, kStoreLock) != 0) ::_exit(1);
        (void)!::write(ready[1], "1", 1);
        ::sleep(60);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    configs.Items(1).Width = 4321;
    const auto started = std::chrono::steady_clock::now();
    const auto failure = SaveConfigs(path, "_player", configs, 0);
    const auto waited = std::chrono::steady_clock::now() - started;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, "Unable to write to " + path);
    EXPECT_TRUE(failure->cause.starts_with("Another program holds the store's lock"))
        << failure->cause;
    EXPECT_GE(waited, kLockWait - std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(path), before);
}
