// The save driven by what the load saw: an exit with nothing changed touches nothing (and reads
// nothing where the file's times prove it is the one read), an edited save writes the bytes of
// the one-pass edit, and a store another program changed after the load is edited in full from
// what it holds now.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ReferenceSave.h"
#include "StoreTestSupport.h"
#include "platform/FileIo.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreKeys.h"
#include "profiles/StoreSeen.h"

namespace vfe {
namespace {

using test::TempDir;

// Lets the file's last change fall behind the file system's clock, as a store last saved in an
// earlier run has it: its times then prove that a later write would be seen. A change's time
// (ctime) cannot be set back, so the test waits (some ticks of the kernel's coarse clock).
void Age(const std::string&) {
    ::usleep(60'000);
}

struct Stamp {
    ino_t inode;
    struct timespec mtime, ctime;
};
Stamp StampOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {st.st_ino, st.st_mtim, st.st_ctim};
}

// Counts every file the unit opens, so that a save can be shown to read and write nothing.
int opens = 0;
int CountingOpen(const char* path, int flags, mode_t mode) {
    ++opens;
    return SystemCalls().open(path, flags, mode);
}

class StoreSeen : public ::testing::Test {
  protected:
    // A store of three profiles as the launcher saved it in an earlier run, loaded with its seen.
    void SetUp() override {
        test::FillDistinct(saved, 3);
        ASSERT_EQ(SaveConfigs(path, "_player", saved, 1), std::nullopt);
        Age(path);
        ASSERT_EQ(LoadStore(path, "_player", configs, last, &seen), std::nullopt);
        old = test::ReadFile(path);
    }
    void TearDown() override { Calls() = SystemCalls(); }

    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection saved, configs;
    int32_t last = 0;
    TStoreSeen seen;
    std::string old;
};

TEST_F(StoreSeen, UnchangedExitTouchesAndReadsNothing) {
    ASSERT_TRUE(seen.savesAsIs);
    ASSERT_TRUE(seen.stampProves);
    EXPECT_EQ(seen.lastIndexRead, 1);
    const Stamp before = StampOf(path);
    opens = 0;
    Calls().open = CountingOpen;
    EXPECT_EQ(SaveStore(path, "_player", configs, last, &seen, SinceLoad::Unchanged), std::nullopt);
    Calls() = SystemCalls();
    EXPECT_EQ(opens, 0);
    const Stamp after = StampOf(path);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(after.ctime.tv_nsec, before.ctime.tv_nsec);

    // A changed selection is a change: the save writes the new "LastIndex".
    ASSERT_EQ(SaveStore(path, "_player", configs, 2, &seen, SinceLoad::Unchanged), std::nullopt);
    EXPECT_EQ(test::ReadFile(path), SavedStoreBytes(old, "_player", configs, 2));
}

// Whatever the collection became, the file holds what the one-pass edit (and the key-by-key
// writes) make of the old bytes.
TEST_F(StoreSeen, EditedSaveWritesTheOnePassBytes) {
    configs.Items(1).Width = 1234;
    configs.Items(2).Name = " spaced\r\nname ";
    configs.Add().Name = "added";
    const std::string want = SavedStoreBytes(old, "_player", configs, 3);
    ASSERT_EQ(want, test::ReferenceSave(old, "_player", configs, 3));
    ASSERT_EQ(SaveStore(path, "_player", configs, 3, &seen, SinceLoad::Changed), std::nullopt);
    EXPECT_EQ(test::ReadFile(path), want);

    // A collection edited back to what was read needs no write.
    TStoreSeen again;
    TConfigCollection reread;
    int32_t lastReread = 0;
    Age(path);
    ASSERT_EQ(LoadStore(path, "_player", reread, lastReread, &again), std::nullopt);
    const Stamp before = StampOf(path);
    ASSERT_EQ(SaveStore(path, "_player", reread, lastReread, &again, SinceLoad::Changed),
              std::nullopt);
    EXPECT_EQ(StampOf(path).inode, before.inode);
}

// Another program writes the store after the load: its bytes, not the seen's, are edited, and
// the other user's section stays.
TEST_F(StoreSeen, StoreChangedOnDiskIsEditedInFull) {
    const std::string other = old + "[Configs_bob]\r\nCount=1\r\nName_0=Bob's\r\n";
    test::WriteFile(path, other);
    configs.Items(0).Width = 777;
    ASSERT_EQ(SaveStore(path, "_player", configs, 0, &seen, SinceLoad::Changed), std::nullopt);
    EXPECT_EQ(test::ReadFile(path), test::ReferenceSave(other, "_player", configs, 0));
    EXPECT_NE(test::ReadFile(path).find("Name_0=Bob's"), std::string::npos);

    // With nothing edited, the store as it is now stays, but for the selection where it moved.
    const std::string third = test::ReadFile(path) + "[Configs_eve]\r\nCount=1\r\n";
    test::WriteFile(path, third);
    configs.Items(0).Width = saved.Items(0).Width;
    ASSERT_EQ(SaveStore(path, "_player", configs, 2, &seen, SinceLoad::Unchanged), std::nullopt);
    std::string selected = third;
    selected.replace(selected.find("LastIndex=0"), 11, "LastIndex=2");
    EXPECT_EQ(test::ReadFile(path), selected);
    // The selection the load read: nothing is written at all.
    ASSERT_EQ(SaveStore(path, "_player", configs, 1, &seen, SinceLoad::Unchanged), std::nullopt);
    EXPECT_EQ(test::ReadFile(path), selected);
}

// A file written so shortly before the load that a later write may leave the same times (they
// come from a coarse clock) proves nothing by them. An exit with nothing edited then compares
// the file with the load's hash: a same-size change of our own section whose old mtime was put
// back is still seen, and the exit leaves it as it is; an edited exit is refused over it, saying
// why, and the store stays as the other program wrote it.
TEST(StoreSeenTime, RecentFileIsComparedByItsBytes) {
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection configs;
    test::FillDistinct(configs, 2);
    const std::string bob = "[Configs_bob]\r\nName_0=aaaa\r\n";
    const std::string saved = SavedStoreBytes(bob, "_player", configs, 0);
    test::WriteFile(path, saved);
    TStoreSeen seen;
    TConfigCollection loaded;
    int32_t last = 0;
    ASSERT_EQ(LoadStore(path, "_player", loaded, last, &seen), std::nullopt);
    ASSERT_TRUE(seen.savesAsIs);
    const Stamp was = StampOf(path);
    ASSERT_EQ(SaveStore(path, "_player", loaded, last, &seen, SinceLoad::Unchanged), std::nullopt);
    EXPECT_EQ(StampOf(path).inode, was.inode);
    EXPECT_EQ(StampOf(path).ctime.tv_nsec, was.ctime.tv_nsec);

    std::string now = saved;
    now.replace(now.find("aaaa"), 4, "bbbb");
    const size_t ours = now.rfind("Name_0=") + 7;
    now[ours] = now[ours] == '#' ? '%' : '#';
    {
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite(now.data(), 1, now.size(), f);
        std::fclose(f);
    }
    struct timespec times[2] = {was.mtime, was.mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(SaveStore(path, "_player", loaded, last, &seen, SinceLoad::Unchanged), std::nullopt);
    EXPECT_EQ(test::ReadFile(path), now);

    loaded.Items(1).Width = 99;
    const auto refused = SaveStore(path, "_player", loaded, 0, &seen, SinceLoad::Changed);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->message, "Unable to write to " + path);
    EXPECT_NE(refused->cause.find("Another launcher of yours saved"), std::string::npos);
    EXPECT_EQ(test::ReadFile(path), now);
}

// The proof of an unchanged store, each rule alone under clocks of the test's own: another
// program writes the same number of bytes into the user's section and puts the file's mtime
// back; the exit with nothing edited but the selection moved must then write "LastIndex" alone.
class StoreSeenProof : public ::testing::Test {
  protected:
    static constexpr int64_t kHour = 3'600'000'000'000;
    void TearDown() override { StoreClocks() = SystemStoreClocks(); }

