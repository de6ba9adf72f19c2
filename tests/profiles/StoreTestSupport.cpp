// Helpers of the store tests.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vfe::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    char tmpl[] = "/tmp/vfe-store-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests take write bits away; give them back so that everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::end(it); it.increment(ec))
        ::chmod(it->path().c_str(), 0700);
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void FillDistinct(TConfigCollection& configs, int count, int salt) {
    for (int n = 0; n < count; ++n) {
        TConfigItem& item = configs.Add();
        int i = 0;
        for (const FieldDesc& f : ConfigFields()) {
            ++i;
            // Flags take the number's lowest bit; texts carry blanks, quotes and high bytes.
            const int number = (salt * 7919 + n * 64 + i) * ((n % 3) - 1);
            const std::string value =
                f.kind == FieldKind::Text ? " \"" + std::string(f.name) + "\xE9 " +
                                                std::to_string(n + salt) + (n % 2 ? "' " : "\t")
                : f.kind == FieldKind::Boolean ? std::to_string((n + i + salt) % 2 == 0)
                                               : std::to_string(number);
            f.ReadStoreValue(item, value);
        }
    }
}

void ExpectSameProfiles(const TConfigCollection& a, const TConfigCollection& b) {
    ASSERT_EQ(a.Count(), b.Count());
    for (int n = 0; n < a.Count(); ++n)
        for (const FieldDesc& f : ConfigFields()) {
            StoreNumber x, y;
            EXPECT_EQ(f.StoreValue(a.Items(n), x), f.StoreValue(b.Items(n), y)) << n << f.name;
        }
}

const ReadDefaultRow kStoreReadDefaults[49] = {
    {"Name_", "New (%d)"},
    {"GrabMouse_", "1"},
    {"NoVertMouse_", "1"},
    {"NoSound_", "1"},
    {"WavOnly_", "1"},
    {"PrimarySound_", "1"},
    {"NoMusic_", "1"},
    {"HiColor_", "1"},
    {"PixelMultiply_", "2"},
    {"Width_", "320"},
    {"Height_", "240"},
    {"SfxVolume_", "15"},
    {"MusicVolume_", "8"},
    {"GammaCorrection_", "2"},
    {"SoundChannels_", "8"},
    {"ShowMessages_", "1"},
    {"HighDetails_", "1"},
    {"ScreenBlocks_", "10"},
    {"Macro0_", "No"},
    {"Macro1_", "I'm ready to kick butt!"},
    {"Macro2_", "I'm OK."},
    {"Macro3_", "I'm not looking too good!"},
    {"Macro4_", "Help!"},
    {"Macro5_", "You suck!"},
    {"Macro6_", "Next time, scumbag..."},
    {"Macro7_", "Come here!"},
    {"Macro8_", "I'l take care of it."},
    {"Macro9_", "Yes"},
    {"UseMouse_", "1"},
    {"MouseSensitivity_", "5"},
    {"FireButton_", "0"},
    {"StrafeButton_", "1"},
    {"ForwardButton_", "2"},
    {"UseJoystick_", "0"},
    {"JoyFire_", "0"},
    {"JoyUse_", "3"},
    {"JoyStrafe_", "1"},
    {"JoySpeed_", "2"},
    {"KeyUp_", "173"},
    {"KeyDown_", "175"},
    {"KeyLeft_", "44"},
    {"KeyRight_", "46"},
    {"StrafeLeft_", "172"},
    {"StrafeRight_", "174"},
    {"KeyFire_", "157"},
    {"KeyStrafe_", "184"},
    {"KeySpeed_", "182"},
    {"KeyUse_", "32"},
    {"Wad_", ""},
};

std::string RunAs(unsigned uid, unsigned gid, const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe failed>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            result = "<setuid failed>";
        else
            result = fn();
        (void)!::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "<crashed>";
    return result;
}

} // namespace vfe::test
