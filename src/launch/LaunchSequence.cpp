// The launch sequence: switches, .doomrc, the WAD step and the start of varnok.exe, with the
// outcome returned for the window's message box.
#include "launch/LaunchSequence.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "launch/DoomRc.h"
#include "launch/WadStep.h"
#include "platform/FileIo.h"
#include "platform/GameDir.h"
#include "platform/IoError.h"

namespace vfe {

const char* const kVarnokNotFoundText =
    "\"Varnok.exe\" NOT found!\rPlease move \"VarnokFE.exe\" to the directory, where "
    "\"Varnok.exe\" is!";

namespace {

constexpr const char* kGameFile = "varnok.exe";

// Cuts at each blank and drops empty parts, so runs of blanks and a blank at either end add no
// argument: "-nosound  -2 " gives "-nosound" and "-2". Quotes have no meaning here, so a switch
// whose value may hold a blank cannot go through this text.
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

} // namespace

std::vector<std::string> GameArguments(const TConfigItem& profile) {
    return SplitAtBlanks(BuildCommandLine(profile));
}

// Searches the current directory, the same one the relative ".doomrc" is written to, so the
// process must already stand in the game directory.
std::optional<std::string> FindGame() {
    return FindFileWithoutCase(".", kGameFile);
}

// Each switch brings its own trailing blank, and the size comes last without one. With NoSound,
// PixelMultiply 2 and 640 by 480 the result is "-nosound -2 -width 640 -height 480".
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
    // A factor of 1 or less adds no switch.
    if (profile.PixelMultiply > 1) line += "-" + std::to_string(profile.PixelMultiply) + " ";
    line +=
        "-width " + std::to_string(profile.Width) + " -height " + std::to_string(profile.Height);
    return line;
}

void CheckDoomRcWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw InOutErrorFromErrno(EISDIR);
        // Asked before faccessat, which grants root write access even to a file without write
        // bits.
        if (IsReadOnlyFile(path)) throw AccessDenied();
        // AT_EACCESS tests the effective user, as a later open does; plain access rules would test
        // the real one.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            throw InOutErrorFromErrno(errno);
    } else if (errno != ENOENT) {
        throw InOutErrorFromErrno(errno);
    } else if (::faccessat(AT_FDCWD, DirectoryOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        throw InOutErrorFromErrno(errno);
    }
}

LaunchResult RunLaunchSequence(const TConfigItem& profile, ProgramStarter& starter, Trash* trash,
                               const std::vector<std::string>& otherWads) {
    const std::string commandLine = BuildCommandLine(profile);
    LaunchResult result;
    try {
        // Everything that would stop the Run is found before anything is written, so that a Run
        // that cannot start leaves the game directory as it was. The checks keep the order of
        // the steps, so the same box tells the same cause.
        CheckDoomRcWritable(".doomrc");
        // Only plans the step; PutWadInPlace carries it out once every check has passed.
        const WadStepPlan wadStep = PlanWadStep(profile.Wad, otherWads);
        if (wadStep.readOnly) throw AccessDenied();
        const std::optional<std::string> game = FindGame();
        if (!game) {
            result.kind = LaunchResult::NotFound;
            result.boxText = kVarnokNotFoundText;
            return result;
        }
        const ProgramFile program = ProgramFile::At(*game);
        const std::vector<std::string> args = SplitAtBlanks(commandLine);
        if (const std::optional<StartFailure> failure = starter.Check(program, args)) {
            result.kind = LaunchResult::CannotStart;
            result.boxText = StartFailureText(*failure);
            return result;
        }
        // From here on the directory changes and nothing is rolled back: if the WAD step throws,
        // the new .doomrc stays and result.written is not set.
        WriteDoomRc(profile);
        PutWadInPlace(wadStep, trash);
        result.written = StampDoomRc();
        starter.Start(program, args);
    } catch (const std::exception& e) {
        // Failures thrown by the checks, the writes or the start all end here as box text, so the
        // caller needs no handler for them.
        result.kind = LaunchResult::Failed;
        result.boxText = std::string("Error: ") + e.what();
    }
    return result;
}

} // namespace vfe
