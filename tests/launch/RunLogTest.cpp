// The log of the last run and the words for a game that failed at once.
#include "launch/RunLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Rows.h"
#include "TestSupport.h"

using namespace vfe;
using namespace vfe::test;

namespace {

// Gives each test a state directory of its own through XDG_STATE_HOME, so that logs named by
// RunLog and logs written straight to Log() land in the same place and no real log is touched. The
// tests then read them back as files or through LastOutputLines and EarlyFailureText.
class RunLogTest : public testing::Test {
  protected:
    // The variable has to be set before LastRunLogPath() runs, since that call makes the directory
    // under it. Tests that write Log() themselves rely on the directory being there.
    void SetUp() override {
        ::setenv("XDG_STATE_HOME", state_.Path().c_str(), 1);
        (void)LastRunLogPath(); // makes the state directory
    }
    // The environment belongs to the whole process, so a value left here would reach later tests.
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }
    std::string Log() const { return state_ / "VarnokFE/last-run.log"; }
    TempDir state_{"state"};
};

} // namespace

TEST_F(RunLogTest, EachRunHasItsLogAndTheOneBeforeIsKept) {
    // Three runs against two kept names: the third must move the second to last-run.1.log and push
    // the first out of both.
    for (const char* output : {"first run\n", "second run\n", "third run\n"}) {
        RunLog log = RunLog::Open();
        ASSERT_GE(log.Fd(), 0);
        ASSERT_EQ(WriteAll(log.Fd(), output), 0);
        log.Name();
        // Written on after its name is given, as a game does.
        ASSERT_EQ(WriteAll(log.Fd(), "more\n"), 0);
    }
    EXPECT_EQ(LastRunLogPath(), Log());
    EXPECT_EQ(ReadFile(Log()), "third run\nmore\n");
    EXPECT_EQ(ReadFile(state_ / "VarnokFE/last-run.1.log"), "second run\nmore\n");
    struct stat st {};
    ASSERT_EQ(::stat(Log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the game's output is the user's own";
}

// A game that fails while another run (varnok-run beside the window) has started: its own
// output is told, from where it lies now, never the other run's.
TEST_F(RunLogTest, AGamesLogIsFoundWhereALaterRunPutIt) {
    // Path() is asked again after each later run, because the answer moves with the file:
    // last-run.log, then last-run.1.log, then empty.
    RunLog mine = RunLog::Open();
    ASSERT_EQ(WriteAll(mine.Fd(), "W_Init: no IWAD found\n"), 0);
    mine.Name();
    EXPECT_EQ(mine.Path(), Log());
    RunLog later = RunLog::Open();
    ASSERT_EQ(WriteAll(later.Fd(), "the later game\n"), 0);
    later.Name();
    const std::string kept = state_ / "VarnokFE/last-run.1.log";
    EXPECT_EQ(mine.Path(), kept);
    // {false, 1} is an exit with status 1, not a signal, and 0.5 seconds is within the default
    // limit of five.
    const std::optional<std::string> text = EarlyFailureText({false, 1}, 0.5, mine.Path());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("W_Init: no IWAD found"), std::string::npos) << *text;
    EXPECT_EQ(text->find("the later game"), std::string::npos) << *text;
    EXPECT_NE(text->find("The game's output is in " + kept), std::string::npos) << *text;

    RunLog third = RunLog::Open();
    third.Name();
    EXPECT_EQ(mine.Path(), "") << "two runs later it has no name left";
    // With an empty path only the sentence is left, with no output lines and no mention of where
    // the log is.
    EXPECT_EQ(EarlyFailureText({false, 1}, 0.5, mine.Path()),
              "Varnok ended with status 1 after 0.5 seconds.");
}

TEST_F(RunLogTest, TheLastLinesWithoutWinesNoise) {
    std::string log;
    for (int i = 0; i < 15; ++i)
        log += "line " + std::to_string(i) + "\n";
    log += "0024:fixme:ntdll:NtQuerySystemInformation info_class SYSTEM_PERFORMANCE\n"
           "err:ntdll:RtlpWaitForCriticalSection section 0x1 wait timed out\n"
           "\n"
           "0030:err:module:import_dll Library SDL2.dll not found\n"
           "W_InitFiles: no IWAD found\r\n";
    WriteFile(Log(), log);
    const std::vector<std::string> lines = LastOutputLines(Log());
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "line 7");
    EXPECT_EQ(lines[8], "0030:err:module:import_dll Library SDL2.dll not found");
    EXPECT_EQ(lines.back(), "W_InitFiles: no IWAD found");
}

struct EarlyFailureRow {
    const char* what;
    ProgramEnd end;
    double seconds;
    // Without a value, no text at all is expected for the row.
    std::optional<std::string> sentence;
};

class EarlyFailureRows : public RunLogTest, public testing::WithParamInterface<EarlyFailureRow> {
  protected:
    void TearDown() override {
        ::unsetenv("VARNOK_EARLY_FAILURE_SECONDS");
        // The override replaces the fixture's TearDown, so XDG_STATE_HOME is cleared only through
        // this call.
        RunLogTest::TearDown();
    }
};

TEST_P(EarlyFailureRows, OnlyAGameThatEndsBadlyAtOnceIsTold) {
    const EarlyFailureRow& c = GetParam();
    // Every row gets the same log, so a row without text owes that to its end or its time, not to
    // missing output.
    WriteFile(Log(), "Z_Init: Init zone memory allocation daemon.\nW_Init: no IWAD found\n");
    ::setenv("VARNOK_EARLY_FAILURE_SECONDS", "5", 1);
    const std::optional<std::string> text = EarlyFailureText(c.end, c.seconds, Log());
    ASSERT_EQ(text.has_value(), c.sentence.has_value());
    if (!text) return;
    EXPECT_EQ(*text, *c.sentence +
                         "\n\nZ_Init: Init zone memory allocation daemon.\nW_Init: no IWAD "
                         "found\n\nThe game's output is in " +
                         Log());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EarlyFailureRows,
    testing::ValuesIn(std::vector<EarlyFailureRow>{
        {"status 1 at once", {false, 1}, 0.4, "Varnok ended with status 1 after 0.4 seconds."},
        {"killed by a signal",
         {true, SIGSEGV},
         1.0,
         "Varnok was ended by signal 11 (Segmentation fault)."},
        {"ended with 0 at once", {false, 0}, 0.2, std::nullopt},
        {"status 1 after a long run", {false, 1}, 600, std::nullopt},
        {"signal after a long run", {true, SIGKILL}, 600, std::nullopt},
    }),
    VFE_ROW_NAMES(what));

// "Long" as the setting says, and five seconds where it says nothing.
TEST_F(RunLogTest, AnEarlyFailureIsOneWithinTheSetSeconds) {
    WriteFile(Log(), "Z_Init: Init zone memory allocation daemon.\nW_Init: no IWAD found\n");
    ::setenv("VARNOK_EARLY_FAILURE_SECONDS", "0.5", 1);
    // 0.6 seconds is over the set 0.5 but under the default of five, so the setting alone decides
    // here.
    EXPECT_FALSE(EarlyFailureText({false, 1}, 0.6, Log()));
    ::unsetenv("VARNOK_EARLY_FAILURE_SECONDS");
    EXPECT_EQ(EarlyFailureSeconds(), 5.0);
}
