// A store that the users of one game directory share, with real accounts and real processes:
// the owner's save replaces the file, another user's rewrites it in place under the journal.
// Two exits that meet keep both edits, at every point one save can be held at while the other
// runs; and a journal counts only where it can be right.
#include "profiles/ProfileStore.h"
#include "profiles/StoreFiles.h"
#include "profiles/StoreSeen.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Rows.h"
#include "StoreTestSupport.h"
#include "platform/FileIo.h"
#include "platform/FileLock.h"
#include "platform/InPlaceRewrite.h"

using namespace vfe;
using namespace vfe::test;

namespace {

constexpr const char* kOwner = "vfe-owner";
constexpr const char* kGuest = "vfe-guest";
const std::string kOwnerSuffix = "_vfe-owner", kGuestSuffix = "_vfe-guest";

// A StoreSaver process of one user, its standard input and output on pipes.
class Saver {
  public:
    Saver(const std::string& user, const std::string& store, const std::string& suffix,
          const std::string& name, int pauseAt) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const passwd* pw = ::getpwnam(user.c_str());
            if (!pw || ::initgroups(user.c_str(), pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 ||
                ::setuid(pw->pw_uid) != 0)
                ::_exit(3);
            ::umask(002);
            const std::string saver = VFE_BINARY_DIR "/tests/profiles/StoreSaver";
            const std::string pause = std::to_string(pauseAt);
            ::execl(saver.c_str(), saver.c_str(), store.c_str(), suffix.c_str(), name.c_str(),
                    pause.c_str(), static_cast<char*>(nullptr));
            ::_exit(4);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Saver() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(in_);
        ::close(out_);
    }

    // Waits for "paused"; false when the save ended first (it makes fewer calls).
    bool Paused() {
        std::string got;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            char c;
            if (::read(out_, &c, 1) != 1) return false;
            if (c == '\n') return got == "paused";
            got += c;
        }
    }
    void Release() { (void)!::write(in_, "\n", 1); }
    // The exit code once the process ended within ms, or -1.
    int ExitWithin(int ms) {
        for (int waited = 0; status_ < 0 && waited <= ms; waited += 5) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            else
                ::usleep(5000);
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, status_ = -1;
};

class SharedStore : public testing::Test {
  protected:
    void SetUp() override {
        if (!TestUsers().ok) GTEST_SKIP() << "needs root, to make the users";
        game_ = dir_ / "game";
        ASSERT_EQ(::mkdir(game_.c_str(), 0775), 0);
        ASSERT_EQ(::chown(game_.c_str(), TestUsers().owner, TestUsers().group), 0);
        ::chmod(game_.c_str(), 02775);
        store_ = game_ + "/VarnokFE.ini";
        // Each user's state directory, where a journal goes that the game directory refuses.
        for (const char* user : {kOwner, kGuest}) {
            const std::string state = dir_ / (std::string("state-") + user);
            ::mkdir(state.c_str(), 0700);
            (void)!::chown(state.c_str(), ::getpwnam(user)->pw_uid, TestUsers().group);
        }
    }

    // Both users' sections, of profiles of the given count; owned by the owner, 0664.
    void MakeStore(int ownerProfiles, int guestProfiles, int salt = 1) {
        TConfigCollection owner, guest;
        FillDistinct(owner, ownerProfiles, salt);
        FillDistinct(guest, guestProfiles, salt + 1);
        // The guest's section first, so that its rewrite moves every byte after it.
        const std::string bytes =
            SavedStoreBytes(SavedStoreBytes("", kGuestSuffix, guest, 0), kOwnerSuffix, owner, 0);
        ::unlink(store_.c_str());
        WriteFile(store_, bytes, 0664);
        ASSERT_EQ(::chown(store_.c_str(), TestUsers().owner, TestUsers().group), 0);
        ::chmod(store_.c_str(), 0664);
    }

    // The profiles of a section as a start reads them.
    static std::vector<std::string> Names(const std::string& store, const std::string& suffix) {
        TConfigCollection configs;
        int32_t last = 0;
        LoadConfigs(store, suffix, configs, last);
        std::vector<std::string> names;
        for (int i = 0; i < configs.Count(); ++i)
            names.push_back(configs.Items(i).Name);
        return names;
    }

    std::string StateOf(const char* user) { return dir_ / (std::string("state-") + user); }

