// The reading scan and its file loop.
#include "profiles/IniScan.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "platform/FileIo.h"
#include "platform/IoError.h"
#include "profiles/IniLines.h"

namespace vfe {

// Cuts a file into pieces that end at line ends and hands the entries of the wanted sections to a
// reader. Pieces from LineReader::Read can go straight to SectionScan::Lines. The scan carries the
// open section, the sections already met and the file offset from one piece to the next, so pieces
// must come in file order and a scan object serves one file.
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
    IniLine& line = line_;
    for (;;) {
        if (current_ >= 0) {
            const std::string_view key = reader_.Expected(current_);
            if (!key.empty() && lines.NextEntry(key, line)) {
                reader_.ExpectedEntry(current_, line.name, line.value.substr(0, kMaxValueLength));
                continue;
            }
        }
        if (!lines.Next(line)) break;
        if (line.kind == IniLine::Header) {
            const std::string folded = FoldedCopy(line.name);
            // Any header closes the open section first, so entries under an unwanted or repeated
            // name are dropped.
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
    // Advanced only after the loop, so that PieceOffset() still gives the current piece's start
    // while the reader takes an entry.
    pieceOffset_ += text.size();
}

LineReader::LineReader() : buffer_(new char[size_t{1} << 18]), capacity_(size_t{1} << 18) {}

void LineReader::Read(int fd, const std::function<void(std::string_view)>& piece,
                      StreamHash* hash) {
    off_t offset = 0;
    size_t kept = 0; // the start of a line whose end has not been read yet
    for (;;) {
        // A single line fills the buffer. Without more room pread would be asked for 0 bytes, and
        // its 0 would pass for the end of the file.
        if (kept == capacity_) {
            std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
            std::memcpy(bigger.get(), buffer_.get(), kept);
            buffer_ = std::move(bigger);
            capacity_ *= 2;
        }
        const ssize_t got = ::pread(fd, buffer_.get() + kept, capacity_ - kept, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw InOutErrorFromErrno(errno);
        if (got == 0) break;
        if (hash) hash->Add(std::string_view(buffer_.get() + kept, static_cast<size_t>(got)));
        offset += got;
        const size_t filled = kept + static_cast<size_t>(got);
        const std::string_view read(buffer_.get(), filled);
        // Bytes before kept were searched in an earlier round. With kept 5 and 10 bytes read,
        // filled is 15; a cut at 12 hands out 12 bytes and moves 3 to the front.
        size_t cut = filled;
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
    // Hands over an unterminated last line; the view is empty when the file is empty or ended at a
    // cut.
    piece(std::string_view(buffer_.get(), kept));
}

} // namespace vfe
