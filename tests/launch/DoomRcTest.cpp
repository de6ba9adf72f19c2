// The .doomrc bytes for the defaults and for odd values, and the writer's failures on real files.
#include "launch/DoomRc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "InTempDir.h"
#include "Rows.h"
#include "StoreTestSupport.h"
#include "platform/FileIo.h"
#include "platform/IoError.h"

using namespace vfe;
using namespace vfe::test;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "text after the last CRLF";
    return lines;
}

class DoomRcFile : public InTempDir {};

// No two places alike, so that a cut anywhere else than after the 80th character shows.
const std::string kMacro300 = [] {
    std::string s;
    for (int i = 0; s.size() < 300; ++i)
        s += std::to_string(i) + ",";
    return s.substr(0, 300);
}();

} // namespace

TEST(DoomRcText, DefaultsGiveTheFixtureBytes) {
    Profile p;
    const std::string expected = ReadFile(VFE_FIXTURES_DIR "/doomrc-default.bin");
    ASSERT_EQ(expected.size(), 1228u);
    EXPECT_EQ(DoomRcText(p.item), expected);
}

struct DoomRcValueRow {
    const char* what;
    std::function<void(TConfigItem&)> change;
    int line; // 1-based
    std::string expected;
};

class DoomRcValueRows : public testing::TestWithParam<DoomRcValueRow> {};

TEST_P(DoomRcValueRows, ValuesAreWrittenAsStoredWithoutClampingOrEscaping) {
    const DoomRcValueRow& c = GetParam();
    Profile base;
    const std::vector<std::string> defaults = Lines(DoomRcText(base.item));
    ASSERT_EQ(defaults.size(), 37u);
    Profile p;
    c.change(p.item);
    std::vector<std::string> lines = Lines(DoomRcText(p.item));
    ASSERT_EQ(lines.size(), 37u);
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(lines[i], i + 1 == c.line ? c.expected : defaults[i]) << "line " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DoomRcValueRows,
    testing::ValuesIn(std::vector<DoomRcValueRow>{
        {"empty macro", [](TConfigItem& p) { p.Macro0 = ""; }, 28,
         "chatmacro0" + std::string(16, ' ') + "\"\""},
        {"quote in macro", [](TConfigItem& p) { p.Macro9 = "say \"hi\""; }, 37,
         "chatmacro9" + std::string(16, ' ') + "\"say \"hi\"\""},
        {"8-bit macro bytes", [](TConfigItem& p) { p.Macro4 = "\xe9\xff\x01"; }, 32,
         "chatmacro4" + std::string(16, ' ') + "\"\xe9\xff\x01\""},
        {"negative value", [](TConfigItem& p) { p.MouseSensitivity = -1; }, 1,
         "mouse_sensitivity" + std::string(9, ' ') + "-1"},
        {"out of range", [](TConfigItem& p) { p.KeyUse = 5000; }, 12,
         "key_use" + std::string(19, ' ') + "5000"},
        {"low details inverted", [](TConfigItem& p) { p.HighDetails = false; }, 25,
         "detaillevel" + std::string(15, ' ') + "1"},
        {"flag cleared", [](TConfigItem& p) { p.ShowMessages = false; }, 4,
         "show_messages" + std::string(13, ' ') + "0"},
        {"joystick on", [](TConfigItem& p) { p.UseJoystick = true; }, 19,
         "use_joystick" + std::string(14, ' ') + "1"},
        {"joyb_strafe before joyb_use", [](TConfigItem& p) { p.JoyStrafe = 7; }, 21,
         "joyb_strafe" + std::string(15, ' ') + "7"},
        {"int32 minimum", [](TConfigItem& p) { p.ScreenBlocks = INT32_MIN; }, 24,
         "screenblocks" + std::string(14, ' ') + "-2147483648"},
        // The game reads a line into 100 bytes: a macro goes with its first 80 characters.
        {"macro of 80 characters whole", [](TConfigItem& p) { p.Macro1 = kMacro300.substr(0, 80); },
         29, "chatmacro1" + std::string(16, ' ') + "\"" + kMacro300.substr(0, 80) + "\""},
        {"macro of 300 characters cut", [](TConfigItem& p) { p.Macro7 = kMacro300; }, 35,
         "chatmacro7" + std::string(16, ' ') + "\"" + kMacro300.substr(0, 80) + "\""},
    }),
    VFE_ROW_NAMES(what));