    TempDir dir_{"shared"};
    std::string game_, store_;
};

// The store shared by the two users, for a table of rows.
template <class Row>
class SharedStoreRows : public SharedStore, public testing::WithParamInterface<Row> {};

// One save held before each of its calls while the other user's save runs, then let go: both
// edits are in the store, which is exactly what the two edits make of it. Each way round.
TEST_F(SharedStore, TwoExitsThatMeetKeepBothEditsAtEveryPoint) {
    struct Way {
        const char* held;
        const char* other;
    };
    for (const Way way : {Way{kOwner, kGuest}, Way{kGuest, kOwner}}) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE(std::string(way.held) + " held before call " + std::to_string(k));
            MakeStore(3, 3);
            const std::string initial = ReadFile(store_);
            const std::string ownerName = "owner edit " + std::to_string(k);
            const std::string guestName = "guest edit " + std::to_string(k);
            const bool ownerHeld = way.held == kOwner;
            Saver held(way.held, store_, ownerHeld ? kOwnerSuffix : kGuestSuffix,
                       ownerHeld ? ownerName : guestName, k);
            if (!held.Paused()) {
                // Past the held save's last call: every point was tried.
                EXPECT_EQ(held.ExitWithin(5000), 0);
                EXPECT_GT(k, 3);
                break;
            }
            Saver other(way.other, store_, ownerHeld ? kGuestSuffix : kOwnerSuffix,
                        ownerHeld ? guestName : ownerName, 0);
            // The other save either ends now or waits for the held one's turn to end.
            other.ExitWithin(200);
            held.Release();
            EXPECT_EQ(held.ExitWithin(10000), 0);
            EXPECT_EQ(other.ExitWithin(10000), 0);

            TConfigCollection owner, guest;
            FillDistinct(owner, 3, 1);
            FillDistinct(guest, 3, 2);
            owner.Items(0).Name = ownerName;
            guest.Items(0).Name = guestName;
            const std::string expected = SavedStoreBytes(
                SavedStoreBytes(initial, kOwnerSuffix, owner, 0), kGuestSuffix, guest, 0);
            ASSERT_EQ(ReadFile(store_), expected);
            struct stat st {};
            ASSERT_EQ(::stat(store_.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, TestUsers().owner);
            EXPECT_EQ(st.st_gid, TestUsers().group);
            EXPECT_EQ(st.st_mode & 07777, 0664u);
        }
    }
}

// Both let go at the same moment, as a shutdown ends every session at once.
TEST_F(SharedStore, TwoExitsAtTheSameMomentKeepBothEdits) {
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        MakeStore(50, 50);
        const std::string ownerName = "owner " + std::to_string(trial);
        const std::string guestName = "guest " + std::to_string(trial);
        Saver owner(kOwner, store_, kOwnerSuffix, ownerName, 1);
        Saver guest(kGuest, store_, kGuestSuffix, guestName, 1);
        ASSERT_TRUE(owner.Paused());
        ASSERT_TRUE(guest.Paused());
        owner.Release();
        guest.Release();
        EXPECT_EQ(owner.ExitWithin(10000), 0);
        EXPECT_EQ(guest.ExitWithin(10000), 0);
        const auto owners = Names(store_, kOwnerSuffix), guests = Names(store_, kGuestSuffix);
        ASSERT_EQ(owners.size(), 50u);
        ASSERT_EQ(guests.size(), 50u);
        EXPECT_EQ(owners[0], ownerName);
        EXPECT_EQ(guests[0], guestName);
    }
}

// The guest's rewrite in place cut off inside one of its steps, as a kill or a power cut leaves
// it: at the front, after its first 4096 bytes (a complete journal and a torn store); at the
// journal's body (a trailer alone); or before the cut to the new size (the new front whole).
enum class Tear { Front, Body, Cut };
void TearGuestRewrite(const std::string& store, Tear tear) {
    static Tear how;
    how = tear;
    const std::string done = RunAsUser(kGuest, [&] {
        Calls().pwrite = [](int fd, const void* bytes, size_t size, off_t at) -> ssize_t {
            if (how == Tear::Front && at == 0) {
                (void)!::pwrite(fd, bytes, std::min<size_t>(size, 4096), at);
                ::_exit(9);
            }
            // The trailer goes first, at the very end; the body's old bytes follow.
            static int writes = 0;
            if (how == Tear::Body && ++writes == 2) ::_exit(9);
            return ::pwrite(fd, bytes, size, at);
        };
        Calls().ftruncate = [](int fd, off_t size) -> int {
            if (how == Tear::Cut) ::_exit(9);
            return ::ftruncate(fd, size);
        };
        TConfigCollection configs;
        FillDistinct(configs, 6, 7);
        (void)SaveConfigs(store, kGuestSuffix, configs, 0);
        return std::string("the rewrite was not cut");
    });
    ASSERT_EQ(done, "");
}

