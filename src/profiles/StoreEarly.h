// What the window's first paint shows of a store whose load goes on beside it: how many profiles
// there are, the row shown first, the names of the rows a first screen can show (the first ones
// and those around that row) and that row's profile, read whole. The load's first step fills it;
// its second makes the records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profiles/ConfigItem.h"

namespace vfe {

// The rows the first step reads from the top and on either side of the first row: more than the
// list shows at once at any font size.
inline constexpr int32_t kEarlyRows = 64;

struct TStoreEarly {
    int32_t count = 0;               // the profiles the store holds: the list's rows
    int32_t lastIndex = 0;           // "LastIndex" as read
    int32_t row = 0;                 // the row the window selects first (FirstRow)
    std::vector<std::string> head;   // the names of rows 0, 1, ...
    int32_t aroundFrom = 0;          // the first of the rows around row
    std::vector<std::string> around; // their names
    TConfigCollection shown;         // one record: the profile at row

    // The name of row as the store holds it, or null where the first step did not read it.
    const std::string* Name(int32_t r) const {
        if (r >= 0 && static_cast<size_t>(r) < head.size()) return &head[static_cast<size_t>(r)];
        if (r >= aroundFrom && static_cast<size_t>(r - aroundFrom) < around.size())
            return &around[static_cast<size_t>(r - aroundFrom)];
        return nullptr;
    }
};

} // namespace vfe
