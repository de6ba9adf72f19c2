// The editing pass.
#include "profiles/IniEdit.h"

#include <algorithm>
#include <vector>

#include "profiles/IniLines.h"

namespace vfe {

// Line ends in a name or value become blanks, as the writes make them.
std::string_view OneLineView(std::string_view s, std::string& spill) {
    if (std::none_of(s.begin(), s.end(), IsLineEnd)) return s;
    spill = OneLine(s);
    return spill;
}

void PutEntry(std::string& out, std::string_view key, std::string_view value) {
    const bool quote = NeedsQuotes(value);
    out += key;
    out += '=';
    if (quote) out += '"';
    out += value;
    if (quote) out += '"';
}

void KeyAdder::Add(std::string_view key, std::string_view value) {
    if (needsLineEnd_) {
        out_ += "\r\n";
        needsLineEnd_ = false;
    }
    std::string keySpill, valueSpill;
    PutEntry(out_, OneLineView(Trim(key), keySpill), OneLineView(value, valueSpill));
    out_ += "\r\n";
}

void EditSections(std::string_view text, std::span<const std::string_view> sections,
                  SectionEditor& editor, std::string& out) {
    // Named as the writes name a new section; matched as any section name is.
    std::vector<std::string> names, folded;
    for (std::string_view s : sections) {
        names.push_back(OneLine(Trim(s)));
        folded.push_back(FoldedCopy(Trim(names.back())));
    }
    std::vector<bool> met(sections.size(), false);
    out.clear();
    // Room for the input and some growth: a save seldom grows the store by more.
    out.reserve(text.size() + text.size() / 8 + 4096);

    size_t cursor = 0; // text before it is in out
    const auto copyTo = [&](size_t to) {
        out.append(text, cursor, to - cursor);
        cursor = to;
    };
    int current = -1;
    size_t insertAt = 0; // after the current section's last entry, or its header
    bool needsLineEnd = false;
    const auto closeSection = [&] {
        if (current < 0) return;
        copyTo(insertAt);
        KeyAdder add(out, needsLineEnd);
        editor.AddKeys(current, add);
        current = -1;
    };
    std::string spill;
    IniLines lines(text, true);
    IniLine line;
    while (lines.Next(line)) {
        if (line.kind == IniLine::Header) {
            closeSection();
            const std::string f = FoldedCopy(line.name);
            for (size_t i = 0; i < folded.size(); ++i) {
                if (f != folded[i]) continue;
                // A later section of the same name is never written.
                if (!met[i]) current = static_cast<int>(i);
                met[i] = true;
                break;
            }
        } else if (line.kind != IniLine::Entry || current < 0) {
            continue;
        }
        insertAt = line.afterLineEnd;
        needsLineEnd = line.afterLineEnd == line.end;
        if (line.kind != IniLine::Entry) continue;
        const std::optional<std::string_view> written = editor.Rewrite(current, line.name);
        if (!written) continue;
        const std::string_view value = OneLineView(*written, spill);
        // An entry that already reads as the new value keeps its bytes.
        if (line.value == value) continue;
        copyTo(line.begin);
        PutEntry(out, line.name, value);
        cursor = line.end;
    }
    closeSection();
    copyTo(text.size());

    const size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (met[i]) continue;
        if (out.size() > bom && !IsLineEnd(out.back())) out += "\r\n";
        out += '[';
        out += names[i];
        out += "]\r\n";
        KeyAdder add(out, false);
        editor.AddKeys(static_cast<int>(i), add);
    }
}

} // namespace vfe
