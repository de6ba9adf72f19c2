// The save driven by what the load saw: an exit with nothing changed touches nothing (and reads
// nothing where the file's times prove it is the one read), an edited save writes the bytes of
// the one-pass edit, and a store another program changed after the load is edited in full from
// what it holds now.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ReferenceSave.h"
#include "Rows.h"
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
// The store of two profiles as the launcher saves it.
const std::string& AsIsBase() {
    static const std::string base = [] {
        TConfigCollection two;
        two.Add().Name = "One";
        two.Add().Name = "Two";
        return SavedStoreBytes("", "_player", two, 1);
    }();
    return base;
}

// AsIsBase with the first line that starts with key given a new text ("" removes it).
std::string AsIsWith(const std::string& key, const std::string& line) {
    std::string t = AsIsBase();
    const size_t at = t.find("\n" + key + "=") + 1;
    t.replace(at, t.find("\r\n", at) + 2 - at, line.empty() ? "" : line + "\r\n");
    return t;
}

// text as the user's store in a directory of its own, loaded: with what the load saw of it.
struct LoadedText {
    explicit LoadedText(const std::string& text) {
        test::WriteFile(path, text);
        failure = LoadStore(path, "_player", loaded, last, &seen);
    }
    TempDir dir;
    std::string path = dir / "VarnokFE.ini";
    TStoreSeen seen;
    TConfigCollection loaded;
    int32_t last = 0;
    std::optional<StoreFailure> failure;
};

struct AsIsRow {
    const char* what;
    std::function<std::string()> text;
    bool asIs;
};
class StoreSeenAsIs : public ::testing::TestWithParam<AsIsRow> {};

TEST_P(StoreSeenAsIs, OnlyCanonicalStoresSaveAsTheyAre) {
    const std::string text = GetParam().text();
    const LoadedText store(text);
    EXPECT_EQ(store.seen.savesAsIs, GetParam().asIs);
    EXPECT_EQ(SavedStoreBytes(text, "_player", store.loaded, store.last) == text, GetParam().asIs);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoreSeenAsIs,
    ::testing::Values(
        AsIsRow{"as the launcher saved it", [] { return AsIsBase(); }, true},
        AsIsRow{"blanks around names and '='",
                [] { return AsIsWith("Width_0", "  Width_0 =  320 "); }, true},
        AsIsRow{"a quoted text", [] { return AsIsWith("Name_1", "Name_1=\"Two\""); }, true},
        AsIsRow{"a later duplicate in another form",
                [] { return AsIsBase() + "[Configs_player]\r\nCount=07\r\n"; }, true},
        AsIsRow{"a flag stored 2", [] { return AsIsWith("GrabMouse_0", "GrabMouse_0=2"); }, false},
        AsIsRow{"a flag stored 01", [] { return AsIsWith("NoSound_1", "NoSound_1=01"); }, false},
        AsIsRow{"a number stored 0x1", [] { return AsIsWith("FireButton_0", "FireButton_0=0x1"); },
                false},
        AsIsRow{"a number with a plus", [] { return AsIsWith("Width_1", "Width_1=+320"); }, false},
        AsIsRow{"a text longer than a value may read",
                [] { return AsIsWith("Wad_1", "Wad_1=" + std::string(1024, 'w')); }, false},
        AsIsRow{"a key missing", [] { return AsIsWith("Macro3_1", ""); }, false},
        AsIsRow{"\"LastIndex\" missing", [] { return AsIsWith("LastIndex", ""); }, false},
        AsIsRow{"\"LastIndex\" with a leading zero",
                [] { return AsIsWith("LastIndex", "LastIndex=01"); }, false},
        AsIsRow{"\"Count\" with a leading zero", [] { return AsIsWith("Count", "Count=02"); },
                false},
        AsIsRow{"\"Count\" 0", [] { return AsIsWith("Count", "Count=0"); }, false},
        AsIsRow{"\"Count\" above the cap",
                [] { return AsIsWith("Count", "Count=" + std::to_string(kMaxProfiles + 1)); },
                false},
        AsIsRow{"the marker in other letter case",
                [] { return AsIsWith("App", "App=varnok runner"); }, false},
        AsIsRow{"no user section",
                [] { return std::string("[Description]\r\nApp=Varnok Runner\r\n"); }, false},
        AsIsRow{"no file content", [] { return std::string(); }, false}),
    VFE_ROW_NAMES(what));

