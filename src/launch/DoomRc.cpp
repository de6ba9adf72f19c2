// The .doomrc writer: one table of lines in the game's order, walked once per launch.
#include "launch/DoomRc.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "platform/FileIo.h"
#include "platform/IoError.h"

namespace vfe {

namespace {

using C = TConfigItem;

// A line of the file: the game's key and the field whose value it shows.
struct DoomRcLine {
    std::string_view key;
    FieldMember field;
    bool inverted = false; // a flag the game reads the other way round (detaillevel 0 is high)
};

// The game's own order: right before left, up before down, use before strafe and speed.
constexpr DoomRcLine kLines[] = {
    {"mouse_sensitivity", &C::MouseSensitivity},
    {"sfx_volume", &C::SfxVolume},
    {"music_volume", &C::MusicVolume},
    {"show_messages", &C::ShowMessages},
    {"key_right", &C::KeyRight},
    {"key_left", &C::KeyLeft},
    {"key_up", &C::KeyUp},
    {"key_down", &C::KeyDown},
    {"key_strafeleft", &C::StrafeLeft},
    {"key_straferight", &C::StrafeRight},
    {"key_fire", &C::KeyFire},
    {"key_use", &C::KeyUse},
    {"key_strafe", &C::KeyStrafe},
    {"key_speed", &C::KeySpeed},
    {"use_mouse", &C::UseMouse},
    {"mouseb_fire", &C::FireButton},
    {"mouseb_strafe", &C::StrafeButton},
    {"mouseb_forward", &C::ForwardButton},
    {"use_joystick", &C::UseJoystick},
    {"joyb_fire", &C::JoyFire},
    {"joyb_strafe", &C::JoyStrafe},
    {"joyb_use", &C::JoyUse},
    {"joyb_speed", &C::JoySpeed},
    {"screenblocks", &C::ScreenBlocks},
    {"detaillevel", &C::HighDetails, /*inverted=*/true},
    {"snd_channels", &C::SoundChannels},
    {"usegamma", &C::GammaCorrection},
    {"chatmacro0", &C::Macro0},
    {"chatmacro1", &C::Macro1},
    {"chatmacro2", &C::Macro2},
    {"chatmacro3", &C::Macro3},
    {"chatmacro4", &C::Macro4},
    {"chatmacro5", &C::Macro5},
    {"chatmacro6", &C::Macro6},
    {"chatmacro7", &C::Macro7},
    {"chatmacro8", &C::Macro8},
    {"chatmacro9", &C::Macro9},
};

// Values start in this column (1-based: the 27th character).
constexpr std::size_t kValueColumn = 26;

constexpr bool EveryKeyLeavesABlank() {
    for (const DoomRcLine& line : kLines)
        if (line.key.size() >= kValueColumn) return false;
    return true;
}
static_assert(EveryKeyLeavesABlank(), "a key must end before the value column");

// The classic engines scan each line with "%79s %[^\n]" into a 100-byte buffer: a longer value
// overruns the game's stack while it reads its settings. The quotes and 80 characters fit.
constexpr std::size_t kMaxMacroLength = 80;

} // namespace

std::string DoomRcText(const TConfigItem& profile) {
    std::string out;
    out.reserve(1536);
    for (const DoomRcLine& line : kLines) {
        out += line.key;
        out.append(kValueColumn - line.key.size(), ' ');
        std::visit(Overloaded{[&](bool C::*m) { out += profile.*m != line.inverted ? '1' : '0'; },
                              [&](int32_t C::*m) { out += std::to_string(profile.*m); },
                              [&](std::string C::*m) {
                                  // Byte for byte: no escaping, so a quote inside the text stays
                                  // a bare quote.
                                  out += '"';
                                  out += std::string_view(profile.*m).substr(0, kMaxMacroLength);
                                  out += '"';
                              }},
                   line.field);
        out += "\r\n";
    }
    return out;
}

void WriteDoomRc(const TConfigItem& profile, const std::string& path) {
    const std::string text = DoomRcText(profile);
    // Root may open a file without write bits; such a file is read-only for everyone here, and
    // it must be refused before anything of it is overwritten.
    if (IsReadOnlyFile(path)) throw AccessDenied();
    // Overwrite from the start, then cut the file at the end of what was written: the same bytes
    // as truncating first, but ext4 flushes a file to disk on close when it was truncated to
    // zero (its replace-by-truncate guard), which made that the slowest part of a launch.
    FileDescriptor fd = OpenFile(path, O_WRONLY | O_CREAT);
    if (!fd) throw InOutErrorFromErrno(errno);
    struct stat st {};
    const bool regular = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
    // On a failure the file keeps what a truncated one would: the bytes written before it.
    const auto fail = [&](int err, std::size_t written) {
        if (regular) (void)!::ftruncate(fd.Get(), static_cast<off_t>(written));
        return InOutErrorFromErrno(err);
    };
    std::size_t done = 0;
    if (const int err = WriteAll(fd.Get(), text, &done)) throw fail(err, done);
    if (regular && st.st_size > static_cast<off_t>(done) &&
        ::ftruncate(fd.Get(), static_cast<off_t>(done)) != 0)
        throw fail(errno, done);
    if (const int err = fd.Close()) throw InOutErrorFromErrno(err);
}

} // namespace vfe
