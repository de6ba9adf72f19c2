// The store's saving rules applied key by key through the model of the private-profile
// functions: the bytes the store's one-pass save must equal (a test and a fuzz target use it).
#pragma once

#include <string>
#include <string_view>

#include "IniModel.h"
#include "profiles/ConfigItem.h"

namespace vfe::test {

inline std::string ReferenceSave(std::string_view old, const std::string& userSuffix,
                                 const TConfigCollection& configs, int32_t lastIndex) {
    IniModel ini(old);
    ini.Write("Description", "App", "Varnok Runner");
    const std::string section = "Configs" + userSuffix;
    ini.Write(section, "Count", std::to_string(configs.Count()));
    ini.Write(section, "LastIndex", std::to_string(lastIndex));
    for (int n = 0; n < configs.Count(); ++n)
        for (const FieldDesc& f : ConfigFields()) {
            StoreNumber room;
            ini.Write(section, f.storePrefix + std::to_string(n),
                      f.StoreValue(configs.Items(n), room));
        }
    return ini.Bytes();
}

} // namespace vfe::test
