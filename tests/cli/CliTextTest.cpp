// The texts varnok-run shows: errno numbers in words, control characters escaped for a
// terminal, any bytes made UTF-8 for the notification service.
#include <gtest/gtest.h>

#include <string>

#include "Rows.h"
#include "cli/Text.h"

namespace {

using namespace vfe;

// One message for InWords and the text it must become; name serves only to label the test case.
struct WordsRow {
    const char* name;
    const char* in;
    const char* out;
};

class CliTextInWords : public testing::TestWithParam<WordsRow> {};

TEST_P(CliTextInWords, Converts) {
    EXPECT_EQ(InWords(GetParam().in), GetParam().out) << GetParam().in;
}

// The phrase "I/O error N" is replaced whole and the text around it stays, so 40 and 110 in one
// message both become words and the final full stop survives. Without digits, or with 12345678901,
// which overflows a 32-bit int, the text must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, CliTextInWords,
    testing::Values(WordsRow{"errno_in_words", "Error: I/O error 29", "Error: Illegal seek"},
                    WordsRow{"two_numbers", "I/O error 40 and I/O error 110.",
                             "Too many levels of symbolic links and Connection timed out."},
                    WordsRow{"no_number", "File access denied", "File access denied"},
                    WordsRow{"number_missing", "I/O error ", "I/O error "},
                    WordsRow{"number_too_long", "I/O error 12345678901", "I/O error 12345678901"}),
    VFE_ROW_NAMES(name));

struct EscapeRow {
    const char* name;
    std::string in;
    std::string escaped, kept; // Escape, and Escape keeping line breaks
};

class CliTextEscape : public testing::TestWithParam<EscapeRow> {};

TEST_P(CliTextEscape, EscapesControls) {
    const EscapeRow& c = GetParam();
    // Both modes run on the same input, so a row shows that keeping line breaks spares \n alone:
    // \r and \t are escaped either way.
    EXPECT_EQ(Escape(c.in), c.escaped) << c.in;
    EXPECT_EQ(Escape(c.in, true), c.kept) << c.in;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliTextEscape,
    testing::Values(
        EscapeRow{"plain", "plain caf\xC3\xA9", "plain caf\xC3\xA9", "plain caf\xC3\xA9"},
        EscapeRow{"escape_and_bell", "a\x1B[31mb\x07", "a\\x1B[31mb\\x07", "a\\x1B[31mb\\x07"},
        EscapeRow{"line_breaks", "two\nlines\r\t", "two\\x0Alines\\x0D\\x09",
                  "two\nlines\\x0D\\x09"},
        // C1 controls, which some terminals obey (U+009B is CSI); DEL.
        EscapeRow{"c1_and_del",
                  "\xC2\x9B"
                  "2J\x7F",
                  "\\x9B2J\\x7F", "\\x9B2J\\x7F"}),
    VFE_ROW_NAMES(name));

// Valid sequences pass unchanged, while a byte outside one is read as Latin-1: E9 becomes C3 A9.
// The overlong C0 AF is converted byte by byte, to C3 80 and C2 AF, never to a slash.
TEST(CliText, ValidUtf8) {
    EXPECT_EQ(ValidUtf8("caf\xE9 / caf\xC3\xA9 \xF0\x9F\x98\x80 \xC0\xAF"),
              "caf\xC3\xA9 / caf\xC3\xA9 \xF0\x9F\x98\x80 \xC3\x80\xC2\xAF");
}

} // namespace
