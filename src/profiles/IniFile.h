// The INI layer under the profile store: reads and writes keys by the rules of the Windows
// private-profile functions, in memory, and gives back the file's bytes with every untouched line
// kept.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vfe {

// Reads an integer the store's way: text of more than two characters that starts with "0x" or
// "0X" is hexadecimal; then leading spaces, and either an optional sign and decimal digits or "$"
// and hexadecimal digits. Empty text, any other character, a decimal value whose size exceeds
// 2147483647 or a hexadecimal one of more than 32 bits gives defaultValue.
int32_t ParseStoreInteger(std::string_view text, int32_t defaultValue);

// Whether a and b hold the same bytes, compared in line: the names and values of a store are
// short, and a call to memcmp costs more than the comparison.
inline bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return false;
    }
    for (; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// One INI file held in memory. Parse once, read and write any number of keys, then Serialize.
//
// Lexical rules: section and key names match case-insensitively after trimming blanks (tab to CR,
// 0x1A, space); the first of duplicate sections or keys wins; a header ends at the line's last ']';
// a line whose first non-blank is ';' or that holds no '=' is no entry; a key ends at the first
// '='; values are trimmed and lose one enclosing pair of '"' or '\''. Any run of CR and LF ends a
// line; a UTF-8 BOM at the start is skipped. NUL and every other byte are ordinary value bytes.
//
// Reads build the key index on first need, so even const use is for one thread at a time.
class IniFile {
  public:
    // At most this many characters of a value are returned.
    static constexpr size_t kMaxValueLength = 1023;

    IniFile() = default;
    // Parses bytes; throws std::length_error for input of 4 GiB or more.
    explicit IniFile(std::string bytes);
    // Parses bytes that the caller keeps alive and unchanged while the IniFile lives.
    static IniFile Borrowing(std::string_view bytes) { return IniFile(bytes, BorrowTag{}); }
    // Views into the bytes are kept: neither copied nor moved.
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // The value stored under section/key, or none when the section or key is missing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string ReadText(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;

    // Sets a key, creating the section and the key as needed. A value that begins or ends with
    // a blank or begins with a quote is written inside double quotes so that it reads back as
    // written; CR and LF, which would end the line, are written as blanks.
    void WriteText(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);

    // Handle-based forms for many keys of one section: SectionFor finds the first matching
    // section (-1 when none), SectionForWrite creates it when missing.
    int SectionFor(std::string_view section) const;
    int SectionForWrite(std::string_view section);
    std::optional<std::string> Find(int section, std::string_view key) const;
    // The same without a copy; valid until the next write.
    std::optional<std::string_view> FindView(int section, std::string_view key) const;
    int32_t ReadInteger(int section, std::string_view key, int32_t defaultValue) const;
    void WriteText(int section, std::string_view key, std::string_view value);
    void WriteInteger(int section, std::string_view key, int32_t value);

    // A direct table of the keys "<prefix><n>" of one section, n in decimal without leading
    // zeros and below a count: one pass over the section instead of a lookup per key. Reads and
    // writes through it give what the forms above give for the same key; once keys were added
    // to the file by other means, it hands each call over to them.
    class NumberedKeys {
        friend class IniFile;
        int section_ = -1;
        uint64_t generation_ = 0;
        std::vector<std::string_view> prefixes_;
        std::vector<int32_t> entries_; // [n * prefixes + p]: the entry, or -1
        int32_t count_ = 0;

      public:
        int32_t Count() const { return count_; }
    };
    // prefixes must outlive the table and differ from each other after case folding.
    NumberedKeys IndexNumbered(int section, std::span<const std::string_view> prefixes,
                               int32_t count) const;
    std::optional<std::string_view> FindView(const NumberedKeys& keys, int32_t n,
                                             size_t prefix) const;
    void WriteText(NumberedKeys& keys, int32_t n, size_t prefix, std::string_view value);
    void WriteInteger(NumberedKeys& keys, int32_t n, size_t prefix, int32_t value);

    // One pass over a file by the same rules, building nothing, and without holding the file
    // whole: visit(context, which, key, value) for each entry of the first section named
    // sections[which], in file order, duplicate keys included (the first of them is the one the
    // lookups give); key is trimmed, value is what FindView gives for it. Each piece given to
    // Lines ends at a line end, except the file's last one; the views given to visit last only
    // as long as their piece. Throws std::length_error once the file reaches 4 GiB.
    using VisitFn = void (*)(void* context, int which, std::string_view key,
                             std::string_view value);
    class SectionScan {
      public:
        SectionScan(std::span<const std::string_view> sections, VisitFn visit, void* context);
        void Lines(std::string_view text);

      private:
        VisitFn visit_;
        void* context_;
        std::vector<std::string> wanted_; // trimmed, lower case
        std::vector<bool> met_;
        int current_ = -1;
        bool reading_ = false;
        bool atFileStart_ = true;
        uint64_t seen_ = 0;
    };

    // One pass that copies a file while it writes keys of a few sections, without building
    // anything: the bytes are those that the same writes through WriteText and Serialize give,
    // when the editor rewrites only the first of each key. Sections are given in the order in
    // which those writes would first name them.
    class KeyAdder;
    class SectionEditor {
      public:
        // The value to write over an entry of the first section named sections[which] (key
        // trimmed), or none to leave the line as it is.
        virtual std::optional<std::string_view> Rewrite(int which, std::string_view key) = 0;
        // The keys still to write to that section, once its entries have all been seen: they
        // go after its last entry, or into a new section at the end of the file.
        virtual void AddKeys(int which, KeyAdder& add) = 0;

      protected:
        ~SectionEditor() = default;
    };
    class KeyAdder {
      public:
        void Add(std::string_view key, std::string_view value);

      private:
        friend class IniFile;
        struct Sink;
        explicit KeyAdder(Sink& out, bool needsLineEnd) : out_(out), needsLineEnd_(needsLineEnd) {}
        Sink& out_;
        bool needsLineEnd_;
    };
    // out receives the file's new bytes; reserve is a guess at their size. Throws
    // std::length_error for input of 4 GiB or more.
    static void Edit(std::string_view data, std::span<const std::string_view> sections,
                     SectionEditor& editor, std::string& out, size_t reserve = 0);

    // Room for about this many bytes of written lines, so that a large save grows nothing.
    void ReserveWrites(size_t bytes) { added_.reserve(bytes); }

    // The file's bytes: the input with the written lines replaced, new keys after the last entry
    // of their section and new sections at the end; lines we write end in CRLF.
    std::string Serialize() const;
    void SerializeTo(std::string& out) const;

  private:
    struct BorrowTag {};
    IniFile(std::string_view bytes, BorrowTag);

    // One "key=value" line: an input line (in data_), or a written one (an Alt in added_).
    struct Entry {
        uint32_t lineBegin; // the input line, for entries read from the input
        uint32_t lineLength;
        uint32_t equals; // position of '=' within the input line
        int32_t section;
        int32_t alt;   // the written text in alts_, or -1
        bool isNew;    // not in the input: written after its section's last entry
        bool readable; // the first of its key in its section (known once the index is built)
    };
    struct Alt {
        uint32_t begin; // in added_
        uint32_t length;
        uint32_t equals;
    };
    struct Section {
        std::string foldedName;  // trimmed, lower case
        std::string header;      // the header line to write, for sections not in the input
        uint32_t insertAt = 0;   // where new keys of an input section go in data_
        uint32_t firstEntry = 0; // the section's input entries are [firstEntry, endEntry)
        uint32_t endEntry = 0;
        bool needsLineEnd = false; // insertAt is at the end of an unterminated last line
        std::vector<uint32_t> newEntries;
    };
    struct Slot {
        uint32_t entry; // entry + 1, 0 for an empty slot
        uint32_t hash;
    };

    void Parse();
    std::string_view Text(const Entry& e) const;
    std::string_view KeyOf(const Entry& e) const;
    std::string_view RawValueOf(const Entry& e) const;
    int FindEntry(int section, std::string_view key) const;
    int ScanSection(int section, std::string_view key) const;
    void BuildIndex() const;
    void IndexEntry(uint32_t entry) const;
    void Rehash(size_t slots) const;
    uint32_t HashOf(const Entry& e) const;
    static uint32_t HashKey(int section, std::string_view key);
    // Writes value over the entry found (-1: a new key of the section); returns the entry.
    int32_t Store(int section, int found, std::string_view key, std::string_view value);

    std::string owned_;             // the input's bytes when the IniFile holds them
    std::string_view data_;         // the input's bytes, never changed
    std::string added_;             // text of written lines
    std::vector<Section> sections_; // first occurrences only; later duplicates are never read
    std::unordered_map<std::string, int> sectionIndex_;
    size_t inputSections_ = 0;
    std::vector<Entry> entries_;
    size_t inputEntries_ = 0;
    std::vector<Alt> alts_;
    uint64_t generation_ = 0; // counts the keys added to the file
    // Lookups scan their section until the scans have cost about what the index costs to build.
    mutable int64_t scanBudget_ = 0;
    mutable bool indexBuilt_ = false;
    mutable std::vector<Slot> slots_; // open-addressing index of the readable keys
    mutable size_t indexed_ = 0;
    // The store reads and writes keys in file order: the entry after the last one found is
    // tried before the index.
    mutable uint32_t hint_ = 0;
};

} // namespace vfe
