// A store that the users of one game directory share, with real accounts and real processes:
// the owner's save replaces the file, another user's rewrites it in place under the journal.
// Two exits that meet keep both edits, at every point one save can be held at while the other
// runs; and a journal counts only where it can be right.
#include "profiles/ProfileStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "platform/FileIo.h"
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
            for (const std::string& journal : JournalPaths(store_))
                EXPECT_FALSE(Exists(journal));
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

// The guest's rewrite in place cut off after the first 4096 bytes of the new ones reached the
// store: a complete journal and a torn store, as a kill or a power cut leaves them. As the
// guest, under the umask given.
void TearGuestRewrite(const std::string& store, const std::string& state, mode_t mask) {
    const std::string done = RunAsUser(kGuest, [&] {
        ::umask(mask);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        Calls().pwrite = [](int fd, const void* bytes, size_t size, off_t at) -> ssize_t {
            (void)!::pwrite(fd, bytes, std::min<size_t>(size, 4096), at);
            ::_exit(9);
        };
        TConfigCollection configs;
        FillDistinct(configs, 6, 7);
        SaveConfigs(store, kGuestSuffix, configs, 0);
        return std::string("the rewrite was not cut");
    });
    ASSERT_EQ(done, "");
}

// What a start of the owner reads, in a child that may not take longer than a few seconds.
std::string OwnerStart(const std::string& store, const std::string& state) {
    return RunAsUser(kOwner, [&] {
        ::alarm(10);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        TConfigCollection owner, guest;
        int32_t last = 0;
        TStoreSeen image;
        const auto a = LoadConfigs(store, kOwnerSuffix, owner, last, &image);
        const auto b = LoadConfigs(store, kGuestSuffix, guest, last);
        std::string out = a ? "owner: " + *a : b ? "guest: " + *b : "";
        return out + std::to_string(owner.Count()) + "+" + std::to_string(guest.Count()) + " " +
               (guest.Count() > 5 ? guest.Items(5).Name : guest.Items(0).Name);
    });
}

