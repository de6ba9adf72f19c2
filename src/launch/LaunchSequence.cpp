// The launch sequence: switches, .doomrc, the WAD step and the start of varnok.exe, with the
// outcome returned for the window's message box.
#include "launch/LaunchSequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "launch/DoomRc.h"
#include "launch/WadStep.h"

namespace vfe {

const char* const kVarnokNotFoundText =
    "\"Varnok.exe\" NOT found!\rPlease move \"VarnokFE.exe\" to the directory, where "
    "\"Varnok.exe\" is!";

namespace {

constexpr const char* kGameFile = "varnok.exe";

// A Windows program (PE) begins with the DOS header's "MZ".
bool IsWindowsProgram(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[2] = {};
    ssize_t n = ::read(fd, magic, sizeof magic);
    ::close(fd);
    return n == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

std::vector<std::string> SplitAtBlanks(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Starts varnok.exe of the current directory; false when there is no such regular file.
bool StartGame(const std::string& commandLine, ProgramStarter& starter) {
    struct stat st {};
    if (::stat(kGameFile, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::vector<std::string> switches = SplitAtBlanks(commandLine);
    if (IsWindowsProgram(kGameFile)) {
        switches.insert(switches.begin(), kGameFile);
        starter.Start("wine", switches);
    } else {
        starter.Start(std::string("./") + kGameFile, switches);
    }
    return true;
}

} // namespace

std::string BuildCommandLine(const TConfigItem& profile) {
    std::string line;
    const std::pair<bool, const char*> flags[] = {
        {profile.GrabMouse, "-grabmouse "},       {profile.NoVertMouse, "-novertmouse "},
        {profile.NoSound, "-nosound "},           {profile.WavOnly, "-wavonly "},
        {profile.PrimarySound, "-primarysound "}, {profile.NoMusic, "-nomusic "},
        {profile.HiColor, "-hicolor "},
    };
    for (const auto& [set, text] : flags)
        if (set) line += text;
    if (profile.PixelMultiply > 1) line += "-" + std::to_string(profile.PixelMultiply) + " ";
    line +=
        "-width " + std::to_string(profile.Width) + " -height " + std::to_string(profile.Height);
    return line;
}

LaunchResult RunLaunchSequence(const TConfigItem& profile, ProgramStarter& starter) {
    const std::string commandLine = BuildCommandLine(profile);
    LaunchResult result;
    try {
        WriteDoomRc(profile);
        PutWadInPlace(profile.Wad);
        if (!StartGame(commandLine, starter)) {
            result.kind = LaunchResult::NotFound;
            result.boxText = kVarnokNotFoundText;
        }
    } catch (const std::exception& e) {
        result.kind = LaunchResult::Failed;
        result.boxText = std::string("Error: ") + e.what();
    }
    return result;
}

} // namespace vfe