// What a start of the owner reads, in a child that may not take longer than a few seconds.
std::string OwnerStart(const std::string& store) {
    return RunAsUser(kOwner, [&] {
        ::alarm(10);
        TConfigCollection owner, guest;
        int32_t last = 0;
        TStoreSeen image;
        const auto a = LoadStore(store, kOwnerSuffix, owner, last, &image);
        const auto b = LoadConfigs(store, kGuestSuffix, guest, last);
        std::string out = a ? "owner: " + a->message : b ? "guest: " + b->message : "";
        return out + std::to_string(owner.Count()) + "+" + std::to_string(guest.Count()) + " " +
               (guest.Count() > 5 ? guest.Items(5).Name : guest.Items(0).Name);
    });
}

// The guest's profiles as the owner's start reads them (OwnerStart): the old store's four, or
// the new one's six.
std::string GuestAs(bool newer) {
    TConfigCollection c;
    FillDistinct(c, newer ? 6 : 4, newer ? 7 : 2);
    return "5+" + std::to_string(newer ? 6 : 4) + " " + c.Items(newer ? 5 : 0).Name;
}

struct CutRow {
    const char* name;
    Tear tear;
    std::function<void(const std::string& oldJournal)> plant;
    bool newer; // the new store comes out, else the old one
};
using SharedStoreCut = SharedStoreRows<CutRow>;

