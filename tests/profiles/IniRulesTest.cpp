// The private-profile rules, held by both the model of the Windows functions and the store's
// own passes: reading, the integer rule, quoting on write, and that every line not written
// keeps its bytes.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

#include "IniModel.h"
#include "PassHelpers.h"
#include "Rows.h"
#include "profiles/ConfigItem.h"
#include "profiles/StoreInteger.h"
#include "profiles/StoreKeys.h"

using namespace vfe;
using namespace vfe::test;
using namespace std::string_literals;

namespace {

// None and "" are different results here: none means that the section or the key is missing, ""
// that the key is there with an empty value.
struct ReadCase {
    const char* what;
    std::string file;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

class IniRead : public testing::TestWithParam<ReadCase> {};

// Both readers are held to the written expectation and not merely to each other, so a mistake they
// share still fails. The prefix in the message tells which of the two went wrong.
TEST_P(IniRead, FindsWhatTheWindowsFunctionsFind) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(IniModel(c.file).Read(c.section, c.key), c.expected) << "model: " << c.what;
    EXPECT_EQ(ScanRead(c.file, c.section, c.key), c.expected) << "scan: " << c.what;
}

// 2000 characters, well past the 1023 a read returns; both readers must cut at the same place.
const std::string kLong(2000, 'v');

// Several rows pin an order of steps. A header is tested before an entry, so "[b=c" can be an
// entry because it lacks a ']'. The key is split off at the first '=', which leaves "a=b" as the
// value of "k = a=b". The value is trimmed before its quotes are looked at, and one pair is
// removed once, so ""x"" keeps the inner pair. A lone quote is too short to be a pair and stays.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniRead,
    testing::Values(
        ReadCase{"names fold case and lose blanks", "[ SecT ]\r\n \tKEY  =  v \r\n", "sect", " Key",
                 "v"},
        ReadCase{"first duplicate section wins", "[a]\nk=1\n[A]\nk=2\nj=3\n", "a", "k", "1"},
        ReadCase{"a later duplicate section is not read", "[a]\nk=1\n[A]\nj=3\n", "a", "j",
                 std::nullopt},
        ReadCase{"first duplicate key wins", "[a]\nk=1\nK=2\n", "a", "k", "1"},
        ReadCase{"header ends at the last ]", "[a]b] tail\nk=1\n", "a]b", "k", "1"},
        ReadCase{"header without ] is an ordinary line", "[a]\n[b\nk=1\n", "a", "k", "1"},
        ReadCase{"... and may be an entry", "[a]\n[b=c\n", "a", "[b", "c"},
        ReadCase{"line without = is no entry", "[a]\nk\n", "a", "k", std::nullopt},
        ReadCase{"; line is no entry", "[a]\n ;k=1\n", "a", ";k", std::nullopt},
        ReadCase{"inline ; is value", "[a]\nk=v ; c\n", "a", "k", "v ; c"},
        ReadCase{"key ends at first =", "[a]\nk = a=b\n", "a", "k", "a=b"},
        ReadCase{"double quotes go", "[a]\nk= \"  x  \" \n", "a", "k", "  x  "},
        ReadCase{"single quotes go", "[a]\nk='y'\n", "a", "k", "y"},
        ReadCase{"only one pair goes", "[a]\nk=\"\"x\"\"\n", "a", "k", "\"x\""},
        ReadCase{"unlike quotes stay", "[a]\nk=\"z'\n", "a", "k", "\"z'"},
        ReadCase{"a lone quote stays", "[a]\nk=\"\n", "a", "k", "\""},
        ReadCase{"empty value is present", "[a]\nk=\n", "a", "k", ""},
        ReadCase{"0x1A is a blank", "[a]\nk=\x1Av\x1A\n", "a", "k", "v"},
        ReadCase{"CR only", "[a]\rj=0\rk=1\r", "a", "k", "1"},
        ReadCase{"mixed line ends", "[a]\r\r\n\nj=0\n\r\rk=1", "a", "k", "1"},
        ReadCase{"BOM skipped", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "1"},
        ReadCase{"keys before any header are in no section", "k=1\n[a]\n", "a", "k", std::nullopt},
        ReadCase{"NUL is an ordinary byte", "[a]\nk=x\0y\n"s, "a", "k", "x\0y"s},
        ReadCase{"missing section", "[a]\nk=1\n", "b", "k", std::nullopt},
        ReadCase{"value cut at 1023", "[a]\nk=" + kLong + "\n", "a", "k", kLong.substr(0, 1023)}));

