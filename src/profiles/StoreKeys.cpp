// Telling the keys of the user's section apart.
#include "profiles/StoreKeys.h"

#include <array>
#include <cstring>

#include "ini/IniLines.h"
#include "profiles/ConfigItem.h"

namespace vfe {

// Names the user's section and sorts its keys into the count, the last index, or a field with a
// profile position. Match cuts a key before its trailing digits and looks the rest up among the
// prefixes StorePrefix gives, beginning at the position kept from the last match.
std::string ProfileSection(const std::string& userSuffix) {
    return "Configs" + userSuffix;
}

std::string_view StorePrefix(size_t field) {
    static const std::array<std::string_view, kFieldCount> prefixes = [] {
        std::array<std::string_view, kFieldCount> out;
        for (size_t p = 0; p < kFieldCount; ++p)
            out[p] = ConfigFields()[p].storePrefix;
        return out;
    }();
    return prefixes[field];
}

StoreKey StoreKeyMatcher::Match(std::string_view key) {
    size_t split = key.size();
    while (split > 0 && key[split - 1] >= '0' && key[split - 1] <= '9')
        --split;
    const size_t digits = key.size() - split;
    if (digits == 0) {
        if (EqualsFolded(key, kCountKey)) return {StoreKey::Count};
        if (EqualsFolded(key, kLastIndexKey)) return {StoreKey::LastIndex};
        return {};
    }
    // "Name_01" is refused, "Name_0" is not; ten digits at most keep n far from overflow.
    if (split == 0 || digits > 10 || (digits > 1 && key[split] == '0')) return {};
    uint64_t n = 0;
    for (size_t i = split; i < key.size(); ++i)
        n = n * 10 + static_cast<uint64_t>(key[i] - '0');
    const std::string_view head = key.substr(0, split);
    // Wraps round to try each prefix once; a miss leaves expected_ where it was.
    for (size_t tried = 0, p = expected_; tried < kFieldCount; ++tried) {
        // The store writes the prefixes as they are: most keys match byte for byte.
        if (head == StorePrefix(p) || EqualsFolded(head, StorePrefix(p))) {
            expected_ = p + 1 == kFieldCount ? 0 : p + 1;
            // n is not held against the count here: the caller must do so.
            return {StoreKey::Field, p, n};
        }
        p = p + 1 == kFieldCount ? 0 : p + 1;
    }
    return {};
}

} // namespace vfe
