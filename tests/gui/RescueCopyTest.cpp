// A save that fails drops nothing: the exit keeps the profiles in a rescue copy in the user's
// state directory and says where, and the next start that can write the store brings them back
// as unsaved edits, which its exit writes before the copy goes.
#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "MainTestSupport.h"
#include "NeedsRoot.h"
#include "Rows.h"
#include "platform/FileIo.h"
#include "platform/FileLock.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreFiles.h"
#include "profiles/StoreRescue.h"
#include "profiles/StoreSeen.h"

namespace vfe::test {
namespace {

// The ways a store's save fails here: the file read-only, the disk full, the sync refused, and
// another writer holding the writers' turn past the save's deadline.
enum class Fault { ReadOnlyStore, FullDisk, SyncFails, LockHeld };

const char* FaultName(Fault fault) {
    switch (fault) {
    case Fault::ReadOnlyStore:
        return "read-only store";
    case Fault::FullDisk:
        return "full disk";
    case Fault::SyncFails:
        return "sync fails";
    case Fault::LockHeld:
        return "lock held by another writer";
    }
    return "";
}

// How the box's cause line begins for each: the save failed by that fault and no other.
std::string CauseStart(Fault fault) {
    switch (fault) {
    case Fault::ReadOnlyStore:
        return "The store is read-only.";
    case Fault::FullDisk:
        return "The disk is full.";
    case Fault::SyncFails:
        return "The disk reported an input/output error.";
    case Fault::LockHeld:
        return "Another program holds the store's lock";
    }
    return "";
}

// The directory whose files the seam makes fail; the state directory lies elsewhere, so the copy
// is written as on a machine whose game directory alone is full or failing.
std::string faultyDir;
FileCalls system = SystemCalls();

bool InFaultyDir(int fd) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0) return false;
    const std::string_view named(path, static_cast<size_t>(n));
    return named == faultyDir || named.starts_with(faultyDir + "/");
}

class RescueCopyTest : public MainWindowFixture {
  protected:
    std::string StorePath() const { return storePath_.string(); }
    std::string Copy() const { return RescuePath(StorePath(), "_player"); }

    // Adds a profile through the list command: an edit that only the exit's save keeps.
    void AddProfile(const char* name) {
        dialogs.promptAnswers.push_back(QString::fromLatin1(name));
        window->AddButtonClick();
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> names;
        for (int n = 0; n < Configs().Count(); ++n)
            names.push_back(Configs().Items(n).Name);
        return names;
    }
    // Opens the window and lets the loop run once, as the real start does after it shows.
    void Start() {
        Open();
        QCoreApplication::processEvents();
    }
    // The exit, with the store's save failing by fault (a read-only store was made so before the
    // start: a change of its mode since is a change of the file).
    void FailingExit(Fault fault) {
        faultyDir = dir_.string();
        switch (fault) {
        case Fault::ReadOnlyStore:
        case Fault::LockHeld:
            break;
        case Fault::FullDisk:
            Calls().write = [](int fd, const void* bytes, size_t size) -> ssize_t {
                if (!InFaultyDir(fd)) return system.write(fd, bytes, size);
                errno = ENOSPC;
                return -1;
            };
            break;
        case Fault::SyncFails:
            Calls().fsync = [](int fd) {
                if (!InFaultyDir(fd)) return system.fsync(fd);
                errno = EIO;
                return -1;
            };
            break;
        }
        // The turn as another launcher's save holds it: its own open of the lock file (and of the
        // store), whose write lock shuts this process's save out as any other process's.
        LockedFile writer;
        if (fault == Fault::LockHeld) {
            ASSERT_EQ(writer.Take(StorePath(), kStoreLock), 0);
        }
        Close();
        Calls() = system;
        ::chmod(storePath_.c_str(), 0644);
    }
    std::string WriteBoxStart() const {
        return WriteErrorText(StorePath(), "Unable to write to " + StorePath());
    }
    QString KeptLine() const {
        return QString::fromStdString("\rYour profiles were kept in " + Copy() +
                                      "; the next start brings them back.");
    }
    // A store of one profile in the place of whatever was there: the next start adds the kept
    // "Gamma" after its own, the exit writes both and the copy goes.
    void ExpectGammaAddedToANewStore() {
        std::filesystem::remove(storePath_);
        WriteStore(StoreText({"Alpha"}, 0));
        dialogs.boxes.clear();
        Start();
        EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha", "Gamma"}));
        Close();
        EXPECT_EQ(StoreValue(Store(), "Name_1"), "Gamma");
        EXPECT_FALSE(Exists(Copy()));
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

class FaultRows : public RescueCopyTest, public testing::WithParamInterface<Fault> {};

TEST_P(FaultRows, AFailedSaveKeepsTheProfilesAndTheNextStartBringsThemBackAsEdits) {
    const Fault fault = GetParam();
    const std::string before = StoreText({"Alpha", "Beta"}, 0);
    WriteStore(before);
    if (fault == Fault::ReadOnlyStore) ::chmod(storePath_.c_str(), 0444);
    Start();
    AddProfile("Gamma");
    FailingExit(fault);

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const QString box = dialogs.boxes[0].text;
    EXPECT_TRUE(box.startsWith(QString::fromStdString(WriteBoxStart() + "\r" + CauseStart(fault))))
        << box.toStdString();
    EXPECT_TRUE(box.endsWith(KeptLine())) << box.toStdString();
    EXPECT_EQ(Store(), before);
    EXPECT_EQ(DirectoryOf(Copy()), (stateHome_ / "VarnokFE").string());
    EXPECT_EQ(Mode(Copy()), 0600u);
    EXPECT_EQ(Mode(DirectoryOf(Copy())), 0700u);

    Start();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(List()->SelectedRow(), 2) << "the row selected when the copy was made";
    EXPECT_TRUE(Modified());
    EXPECT_EQ(Status(), "Modified. Press the save button to save changes.");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].icon, TDialogs::Icon::None);
    EXPECT_EQ(dialogs.boxes[1].caption, "Varnok Front-End 1.0");
    EXPECT_TRUE(dialogs.boxes[1].text.contains(QString::fromStdString(Copy())));
    EXPECT_TRUE(Exists(Copy())) << "kept until a save has written them";