// The model reads an integer from the text with "" as the text's default, so a missing key and an
// empty value both reach ParseStoreInteger as "" and give -1.
TEST(IniRead, DefaultsApplyOnlyWhenMissing) {
    const IniModel ini("[a]\nempty=\nn=7\n");
    EXPECT_EQ(ini.ReadText("a", "empty", "d"), "");
    EXPECT_EQ(ini.ReadText("a", "none", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("a", "n", -1), 7);
    EXPECT_EQ(ini.ReadInteger("a", "none", -1), -1);
    EXPECT_EQ(ini.ReadInteger("a", "empty", -1), -1);
}

// The text is a C string, so a row cannot hold a NUL. It also serves as the source of the row's
// test name.
struct IntCase {
    const char* text;
    int32_t expected; // kDef: the default
};
// Lies outside the numbers that the rows expect, so a refused text cannot be mistaken for a parsed
// one.
constexpr int32_t kDef = -77;

// A row's name: its text spelt out, so that "-5" and "5", " 5" and "5" stay apart.
std::string IntCaseName(const testing::TestParamInfo<IntCase>& info) {
    std::string words;
    for (const char c : std::string_view(info.param.text)) {
        // Test names in gtest may hold just letters, digits and underscores and must differ within
        // a suite. Signs and blanks are therefore turned into words: "-5" gives " minus 5" and
        // "+5" gives " plus 5". A row with some other sign needs a case of its own here.
        switch (c) {
        case ' ':
            words += " blank ";
            break;
        case '\t':
            words += " tab ";
            break;
        case '-':
            words += " minus ";
            break;
        case '+':
            words += " plus ";
            break;
        case '$':
            words += " dollar ";
            break;
        case '.':
            words += " point ";
            break;
        default:
            words += c;
        }
    }
    // The empty text leaves no words, and gtest does not accept an empty name.
    return test::RowName(words.empty() ? "empty" : words);
}

// A suite with one test per row, so that a failure names its text and the remaining rows still
// run.
class StoreIntegerRule : public testing::TestWithParam<IntCase> {};

TEST_P(StoreIntegerRule, FollowsTheStoreRule) {
    EXPECT_EQ(ParseStoreInteger(GetParam().text, kDef), GetParam().expected);
}

// The rows go in pairs on both sides of a limit: 2147483647 and 2147483648, $FFFFFFFF and
// $100000000, "  $10" and " 0x10", "   5" and "\t5". IntCaseName as the last argument names the
// rows in place of their index.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoreIntegerRule,
    testing::Values(IntCase{"", kDef}, IntCase{"5", 5}, IntCase{"   5", 5}, IntCase{"+5", 5},
                    IntCase{"-5", -5}, IntCase{"007", 7}, IntCase{"0x1F", 31}, IntCase{"0X1f", 31},
                    IntCase{"$1F", 31}, IntCase{"  $10", 16}, IntCase{"0x", kDef},
                    IntCase{"0x7FFFFFFF", 2147483647}, IntCase{"2147483647", 2147483647},
                    IntCase{"-2147483647", -2147483647}, IntCase{"2147483648", kDef},
                    IntCase{"-2147483648", kDef}, IntCase{"99999999999999999999", kDef},
                    IntCase{"$FFFFFFFF", -1}, IntCase{"$100000000", kDef}, IntCase{"$", kDef},
                    IntCase{"-$5", kDef}, IntCase{" 0x10", kDef}, IntCase{"0x-1", kDef},
                    IntCase{"+", kDef}, IntCase{"abc", kDef}, IntCase{"5 ", kDef},
                    IntCase{"5a", kDef}, IntCase{"1.0", kDef}, IntCase{"\t5", kDef},
                    IntCase{"- 5", kDef}),
    IntCaseName);

// The writes through the model, and the same writes through the editing pass, which must give
// the same bytes.
std::string ModelWrites(std::string_view text, const std::vector<KeyWrite>& writes) {
    // The writes are applied one at a time, so a later one sees the keys and sections that an
    // earlier one made.
    IniModel ini(text);
    for (const KeyWrite& w : writes)
        ini.Write(w.section, w.key, w.value);
    return ini.Bytes();
}
std::string Writes(std::string_view text, const std::vector<KeyWrite>& writes) {
    const std::string bytes = ModelWrites(text, writes);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and this
    // function returns one. When the passes differ, the caller goes on with the model's bytes, so
    // its own checks then speak of the model alone.
    EXPECT_EQ(EditWrites(text, writes), bytes) << "the editing pass differs from the model";
    return bytes;
}

