// The record of a Run and the game values it brings back: small text files in the user's state
// directory, every text in them hex-coded so that no name or macro can break a line.
#include "launch/RunRecord.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "platform/FileIo.h"
#include "platform/FileLock.h"
#include "profiles/ProfileStore.h"

namespace vfe {

namespace {

using C = TConfigItem;
std::string AbsolutePath(const std::string& path);

// Each magic is the whole first line of its file and is compared as text, so a change to a file's
// layout needs a new text here. A run record with another first line is deleted by Collect; a
// pending file with another one is read as empty and replaced by the next Add that has entries to
// save.
constexpr std::string_view kRunMagic = "VarnokFE run 1";
constexpr std::string_view kPendingMagic = "VarnokFE game values 1";
// A record is a few kilobytes; more is no record of ours.
constexpr std::size_t kMaxRecordSize = 1 << 20;

// The range a number may take, as the settings pages offer it.
struct Range {
    // Compared as text with the key of a DoomRcLine, so it must be spelled as in that table. Both
    // bounds are allowed values.
    std::string_view key;
    int32_t min, max;
};
// Only number fields are looked up here. A number whose key has no row passes with whatever an
// int32_t can hold.
constexpr Range kRanges[] = {
    {"mouse_sensitivity", 1, 15}, {"sfx_volume", 0, 15},      {"music_volume", 0, 15},
    {"key_right", 1, 255},        {"key_left", 1, 255},       {"key_up", 1, 255},
    {"key_down", 1, 255},         {"key_strafeleft", 1, 255}, {"key_straferight", 1, 255},
    {"key_fire", 1, 255},         {"key_use", 1, 255},        {"key_strafe", 1, 255},
    {"key_speed", 1, 255},        {"mouseb_fire", 0, 2},      {"mouseb_strafe", 0, 2},
    {"mouseb_forward", 0, 2},     {"joyb_fire", 0, 3},        {"joyb_strafe", 0, 3},
    {"joyb_use", 0, 3},           {"joyb_speed", 0, 3},       {"screenblocks", 1, 15},
    {"snd_channels", 2, 31},      {"usegamma", 0, 5},
};

// The text must be a number from its first to its last character: "12a" stops at the a and gives
// none, as do an empty text, a leading blank or plus sign, and a number too big for int32_t.
std::optional<int32_t> ParseInt(std::string_view text) {
    int32_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return {};
    return v;
}

// The value text in the writer's form, or none when it breaks the field's rules.
std::optional<std::string> Canonical(const DoomRcLine& line, std::string_view value) {
    // The type of the field's member pointer picks the rule. The result is comparable as text with
    // what Write recorded, which is how Collect finds changes.
    return std::visit(Overloaded{[&](bool C::*) -> std::optional<std::string> {
                                     if (value == "0" || value == "1") return std::string(value);
                                     return {};
                                 },
                                 [&](int32_t C::*) -> std::optional<std::string> {
                                     // Going through the number and back drops other spellings:
                                     // "007" becomes "7", so it does not count as a change from a
                                     // recorded "7".
                                     const std::optional<int32_t> v = ParseInt(value);
                                     if (!v) return {};
                                     for (const Range& r : kRanges)
                                         if (r.key == line.key && (*v < r.min || *v > r.max))
                                             return {};
                                     return std::to_string(*v);
                                 },
                                 [&](ProfileText C::*) -> std::optional<std::string> {
                                     // The size test comes first: a lone quote would pass as both
                                     // front and back, and size() - 2 would wrap around. The
                                     // quotes do not count towards kMaxMacroLength.
                                     if (value.size() < 2 || value.front() != '"' ||
                                         value.back() != '"' || value.size() - 2 > kMaxMacroLength)
                                         return {};
                                     return std::string(value);
                                 }},
                      line.field);
}

// Sets the field of line from a value in the writer's form.
void SetFromValue(TConfigItem& profile, const DoomRcLine& line, const std::string& value) {
    // The value must have passed Canonical before: the number is dereferenced and the quotes are
    // cut off without another test.
    std::visit(
        Overloaded{[&](bool C::*m) { profile.Set(m, (value == "1") != line.inverted); },
                   [&](int32_t C::*m) { profile.Set(m, *ParseInt(value)); },
                   [&](ProfileText C::*m) { profile.Set(m, value.substr(1, value.size() - 2)); }},
        line.field);
}

// Two lower-case digits for each byte after a leading x: "a b" becomes "x612062". The result has
// no blank or line break, so the readers can split records with >>.
std::string Hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2 + 1);
    out += 'x'; // never empty, so that an empty text is still a word
    // Taken as unsigned char, since a negative char shifted right would index before the digits.
    // Byte 0xe9 gives 14 and 9, thus "e9".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The reverse of Hex. A valid word has an odd length, the x and then pairs: "x6162" has five
// characters and gives "ab", while a bare "x" gives an empty text, which is not the same as none.
std::optional<std::string> Unhex(std::string_view text) {
    if (text.empty() || text[0] != 'x' || text.size() % 2 != 1) return {};
    std::string out;
    for (std::size_t i = 1; i < text.size(); i += 2) {
        unsigned v = 0;
        const auto r = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
        // Both characters must be used up; otherwise a pair such as "4g" would pass as 4.
        if (r.ec != std::errc() || r.ptr != text.data() + i + 2) return {};
        out += static_cast<char>(v);
    }
    return out;
}

// Hashing gives a file name of fixed length without slashes, however long the path in what is.
// "pending-" and 16 digits take 24 of the 40 characters; a much longer kind would be cut.
std::string KeyName(std::string_view kind, std::string_view what) {
    char name[40];
    std::snprintf(name, sizeof name, "%.*s-%016llx", static_cast<int>(kind.size()), kind.data(),
                  static_cast<unsigned long long>(HashOf(what)));
    return name;
}

// A state file's bytes: only a regular file of this user, and only a small one.
std::optional<std::string> ReadStateFile(const std::string& path) {
    FileDescriptor fd;
    struct stat st {};
    if (OpenRegularForReading(path, kMaxRecordSize, fd, st) != 0 || st.st_uid != ::geteuid())
        return {};
    std::string bytes;
    // The size is tested again on the bytes read, as the file can grow after it was opened.
    if (ReadAll(fd.Get(), bytes) != 0 || bytes.size() > kMaxRecordSize) return {};
    return bytes;
}

// Replaces a state file in one step. Not synced: a record lost to a power cut costs at most the
// values of one game.
void WriteStateFile(const std::string& path, const std::string& bytes) {
    // The bytes go to a temporary file that is then renamed over the old one, so a reader meets
    // the old record or the new one, not half of one. On a failure the old record stays and the
    // caller is not told.
    const std::string temp = SiblingName(path);
    FileDescriptor fd = OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) return;
    const bool written = WriteAll(fd.Get(), bytes) == 0 && fd.Close() == 0;
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

// Symbolic links are not resolved. In /games/doom both ".doomrc" and "./.doomrc" give
// "/games/doom/.doomrc", so they share one record; a path that is already absolute is returned as
// it stands.
std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? path : (cwd / path).lexically_normal().string();
}

