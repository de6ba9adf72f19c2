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

// One edit of the old bytes: [begin, end) gives way to the text [from, to) of one of two buffers.
struct Edit {
    uint32_t begin, end;
    bool added;
    size_t from, to;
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

std::string_view Decimal(int32_t v, StoreNumber& room) {
    const auto r = std::to_chars(room.text, room.text + sizeof room.text, v);
    return std::string_view(room.text, static_cast<size_t>(r.ptr - room.text));
}

} // namespace

std::optional<std::string> SplicedStoreBytes(const TStoreImage& im, const std::string& userSuffix,
                                             const TConfigCollection& configs, int32_t lastIndex) {
    if (!im.positioned || im.section != ProfileSection(userSuffix)) return std::nullopt;
    const std::string_view old = im.bytes;
    std::string text;  // rewritten entries
    std::string added; // the keys the user's section lacks, in the order the pass adds them
    std::vector<Edit> edits;
    std::string spill;
    const auto rewrite = [&](const TStoreLine& line, std::string_view written) {
        const std::string_view value = OneLineView(written, spill);
        // An entry that already reads as the new value keeps its bytes.
        if (ValueOf(old.substr(line.equals + 1, line.end - line.equals - 1)) == value) return;
        const size_t from = text.size();
        PutEntry(text, Trim(old.substr(line.begin, line.equals - line.begin)), value);
        edits.push_back({line.begin, line.end, false, from, text.size()});
    };

    if (im.markerPlace.present) {
        if (im.marker.Present()) {
            rewrite(im.marker, kMarker);
        } else {
            const size_t from = text.size();
            KeyAdder(text, im.markerPlace.needsLineEnd).Add(kMarkerKey, kMarker);
            const uint32_t at = im.markerPlace.insertAt;
            edits.push_back({at, at, false, from, text.size()});
        }
    }

    StoreNumber countRoom, lastRoom, number;
    const std::string_view count = Decimal(configs.Count(), countRoom);
    const std::string_view last = Decimal(lastIndex, lastRoom);
    KeyAdder add(added, im.profilePlace.needsLineEnd);
    if (im.count.Present())
        rewrite(im.count, count);
    else
        add.Add(kCountKey, count);
    if (im.last.Present())
        rewrite(im.last, last);
    else
        add.Add(kLastIndexKey, last);
    const auto fields = ConfigFields();
    std::string name;
    for (size_t n = 0; n < static_cast<size_t>(configs.Count()); ++n) {
        const TConfigItem& item = configs.Items(static_cast<int>(n));
        for (size_t p = 0; p < fields.size(); ++p) {
            const std::string_view value = fields[p].StoreValue(item, number);
            if (const TStoreLine* line = FindLine(im, n, p)) {
                rewrite(*line, value);
            } else {
                name.assign(fields[p].storePrefix).append(std::to_string(n));
                add.Add(name, value);
            }
        }
    }
    if (im.profilePlace.present && !added.empty()) {
        const uint32_t at = im.profilePlace.insertAt;
        edits.push_back({at, at, true, 0, added.size()});
    }

    // In file order; a key added at a place precedes the entry that starts there.
    const auto order = [](const Edit& a, const Edit& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    };
    if (!std::is_sorted(edits.begin(), edits.end(), order))
        std::stable_sort(edits.begin(), edits.end(), order);
    std::string out;
    out.reserve(old.size() + text.size() + added.size() + 64);
    size_t cursor = 0;
    for (const Edit& e : edits) {
        out.append(old, cursor, e.begin - cursor);
        out.append(e.added ? added : text, e.from, e.to - e.from);
        cursor = e.end;
    }
    out.append(old, cursor);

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