// Every value a profile text may hold reads back as written, and the file shows the quoting the
// Windows functions need.
TEST(IniWrite, ValuesRoundTrip) {
    // CR and LF are left out since a write replaces them with blanks, and 0 since "a\0b" below
    // covers it. The first byte is 0x01 and the last 0xFF, neither of them a blank or a quote, so
    // the model writes this value without quotes.
    std::string allBytes;
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n') allBytes += static_cast<char>(b);
    // The position of a value gives its key, k0, k1 and so on, and the three searches at the end
    // depend on it.
    const std::string values[] = {"plain", " lead", "trail ", "\tboth\t", "\"q\"",   "'s'",
                                  "\"",    "'",     "",       "a\"b",     "x;y",     "=eq",
                                  "[s]",   "\x1A",  "a\0b"s,  allBytes,   "'mixed\""};
    std::vector<KeyWrite> writes;
    for (size_t i = 0; i < std::size(values); ++i)
        writes.push_back({"s", "k" + std::to_string(i), values[i]});
    // Starts from an empty text, so the first write has to make the section and the later ones add
    // to it.
    const std::string text = Writes("", writes);
    const IniModel back(text);
    for (size_t i = 0; i < std::size(values); ++i) {
        // The same bytes are read by the model and by the scan, so quoting that suits just one of
        // them fails here.
        EXPECT_EQ(back.Read("s", "k" + std::to_string(i)), values[i]) << i;
        EXPECT_EQ(ScanRead(text, "s", "k" + std::to_string(i)), values[i]) << i;
    }
    // The line end in front ties the match to the start of a line. The model quotes this value
    // because its first character is a blank, which a read would trim.
    EXPECT_NE(text.find("\r\nk1=\" lead\"\r\n"), std::string::npos);
    // The value's first character is a quote, so it is wrapped once more; the read takes the outer
    // pair off and returns "q" with its own.
    EXPECT_NE(text.find("\r\nk4=\"\"q\"\"\r\n"), std::string::npos);
    // Only the ends of a value decide about quotes, so the one in the middle leaves it bare.
    EXPECT_NE(text.find("\r\nk9=a\"b\r\n"), std::string::npos);
}

TEST(IniWrite, LineEndsInAValueCannotMakeEntries) {
    // The value is made one line before it is compared and stored. The four CR and LF characters
    // become four blanks, and the line keeps the LF it had in the input.
    const std::string text = Writes("[a]\nk=1\n", {{"a", "k", "x\r\n[b]\r\nj=2"}});
    const IniModel back(text);
    EXPECT_EQ(back.Read("a", "k"), "x  [b]  j=2");
    EXPECT_EQ(back.Read("b", "j"), std::nullopt);
    // Looks at the bytes themselves, as a header line would have to end right after its ']'.
    EXPECT_EQ(text.find("[b]\r\n"), std::string::npos);
}

// The lines we do not write keep their bytes; a new key goes after the last entry of the first
// matching section, a new section at the end.
TEST(IniWrite, KeepsEveryOtherLine) {
    // The two sections that differ in letter case, the mixed line ends and the unfinished last
    // line each leave a mark in the result if a pass touches more than it was asked to.
    const std::string input = "\xEF\xBB\xBF; top comment\n"
                              "[Other]\n"
                              "  Foo = \"bar\"  \n"
                              "[Configs_me]\r\n"
                              "Count = 2\r\n"
                              "junk line\r\n"
                              "Name_0=old\r\n"
                              "\r\n"
                              "; trailing comment\r\n"
                              "[configs_ME]\r\n"
                              "Name_1=dup\r\n"
                              "[Last]\n"
                              "x=1";
    // For Name_1 the last entry is Name_0, whose line end is followed by a blank line. The model
    // leaves the first CRLF with Name_0 and moves the rest behind the new key, so the blank line
    // stays between the entries and the comment. "x=1" has no line end and is given a CRLF, and
    // Foo is compared by its value without quotes, so its odd spacing survives.
    EXPECT_EQ(Writes(input, {{"configs_me", "count", "3"},
                             {"Configs_me", "Name_1", "new"},
                             {"Other", "Foo", "bar"}, // reads the same already: untouched
                             {"Last", "y", "2"},
                             {"Fresh", "z", " 3"}}),
              "\xEF\xBB\xBF; top comment\n"
              "[Other]\n"
              "  Foo = \"bar\"  \n"
              "[Configs_me]\r\n"
              "Count=3\r\n"
              "junk line\r\n"
              "Name_0=old\r\n"
              "Name_1=new\r\n"
              "\r\n"
              "; trailing comment\r\n"
              "[configs_ME]\r\n"
              "Name_1=dup\r\n"
              "[Last]\n"
              "x=1\r\n"
              "y=2\r\n"
              "[Fresh]\r\n"
              "z=\" 3\"\r\n");
}

