// The Run that replaces doom1.wad puts the old one into the user's trash where a file manager
// finds it: the home trash under XDG_DATA_HOME, or the trash at the top of another file system;
// where no trash takes it, it is deleted and the launch goes on.
#include <QDateTime>
#include <QUrl>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "MainTestSupport.h"
#include "launch/LaunchSequence.h"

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
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    Run();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(ReadFile(game_ / "doom1.wad"), "NEW");
    const fs::path trash = dataHome_ / "Trash";
    EXPECT_EQ(Names(trash / "files"), std::vector<std::string>{"doom1.wad"});
    EXPECT_EQ(ReadFile(trash / "files" / "doom1.wad"), kOld);

    const std::string info = ReadFile(trash / "info" / "doom1.wad.trashinfo");
    const std::string path = fs::canonical(game_).string() + "/doom1.wad";
    const std::string head =
        "[Trash Info]\nPath=" +
        QUrl::toPercentEncoding(QByteArray::fromStdString(path), "/").toStdString() +
        "\nDeletionDate=";
    ASSERT_EQ(info.substr(0, head.size()), head);
    EXPECT_NE(head.find("/My%20Games/Var%25nok/doom1.wad\n"), std::string::npos);
    ASSERT_EQ(info.size(), head.size() + 20) << info;
    EXPECT_EQ(info.back(), '\n');
    const QDateTime deleted = QDateTime::fromString(
        QString::fromStdString(info.substr(head.size(), 19)), u"yyyy-MM-ddTHH:mm:ss");
    ASSERT_TRUE(deleted.isValid()) << info;
    EXPECT_LE(before, deleted);
    EXPECT_LE(deleted, after);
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
