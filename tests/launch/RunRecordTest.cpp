// What a Run wrote and what its game wrote back: the values read from a game's .doomrc, the
// record in the state directory and the pending values, on real files and real processes.
#include "launch/RunRecord.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "InTempDir.h"
#include "Rows.h"
#include "launch/DoomRc.h"
#include "launch/RunLog.h"
#include "platform/FileLock.h"

using namespace vfe;
using namespace vfe::test;

namespace {

// The game's own layout: its order, its own column, its own lines beside the launcher's.
std::string EngineText(const TConfigItem& p, const std::string& extra = "") {
    std::string text;
    const auto lines = DoomRcLines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string key(it->key);
        text += key + std::string(key.size() < 30 ? 30 - key.size() : 1, ' ') +
                DoomRcValue(p, *it) + "\n";
    }
    return text + "snd_musicdevice               3\nsnd_sbport                    544\n" + extra;
}

// Rewrites the file in place, as the game does when it quits.
void GameRewrites(const std::string& text) {
    std::FILE* f = std::fopen(".doomrc", "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

class RunRecordTest : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        ::setenv("XDG_STATE_HOME", state_.Path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_STATE_HOME");
        InTempDir::TearDown();
    }
    // A Run of the profile: .doomrc written, the record made.
    void Run(const TConfigItem& p, int32_t index, pid_t game = 0) {
        WriteDoomRc(p);
        RunRecord::Write({store_, "_player", index, p.Name}, p, ".doomrc", *StampDoomRc(), game);
    }
    TempDir state_{"state"};
    const std::string store_ = "/games/doom/VarnokFE.ini";
};

std::string Changes(const std::vector<GameChange>& changes) {
    std::string out;
    for (const GameChange& c : changes)
        out += std::string(c.line->key) + ":" + c.before + ">" + c.after + " ";
    return out;
}

} // namespace

struct GameValueRow {
    const char* what;
    std::string line;
    const char* key;
    std::optional<std::string> value; // as the writer writes it; none: not taken
};

class GameValueRows : public testing::TestWithParam<GameValueRow> {};

TEST_P(GameValueRows, OnlyTheLaunchersKeysWithinTheirRules) {
    const GameValueRow& c = GetParam();
    const auto lines = DoomRcLines();
    const auto values = ReadGameValues(c.line + "\n");
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(values[i], lines[i].key == c.key ? c.value : std::nullopt) << lines[i].key;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GameValueRows,
    testing::ValuesIn(std::vector<GameValueRow>{
        {"game's own column", "sfx_volume\t\t3", "sfx_volume", "3"},
        {"trailing CR and blanks", "screenblocks   7  \r", "screenblocks", "7"},
        {"volume above its range", "sfx_volume 16", "sfx_volume", std::nullopt},
        {"sensitivity below its range", "mouse_sensitivity 0", "mouse_sensitivity", std::nullopt},
        {"key code 0", "key_fire 0", "key_fire", std::nullopt},
        {"key code 255", "key_fire 255", "key_fire", "255"},
        {"no number", "usegamma high", "usegamma", std::nullopt},
        {"hex is no decimal", "usegamma 0x2", "usegamma", std::nullopt},
        {"flag other than 0 or 1", "show_messages 2", "show_messages", std::nullopt},
        {"detaillevel as written", "detaillevel 1", "detaillevel", "1"},
        {"macro with quotes inside", "chatmacro0 \"say \"hi\"\"", "chatmacro0", "\"say \"hi\"\""},
        {"macro without quotes", "chatmacro1 hello", "chatmacro1", std::nullopt},
        {"macro too long", "chatmacro2 \"" + std::string(81, 'x') + "\"", "chatmacro2",
         std::nullopt},
        {"macro of 80", "chatmacro2 \"" + std::string(80, 'x') + "\"", "chatmacro2",
         "\"" + std::string(80, 'x') + "\""},
        {"prefix of a key", "sfx_volume_extra 3", "sfx_volume", std::nullopt},
    }),
    VFE_ROW_NAMES(what));

