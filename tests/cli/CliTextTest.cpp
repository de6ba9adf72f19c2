// The texts varnok-run shows: errno numbers in words, control characters escaped for a
// terminal, any bytes made UTF-8 for the notification service.
#include <gtest/gtest.h>

#include <string>

#include "cli/Text.h"

namespace {

using namespace vfe;

TEST(CliText, InWords) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Error: I/O error 29", "Error: Illegal seek"},
        {"I/O error 40 and I/O error 110.", "Too many levels of symbolic links and Connection "
                                            "timed out."},
        {"File access denied", "File access denied"},
        {"I/O error ", "I/O error "},
        {"I/O error 12345678901", "I/O error 12345678901"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InWords(c.in), c.out) << c.in;
}

TEST(CliText, EscapeAndValidUtf8) {
    const struct {
        std::string in;
        std::string escaped, kept; // Escape, and Escape keeping line breaks
    } cases[] = {
        {"plain caf\xC3\xA9", "plain caf\xC3\xA9", "plain caf\xC3\xA9"},
        {"a\x1B[31mb\x07", "a\\x1B[31mb\\x07", "a\\x1B[31mb\\x07"},
        {"two\nlines\r\t", "two\\x0Alines\\x0D\\x09", "two\nlines\\x0D\\x09"},
        // C1 controls, which some terminals obey (U+009B is CSI); DEL.
        {"\xC2\x9B"
         "2J\x7F",
         "\\x9B2J\\x7F", "\\x9B2J\\x7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Escape(c.in), c.escaped) << c.in;
        EXPECT_EQ(Escape(c.in, true), c.kept) << c.in;
    }
    EXPECT_EQ(ValidUtf8("caf\xE9 / caf\xC3\xA9 \xF0\x9F\x98\x80 \xC0\xAF"),
              "caf\xC3\xA9 / caf\xC3\xA9 \xF0\x9F\x98\x80 \xC3\x80\xC2\xAF");
}

} // namespace
