// The store's loading rules applied key by key through the INI layer's generic lookups: the
// reference that the store's one-pass load must agree with (a test and a fuzz target use it).
#pragma once

#include <algorithm>
#include <string>

#include "profiles/ConfigItem.h"
#include "profiles/IniFile.h"

namespace vfe::test {

inline void ReferenceLoad(const std::string& text, const std::string& userSuffix,
                          TConfigCollection& configs, int32_t& lastIndex) {
    const IniFile ini(text);
    if (ini.ReadText("Description", "App", "") != "Varnok Runner") {
        configs.Add();
        return;
    }
    const int section = ini.SectionFor("Configs" + userSuffix);
    const int32_t count = ini.ReadInteger(section, "Count", -1);
    lastIndex = ini.ReadInteger(section, "LastIndex", 0);
    if (count < 1) {
        configs.Add();
        return;
    }
    for (int32_t n = 0; n < std::min(count, 100000); ++n) {
        TConfigItem& item = configs.Add();
        for (const FieldDesc* f : StoreFieldOrder()) {
            const auto value = ini.FindView(section, f->storePrefix + std::to_string(n));
            switch (f->kind) {
            case FieldKind::Boolean:
                f->Bool(item) = ParseStoreInteger(value.value_or(""), f->readDefaultInt) == 1;
                break;
            case FieldKind::Integer:
                f->Int(item) = ParseStoreInteger(value.value_or(""), f->readDefaultInt);
                break;
            case FieldKind::Text:
                f->Text(item) = value                ? std::string(*value)
                                : f->readDefaultText ? std::string(f->readDefaultText)
                                                     : "New (" + std::to_string(n) + ")";
                break;
            }
        }
    }
}

// True when both collections hold the same profiles, field by field.
inline bool SameProfiles(const TConfigCollection& a, const TConfigCollection& b) {
    if (a.Count() != b.Count()) return false;
    for (int n = 0; n < a.Count(); ++n)
        for (const FieldDesc& f : ConfigFields()) {
            switch (f.kind) {
            case FieldKind::Boolean:
                if (f.Bool(a.Items(n)) != f.Bool(b.Items(n))) return false;
                break;
            case FieldKind::Integer:
                if (f.Int(a.Items(n)) != f.Int(b.Items(n))) return false;
                break;
            case FieldKind::Text:
                if (f.Text(a.Items(n)) != f.Text(b.Items(n))) return false;
                break;
            }
        }
    return true;
}

} // namespace vfe::test
