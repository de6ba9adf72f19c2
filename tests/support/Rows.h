// Tables of cases as parameterised tests: each row carries its words, runs alone
// (--gtest_filter='Rows/Suite.Test/row_words') and stands as its own result.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace vfe::test {

// A test name GoogleTest takes, from a row's words: letters and digits kept, each run of anything
// else one "_".
inline std::string RowName(std::string_view words) {
    std::string name;
    for (const char c : words) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name.empty() ? "row" : name;
}

} // namespace vfe::test

// The name generator for rows whose words are in the member field.
#define VFE_ROW_NAMES(field) [](const auto& info) { return ::vfe::test::RowName(info.param.field); }