// The start time of process pid (in clock ticks since boot), or 0 when it is gone or a zombie.
unsigned long long StartTimeOf(pid_t pid) {
    // A pid of 0 means that the game's process is not known.
    if (pid <= 0) return 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FileDescriptor fd = OpenFile(path, O_RDONLY);
    if (!fd) return 0;
    char text[1024];
    const ssize_t n = ReadSome(fd.Get(), text, sizeof text - 1);
    if (n <= 0) return 0;
    const std::string_view stat(text, static_cast<std::size_t>(n));
    // The program's name stands in parentheses and may itself hold blanks and parentheses, so the
    // fields are counted from the last closing one.
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string_view::npos) return 0;
    std::istringstream fields{std::string(stat.substr(paren + 1))};
    std::string state, skip;
    fields >> state;
    // A zombie keeps its /proc entry until its parent collects it, but it writes no more, so it
    // counts as ended.
    if (state == "Z" || state == "X") return 0;
    // Field 22 is the start time; the state is field 3.
    for (int i = 4; i < 22; ++i)
        fields >> skip;
    // The loop skipped the 18 fields 4 to 21, so the next word is field 22.
    unsigned long long start = 0;
    fields >> start;
    return start;
}

// The line break keeps store and section apart in the hashed text: without it "ab" with "c" and
// "a" with "bc" would share a file.
std::string PendingPath(const std::string& store, const std::string& section) {
    const std::string dir = LaunchStateDirectory();
    return dir.empty() ? std::string()
                       : dir + "/" + KeyName("pending", StoreIdentity(store) + '\n' + section);
}

