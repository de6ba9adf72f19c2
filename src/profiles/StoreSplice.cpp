// The save's splice: the bytes the editing pass gives, built from the positions the load recorded
// instead of a new pass over every line. Unchanged spans are copied; only the values that differ
// and the keys the file lacks are written.
#include <algorithm>
#include <charconv>
#include <vector>

#include "profiles/IniEdit.h"
#include "profiles/IniLines.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreKeys.h"

namespace vfe {

namespace {

// Puts the edits into the old bytes. A store's keys usually lie in the order the save visits
// them: then each edit goes straight to the output after the span before it. Where they do not
// (a hand-edited store), the splicer says so, and the edits are collected and sorted instead.
class Splicer {
  public:
    Splicer(std::string_view old, bool collect) : old_(old), collect_(collect) {
        if (!collect) out_.reserve(old.size() + old.size() / 8 + 4096);
    }

    bool Disordered() const { return disordered_; }

    // An entry the save writes: it keeps its bytes when it already reads as the value. Only a
    // text may hold a line end.
    void Rewrite(const TStoreLine& line, std::string_view written, bool text = false) {
        const std::string_view value = text ? OneLineView(written, spill_) : written;
        if (ValueAt(old_, line) == value) return;
        const std::string_view key = Trim(old_.substr(line.begin, line.equals - line.begin));
        std::string& to = Target(line.begin);
        const size_t from = to.size();
        PutEntry(to, key, value);
        Done(line.begin, line.end, from, to.size());
    }
    void Insert(uint32_t at, std::string_view text) {
        std::string& to = Target(at);
        const size_t from = to.size();
        to += text;
        Done(at, at, from, to.size());
    }

    // The old bytes with the edits; then the text of sections the file lacks.
    std::string Finish() {
        if (collect_) {
            // In file order; text put in at a place precedes the entry that starts there.
            const auto order = [](const Edit& a, const Edit& b) {
                return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
            };
            std::stable_sort(edits_.begin(), edits_.end(), order);
            out_.reserve(old_.size() + text_.size() + 64);
            for (const Edit& e : edits_) {
                out_.append(old_, cursor_, e.begin - cursor_);
                out_.append(text_, e.from, e.to - e.from);
                cursor_ = e.end;
            }
        }
        out_.append(old_, cursor_);
        return std::move(out_);
    }

  private:
    struct Edit {
        uint32_t begin, end;
        size_t from, to; // in text_
    };

    std::string& Target(uint32_t begin) {
        if (collect_) return text_;
        if (begin < cursor_) disordered_ = true;
        if (disordered_) return text_; // thrown away
        out_.append(old_, cursor_, begin - cursor_);
        return out_;
    }
    void Done(uint32_t begin, uint32_t end, size_t from, size_t to) {
        if (collect_)
            edits_.push_back({begin, end, from, to});
        else if (disordered_)
            text_.clear();
        else
            cursor_ = end;
    }

    std::string_view old_;
    const bool collect_;
    bool disordered_ = false;
    std::string out_, text_, spill_;
    std::vector<Edit> edits_;
    size_t cursor_ = 0;
};

const TStoreLine* FindLine(const TStoreImage& im, size_t n, size_t field) {
    if (n < im.denseProfiles) {
        const TStoreLine& line = im.fields[n * kFieldCount + field];
        return line.Present() ? &line : nullptr;
    }
    if (im.farKeys.empty() || n > im.farKeys.back().n) return nullptr;
    const auto it =
        std::lower_bound(im.farKeys.begin(), im.farKeys.end(), std::pair<size_t, size_t>(n, field),
                         [](const TStoreFarKey& k, const std::pair<size_t, size_t>& want) {
                             return k.n != want.first ? k.n < want.first : k.field < want.second;
                         });
    if (it == im.farKeys.end() || it->n != n || it->field != field) return nullptr;
    return &it->line;
}

// The edits of both sections, in the order the sections lie in the file; added receives the
// keys the user's section lacks, in the order the editing pass adds them.
void Plan(const TStoreImage& im, const TConfigCollection& configs, int32_t lastIndex,
          Splicer& splice, std::string& added) {
    const auto markerSection = [&] {
        if (!im.markerPlace.present) return;
        if (im.marker.Present()) {
            splice.Rewrite(im.marker, kMarker, true);
        } else {
            std::string line;
            KeyAdder(line, im.markerPlace.needsLineEnd).Add(kMarkerKey, kMarker);
            splice.Insert(im.markerPlace.insertAt, line);
        }
    };
    const auto profileSection = [&] {
        StoreNumber countRoom, lastRoom, number;
        const std::string_view count = countRoom.Write(configs.Count());
        const std::string_view last = lastRoom.Write(lastIndex);
        KeyAdder add(added, im.profilePlace.needsLineEnd);
        if (im.count.Present())
            splice.Rewrite(im.count, count);
        else
            add.Add(kCountKey, count);
        if (im.last.Present())
            splice.Rewrite(im.last, last);
        else
            add.Add(kLastIndexKey, last);
        const auto fields = ConfigFields();
        bool texts[kFieldCount];
        for (size_t p = 0; p < fields.size(); ++p)
            texts[p] = fields[p].As<std::string>() != nullptr;
        std::string name;
        for (size_t n = 0; n < static_cast<size_t>(configs.Count()); ++n) {
            const TConfigItem& item = configs.Items(static_cast<int>(n));
            for (size_t p = 0; p < fields.size(); ++p) {
                const std::string_view value = fields[p].StoreValue(item, number);
                if (const TStoreLine* line = FindLine(im, n, p)) {
                    splice.Rewrite(*line, value, texts[p]);
                } else {
                    name.assign(fields[p].storePrefix).append(std::to_string(n));
                    add.Add(name, value);
                }
            }
        }
        if (im.profilePlace.present && !added.empty())
            splice.Insert(im.profilePlace.insertAt, added);
    };
    const bool markerFirst = !im.profilePlace.present || !im.markerPlace.present ||
                             im.markerPlace.insertAt < im.profilePlace.insertAt;
    if (markerFirst) markerSection();
    profileSection();
    if (!markerFirst) markerSection();
}

} // namespace

std::optional<std::string> SplicedStoreBytes(const TStoreImage& im, const std::string& userSuffix,
                                             const TConfigCollection& configs, int32_t lastIndex) {
    if (!im.positioned || im.section != ProfileSection(userSuffix)) return std::nullopt;
    const std::string_view old = im.bytes;
    std::string added;
    std::string out;
    Splicer direct(old, false);
    Plan(im, configs, lastIndex, direct, added);
    if (!direct.Disordered()) {
        out = direct.Finish();
    } else {
        added.clear();
        Splicer collected(old, true);
        Plan(im, configs, lastIndex, collected, added);
        out = collected.Finish();
    }

    // The sections the file lacks go at its end, in the order the writes name them.
    const size_t bom = old.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const auto newSection = [&](std::string_view header) {
        if (out.size() > bom && !IsLineEnd(out.back())) out += "\r\n";
        out += '[';
        out += header;
        out += "]\r\n";
    };
    if (!im.markerPlace.present) {
        newSection(kMarkerSection);
        KeyAdder(out, false).Add(kMarkerKey, kMarker);
    }
    if (!im.profilePlace.present) {
        newSection(Trim(im.section));
        out += added;
    }
    return out;
}

} // namespace vfe
