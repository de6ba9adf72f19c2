// A power cut after each system call of a save, on every path the save takes: the calls that
// change files are recorded, then replayed up to each point under several models of what the
// disk kept (everything in order; unsynced data lost; unsynced data cut at a 4096-byte block;
// names not yet synced lost from any point on). The next start's recovery must leave the old
// store or the new one, whole, and a save that returned must survive; so must another save that
// comes first (it sets the cut right before it reads). A cut during the
// recovery itself is replayed the same way. Also: a failing fsync at each point of each path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "NeedsRoot.h"
#include "PowerCutReplay.h"
#include "StoreTestSupport.h"
#include "platform/FileIo.h"
#include "platform/InPlaceRewrite.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreFiles.h"
#include "profiles/StoreSeen.h"

using namespace vfe;
using namespace vfe::test;
namespace fs = std::filesystem;

namespace {

// Stores of several 4096-byte blocks, so that a write cut at a block shows.
constexpr int kOldCount = 6, kNewCount = 8;

struct SaveCase {
    const char* name;
    bool otherOwner;  // the store belongs to another user: rewritten in place
    bool refusingDir; // its directory refuses new files (as nobody): in place
};

std::string Save(const std::string& store, int count, int salt) {
    TConfigCollection configs;
    FillDistinct(configs, count, salt);
    return MessageOf(SaveConfigs(store, "_player", configs, 0));
}

// The bytes Save(store, count, salt) writes over a store saved by Save(store, kOldCount, 1).
std::string Bytes(int count, int salt) {
    TConfigCollection before, after;
    FillDistinct(before, kOldCount, 1);
    FillDistinct(after, count, salt);
    return SavedStoreBytes(SavedStoreBytes("", "_player", before, 0), "_player", after, 0);
}

// The whole check, as the user the case runs as; "" when every state was old or new.
std::string CheckCuts(const std::string& root, const std::string& store) {
    const std::string old = ReadFile(store);
    const Disk before = Snapshot(root);
    std::vector<CutOp> ops;
    {
        CutRecorder recorder(root);
        if (std::string failure = Save(store, kNewCount, 2); !failure.empty()) return failure;
        ops = recorder.Take();
    }
    const std::string saved = ReadFile(store);
    if (saved == old) return "the save changed nothing";

    std::string report;
    int states = 0, recoveries = 0;
    auto check = [&](const std::string& what, bool finished) {
        const int error = RecoverInterruptedRewrite(store, kStoreJournal, kStoreLock);
        const std::string now = Exists(store) ? ReadFile(store) : "<no store>";
        if (error) report += what + ": recovery failed with errno " + std::to_string(error) + "\n";
        if (finished ? now != saved : now != old && now != saved)
            report += what + ": the store is neither " + (finished ? "" : "the old nor ") +
                      "the new one (" + std::to_string(now.size()) + " bytes)\n";
    };
    for (const auto& [what, disk] : CutStates(before, ops)) {
        ++states;
        const bool finished =
            what.starts_with("cut after call " + std::to_string(ops.size()) + " ");
        Materialize(root, disk);
        // The recovery itself cut at each of its calls, then run again at the next start.
        const Disk torn = Snapshot(root);
        std::vector<CutOp> recovery;
        {
            CutRecorder recorder(root);
            RecoverInterruptedRewrite(store, kStoreJournal, kStoreLock);
            recovery = recorder.Take();
        }
        if (!recovery.empty()) {
            ++recoveries;
            for (const auto& [inner, state] : CutStates(torn, recovery)) {
                Materialize(root, state);
                check(what + ", recovery " + inner, finished);
            }
        }
        Materialize(root, disk);
        check(what, finished);
        // Someone else starts and saves first: that save sets the cut right before it reads,
        // keeps this user's old or new profiles, and adds its own.
        Materialize(root, disk);
        {
            TConfigCollection configs, other;
            int32_t last = 0;
            TStoreSeen seen;
            FillDistinct(other, 2, 9);
            if (LoadStore(store, "_other", configs, last, &seen) ||
                SaveStore(store, "_other", other, 0, &seen, SinceLoad::Changed))
                report += what + ": another's start and save failed\n";
            const std::string now = ReadFile(store);
            if (now != SavedStoreBytes(old, "_other", other, 0) &&
                now != SavedStoreBytes(saved, "_other", other, 0))
                report += what + ": another's save did not build on the old or the new store\n";
        }
    }
    // A rewrite in place (which cuts the store to its new size at the end) has states that
    // only the recovery sets right.
    const bool journaled = std::any_of(ops.begin(), ops.end(),
                                       [](const CutOp& o) { return o.kind == CutOp::Truncate; });
    if (states < 20 || (journaled && recoveries == 0)) report += "the cuts found nothing to test\n";
    return report.empty() ? "" : report.substr(0, 4000);
}

class StorePowerCut : public testing::TestWithParam<SaveCase> {
  protected:
    void SetUp() override {
        root_ = dir_.Path();
        state_ = dir_ / "state";
        ::mkdir(state_.c_str(), 0755);
        ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
        const SaveCase& c = GetParam();
        gameDir_ = c.refusingDir ? dir_ / "shut" : root_;
        if (c.refusingDir) ::mkdir(gameDir_.c_str(), 0755);
        store_ = gameDir_ + "/VarnokFE.ini";
        ASSERT_EQ(Save(store_, kOldCount, 1), "");
        if (c.otherOwner || c.refusingDir) {
            VFE_NEEDS_ROOT("the store is given to another user");
            ASSERT_EQ(::chown(store_.c_str(), kNobody, kNobody), 0);
            ::chmod(store_.c_str(), 0664);
        }
        if (c.refusingDir) {
            ASSERT_EQ(::chown(state_.c_str(), kNobody, kNobody), 0);
            ::chmod(gameDir_.c_str(), 0555);
        }
    }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

