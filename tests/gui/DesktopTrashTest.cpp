// The Run that replaces doom1.wad puts the old one into the user's trash where a file manager
// finds it: the home trash under XDG_DATA_HOME, or the trash at the top of another file system;
// where no trash takes it, it is deleted and the launch goes on.
#include <QUrl>
#include <ctime>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "MainTestSupport.h"
#include "launch/LaunchSequence.h"
#include "platform/DesktopTrash.h"

namespace vfe::test {

namespace {

namespace fs = std::filesystem;

class DesktopTrashTest : public MainWindowFixture {
  protected:
    // A game directory whose name needs escaping in the info file, made current, with a game,
    // an old doom1.wad and a profile that chooses another WAD.
    void PutGameDir() {
        game_ = dir_ / "My Games" / "Var%nok";
        fs::create_directories(game_);
        fs::current_path(game_);
        WriteFile(game_ / "varnok.exe", "#!/bin/sh\n");
        WriteFile(game_ / "doom1.wad", kOld);
        WriteFile(game_ / "e1.wad", "NEW");
        WriteStore(StoreText({"Alpha"}, 0, {"Wad_0=" + (game_ / "e1.wad").string()}));
    }
    void Run() {
        Open();
        Activate();
        Key(List(), Qt::Key_Return);
    }
    const std::string kOld = std::string("IWAD\0\xff old", 10);
    fs::path game_;
};

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(DesktopTrashTest, RunPutsTheOldDoom1WadIntoTheHomeTrashWithItsInfo) {
    PutGameDir();
    // A fixed moment whose fields all differ, so that a date with one field in another's place
    // cannot pass.
    static const std::time_t moment = [] {
        std::tm t{};
        t.tm_year = 2027 - 1900, t.tm_mon = 10, t.tm_mday = 25;
        t.tm_hour = 13, t.tm_min = 47, t.tm_sec = 59, t.tm_isdst = -1;
        return std::mktime(&t);
    }();
    TDesktopTrash dated([] { return moment; });
    trash = &dated;
    Run();

    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(ReadFile(game_ / "doom1.wad"), "NEW");
    const fs::path trashDir = dataHome_ / "Trash";
    EXPECT_EQ(Names(trashDir / "files"), std::vector<std::string>{"doom1.wad"});
    EXPECT_EQ(ReadFile(trashDir / "files" / "doom1.wad"), kOld);

    const std::string info = ReadFile(trashDir / "info" / "doom1.wad.trashinfo");
    const std::string path = fs::canonical(game_).string() + "/doom1.wad";
    EXPECT_EQ(info,
              "[Trash Info]\nPath=" +
                  QUrl::toPercentEncoding(QByteArray::fromStdString(path), "/").toStdString() +
                  "\nDeletionDate=2027-11-25T13:47:59\n");
    EXPECT_NE(info.find("/My%20Games/Var%25nok/doom1.wad\n"), std::string::npos);
}

TEST_F(DesktopTrashTest, ATrashThatRefusesLetsTheOldFileBeDeletedAndTheGameStart) {
    PutGameDir();
    WriteFile(dataHome_ / "Trash", "not a directory");
    Run();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(ReadFile(game_ / "doom1.wad"), "NEW");
    EXPECT_EQ(ReadFile(game_ / "e1.wad"), "NEW");
    EXPECT_EQ(Names(game_),
              (std::vector<std::string>{".doomrc", "doom1.wad", "e1.wad", "varnok.exe"}));
    EXPECT_EQ(Names(dataHome_), std::vector<std::string>{"Trash"});
}

// A game directory on a file system of its own (a tmpfs in a child's mount namespace): the old
// file goes to that file system's top directory, into the administrator's shared .Trash/<uid>
// when there is a proper one, else into .Trash-<uid>, with a path relative to the top.
TEST_F(DesktopTrashTest, OnAnotherFileSystemTheTopDirectoryTrashTakesIt) {
    const fs::path mount = dir_ / "medium";
    fs::create_directory(mount);
    const std::string result = InChild(
        [&] {
            return ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("vfe", mount.c_str(), "tmpfs", 0, "size=1m") == 0;
        },
        [&] {
            std::string out;
            const std::string uid = std::to_string(::geteuid());
            for (const char* shared : {"none", "sticky", "not sticky"}) {
                fs::remove_all(mount / ".Trash");
                fs::remove_all(mount / (".Trash-" + uid));
                if (std::string(shared) != "none") {
                    fs::create_directory(mount / ".Trash");
                    ::chmod((mount / ".Trash").c_str(),
                            std::string(shared) == "sticky" ? 01777 : 0777);
                }
                // Fresh files: doom1.wad is another name of the last run's e1.wad.
                fs::remove_all(mount / "games");
                fs::create_directories(mount / "games");
                fs::current_path(mount / "games");
                WriteFile("varnok.exe", "#!/bin/sh\n");
                WriteFile("doom1.wad", "OLD");
                WriteFile("e1.wad", "NEW");
                Profile p;
                p.item.Wad = "e1.wad";
                RecordingStarter starter;
                RunLaunchSequence(p.item, starter, &UserTrash());
                const fs::path trash = std::string(shared) == "sticky" ? mount / ".Trash" / uid
                                                                       : mount / (".Trash-" + uid);
                const std::string info = ReadFile(trash / "info" / "doom1.wad.trashinfo");
                out += std::string(shared) + ":" + ReadFile("doom1.wad") + "," +
                       ReadFile(trash / "files" / "doom1.wad") + "," +
                       info.substr(0, info.find("\nDeletionDate=")) + ";";
                fs::current_path("/");
            }
            ::umount(mount.c_str());
            return out;
        });
    if (result == "<setup failed>") GTEST_SKIP() << "no tmpfs mount in a mount namespace here";
    EXPECT_EQ(result, "none:NEW,OLD,[Trash Info]\nPath=games/doom1.wad;"
                      "sticky:NEW,OLD,[Trash Info]\nPath=games/doom1.wad;"
                      "not sticky:NEW,OLD,[Trash Info]\nPath=games/doom1.wad;");
    EXPECT_TRUE(Names(dataHome_).empty()) << "the home trash took a file of another file system";
}

} // namespace vfe::test
