// The reading scan and its file loop.
#include "ini/IniScan.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "ini/IniLines.h"
#include "platform/FileIo.h"
#include "platform/IoError.h"

namespace vfe {

// Turns the bytes of an INI file into callbacks for the entries of a few named sections.
// LineReader::Read cuts a file into pieces that end at line ends, the form SectionScan::Lines
// takes, and SectionSpan notes which bytes of the file given lines cover, so that Digest can hash
// them later. The open section, the met flags and the piece offset carry over between calls of
// Lines, so pieces must come in file order.
SectionScan::SectionScan(std::span<const std::string_view> sections, SectionReader& reader)
    : reader_(reader) {
    for (std::string_view name : sections)
        wanted_.push_back(FoldedCopy(Trim(name)));
    met_.assign(wanted_.size(), false);
}

void SectionScan::Lines(std::string_view text) {
    IniLines lines(text, atFileStart_);
    // The byte-order mark can only open the first piece that holds anything.
    if (!text.empty()) atFileStart_ = false;
    piece_ = text;
    // Kept in a member so that the line being reported can be looked up during a callback, as
    // SectionSpan::Note does.
    IniLine& line = line_;
    for (;;) {
        if (current_ >= 0) {
            const std::string_view key = reader_.Expected(current_);
            // A wrong guess costs little: NextEntry then leaves the position alone and Next parses
            // the same line.
            if (!key.empty() && lines.NextEntry(key, line)) {
                reader_.ExpectedEntry(current_, line.name, line.value.substr(0, kMaxValueLength));
                continue;
            }
        }
        if (!lines.Next(line)) break;
        if (line.kind == IniLine::Header) {
            const std::string folded = FoldedCopy(line.name);
            // Any header ends the open section, so entries under an unwanted name are dropped.
            current_ = -1;
            for (size_t i = 0; i < wanted_.size(); ++i) {
                if (folded != wanted_[i]) continue;
                // A later section of the same name is never read.
                if (!met_[i]) {
                    current_ = static_cast<int>(i);
                    met_[i] = true;
                }
                break;
            }
        } else if (line.kind == IniLine::Entry && current_ >= 0) {
            reader_.Entry(current_, line.name, line.value.substr(0, kMaxValueLength));
        }
    }
    // Moved on only after the loop: until then a line's offsets count from this piece's start.
    pieceOffset_ += text.size();
}

// The span runs from the first noted line to the last, with whatever lies between. Only the first
// line noted as apart is left out of it.
void SectionSpan::Note(const SectionScan& scan, bool apart) {
    const uint64_t from = scan.PieceOffset() + scan.Line().begin;
    const uint64_t to = scan.PieceOffset() + scan.Line().next;
    if (!any_) from_ = from;
    any_ = true;
    to_ = to;
    if (apart && !apartSeen_) {
        apartSeen_ = true;
        apartFrom_ = from;
        apartTo_ = to;
    }
}

// With lines noted over 100 to 500 and the apart one at 200 to 240, bytes 100 to 200 and 240 to
// 500 are hashed, each shifted by offset.
uint64_t SectionSpan::Digest(int fd, int64_t offset) const {
    StreamHash hash;
    if (!any_) return hash.Value();
    std::string bytes;
    const auto add = [&](uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to;) {
            const uint64_t size = std::min<uint64_t>(to - at, uint64_t{1} << 20);
            if (const int error = ReadRange(fd, offset + static_cast<int64_t>(at),
                                            static_cast<int64_t>(size), bytes))
                throw InOutErrorFromErrno(error);
            hash.Add(bytes);
            at += size;
        }
    };
    if (apartSeen_) {
        add(from_, apartFrom_);
        add(apartTo_, to_);
    } else {
        add(from_, to_);
    }
    return hash.Value();
}

LineReader::LineReader() : buffer_(new char[size_t{1} << 18]), capacity_(size_t{1} << 18) {}

// A negative length reads to the end of the file. The views given to piece hold only during the
// call, as the buffer is reused.
void LineReader::Read(int fd, const std::function<void(std::string_view)>& piece, StreamHash* hash,
                      int64_t from, int64_t length) {
    off_t offset = static_cast<off_t>(from);
    const off_t end = length < 0 ? -1 : static_cast<off_t>(from + length);
    size_t kept = 0; // the start of a line whose end has not been read yet
    for (;;) {
        // One line fills the whole buffer. Without more room the read would be of 0 bytes and pass
        // for the end of the file.
        if (kept == capacity_) {
            std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
            std::memcpy(bigger.get(), buffer_.get(), kept);
            buffer_ = std::move(bigger);
            capacity_ *= 2;
        }
        size_t room = capacity_ - kept;
        if (end >= 0) room = std::min<size_t>(room, static_cast<size_t>(end - offset));
        const ssize_t got = room == 0 ? 0 : ::pread(fd, buffer_.get() + kept, room, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw InOutErrorFromErrno(errno);
        if (got == 0) break;
        // Only the new bytes: the kept ones were hashed when they were read.
        if (hash) hash->Add(std::string_view(buffer_.get() + kept, static_cast<size_t>(got)));
        offset += got;
        const size_t filled = kept + static_cast<size_t>(got);
        const std::string_view read(buffer_.get(), filled);
        size_t cut = filled;
        // With "a=1\r\nb=2" read, cut stops at 5 and "b=2" waits for the next read.
        while (cut > kept && !EndsPiece(read, cut))
            --cut;
        if (cut == kept) { // the line goes on
            kept = filled;
            continue;
        }
        piece(std::string_view(buffer_.get(), cut));
        std::memmove(buffer_.get(), buffer_.get() + cut, filled - cut);
        kept = filled - cut;
    }
    // The rest goes out even without a line end, and even when empty.
    piece(std::string_view(buffer_.get(), kept));
}

} // namespace vfe
