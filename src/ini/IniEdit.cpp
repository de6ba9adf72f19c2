// The editing pass.
#include "ini/IniEdit.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ini/IniLines.h"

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

namespace {
// The new bytes go out in parts of about this size; a span of the old file this long goes out
// straight from the read buffer.
constexpr size_t kFlushAt = size_t{1} << 17;
} // namespace

void KeyAdder::Add(std::string_view key, std::string_view value) {
    if (needsLineEnd_) {
        out_ += "\r\n";
        needsLineEnd_ = false;
    }
    std::string keySpill, valueSpill;
    PutEntry(out_, OneLineView(Trim(key), keySpill), OneLineView(value, valueSpill));
    out_ += "\r\n";
    added_ = true;
    if (drain_ && out_.size() >= kFlushAt) (*drain_)();
}

SectionEdit::SectionEdit(std::span<const std::string_view> sections, SectionEditor& editor,
                         std::function<void(std::string_view)> flush)
    : editor_(editor), flush_(std::move(flush)), drain_([this] { Flush(); }) {
    // Named as the writes name a new section; matched as any section name is.
    for (std::string_view s : sections) {
        names_.push_back(OneLine(Trim(s)));
        folded_.push_back(FoldedCopy(Trim(names_.back())));
    }
    met_.assign(sections.size(), false);
    out_.reserve(kFlushAt + 4096);
}

void SectionEdit::Flush() {
    if (out_.empty()) return;
    written_ += out_.size();
    last_ = out_.back();
    flush_(out_);
    out_.clear();
}

void SectionEdit::Put(std::string_view bytes) {
    if (bytes.size() >= kFlushAt) {
        Flush();
        written_ += bytes.size();
        last_ = bytes.back();
        flush_(bytes);
        return;
    }
    out_ += bytes;
    if (out_.size() >= kFlushAt) Flush();
}

// The old bytes before to go out: first those held back from earlier pieces, then the piece's.
void SectionEdit::CopyTo(size_t to) {
    if (to <= copied_) return;
    if (copied_ < pieceStart_) {
        const size_t n = std::min(to, pieceStart_) - copied_;
        Put(std::string_view(held_).substr(0, n));
        held_.erase(0, n);
        copied_ += n;
    }
    if (to > copied_) {
        Put(piece_.substr(copied_ - pieceStart_, to - copied_));
        copied_ = to;
    }
}

void SectionEdit::CloseSection() {
    if (current_ < 0) return;
    CopyTo(insertAt_);
    KeyAdder add(out_, needsLineEnd_, &drain_);
    editor_.AddKeys(current_, add);
    changed_ |= add.Added();
    if (out_.size() >= kFlushAt) Flush();
    current_ = -1;
}

void SectionEdit::WriteEntry(size_t begin, size_t end, std::string_view key,
                             std::string_view value) {
    CopyTo(begin);
    PutEntry(out_, key, value);
    changed_ = true;
    copied_ = end;
    if (out_.size() >= kFlushAt) Flush();
}

void KnownLines::Rewrite(size_t at, size_t length, std::string_view key, std::string_view value) {
    const size_t begin = edit_.pieceStart_ + base_ + at;
    edit_.WriteEntry(begin, begin + length, key, value);
}

void SectionEdit::Lines(std::string_view piece) {
    if (pieceStart_ == 0 && piece_.empty()) bom_ = piece.starts_with("\xEF\xBB\xBF");
    piece_ = piece;
    IniLines lines(piece, pieceStart_ == 0);
    IniLine line;
    for (;;) {
        if (current_ >= 0) {
            const size_t at = lines.Position();
            KnownLines known(*this, at);
            if (const size_t took =
                    editor_.Known(current_, pieceStart_ + at, piece.substr(at), known)) {
                // The last of those lines is the section's last entry so far; it ends in CR LF.
                insertAt_ = pieceStart_ + at + took;
                needsLineEnd_ = false;
                lines.Skip(at + took);
            }
        }
        if (!lines.Next(line)) break;
        if (line.kind == IniLine::Header) {
            CloseSection();
            const std::string f = FoldedCopy(line.name);
            for (size_t i = 0; i < folded_.size(); ++i) {
                if (f != folded_[i]) continue;
                // A later section of the same name is never written.
                if (!met_[i]) current_ = static_cast<int>(i);
                met_[i] = true;
                break;
            }
        } else if (line.kind != IniLine::Entry || current_ < 0) {
            continue;
        }
        insertAt_ = pieceStart_ + line.afterLineEnd;
        needsLineEnd_ = line.afterLineEnd == line.end;
        if (line.kind != IniLine::Entry) continue;
        const std::optional<std::string_view> written = editor_.Rewrite(current_, line.name);
        if (!written) continue;
        const std::string_view value = OneLineView(*written, spill_);
        // An entry that already reads as the new value keeps its bytes.
        if (line.value == value) continue;
        WriteEntry(pieceStart_ + line.begin, pieceStart_ + line.end, line.name, value);
    }
    const size_t end = pieceStart_ + piece.size();
    // Within a section the editor writes, what follows its last entry so far is held back: the
    // keys it still lacks go before it.
    if (current_ >= 0) {
        CopyTo(insertAt_);
        if (copied_ < pieceStart_)
            held_.append(piece);
        else
            held_.append(piece.substr(copied_ - pieceStart_));
    } else {
        CopyTo(end);
    }
    pieceStart_ = end;
    piece_ = {};
}

void SectionEdit::Finish() {
    CloseSection();
    CopyTo(pieceStart_);
    Flush();
    const size_t bom = bom_ ? 3 : 0;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (met_[i]) continue;
        if (written_ + out_.size() > bom && !IsLineEnd(out_.empty() ? last_ : out_.back()))
            out_ += "\r\n";
        out_ += '[';
        out_ += names_[i];
        out_ += "]\r\n";
        changed_ = true;
        KeyAdder add(out_, false, &drain_);
        editor_.AddKeys(static_cast<int>(i), add);
    }
    Flush();
}

void EditSections(std::string_view text, std::span<const std::string_view> sections,
                  SectionEditor& editor, std::string& out) {
    out.clear();
    // Room for the input and some growth: a save seldom grows the store by more.
    out.reserve(text.size() + text.size() / 8 + 4096);
    SectionEdit edit(sections, editor, [&out](std::string_view part) { out += part; });
    edit.Lines(text);
    edit.Finish();
}

} // namespace vfe
