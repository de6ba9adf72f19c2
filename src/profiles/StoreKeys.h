// The names in the store: the marker, the user's section and the keys the load and the save
// tell apart in it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vfe {

inline constexpr std::string_view kMarkerSection = "Description";
inline constexpr std::string_view kMarkerKey = "App";
inline constexpr std::string_view kMarker = "Varnok Runner";
inline constexpr std::string_view kCountKey = "Count";
inline constexpr std::string_view kLastIndexKey = "LastIndex";

// "Count" has no limit in the file; a damaged value must not exhaust memory.
inline constexpr int32_t kMaxProfiles = 100000;

// "Configs" and the user suffix.
std::string ProfileSection(const std::string& userSuffix);

// A key of the user's section: "Count", "LastIndex", a field's prefix followed by a profile
// position (decimal, no leading zeros, at most ten digits), or none of them.
struct StoreKey {
    enum Kind { Count, LastIndex, Field, Other };
    Kind kind = Other;
    size_t field = 0; // position in ConfigFields
    uint64_t n = 0;   // profile position
};

// The key prefix of ConfigFields()[field], its length known.
std::string_view StorePrefix(size_t field);

// A profile's line as the save lays it out: "<prefix><n>=", the value, then one CR LF, with no
// other CR or LF in it. The load's runs and the save through them both go by this one rule.
struct LaidOutLine {
    size_t value = 0; // where the value begins, after '='
    size_t end = 0;   // where it ends: the CR
    size_t next = 0;  // where the next line begins: after the LF
};
// Whether text begins with the laid-out line of the key prefix followed by digits, whose text
// ends at lineEnd, the first CR or LF in text (as the load's scan has found it already): the key,
// '=', a value without line ends, then one CR LF. Inline: the load's first step meets it on every
// profile line.
inline std::optional<LaidOutLine> ReadLaidOutLine(std::string_view text, std::string_view prefix,
                                                  std::string_view digits, size_t lineEnd) {
    const size_t value = prefix.size() + digits.size() + 1;
    if (lineEnd < value || text.size() < lineEnd + 2 || text[lineEnd] != '\r' ||
        text[lineEnd + 1] != '\n' || text[value - 1] != '=' ||
        text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(prefix.size(), digits.size(), digits) != 0)
        return std::nullopt;
    return LaidOutLine{value, lineEnd, lineEnd + 2};
}
// The same where the line's end is not known yet: it is the first CR or LF after the '='.
inline std::optional<LaidOutLine> ReadLaidOutLine(std::string_view text, std::string_view prefix,
                                                  std::string_view digits) {
    size_t end = prefix.size() + digits.size() + 1;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    return ReadLaidOutLine(text, prefix, digits, end);
}

class StoreKeyMatcher {
  public:
    StoreKey Match(std::string_view key);

  private:
    // The store writes the keys in field order: the prefix after the last one found is tried
    // first. Trying the 49 in turn made a load of 10,000 profiles take twice as long.
    size_t expected_ = 0;
};

} // namespace vfe
