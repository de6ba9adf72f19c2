// The .doomrc writer: one table of lines in the game's order, walked once per launch.
#include "launch/DoomRc.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileIo.h"
#include "platform/IoError.h"

namespace vfe {

namespace {

enum class ValueKind { Integer, Flag, InvertedFlag, Macro };

struct DoomRcLine {
    std::string_view key;
    ValueKind kind;
    int32_t TConfigItem::*integer = nullptr;
    bool TConfigItem::*flag = nullptr;
    std::string TConfigItem::*text = nullptr;
};

constexpr DoomRcLine Int(std::string_view key, int32_t TConfigItem::*m) {
    return {key, ValueKind::Integer, m, nullptr, nullptr};
}
constexpr DoomRcLine Flag(std::string_view key, bool TConfigItem::*m, bool inverted = false) {
    return {key, inverted ? ValueKind::InvertedFlag : ValueKind::Flag, nullptr, m, nullptr};
}
constexpr DoomRcLine Macro(std::string_view key, std::string TConfigItem::*m) {
    return {key, ValueKind::Macro, nullptr, nullptr, m};
}

// The game's own order: right before left, up before down, use before strafe and speed.
constexpr DoomRcLine kLines[] = {
    Int("mouse_sensitivity", &TConfigItem::MouseSensitivity),
    Int("sfx_volume", &TConfigItem::SfxVolume),
    Int("music_volume", &TConfigItem::MusicVolume),
    Flag("show_messages", &TConfigItem::ShowMessages),
    Int("key_right", &TConfigItem::KeyRight),
    Int("key_left", &TConfigItem::KeyLeft),
    Int("key_up", &TConfigItem::KeyUp),
    Int("key_down", &TConfigItem::KeyDown),
    Int("key_strafeleft", &TConfigItem::StrafeLeft),
    Int("key_straferight", &TConfigItem::StrafeRight),
    Int("key_fire", &TConfigItem::KeyFire),
    Int("key_use", &TConfigItem::KeyUse),
    Int("key_strafe", &TConfigItem::KeyStrafe),
    Int("key_speed", &TConfigItem::KeySpeed),
    Flag("use_mouse", &TConfigItem::UseMouse),
    Int("mouseb_fire", &TConfigItem::FireButton),
    Int("mouseb_strafe", &TConfigItem::StrafeButton),
    Int("mouseb_forward", &TConfigItem::ForwardButton),
    Flag("use_joystick", &TConfigItem::UseJoystick),
    Int("joyb_fire", &TConfigItem::JoyFire),
    Int("joyb_strafe", &TConfigItem::JoyStrafe),
    Int("joyb_use", &TConfigItem::JoyUse),
    Int("joyb_speed", &TConfigItem::JoySpeed),
    Int("screenblocks", &TConfigItem::ScreenBlocks),
    Flag("detaillevel", &TConfigItem::HighDetails, /*inverted=*/true),
    Int("snd_channels", &TConfigItem::SoundChannels),
    Int("usegamma", &TConfigItem::GammaCorrection),
    Macro("chatmacro0", &TConfigItem::Macro0),
    Macro("chatmacro1", &TConfigItem::Macro1),
    Macro("chatmacro2", &TConfigItem::Macro2),
    Macro("chatmacro3", &TConfigItem::Macro3),
    Macro("chatmacro4", &TConfigItem::Macro4),
    Macro("chatmacro5", &TConfigItem::Macro5),
    Macro("chatmacro6", &TConfigItem::Macro6),
    Macro("chatmacro7", &TConfigItem::Macro7),
    Macro("chatmacro8", &TConfigItem::Macro8),
    Macro("chatmacro9", &TConfigItem::Macro9),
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
        switch (line.kind) {
        case ValueKind::Integer:
            out += std::to_string(profile.*line.integer);
            break;
        case ValueKind::Flag:
            out += (profile.*line.flag) ? '1' : '0';
            break;
        case ValueKind::InvertedFlag:
            out += (profile.*line.flag) ? '0' : '1';
            break;
        case ValueKind::Macro:
            // Byte for byte: no escaping, so a quote inside the text stays a bare quote.
            out += '"';
            out += std::string_view(profile.*line.text).substr(0, kMaxMacroLength);
            out += '"';
            break;
        }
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
