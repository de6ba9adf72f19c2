// The INI layer: one pass over the input finds the entries of every section; lookups scan their
// section until a hash index pays, and the store's numbered keys get a direct table. Writes
// collect their lines apart from the input, and Serialize splices them in.
#include "profiles/IniFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vfe {

namespace {

// The blanks the Windows functions trim: tab to CR, 0x1A (end of file) and space.
bool IsBlank(unsigned char c) {
    return (c >= 9 && c <= 13) || c == 0x1A || c == ' ';
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The first CR or LF at or after from, or n. Sixteen bytes at a time where the CPU allows.
size_t FindLineEnd(const char* d, size_t from, size_t n) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; from + 16 <= n; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from));
        const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (m) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
#endif
    while (from < n && !IsLineEnd(d[from]))
        ++from;
    return from;
}

// The first '=', CR or LF at or after from, or n.
size_t FindEqualsOrLineEnd(const char* d, size_t from, size_t n) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eq = _mm_set1_epi8('=');
    for (; from + 16 <= n; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, eq));
        const int m = _mm_movemask_epi8(hit);
        if (m) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
#endif
    while (from < n && !IsLineEnd(d[from]) && d[from] != '=')
        ++from;
    return from;
}

unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool EqualsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string FoldedCopy(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    return r;
}

// One enclosing pair of the same quote goes; nothing else of the value changes.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
}

// A name or value must not end its line early.
std::string OneLine(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (IsLineEnd(c)) c = ' ';
    return r;
}

bool NeedsQuotes(std::string_view v) {
    if (v.empty()) return false;
    const auto first = static_cast<unsigned char>(v.front());
    return IsBlank(first) || IsBlank(static_cast<unsigned char>(v.back())) || first == '"' ||
           first == '\'';
}

constexpr size_t kMaxBytes = std::numeric_limits<uint32_t>::max() - 1;

// The line rules, shared by the parse and the one-pass scan. header(name, end, afterLine) gets
// the text between '[' and the line's last ']' of every header and says whether the entries of
// the section it opens are wanted; entry(begin, end, equals, afterLine) gets each "key=value"
// line of a wanted section. end is where the line's text ends, afterLine where the next line
// begins after the first line end of the run (end itself for an unterminated last line).
//
// The text may come in pieces that each end at a line end (the last one may not): reading
// carries over from one piece to the next, and only the file's first piece can hold the BOM.
template <class Header, class EntryLine>
void WalkLines(std::string_view data, bool atFileStart, bool& reading, Header&& header,
               EntryLine&& entry) {
    const char* d = data.data();
    const size_t n = data.size();
    size_t pos = 0;
    if (atFileStart && n >= 3 && std::memcmp(d, "\xEF\xBB\xBF", 3) == 0) pos = 3;
    while (pos < n) {
        const size_t begin = pos;
        size_t s = begin;
        while (s < n && !IsLineEnd(d[s]) && IsBlank(static_cast<unsigned char>(d[s])))
            ++s;
        size_t end;
        size_t equals = n; // none
        if (s < n && reading && d[s] != '[' && d[s] != ';' && !IsLineEnd(d[s])) {
            end = FindEqualsOrLineEnd(d, s, n);
            if (end < n && d[end] == '=') {
                equals = end;
                end = FindLineEnd(d, end + 1, n);
            }
        } else {
            end = FindLineEnd(d, s, n);
        }
        size_t next = end;
        while (next < n && IsLineEnd(d[next]))
            ++next;
        // The first line end of the run: new keys go there, before any blank lines.
        size_t afterLine = end;
        if (end < n)
            afterLine = (d[end] == '\r' && end + 1 < n && d[end + 1] == '\n') ? end + 2 : end + 1;
        pos = next;

        if (s == end) continue;
        if (d[s] == '[') {
            const std::string_view rest(d + s + 1, end - s - 1);
            const size_t close = rest.rfind(']');
            if (close != std::string_view::npos) {
                reading = header(rest.substr(0, close), end, afterLine);
                continue;
            }
            // No ']': not a header, an ordinary line of the current section.
            if (!reading) continue;
            const void* eq = std::memchr(d + s, '=', end - s);
            if (!eq) continue;
            equals = static_cast<size_t>(static_cast<const char*>(eq) - d);
        }
        if (equals == n) continue;
        entry(begin, end, equals, afterLine);
    }
}

} // namespace

