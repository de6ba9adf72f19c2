// The editing pass: one pass that copies an INI file while it writes keys of a few sections,
// building nothing. The bytes are those the Windows functions leave after writing the same keys
// one by one, where the editor rewrites only the first of each key. The store's save runs on it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vfe {

class SectionEditor;

// Where an editor adds the keys a section still lacks.
class KeyAdder {
  public:
    // Appends to out; needsLineEnd: the text so far ends with an entry that has no line end.
    KeyAdder(std::string& out, bool needsLineEnd) : out_(out), needsLineEnd_(needsLineEnd) {}
    // "key=value" as the line rules write it: names and values on one line, the value quoted
    // where it must be.
    void Add(std::string_view key, std::string_view value);

  private:
    std::string& out_;
    bool needsLineEnd_;
};

// Says what the pass writes into the first section named sections[which].
class SectionEditor {
  public:
    // The value to write over an entry (key trimmed), or none to leave its line as it is.
    virtual std::optional<std::string_view> Rewrite(int which, std::string_view key) = 0;
    // The keys still to write, once the section's entries have all been seen: they go after
    // its last entry, or into a new section at the end of the file.
    virtual void AddKeys(int which, KeyAdder& add) = 0;

  protected:
    ~SectionEditor() = default;
};

// A value as the pass writes it: line ends become blanks (in spill, when there are any).
std::string_view OneLineView(std::string_view s, std::string& spill);
// An entry rewritten in place: its trimmed key, '=' and the one-line value, quoted where it must
// be.
void PutEntry(std::string& out, std::string_view key, std::string_view value);

// out receives the new bytes of text. Sections are given in the order in which the key-by-key
// writes would first name them; lines the editor leaves alone keep their bytes.
void EditSections(std::string_view text, std::span<const std::string_view> sections,
                  SectionEditor& editor, std::string& out);

} // namespace vfe
