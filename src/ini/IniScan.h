// The reading scan: one pass over an INI file that hands every entry of a few wanted sections
// to a reader, building nothing and never holding the file whole. The store's load runs on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ini/IniLines.h"
#include "platform/FileIo.h"

namespace vfe {

// Receives the entries of the first section named sections[which], in file order, duplicate
// keys included (the first of a key is the one the Windows functions read). key is trimmed;
// value is read by the line rules and cut to kMaxValueLength. Both views last only as long as
// the piece of the file they came from.
class SectionReader {
  public:
    virtual void Entry(int which, std::string_view key, std::string_view value) = 0;
    // The key the reader expects next in section which (empty: none). A line that is that key's
    // entry goes to ExpectedEntry instead of Entry, unsearched and unmatched. The view lasts
    // until the next call of the reader.
    virtual std::string_view Expected(int which) {
        (void)which;
        return {};
    }
    virtual void ExpectedEntry(int which, std::string_view key, std::string_view value) {
        Entry(which, key, value);
    }

  protected:
    ~SectionReader() = default;
};

class SectionScan {
  public:
    SectionScan(std::span<const std::string_view> sections, SectionReader& reader);
    // The next piece of the file. Each piece ends at a line end, except the file's last one.
    void Lines(std::string_view text);

    // While a reader takes an entry: its line, with offsets within the piece, its value uncut;
    // the piece, and where the piece begins in the file.
    const IniLine& Line() const { return line_; }
    std::string_view Piece() const { return piece_; }
    uint64_t PieceOffset() const { return pieceOffset_; }

  private:
    SectionReader& reader_;
    std::vector<std::string> wanted_; // trimmed, lower case
    std::vector<bool> met_;
    IniLine line_;
    std::string_view piece_;
    uint64_t pieceOffset_ = 0;
    int current_ = -1;
    bool atFileStart_ = true;
};

// Where a section's entries lie in a file, with the line of one key apart: noted entry by entry
// while a scan runs, then hashed from the file. Tells whether a section changed between two
// moments without holding it, the one key aside (a launcher's selection, which any save rewrites).
class SectionSpan {
  public:
    // The entry the scan is on; apart: it is the key set aside.
    void Note(const SectionScan& scan, bool apart);
    // The hash of the section's lines but the one apart, read from the file open at fd whose
    // content begins at offset; the same for a file without the section.
    uint64_t Digest(int fd, int64_t offset) const;

  private:
    bool any_ = false, apartSeen_ = false;
    uint64_t from_ = 0, to_ = 0, apartFrom_ = 0, apartTo_ = 0;
};

// Reads a file from its start in pieces that end at a line end (the last one may not), through
// one buffer that it keeps for the next read: the load's passes, the exit's comparison and the
// save's edit each stream the store through it instead of holding it whole.
class LineReader {
  public:
    LineReader();
    // Calls piece for each piece of the file open at fd, read with pread; throws InOutError.
    // hash, when given, takes every byte read. With length, only the bytes from offset that
    // long are read: the file's content, where more lies past it.
    void Read(int fd, const std::function<void(std::string_view)>& piece,
              StreamHash* hash = nullptr, int64_t offset = 0, int64_t length = -1);

  private:
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
};

} // namespace vfe