TEST_F(SharedStore, AJournalCountsOnlyWhereItCanBeRight) {
    // The guest's 4 old profiles, whose last is "Name 4": what a rollback brings back.
    const auto oldGuest = [] {
        TConfigCollection c;
        FillDistinct(c, 4, 2);
        return "5+4 " + c.Items(0).Name;
    }();
    const std::string journal = JournalPaths(store_)[0];
    struct Case {
        const char* name;
        // Makes the state the start meets; returns what the start must read, "" for the store
        // read as it is (then the journal is left where it lies).
        std::function<std::string()> make;
        bool journalStays;
    };
    const auto tornStore = [&](mode_t mask = 002) {
        MakeStore(5, 4);
        TearGuestRewrite(store_, StateOf(kGuest), mask);
        EXPECT_TRUE(Exists(journal));
    };
    // A journal of the guest's put back in its place, as a cut left it.
    const auto putJournal = [&](const std::string& bytes) {
        WriteFile(journal, bytes, 0664);
        (void)!::chown(journal.c_str(), TestUsers().guest, TestUsers().group);
    };
    const auto saveAs = [&](const char* user, const std::string& suffix, int count, int salt) {
        RunAsUser(user, [&] {
            TConfigCollection configs;
            FillDistinct(configs, count, salt);
            return SaveConfigs(store_, suffix, configs, 0).value_or(StoreFailure{}).message;
        });
    };
    std::string asIs;
    const std::vector<Case> cases = {
        {"torn store, complete journal: rolled back",
         [&] {
             tornStore();
             return oldGuest;
         },
         false},
        {"journal made under umask 077: still readable by the owner, rolled back",
         [&] {
             tornStore(077);
             struct stat st {};
             ::stat(journal.c_str(), &st);
             EXPECT_EQ(st.st_mode & 0777, 0664u);
             EXPECT_EQ(st.st_gid, TestUsers().group);
             return oldGuest;
         },
         false},
        {"torn journal: its rewrite never began",
         [&] {
             tornStore();
             const std::string j = ReadFile(journal);
             // The old store again, and half a journal.
             RecoverInterruptedRewrite(store_);
             putJournal(j.substr(0, j.size() / 2));
             return oldGuest;
         },
         false},
        {"finished rewrite whose journal was not removed",
         [&] {
             tornStore();
             const std::string j = ReadFile(journal);
             // Set right, then the same rewrite again to its end; its journal put back.
             RecoverInterruptedRewrite(store_);
             saveAs(kGuest, kGuestSuffix, 6, 7);
             putJournal(j);
             TConfigCollection c;
             FillDistinct(c, 6, 7);
             return "5+6 " + c.Items(5).Name;
         },
         false},
        {"stale: the store saved by the owner since",
         [&] {
             tornStore();
             const std::string j = ReadFile(journal);
             RecoverInterruptedRewrite(store_);
             saveAs(kOwner, kOwnerSuffix, 5, 9);
             putJournal(j);
             return oldGuest;
         },
         false},
        {"forged by a user who may not write the store",
         [&] {
             tornStore();
             ::chmod(store_.c_str(), 0644);
             asIs = ReadFile(store_);
             return std::string();
         },
         true},
        {"64 GiB, sparse",
         [&] {
             MakeStore(5, 4);
             WriteFile(journal, "VarnokFE rollback journal 2\nnew 10 1\n", 0664);
             (void)!::truncate(journal.c_str(), int64_t{64} << 30);
             return oldGuest;
         },
         true},
        {"a link to /dev/zero",
         [&] {
             MakeStore(5, 4);
             (void)!::symlink("/dev/zero", journal.c_str());
             return oldGuest;
         },
         true},
        {"a FIFO",
         [&] {
             MakeStore(5, 4);
             ::mkfifo(journal.c_str(), 0666);
             return oldGuest;
         },
         true},
        {"a directory",
         [&] {
             MakeStore(5, 4);
             ::mkdir(journal.c_str(), 0775);
             return oldGuest;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(journal.c_str());
        ::rmdir(journal.c_str());
        asIs.clear();
        const std::string expected = c.make();
        const auto started = std::chrono::steady_clock::now();
        const std::string read = OwnerStart(store_, StateOf(kOwner));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        if (expected.empty()) {
            // Read as it is: a journal nobody could have written changes nothing.
            EXPECT_EQ(ReadFile(store_), asIs);
        } else {
            EXPECT_EQ(read, expected);
        }
        struct stat st {};
        EXPECT_EQ(::lstat(journal.c_str(), &st) == 0, c.journalStays);
    }
}

// A reader that writes nothing (the companion command) reads the old bytes of a cut-off
// rewrite from its journal, and leaves the store and the journal as they are.
TEST_F(SharedStore, AReaderThatWritesNothingReadsACutOffRewriteAsTheOldStore) {
    MakeStore(5, 4);
    TearGuestRewrite(store_, StateOf(kGuest), 002);
    const std::string torn = ReadFile(store_);
    const std::string journal = JournalPaths(store_)[0];
    const std::string read = RunAsUser(kOwner, [&] {
        TConfigCollection guest;
        int32_t last = 0;
        const auto failure = LoadConfigsReadOnly(store_, kGuestSuffix, guest, last);
        return failure.value_or("") + std::to_string(guest.Count()) + " " + guest.Items(0).Name;
    });
    TConfigCollection old;
    FillDistinct(old, 4, 2);
    EXPECT_EQ(read, "4 " + old.Items(0).Name);
    EXPECT_EQ(ReadFile(store_), torn);
    EXPECT_TRUE(Exists(journal));
}

// A journal's place that holds what nobody can use does not stop the guest's save: its journal
// goes to the guest's own state directory.
TEST_F(SharedStore, AnUnusableJournalPlaceDoesNotStopTheSave) {
    MakeStore(2, 2);
    const std::string journal = JournalPaths(store_)[0];
    ASSERT_EQ(::mkdir(journal.c_str(), 0775), 0);
    const std::string saved = RunAsUser(kGuest, [&] {
        ::setenv("XDG_STATE_HOME", StateOf(kGuest).c_str(), 1);
        TConfigCollection configs;
        FillDistinct(configs, 3, 5);
        return SaveConfigs(store_, kGuestSuffix, configs, 0).value_or(StoreFailure{}).message;
    });
    EXPECT_EQ(saved, "");
    EXPECT_EQ(Names(store_, kGuestSuffix).size(), 3u);
    EXPECT_EQ(Names(store_, kOwnerSuffix).size(), 2u);
}

// A store copied elsewhere (another inode; in a tmpfs of its own, another device too) with its
// torn state and journal is still set right there.
TEST_F(SharedStore, AJournalHoldsInACopiedDirectory) {
    MakeStore(5, 4);
    TearGuestRewrite(store_, StateOf(kGuest), 002);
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