int32_t ParseStoreInteger(std::string_view text, int32_t defaultValue) {
    std::string_view s = text;
    bool hex = false;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        hex = true;
    }
    if (!hex) {
        size_t i = 0;
        while (i < s.size() && s[i] == ' ')
            ++i;
        s.remove_prefix(i);
        if (!s.empty() && s[0] == '$') {
            s.remove_prefix(1);
            hex = true;
        }
    }
    if (hex) {
        if (s.empty()) return defaultValue;
        uint64_t v = 0;
        for (char c : s) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return defaultValue;
            v = v * 16 + static_cast<uint64_t>(d);
            if (v > 0xFFFFFFFFu) return defaultValue;
        }
        // Eight hexadecimal digits fill the 32 bits, sign included ($FFFFFFFF is -1).
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return defaultValue;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return defaultValue;
        v = v * 10 + (c - '0');
        if (v > std::numeric_limits<int32_t>::max()) return defaultValue;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

IniFile::IniFile(std::string bytes) : owned_(std::move(bytes)), data_(owned_) {
    if (data_.size() > kMaxBytes) throw std::length_error("The file is larger than 4 GiB");
    Parse();
}

IniFile::IniFile(std::string_view bytes, BorrowTag) : data_(bytes) {
    if (data_.size() > kMaxBytes) throw std::length_error("The file is larger than 4 GiB");
    Parse();
}

void IniFile::Parse() {
    // Store lines are some 25 bytes long; a guess that is too small only costs a regrowth.
    entries_.reserve(data_.size() / 20 + 8);
    // Lines before the first header, and sections that repeat an earlier name, are kept as
    // they are but never read.
    int current = -1;
    bool reading = false;
    WalkLines(
        data_, true, reading,
        [&](std::string_view name, size_t end, size_t afterLine) {
            std::string folded = FoldedCopy(Trim(name));
            auto [it, inserted] = sectionIndex_.try_emplace(std::move(folded), 0);
            if (!inserted) {
                current = -1;
                return false;
            }
            it->second = static_cast<int>(sections_.size());
            Section sec;
            sec.foldedName = it->first;
            sec.insertAt = static_cast<uint32_t>(afterLine);
            sec.needsLineEnd = afterLine == end;
            sec.firstEntry = sec.endEntry = static_cast<uint32_t>(entries_.size());
            sections_.push_back(std::move(sec));
            current = it->second;
            return true;
        },
        [&](size_t begin, size_t end, size_t equals, size_t afterLine) {
            Entry e{};
            e.lineBegin = static_cast<uint32_t>(begin);
            e.lineLength = static_cast<uint32_t>(end - begin);
            e.equals = static_cast<uint32_t>(equals - begin);
            e.section = current;
            e.alt = -1;
            entries_.push_back(e);
            Section& sec = sections_[current];
            sec.endEntry = static_cast<uint32_t>(entries_.size());
            sec.insertAt = static_cast<uint32_t>(afterLine);
            sec.needsLineEnd = afterLine == end;
        });
    inputSections_ = sections_.size();
    inputEntries_ = entries_.size();
    scanBudget_ = static_cast<int64_t>(entries_.size()) + 256;
}

IniFile::SectionScan::SectionScan(std::span<const std::string_view> sections, VisitFn visit,
                                  void* context)
    : visit_(visit), context_(context) {
    wanted_.reserve(sections.size());
    for (std::string_view name : sections)
        wanted_.push_back(FoldedCopy(Trim(name)));
    met_.assign(wanted_.size(), false);
}

