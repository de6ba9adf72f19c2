// The reading scan and its file loop.
#include "profiles/IniScan.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "platform/FileIo.h"
#include "platform/FileLock.h"
#include "platform/IoError.h"
#include "profiles/IniLines.h"

namespace vfe {

SectionScan::SectionScan(std::span<const std::string_view> sections, SectionReader& reader)
    : reader_(reader) {
    for (std::string_view name : sections)
        wanted_.push_back(FoldedCopy(Trim(name)));
    places_.assign(wanted_.size(), Place());
}

void SectionScan::Lines(std::string_view text) {
    pieceStart_ = nextPiece_;
    nextPiece_ += text.size();
    IniLines lines(text, pieceStart_ == 0);
    IniLine& line = line_;
    const auto keepPlace = [&] {
        Place& p = places_[static_cast<size_t>(current_)];
        p.insertAt = pieceStart_ + line.afterLineEnd;
        p.needsLineEnd = line.afterLineEnd == line.end;
    };
    while (lines.Next(line)) {
        if (line.kind == IniLine::Header) {
            const std::string folded = FoldedCopy(line.name);
            current_ = -1;
            for (size_t i = 0; i < wanted_.size(); ++i) {
                if (folded != wanted_[i]) continue;
                // A later section of the same name is never read.
                if (!places_[i].met) {
                    current_ = static_cast<int>(i);
                    places_[i].met = true;
                    keepPlace();
                }
                break;
            }
        } else if (line.kind == IniLine::Entry && current_ >= 0) {
            keepPlace();
            reader_.Entry(current_, line.name, line.value.substr(0, kMaxValueLength));
        }
    }
}

bool ScanFile(const std::string& path, SectionScan& scan) {
    // Held shared, so that no rewrite in place is seen half done.
    LockedFile fd;
    if (const int error = fd.Take(path, LockedFile::Shared)) {
        if (error == ENOENT || error == ENOTDIR) return false;
        throw InOutErrorFromErrno(error);
    }
    if (!fd.Exists()) return false;
    size_t capacity = size_t{1} << 18;
    std::unique_ptr<char[]> buffer(new char[capacity]);
    size_t kept = 0; // the start of a line whose end has not been read yet
    for (;;) {
        if (kept == capacity) {
            std::unique_ptr<char[]> bigger(new char[capacity * 2]);
            std::memcpy(bigger.get(), buffer.get(), kept);
            buffer = std::move(bigger);
            capacity *= 2;
        }
        const ssize_t got = ReadSome(fd.Fd(), buffer.get() + kept, capacity - kept);
        if (got < 0) throw InOutErrorFromErrno(errno);
        if (got == 0) break;
        const size_t filled = kept + static_cast<size_t>(got);
        size_t cut = filled;
        while (cut > kept && !IsLineEnd(buffer[cut - 1]))
            --cut;
        if (cut == kept) { // the line goes on
            kept = filled;
            continue;
        }
        scan.Lines(std::string_view(buffer.get(), cut));
        std::memmove(buffer.get(), buffer.get() + cut, filled - cut);
        kept = filled - cut;
    }
    scan.Lines(std::string_view(buffer.get(), kept));
    return true;
}

} // namespace vfe
