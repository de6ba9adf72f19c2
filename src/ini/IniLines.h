// The line rules of the INI files the store shares with the Windows private-profile functions:
// what a blank is, how names match, where a line ends, what a header or an entry is, and how a
// value is read and written. The reading scan and the editing pass both walk lines with these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vfe {

// At most this many characters of a value are read.
constexpr size_t kMaxValueLength = 1023;

// The blanks the Windows functions trim: tab to CR, 0x1A (end of file) and space.
constexpr bool IsBlank(unsigned char c) {
    return (c >= 9 && c <= 13) || c == 0x1A || c == ' ';
}
constexpr bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Whether a piece of text may end before cut: after a line end, though never between the CR and
// the LF of one pair (the editing pass puts new keys after the pair). A CR at the end of text
// may yet be followed by an LF.
constexpr bool EndsPiece(std::string_view text, size_t cut) {
    if (cut == 0 || cut > text.size()) return false;
    if (text[cut - 1] == '\n') return true;
    return text[cut - 1] == '\r' && cut < text.size() && text[cut] != '\n';
}

std::string_view Trim(std::string_view s);
// Names match in any letter case (ASCII letters only), as the game directory's do.
bool EqualsFolded(std::string_view a, std::string_view b);
std::string FoldedCopy(std::string_view s);

// A value as read from the text after '=': trimmed, then one enclosing pair of '"' or '\''
// removed; not yet cut to kMaxValueLength.
std::string_view ValueOf(std::string_view afterEquals);
// Whether a value must be written inside double quotes to read back as written: it begins or
// ends with a blank, or begins with a quote.
bool NeedsQuotes(std::string_view value);
// A name or value as written: CR and LF, which would end the line, become blanks.
std::string OneLine(std::string_view s);

// One line of the text: a section header, an entry ("key=value"), or anything else (blank
// lines, comments, lines without '=', lines before the first header all read as entries of no
// section, which the callers skip).
struct IniLine {
    enum Kind { Other, Header, Entry };
    Kind kind = Other;
    size_t begin = 0;        // where the line starts
    size_t end = 0;          // where its text ends
    size_t equals = 0;       // Entry: where its '=' is
    size_t afterLineEnd = 0; // after the first line end of the run that follows (end when none)
    size_t next = 0;         // where the next line starts, after the whole run of line ends
    std::string_view name;   // Header: the text between '[' and the last ']', trimmed;
                             // Entry: the key, trimmed
    std::string_view value;  // Entry: as ValueOf reads it
};

// Splits a text into lines. Any run of CR and LF ends a line; a UTF-8 BOM is skipped at the
// start of a file. A text may be one piece of a file that ends at a line end.
class IniLines {
  public:
    IniLines(std::string_view text, bool atFileStart);
    // The next line that holds any text; false at the end.
    bool Next(IniLine& line);
    // The next line when it is the entry of exactly key, "key=" at the line's start, read as
    // Next would read it; false, and nothing read, otherwise. key must be a name as Next reads
    // one: no blank at either end, no '=', CR or LF, not beginning with '[' or ';'. A reader
    // that knows the key to come saves the search for '=' and the trim.
    bool NextEntry(std::string_view key, IniLine& line);
    // Where the next line begins; a caller that handled the lines up to to itself goes on there.
    size_t Position() const { return pos_; }
    void Skip(size_t to) { pos_ = to; }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

} // namespace vfe