void IniFile::SectionScan::Lines(std::string_view text) {
    seen_ += text.size();
    if (seen_ > kMaxBytes) throw std::length_error("The file is larger than 4 GiB");
    WalkLines(
        text, atFileStart_, reading_,
        [&](std::string_view name, size_t, size_t) {
            const std::string folded = FoldedCopy(Trim(name));
            current_ = -1;
            for (size_t i = 0; i < wanted_.size(); ++i) {
                if (folded != wanted_[i]) continue;
                // A later section of the same name is never read.
                if (!met_[i]) current_ = static_cast<int>(i);
                met_[i] = true;
                break;
            }
            return current_ >= 0;
        },
        [&](size_t begin, size_t end, size_t equals, size_t) {
            const std::string_view key = Trim(text.substr(begin, equals - begin));
            const std::string_view value =
                Unquote(Trim(text.substr(equals + 1, end - equals - 1))).substr(0, kMaxValueLength);
            visit_(context_, current_, key, value);
        });
    if (!text.empty()) atFileStart_ = false;
}

std::string_view IniFile::Text(const Entry& e) const {
    if (e.alt >= 0) {
        const Alt& a = alts_[e.alt];
        return std::string_view(added_.data() + a.begin, a.length);
    }
    return data_.substr(e.lineBegin, e.lineLength);
}

std::string_view IniFile::KeyOf(const Entry& e) const {
    const uint32_t equals = e.alt >= 0 ? alts_[e.alt].equals : e.equals;
    return Trim(Text(e).substr(0, equals));
}

std::string_view IniFile::RawValueOf(const Entry& e) const {
    const uint32_t equals = e.alt >= 0 ? alts_[e.alt].equals : e.equals;
    return Unquote(Trim(Text(e).substr(equals + 1)));
}

uint32_t IniFile::HashKey(int section, std::string_view key) {
    // Eight bytes at a time, each with bit 5 set: letters that differ only in case hash alike
    // (so do a few other pairs, which the comparison then tells apart).
    constexpr uint64_t kCase = 0x2020202020202020ull, kMul = 0x9E3779B97F4A7C15ull;
    uint64_t h = (static_cast<uint64_t>(section) + 1) * kMul ^ key.size();
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, key.data() + i, 8);
        h = (h ^ (w | kCase)) * kMul;
        h ^= h >> 29;
    }
    if (i < key.size()) {
        uint64_t w = 0;
        std::memcpy(&w, key.data() + i, key.size() - i);
        h = (h ^ (w | (kCase >> (8 * (8 - (key.size() - i)))))) * kMul;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
}

uint32_t IniFile::HashOf(const Entry& e) const {
    return HashKey(e.section, KeyOf(e));
}

void IniFile::Rehash(size_t slots) const {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{0, 0});
    const size_t mask = slots - 1;
    for (const Slot& s : old) {
        if (!s.entry) continue;
        size_t i = s.hash & mask;
        while (slots_[i].entry)
            i = (i + 1) & mask;
        slots_[i] = s;
    }
}

// Adds the entry unless its section already has the key, and marks it readable when added.
void IniFile::IndexEntry(uint32_t entry) const {
    if ((indexed_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 64 : slots_.size() * 2);
    const Entry& e = entries_[entry];
    const uint32_t hash = HashOf(e);
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].entry) {
        const Slot& s = slots_[i];
        if (s.hash == hash) {
            const Entry& o = entries_[s.entry - 1];
            if (o.section == e.section && EqualsFolded(KeyOf(o), KeyOf(e))) return;
        }
        i = (i + 1) & mask;
    }
    slots_[i] = Slot{entry + 1, hash};
    const_cast<Entry&>(e).readable = true;
    ++indexed_;
}

// The index in one go, in file order so that the first of duplicate keys is the one kept; the
// hashes come first so that the slots can be fetched ahead of use.
void IniFile::BuildIndex() const {
    indexBuilt_ = true;
    size_t slots = 64;
    while (slots < 2 * entries_.size() + 2)
        slots *= 2;
    slots_.assign(slots, Slot{0, 0});
    const size_t mask = slots - 1;
    std::vector<uint32_t> hashes(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i)
        hashes[i] = HashOf(entries_[i]);
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i + kAhead < entries_.size()) __builtin_prefetch(&slots_[hashes[i + kAhead] & mask], 1);
        const Entry& e = entries_[i];
        size_t at = hashes[i] & mask;
        bool duplicate = false;
        while (slots_[at].entry) {
            const Slot& s = slots_[at];
            if (s.hash == hashes[i]) {
                const Entry& o = entries_[s.entry - 1];
                if (o.section == e.section && EqualsFolded(KeyOf(o), KeyOf(e))) {
                    duplicate = true;
                    break;
                }
            }
            at = (at + 1) & mask;
        }
        if (duplicate) continue;
        slots_[at] = Slot{static_cast<uint32_t>(i + 1), hashes[i]};
        const_cast<Entry&>(e).readable = true;
        ++indexed_;
    }
}