// The last of a repeated key counts, as the game reads it.
TEST(GameValues, TheLastOfARepeatedKeyCounts) {
    const auto values = ReadGameValues("sfx_volume 3\nsfx_volume 4\n");
    EXPECT_EQ(values[1], "4");
}

TEST_F(RunRecordTest, WhatTheGameChangedComesBackOnce) {
    Profile p;
    p.item.Name = "Test";
    Run(p.item, 2);
    Profile game;
    game.item.SfxVolume = 3;
    game.item.ScreenBlocks = 7;
    game.item.Macro3 = "gg";
    GameRewrites(EngineText(game.item));
    const auto outcome = RunRecord::Collect(".doomrc");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->profile.store, store_);
    EXPECT_EQ(outcome->profile.section, "_player");
    EXPECT_EQ(outcome->profile.index, 2);
    EXPECT_EQ(outcome->profile.name, "Test");
    EXPECT_EQ(Changes(outcome->changes),
              "sfx_volume:15>3 screenblocks:10>7 chatmacro3:\"I'm not looking too good!\">\"gg\" ");
    EXPECT_FALSE(RunRecord::Collect(".doomrc")) << "a record is used once";
}

// A game that quits before its starter writes the record: the record holds the file as the Run
// left it, not as the game did.
TEST_F(RunRecordTest, AGameFasterThanItsRecordStillCounts) {
    Profile p;
    p.item.Name = "Test";
    WriteDoomRc(p.item);
    const std::optional<DoomRcStamp> written = StampDoomRc();
    ASSERT_TRUE(written);
    Profile game;
    game.item.SfxVolume = 3;
    GameRewrites(EngineText(game.item));
    RunRecord::Write({store_, "_player", 0, p.item.Name}, p.item, ".doomrc", *written, 0);
    const auto outcome = RunRecord::Collect(".doomrc");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(Changes(outcome->changes), "sfx_volume:15>3 ");
}

TEST_F(RunRecordTest, NothingComesBackFromAFileTheRunDidNotLeave) {
    Profile a, b;
    a.item.Name = "A";
    b.item.Name = "B";
    b.item.SfxVolume = 1;
    b.item.KeyFire = 32;

    // The real engine: every value rewritten as it was, in its own layout with its own lines.
    Run(a.item, 0);
    GameRewrites(EngineText(a.item));
    auto outcome = RunRecord::Collect(".doomrc");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(Changes(outcome->changes), "");

    // Another profile's run came after: its record is the one that counts, and its game
    // changed nothing, so A gets nothing of B's values.
    Run(a.item, 0);
    Run(b.item, 1);
    outcome = RunRecord::Collect(".doomrc");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->profile.name, "B");
    EXPECT_EQ(Changes(outcome->changes), "");

    // A file another program put in its place.
    Run(a.item, 0);
    WriteFile("other", DoomRcText(b.item));
    std::filesystem::rename("other", ".doomrc");
    EXPECT_FALSE(RunRecord::Collect(".doomrc"));

    // No file, or none of a regular kind, at all.
    Run(a.item, 0);
    std::filesystem::remove(".doomrc");
    EXPECT_FALSE(RunRecord::Collect(".doomrc"));
}

TEST_F(RunRecordTest, ARunningGameKeepsItsRecordUntilItEnds) {
    Profile p;
    const pid_t game = ::fork();
    if (game == 0) {
        ::pause();
        ::_exit(0);
    }
    Run(p.item, 0, game);
    Profile changed;
    changed.item.MusicVolume = 1;
    GameRewrites(DoomRcText(changed.item));
    EXPECT_FALSE(RunRecord::Collect(".doomrc")) << "the game still runs";
    ::kill(game, SIGKILL);
    ::waitpid(game, nullptr, 0);
    const auto outcome = RunRecord::Collect(".doomrc");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(Changes(outcome->changes), "music_volume:8>1 ");
}