TEST(IniWrite, IntoEmptySectionAndEmptyFile) {
    // The header has an empty line end, so the model gives it a CRLF before it puts the key after
    // it.
    EXPECT_EQ(Writes("[a]", {{"a", "k", "1"}}), "[a]\r\nk=1\r\n");
    // A second write of a new key replaces it.
    EXPECT_EQ(Writes("", {{"s", "k", "v"}, {"s", "k", "w"}}), "[s]\r\nk=w\r\n");
    // A text that does not end in a line end gets one before the new header. The empty text above
    // gets none, or the file would begin with a blank line.
    EXPECT_EQ(Writes("; note", {{"s", "n", "-12"}}), "; note\r\n[s]\r\nn=-12\r\n");
}

// Damaged files: the passes take them in linear time and give their bytes back unchanged.
TEST(IniBadInput, ParsesAndGivesTheBytesBack) {
    // The seed is fixed and the generator's output is laid down by the standard, so the damaged
    // bytes are the same in each run.
    std::mt19937 rng(7);
    std::string garbage(1 << 20, '\0');
    for (char& c : garbage)
        c = static_cast<char>(rng());
    // The names all differ and none is "a", so the write below has to pass all 100000 headers
    // before it knows that the section is missing.
    std::string manyHeaders;
    for (int i = 0; i < 100000; ++i)
        manyHeaders += "[s" + std::to_string(i) + "]\n";
    // In the model the run of 10 MiB of CR is a single line with empty text, and the run of '[' is
    // a line that never becomes a header. "[a" is no header either, so the write adds a proper [a]
    // after it.
    const std::string inputs[] = {
        garbage,
        "[a]\n" + std::string(10 << 20, 'x') + "=y\n",
        "[a]\nk=" + std::string(10 << 20, '\0') + "\n",
        std::string(10 << 20, '['),
        std::string(10 << 20, '\r'),
        manyHeaders,
        "\xEF\xBB\xBF",
        "[a",
    };
    for (const std::string& in : inputs) {
        EXPECT_EQ(IniModel(in).Bytes(), in);
        // An empty list of writes must leave the text as it is, which tests the copying in the
        // editing pass apart from any change.
        EXPECT_EQ(EditWrites(in, {}), in);
        // Also compares the editing pass with the model on this input, so damage that the two
        // treat differently fails even when the key reads back.
        const std::string written = Writes(in, {{"a", "k", "v"}});
        EXPECT_EQ(IniModel(written).Read("a", "k"), "v");
        EXPECT_EQ(ScanRead(written, "a", "k"), "v");
    }
}

// A million keys go through both passes in one go each.
TEST(IniBadInput, ManyKeysStayFast) {
    // Hands over all its keys in one call instead of as a list of writes. The model is left out on
    // purpose: it searches from the top for each write and would visit about half a million
    // million lines here.
    struct Million final : SectionEditor {
        // The text to edit is empty, so there is no entry to rewrite and the keys come from
        // AddKeys alone.
        std::optional<std::string_view> Rewrite(int, std::string_view) override { return {}; }
        void AddKeys(int, KeyAdder& add) override {
            for (int i = 0; i < 1000000; ++i)
                add.Add("K_" + std::to_string(i), std::to_string(i));
        }
    } editor;
    const std::string_view sections[] = {"s"};
    std::string text;
    EditSections("", sections, editor, text);
    // A missing key turns into "", which parses to -1 and fails the comparison without a read from
    // an empty optional.
    EXPECT_EQ(ParseStoreInteger(ScanRead(text, "s", "k_999999").value_or(""), -1), 999999);
    EXPECT_EQ(ParseStoreInteger(ScanRead(text, "s", "k_0").value_or(""), -1), 0);
}