// One record for each .doomrc path, so a later Run there replaces the earlier record. For a
// relative path, Write and Collect must be called in the same current directory to meet the same
// file.
std::string RunPath(const std::string& doomrc) {
    const std::string dir = LaunchStateDirectory();
    return dir.empty() ? std::string() : dir + "/" + KeyName("run", AbsolutePath(doomrc));
}

} // namespace

std::string StoreIdentity(const std::string& store) {
    // Every Run asks for the same store: its resolving (a call per directory on the way) is
    // done once.
    static std::string lastStore, lastIdentity;
    // Only an absolute path is answered from the last result, since what a relative one means
    // changes with the current directory.
    if (!store.empty() && store[0] == '/' && store == lastStore) return lastIdentity;
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(store, ec);
    // When the path cannot be resolved, its absolute form still serves as a name.
    std::string identity = ec ? AbsolutePath(store) : real.string();
    if (!store.empty() && store[0] == '/') {
        lastStore = store;
        lastIdentity = identity;
    }
    return identity;
}

std::string LaunchStateDirectory() {
    // Made once for the environment it was made for.
    static std::string madeFor, made;
    const char* stateVar = std::getenv("XDG_STATE_HOME");
    const char* homeVar = std::getenv("HOME");
    // A change of either variable makes a new key, so the directory is then looked up again. Unset
    // and empty count as the same.
    const std::string key = std::string(stateVar ? stateVar : "") + '\n' + (homeVar ? homeVar : "");
    if (!made.empty() && key == madeFor) return made;
    const std::string dir = VarnokStateDirectory();
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        MakeDirectories(DirectoryOf(dir), 0777);
        // The path is returned but not remembered, so the next call tries again. If another
        // program made the directory in the meantime, the path is right all the same.
        if (::mkdir(dir.c_str(), 0700) != 0) return dir;
    }
    madeFor = key;
    made = dir;
    return dir;
}

// The result runs parallel to DoomRcLines(): entry i belongs to line i, and Collect pairs them by
// that index.
std::vector<std::optional<std::string>> ReadGameValues(const std::string& text) {
    const std::span<const DoomRcLine> lines = DoomRcLines();
    std::vector<std::optional<std::string>> values(lines.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // The carriage return counts as blank, so lines that end in CR LF read the same.
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        std::size_t keyEnd = 0;
        while (keyEnd < line.size() && !blank(line[keyEnd]))
            ++keyEnd;
        const DoomRcLine* known = DoomRcLineOf(line.substr(0, keyEnd));
        if (!known) continue;
        std::string_view value = line.substr(keyEnd);
        while (!value.empty() && blank(value.front()))
            value.remove_prefix(1);
        // The place is the distance from the table's start, so DoomRcLineOf must point into that
        // same table. A later bad value also clears an earlier good one: "sfx_volume 8" and then
        // "sfx_volume 99" leaves none, as 99 is above 15.
        values[static_cast<std::size_t>(known - lines.data())] = Canonical(*known, value);
    }
    return values;
}

std::vector<GameChange> ApplyGameChanges(TConfigItem& profile,
                                         const std::vector<GameChange>& changes) {
    std::vector<GameChange> applied;
    for (const GameChange& change : changes) {
        // With a change from "8" to "11", a profile that now holds "9" is left alone.
        if (!change.line || DoomRcValue(profile, *change.line) != change.before) continue;
        SetFromValue(profile, *change.line, change.after);
        applied.push_back(change);
    }
    return applied;
}

