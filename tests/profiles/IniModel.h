// A plain model of the Windows private-profile functions over one file: read a key, write a
// key, and the file's bytes. The file is a list of lines searched from the top on every call,
// written to be obviously right rather than fast; the store's reading scan and editing pass are
// checked against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/StoreInteger.h"

namespace vfe::test {

class IniModel {
  public:
    explicit IniModel(std::string_view bytes = {}) {
        // A UTF-8 BOM at the start is no part of the first line.
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            bom_ = "\xEF\xBB\xBF";
            bytes.remove_prefix(3);
        }
        // A line is its text and the whole run of CR and LF after it.
        while (!bytes.empty()) {
            size_t end = 0;
            while (end < bytes.size() && !LineEnd(bytes[end]))
                ++end;
            size_t next = end;
            while (next < bytes.size() && LineEnd(bytes[next]))
                ++next;
            lines_.push_back(
                {std::string(bytes.substr(0, end)), std::string(bytes.substr(end, next - end))});
            bytes.remove_prefix(next);
        }
    }

    // The value of key in the first section named section, or none when either is missing.
    // At most 1023 characters are returned.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const {
        const auto range = Section(section);
        if (!range) return std::nullopt;
        for (size_t i = range->first + 1; i < range->last; ++i) {
            const auto k = EntryKey(lines_[i]);
            if (k && SameName(*k, Trim(key)))
                return std::string(EntryValue(lines_[i]).substr(0, 1023));
        }
        return std::nullopt;
    }
    std::string ReadText(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const {
        return Read(section, key).value_or(std::string(defaultValue));
    }
    int32_t ReadInteger(std::string_view section, std::string_view key,
                        int32_t defaultValue) const {
        return ParseStoreInteger(ReadText(section, key, ""), defaultValue);
    }

    // Sets the first key of that name in the first section of that name. A missing key goes
    // after the section's last entry, a missing section at the end of the file. Line ends in
    // names and values become blanks; a value that would not read back as written is quoted;
    // an entry that already reads as the value keeps its bytes.
    void Write(std::string_view section, std::string_view key, std::string_view value) {
        const std::string name = OneLine(Trim(section));
        const std::string keyName = OneLine(Trim(key));
        const std::string v = OneLine(value);
        auto range = Section(name);
        if (!range) {
            const std::string bytes = Bytes();
            if (bytes.size() > bom_.size() && !LineEnd(bytes.back())) lines_.back().end += "\r\n";
            lines_.push_back({"[" + name + "]", "\r\n"});
            range = Range{lines_.size() - 1, lines_.size()};
        }
        size_t after = range->first; // the section's last entry, or its header
        for (size_t i = range->first + 1; i < range->last; ++i) {
            const auto k = EntryKey(lines_[i]);
            if (!k) continue;
            if (SameName(*k, Trim(keyName))) {
                if (EntryValue(lines_[i]) != v) lines_[i].text = std::string(*k) + "=" + Quoted(v);
                return;
            }
            after = i;
        }
        // After the first line end of the run: blank lines after the entry stay after it.
        Line& last = lines_[after];
        const size_t first =
            last.end.starts_with("\r\n") ? 2 : std::min<size_t>(last.end.size(), 1);
        const std::string rest = last.end.substr(first);
        last.end = first == 0 ? "\r\n" : last.end.substr(0, first);
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after) + 1,
                      Line{keyName + "=" + Quoted(v), "\r\n" + rest});
    }

    std::string Bytes() const {
        std::string out = bom_;
        for (const Line& line : lines_)
            out += line.text + line.end;
        return out;
    }

  private:
    struct Line {
        std::string text;
        std::string end;
    };
    struct Range {
        size_t first; // the header
        size_t last;  // the next header, or the end
    };

    static bool LineEnd(char c) { return c == '\r' || c == '\n'; }
    static bool Blank(char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 9 && u <= 13) || u == 0x1A || u == ' ';
    }
    static std::string_view Trim(std::string_view s) {
        while (!s.empty() && Blank(s.front()))
            s.remove_prefix(1);
        while (!s.empty() && Blank(s.back()))
            s.remove_suffix(1);
        return s;
    }
    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
    static bool SameName(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (Lower(a[i]) != Lower(b[i])) return false;
        return true;
    }
    static std::string OneLine(std::string_view s) {
        std::string r(s);
        for (char& c : r)
            if (LineEnd(c)) c = ' ';
        return r;
    }
    static std::string Quoted(const std::string& v) {
        const bool quote = !v.empty() && (Blank(v.front()) || Blank(v.back()) || v.front() == '"' ||
                                          v.front() == '\'');
        return quote ? "\"" + v + "\"" : v;
    }

    // "[name]": the text between '[' and the line's last ']', trimmed.
    static std::optional<std::string_view> HeaderName(const Line& line) {
        const std::string_view t = Trim(line.text);
        const size_t close = t.rfind(']');
        if (t.empty() || t.front() != '[' || close == std::string_view::npos) return std::nullopt;
        return Trim(t.substr(1, close - 1));
    }
    // "key=value" in a line that is no header and no comment: the key, trimmed.
    static std::optional<std::string_view> EntryKey(const Line& line) {
        const std::string_view t = Trim(line.text);
        const size_t equals = line.text.find('=');
        if (HeaderName(line) || t.starts_with(';') || equals == std::string::npos)
            return std::nullopt;
        return Trim(std::string_view(line.text).substr(0, equals));
    }
    // The value: trimmed, then one enclosing pair of '"' or '\'' removed.
    static std::string_view EntryValue(const Line& line) {
        std::string_view v = Trim(std::string_view(line.text).substr(line.text.find('=') + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }

    // The first section of that name: its header and the end of its lines.
    std::optional<Range> Section(std::string_view section) const {
        for (size_t i = 0; i < lines_.size(); ++i) {
            const auto name = HeaderName(lines_[i]);
            if (!name || !SameName(*name, Trim(section))) continue;
            size_t last = i + 1;
            while (last < lines_.size() && !HeaderName(lines_[last]))
                ++last;
            return Range{i, last};
        }
        return std::nullopt;
    }

    std::string bom_;
    std::vector<Line> lines_;
};

} // namespace vfe::test
