// The window's Run in the game directories players have: WADs linked in from elsewhere, names in
// Latin-1 or beginning with a dot, a moved directory, a read-only WAD, no game, a file system that
// refuses chmod. For each: what the Runs do to every file, the boxes, and what the store holds
// once the window has closed.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "MainTestSupport.h"
#include "Rows.h"
#include "editor/Latin1.h"
#include "launch/LaunchSequence.h"
#include "platform/FileIo.h"

namespace vfe::test {
namespace {

namespace fs = std::filesystem;

// name -> "bytes mode" for a file ("+N" when N more names share its data elsewhere), "-> target"
// for a link.
using Files = std::map<std::string, std::string>;

// Lists one level of dir as name and text, so a whole directory is compared as one map and a stray
// file shows up as a difference. A directory that does not exist gives an empty map, because the
// iterator would throw on it; a row that expects no trash therefore passes whether or not the
// trash folder was ever made.
Files Snapshot(const std::string& dir, const std::set<std::string>& skip = {}) {
    Files files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (skip.count(name)) continue;
        // lstat describes the link itself; stat would follow it, and the link branch below would
        // never be taken.
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
            continue;
        }
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", st.st_mode & 0777);
        // st_nlink counts this name too, hence the minus one: data with two names reads "FREE1 644
        // +1" under both, and a copy reads just "E1 644".
        files[name] = ReadFile(entry.path()) + " " + mode +
                      (st.st_nlink > 1 ? " +" + std::to_string(st.st_nlink - 1) : "");
    }
    return files;
}

class MainGameDirTest : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // The expected modes in the rows are exact, so the mask must not depend on who runs the
        // tests: 0666 under 022 comes out as 644.
        oldMask_ = ::umask(022);
    }
    void TearDown() override {
        // Done here as well as in the test body, so that a test which ends early leaves no refused
        // call behind for the next one. It precedes the base TearDown, which may still have a
        // window to destroy.
        Calls() = SystemCalls();
        ::umask(oldMask_);
        MainWindowFixture::TearDown();
    }

  private:
    mode_t oldMask_ = 0;
};

// The rows fill this by position, so the order of the fields matters; only the two flags at the
// end can be left out.
struct GameDirRow {
    const char* what;
    // Makes the files (elsewhere: a directory outside the game's) and gives each profile's
    // stored WAD path.
    std::function<std::vector<std::string>(const std::string& game, const std::string& elsewhere)>
        prepare;
    std::vector<int> runs; // the rows run in turn, each selected first
    Files after;           // the game directory, store, .doomrc and varnok.exe aside
    Files elsewhereAfter;
    // False expects the stored value to be empty or its key to be missing.
    std::vector<bool> kept; // for each profile: the store keeps its WAD path as it was
    // Texts as Latin-1 bytes, in the order shown. An empty list also demands that .doomrc was
    // written.
    std::vector<std::string> boxes;
    Files trashed;
    bool refuseLinks = false; // the WAD is copied
    bool refuseChmod = false;
};

class GameDirRows : public MainGameDirTest, public testing::WithParamInterface<GameDirRow> {};

