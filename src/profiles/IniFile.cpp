// The INI layer: one pass over the input builds a hash index of the keys of every section; writes
// collect their lines apart from the input, and Serialize splices them in.
#include "profiles/IniFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vfe {

namespace {

// The blanks the Windows functions trim: tab to CR, 0x1A (end of file) and space.
bool IsBlank(unsigned char c) { return (c >= 9 && c <= 13) || c == 0x1A || c == ' '; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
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
    for (char& c : r) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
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

}  // namespace

int32_t ParseStoreInteger(std::string_view text, int32_t defaultValue) {
    std::string_view s = text;
    bool hex = false;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        hex = true;
    }
    if (!hex) {
        size_t i = 0;
        while (i < s.size() && s[i] == ' ') ++i;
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
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return defaultValue;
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

IniFile::IniFile(std::string bytes) : data_(std::move(bytes)) {
    if (data_.size() > kMaxBytes) throw std::length_error("The file is larger than 4 GiB");
    Parse();
}

void IniFile::Parse() {
    const char* d = data_.data();
    const size_t n = data_.size();
    size_t pos = 0;
    if (n >= 3 && std::memcmp(d, "\xEF\xBB\xBF", 3) == 0) pos = 3;

    // The next CR and the next LF, each looked for again only once passed, keep the scan linear
    // whatever the line ends.
    auto nextOf = [&](char c, size_t from) {
        const void* p = std::memchr(d + from, c, n - from);
        return p ? static_cast<size_t>(static_cast<const char*>(p) - d) : n;
    };
    size_t nextCr = nextOf('\r', pos), nextLf = nextOf('\n', pos);

    // Lines before the first header, and sections that repeat an earlier name, are kept as
    // they are but never read.
    int current = -1;
    while (pos < n) {
        const size_t begin = pos;
        if (nextCr < begin) nextCr = nextOf('\r', begin);
        if (nextLf < begin) nextLf = nextOf('\n', begin);
        const size_t end = std::min(nextCr, nextLf);
        size_t next = end;
        while (next < n && IsLineEnd(d[next])) ++next;
        // The first line end of the run: new keys go there, before any blank lines.
        size_t afterLine = end;
        if (end < n) afterLine = (d[end] == '\r' && end + 1 < n && d[end + 1] == '\n') ? end + 2 : end + 1;
        pos = next;

        size_t s = begin;
        while (s < end && IsBlank(static_cast<unsigned char>(d[s]))) ++s;
        if (s == end) continue;
        if (d[s] == '[') {
            const std::string_view rest(d + s + 1, end - s - 1);
            const size_t close = rest.rfind(']');
            if (close != std::string_view::npos) {
                std::string folded = FoldedCopy(Trim(rest.substr(0, close)));
                auto [it, inserted] = sectionIndex_.try_emplace(std::move(folded), 0);
                if (inserted) {
                    it->second = static_cast<int>(sections_.size());
                    Section sec;
                    sec.foldedName = it->first;
                    sec.insertAt = static_cast<uint32_t>(afterLine);
                    sec.needsLineEnd = afterLine == end;
                    sections_.push_back(std::move(sec));
                    current = it->second;
                } else {
                    current = -1;
                }
                continue;
            }
            // No ']': not a header, an ordinary line of the current section.
        }
        if (current < 0 || d[s] == ';') continue;
        const void* eq = std::memchr(d + s, '=', end - s);
        if (!eq) continue;
        Entry e{};
        e.lineBegin = static_cast<uint32_t>(begin);
        e.lineLength = static_cast<uint32_t>(end - begin);
        e.equals = static_cast<uint32_t>(static_cast<const char*>(eq) - (d + begin));
        e.section = current;
        e.alt = -1;
        e.hash = HashKey(current, Trim(std::string_view(d + begin, e.equals)));
        entries_.push_back(e);
        sections_[current].insertAt = static_cast<uint32_t>(afterLine);
        sections_[current].needsLineEnd = afterLine == end;
    }
    inputSections_ = sections_.size();
    inputEntries_ = entries_.size();

    // The index is built in one go, its slots fetched ahead of use.
    size_t slots = 64;
    while (slots < 2 * entries_.size() + 2) slots *= 2;
    slots_.assign(slots, Slot{0, 0});
    const size_t mask = slots - 1;
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i + kAhead < entries_.size()) __builtin_prefetch(&slots_[entries_[i + kAhead].hash & mask], 1);
        IndexEntry(static_cast<uint32_t>(i));
    }
}

