// The store's integer rule.
#include "profiles/StoreInteger.h"

#include <limits>

namespace vfe {

// Turns stored text into an integer by first settling the notation, then running one digit loop:
// "0x" or "$" leads to the hexadecimal loop, all else to the decimal one. Each loop tests its
// range after every digit and gives defaultValue at once when it fails.
int32_t ParseStoreInteger(std::string_view text, int32_t defaultValue) {
    std::string_view s = text;
    bool hex = false;
    // Tested before spaces are dropped, so " 0x1F" falls to the decimal loop and fails at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        hex = true;
    }
    if (!hex) {
        size_t i = 0;
        while (i < s.size() && s[i] == ' ')
            ++i;
        s.remove_prefix(i);
        if (!s.empty() && s[0] == '$') {
            s.remove_prefix(1);
            hex = true;
        }
    }
    if (hex) {
        if (s.empty()) return defaultValue;
        uint64_t v = 0;
        for (char c : s) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return defaultValue;
            v = v * 16 + static_cast<uint64_t>(d);
            if (v > 0xFFFFFFFFu) return defaultValue;
        }
        // Eight hexadecimal digits fill the 32 bits, sign included ($FFFFFFFF is -1).
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return defaultValue;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return defaultValue;
        v = v * 10 + (c - '0');
        // The size is tested before the sign is applied, so "-2147483648" gives defaultValue too;
        // tested at each digit, it also keeps v from overflowing on long text.
        if (v > std::numeric_limits<int32_t>::max()) return defaultValue;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

} // namespace vfe
