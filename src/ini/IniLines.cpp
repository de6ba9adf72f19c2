// The line rules, once for the reading scan and the editing pass.
#include "ini/IniLines.h"

#include <cstring>

#include "platform/GameDir.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vfe {

namespace {

// The first CR or LF at or after from, or n; with equals, the first '=' too. Sixteen bytes at a
// time where the CPU allows: a byte at a time (or memchr per line) made a load of 10,000
// profiles take some 25% longer.
size_t FindLineEnd(const char* d, size_t from, size_t n, bool equals) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i eq = _mm_set1_epi8(equals ? '=' : '\n');
    for (; from + 16 <= n; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, eq));
        if (const int m = _mm_movemask_epi8(hit))
            return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
#endif
    while (from < n && !IsLineEnd(d[from]) && !(equals && d[from] == '='))
        ++from;
    return from;
}

// Where the next line starts: past the whole run of line ends at end.
size_t PastLineEnds(const char* d, size_t end, size_t n) {
    while (end < n && IsLineEnd(d[end]))
        ++end;
    return end;
}

// Past the first line end of the run at end (end when there is none): where new keys go, before
// any blank lines.
size_t AfterFirstLineEnd(const char* d, size_t end, size_t n) {
    if (end >= n) return end;
    return d[end] == '\r' && end + 1 < n && d[end + 1] == '\n' ? end + 2 : end + 1;
}

} // namespace

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool EqualsFolded(std::string_view a, std::string_view b) {
    // The rule the game directory's names follow too.
    return SameNameWithoutCase(a, b);
}

std::string FoldedCopy(std::string_view s) {
    return FoldedAscii(s);
}

std::string_view ValueOf(std::string_view afterEquals) {
    const std::string_view v = Trim(afterEquals);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
}

bool NeedsQuotes(std::string_view v) {
    if (v.empty()) return false;
    const auto first = static_cast<unsigned char>(v.front());
    return IsBlank(first) || IsBlank(static_cast<unsigned char>(v.back())) || first == '"' ||
           first == '\'';
}

std::string OneLine(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (IsLineEnd(c)) c = ' ';
    return r;
}

IniLines::IniLines(std::string_view text, bool atFileStart) : text_(text) {
    if (atFileStart && text.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

bool IniLines::Next(IniLine& line) {
    const char* d = text_.data();
    const size_t n = text_.size();
    while (pos_ < n) {
        const size_t begin = pos_;
        size_t s = begin;
        while (s < n && !IsLineEnd(d[s]) && IsBlank(static_cast<unsigned char>(d[s])))
            ++s;
        // Only a line that may be an entry is searched for its '='.
        const bool mayBeEntry = s < n && d[s] != ';' && !IsLineEnd(d[s]);
        size_t equals = FindLineEnd(d, s, n, mayBeEntry);
        size_t end = equals;
        if (equals < n && d[equals] == '=')
            end = FindLineEnd(d, equals + 1, n, false);
        else
            equals = n;
        const size_t next = PastLineEnds(d, end, n);
        pos_ = next;
        if (s == end) continue; // a blank line

        line.begin = begin;
        line.end = end;
        line.next = next;
        line.afterLineEnd = AfterFirstLineEnd(d, end, n);
        line.kind = IniLine::Other;
        line.name = line.value = {};
        if (d[s] == '[') {
            const std::string_view rest(d + s + 1, end - s - 1);
            const size_t close = rest.rfind(']');
            if (close != std::string_view::npos) {
                line.kind = IniLine::Header;
                line.name = Trim(rest.substr(0, close));
                return true;
            }
            // No ']': not a header; an ordinary line, which may be an entry.
        } else if (d[s] == ';') {
            return true;
        }
        if (equals != n) {
            line.kind = IniLine::Entry;
            line.equals = equals;
            line.name = Trim(std::string_view(d + begin, equals - begin));
            line.value = ValueOf(std::string_view(d + equals + 1, end - equals - 1));
        }
        return true;
    }
    return false;
}

bool IniLines::NextEntry(std::string_view key, IniLine& line) {
    const char* d = text_.data();
    const size_t n = text_.size();
    const size_t begin = pos_;
    if (key.empty() || n - begin <= key.size() || d[begin + key.size()] != '=' ||
        std::memcmp(d + begin, key.data(), key.size()) != 0)
        return false;
    const size_t equals = begin + key.size();
    const size_t end = FindLineEnd(d, equals + 1, n, false);
    const size_t next = PastLineEnds(d, end, n);
    pos_ = next;
    line.kind = IniLine::Entry;
    line.begin = begin;
    line.end = end;
    line.equals = equals;
    line.next = next;
    line.afterLineEnd = AfterFirstLineEnd(d, end, n);
    line.name = std::string_view(d + begin, key.size());
    line.value = ValueOf(std::string_view(d + equals + 1, end - equals - 1));
    return true;
}

} // namespace vfe