    // As the case's user: nobody for the directory that refuses new files.
    std::string AsCaseUser(const std::function<std::string()>& fn) {
        return GetParam().refusingDir ? RunAs(kNobody, kNobody, fn) : fn();
    }

    TempDir dir_;
    std::string root_, state_, gameDir_, store_;
};

TEST_P(StorePowerCut, EveryCutLeavesTheOldOrTheNewStore) {
    EXPECT_EQ(AsCaseUser([&] { return CheckCuts(root_, store_); }), "");
    if (GetParam().otherOwner || GetParam().refusingDir) {
        struct stat st {};
        ASSERT_EQ(::stat(store_.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody) << "the store keeps its owner";
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
}

// The n-th fsync of the save fails, for each n: the save reports it and the store is the old
// one, or the failure came too late to matter and the save is whole.
TEST_P(StorePowerCut, AFailingSyncAtAnyPointKeepsTheOldStore) {
    const std::string report = AsCaseUser([&] {
        const std::string old = ReadFile(store_);
        std::string out;
        static int failAt, seen;
        int failures = 0;
        for (failAt = 1;; ++failAt) {
            seen = 0;
            const FileCalls system = Calls();
            Calls().fsync = [](int fd) {
                if (++seen == failAt) {
                    errno = EIO;
                    return -1;
                }
                return ::fsync(fd);
            };
            const std::string result = Save(store_, kNewCount, 2 + failAt);
            Calls() = system;
            RecoverInterruptedRewrite(store_, kStoreJournal, kStoreLock);
            const std::string now = ReadFile(store_);
            if (seen < failAt) break; // every sync of the save passed
            if (!result.empty()) {
                // A failure before the new bytes took the old ones' place keeps the old store;
                // one after it (the directory's sync of the rename) cannot take it back.
                failures += now == old;
                if (result != "Unable to write to " + store_) out += "wrong message: " + result;
                if (now != old && now != Bytes(kNewCount, 2 + failAt))
                    out += "sync " + std::to_string(failAt) + ": store torn\n";
                if (now != old) Save(store_, kOldCount, 1);
            } else if (now == old) {
                out += "sync " + std::to_string(failAt) + ": success reported, nothing saved\n";
            } else {
                // A save that went through is the next one's old store.
                Save(store_, kOldCount, 1);
            }
            for (const auto& e : fs::directory_iterator(gameDir_))
                if (e.is_regular_file() && e.path().filename() != "VarnokFE.ini")
                    out += "sync " + std::to_string(failAt) + " left " + e.path().string() + "\n";
        }
        if (failures == 0) out += "no failing sync kept the old store\n";
        return out;
    });
    EXPECT_EQ(report, "");
}

INSTANTIATE_TEST_SUITE_P(Paths, StorePowerCut,
                         testing::Values(SaveCase{"OwnStoreReplaced", false, false},
                                         SaveCase{"AnotherUsersStoreInPlace", true, false},
                                         SaveCase{"DirectoryRefusingNewFiles", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