    Close();
    EXPECT_EQ(dialogs.boxes.size(), 2u) << "the exit wrote the store";
    EXPECT_EQ(StoreValue(Store(), "Count"), "3");
    EXPECT_EQ(StoreValue(Store(), "Name_2"), "Gamma");
    EXPECT_FALSE(Exists(Copy()));
}

// The first exit ever failed, so there is still no store: the next start that can make one
// brings the profiles back all the same.
TEST_F(RescueCopyTest, AFirstSaveThatFailedIsBroughtBackWhereThereIsNoStoreYet) {
    ASSERT_FALSE(Exists(StorePath()));
    Start();
    const std::vector<std::string> first = Rows();
    AddProfile("Gamma");
    FailingExit(Fault::FullDisk);
    ASSERT_FALSE(Exists(StorePath()));
    ASSERT_TRUE(Exists(Copy()));

    Start();
    std::vector<std::string> rows = first;
    rows.push_back("Gamma");
    EXPECT_EQ(Rows(), rows);
    EXPECT_TRUE(Modified());
    Close();
    EXPECT_EQ(StoreValue(Store(), "Name_" + std::to_string(rows.size() - 1)), "Gamma");
    EXPECT_FALSE(Exists(Copy()));
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultRows,
                         testing::Values(Fault::ReadOnlyStore, Fault::FullDisk, Fault::SyncFails,
                                         Fault::LockHeld),
                         [](const auto& info) { return RowName(FaultName(info.param)); });

// A start that could not save them either leaves the copy as it is and says nothing; when its
// own exit fails too, the copy keeps the profiles it held and takes this run's new ones beside.
TEST_F(RescueCopyTest, AStartThatCannotWriteLeavesTheCopyAndItsFailedExitAddsToIt) {
    WriteStore(StoreText({"Alpha", "Beta"}, 0));
    ::chmod(storePath_.c_str(), 0444);
    Open();
    AddProfile("Gamma");
    Close();
    const std::string kept = ReadFile(Copy());
    ASSERT_FALSE(kept.empty());

    dialogs.boxes.clear();
    Start();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_FALSE(Modified());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(ReadFile(Copy()), kept);
    AddProfile("Delta");
    Close();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.endsWith(KeptLine()));

    ::chmod(storePath_.c_str(), 0644);
    dialogs.boxes.clear();
    Start();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Delta"}));
    Close();
    EXPECT_EQ(StoreValue(Store(), "Count"), "4");
    EXPECT_FALSE(Exists(Copy()));
}

