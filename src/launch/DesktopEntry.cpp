// The desktop entry's text: its string escapes, and the quoting of Exec's arguments; and the
// entries of a game directory found again by the keys of their own they carry.
#include "launch/DesktopEntry.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <unistd.h>

#include "platform/FileIo.h"

namespace vfe {

namespace {

// A string value: backslash and control characters escaped, and a blank at the start (the
// reader trims it otherwise).
std::string DesktopString(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        switch (s[i]) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += s[i];
        }
    }
    return out;
}

// A string value as the reader takes it.
std::string Unescaped(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            out += s[i];
        }
    }
    return out;
}

// One quoted argument of Exec: ", `, $ and \ escaped inside the quotes, % doubled against field
// codes; then the string escapes, which apply first when the entry is read.
std::string ExecArgument(const std::string& s) {
    std::string quoted = "\"";
    for (const char c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    // It begins with the quote, so no blank of its own is escaped.
    return DesktopString(quoted);
}

// The name's ASCII letters and digits, lower case, other runs as one "-", for a readable file
// name.
std::string Slug(const std::string& name) {
    std::string slug;
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || (c >= 'A' && c <= 'Z'))
            slug += alnum ? c : static_cast<char>(c - 'A' + 'a');
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
        if (slug.size() == 32) break;
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? "profile" : slug;
}

constexpr const char* kSuffix = " - Varnok";

} // namespace

std::string DesktopEntryPath(const std::string& dataHome, const std::string& gameDir, int32_t index,
                             const std::string& name) {
    char hash[17];
    std::snprintf(
        hash, sizeof hash, "%08" PRIx32,
        static_cast<uint32_t>(HashOf(gameDir + '\0' + std::to_string(index) + '\0' + name) >> 32));
    return dataHome + "/applications/varnok-run-" + Slug(name) + "-" + hash + ".desktop";
}

std::string DesktopEntryText(const std::string& gameDir, const std::string& program, int32_t index,
                             const std::string& name) {
    // GLib looks for the program of Exec before it expands %%, so it would miss a path with a %;
    // env takes the directory as an argument, where the expansion does happen. "--": a name
    // that begins with "-" is still a name.
    const std::string exec = gameDir.find('%') == std::string::npos
                                 ? ExecArgument(program)
                                 : "env -C " + ExecArgument(gameDir) + " " +
                                       ExecArgument("./" + SplitPath(program).name);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.4\n"
           "Name=" +
           DesktopString(name + kSuffix) +
           "\n"
           "Comment=" +
           DesktopString("Start Varnok with the profile " + name) +
           "\n"
           "Exec=" +
           exec + " --index " + std::to_string(index) + " -- " + ExecArgument(name) +
           "\n"
           "Path=" +
           DesktopString(gameDir) +
           "\n"
           "Icon=varnok-front-end\n"
           "Terminal=false\n"
           "Categories=Game;ActionGame;\n"
           "X-Varnok-Profile=" +
           std::to_string(index) +
           "\n"
           "X-Varnok-Name=" +
           DesktopString(name) + "\n";
}

int WriteDesktopEntry(const std::string& dataHome, const std::string& gameDir, int32_t index,
                      const std::string& name) {
    const std::string path = DesktopEntryPath(dataHome, gameDir, index, name);
    MakeDirectories(DirectoryOf(path), 0777);
    return ReplaceAtomically(path, DesktopEntryText(gameDir, gameDir + "/varnok-run", index, name));
}

std::vector<MenuEntry> DesktopEntriesOf(const std::string& dataHome, const std::string& gameDir) {
    std::vector<MenuEntry> entries;
    if (dataHome.empty()) return entries;
    const std::string apps = dataHome + "/applications";
    DIR* dir = ::opendir(apps.c_str());
    if (!dir) return entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string file = e->d_name;
        if (!file.starts_with("varnok-run-") || !file.ends_with(".desktop")) continue;
        std::string text;
        // An entry is a few hundred bytes; anything far larger is no entry of ours.
        if (ReadAll(apps + "/" + file, text) != 0 || text.size() > 65536) continue;
        MenuEntry entry{apps + "/" + file, -1, {}};
        bool ours = false, indexed = false;
        std::string shown;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = Unescaped(line.substr(eq + 1));
            if (key == "Path") {
                ours = value == gameDir;
            } else if (key == "Name") {
                shown = value;
            } else if (key == "X-Varnok-Name") {
                entry.name = value;
            } else if (key == "X-Varnok-Profile") {
                int32_t index = 0;
                const auto r = std::from_chars(value.data(), value.data() + value.size(), index);
                indexed = r.ec == std::errc() && r.ptr == value.data() + value.size() && index >= 0;
                if (indexed) entry.index = index;
            }
        }
        if (!ours) continue;
        // An entry made by name alone carries it only in its title.
        if (!indexed && shown.ends_with(kSuffix))
            entry.name = shown.substr(0, shown.size() - std::string(kSuffix).size());
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

namespace {

// The entry at its new position or name: written anew, the old file removed once the new one is
// there.
void Move(const std::string& dataHome, const std::string& gameDir, const MenuEntry& entry,
          int32_t index, const std::string& name) {
    if (WriteDesktopEntry(dataHome, gameDir, index, name) != 0) return;
    if (DesktopEntryPath(dataHome, gameDir, index, name) != entry.path)
        ::unlink(entry.path.c_str());
}

} // namespace

void DesktopEntriesAfterRename(const std::string& dataHome, const std::string& gameDir,
                               int32_t index, const std::string& name) {
    for (const MenuEntry& entry : DesktopEntriesOf(dataHome, gameDir))
        if (entry.index == index && entry.name != name) Move(dataHome, gameDir, entry, index, name);
}

void DesktopEntriesAfterDelete(const std::string& dataHome, const std::string& gameDir,
                               int32_t index) {
    std::vector<MenuEntry> entries = DesktopEntriesOf(dataHome, gameDir);
    // In order of position, so that no entry is written over one still to move.
    std::sort(entries.begin(), entries.end(),
              [](const MenuEntry& a, const MenuEntry& b) { return a.index < b.index; });
    for (const MenuEntry& entry : entries) {
        if (entry.index == index)
            ::unlink(entry.path.c_str());
        else if (entry.index > index)
            Move(dataHome, gameDir, entry, entry.index - 1, entry.name);
    }
}

} // namespace vfe
