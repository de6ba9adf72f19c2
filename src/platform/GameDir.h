// Names in the game directory as Windows matches them: without letter case (ASCII letters only),
// the exact name first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vfe {

// True when a and b differ at most in the case of ASCII letters: how Windows matches file names,
// and how the private-profile functions match section and key names.
bool SameNameWithoutCase(std::string_view a, std::string_view b);
// The name with its ASCII letters in lower case: equal for exactly the names SameNameWithoutCase
// takes for one.
std::string FoldedAscii(std::string_view name);

// The entries of dir whose names fold to name: name itself first when it exists, then the others
// in byte order. Entries of any kind; the callers choose among them.
std::vector<std::string> NamesWithoutCase(const std::string& dir, const std::string& name);

// The regular file of dir that Windows would open for name (links followed): the exact name when
// it is one, else the first in byte order of the other names that fold to it. The result is the
// name as the directory holds it; nullopt when there is none.
std::optional<std::string> FindFileWithoutCase(const std::string& dir, const std::string& name);

} // namespace vfe