TEST_P(GameDirRows, RunsInTheGameDirectoriesPlayersHave) {
    const GameDirRow& c = GetParam();
    const std::string game = dir_.string();
    TempDir elsewhere("elsewhere");
    PutGame();
    // Runs after PutGame, so a row can take the game away again, and before the store is written,
    // which needs the paths it returns. Bare file names in the rows land in the game directory,
    // since the fixture makes it current.
    const std::vector<std::string> wads = c.prepare(game, elsewhere.Path());
    std::vector<std::string> names, lines;
    for (std::size_t i = 0; i < wads.size(); ++i) {
        names.push_back("P" + std::to_string(i));
        lines.push_back("Wad_" + std::to_string(i) + "=" + wads[i]);
    }
    WriteStore(StoreText(names, 0, lines));
    Open();
    // The comma expression sets errno and then returns -1, as a failing system call does. Both
    // refusals are set after Open and undone before Close, so they apply to the Runs and not to
    // the writing of the store.
    if (c.refuseLinks) Calls().link = [](const char*, const char*) { return errno = EPERM, -1; };
    if (c.refuseChmod) Calls().fchmod = [](int, mode_t) { return errno = ENOSYS, -1; };
    for (int row : c.runs) {
        List()->SelectRow(row);
        // SelectRow alone does not tell the window about the new row; the click handler has to be
        // called for it.
        window->ConfigListClick();
        window->RunButtonClick();
    }
    Calls() = SystemCalls();
    // The other profiles are shown too, as a player looks at them.
    for (int row = 0; row < static_cast<int>(wads.size()); ++row) {
        List()->SelectRow(row);
        window->ConfigListClick();
    }
    Close();

    // A link's target and a stored path are compared by their ends: the scratch
    // directories' names differ from run to run.
    const auto matches = [](const Files& actual, const Files& expected) {
        // The loop walks only the expected names, so an extra file would go unnoticed without this
        // comparison of sizes.
        if (actual.size() != expected.size()) return false;
        for (const auto& [name, text] : expected) {
            const auto found = actual.find(name);
            if (found == actual.end()) return false;
            // For a link the expected text is a prefix: "-> /" accepts any absolute target and "->
            // ../" any that starts by going up. Everything else must be equal, mode and link count
            // included.
            if (text.starts_with("-> ") ? !found->second.starts_with(text) : found->second != text)
                return false;
        }
        return true;
    };
    const Files after = Snapshot(game, {"VarnokFE.ini", ".doomrc", "varnok.exe"});
    EXPECT_TRUE(matches(after, c.after)) << ::testing::PrintToString(after);
    const Files there = Snapshot(elsewhere.Path());
    EXPECT_TRUE(matches(there, c.elsewhereAfter)) << ::testing::PrintToString(there);
    EXPECT_EQ(fs::exists(".doomrc"), c.boxes.empty());
    const Files trashed = Snapshot((dataHome_ / "Trash/files").string());
    EXPECT_EQ(trashed, c.trashed);
    // The trash keeps one info entry for each file, so the counts must agree; the contents of the
    // entries are not compared.
    EXPECT_EQ(Snapshot((dataHome_ / "Trash/info").string()).size(), c.trashed.size());
    std::vector<std::string> boxes;
    for (const BoxShown& box : dialogs.boxes)
        boxes.push_back(Latin1Bytes(box.text));
    dialogs.boxes.clear();
    EXPECT_EQ(boxes, c.boxes);
    const std::string store = Store();
    for (std::size_t i = 0; i < c.kept.size(); ++i)
        EXPECT_EQ(StoreValue(store, "Wad_" + std::to_string(i)).value_or(""),
                  c.kept[i] ? wads[i] : "")
            << i;
}

const std::string kLatin1 = "caf\xe9.wad";