void RunRecord::Write(const RunProfile& profile, const TConfigItem& values,
                      const std::string& doomrc, const DoomRcStamp& written, pid_t game) {
    const std::string path = RunPath(doomrc);
    if (path.empty()) return;
    // Collect reads the words back in exactly this order: the magic line, the profile, the stamp
    // with the process, then one value for each table line.
    std::string text(kRunMagic);
    text += '\n';
    text += Hex(StoreIdentity(profile.store)) + ' ' + Hex(profile.section) + ' ' +
            std::to_string(profile.index) + ' ' + Hex(profile.name) + '\n';
    // The start time goes with the pid because the system reuses pids. It is 0 when the game has
    // already ended or is not known, and Collect then does not wait for it.
    text += std::to_string(written.dev) + ' ' + std::to_string(written.ino) + ' ' +
            std::to_string(written.mtime) + ' ' + std::to_string(written.size) + ' ' +
            std::to_string(game) + ' ' + std::to_string(StartTimeOf(game)) + '\n';
    for (const DoomRcLine& line : DoomRcLines())
        text += Hex(DoomRcValue(values, line)) + '\n';
    WriteStateFile(path, text);
}

std::optional<RunRecord::Outcome> RunRecord::Collect(const std::string& doomrc) {
    const std::string path = RunPath(doomrc);
    if (path.empty()) return {};
    const std::optional<std::string> bytes = ReadStateFile(path);
    if (!bytes) return {};
    std::istringstream in(*bytes);
    std::string magic, store, section, name;
    unsigned long long dev = 0, ino = 0, size = 0, started = 0;
    long long mtime = 0;
    long pid = 0;
    Outcome outcome;
    // The magic holds blanks and needs a whole line; all that follows is read word by word.
    std::getline(in, magic);
    in >> store >> section >> outcome.profile.index >> name >> dev >> ino >> mtime >> size >> pid >>
        started;
    std::vector<std::string> written;
    // The count is tested before the next word is read: reading past the last value would put the
    // stream in a failed state, and the test below would then reject a good record.
    for (std::string word; written.size() < DoomRcLines().size() && in >> word;)
        if (std::optional<std::string> v = Unhex(word)) written.push_back(*v);
    const std::optional<std::string> storeText = Unhex(store), sectionText = Unhex(section),
                                     nameText = Unhex(name);
    if (magic != kRunMagic || !in || !storeText || !sectionText || !nameText ||
        written.size() != DoomRcLines().size()) {
        ::unlink(path.c_str());
        return {};
    }
    // The game still runs: it writes its settings when it quits.
    if (started != 0 && StartTimeOf(static_cast<pid_t>(pid)) == started) return {};
    ::unlink(path.c_str());
    // The record is gone by now, so a run's changes are reported at most once, whatever the checks
    // below find.
    outcome.profile.store = *storeText;
    outcome.profile.section = *sectionText;
    outcome.profile.name = *nameText;

    // Only the file that Run wrote, rewritten in place as the game does it; a file put there
    // since is another program's.
    struct stat st {};
    // Device and inode must both match, and lstat does not follow a link, so a symbolic link put
    // in the file's place is refused too.
    if (::lstat(doomrc.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev ||
        st.st_ino != ino)
        return {};
    if (Nanoseconds(st.st_mtim) == mtime && static_cast<unsigned long long>(st.st_size) == size)
        return outcome; // untouched since the Run
    std::string text;
    if (ReadDoomRc(doomrc, text) != 0) return {};
    const std::vector<std::optional<std::string>> values = ReadGameValues(text);
    const std::span<const DoomRcLine> lines = DoomRcLines();
    // A missing or unacceptable value is no change. With "8" written, a file that says "11" gives
    // a change from "8" to "11".
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (values[i] && *values[i] != written[i])
            outcome.changes.push_back({&lines[i], written[i], *values[i]});
    return outcome;
}

PendingValues PendingValues::Load(const std::string& store, const std::string& section) {
    PendingValues pending;
    const std::string path = PendingPath(store, section);
    if (path.empty()) return pending;
    const std::optional<std::string> bytes = ReadStateFile(path);
    if (!bytes) return pending;
    std::istringstream in(*bytes);
    std::string magic, line;
    std::getline(in, magic);
    if (magic != kPendingMagic) return pending;
    // Read line by line, so that a damaged line costs only its own entry.
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Entry e;
        std::string name, key, before, after;
        if (!(words >> e.index >> name >> key >> before >> after)) continue;
        const std::optional<std::string> n = Unhex(name), b = Unhex(before), a = Unhex(after);
        const DoomRcLine* known = DoomRcLineOf(key);
        // The game's value is checked against the field's rules again, as it may end up in
        // SetFromValue. The value before is only ever compared, so it needs no such check.
        if (!n || !b || !a || !known || !Canonical(*known, *a)) continue;
        e.name = *n;
        e.change = {known, *b, *a};
        pending.entries.push_back(std::move(e));
    }
    return pending;
}

