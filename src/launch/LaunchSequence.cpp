// The launch sequence: switches, .doomrc, the WAD step and the start of varnok.exe, with the
// outcome returned for the window's message box.
#include "launch/LaunchSequence.h"

#include <exception>
#include <optional>
#include <vector>

#include "launch/DoomRc.h"
#include "launch/WadStep.h"
#include "platform/GameDir.h"

namespace vfe {

const char* const kVarnokNotFoundText =
    "\"Varnok.exe\" NOT found!\rPlease move \"VarnokFE.exe\" to the directory, where "
    "\"Varnok.exe\" is!";

namespace {

constexpr const char* kGameFile = "varnok.exe";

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

std::optional<std::string> FindGame() {
    return FindFileWithoutCase(".", kGameFile);
}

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

LaunchResult RunLaunchSequence(const TConfigItem& profile, ProgramStarter& starter, Trash* trash) {
    const std::string commandLine = BuildCommandLine(profile);
    LaunchResult result;
    try {
        WriteDoomRc(profile);
        PutWadInPlace(profile.Wad, trash);
        if (const std::optional<std::string> game = FindGame()) {
            starter.Start(ProgramFile::At(*game), SplitAtBlanks(commandLine));
        } else {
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