// Before the index exists: the first entry of the section with the key, in file order.
int IniFile::ScanSection(int section, std::string_view key) const {
    const Section& sec = sections_[section];
    int64_t cost = 1;
    for (uint32_t i = sec.firstEntry; i < sec.endEntry; ++i, ++cost)
        if (EqualsFolded(KeyOf(entries_[i]), key)) {
            scanBudget_ -= cost;
            return static_cast<int>(i);
        }
    for (uint32_t i : sec.newEntries) {
        ++cost;
        if (EqualsFolded(KeyOf(entries_[i]), key)) {
            scanBudget_ -= cost;
            return static_cast<int>(i);
        }
    }
    scanBudget_ -= cost;
    return -1;
}

int IniFile::FindEntry(int section, std::string_view key) const {
    if (section < 0 || static_cast<size_t>(section) >= sections_.size() || entries_.empty())
        return -1;
    key = Trim(key);
    if (!indexBuilt_) {
        if (scanBudget_ > 0) return ScanSection(section, key);
        BuildIndex();
    }
    const uint32_t hash = HashKey(section, key);
    const auto matches = [&](const Entry& o) {
        return o.readable && o.section == section && EqualsFolded(KeyOf(o), key);
    };
    if (hint_ < entries_.size() && matches(entries_[hint_])) return static_cast<int>(hint_++);
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].entry) {
        const Slot& s = slots_[i];
        if (s.hash == hash && matches(entries_[s.entry - 1])) {
            hint_ = s.entry;
            return static_cast<int>(s.entry - 1);
        }
        i = (i + 1) & mask;
    }
    return -1;
}

int IniFile::SectionFor(std::string_view section) const {
    auto it = sectionIndex_.find(FoldedCopy(Trim(section)));
    return it == sectionIndex_.end() ? -1 : it->second;
}

int IniFile::SectionForWrite(std::string_view section) {
    const std::string name = OneLine(Trim(section));
    int found = SectionFor(name);
    if (found >= 0) return found;
    Section sec;
    sec.foldedName = FoldedCopy(name);
    sec.header = "[" + name + "]";
    sections_.push_back(sec);
    found = static_cast<int>(sections_.size() - 1);
    sectionIndex_.emplace(sec.foldedName, found);
    return found;
}

std::optional<std::string_view> IniFile::FindView(int section, std::string_view key) const {
    const int e = FindEntry(section, key);
    if (e < 0) return std::nullopt;
    return RawValueOf(entries_[e]).substr(0, kMaxValueLength);
}

std::optional<std::string> IniFile::Find(int section, std::string_view key) const {
    auto v = FindView(section, key);
    if (!v) return std::nullopt;
    return std::string(*v);
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
    return Find(SectionFor(section), key);
}

std::string IniFile::ReadText(std::string_view section, std::string_view key,
                              std::string_view defaultValue) const {
    auto v = Find(section, key);
    return v ? std::move(*v) : std::string(defaultValue);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t defaultValue) const {
    return ReadInteger(SectionFor(section), key, defaultValue);
}

int32_t IniFile::ReadInteger(int section, std::string_view key, int32_t defaultValue) const {
    auto v = FindView(section, key);
    return ParseStoreInteger(v ? *v : std::string_view(), defaultValue);
}

