// The .doomrc writer: one table of lines in the game's order, walked once per launch.
#include "launch/DoomRc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "platform/FileIo.h"
#include "platform/IoError.h"

namespace vfe {

namespace {

using C = TConfigItem;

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

} // namespace

std::span<const DoomRcLine> DoomRcLines() {
    return kLines;
}

const DoomRcLine* DoomRcLineOf(std::string_view key) {
    for (const DoomRcLine& line : kLines)
        if (line.key == key) return &line;
    return nullptr;
}

std::string DoomRcValue(const TConfigItem& profile, const DoomRcLine& line) {
    return std::visit(Overloaded{[&](bool C::*m) {
                                     return std::string(1, profile.*m != line.inverted ? '1' : '0');
                                 },
                                 [&](int32_t C::*m) { return std::to_string(profile.*m); },
                                 [&](ProfileText C::*m) {
                                     // Byte for byte: no escaping, so a quote inside the text stays
                                     // a bare quote.
                                     std::string out = "\"";
                                     out += std::string_view(profile.*m).substr(0, kMaxMacroLength);
                                     out += '"';
                                     return out;
                                 }},
                      line.field);
}

std::string DoomRcText(const TConfigItem& profile) {
    std::string out;
    out.reserve(1536);
    for (const DoomRcLine& line : kLines) {
        out += line.key;
        out.append(kValueColumn - line.key.size(), ' ');
        out += DoomRcValue(profile, line);
        out += "\r\n";
    }
    return out;
}

namespace {

// ReadDoomRc, which also tells how many names the file has.
int ReadBounded(const std::string& path, std::string& bytes, nlink_t* links) {
    bytes.clear();
    FileDescriptor fd = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) return errno;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (st.st_size > static_cast<off_t>(kMaxDoomRcSize)) return EFBIG;
    if (links) *links = st.st_nlink;
    bytes.resize(kMaxDoomRcSize + 1);
    std::size_t got = 0;
    // Bounded also when the file grows while it is read.
    while (got < bytes.size()) {
        const ssize_t n = ReadSome(fd.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxDoomRcSize) return EFBIG;
    bytes.resize(got);
    return 0;
}

// A line the game added longer than this is no setting line of its: the classic engines read a
// line into 100 bytes.
constexpr std::size_t kMaxOwnLine = 200;
// Enough for every setting a port keeps there, and far below what the read back takes.
constexpr std::size_t kMaxOwnBytes = 16 * 1024;

bool IsKeyByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The setting lines of the file at path that the game added of its own (a port's sound devices
// and the like): a key the launcher does not write, blanks and a value, each key once, in the
// file's order, with the launcher's line ends. Kept by the next Run, so that what the game keeps
// there is not reset at every Run. Nothing from anything but a regular file of one name: a
// second name another user made of one of this user's files must not bring its lines here.
std::string GameOwnLines(const std::string& path) {
    std::string bytes;
    nlink_t links = 0;
    if (ReadBounded(path, bytes, &links) != 0 || links != 1) return {};
    // Each key at its first place with its last value, as the game reads them.
    std::vector<std::string_view> lines, keys;
    std::size_t size = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) end = bytes.size();
        std::string_view line(bytes.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxOwnLine) continue;
        std::size_t k = 0;
        while (k < line.size() && IsKeyByte(static_cast<unsigned char>(line[k])))
            ++k;
        if (k == 0 || k == line.size() || (line[k] != ' ' && line[k] != '\t')) continue;
        if (line.find_first_not_of(" \t", k) == std::string_view::npos) continue;
        bool control = false;
        for (const char c : line)
            control = control || (static_cast<unsigned char>(c) < 0x20 && c != '\t');
        const std::string_view key = line.substr(0, k);
        if (control || DoomRcLineOf(key)) continue;
        const auto seen = std::find(keys.begin(), keys.end(), key);
        if (seen != keys.end()) {
            std::string_view& earlier = lines[static_cast<std::size_t>(seen - keys.begin())];
            size = size - earlier.size() + line.size();
            earlier = line;
            continue;
        }
        if (size + line.size() + 2 > kMaxOwnBytes) break;
        size += line.size() + 2;
        lines.push_back(line);
        keys.push_back(key);
    }
    std::string kept;
    for (const std::string_view line : lines) {
        // A later value may have made a line longer: the bound still holds.
        if (kept.size() + line.size() + 2 > kMaxOwnBytes) break;
        kept += line;
        kept += "\r\n";
    }
    return kept;
}

// Puts a new regular file with text in the place of whatever is at path (a link, a FIFO, a
// socket): made exclusively and without following a link, then renamed over the name, which
// replaces the name itself and never what a link points at. A name the directory does not let
// this user replace (another user's link in a sticky directory) stays as it was.
void ReplaceName(const std::string& path, const std::string& text) {
    std::string temp;
    FileDescriptor fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = SiblingName(path);
        fd = OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) throw InOutErrorFromErrno(errno);
    int err = WriteAll(fd.Get(), text);
    if (const int closed = fd.Close(); !err) err = closed;
    if (!err && Calls().rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        Calls().unlink(temp.c_str());
        throw InOutErrorFromErrno(err);
    }
}

