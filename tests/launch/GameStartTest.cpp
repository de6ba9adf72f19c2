// The real game start: stand-in programs record their argv, working directory and process group,
// the launcher must leave no child (running or zombie) behind once they end.
#include "launch/LaunchSequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "LaunchTestSupport.h"

using namespace vfe;
using namespace vfe::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes, atomically, its working directory, $0 and arguments one a line, then its pid and its
// process group id (equal when it leads a group of its own).
const char* const kRecorder = "#!/bin/sh\n"
                              "{ pwd -P; printf '%s\\n' \"$0\" \"$@\";\n"
                              "  echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\"; } > record.tmp\n"
                              "mv record.tmp record\n";

struct Profile {
    TConfigCollection configs;
    TConfigItem& item = configs.Add();
};

std::vector<std::string> WaitForRecord() {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
        if (!Exists("record")) continue;
        std::vector<std::string> lines;
        std::istringstream in(ReadFile("record"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    return {};
}

// Children of this process, zombies included, by their parent field in /proc.
int CountChildren() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string stat = ReadFile(entry.path() / "stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self) ++count;
    }
    return count;
}

bool NoChildrenLeft() {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
        if (CountChildren() == 0) return true;
    return false;
}

class GameStart : public InTempDir {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        cwd_ = fs::canonical(Dir()).string();
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        InTempDir::TearDown();
    }
    std::string cwd_;
    std::string oldPath_;
};

} // namespace

TEST_F(GameStart, RunsVarnokExeDetachedInTheCurrentDirectory) {
    WriteFile("varnok.exe", kRecorder, 0755);
    Profile p;
    p.item.PixelMultiply = 3;
    DetachedStarter starter;
    LaunchResult r = RunLaunchSequence(p.item, starter);
    ASSERT_EQ(r.kind, LaunchResult::Started);

    std::vector<std::string> record = WaitForRecord();
    ASSERT_EQ(record.size(), 10u) << "the stand-in did not run";
    EXPECT_EQ(std::vector<std::string>(record.begin(), record.end() - 1),
              (std::vector<std::string>{cwd_, "./varnok.exe", "-grabmouse", "-novertmouse", "-3",
                                        "-width", "320", "-height", "240"}));
    std::istringstream ids(record.back());
    std::string pid, group;
    ids >> pid >> group;
    EXPECT_EQ(pid, group) << "the game leads a process group of its own";
    EXPECT_TRUE(NoChildrenLeft()) << "a zombie or a waited-for child is left";
}

TEST_F(GameStart, WindowsProgramGoesThroughWineFromPath) {
    WriteFile("varnok.exe", std::string("MZ\x90\0", 4) + "PE stand-in", 0644);
    fs::create_directory("bin");
    WriteFile("bin/wine", kRecorder, 0755);
    ::setenv("PATH", (cwd_ + "/bin:" + oldPath_).c_str(), 1);
    Profile p;
    p.item.GrabMouse = false;
    DetachedStarter starter;
    ASSERT_EQ(RunLaunchSequence(p.item, starter).kind, LaunchResult::Started);

    std::vector<std::string> record = WaitForRecord();
    ASSERT_GE(record.size(), 2u) << "wine was not started";
    record.pop_back();
    EXPECT_EQ(record,
              (std::vector<std::string>{cwd_, cwd_ + "/bin/wine", "varnok.exe", "-novertmouse",
                                        "-2", "-width", "320", "-height", "240"}));
    EXPECT_TRUE(NoChildrenLeft());
}

TEST_F(GameStart, AFailedStartIsSilentAndLeavesNothing) {
    // Not executable, and no wine anywhere on PATH: neither start may block or report.
    WriteFile("varnok.exe", "#!/bin/sh\n", 0644);
    Profile p;
    DetachedStarter starter;
    EXPECT_EQ(RunLaunchSequence(p.item, starter).kind, LaunchResult::Started);
    WriteFile("varnok.exe", "MZ", 0644);
    ::setenv("PATH", (cwd_ + "/nothing-here").c_str(), 1);
    EXPECT_EQ(RunLaunchSequence(p.item, starter).kind, LaunchResult::Started);
    EXPECT_TRUE(NoChildrenLeft());
}