int32_t IniFile::Store(int section, int found, std::string_view key, std::string_view value) {
    std::string cleaned;
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        cleaned = OneLine(value);
        value = cleaned;
    }
    // An entry that already reads as the new value keeps its bytes.
    if (found >= 0 && RawValueOf(entries_[found]) == value) return found;

    std::string newKey;
    std::string_view keyText;
    if (found >= 0) {
        keyText = KeyOf(entries_[found]);
    } else {
        newKey = OneLine(Trim(key));
        keyText = newKey;
    }
    const bool quote = NeedsQuotes(value);
    const size_t length = keyText.size() + 1 + value.size() + (quote ? 2 : 0);
    if (added_.size() + length > kMaxBytes)
        throw std::length_error("The file is larger than 4 GiB");

    Alt alt{static_cast<uint32_t>(added_.size()), static_cast<uint32_t>(length),
            static_cast<uint32_t>(keyText.size())};
    // keyText may lie in added_ itself: copy it before added_ grows.
    if (found >= 0 && entries_[found].alt >= 0) {
        newKey = std::string(keyText);
        keyText = newKey;
    }
    added_ += keyText;
    added_ += '=';
    if (quote) added_ += '"';
    added_ += value;
    if (quote) added_ += '"';

    if (found >= 0) {
        Entry& e = entries_[found];
        if (e.alt >= 0)
            alts_[e.alt] = alt;
        else {
            e.alt = static_cast<int32_t>(alts_.size());
            alts_.push_back(alt);
        }
        return found;
    }
    Entry e{};
    e.section = section;
    e.alt = static_cast<int32_t>(alts_.size());
    e.isNew = true;
    alts_.push_back(alt);
    entries_.push_back(e);
    const auto index = static_cast<uint32_t>(entries_.size() - 1);
    sections_[section].newEntries.push_back(index);
    ++generation_;
    if (indexBuilt_) IndexEntry(index);
    hint_ = index + 1;
    return static_cast<int32_t>(index);
}

void IniFile::WriteText(int section, std::string_view key, std::string_view value) {
    if (section < 0 || static_cast<size_t>(section) >= sections_.size())
        throw std::out_of_range("IniFile::WriteText: no such section");
    Store(section, FindEntry(section, key), key, value);
}

void IniFile::WriteText(std::string_view section, std::string_view key, std::string_view value) {
    WriteText(SectionForWrite(section), key, value);
}

void IniFile::WriteInteger(int section, std::string_view key, int32_t value) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    WriteText(section, key, std::string_view(buf, r.ptr - buf));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteInteger(SectionForWrite(section), key, value);
}

namespace {

// "<prefix><n>" in buf when it fits, else in spill.
std::string_view NumberedName(std::string_view prefix, int32_t n, char (&buf)[128],
                              std::string& spill) {
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    const size_t len = static_cast<size_t>(r.ptr - digits);
    if (prefix.size() + len > sizeof buf) {
        spill.assign(prefix);
        spill.append(digits, len);
        return spill;
    }
    std::memcpy(buf, prefix.data(), prefix.size());
    std::memcpy(buf + prefix.size(), digits, len);
    return std::string_view(buf, prefix.size() + len);
}

} // namespace