std::string_view IniFile::Text(const Entry& e) const {
    if (e.alt >= 0) {
        const Alt& a = alts_[e.alt];
        return std::string_view(added_.data() + a.begin, a.length);
    }
    return std::string_view(data_.data() + e.lineBegin, e.lineLength);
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

void IniFile::Rehash(size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{0, 0});
    const size_t mask = slots - 1;
    for (const Slot& s : old) {
        if (!s.entry) continue;
        size_t i = s.hash & mask;
        while (slots_[i].entry) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

// Adds the entry unless its section already has the key; true when it was added.
bool IniFile::IndexEntry(uint32_t entry) {
    if ((indexed_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 64 : slots_.size() * 2);
    Entry& e = entries_[entry];
    const size_t mask = slots_.size() - 1;
    size_t i = e.hash & mask;
    while (slots_[i].entry) {
        const Slot& s = slots_[i];
        if (s.hash == e.hash) {
            const Entry& o = entries_[s.entry - 1];
            if (o.section == e.section && EqualsFolded(KeyOf(o), KeyOf(e))) return false;
        }
        i = (i + 1) & mask;
    }
    slots_[i] = Slot{entry + 1, e.hash};
    e.readable = true;
    ++indexed_;
    return true;
}

int IniFile::FindEntry(int section, std::string_view key) const {
    if (section < 0 || entries_.empty()) return -1;
    key = Trim(key);
    const uint32_t hash = HashKey(section, key);
    const auto matches = [&](const Entry& o) {
        return o.readable && o.hash == hash && o.section == section && EqualsFolded(KeyOf(o), key);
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

void IniFile::WriteText(int section, std::string_view key, std::string_view value) {
    if (section < 0 || static_cast<size_t>(section) >= sections_.size())
        throw std::out_of_range("IniFile::WriteText: no such section");
    std::string cleaned;
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        cleaned = OneLine(value);
        value = cleaned;
    }
    const int found = FindEntry(section, key);
    // An entry that already reads as the new value keeps its bytes.
    if (found >= 0 && RawValueOf(entries_[found]) == value) return;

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
    if (added_.size() + length > kMaxBytes) throw std::length_error("The file is larger than 4 GiB");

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
        if (e.alt >= 0) alts_[e.alt] = alt;
        else {
            e.alt = static_cast<int32_t>(alts_.size());
            alts_.push_back(alt);
        }
        return;
    }
    Entry e{};
    e.section = section;
    e.alt = static_cast<int32_t>(alts_.size());
    e.isNew = true;
    e.hash = HashKey(section, keyText);
    alts_.push_back(alt);
    entries_.push_back(e);
    const auto index = static_cast<uint32_t>(entries_.size() - 1);
    sections_[section].newEntries.push_back(index);
    IndexEntry(index);
    hint_ = index + 1;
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

void IniFile::SerializeTo(std::string& out) const {
    out.clear();
    out.reserve(data_.size() + added_.size() + 2 * entries_.size() + 64);
    size_t cursor = 0;
    auto copyTo = [&](size_t to) {
        out.append(data_, cursor, to - cursor);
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
        while (ei < inputEntries_ && entries_[ei].alt < 0) ++ei;
        while (si < inputSections_ && sections_[si].newEntries.empty()) ++si;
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

    const size_t bom = data_.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (size_t i = inputSections_; i < sections_.size(); ++i) {
        const Section& sec = sections_[i];
        if (out.size() > bom && !IsLineEnd(out.back())) out += "\r\n";
        out += sec.header;
        out += "\r\n";
        appendNew(sec);
    }
}

std::string IniFile::Serialize() const {
    std::string out;
    SerializeTo(out);
    return out;
}

}  // namespace vfe