// The store of three profiles as the launcher saves it, after another user's section.
const std::string& RunsBase() {
    static const std::string base = [] {
        TConfigCollection three;
        test::FillDistinct(three, 3);
        return SavedStoreBytes("[Configs_bob]\r\nName_0=x\r\n", "_player", three, 1);
    }();
    return base;
}
// Where key's line begins in the user's section of RunsBase.
size_t RunsAt(const std::string& key) {
    const std::string& base = RunsBase();
    return base.find("\n" + key + "=", base.find("[Configs_player]")) + 1;
}
std::string RunsReplaced(const std::string& key, const std::string& line) {
    std::string t = RunsBase();
    const size_t from = RunsAt(key);
    t.replace(from, t.find("\r\n", from) + 2 - from, line);
    return t;
}
std::string RunsInserted(const std::string& key, const std::string& lines) {
    return std::string(RunsBase()).insert(RunsAt(key), lines);
}
// RunsBase with every CR LF edited by hand to ends.
std::string RunsEnding(const std::string& to) {
    const std::string& base = RunsBase();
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
}

using Runs = std::vector<std::pair<int32_t, int32_t>>; // first, count
struct RunsRow {
    const char* what;
    std::function<std::string()> text;
    Runs runs;
};
class StoreSeenRuns : public ::testing::TestWithParam<RunsRow> {};

// The load finds the runs of profiles laid out as the save writes them, and a save of the same
// file that goes through them by position writes what the one pass over every line writes.
TEST_P(StoreSeenRuns, SaveThroughRunsWritesTheOnePassBytes) {
    const std::string text = GetParam().text();
    LoadedText store(text);
    ASSERT_EQ(store.failure, std::nullopt);
    auto& [dir, path, seen, loaded, last, failure] = store;
    Runs runs;
    for (const TStoreSeen::ProfileRun& r : seen.runs)
        runs.emplace_back(r.first, r.count);
    EXPECT_EQ(runs, GetParam().runs);
    // Rewritten values, one that must be quoted, line ends in a value, and profile 2's lines
    // left as they are once there are two profiles.
    loaded.Items(0).Width = 1234;
    loaded.Items(2).Name = " spaced\r\nname ";
    loaded.Items(0).Wad = "\"q";
    loaded.Delete(1);
    const std::string want = SavedStoreBytes(text, "_player", loaded, 1);
    ASSERT_EQ(want, test::ReferenceSave(text, "_player", loaded, 1));
    ASSERT_EQ(SaveStore(path, "_player", loaded, 1, &seen, SinceLoad::Changed), std::nullopt);
    EXPECT_EQ(test::ReadFile(path), want);
    TConfigCollection again;
    ASSERT_EQ(LoadConfigs(path, "_player", again, last), std::nullopt);
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again.Items(0).Width, 1234);
    EXPECT_EQ(again.Items(0).Wad, "\"q");
    EXPECT_EQ(again.Items(1).Name, " spaced  name ");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoreSeenRuns,
    ::testing::Values(
        RunsRow{"as the launcher saved it", [] { return RunsBase(); }, {{0, 3}}},
        RunsRow{"a number in another form",
                [] { return RunsReplaced("Width_1", "Width_1=0x140\r\n"); },
                {{0, 3}}},
        RunsRow{"a comment between two profiles",
                [] { return RunsInserted("Name_1", "; mine\r\n"); },
                {{0, 1}, {1, 2}}},
        RunsRow{"a key of a profile beyond Count between two",
                [] { return RunsInserted("Name_2", "Name_7=z\r\n"); },
                {{0, 2}, {2, 1}}},
        RunsRow{"a blank line between two", [] { return RunsInserted("Name_2", "\r\n"); }, {}},
        RunsRow{
            "a blank before '='", [] { return RunsReplaced("Width_1", "Width_1 =320\r\n"); }, {}},
        RunsRow{"a key in other letter case",
                [] { return RunsReplaced("Width_1", "width_1=320\r\n"); },
                {}},
        RunsRow{"a value in quotes, blanks after it",
                [] { return RunsReplaced("Wad_0", "Wad_0=\"w\"  \r\n"); },
                {{0, 3}}},
        RunsRow{"a blank before a key", [] { return RunsReplaced("Wad_0", " Wad_0=w\r\n"); }, {}},
        RunsRow{"a duplicate key before the profiles",
                [] { return RunsInserted("Name_0", "Width_2=5\r\n"); },
                {}},
        RunsRow{"a key missing", [] { return RunsReplaced("Macro3_2", ""); }, {}},
        RunsRow{"line ends LF", [] { return RunsEnding("\n"); }, {}},
        RunsRow{"line ends LF LF", [] { return RunsEnding("\n\n"); }, {}},
        RunsRow{"line ends CR CR", [] { return RunsEnding("\r\r"); }, {}},
        RunsRow{"line ends CR", [] { return RunsEnding("\r"); }, {}},
        RunsRow{"one profile line ending LF LF",
                [] { return RunsReplaced("Width_1", "Width_1=320\n\n"); },
                {}},
        RunsRow{"no line end at the end",
                [] { return RunsBase().substr(0, RunsBase().size() - 2); },
                {}}),
    VFE_ROW_NAMES(what));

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