// The store tells its numbered keys apart without a lookup per key; the first key it takes for
// a field and position must be the one the model reads, for keys that are and keys that only
// look like "<prefix><n>".
TEST(StoreKeys, AgreeWithTheModelsLookup) {
    const std::string file = "[other]\nName_0=elsewhere\n"
                             "[S]\n"
                             "NAME_0=upper\n"      // letter case folds
                             "name_0=second\n"     // a later duplicate in other case
                             "  Width_0  =  w0 \n" // blanks around key and value
                             "Name_007=zeros\n"    // not Name_7
                             "Name_7 = seven\n"
                             "Name_ 8=blank inside\n" // no key of the form
                             "Name_+9=sign\n"
                             "Name_10\n" // no '='
                             ";Name_11=comment\n"
                             "Macro1_3=\"q\"\n"
                             "Macro1_03=zero\n"
                             "Name_12=beyond the count\n"
                             "Name_99999999999=huge\n"
                             "[s]\nName_1=duplicate section\n"
                             "[S ]\nWidth_1=also duplicate\n";
    const char* const prefixes[] = {"Name_", "Width_", "Macro1_"};
    // field position in the store's order -> prefix
    std::map<std::pair<size_t, uint64_t>, std::string> firstSeen;
    // A local class cannot use the variables of the function around it, so the map is reached
    // through a pointer that must be set before the scan starts.
    struct Taker final : SectionReader {
        std::map<std::pair<size_t, uint64_t>, std::string>* seen;
        StoreKeyMatcher keys;
        void Entry(int, std::string_view key, std::string_view value) override {
            const StoreKey k = keys.Match(key);
            // try_emplace leaves a value that is already there, which gives the rule that the
            // first duplicate wins: "upper" is kept for Name_0 when "second" arrives. Keys of
            // another kind are passed over.
            if (k.kind == StoreKey::Field) seen->try_emplace({k.field, k.n}, std::string(value));
        }
    } taker;
    taker.seen = &firstSeen;
    const std::string_view sections[] = {"s"};
    SectionScan scan(sections, taker);
    scan.Lines(file);

    const IniModel model(file);
    // Finds the field by its prefix because the position is set by the order of ConfigFields, not
    // by the list in this test. An unknown prefix marks the test as failed and then returns 0 so
    // that the lambda still has a value.
    const auto field = [](const char* prefix) {
        for (size_t p = 0; p < ConfigFields().size(); ++p)
            if (std::string_view(ConfigFields()[p].storePrefix) == prefix) return p;
        ADD_FAILURE() << prefix;
        return size_t{0};
    };
    // Turns a prefix and number into what the scan took, in the same form as the model's answer,
    // so that missing keys can be compared too.
    const auto taken = [&](const char* prefix, uint64_t n) -> std::optional<std::string> {
        const auto it = firstSeen.find({field(prefix), n});
        if (it == firstSeen.end()) return std::nullopt;
        return it->second;
    };
    // Covers the numbers 0 to 11 for the three prefixes. Most of these 36 keys are missing, so a
    // lookalike such as Name_007 that was taken for Name_7 would show here.
    for (uint64_t n = 0; n < 12; ++n)
        for (const char* prefix : prefixes)
            EXPECT_EQ(taken(prefix, n), model.Read("s", prefix + std::to_string(n))) << prefix << n;
    // Written-out answers as well, so that agreement on a wrong value does not pass.
    EXPECT_EQ(taken("Name_", 0), "upper");
    EXPECT_EQ(taken("Width_", 0), "w0");
    EXPECT_EQ(taken("Name_", 7), "seven");
    EXPECT_EQ(taken("Macro1_", 3), "q");
    EXPECT_EQ(taken("Name_", 8), std::nullopt);
    // Name_1 stands in the second [s] alone, and entries of a repeated section must not reach the
    // reader.
    EXPECT_EQ(taken("Name_", 1), std::nullopt);
}

// Writes of numbered keys over a store with duplicates and other case: the editing pass and the
// model agree, and the values read back.
TEST(StoreKeys, WritesAsTheModel) {
    const std::string file = "[S]\nname_0=a\nWidth_0=1\nName_2=c\nname_2=dup\n[T]\nx=1\n";
    const char* const prefixes[] = {"Name_", "Width_", "Macro1_"};
    // Width_3 is written first and again in the loop. The second write must replace "late" where
    // it stands, so the key keeps its place ahead of those the loop adds.
    std::vector<KeyWrite> writes{{"S", "Width_3", "late"}};
    // The values follow n * 10 + p: Name_2 is 20 and Width_3 is 31. Width_0 gets the "1" it
    // already holds, so its line must stay as it is.
    for (int n = 0; n < 4; ++n)
        for (size_t p = 0; p < std::size(prefixes); ++p)
            writes.push_back({"S", prefixes[p] + std::to_string(n),
                              n == 0 && p == 1 ? "1" : " v" + std::to_string(n * 10 + p)});
    const IniModel back(Writes(file, writes));
    // The write went to Name_2=c, the first of the two, and "name_2=dup" after it is left alone;
    // reading with other letter case finds the written one.
    EXPECT_EQ(back.Read("S", "name_2"), " v20");
    EXPECT_EQ(back.Read("S", "width_3"), " v31");
}

} // namespace
