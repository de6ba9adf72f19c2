// Case-blind lookups in one directory: the exact name is tried with one stat, the directory is
// read only when that is not enough.
#include "platform/GameDir.h"

#include "platform/FileIo.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace vfe {

namespace {

// Bytes outside A to Z pass unchanged, so the bytes of a UTF-8 letter stay intact and the locale
// has no say.
char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir.empty() || dir == "." ? name : dir + "/" + name;
}

} // namespace

bool SameNameWithoutCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes its length from a alone and would read
    // past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldAscii(x) == FoldAscii(y);
           });
}

std::string FoldedAscii(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        c = FoldAscii(c);
    return folded;
}

std::vector<std::string> NamesWithoutCase(const std::string& dir, const std::string& name) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    // A directory that cannot be opened gives the same empty list as one without a match.
    if (!d) return names;
    bool exact = false;
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view found = entry->d_name;
        if (found == name)
            exact = true;
        else if (SameNameWithoutCase(found, name))
            names.emplace_back(found);
    }
    ::closedir(d);
    // readdir promises no order, so sorting keeps the choice stable. The exact name goes in front
    // only afterwards: for b.txt, the entries B.txt, b.txt and B.TXT come out as b.txt, B.TXT,
    // B.txt.
    std::sort(names.begin(), names.end());
    if (exact) names.insert(names.begin(), name);
    return names;
}

std::optional<std::string> FindFileWithoutCase(const std::string& dir, const std::string& name) {
    if (IsRegularFile(Join(dir, name))) return name;
    // Reached also when the exact name exists but is no regular file: with a directory Save and a
    // file SAVE, a search for Save gives SAVE.
    for (const std::string& found : NamesWithoutCase(dir, name))
        if (found != name && IsRegularFile(Join(dir, found))) return found;
    return std::nullopt;
}

} // namespace vfe
