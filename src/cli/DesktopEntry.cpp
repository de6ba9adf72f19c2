// The desktop entry's text: its string escapes, and the quoting of Exec's arguments.
#include "cli/DesktopEntry.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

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

} // namespace

std::string DesktopEntryPath(const std::string& dataHome, const std::string& gameDir,
                             const std::string& name) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%08" PRIx32,
                  static_cast<uint32_t>(HashOf(gameDir + '\0' + name) >> 32));
    return dataHome + "/applications/varnok-run-" + Slug(name) + "-" + hash + ".desktop";
}

std::string DesktopEntryText(const std::string& gameDir, const std::string& program,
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
           DesktopString(name + " - Varnok") +
           "\n"
           "Comment=" +
           DesktopString("Start Varnok with the profile " + name) +
           "\n"
           "Exec=" +
           exec + " -- " + ExecArgument(name) +
           "\n"
           "Path=" +
           DesktopString(gameDir) +
           "\n"
           "Icon=varnok-front-end\n"
           "Terminal=false\n"
           "Categories=Game;ActionGame;\n";
}

} // namespace vfe
