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

#include "platform/FileIo.h"
#include "profiles/IniLines.h"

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

// Reads a file from its start in pieces that end at a line end (the last one may not), through
// one buffer that it keeps for the next read: the load's passes, the exit's comparison and the
// save's edit each stream the store through it instead of holding it whole.
class LineReader {
  public:
    LineReader();
    // Calls piece for each piece of the file open at fd, read with pread; throws InOutError.
    // hash, when given, takes every byte read.
    void Read(int fd, const std::function<void(std::string_view)>& piece,
              StreamHash* hash = nullptr);

  private:
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
};

} // namespace vfe
