// Latin-1 and UTF-8, and the shell's quoting.
#include "cli/Text.h"

#include <cstdio>

namespace vfe {

namespace {

// The length of the UTF-8 sequence that starts at text[i] (1 to 4), or 0 when none does:
// overlong forms, surrogates and code points above U+10FFFF count as none.
std::size_t SequenceAt(std::string_view text, std::size_t i, char32_t& code) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t min;
    if (b < 0x80) {
        code = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = b & 0x07;
    } else {
        return 0;
    }
    // The caller keeps i below text.size(); a sequence cut off by the end of the text counts as
    // none, so the loop below never reads past it.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = code << 6 | (c & 0x3F);
    }
    // The minimum for the length catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // Two bytes are enough up to 0xFF: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | b >> 6);
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

bool IsUtf8(std::string_view text) {
    char32_t code;
    for (std::size_t i = 0, n; i < text.size(); i += n)
        if ((n = SequenceAt(text, i, code)) == 0) return false;
    return true;
}

std::optional<std::string> Utf8ToLatin1(std::string_view text) {
    std::string out;
    char32_t code;
    for (std::size_t i = 0, n; i < text.size(); i += n) {
        // SequenceAt sets code, so it has to run before the range test.
        if ((n = SequenceAt(text, i, code)) == 0 || code > 0xFF) return std::nullopt;
        out += static_cast<char>(code);
    }
    return out;
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    char32_t code;
    for (std::size_t i = 0, n; i < text.size(); i += n) {
        n = SequenceAt(text, i, code);
        if (n == 0) {
            out += Latin1ToUtf8(text.substr(i, 1));
            // Only the one byte is consumed, so the next is tried as a start of its own: C3 28
            // gives C3 83 28.
            n = 1;
        } else {
            out += text.substr(i, n);
        }
    }
    return out;
}

std::string Escape(std::string_view text, bool lineBreaks) {
    std::string out;
    char32_t code;
    for (std::size_t i = 0, n; i < text.size(); i += n) {
        n = SequenceAt(text, i, code);
        // A failed SequenceAt may leave code unset or half built, so the byte itself replaces it;
        // a lone 9B and the sequence C2 9B both give \x9B.
        if (n == 0) code = static_cast<unsigned char>(text[i]), n = 1;
        if ((code < 0x20 && !(lineBreaks && code == '\n')) || (code >= 0x7F && code < 0xA0)) {
            // Four characters and the terminating null; codes here are below 0xA0, so two digits
            // hold them.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(code));
            out += hex;
        } else {
            out += text.substr(i, n);
        }
    }
    return out;
}

std::string ShellQuoted(std::string_view text) {
    // An empty text must become '', or the shell would see no word at all.
    const bool plain =
        !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789@%+=:,./_-") == std::string_view::npos;
    if (plain) return std::string(text);
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace vfe
