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
// text with each byte that begins no UTF-8 sequence read as its Latin-1 character, for readers
// that need UTF-8 (the notification service).
std::string ValidUtf8(std::string_view text);
// UTF-8 text fit for a terminal: control characters (C0, DEL and C1, which a terminal would obey)
// as \xNN, with NN the byte the store holds for them; line breaks kept where lineBreaks.
std::string Escape(std::string_view text, bool lineBreaks = false);

// text as one word of a POSIX shell: as it is when no character of it means anything to a
// shell, else in single quotes ('\'' for a quote inside).
std::string ShellQuoted(std::string_view text);

} // namespace vfe
