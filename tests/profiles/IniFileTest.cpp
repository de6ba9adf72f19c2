// The INI layer: the private-profile reading rules, the integer rule, quoting on write, and that
// every line we do not write keeps its bytes.
#include "profiles/IniFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using namespace vfe;
using namespace std::string_literals;

namespace {

// The expected value is an optional because a key that is present with nothing after its '=' must
// read as "", while a key that is not there gives none. The file is a std::string so that a row
// can hold a NUL; the names are plain C strings and cannot.
struct ReadCase {
    const char* what;
    std::string file;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

// Holds no state: a row reaches the test through GetParam, and a failing row does not stop the
// others.
class IniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsWhatTheWindowsFunctionsFind) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(IniFile(c.file).Find(c.section, c.key), c.expected) << c.what;
}

// Longer than the 1023 characters a read may return, so the last row sees the cut: 2000 bytes in
// the file, the first 1023 expected back.
const std::string kLong(2000, 'v');

// The rows are small files that set a rule against its nearest wrong reading. In "[a]b] tail" the
// name runs to the last ']', so the section is "a]b" and " tail" is dropped. In k= "  x  " the
// outer blanks go before the quotes do, which leaves the inner blanks in the value. Take care with
// hex escapes when adding rows: "\x1Av" ends at 'v' as that is no hex digit, but a letter from a
// to f there would become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniRead,
    testing::Values(
        ReadCase{"names fold case and lose blanks", "[ SecT ]\r\n \tKEY  =  v \r\n", "sect", " Key", "v"},
        ReadCase{"first duplicate section wins", "[a]\nk=1\n[A]\nk=2\nj=3\n", "a", "k", "1"},
        ReadCase{"a later duplicate section is not read", "[a]\nk=1\n[A]\nj=3\n", "a", "j", std::nullopt},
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

// The two reads treat an empty value differently. As text it is present, so "" comes back and not
// "d"; as an integer it holds no digits, so the default -1 comes back just as for the missing key.
TEST(IniRead, DefaultsApplyOnlyWhenMissing) {
    const IniFile ini("[a]\nempty=\nn=7\n");
    EXPECT_EQ(ini.ReadText("a", "empty", "d"), "");
    EXPECT_EQ(ini.ReadText("a", "none", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("a", "n", -1), 7);
    EXPECT_EQ(ini.ReadInteger("a", "none", -1), -1);
    EXPECT_EQ(ini.ReadInteger("a", "empty", -1), -1);
}

struct IntCase {
    const char* text;
    int32_t expected;  // kDef: the default
};
// No row expects -77 as a parsed number, so a result of kDef can only mean that the text was
// refused.
constexpr int32_t kDef = -77;

TEST(ParseStoreInteger, FollowsTheStoreRule) {
    // Decimal numbers are held to -2147483647 through 2147483647, so -2147483648 gives the default
    // although an int32_t could hold it. Hex is taken as a 32-bit pattern: $FFFFFFFF is -1, and
    // $100000000 needs a 33rd bit and is refused. Leading spaces are allowed before a decimal
    // number or '$' but not before "0x", a sign does not go with '$', and a tab or anything after
    // the digits refuses the whole text.
    const IntCase cases[] = {
        {"", kDef},          {"5", 5},
        {"   5", 5},         {"+5", 5},
        {"-5", -5},          {"007", 7},
        {"0x1F", 31},        {"0X1f", 31},
        {"$1F", 31},         {"  $10", 16},
        {"0x", kDef},        {"0x7FFFFFFF", 2147483647},
        {"2147483647", 2147483647}, {"-2147483647", -2147483647},
        {"2147483648", kDef}, {"-2147483648", kDef},
        {"99999999999999999999", kDef}, {"$FFFFFFFF", -1},
        {"$100000000", kDef}, {"$", kDef},
        {"-$5", kDef},       {" 0x10", kDef},
        {"0x-1", kDef},      {"+", kDef},
        {"abc", kDef},       {"5 ", kDef},
        {"5a", kDef},        {"1.0", kDef},
        {"\t5", kDef},       {"- 5", kDef},
    };
    // The text is printed between quotes so that leading and trailing blanks show in a failure
    // message.
    for (const IntCase& c : cases) EXPECT_EQ(ParseStoreInteger(c.text, kDef), c.expected) << '"' << c.text << '"';
}

// Every value a profile text may hold reads back as written, and the file shows the quoting the
// Windows functions need.
TEST(IniWrite, ValuesRoundTrip) {
    // Holds the 253 byte values from 1 to 255 without CR and LF, which a write turns into blanks
    // and which therefore cannot read back. NUL has its own value in the list below. The length
    // stays under the 1023 characters of a read, so nothing is cut.
    std::string allBytes;
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n') allBytes += static_cast<char>(b);
    // The order matters: a value's position becomes its key's number, and the checks on the file
    // text below name k1, k4 and k9. The s suffix on "a\0b" keeps the bytes after the NUL, where a
    // plain literal would be taken as "a".
    const std::string values[] = {"plain", " lead", "trail ", "\tboth\t", "\"q\"", "'s'", "\"",
                                  "'", "", "a\"b", "x;y", "=eq", "[s]", "\x1A", "a\0b"s,
                                  allBytes, "'mixed\""};
    IniFile ini;
    for (size_t i = 0; i < std::size(values); ++i) ini.WriteText("s", "k" + std::to_string(i), values[i]);
    // Read through a second object built from the bytes, so that the values must have survived in
    // the file and not just in the memory of the first one.
    const IniFile back(ini.Serialize());
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(back.Find("s", "k" + std::to_string(i)), values[i]) << i;

    const std::string text = ini.Serialize();
    // The search text starts and ends with a line end, so it matches a whole line. Without the
    // quotes a read would trim the leading blank away.
    EXPECT_NE(text.find("\r\nk1=\" lead\"\r\n"), std::string::npos);
    // A value that has quotes of its own gets a second pair, because a read removes one pair:
    // ""q"" in the file reads as "q" with its quotes.
    EXPECT_NE(text.find("\r\nk4=\"\"q\"\"\r\n"), std::string::npos);
    // A quote inside the value is not at its ends, so no read would remove it and none is added.
    EXPECT_NE(text.find("\r\nk9=a\"b\r\n"), std::string::npos);
}

TEST(IniWrite, LineEndsInAValueCannotMakeEntries) {
    IniFile ini("[a]\nk=1\n");
    // CR and LF turn into one blank apiece, so both pairs in this value come back as two blanks
    // and the whole text stays on the line of k.
    ini.WriteText("a", "k", "x\r\n[b]\r\nj=2");
    const IniFile back(ini.Serialize());
    EXPECT_EQ(back.Find("a", "k"), "x  [b]  j=2");
    // -1 is the answer for a section that is not there; "[b]" in the middle of a value must not
    // have become a header.
    EXPECT_EQ(back.SectionFor("b"), -1);
}

// The lines we do not write keep their bytes; a new key goes after the last entry of the first
// matching section, a new section at the end.
TEST(IniWrite, KeepsEveryOtherLine) {
    // Mixes LF and CRLF, a BOM, blanks around '=' and a last line without a line end, so that any
    // tidying of lines that were not written would show in the comparison.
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
    IniFile ini(input);
    // The entry is found with other letter case, and the line keeps the file's spelling of the
    // key: "Count = 2" becomes "Count=3", without the blanks around '='.
    ini.WriteInteger("configs_me", "count", 3);
    // Name_1 exists in the second [configs_ME] alone, which reads do not reach. The key is
    // therefore new to the first section and goes after Name_0, ahead of the blank line and the
    // comment.
    ini.WriteText("Configs_me", "Name_1", "new");
    ini.WriteText("Other", "Foo", "bar");  // reads the same already: untouched
    // "x=1" ends the section without a line end, so it must be given one before y can follow on
    // its own line.
    ini.WriteText("Last", "y", "2");
    ini.WriteText("Fresh", "z", " 3");
    EXPECT_EQ(ini.Serialize(), "\xEF\xBB\xBF; top comment\n"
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
    // The header has no line end; if the write did not supply one, the key would run on behind the
    // ']'.
    IniFile a("[a]");
    a.WriteText("a", "k", "1");
    EXPECT_EQ(a.Serialize(), "[a]\r\nk=1\r\n");

    IniFile b("");
    b.WriteText("s", "k", "v");
    b.WriteText("s", "k", "w");  // a second write of a new key replaces it
    EXPECT_EQ(b.Serialize(), "[s]\r\nk=w\r\n");

    // The file has text but no section and no final line end, so the comment must be closed before
    // the new header, or the header would become part of the comment.
    IniFile c("; note");
    c.WriteInteger("s", "n", -12);
    EXPECT_EQ(c.Serialize(), "; note\r\n[s]\r\nn=-12\r\n");
}

// Damaged files: the parser takes them in linear time and gives their bytes back unchanged.
TEST(IniBadInput, ParsesAndGivesTheBytesBack) {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string garbage(1 << 20, '\0');
    for (char& c : garbage) c = static_cast<char>(rng());
    std::string manyHeaders;
    for (int i = 0; i < 100000; ++i) manyHeaders += "[s" + std::to_string(i) + "]\n";
    // The long inputs are 10 MiB of one kind: a key, a value of NULs, opening brackets, line ends.
    // Work that grows with the square of the length would show in the run time. The two short ones
    // are a BOM with nothing after it and a header that is never closed.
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
        IniFile ini(in);
        // Compared before the write below, so this covers parsing alone.
        EXPECT_EQ(ini.Serialize(), in);
        // The inputs reach this write in different states: one already has k in [a], one has [a]
        // without k, and "[a" is no header, so a new section is needed. The value must read back
        // in all of them.
        ini.WriteText("a", "k", "v");
        EXPECT_EQ(IniFile(ini.Serialize()).Find("a", "k"), "v");
    }
}

TEST(IniBadInput, ManyKeysStayFast) {
    IniFile ini;
    // The keys are new to the file, so a write must learn that its key is missing before it adds
    // it. A search through all earlier keys for that would take about half a million million steps
    // here.
    for (int i = 0; i < 1000000; ++i) ini.WriteInteger("s", "K_" + std::to_string(i), i);
    const IniFile back(ini.Serialize());
    // Asks for the last and the first key, in lower case although they were written with 'K', so
    // the fast lookup must fold letter case as well.
    EXPECT_EQ(back.ReadInteger("s", "k_999999", -1), 999999);
    EXPECT_EQ(back.ReadInteger("s", "k_0", -1), 0);
}

// The direct table of numbered keys must find what the generic lookup finds, for keys that are
// and keys that only look like "<prefix><n>".
const std::string_view kPrefixes[] = {"Name_", "Width_", "Macro1_"};

std::string GenericName(size_t p, int n) { return std::string(kPrefixes[p]) + std::to_string(n); }

TEST(IniNumbered, AgreesWithTheGenericLookup) {
    const std::string file = "[other]\nName_0=elsewhere\n"
                             "[S]\n"
                             "NAME_0=upper\n"           // letter case folds
                             "name_0=second\n"          // a later duplicate in other case
                             "  Width_0  =  w0 \n"      // blanks around key and value
                             "Name_007=zeros\n"         // not Name_7
                             "Name_7 = seven\n"
                             "Name_ 8=blank inside\n"   // no key of the form
                             "Name_+9=sign\n"
                             "Name_10\n"                // no '='
                             ";Name_11=comment\n"
                             "Macro1_3=\"q\"\n"
                             "Macro1_03=zero\n"
                             "Name_12=beyond the count\n"
                             "Name_99999999999=huge\n"
                             "[s]\nName_1=duplicate section\n"
                             "[S ]\nWidth_1=also duplicate\n";
    const IniFile ini(file);
    const int section = ini.SectionFor("s");
    // The count 12 covers the numbers 0 to 11, which leaves Name_12 outside the table.
    const IniFile::NumberedKeys keys = ini.IndexNumbered(section, kPrefixes, 12);
    // Compares all 36 pairs of number and prefix, most of them missing from the file, so a key
    // wrongly taken into the table shows as well as one left out.
    for (int n = 0; n < 12; ++n)
        for (size_t p = 0; p < std::size(kPrefixes); ++p)
            EXPECT_EQ(ini.FindView(keys, n, p), ini.FindView(section, GenericName(p, n)))
                << GenericName(p, n);
    // Fixed answers, since the comparison above would also hold if both lookups were wrong in the
    // same way. The number comes before the prefix position in these calls: (0, 1) is Width_0.
    EXPECT_EQ(ini.FindView(keys, 0, 0), "upper");
    EXPECT_EQ(ini.FindView(keys, 0, 1), "w0");
    EXPECT_EQ(ini.FindView(keys, 7, 0), "seven");
    EXPECT_EQ(ini.FindView(keys, 3, 2), "q");
    EXPECT_EQ(ini.FindView(keys, 8, 0), std::nullopt);
    EXPECT_EQ(ini.FindView(keys, 1, 0), std::nullopt);
}

// Writes through the table give the bytes the generic writes give, also when keys were added
// behind the table's back.
TEST(IniNumbered, WritesAsTheGenericWrite) {
    const std::string file = "[S]\nname_0=a\nWidth_0=1\nName_2=c\nname_2=dup\n[T]\nx=1\n";
    IniFile generic(file), direct(file);
    // Each object is asked for its own section index, which is then used with that object alone.
    const int gs = generic.SectionFor("S");
    const int ds = direct.SectionFor("S");
    IniFile::NumberedKeys keys = direct.IndexNumbered(ds, kPrefixes, 4);
    // Added by the generic write after the table was made: the table must not add it again.
    generic.WriteText(gs, "Width_3", "late");
    direct.WriteText(ds, "Width_3", "late");
    for (int n = 0; n < 4; ++n)
        for (size_t p = 0; p < std::size(kPrefixes); ++p) {
            // Width_0 gets the "1" it already holds, which tries a write that changes nothing. The
            // other values start with a blank and so need quotes; the number is n * 10 + p, so
            // Name_2 gets " v20" and Width_3 gets " v31".
            const std::string value = n == 0 && p == 1 ? "1" : " v" + std::to_string(n * 10 + p);
            generic.WriteText(gs, GenericName(p, n), value);
            direct.WriteText(keys, n, p, value);
        }
    // New keys are added in the order of the writes, so both objects must get the same writes in
    // the same order for the bytes to match.
    EXPECT_EQ(direct.Serialize(), generic.Serialize());
    const IniFile back(direct.Serialize());
    // Name_2 stands twice in the section; the write has to reach the first, as that is the one a
    // read finds.
    EXPECT_EQ(back.Find("S", "name_2"), " v20");
    EXPECT_EQ(back.Find("S", "width_3"), " v31");
}

}  // namespace
