// The store's loading rules applied key by key through the model of the private-profile
// functions: what the store's one-pass load must agree with (a test and a fuzz target use it).
#pragma once

#include <algorithm>
#include <string>

#include "IniModel.h"
#include "profiles/ConfigItem.h"

namespace vfe::test {

// Reads at most maxProfiles profiles (the store's own cap is 100,000).
inline void ReferenceLoad(const std::string& text, const std::string& userSuffix,
                          TConfigCollection& configs, int32_t& lastIndex,
                          int32_t maxProfiles = 100000) {
    const IniModel ini(text);
    if (ini.ReadText("Description", "App", "") != "Varnok Runner") {
        configs.Add();
        return;
    }
    const std::string section = "Configs" + userSuffix;
    const int32_t count = ini.ReadInteger(section, "Count", -1);
    lastIndex = ini.ReadInteger(section, "LastIndex", 0);
    if (count < 1) {
        configs.Add();
        return;
    }
    for (int32_t n = 0; n < std::min(count, maxProfiles); ++n) {
        TConfigItem& item = configs.Add();
        for (const FieldDesc& f : ConfigFields()) {
            const auto value = ini.Read(section, f.storePrefix + std::to_string(n));
            if (value)
                f.ReadStoreValue(item, *value);
            else
                f.ApplyReadDefault(item, n);
        }
    }
}

// Whether both profiles hold the same values: the same text in the store for every field.
inline bool SameProfile(const TConfigItem& a, const TConfigItem& b) {
    for (const FieldDesc& f : ConfigFields()) {
        StoreNumber x, y;
        if (f.StoreValue(a, x) != f.StoreValue(b, y)) return false;
    }
    return true;
}

inline bool SameProfiles(const TConfigCollection& a, const TConfigCollection& b) {
    if (a.Count() != b.Count()) return false;
    for (int n = 0; n < a.Count(); ++n)
        if (!SameProfile(a.Items(n), b.Items(n))) return false;
    return true;
}

} // namespace vfe::test