IniFile::NumberedKeys IniFile::IndexNumbered(int section,
                                             std::span<const std::string_view> prefixes,
                                             int32_t count) const {
    NumberedKeys keys;
    keys.section_ = section;
    keys.generation_ = generation_;
    keys.prefixes_.assign(prefixes.begin(), prefixes.end());
    keys.count_ = std::max(count, 0);
    const size_t width = prefixes.size();
    // A prefix ending in a digit would make "<prefix><n>" split elsewhere than at the prefix.
    for (std::string_view p : prefixes)
        if (p.empty() || IsDigit(p.back()))
            throw std::invalid_argument("IniFile::IndexNumbered: a prefix ends in a digit");
    keys.entries_.assign(static_cast<size_t>(keys.count_) * width, -1);
    if (section < 0 || static_cast<size_t>(section) >= sections_.size() || keys.count_ == 0 ||
        width == 0)
        return keys;

    // The prefixes in a small open-addressing table, hashed on the length, the first letter
    // and the letter before the '_' (bit 5 set, so that names that differ only in letter case
    // meet).
    const auto headHash = [](std::string_view h) {
        const auto first = static_cast<unsigned char>(h.front()) | 0x20u;
        const auto last = static_cast<unsigned char>(h.size() > 1 ? h[h.size() - 2] : 0) | 0x20u;
        return static_cast<size_t>(((h.size() * 131 + first) * 131 + last) * 0x9E3779B1u >> 8);
    };
    size_t buckets = 16;
    while (buckets < 4 * width)
        buckets *= 2;
    const size_t mask = buckets - 1;
    std::vector<int32_t> table(buckets, -1);
    for (size_t p = 0; p < width; ++p) {
        size_t at = headHash(prefixes[p]) & mask;
        while (table[at] >= 0)
            at = (at + 1) & mask;
        table[at] = static_cast<int32_t>(p);
    }

    // Keys the store wrote come in its order: the prefix after the last one matched is tried
    // first, as it is written.
    size_t expected = 0;
    const auto take = [&](uint32_t entry) {
        const std::string_view key = KeyOf(entries_[entry]);
        size_t split = key.size();
        while (split > 0 && IsDigit(key[split - 1]))
            --split;
        const size_t digits = key.size() - split;
        // n is written without leading zeros and has at most ten digits.
        if (digits == 0 || split == 0 || digits > 10 || (digits > 1 && key[split] == '0')) return;
        uint64_t n = 0;
        for (size_t i = split; i < key.size(); ++i)
            n = n * 10 + static_cast<uint64_t>(key[i] - '0');
        if (n >= static_cast<uint64_t>(keys.count_)) return;
        const std::string_view head = key.substr(0, split);
        int32_t* row = keys.entries_.data() + n * width;
        const std::string_view guess = prefixes[expected];
        if (head.size() == guess.size() &&
            std::memcmp(head.data(), guess.data(), head.size()) == 0) {
            if (row[expected] < 0) row[expected] = static_cast<int32_t>(entry);
            expected = expected + 1 == width ? 0 : expected + 1;
            return;
        }
        for (size_t at = headHash(head) & mask; table[at] >= 0; at = (at + 1) & mask) {
            const auto p = static_cast<size_t>(table[at]);
            if (!EqualsFolded(head, prefixes[p])) continue;
            if (row[p] < 0) row[p] = static_cast<int32_t>(entry);
            expected = p + 1 == width ? 0 : p + 1;
        }
    };
    const Section& sec = sections_[section];
    for (uint32_t i = sec.firstEntry; i < sec.endEntry; ++i)
        take(i);
    for (uint32_t i : sec.newEntries)
        take(i);
    return keys;
}

std::optional<std::string_view> IniFile::FindView(const NumberedKeys& keys, int32_t n,
                                                  size_t prefix) const {
    if (keys.generation_ != generation_ || n < 0 || n >= keys.count_ ||
        prefix >= keys.prefixes_.size()) {
        char buf[128];
        std::string spill;
        return FindView(keys.section_, NumberedName(keys.prefixes_.at(prefix), n, buf, spill));
    }
    const int32_t e = keys.entries_[static_cast<size_t>(n) * keys.prefixes_.size() + prefix];
    if (e < 0) return std::nullopt;
    return RawValueOf(entries_[e]).substr(0, kMaxValueLength);
}

void IniFile::WriteText(NumberedKeys& keys, int32_t n, size_t prefix, std::string_view value) {
    char buf[128];
    std::string spill;
    if (keys.generation_ != generation_ || n < 0 || n >= keys.count_ ||
        prefix >= keys.prefixes_.size())
        return WriteText(keys.section_, NumberedName(keys.prefixes_.at(prefix), n, buf, spill),
                         value);
    if (keys.section_ < 0 || static_cast<size_t>(keys.section_) >= sections_.size())
        throw std::out_of_range("IniFile::WriteText: no such section");
    int32_t& slot = keys.entries_[static_cast<size_t>(n) * keys.prefixes_.size() + prefix];
    if (slot >= 0) {
        Store(keys.section_, slot, {}, value);
        return;
    }
    slot = Store(keys.section_, -1, NumberedName(keys.prefixes_[prefix], n, buf, spill), value);
    keys.generation_ = generation_;
}