// A rewrite in place cut off anywhere is set right by the next start of anyone who may write the
// store, from the journal inside the store: nothing beside it is needed, and a name planted
// where an older build kept its journal changes nothing.
TEST_P(SharedStoreCut, ACutRewriteIsSetRightFromTheStoreItself) {
    const CutRow& c = GetParam();
    const std::string oldJournal = game_ + "/.VarnokFE.ini.journal";
    MakeStore(5, 4);
    const std::string before = ReadFile(store_);
    c.plant(oldJournal);
    TearGuestRewrite(store_, c.tear);
    EXPECT_NE(ReadFile(store_).size(), before.size()) << "the cut left no journal";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(OwnerStart(store_), GuestAs(c.newer));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // Set right for good: the file is its content again.
    const std::string now = ReadFile(store_);
    EXPECT_EQ(now.find("VFEjrnl1"), std::string::npos);
    if (!c.newer) EXPECT_EQ(now, before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedStoreCut,
    testing::Values(CutRow{"torn front, complete journal: rolled back", Tear::Front,
                           [](const std::string&) {}, false},
                    CutRow{"journal's body cut off: the front was never touched", Tear::Body,
                           [](const std::string&) {}, false},
                    CutRow{"new front whole, not yet cut to its size: the new store", Tear::Cut,
                           [](const std::string&) {}, true},
                    CutRow{"a directory at the old journal's name", Tear::Front,
                           [](const std::string& j) { ::mkdir(j.c_str(), 0777); }, false},
                    CutRow{"a FIFO at the old journal's name", Tear::Front,
                           [](const std::string& j) { ::mkfifo(j.c_str(), 0666); }, false},
                    CutRow{"an old build's journal at its name, forged", Tear::Front,
                           [](const std::string& j) {
                               WriteFile(j, "VarnokFE rollback journal 2\nnew 10 1\n", 0666);
                               (void)!::truncate(j.c_str(), int64_t{2} << 30);
                           },
                           false}),
    VFE_ROW_NAMES(name));

// A reader that writes nothing (the companion command, or a user who may only read the store)
// reads the old bytes of a cut-off rewrite from its journal, and leaves the store as it is.
TEST_F(SharedStore, AReaderThatWritesNothingReadsACutOffRewriteAsTheOldStore) {
    MakeStore(5, 4);
    TearGuestRewrite(store_, Tear::Front);
    const std::string torn = ReadFile(store_);
    const std::string read = RunAsUser(kOwner, [&] {
        TConfigCollection guest;
        int32_t last = 0;
        const auto failure = LoadStore(store_, kGuestSuffix, guest, last, nullptr, nullptr, false);
        return MessageOf(failure) + std::to_string(guest.Count()) + " " + guest.Items(0).Name;
    });
    TConfigCollection old;
    FillDistinct(old, 4, 2);
    EXPECT_EQ(read, "4 " + old.Items(0).Name);
    EXPECT_EQ(ReadFile(store_), torn);
}

// A cut rewrite's journal overtaken: another program saves the store again in place, to the same
// size, over the journal it does not know, so that the file's size still fits the journal. The
// front is that program's and no mix of the journal's old and new bytes: the next start reads
// the store as that program left it and rolls nothing back.
TEST_F(SharedStore, AJournalOvertakenByASaveOfTheSameSizeIsNotApplied) {
    MakeStore(5, 4);
    const std::string old = ReadFile(store_);
    TearGuestRewrite(store_, Tear::Front);
    const size_t size = ReadFile(store_).size();
    ASSERT_GT(size, old.size()) << "the cut left no journal";
    // The other program's save: the owner's first profile renamed, one letter, in place.
    std::string later = old;
    const size_t at = later.find("Name_0=", later.find("[Configs" + kOwnerSuffix + "]"));
    ASSERT_NE(at, std::string::npos);
    char& letter = later[at + 7];
    letter = letter == 'Q' ? 'R' : 'Q';
    const std::string renamed = later.substr(at + 7, later.find('\r', at) - at - 7);
    {
        const FileDescriptor fd = OpenFile(store_, O_WRONLY);
        ASSERT_EQ(WriteAllAt(fd.Get(), later, 0), 0);
    }
    ASSERT_EQ(ReadFile(store_).size(), size);
    EXPECT_EQ(RunAsUser(kOwner,
                        [&] {
                            const std::vector<std::string> names = Names(store_, kOwnerSuffix);
                            return names.empty() ? std::string("none") : names[0];
                        }),
              renamed);
    EXPECT_TRUE(ReadFile(store_).starts_with(later)) << "the journal was applied";
}

// The guest's save killed before each of its calls, with names planted where an older build put
// its journal; then the owner starts, edits and saves, and the guest starts again: the owner's
// edit is kept, and the guest reads its old profiles or its new ones, never a torn store.
using SharedStoreKilled = SharedStoreRows<const char*>;

TEST_P(SharedStoreKilled, ASaveKilledAtAnyCallLosesNothingOfAnyone) {
    const std::string oldJournal = game_ + "/.VarnokFE.ini.journal";
    const char* const place = GetParam();
    for (int k = 1;; ++k) {
        SCOPED_TRACE(std::string(place) + ", killed before call " + std::to_string(k));
        ::chmod(game_.c_str(), 02775);
        ::unlink(oldJournal.c_str());
        ::rmdir(oldJournal.c_str());
        MakeStore(3, 3);
        if (place[0] == 'd') ::mkdir(oldJournal.c_str(), 0777);
        if (place[0] == 'F') ::mkfifo(oldJournal.c_str(), 0666);
        // A directory of root's that takes no new file from either user.
        if (place[0] == 'n') ::chmod(game_.c_str(), 0755), (void)!::chown(game_.c_str(), 0, 0);
        bool ended = false;
        {
            Saver guest(kGuest, store_, kGuestSuffix, "guest edit", k);
            if (!guest.Paused()) {
                EXPECT_EQ(guest.ExitWithin(5000), 0);
                ended = true;
            }
            // Leaving the scope kills the paused save.
        }
        Saver owner(kOwner, store_, kOwnerSuffix, "owner edit", 0);
        ASSERT_EQ(owner.ExitWithin(10000), 0);
        const auto owners = Names(store_, kOwnerSuffix), guests = Names(store_, kGuestSuffix);
        ASSERT_EQ(owners.size(), 3u);
        EXPECT_EQ(owners[0], "owner edit");
        ASSERT_EQ(guests.size(), 3u);
        TConfigCollection old;
        FillDistinct(old, 3, 2);
        EXPECT_TRUE(guests[0] == "guest edit" || guests[0] == old.Items(0).Name) << guests[0];
        for (size_t i = 1; i < guests.size(); ++i)
            EXPECT_EQ(guests[i], old.Items(static_cast<int>(i)).Name);
        (void)!::chown(game_.c_str(), TestUsers().owner, TestUsers().group);
        if (ended) {
            EXPECT_GT(k, 5) << "the save made too few calls to be cut";
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SharedStoreKilled,
                         testing::Values("directory", "FIFO", "no new file"),
                         [](const auto& info) { return RowName(info.param); });

// A process of the named user that opens path for reading, takes a lock on it (kind: "flock
// shared", "flock exclusive", "fcntl read") and holds it until it is killed.
class LockHolder {
  public:
    LockHolder(const std::string& user, const std::string& path, const std::string& kind,
               int flags = O_RDONLY) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const passwd* pw = ::getpwnam(user.c_str());
            if (!pw || ::initgroups(user.c_str(), pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 ||
                ::setuid(pw->pw_uid) != 0)
                ::_exit(3);
            const int fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
            bool held = fd >= 0;
            if (held && kind == "flock shared") held = ::flock(fd, LOCK_SH) == 0;
            if (held && kind == "flock exclusive") held = ::flock(fd, LOCK_EX) == 0;
            if (held && kind.starts_with("fcntl")) {
                struct flock fl {};
                fl.l_type = kind == "fcntl read" ? F_RDLCK : F_WRLCK;
                fl.l_whence = SEEK_SET;
                held = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
            }
            (void)!::write(ready[1], held ? "1" : "0", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        held_ = ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
    }
    ~LockHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Held() const { return held_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// The owner's start and an edited exit, as the owner: "" and how long it took, or the failure.
std::string OwnerStartAndEdit(const std::string& store, std::chrono::milliseconds& took) {
    const auto started = std::chrono::steady_clock::now();
    const std::string out = RunAsUser(kOwner, [&] {
        ::alarm(30);
        TConfigCollection configs;
        int32_t last = 0;
        TStoreSeen seen;
        if (const auto failure = LoadStore(store, kOwnerSuffix, configs, last, &seen))
            return "load: " + failure->message;
        configs.Items(0).Name = "owner edit";
        if (const auto failure =
                SaveStore(store, kOwnerSuffix, configs, 0, &seen, SinceLoad::Changed))
            return "save: " + failure->message + " / " + failure->cause;
        return std::string();
    });
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started);
    return out;
}

// A user who may only read the store holds any lock a reader can take on it, through a
// descriptor open only for reading: the owner's start and exit neither wait nor fail.
using SharedStoreReaderLock = SharedStoreRows<const char*>;

TEST_P(SharedStoreReaderLock, NoLockOfAReaderDelaysOrFailsAStartOrASave) {
    MakeStore(3, 3);
    ::chmod(store_.c_str(), 0644); // the guest may read it, not write it
    LockHolder reader(kGuest, store_, GetParam());
    ASSERT_TRUE(reader.Held());
    std::chrono::milliseconds took{};
    EXPECT_EQ(OwnerStartAndEdit(store_, took), "");
    EXPECT_LT(took.count(), 1500);
    EXPECT_EQ(Names(store_, kOwnerSuffix)[0], "owner edit");
    EXPECT_EQ(Names(store_, kGuestSuffix).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SharedStoreReaderLock,
                         testing::Values("flock shared", "flock exclusive", "fcntl read"),
                         [](const auto& info) { return RowName(info.param); });

// A save that holds the turn past another's wait: the other gives up at its deadline and says
// who holds it.
TEST_F(SharedStore, ATurnHeldPastTheDeadlineNamesItsHolder) {
    MakeStore(2, 2);
    const std::string result = RunAsUser(kOwner, [&] {
        // As a launcher started by the user: its open files are the user's to look at.
        ::prctl(PR_SET_DUMPABLE, 1);
        LockedFile file;
        const auto started = std::chrono::steady_clock::now();
        int error = 0;
        // Another of the owner's saves holds the turn meanwhile, in a child.
        const pid_t child = ::fork();
        if (child == 0) {
            LockedFile mine;
            if (mine.Take(store_, kStoreLock) != 0) ::_exit(1);
            ::sleep(5);
            ::_exit(0);
        }
        ::usleep(300000);
        error = file.Take(store_,
                          {kStoreLock.prefix, kStoreLock.suffix, std::chrono::milliseconds(400)});
        const auto waited = std::chrono::steady_clock::now() - started;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const bool inTime = waited < std::chrono::milliseconds(1500);
        return std::to_string(error == ETIMEDOUT) + (inTime ? " in time " : " late ") +
               file.Holder();
    });
    EXPECT_TRUE(result.starts_with("1 in time Another program holds the store's lock: process "))
        << result;
    EXPECT_NE(result.find("user vfe-owner)"), std::string::npos) << result;
}

// Names planted by a member of the group who may not write the store: a link at the store
// before its first save is not followed (one of the user's own is), and (the rows after it) a
// link, a hard link, a file of the guest's or one under an ACL at the writers' lock file's name
// is not used: no file of anyone else changes, and no save waits for the guest.
TEST_F(SharedStore, PlantedNamesAreNeitherFollowedNorWaitedFor) {
    const std::string secret = dir_ / "secret";
    WriteFile(secret, "the owner's own\n", 0600);
    ASSERT_EQ(::chown(secret.c_str(), TestUsers().owner, TestUsers().group), 0);
    ::chmod(dir_.Path().c_str(), 0755);

    // The guest's link at the store, before the owner's first save.
    const std::string planted = RunAsUser(
        kGuest, [&] { return ::symlink(secret.c_str(), store_.c_str()) == 0 ? "" : "no link"; });
    ASSERT_EQ(planted, "");
    std::chrono::milliseconds took{};
    const std::string refused = OwnerStartAndEdit(store_, took);
    EXPECT_TRUE(refused.starts_with("load: The store is a link that another user (vfe-guest) "
                                    "made; it was not followed"))
        << refused;
    EXPECT_EQ(ReadFile(secret), "the owner's own\n");
    struct stat st {};
    ASSERT_EQ(::lstat(store_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ::unlink(store_.c_str());

    // The owner's own link to a store elsewhere keeps working.
    const std::string elsewhere = dir_ / "own.ini";
    RunAsUser(kOwner,
              [&] { return ::symlink(elsewhere.c_str(), store_.c_str()) == 0 ? "" : "no link"; });
    ::chmod(dir_.Path().c_str(), 0777);
    EXPECT_EQ(OwnerStartAndEdit(store_, took), "");
    EXPECT_EQ(Names(elsewhere, kOwnerSuffix)[0], "owner edit");
    ASSERT_EQ(::lstat(store_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ::unlink(store_.c_str());
    ::chmod(dir_.Path().c_str(), 0755);
}

struct PlantRow {
    const char* name;
    // Plants at lock, with the owner's secret and the guest's file at hand.
    std::function<void(const std::string& lock, const std::string& secret,
                       const std::string& guestFile)>
        make;
};
using SharedStorePlant = SharedStoreRows<PlantRow>;

// At the writers' lock file's name, each held by the guest as a write lock where it can.
TEST_P(SharedStorePlant, NoNameAtTheLockFileIsUsed) {
    const std::string secret = dir_ / "secret";
    WriteFile(secret, "the owner's own\n", 0600);
    ASSERT_EQ(::chown(secret.c_str(), TestUsers().owner, TestUsers().group), 0);
    ::chmod(dir_.Path().c_str(), 0755);
    const std::string lock = game_ + "/.VarnokFE.ini.lock";
    const std::string guestFile = game_ + "/guest.txt";
    MakeStore(3, 3);
    ::chmod(store_.c_str(), 0644);
    GetParam().make(lock, secret, guestFile);
    const std::string guestBefore = Exists(guestFile) ? ReadFile(guestFile) : "";
    LockHolder holder(kGuest, lock, "fcntl write", O_RDWR);
    LockHolder reader(kGuest, store_, "fcntl read");
    ASSERT_TRUE(reader.Held());
    std::chrono::milliseconds took{};
    EXPECT_EQ(OwnerStartAndEdit(store_, took), "");
    EXPECT_LT(took.count(), 1500);
    EXPECT_EQ(Names(store_, kOwnerSuffix)[0], "owner edit");
    EXPECT_EQ(ReadFile(secret), "the owner's own\n");
    if (Exists(guestFile)) EXPECT_EQ(ReadFile(guestFile), guestBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedStorePlant,
    testing::Values(
        PlantRow{"a link to the owner's file",
                 [](const std::string& lock, const std::string& secret, const std::string&) {
                     RunAsUser(kGuest,
                               [&] { return ::symlink(secret.c_str(), lock.c_str()) ? "x" : ""; });
                 }},
        PlantRow{"a hard link to the guest's file",
                 [](const std::string& lock, const std::string&, const std::string& guestFile) {
                     RunAsUser(kGuest, [&] {
                         WriteFile(guestFile, "guest\n", 0666);
                         return ::link(guestFile.c_str(), lock.c_str()) ? "x" : "";
                     });
                 }},
        PlantRow{"a file of the guest's",
                 [](const std::string& lock, const std::string&, const std::string&) {
                     RunAsUser(kGuest, [&] {
                         WriteFile(lock, "", 0666);
                         return "";
                     });
                 }},
        PlantRow{"an owner's file under an ACL that lets the guest in",
                 [](const std::string& lock, const std::string&, const std::string&) {
                     WriteFile(lock, "", 0600);
                     (void)!::chown(lock.c_str(), TestUsers().owner, TestUsers().group);
                     // user::rw-, user:guest:rw-, group::---, mask::rw-, other::---
                     if (!SetAccessAcl(lock, {{0x01, 6, ~0u},
                                              {0x02, 6, TestUsers().guest},
                                              {0x04, 0, ~0u},
                                              {0x10, 6, ~0u},
                                              {0x20, 0, ~0u}}))
                         ::unlink(lock.c_str()); // no ACLs here: nothing to plant
                 }},
        PlantRow{"a file of the guest's, where an ACL keeps the guest from writing the store",
                 [](const std::string& lock, const std::string&, const std::string&) {
                     // The store is the group's to write, but for the guest: user::rw-,
                     // user:guest:r--, group::rw-, mask::rw-, other::r--.
                     const std::string store = DirectoryOf(lock) + "/VarnokFE.ini";
                     ::chmod(store.c_str(), 0664);
                     if (!SetAccessAcl(store, {{0x01, 6, ~0u},
                                               {0x02, 4, TestUsers().guest},
                                               {0x04, 6, ~0u},
                                               {0x10, 6, ~0u},
                                               {0x20, 4, ~0u}}))
                         return; // no ACLs here: the guest may only read the store as it is
                     // The guest's lock file, as the group's mode would let a writer make it.
                     RunAsUser(kGuest, [&] {
                         WriteFile(lock, "", 0660);
                         ::chmod(lock.c_str(), 0660);
                         return "";
                     });
                 }}),
    VFE_ROW_NAMES(name));

// A link the guest plants at the store's name, the journal's place, to a file of the owner's
// that holds a real journal of a cut rewrite: the owner's start follows no such link, and sets
// nothing right through it.
TEST_F(SharedStore, ALinkAtTheJournalsPlaceToARealJournalIsNotFollowed) {
    MakeStore(5, 4);
    TearGuestRewrite(store_, Tear::Front);
    ::chmod(dir_.Path().c_str(), 0755);
    const std::string torn = dir_ / "torn.ini";
    ASSERT_EQ(::rename(store_.c_str(), torn.c_str()), 0);
    const std::string before = ReadFile(torn);
    const std::string planted = RunAsUser(
        kGuest, [&] { return ::symlink(torn.c_str(), store_.c_str()) == 0 ? "" : "no link"; });
    ASSERT_EQ(planted, "");
    const std::string start = RunAsUser(kOwner, [&] {
        TConfigCollection configs;
        int32_t last = 0;
        return "owner: " + MessageOf(LoadConfigs(store_, kOwnerSuffix, configs, last));
    });
    EXPECT_TRUE(start.starts_with("owner: The store is a link that another user (vfe-guest) "
                                  "made; it was not followed"))
        << start;
    EXPECT_TRUE(ReadFile(torn) == before) << "the journal was applied through the link";
}

// A store copied elsewhere (another inode; in a tmpfs of its own, another device too) with its
// torn state and journal is still set right there.
TEST_F(SharedStore, AJournalHoldsInACopiedDirectory) {
    MakeStore(5, 4);
    TearGuestRewrite(store_, Tear::Front);
    const std::string copy = dir_ / "copy";
    ASSERT_EQ(::mkdir(copy.c_str(), 0755), 0);
    TConfigCollection old;
    FillDistinct(old, 4, 2);
    const std::string result = RunAs(0, 0, [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("vfe", copy.c_str(), "tmpfs", 0, "size=4m") != 0)
            return "skip";
        if (std::system(("cp -a " + game_ + "/. " + copy).c_str()) != 0) return "copy failed";
        const auto names = Names(copy + "/VarnokFE.ini", kGuestSuffix);
        return names.size() == 4 ? names[0] : std::to_string(names.size()) + " profiles";
    });
    if (result == "skip") GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(result, old.Items(0).Name);
}

} // namespace
