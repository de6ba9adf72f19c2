// The editing pass: one pass that copies an INI file while it writes keys of a few sections,
// building nothing. The bytes are those the Windows functions leave after writing the same keys
// one by one, where the editor rewrites only the first of each key. The store's save runs on it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vfe {

class SectionEditor;
class SectionEdit;

// Where an editor adds the keys a section still lacks.
class KeyAdder {
  public:
    // Appends to out; needsLineEnd: the text so far ends with an entry that has no line end.
    // drain, when given, is called whenever out has grown by a buffer's worth.
    KeyAdder(std::string& out, bool needsLineEnd, const std::function<void()>* drain = nullptr)
        : out_(out), needsLineEnd_(needsLineEnd), drain_(drain) {}
    // "key=value" as the line rules write it: names and values on one line, the value quoted
    // where it must be.
    void Add(std::string_view key, std::string_view value);
    bool Added() const { return added_; }

  private:
    std::string& out_;
    bool needsLineEnd_;
    const std::function<void()>* drain_;
    bool added_ = false;
};

// What an editor does with lines it knows without their being parsed.
class KnownLines {
  public:
    // Writes "key=value" over the entry whose text (its line end excluded) is the length bytes
    // at at, counted from the start of the text the editor was given. In file order.
    void Rewrite(size_t at, size_t length, std::string_view key, std::string_view value);

  private:
    friend class SectionEdit;
    KnownLines(SectionEdit& edit, size_t base) : edit_(edit), base_(base) {}
    SectionEdit& edit_;
    size_t base_;
};

// Says what the pass writes into the first section named sections[which].
class SectionEditor {
  public:
    // The value to write over an entry (key trimmed), or none to leave its line as it is.
    virtual std::optional<std::string_view> Rewrite(int which, std::string_view key) = 0;
    // Lines the editor knows to be entries laid out as it writes them (from the load of the same
    // file): at a line start offset bytes into the file, with text the rest of the piece, it
    // rewrites through lines what it must and returns how many bytes of whole lines, each ending
    // in CR LF, it took; 0 leaves the lines to Rewrite.
    virtual size_t Known(int which, uint64_t offset, std::string_view text, KnownLines& lines) {
        (void)which, (void)offset, (void)text, (void)lines;
        return 0;
    }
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

// The editing pass over a file that comes in pieces, each ending at a line end but the last:
// the spans it leaves alone are copied, the entries the editor rewrites and the keys it adds are
// written, and what is done goes to flush whenever a buffer's worth is ready, so that no copy of
// the file is held. Sections are given in the order in which the key-by-key writes would first
// name them; lines the editor leaves alone keep their bytes.
class SectionEdit {
  public:
    // flush takes each part of the new bytes in order; the buffer it is given is reused.
    SectionEdit(std::span<const std::string_view> sections, SectionEditor& editor,
                std::function<void(std::string_view)> flush);
    void Lines(std::string_view piece);
    // After the last piece: the keys of the last section, then the sections the file lacks.
    void Finish();
    // Whether the new bytes differ from the old: an entry rewritten or a key added.
    bool Changed() const { return changed_; }

  private:
    friend class KnownLines;
    // The entry's text from begin to end (offsets in the file) becomes "key=value".
    void WriteEntry(size_t begin, size_t end, std::string_view key, std::string_view value);
    void CopyTo(size_t to);
    void Put(std::string_view bytes);
    void CloseSection();
    void Flush();

    SectionEditor& editor_;
    std::function<void(std::string_view)> flush_;
    std::function<void()> drain_; // flushes out_ once it is full
    std::vector<std::string> names_, folded_;
    std::vector<bool> met_;
    std::string out_, held_, spill_;
    std::string_view piece_;
    size_t pieceStart_ = 0;
    size_t copied_ = 0;   // bytes of the old file before it are done with
    size_t insertAt_ = 0; // after the current section's last entry, or its header
    bool needsLineEnd_ = false, changed_ = false, bom_ = false;
    size_t written_ = 0; // bytes of the new file so far
    char last_ = '\n';   // the last of them
    int current_ = -1;
};

// out receives the new bytes of text, by the same pass in one piece.
void EditSections(std::string_view text, std::span<const std::string_view> sections,
                  SectionEditor& editor, std::string& out);

} // namespace vfe