void IniFile::WriteInteger(NumberedKeys& keys, int32_t n, size_t prefix, int32_t value) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    WriteText(keys, n, prefix, std::string_view(buf, r.ptr - buf));
}

void IniFile::SerializeTo(std::string& out) const {
    out.clear();
    size_t size = data_.size() + added_.size() + 2 * (entries_.size() - inputEntries_) + 8;
    for (size_t i = inputSections_; i < sections_.size(); ++i)
        size += sections_[i].header.size() + 4;
    for (size_t i = 0; i < inputSections_; ++i)
        size += sections_[i].needsLineEnd ? 2 : 0;
    out.reserve(size);
    size_t cursor = 0;
    auto copyTo = [&](size_t to) {
        out.append(data_.data() + cursor, to - cursor);
        cursor = to;
    };
    auto appendNew = [&](const Section& sec) {
        for (uint32_t i : sec.newEntries) {
            out += Text(entries_[i]);
            out += "\r\n";
        }
    };

    // Both the rewritten input lines and the input sections' insertion points come in file
    // order; a section's new keys go before a rewritten line at the same place.
    size_t ei = 0, si = 0;
    for (;;) {
        while (ei < inputEntries_ && entries_[ei].alt < 0)
            ++ei;
        while (si < inputSections_ && sections_[si].newEntries.empty())
            ++si;
        const bool haveEntry = ei < inputEntries_, haveSection = si < inputSections_;
        if (!haveEntry && !haveSection) break;
        if (haveSection && (!haveEntry || sections_[si].insertAt <= entries_[ei].lineBegin)) {
            const Section& sec = sections_[si++];
            copyTo(sec.insertAt);
            if (sec.needsLineEnd) out += "\r\n";
            appendNew(sec);
        } else {
            const Entry& e = entries_[ei++];
            copyTo(e.lineBegin);
            out += Text(e);
            cursor = e.lineBegin + e.lineLength;
        }
    }
    copyTo(data_.size());

    const size_t bom = data_.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (size_t i = inputSections_; i < sections_.size(); ++i) {
        const Section& sec = sections_[i];
        if (out.size() > bom && !IsLineEnd(out.back())) out += "\r\n";
        out += sec.header;
        out += "\r\n";
        appendNew(sec);
    }
}

// The output of Edit: a string filled through a pointer, grown ahead in large steps so that
// the many short pieces of a save cost a copy each and nothing more.
struct IniFile::KeyAdder::Sink {
    std::string& out;
    size_t size = 0;

    char* Room(size_t n) {
        if (out.size() - size < n) Grow(n);
        return out.data() + size;
    }
    [[gnu::noinline]] void Grow(size_t n) {
        out.resize(std::max(out.size() + out.size() / 2, size + n + 4096));
    }
    void Put(const char* p, size_t n) {
        if (n == 0) return; // p may be null then, as for an empty store
        std::memcpy(Room(n), p, n);
        size += n;
    }
    void Put(std::string_view s) { Put(s.data(), s.size()); }
    char Last() const { return out[size - 1]; }

    // "key=value" as a write gives it: the value quoted where it must be.
    void Entry(std::string_view key, std::string_view value) {
        const bool quote = NeedsQuotes(value);
        char* w = Room(key.size() + value.size() + 3);
        std::memcpy(w, key.data(), key.size());
        w += key.size();
        *w++ = '=';
        if (quote) *w++ = '"';
        if (!value.empty()) std::memcpy(w, value.data(), value.size());
        w += value.size();
        if (quote) *w++ = '"';
        size = static_cast<size_t>(w - out.data());
    }
};

namespace {

// Whether s holds a CR or LF, eight bytes at a time: values are short, and most have none.
bool HasLineEnd(std::string_view s) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const auto zeroByte = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    const auto hit = [&](uint64_t w) {
        return zeroByte(w ^ (kOnes * '\r')) | zeroByte(w ^ (kOnes * '\n'));
    };
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (hit(w)) return true;
    }
    if (i == s.size()) return false;
    uint64_t w = 0; // NUL bytes are neither CR nor LF
    std::memcpy(&w, s.data() + i, s.size() - i);
    return hit(w) != 0;
}