TEST_F(DoomRcFile, ReplacesALongerFileCompletely) {
    WriteFile(".doomrc", std::string(5000, 'x'));
    Profile p;
    WriteDoomRc(p.item);
    EXPECT_EQ(ReadFile(".doomrc"), ReadFile(VFE_FIXTURES_DIR "/doomrc-default.bin"));
}

// What a port wrote back at its end, in its own layout: the launcher's keys with other values, and
// setting lines of its own among lines that are none.
TEST_F(DoomRcFile, TheGamesOwnSettingLinesAreKeptAfterTheLaunchersOwn) {
    const std::string game = "mouse_sensitivity             9\n"
                             "snd_musicdevice               3\n"
                             "snd_sfxdevice\t3\r\n"
                             "snd_musicdevice               8\n" // again: the last value counts
                             "no_value      \n"
                             "control_char  a\x1b"
                             "b\n"
                             "long_line     " +
                             std::string(250, 'v') +
                             "\n"
                             "\n"
                             "chatmacro0                    \"gg\"\n"
                             "snd_sbport                    544";
    WriteFile(".doomrc", game);
    Profile p;
    WriteDoomRc(p.item);
    const std::string own = "snd_musicdevice               8\r\n"
                            "snd_sfxdevice\t3\r\n"
                            "snd_sbport                    544\r\n";
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item) + own);
    // The next Run keeps them as they are now.
    p.item.SfxVolume = 3;
    WriteDoomRc(p.item);
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item) + own);

    // A second name of another file: its lines stay its own.
    std::filesystem::remove(".doomrc");
    WriteFile("private", game);
    ASSERT_EQ(::link("private", ".doomrc"), 0);
    WriteDoomRc(p.item);
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item));
}

constexpr const char* kOldSettings = "old settings\r\n";

struct WriteFailureRow {
    const char* what;
    std::function<void()> prepare;
    std::string path;
    int code;
    std::string message;
    bool keepsOld = false; // the earlier .doomrc must survive untouched
};

class WriteFailureRows : public DoomRcFile, public testing::WithParamInterface<WriteFailureRow> {
  protected:
    void TearDown() override {
        Calls() = SystemCalls();
        DoomRcFile::TearDown();
    }
};

