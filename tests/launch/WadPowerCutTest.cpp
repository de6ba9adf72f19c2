// A power cut after each system call of the WAD step: the calls that change files are recorded,
// then replayed up to each point under several models of what the disk kept (everything in
// order; a file's unsynced data lost, or cut at a 4096-byte block; names not yet synced lost
// from any point on). At every cut doom1.wad must be the old file or the chosen one, whole, the
// chosen file whole under its own name, and the old bytes still in doom1.wad or in the trash;
// the next Run must then finish the step and leave no temporary file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InTempDir.h"
#include "PowerCutReplay.h"
#include "launch/WadStep.h"
#include "platform/FileIo.h"

using namespace vfe;
using namespace vfe::test;
namespace fs = std::filesystem;

namespace {

class DirTrash : public Trash {
  public:
    explicit DirTrash(std::string dir) : dir_(std::move(dir)) {}
    TrashedFile Link(const std::string& path) override {
        return LinkIntoTrashDir(path, dir_, "[Trash Info]\nPath=" + path + "\n");
    }

  private:
    std::string dir_;
};

struct CutCase {
    const char* name;
    bool refuseWadLinks; // the game directory takes no links: the step copies
    bool oldWad;         // a doom1.wad is there to be replaced
};

class WadPowerCut : public InTempDir, public testing::WithParamInterface<CutCase> {};

TEST_P(WadPowerCut, EveryCutLeavesTheOldOrTheChosenFileWhole) {
    const std::string root = fs::canonical(Dir()), trashDir = root + "/trash";
    // Blocks of the chosen file differ, so that a copy cut at a block shows.
    std::string chosen(20000, '\0');
    for (size_t i = 0; i < chosen.size(); ++i)
        chosen[i] = static_cast<char>('a' + (i / 4096 + i) % 26);
    const std::string old = "OLD WAD BYTES";
    WriteFile("freedoom1.wad", chosen);
    if (GetParam().oldWad) WriteFile("doom1.wad", old);
    fs::create_directories(trashDir + "/files");
    fs::create_directories(trashDir + "/info");
    DirTrash trash(trashDir);

    const Disk before = Snapshot(root);
    std::vector<CutOp> ops;
    {
        CutRecorder recorder(root, GetParam().refuseWadLinks ? root : std::string());
        PutWadInPlace("freedoom1.wad", &trash);
        ops = recorder.Take();
    }
    ASSERT_EQ(ReadFile("doom1.wad"), chosen);
    const bool linked = std::any_of(ops.begin(), ops.end(), [&](const CutOp& o) {
        return o.kind == CutOp::Link && DirectoryOf(o.to) == root;
    });
    ASSERT_EQ(linked, !GetParam().refuseWadLinks);

    const auto oldKept = [&] {
        if (!GetParam().oldWad || ReadFile("doom1.wad") == old) return true;
        for (const auto& e : fs::directory_iterator(trashDir + "/files"))
            if (ReadFile(e.path()) == old) return true;
        return false;
    };
    const auto temporaries = [] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator("."))
            if (e.path().filename().string().starts_with(".doom1.wad."))
                found.push_back(e.path().filename());
        return found;
    };
    std::string report;
    for (const auto& [what, disk] : CutStates(before, ops)) {
        Materialize(root, disk);
        const std::string count = std::to_string(ops.size());
        const bool finished = what.starts_with("cut after call " + count + " of " + count + ",");
        const std::string wad = Exists("doom1.wad") ? ReadFile("doom1.wad") : "<none>";
        if (finished ? wad != chosen : wad != chosen && wad != (GetParam().oldWad ? old : "<none>"))
            report += what + ": doom1.wad is torn or missing (" + std::to_string(wad.size()) +
                      " bytes)\n";
        if (ReadFile("freedoom1.wad") != chosen) report += what + ": the chosen file changed\n";
        if (!oldKept()) report += what + ": the old doom1.wad is lost\n";

        // The next Run puts the chosen file in place and leaves nothing behind.
        PutWadInPlace("freedoom1.wad", &trash);
        if (ReadFile("doom1.wad") != chosen) report += what + ", next Run: doom1.wad not chosen\n";
        if (ReadFile("freedoom1.wad") != chosen)
            report += what + ", next Run: the chosen file changed\n";
        if (!oldKept()) report += what + ", next Run: the old doom1.wad is lost\n";
        if (!temporaries().empty())
            report += what + ", next Run: " + temporaries()[0] + " left behind\n";
    }
    EXPECT_EQ(report.substr(0, 4000), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, WadPowerCut,
                         testing::Values(CutCase{"LinkReplacingDoom1Wad", false, true},
                                         CutCase{"CopyReplacingDoom1Wad", true, true},
                                         CutCase{"LinkWithoutDoom1Wad", false, false},
                                         CutCase{"CopyWithoutDoom1Wad", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