// Line ends in a name or value become blanks, as the writes make them.
std::string_view OneLineView(std::string_view s, std::string& spill) {
    if (!HasLineEnd(s)) return s;
    spill = OneLine(s);
    return spill;
}

} // namespace

void IniFile::KeyAdder::Add(std::string_view key, std::string_view value) {
    if (needsLineEnd_) {
        out_.Put("\r\n", 2);
        needsLineEnd_ = false;
    }
    std::string keySpill, valueSpill;
    out_.Entry(OneLineView(Trim(key), keySpill), OneLineView(value, valueSpill));
    out_.Put("\r\n", 2);
}

void IniFile::Edit(std::string_view data, std::span<const std::string_view> sections,
                   SectionEditor& editor, std::string& bytes, size_t reserve) {
    if (data.size() > kMaxBytes) throw std::length_error("The file is larger than 4 GiB");
    // Named as SectionForWrite names them.
    std::vector<std::string> names, folded;
    for (std::string_view s : sections) {
        names.push_back(OneLine(Trim(s)));
        folded.push_back(FoldedCopy(Trim(names.back())));
    }
    std::vector<bool> met(sections.size(), false);
    bytes.clear();
    // Room for the input and a little growth, or for the guess when it is larger: what is
    // made ready here is cleared first, so a guess far too large costs time as well.
    bytes.resize(std::max(data.size() + data.size() / 16 + 4096, reserve));
    KeyAdder::Sink out{bytes};

    const char* d = data.data();
    size_t cursor = 0; // the input before it is in out
    size_t copied = 0;
    const auto copyTo = [&](size_t to) {
        out.Put(d + cursor, to - cursor);
        copied += to - cursor;
        cursor = to;
    };
    int current = -1;
    size_t insertAt = 0; // after the current section's last entry
    bool needsLineEnd = false;
    const auto closeSection = [&] {
        if (current < 0) return;
        copyTo(insertAt);
        KeyAdder add(out, needsLineEnd);
        editor.AddKeys(current, add);
        current = -1;
    };
    std::string spill;
    bool reading = false;
    WalkLines(
        data, true, reading,
        [&](std::string_view name, size_t end, size_t afterLine) {
            closeSection();
            const std::string f = FoldedCopy(Trim(name));
            for (size_t i = 0; i < folded.size(); ++i) {
                if (f != folded[i]) continue;
                // A later section of the same name is never written.
                if (!met[i]) current = static_cast<int>(i);
                met[i] = true;
                break;
            }
            insertAt = afterLine;
            needsLineEnd = afterLine == end;
            return current >= 0;
        },
        [&](size_t begin, size_t end, size_t equals, size_t afterLine) {
            insertAt = afterLine;
            needsLineEnd = afterLine == end;
            const std::string_view key = Trim(data.substr(begin, equals - begin));
            const std::optional<std::string_view> written = editor.Rewrite(current, key);
            if (!written) return;
            const std::string_view value = OneLineView(*written, spill);
            // An entry that already reads as the new value keeps its bytes.
            if (SameBytes(Unquote(Trim(data.substr(equals + 1, end - equals - 1))), value)) return;
            copyTo(begin);
            out.Entry(key, value);
            cursor = end;
        });
    closeSection();
    copyTo(data.size());

    const size_t bom = data.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (met[i]) continue;
        if (out.size > bom && !IsLineEnd(out.Last())) out.Put("\r\n", 2);
        out.Put("[", 1);
        out.Put(names[i]);
        out.Put("]\r\n", 3);
        KeyAdder add(out, false);
        editor.AddKeys(static_cast<int>(i), add);
    }
    bytes.resize(out.size);
    // The written lines are held to the limit that WriteText holds them to.
    if (out.size - copied > kMaxBytes) throw std::length_error("The file is larger than 4 GiB");
}

std::string IniFile::Serialize() const {
    std::string out;
    SerializeTo(out);
    return out;
}

} // namespace vfe
