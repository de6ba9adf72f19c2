// The store's integer rule, which is not that of GetPrivateProfileInt.
#pragma once

#include <cstdint>
#include <string_view>

namespace vfe {

// Text of more than two characters that starts with "0x" or "0X" is hexadecimal; then leading
// spaces, and either an optional sign and decimal digits or "$" and hexadecimal digits. Empty
// text, any other character, a decimal value whose size exceeds 2147483647 or a hexadecimal one
// of more than 32 bits gives defaultValue.
int32_t ParseStoreInteger(std::string_view text, int32_t defaultValue);

} // namespace vfe