TEST_F(RunRecordTest, PendingValuesMergeOverRunsAndThePlayersEditWins) {
    const RunProfile test{store_, "_player", 0, "Test"};
    const auto line = [](std::string_view key) {
        for (const DoomRcLine& l : DoomRcLines())
            if (l.key == key) return &l;
        return static_cast<const DoomRcLine*>(nullptr);
    };
    PendingValues pending;
    pending.Merge(test, {{line("sfx_volume"), "15", "3"}, {line("usegamma"), "2", "4"}});
    pending.Save(store_, "_player");
    // A second run from the pending values: sfx changed again, gamma back to the store's.
    pending = PendingValues::Load(store_, "_player");
    pending.Merge(test, {{line("sfx_volume"), "3", "5"},
                         {line("usegamma"), "4", "2"},
                         {line("screenblocks"), "10", "7"}});
    pending.Save(store_, "_player");
    pending = PendingValues::Load(store_, "_player");
    EXPECT_EQ(Changes(pending.For(0, "Test")), "sfx_volume:15>5 screenblocks:10>7 ");
    EXPECT_TRUE(pending.For(0, "Renamed").empty());
    EXPECT_TRUE(PendingValues::Load(store_, "_other").entries.empty()) << "per section";

    // The player set screen blocks in the meantime: the game's value does not replace it.
    Profile p;
    p.item.Name = "Test";
    p.item.ScreenBlocks = 9;
    const uint64_t before = p.configs.Changes();
    EXPECT_EQ(Changes(ApplyGameChanges(p.item, pending.For(0, "Test"))), "sfx_volume:15>5 ");
    EXPECT_EQ(p.item.SfxVolume, 5);
    EXPECT_EQ(p.item.ScreenBlocks, 9);
    EXPECT_GT(p.configs.Changes(), before) << "taken in as a change of the profiles";

    PendingValues::Remove(store_, "_player");
    EXPECT_TRUE(PendingValues::Load(store_, "_player").entries.empty());
}

// A run's values that end while a launcher takes in the others: the add waits for the take's
// turn and lands after it, instead of being removed with what the launcher took.
TEST_F(RunRecordTest, ARunsValuesAddedDuringATakeAreNotLost) {
    const DoomRcLine* sfx = &DoomRcLines()[1];
    ASSERT_EQ(sfx->key, "sfx_volume");
    const RunProfile test{store_, "_player", 0, "Test"};
    PendingValues::Add(test, {{sfx, "15", "3"}});
    const std::string dir = state_.Path() + "/VarnokFE";
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    std::thread varnokRun;
    PendingValues taken;
    {
        const DirectoryTurn launcher(dir, std::chrono::seconds(1));
        varnokRun = std::thread([&] { PendingValues::Add(test, {{sfx, "3", "5"}}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        taken = PendingValues::Load(store_, "_player");
        PendingValues::Remove(store_, "_player");
    }
    varnokRun.join();
    EXPECT_EQ(Changes(taken.For(0, "Test")), "sfx_volume:15>3 ");
    EXPECT_EQ(Changes(PendingValues::Take(store_, "_player").For(0, "Test")), "sfx_volume:3>5 ");
    EXPECT_TRUE(PendingValues::Load(store_, "_player").entries.empty()) << "taken: none left";
}

TEST_F(RunRecordTest, EveryFieldKindComesBackAsTheProfilesValue) {
    Profile p;
    Run(p.item, 0);
    Profile game;
    game.item.HighDetails = false;  // detaillevel 1
    game.item.ShowMessages = false; // 0
    game.item.KeyUp = 119;
    game.item.Macro9 = "say \"yes\"";
    GameRewrites(DoomRcText(game.item));
    const auto outcome = RunRecord::Collect(".doomrc");
    ASSERT_TRUE(outcome);
    ApplyGameChanges(p.item, outcome->changes);
    EXPECT_EQ(DoomRcText(p.item), DoomRcText(game.item));
}
