// Texts on the command line: the store's 8-bit names in UTF-8 and back (each byte is the Latin-1
// character of its number, as the launcher shows it), and words quoted for a POSIX shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vfe {

std::string Latin1ToUtf8(std::string_view bytes);
bool IsUtf8(std::string_view text);
// The Latin-1 bytes of text when it is UTF-8 whose characters all lie below U+0100.
std::optional<std::string> Utf8ToLatin1(std::string_view text);

// text as one word of a POSIX shell: as it is when no character of it means anything to a
// shell, else in single quotes ('\'' for a quote inside).
std::string ShellQuoted(std::string_view text);

} // namespace vfe