TEST_P(WriteFailureRows, FailuresCarryTheCodeAndMessage) {
    const WriteFailureRow& c = GetParam();
    c.prepare();
    Profile p;
    try {
        WriteDoomRc(p.item, c.path);
        ADD_FAILURE() << "no failure";
    } catch (const InOutError& e) {
        EXPECT_EQ(e.Code(), c.code);
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    Calls() = SystemCalls();
    if (c.keepsOld) {
        EXPECT_EQ(ReadFile(".doomrc"), kOldSettings);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WriteFailureRows,
    testing::ValuesIn(std::vector<WriteFailureRow>{
        // No write bit: read-only for root as well, and left as it was.
        {"read-only file", [] { WriteFile(".doomrc", kOldSettings, 0444); }, ".doomrc", 5,
         "File access denied", true},
        {"read-only, executable", [] { WriteFile(".doomrc", kOldSettings, 0555); }, ".doomrc", 5,
         "File access denied", true},
        {"directory", [] { std::filesystem::create_directory(".doomrc"); }, ".doomrc", 5,
         "File access denied"},
        {"missing folder", [] {}, "nofolder/.doomrc", 2, "File not found"},
        {"file as folder", [] { WriteFile("plain", kOldSettings); }, "plain/.doomrc", 3,
         "Invalid filename"},
        {"name too long", [] {}, std::string(300, 'n'), 3, "Invalid filename"},
        // A device is no file to write settings into; only root can make one here.
        {"device", [] {}, "/dev/full", 5, "File access denied"},
        {"disk full",
         [] {
             Calls().write = [](int, const void*, size_t) -> ssize_t {
                 errno = ENOSPC;
                 return -1;
             };
         },
         ".doomrc", 112, "I/O error 112"},
    }),
    VFE_ROW_NAMES(what));

// A file size limit makes a write fail part way for real (EFBIG has no row of its own).
TEST_F(DoomRcFile, FailurePartWayKeepsOnlyTheBytesWrittenBeforeIt) {
    WriteFile(".doomrc", std::string(5000, 'x'));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 100;
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Profile p;
    int code = 0;
    std::string message;
    try {
        WriteDoomRc(p.item);
    } catch (const InOutError& e) {
        code = e.Code();
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(code, EFBIG);
    EXPECT_EQ(message, "I/O error " + std::to_string(EFBIG));
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item).substr(0, 100));
}

// Names another member of a shared game directory can plant at .doomrc: the write never goes
// through them and never waits, and what they point at stays as it was.
class PlantedDoomRc : public testing::Test {
  protected:
    void SetUp() override {
        if (!TestUsers().ok) GTEST_SKIP() << "needs root, to make the users";
        // The game directory of the group, setgid and sticky, owned by neither user: in it no
        // member may replace another's name.
        game_ = dir_ / "game";
        ASSERT_EQ(::mkdir(game_.c_str(), 0), 0);
        ASSERT_EQ(::chown(game_.c_str(), 0, TestUsers().group), 0);
        ASSERT_EQ(::chmod(game_.c_str(), 03775), 0);
        // The owner's private file elsewhere, the target of the guest's link.
        secret_ = dir_ / "secret";
        WriteFile(secret_, "the owner's own\n", 0600);
        ASSERT_EQ(::chown(secret_.c_str(), TestUsers().owner, TestUsers().group), 0);
    }
    // Runs fn as the owner in the game directory.
    std::string AsOwner(const std::function<std::string()>& fn) {
        return RunAsUser("vfe-owner", [&] {
            ::umask(002);
            return ::chdir(game_.c_str()) == 0 ? fn() : std::string("<no chdir>");
        });
    }
    std::string AsGuest(const std::function<std::string()>& fn) {
        return RunAsUser("vfe-guest", [&] {
            ::umask(002);
            return ::chdir(game_.c_str()) == 0 ? fn() : std::string("<no chdir>");
        });
    }
    TempDir dir_{"planted"};
    std::string game_, secret_;
};

struct PlantedRow {
    const char* what;
    // As the guest, in the game directory; secret is the owner's file, nowhere names nothing.
    std::function<int(const std::string& secret, const std::string& nowhere)> plant;
};

class PlantedRows : public PlantedDoomRc, public testing::WithParamInterface<PlantedRow> {};

TEST_P(PlantedRows, LinksAndFifosAreNeverWrittenThrough) {
    const PlantedRow& c = GetParam();
    const std::string secret = secret_, nowhere = dir_ / "nowhere";
    ASSERT_EQ(AsGuest([&] { return std::to_string(c.plant(secret, nowhere)); }), "0");
    const auto start = std::chrono::steady_clock::now();
    // The guest's name in a sticky directory: the owner may not replace it, so the write
    // fails and leaves it; where the directory lets the owner, the name gets a new file.
    const std::string got = AsOwner([] {
        Profile p;
        try {
            WriteDoomRc(p.item);
        } catch (const InOutError& e) {
            return std::string(e.what());
        }
        return ReadFile(".doomrc") == DoomRcText(p.item) ? std::string("written")
                                                         : std::string("wrong bytes");
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(got, "File access denied");
    EXPECT_EQ(ReadFile(secret_), "the owner's own\n");
    EXPECT_FALSE(Exists(nowhere));
    struct stat st {};
    ASSERT_EQ(::lstat((game_ + "/.doomrc").c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "the guest's name is left as it was";
    // Nothing else was made beside it.
    int names = 0;
    for (const auto& e : std::filesystem::directory_iterator(game_)) {
        (void)e;
        ++names;
    }
    EXPECT_EQ(names, 1);

    // Without the sticky bit the owner may replace the name: a new regular file of the
    // owner's takes its place, and the target still is untouched.
    ASSERT_EQ(::chmod(game_.c_str(), 02775), 0);
    EXPECT_EQ(AsOwner([] {
                  Profile p;
                  try {
                      WriteDoomRc(p.item);
                  } catch (const InOutError& e) {
                      return std::string(e.what());
                  }
                  struct stat st {};
                  const bool own = ::lstat(".doomrc", &st) == 0 && S_ISREG(st.st_mode) &&
                                   st.st_uid == ::getuid();
                  return own && ReadFile(".doomrc") == DoomRcText(p.item)
                             ? std::string("written")
                             : std::string("wrong file");
              }),
              "written");
    EXPECT_EQ(ReadFile(secret_), "the owner's own\n");
    EXPECT_FALSE(Exists(nowhere));
    ASSERT_EQ(::chmod(game_.c_str(), 03775), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedRows,
                         testing::ValuesIn(std::vector<PlantedRow>{
                             {"link to the owner's 0600 file",
                              [](const std::string& secret, const std::string&) {
                                  return ::symlink(secret.c_str(), ".doomrc");
                              }},
                             {"dangling link",
                              [](const std::string&, const std::string& nowhere) {
                                  return ::symlink(nowhere.c_str(), ".doomrc");
                              }},
                             {"FIFO", [](const std::string&,
                                         const std::string&) { return ::mkfifo(".doomrc", 0666); }},
                         }),
                         VFE_ROW_NAMES(what));

// A FIFO with a reader opens for writing; it is still no file to write into.
TEST_F(DoomRcFile, FifoWithAReaderIsReplacedNotWritten) {
    ASSERT_EQ(::mkfifo(".doomrc", 0666), 0);
    const int reader = ::open(".doomrc", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Profile p;
    WriteDoomRc(p.item);
    char c;
    EXPECT_LE(::read(reader, &c, 1), 0) << "nothing went into the FIFO";
    ::close(reader);
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item));
}

// A second name of another file (a member may make one where the kernel lets anyone link any
// file): the write goes to a new file of .doomrc's own, never into the other name's bytes.
TEST_F(DoomRcFile, AHardLinkIsReplacedNotWritten) {
    WriteFile("secret", "the owner's own\n", 0600);
    ASSERT_EQ(::link("secret", ".doomrc"), 0);
    Profile p;
    WriteDoomRc(p.item);
    EXPECT_EQ(ReadFile("secret"), "the owner's own\n");
    EXPECT_EQ(ReadFile(".doomrc"), DoomRcText(p.item));
    struct stat st {};
    ASSERT_EQ(::stat("secret", &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST_F(DoomRcFile, ReadingBackTakesOnlyABoundedRegularFile) {
    std::string bytes;
    EXPECT_EQ(ReadDoomRc(".doomrc", bytes), ENOENT);
    WriteFile(".doomrc", "x\r\n");
    EXPECT_EQ(ReadDoomRc(".doomrc", bytes), 0);
    EXPECT_EQ(bytes, "x\r\n");
    ASSERT_EQ(::truncate(".doomrc", 1 << 30), 0); // sparse: costs nothing on disk
    EXPECT_EQ(ReadDoomRc(".doomrc", bytes), EFBIG);
    std::filesystem::remove(".doomrc");
    ASSERT_EQ(::mkfifo(".doomrc", 0666), 0);
    EXPECT_EQ(ReadDoomRc(".doomrc", bytes), EINVAL) << "no wait for a writer";
    std::filesystem::remove(".doomrc");
    ASSERT_EQ(::symlink("/dev/zero", ".doomrc"), 0);
    EXPECT_EQ(ReadDoomRc(".doomrc", bytes), ELOOP);
}
