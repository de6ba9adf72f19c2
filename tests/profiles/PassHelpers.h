// The store's reading scan and editing pass driven like the key-by-key functions, so that the
// tests and the fuzz targets can hold them against the model for any section and key.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini/IniEdit.h"
#include "ini/IniLines.h"
#include "ini/IniScan.h"

namespace vfe::test {

// What the scan gives for the first entry of key in the first section named section. With
// splitAt, the text comes in two pieces split after the line end before it, as the load's
// LineReader may feed it.
inline std::optional<std::string> ScanRead(std::string_view text, std::string_view section,
                                           std::string_view key,
                                           size_t splitAt = std::string_view::npos) {
    struct First final : SectionReader {
        std::string_view key;
        std::optional<std::string> value;
        void Entry(int, std::string_view k, std::string_view v) override {
            if (!value && EqualsFolded(k, key)) value = std::string(v);
        }
    } first;
    first.key = Trim(key);
    const std::string_view sections[] = {section};
    SectionScan scan(sections, first);
    size_t cut = std::min(splitAt, text.size());
    while (cut > 0 && cut < text.size() && !EndsPiece(text, cut))
        --cut;
    scan.Lines(text.substr(0, cut));
    if (cut < text.size()) scan.Lines(text.substr(cut));
    return first.value;
}

struct KeyWrite {
    std::string section, key, value;
};

// The bytes the editing pass gives for writes made one by one: a key written twice keeps the
// place of its first write and the value of its last.
inline std::string EditWrites(std::string_view text, const std::vector<KeyWrite>& writes) {
    struct Key {
        std::string name, value;
        bool done = false;
    };
    struct Writes final : SectionEditor {
        std::vector<std::string> names;
        std::vector<std::vector<Key>> keys; // per section, in the order first written
        std::optional<std::string_view> Rewrite(int which, std::string_view key) override {
            for (Key& k : keys[which])
                if (!k.done && EqualsFolded(Trim(k.name), key)) {
                    k.done = true;
                    return k.value;
                }
            return std::nullopt;
        }
        void AddKeys(int which, KeyAdder& add) override {
            for (Key& k : keys[which])
                if (!k.done) add.Add(k.name, k.value);
        }
    } editor;
    for (const KeyWrite& w : writes) {
        const std::string name = OneLine(Trim(w.section));
        size_t s = 0;
        while (s < editor.names.size() && !EqualsFolded(Trim(editor.names[s]), Trim(name)))
            ++s;
        if (s == editor.names.size()) {
            editor.names.push_back(name);
            editor.keys.emplace_back();
        }
        const std::string key = OneLine(Trim(w.key));
        bool known = false;
        for (Key& k : editor.keys[s])
            if (EqualsFolded(Trim(k.name), Trim(key))) {
                k.value = w.value;
                known = true;
            }
        if (!known) editor.keys[s].push_back({key, w.value});
    }
    const std::vector<std::string_view> sections(editor.names.begin(), editor.names.end());
    std::string out;
    EditSections(text, sections, editor, out);
    return out;
}

} // namespace vfe::test