INSTANTIATE_TEST_SUITE_P(
    Rows, GameDirRows,
    testing::ValuesIn(std::vector<GameDirRow>{
        {"a link to a WAD elsewhere, absolute: doom1.wad names the target's data",
         [](const std::string& game, const std::string& e) -> std::vector<std::string> {
             WriteFile(e + "/freedoom1.wad", "FREE1", 0644);
             fs::create_symlink(e + "/freedoom1.wad", "freedoom1.wad");
             WriteFile("doom1.wad", "ORIGINAL");
             return {game + "/freedoom1.wad"};
         },
         {0},
         {{"freedoom1.wad", "-> /"}, {"doom1.wad", "FREE1 644 +1"}},
         {{"freedoom1.wad", "FREE1 644 +1"}},
         {true},
         {},
         {{"doom1.wad", "ORIGINAL 644"}}},
        {"a relative link, stored with a backslash; the target's read-only mode is kept",
         [](const std::string& game, const std::string& e) -> std::vector<std::string> {
             WriteFile(e + "/freedoom2.wad", "FREE2", 0444);
             // The scratch directories differ in name, so the link is computed from one to the
             // other.
             fs::create_symlink(fs::relative(e, game) / "freedoom2.wad", "freedoom2.wad");
             return {game + "\\freedoom2.wad"};
         },
         {0, 0},
         {{"freedoom2.wad", "-> ../"}, {"doom1.wad", "FREE2 444 +1"}},
         {{"freedoom2.wad", "FREE2 444 +1"}},
         {true},
         {},
         {}},
        {"a Latin-1 name and a dot name, each its own profile",
         [](const std::string& game, const std::string&) -> std::vector<std::string> {
             // The second Run takes doom1.wad away from the first WAD, whose data still has its
             // own name. So the Latin-1 file ends without "+1", and only ORIGINAL, which had no
             // other name, is in the trash.
             WriteFile(kLatin1, "CAFE");
             WriteFile(".hidden.wad", "HIDDEN");
             WriteFile("doom1.wad", "ORIGINAL");
             return {game + "/" + kLatin1, game + "/.hidden.wad"};
         },
         {0, 1},
         {{kLatin1, "CAFE 644"}, {".hidden.wad", "HIDDEN 644 +1"}, {"doom1.wad", "HIDDEN 644 +1"}},
         {},
         {true, true},
         {},
         {{"doom1.wad", "ORIGINAL 644"}}},
        {"a moved directory: the WAD of that name here is taken; a WAD gone everywhere is lost",
         [](const std::string&, const std::string&) -> std::vector<std::string> {
             // Neither stored path exists. The first is found here by its file name and stays in
             // the store unchanged; the second is found nowhere, its value ends up empty, and
             // doom1.wad still names E1.
             WriteFile("e1.wad", "E1");
             return {"/old/disk/game/e1.wad", "/old/disk/game/gone.wad"};
         },
         {0, 1},
         {{"e1.wad", "E1 644 +1"}, {"doom1.wad", "E1 644 +1"}},
         {},
         {true, false},
         {},
         {}},
        {"a read-only WAD, then another profile: only doom1.wad's name goes",
         [](const std::string& game, const std::string&) -> std::vector<std::string> {
             // The third Run returns to the first profile, so e2.wad is back to a single name and
             // the read-only file has kept its data and mode throughout.
             WriteFile("cd.wad", "FROM CD", 0444);
             WriteFile("e2.wad", "E2");
             return {game + "/cd.wad", game + "/e2.wad"};
         },
         {0, 1, 0},
         {{"cd.wad", "FROM CD 444 +1"}, {"e2.wad", "E2 644"}, {"doom1.wad", "FROM CD 444 +1"}},
         {},
         {true, true},
         {},
         {}},
        {"no game: nothing is written, nothing goes to the trash",
         [](const std::string& game, const std::string&) -> std::vector<std::string> {
             fs::remove("varnok.exe");
             WriteFile("e1.wad", "E1");
             WriteFile("doom1.wad", "ORIGINAL");
             return {game + "/e1.wad"};
         },
         {0},
         {{"e1.wad", "E1 644"}, {"doom1.wad", "ORIGINAL 644"}},
         {},
         {true},
         {kVarnokNotFoundText},
         {}},
        {"a file system that refuses links and chmod: a copy with the mode it comes with",
         [](const std::string& game, const std::string& e) -> std::vector<std::string> {
             // The source has mode 400 but the expected copy 644, since fchmod is refused; the Run
             // still succeeds without a box.
             WriteFile(e + "/e1.wad", "E1", 0400);
             fs::create_symlink(e + "/e1.wad", "e1.wad");
             return {game + "/e1.wad"};
         },
         {0},
         {{"e1.wad", "-> /"}, {"doom1.wad", "E1 644"}},
         {{"e1.wad", "E1 400"}},
         {true},
         {},
         {},
         true,
         true},
        {"a read-only WAD on another file system, copied, then another profile: the copy goes",
         [](const std::string& game, const std::string& e) -> std::vector<std::string> {
             // With links refused both Runs copy, so no file shows "+1". The first copy is
             // replaced without going to the trash, as its data is still in cd.wad.
             WriteFile(e + "/cd.wad", "FROM CD", 0444);
             WriteFile("e2.wad", "E2");
             return {e + "/cd.wad", game + "/e2.wad"};
         },
         {0, 1},
         {{"e2.wad", "E2 644"}, {"doom1.wad", "E2 644"}},
         {{"cd.wad", "FROM CD 444"}},
         {true, true},
         {},
         {},
         true},
    }),
    VFE_ROW_NAMES(what));

} // namespace
} // namespace vfe::test