// What may be put aside for a new file: the kinds another user can plant and that a write
// would follow or block on. A directory or a device is refused as it is.
bool Replaceable(mode_t mode) {
    return S_ISLNK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

} // namespace

std::optional<DoomRcStamp> StampDoomRc(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return DoomRcStamp{.dev = st.st_dev,
                       .ino = st.st_ino,
                       .size = static_cast<unsigned long long>(st.st_size),
                       .mtime = Nanoseconds(st.st_mtim)};
}

void WriteDoomRc(const TConfigItem& profile, const std::string& path) {
    const std::string text = DoomRcText(profile) + GameOwnLines(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        if (!Replaceable(st.st_mode)) throw AccessDenied();
        ReplaceName(path, text);
        return;
    }
    // Root may open a file without write bits; such a file is read-only for everyone here, and
    // it must be refused before anything of it is overwritten.
    if (IsReadOnlyFile(path)) throw AccessDenied();
    // Overwrite from the start, then cut the file at the end of what was written: the same bytes
    // as truncating first, but ext4 flushes a file to disk on close when it was truncated to
    // zero (its replace-by-truncate guard), which made that the slowest part of a launch.
    // Never through a link and never waiting for a reader: a name planted after the look above
    // is put aside like one found there.
    FileDescriptor fd = OpenFile(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
        if (errno != ELOOP && errno != ENXIO) throw InOutErrorFromErrno(errno);
        ReplaceName(path, text);
        return;
    }
    if (::fstat(fd.Get(), &st) != 0) throw InOutErrorFromErrno(errno);
    // A second name of a file is put aside as a link is: another member may make one to a file
    // of this user's that a write must not reach.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        fd.Close();
        if (!S_ISREG(st.st_mode) && !Replaceable(st.st_mode)) throw AccessDenied();
        ReplaceName(path, text);
        return;
    }
    // On a failure the file keeps what a truncated one would: the bytes written before it.
    const auto fail = [&](int err, std::size_t written) {
        (void)!::ftruncate(fd.Get(), static_cast<off_t>(written));
        return InOutErrorFromErrno(err);
    };
    std::size_t done = 0;
    if (const int err = WriteAll(fd.Get(), text, &done)) throw fail(err, done);
    if (st.st_size > static_cast<off_t>(done) &&
        ::ftruncate(fd.Get(), static_cast<off_t>(done)) != 0)
        throw fail(errno, done);
    if (const int err = fd.Close()) throw InOutErrorFromErrno(err);
}

int ReadDoomRc(const std::string& path, std::string& bytes) {
    return ReadBounded(path, bytes, nullptr);
}

} // namespace vfe
