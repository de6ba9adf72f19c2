// The store's saving rules applied key by key through the INI layer's write API and Serialize:
// the reference that the store's one-pass save must equal byte for byte (a test and a fuzz
// target use it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "profiles/ConfigItem.h"
#include "profiles/IniFile.h"

namespace vfe::test {

inline std::string ReferenceSave(std::string_view old, const std::string& userSuffix,
                                 const TConfigCollection& configs, int32_t lastIndex) {
    std::vector<std::string_view> prefixes;
    for (const FieldDesc* f : StoreFieldOrder())
        prefixes.emplace_back(f->storePrefix);
    IniFile ini = IniFile::Borrowing(old);
    ini.WriteText(ini.SectionForWrite("Description"), "App", "Varnok Runner");
    const int section = ini.SectionForWrite("Configs" + userSuffix);
    ini.WriteInteger(section, "Count", configs.Count());
    ini.WriteInteger(section, "LastIndex", lastIndex);
    IniFile::NumberedKeys keys = ini.IndexNumbered(section, prefixes, configs.Count());
    for (int n = 0; n < configs.Count(); ++n) {
        const TConfigItem& item = configs.Items(n);
        size_t p = 0;
        for (const FieldDesc* f : StoreFieldOrder()) {
            switch (f->kind) {
            case FieldKind::Boolean:
                ini.WriteInteger(keys, n, p, f->Bool(item) ? 1 : 0);
                break;
            case FieldKind::Integer:
                ini.WriteInteger(keys, n, p, f->Int(item));
                break;
            case FieldKind::Text:
                ini.WriteText(keys, n, p, f->Text(item));
                break;
            }
            ++p;
        }
    }
    return ini.Serialize();
}

} // namespace vfe::test