// Where the user's section still is the one the copy was made against, the rescued list replaces
// the loaded one (a deletion stays deleted); where it changed since, nothing of either is lost:
// the rescued profiles that equal no loaded one follow the loaded ones.
const std::string kOriginal = StoreText({"Alpha", "Beta"}, 0);

struct RescuedListRow {
    const char* name;
    std::string storeMeanwhile; // empty: the store as the copy was made against
    std::vector<std::string> rows;
};

class RescuedListRows : public RescueCopyTest,
                        public testing::WithParamInterface<RescuedListRow> {};

TEST_P(RescuedListRows, TheRescuedListReplacesAnUnchangedSectionAndJoinsAChangedOne) {
    const RescuedListRow& c = GetParam();
    const std::string original = kOriginal;
    WriteStore(original);
    ::chmod(storePath_.c_str(), 0444);
    Open();
    dialogs.promptAnswers.push_back("Alpha2");
    window->RenameButtonClick();
    List()->SelectRow(1);
    dialogs.confirmAnswers.push_back(true);
    window->DelButtonClick();
    AddProfile("Gamma");
    Close();
    ASSERT_TRUE(Exists(Copy()));

    ::chmod(storePath_.c_str(), 0644);
    if (!c.storeMeanwhile.empty()) WriteStore(c.storeMeanwhile);
    dialogs.boxes.clear();
    Start();
    EXPECT_EQ(Rows(), c.rows);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const bool joined = c.rows.size() > 2;
    EXPECT_EQ(dialogs.boxes[0].text.contains("2 profiles that an earlier exit"), joined)
        << dialogs.boxes[0].text.toStdString();
    Close();
    EXPECT_EQ(StoreValue(Store(), "Count"), std::to_string(c.rows.size()));
    EXPECT_FALSE(Exists(Copy()));
}

INSTANTIATE_TEST_SUITE_P(Rows, RescuedListRows,
                         testing::ValuesIn(std::vector<RescuedListRow>{
                             {"the section as it was", "", {"Alpha2", "Gamma"}},
                             {"another user's section changed",
                              kOriginal + "[Configs_guest]\r\nCount=1\r\nName_0=Guest\r\n",
                              {"Alpha2", "Gamma"}},
                             {"another launcher of the user saved since",
                              StoreText({"Alpha", "Beta", "Delta"}, 0),
                              {"Alpha", "Beta", "Delta", "Alpha2", "Gamma"}},
                         }),
                         VFE_ROW_NAMES(name));

// Another launcher of the user saved since this one started: an exit that edited writes nothing
// over it, keeps its profiles and says why; the next start adds them after those of the store.
// One that edited nothing leaves the store as the other left it, and keeps nothing.
class EditedRows : public RescueCopyTest, public testing::WithParamInterface<bool> {};

TEST_P(EditedRows, AnExitRefusedOverAnotherLauncherOfTheUserKeepsItsProfilesToAdd) {
    const bool edited = GetParam();
    WriteStore(StoreText({"Alpha", "Beta"}, 0));
    Start();
    if (edited) AddProfile("Gamma");
    {
        // The other launcher: its own load, an edit and its save, through the writers' turn.
        TConfigCollection configs;
        int32_t last = 0;
        TStoreSeen seen;
        ASSERT_EQ(LoadStore(StorePath(), "_player", configs, last, &seen), std::nullopt);
        configs.Add().Name = "Delta";
        ASSERT_EQ(SaveStore(StorePath(), "_player", configs, 0, &seen, SinceLoad::Changed),
                  std::nullopt);
    }
    const std::string theirs = Store();
    Close();
    EXPECT_EQ(Store(), theirs);
    if (!edited) {
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_FALSE(Exists(Copy()));
        return;
    }
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
              WriteBoxStart() +
                  "\rAnother launcher of yours saved its profiles here since this one "
                  "started; they were not written over." +
                  KeptLine().toStdString());
    ASSERT_TRUE(Exists(Copy()));

    Start();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha", "Beta", "Delta", "Gamma"}));
    EXPECT_TRUE(Modified());
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_TRUE(dialogs.boxes[1].text.contains("1 profile that an earlier exit"))
        << dialogs.boxes[1].text.toStdString();
    Close();
    EXPECT_EQ(dialogs.boxes.size(), 2u) << "the exit wrote the store";
    EXPECT_EQ(StoreValue(Store(), "Count"), "4");
    EXPECT_EQ(StoreValue(Store(), "Name_2"), "Delta");
    EXPECT_EQ(StoreValue(Store(), "Name_3"), "Gamma");
    EXPECT_FALSE(Exists(Copy()));
}