// Keeps one entry for each profile and line. With "8" to "11" waiting, a run that changes "11" to
// "5" leaves "8" to "5", and one that changes "11" to "8" removes the entry.
void PendingValues::Merge(const RunProfile& profile, const std::vector<GameChange>& changes) {
    for (const GameChange& change : changes) {
        bool found = false;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->index != profile.index || it->name != profile.name ||
                it->change.line != change.line)
                continue;
            found = true;
            if (change.after == it->change.before)
                entries.erase(it);
            else
                it->change.after = change.after;
            // Leaving the loop here is needed: erase has made the iterator invalid.
            break;
        }
        if (!found) entries.push_back({profile.index, profile.name, change});
    }
}

// Place and name must both match, so a profile that was moved or renamed gets none of the waiting
// changes.
std::vector<GameChange> PendingValues::For(int32_t index, const std::string& name) const {
    std::vector<GameChange> changes;
    for (const Entry& e : entries)
        if (e.index == index && e.name == name) changes.push_back(e.change);
    return changes;
}

void PendingValues::Save(const std::string& store, const std::string& section) const {
    const std::string path = PendingPath(store, section);
    if (path.empty()) return;
    if (entries.empty()) {
        ::unlink(path.c_str());
        return;
    }
    // The same word order as Load reads. The key goes in plain, as keys hold no blanks, and each
    // entry's line must be set.
    std::string text(kPendingMagic);
    text += '\n';
    for (const Entry& e : entries)
        text += std::to_string(e.index) + ' ' + Hex(e.name) + ' ' +
                std::string(e.change.line->key) + ' ' + Hex(e.change.before) + ' ' +
                Hex(e.change.after) + '\n';
    WriteStateFile(path, text);
}

void PendingValues::Remove(const std::string& store, const std::string& section) {
    const std::string path = PendingPath(store, section);
    if (!path.empty()) ::unlink(path.c_str());
}

namespace {

// A running game's values are written by one program while another takes them in: a moment, so
// a turn not had in a second is a holder gone wrong.
constexpr std::chrono::seconds kPendingTurnWait{1};

} // namespace

void PendingValues::Add(const RunProfile& profile, const std::vector<GameChange>& changes) {
    const std::string path = PendingPath(profile.store, profile.section);
    if (path.empty()) return;
    // The turn is held until the function returns and must come before Load: values another
    // program saved between an earlier Load and this Save would be overwritten.
    const DirectoryTurn turn(DirectoryOf(path), kPendingTurnWait);
    PendingValues pending = Load(profile.store, profile.section);
    pending.Merge(profile, changes);
    pending.Save(profile.store, profile.section);
}

PendingValues PendingValues::Take(const std::string& store, const std::string& section) {
    const std::string path = PendingPath(store, section);
    if (path.empty()) return {};
    const DirectoryTurn turn(DirectoryOf(path), kPendingTurnWait);
    PendingValues pending = Load(store, section);
    // Removed within the same turn, so values added by another program are either in this result
    // or in a new file. The returned entries are then the only copy, and the caller has to store
    // them.
    if (!pending.entries.empty()) Remove(store, section);
    return pending;
}

} // namespace vfe
