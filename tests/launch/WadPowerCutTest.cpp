// A power cut after each system call of the WAD step: the calls that change files are recorded,
// then replayed up to each point under several models of what the disk kept (everything in
// order; a file's unsynced data lost, or cut at a 4096-byte block; names not yet synced lost
// from any point on). At every cut doom1.wad must be the old file or the chosen one, whole, the
// chosen file whole under its own name, and the old bytes still in doom1.wad or in the trash;
// the next Run must then finish the step and leave no temporary file behind. Each way through
// the step and each cut point is a row of its own, named when the step's calls have been
// counted (so this test has its own main).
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
#include "Rows.h"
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

struct CutPath {
    const char* name;
    bool refuseWadLinks; // the game directory takes no links: the step copies
    bool oldWad;         // a doom1.wad is there to be replaced
};

constexpr CutPath kPaths[] = {
    {"LinkReplacingDoom1Wad", false, true},
    {"CopyReplacingDoom1Wad", true, true},
    {"LinkWithoutDoom1Wad", false, false},
    {"CopyWithoutDoom1Wad", true, false},
};

const std::string kOld = "OLD WAD BYTES";

// Blocks of the chosen file differ, so that a copy cut at a block shows.
std::string Chosen() {
    std::string chosen(20000, '\0');
    for (size_t i = 0; i < chosen.size(); ++i)
        chosen[i] = static_cast<char>('a' + (i / 4096 + i) % 26);
    return chosen;
}

// The game directory (root, the current directory) before the step, with its trash.
void Stage(const CutPath& path, const std::string& root) {
    WriteFile("freedoom1.wad", Chosen());
    if (path.oldWad) WriteFile("doom1.wad", kOld);
    fs::create_directories(root + "/trash/files");
    fs::create_directories(root + "/trash/info");
}

std::vector<CutOp> RecordStep(const CutPath& path, const std::string& root, Trash& trash) {
    CutRecorder recorder(root, path.refuseWadLinks ? root : std::string());
    PutWadInPlace("freedoom1.wad", &trash);
    return recorder.Take();
}

// The calls the step makes on that path, counted in a scratch directory.
std::size_t CallsOf(const CutPath& path) {
    const TempDir scratch("wad-calls");
    const fs::path old = fs::current_path();
    const std::string root = fs::canonical(scratch.Path());
    fs::current_path(root);
    Stage(path, root);
    DirTrash trash(root + "/trash");
    const std::size_t calls = RecordStep(path, root, trash).size();
    fs::current_path(old);
    return calls;
}

class WadPowerCut : public InTempDir {
  public:
    WadPowerCut(const CutPath& path, std::size_t cut, std::size_t calls)
        : path_(path), cut_(cut), calls_(calls) {}
    void TestBody() override;

  private:
    CutPath path_;
    std::size_t cut_, calls_;
};

void WadPowerCut::TestBody() {
    const std::string root = fs::canonical(Dir()), trashDir = root + "/trash";
    const std::string chosen = Chosen();
    Stage(path_, root);
    DirTrash trash(trashDir);
    const Disk before = Snapshot(root);
    const std::vector<CutOp> ops = RecordStep(path_, root, trash);
    ASSERT_EQ(ops.size(), calls_) << "the step made other calls than when its rows were named";
    ASSERT_TRUE(ReadFile("doom1.wad") == chosen);
    const bool linked = std::any_of(ops.begin(), ops.end(), [&](const CutOp& o) {
        return o.kind == CutOp::Link && DirectoryOf(o.to) == root;
    });
    ASSERT_EQ(linked, !path_.refuseWadLinks);

    const auto oldKept = [&] {
        if (!path_.oldWad || ReadFile("doom1.wad") == kOld) return true;
        for (const auto& e : fs::directory_iterator(trashDir + "/files"))
            if (ReadFile(e.path()) == kOld) return true;
        return false;
    };
    const auto temporaries = [] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator("."))
            if (e.path().filename().string().starts_with(".doom1.wad."))
                found.push_back(e.path().filename());
        return found;
    };
    const std::string at =
        "cut after call " + std::to_string(cut_) + " of " + std::to_string(calls_) + ",";
    const bool finished = cut_ == calls_;
    int states = 0;
    for (const auto& [what, disk] : CutStates(before, ops)) {
        if (!what.starts_with(at)) continue;
        ++states;
        SCOPED_TRACE(what);
        Materialize(root, disk);
        const std::string wad = Exists("doom1.wad") ? ReadFile("doom1.wad") : "<none>";
        EXPECT_TRUE(finished ? wad == chosen
                             : wad == chosen || wad == (path_.oldWad ? kOld : "<none>"))
            << "doom1.wad is torn or missing (" << wad.size() << " bytes)";
        EXPECT_TRUE(ReadFile("freedoom1.wad") == chosen) << "the chosen file changed";
        EXPECT_TRUE(oldKept()) << "the old doom1.wad is lost";

        // The next Run puts the chosen file in place and leaves nothing behind.
        PutWadInPlace("freedoom1.wad", &trash);
        EXPECT_TRUE(ReadFile("doom1.wad") == chosen) << "next Run: doom1.wad not chosen";
        EXPECT_TRUE(ReadFile("freedoom1.wad") == chosen) << "next Run: the chosen file changed";
        EXPECT_TRUE(oldKept()) << "next Run: the old doom1.wad is lost";
        EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "next Run: left behind";
    }
    EXPECT_GT(states, 0) << "no state of the disk after call " << cut_;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (const CutPath& path : kPaths) {
        const std::size_t calls = CallsOf(path);
        for (std::size_t cut = 0; cut <= calls; ++cut) {
            const std::string row = RowName(std::string(path.name) + " cut after call " +
                                            std::to_string(cut) + " of " + std::to_string(calls));
            testing::RegisterTest(
                "Rows/WadPowerCut", ("EveryCutLeavesTheOldOrTheChosenFileWhole/" + row).c_str(),
                nullptr, nullptr, __FILE__, __LINE__,
                [=]() -> InTempDir* { return new WadPowerCut(path, cut, calls); });
        }
    }
    return RUN_ALL_TESTS();
}