INSTANTIATE_TEST_SUITE_P(Rows, EditedRows, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "this_one_edited" : "nothing_edited");
});

// A store the start could not read is never written over: the exit keeps the profiles and says
// why, and once the store reads again its profiles stay and the rescued new ones join them.
TEST_F(RescueCopyTest, AStoreTheStartCouldNotReadKeepsTheProfilesUntilItReadsAgain) {
    std::filesystem::create_directory(storePath_);
    Open();
    ASSERT_EQ(dialogs.boxes.size(), 1u) << "the read's own box";
    AddProfile("Gamma");
    Close();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    const std::string text = dialogs.boxes[1].text.toStdString();
    // The box's own text, the cause in words, then where the profiles are.
    const std::string kept = KeptLine().toStdString();
    EXPECT_TRUE(text.starts_with(WriteBoxStart() + "\r")) << text;
    EXPECT_TRUE(text.ends_with(kept)) << text;
    EXPECT_GT(text.size(), WriteBoxStart().size() + 1 + kept.size()) << "no cause: " << text;

    // The failed read gave no profile; the copy knows nothing of the store's section.
    ExpectGammaAddedToANewStore();
}

// Another user's link at the store, which the start does not follow: the copy belongs to the
// store's own name, not to what the link points at, so the start after the link is gone finds it.
TEST_F(RescueCopyTest, ACopyMadeBehindAnotherUsersLinkIsBroughtBackOnceTheLinkIsGone) {
    VFE_NEEDS_ROOT("a link of another user's at the store");
    const std::string elsewhere = (dir_ / "elsewhere.ini").string();
    WriteFile(elsewhere, "", 0600);
    ASSERT_EQ(::symlink(elsewhere.c_str(), storePath_.c_str()), 0);
    ASSERT_EQ(::lchown(storePath_.c_str(), 54321, 54321), 0);
    Open();
    ASSERT_EQ(dialogs.boxes.size(), 1u) << "the read's own box";
    AddProfile("Gamma");
    Close();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_TRUE(dialogs.boxes[1].text.toStdString().ends_with(KeptLine().toStdString()))
        << dialogs.boxes[1].text.toStdString();

    ExpectGammaAddedToANewStore();
    EXPECT_EQ(ReadFile(elsewhere), "");
}

TEST_F(RescueCopyTest, ACopyThatCannotBeWrittenEitherIsSaidSo) {
    // A file where the state directory should be.
    const std::string blocked = (dir_ / "state-file").string();
    WriteFile(blocked, "");
    ::setenv("XDG_STATE_HOME", blocked.c_str(), 1);
    WriteStore(StoreText({"Alpha"}, 0));
    ::chmod(storePath_.c_str(), 0444);
    Open();
    AddProfile("Gamma");
    Close();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const std::string text = dialogs.boxes[0].text.toStdString();
    EXPECT_TRUE(text.starts_with(WriteBoxStart())) << text;
    EXPECT_TRUE(text.ends_with("\rYour profiles could not be kept either (" + blocked +
                               "/VarnokFE: Not a directory): the edits of this run are lost."))
        << text;
}

// The end of a session without a display keeps them too, with no box.
TEST_F(RescueCopyTest, TheExitWithoutADisplayKeepsTheCopy) {
    WriteStore(StoreText({"Alpha"}, 0));
    ::chmod(storePath_.c_str(), 0444);
    Open();
    AddProfile("Gamma");
    window->FormDestroyWithoutDisplay();
    window.reset();
    EXPECT_TRUE(dialogs.boxes.empty());
    ::chmod(storePath_.c_str(), 0644);
    Start();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Alpha", "Gamma"}));
}

} // namespace
} // namespace vfe::test