    // Returns whether the load's stamp proved the file by its times.
    bool ExitOverAChangeBehindTheStamp() {
        TempDir dir;
        const std::string path = dir / "VarnokFE.ini";
        TConfigCollection saved, loaded;
        test::FillDistinct(saved, 3);
        EXPECT_EQ(SaveConfigs(path, "_player", saved, 1), std::nullopt);
        TStoreSeen seen;
        int32_t last = 0;
        EXPECT_EQ(LoadStore(path, "_player", loaded, last, &seen), std::nullopt);
        const Stamp was = StampOf(path);
        std::string now = test::ReadFile(path);
        const size_t ours = now.find("Name_0=") + 7;
        now[ours] = now[ours] == '#' ? '%' : '#';
        test::WriteFile(path, now);
        struct timespec times[2] = {was.mtime, was.mtime};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        EXPECT_EQ(SaveStore(path, "_player", loaded, 2, &seen, SinceLoad::Unchanged), std::nullopt);
        std::string want = now;
        want.replace(want.find("LastIndex=1\r\n"), 13, "LastIndex=2\r\n");
        EXPECT_EQ(test::ReadFile(path), want);
        return seen.stampProves;
    }
};

// A store saved long before the start: its times prove it, and the change's ctime alone tells.
TEST_F(StoreSeenProof, ChangeTimeTellsAStoreSavedLongAgo) {
    StoreClocks().nowNs = [] { return SystemStoreClocks().nowNs() + kHour; };
    EXPECT_TRUE(ExitOverAChangeBehindTheStamp());
}

// A file system whose times are an hour coarse: the times prove nothing, the bytes tell.
TEST_F(StoreSeenProof, HashTellsWhereTheTimesCannot) {
    StoreClocks().fileTimesNs = [](const struct stat& st, int64_t& m, int64_t& c) {
        SystemStoreClocks().fileTimesNs(st, m, c);
        m -= m % kHour;
        c -= c % kHour;
    };
    StoreClocks().grainNs = [](int) { return kHour; };
    const int64_t hour = SystemStoreClocks().nowNs() / kHour;
    EXPECT_FALSE(ExitOverAChangeBehindTheStamp());
    if (SystemStoreClocks().nowNs() / kHour != hour)
        GTEST_SKIP() << "the hour turned while the test ran; the coarse times differ";
}

// savesAsIs is true exactly where a save would leave the bytes as they are: every key the save
// writes present, in the form the save writes it.
TEST(StoreSeenAsIs, OnlyCanonicalStoresSaveAsTheyAre) {
    TConfigCollection two;
    two.Add().Name = "One";
    two.Add().Name = "Two";
    const std::string base = SavedStoreBytes("", "_player", two, 1);
    // The first line that starts with key gets a new text ("" removes it).
    const auto with = [&](const std::string& key, const std::string& line) {
        std::string t = base;
        const size_t at = t.find("\n" + key + "=") + 1;
        t.replace(at, t.find("\r\n", at) + 2 - at, line.empty() ? "" : line + "\r\n");
        return t;
    };
    const struct {
        const char* what;
        std::string text;
        bool asIs;
    } cases[] = {
        {"as the launcher saved it", base, true},
        {"blanks around names and '='", with("Width_0", "  Width_0 =  320 "), true},
        {"a quoted text", with("Name_1", "Name_1=\"Two\""), true},
        {"a later duplicate in another form", base + "[Configs_player]\r\nCount=07\r\n", true},
        {"a flag stored 2", with("GrabMouse_0", "GrabMouse_0=2"), false},
        {"a flag stored 01", with("NoSound_1", "NoSound_1=01"), false},
        {"a number stored 0x1", with("FireButton_0", "FireButton_0=0x1"), false},
        {"a number with a plus", with("Width_1", "Width_1=+320"), false},
        {"a text longer than a value may read", with("Wad_1", "Wad_1=" + std::string(1024, 'w')),
         false},
        {"a key missing", with("Macro3_1", ""), false},
        {"\"LastIndex\" missing", with("LastIndex", ""), false},
        {"\"LastIndex\" with a leading zero", with("LastIndex", "LastIndex=01"), false},
        {"\"Count\" with a leading zero", with("Count", "Count=02"), false},
        {"\"Count\" 0", with("Count", "Count=0"), false},
        {"\"Count\" above the cap", with("Count", "Count=" + std::to_string(kMaxProfiles + 1)),
         false},
        {"the marker in other letter case", with("App", "App=varnok runner"), false},
        {"no user section", "[Description]\r\nApp=Varnok Runner\r\n", false},
        {"no file content", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "VarnokFE.ini";
        test::WriteFile(path, c.text);
        TStoreSeen seen;
        TConfigCollection loaded;
        int32_t last = 0;
        LoadStore(path, "_player", loaded, last, &seen);
        EXPECT_EQ(seen.savesAsIs, c.asIs);
        EXPECT_EQ(SavedStoreBytes(c.text, "_player", loaded, last) == c.text, c.asIs);
    }
}

// The load finds the runs of profiles laid out as the save writes them, and a save of the same
// file that goes through them by position writes what the one pass over every line writes.
TEST(StoreSeenRuns, SaveThroughRunsWritesTheOnePassBytes) {
    TConfigCollection three;
    test::FillDistinct(three, 3);
    const std::string base = SavedStoreBytes("[Configs_bob]\r\nName_0=x\r\n", "_player", three, 1);
    const auto at = [&](const std::string& key) {
        return base.find("\n" + key + "=", base.find("[Configs_player]")) + 1;
    };
    const auto replaced = [&](const std::string& key, const std::string& line) {
        std::string t = base;
        const size_t from = at(key);
        t.replace(from, t.find("\r\n", from) + 2 - from, line);
        return t;
    };
    const auto inserted = [&](const std::string& key, const std::string& lines) {
        return std::string(base).insert(at(key), lines);
    };
    // The store saved once, then every CR LF edited by hand to ends.
    const auto ends = [&](const std::string& to) {
        std::string t;
        for (size_t i = 0; i < base.size(); ++i) {
            if (base.compare(i, 2, "\r\n") == 0) {
                t += to;
                ++i;
            } else {
                t += base[i];
            }
        }
        return t;
    };
    using Runs = std::vector<std::pair<int32_t, int32_t>>; // first, count
    const struct {
        const char* what;
        std::string text;
        Runs runs;
    } cases[] = {
        {"as the launcher saved it", base, {{0, 3}}},
        {"a number in another form", replaced("Width_1", "Width_1=0x140\r\n"), {{0, 3}}},
        {"a comment between two profiles", inserted("Name_1", "; mine\r\n"), {{0, 1}, {1, 2}}},
        {"a key of a profile beyond Count between two",
         inserted("Name_2", "Name_7=z\r\n"),
         {{0, 2}, {2, 1}}},
        {"a blank line between two", inserted("Name_2", "\r\n"), {}},
        {"a blank before '='", replaced("Width_1", "Width_1 =320\r\n"), {}},
        {"a key in other letter case", replaced("Width_1", "width_1=320\r\n"), {}},
        {"a value in quotes, blanks after it", replaced("Wad_0", "Wad_0=\"w\"  \r\n"), {{0, 3}}},
        {"a blank before a key", replaced("Wad_0", " Wad_0=w\r\n"), {}},
        {"a duplicate key before the profiles", inserted("Name_0", "Width_2=5\r\n"), {}},
        {"a key missing", replaced("Macro3_2", ""), {}},
        {"line ends LF", ends("\n"), {}},
        {"line ends LF LF", ends("\n\n"), {}},
        {"line ends CR CR", ends("\r\r"), {}},
        {"line ends CR", ends("\r"), {}},
        {"one profile line ending LF LF", replaced("Width_1", "Width_1=320\n\n"), {}},
        {"no line end at the end", base.substr(0, base.size() - 2), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "VarnokFE.ini";
        test::WriteFile(path, c.text);
        TStoreSeen seen;
        TConfigCollection loaded;
        int32_t last = 0;
        ASSERT_EQ(LoadStore(path, "_player", loaded, last, &seen), std::nullopt);
        Runs runs;
        for (const TStoreSeen::ProfileRun& r : seen.runs)
            runs.emplace_back(r.first, r.count);
        EXPECT_EQ(runs, c.runs);
        // Rewritten values, one that must be quoted, line ends in a value, and profile 2's lines
        // left as they are once there are two profiles.
        loaded.Items(0).Width = 1234;
        loaded.Items(2).Name = " spaced\r\nname ";
        loaded.Items(0).Wad = "\"q";
        loaded.Delete(1);
        const std::string want = SavedStoreBytes(c.text, "_player", loaded, 1);
        ASSERT_EQ(want, test::ReferenceSave(c.text, "_player", loaded, 1));
        ASSERT_EQ(SaveStore(path, "_player", loaded, 1, &seen, SinceLoad::Changed), std::nullopt);
        EXPECT_EQ(test::ReadFile(path), want);
        TConfigCollection again;
        ASSERT_EQ(LoadConfigs(path, "_player", again, last), std::nullopt);
        ASSERT_EQ(again.Count(), 2);
        EXPECT_EQ(again.Items(0).Width, 1234);
        EXPECT_EQ(again.Items(0).Wad, "\"q");
        EXPECT_EQ(again.Items(1).Name, " spaced  name ");
    }
}

// Two launchers of one user, each with what its own load saw: the second adds a profile and
// quits first. The first's exit with nothing edited leaves that save as it is; a selection alone
// writes only "LastIndex"; its own edits are refused, saying why, and write nothing.
TEST(StoreSeenTwoLaunchers, OneUsersLaunchersKeepEachOthersSaves) {
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection start;
    test::FillDistinct(start, 2);
    ASSERT_EQ(SaveConfigs(path, "_player", start, 0), std::nullopt);
    // Another user's section, which the first's edit may not keep from being written.
    TConfigCollection bob;
    test::FillDistinct(bob, 1, 9);
    ASSERT_EQ(SaveConfigs(path, "_bob", bob, 0), std::nullopt);

    struct Launcher {
        TConfigCollection configs;
        int32_t last = 0;
        TStoreSeen seen;
    } first, second;
    ASSERT_EQ(LoadStore(path, "_player", first.configs, first.last, &first.seen), std::nullopt);
    ASSERT_EQ(LoadStore(path, "_player", second.configs, second.last, &second.seen), std::nullopt);
    second.configs.Add().Name = "added by the second";
    ASSERT_EQ(SaveStore(path, "_player", second.configs, 2, &second.seen, SinceLoad::Changed),
              std::nullopt);
    const std::string saved = test::ReadFile(path);

    EXPECT_EQ(SaveStore(path, "_player", first.configs, 0, &first.seen, SinceLoad::Unchanged),
              std::nullopt);
    EXPECT_EQ(test::ReadFile(path), saved);

    EXPECT_EQ(SaveStore(path, "_player", first.configs, 1, &first.seen, SinceLoad::Unchanged),
              std::nullopt);
    std::string selected = saved;
    selected.replace(selected.find("LastIndex=2"), 11, "LastIndex=1");
    EXPECT_EQ(test::ReadFile(path), selected);

    first.configs.Items(0).Name = "edited by the first";
    const auto refused =
        SaveStore(path, "_player", first.configs, 1, &first.seen, SinceLoad::Changed);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->message, "Unable to write to " + path);
    EXPECT_EQ(refused->cause, "Another launcher of yours saved its profiles here since this one "
                              "started; they were not written over.");
    EXPECT_EQ(test::ReadFile(path), selected);

    // Another user's save since the load is no reason to refuse: only the user's own section is.
    TConfigCollection third;
    int32_t last = 0;
    TStoreSeen seen;
    ASSERT_EQ(LoadStore(path, "_player", third, last, &seen), std::nullopt);
    bob.Items(0).Name = "bob again";
    ASSERT_EQ(SaveConfigs(path, "_bob", bob, 0), std::nullopt);
    third.Items(0).Name = "edited by the third";
    ASSERT_EQ(SaveStore(path, "_player", third, 1, &seen, SinceLoad::Changed), std::nullopt);
    TConfigCollection now;
    ASSERT_EQ(LoadConfigs(path, "_player", now, last), std::nullopt);
    EXPECT_EQ(now.Items(0).Name, "edited by the third");
    EXPECT_EQ(now.Count(), 3);
    ASSERT_EQ(LoadConfigs(path, "_bob", now, last), std::nullopt);
}

} // namespace
} // namespace vfe
