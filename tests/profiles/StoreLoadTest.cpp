// The store's one-pass load against a reference built on the INI layer's key lookups: for any
// text, both must give the same profiles, the same last index and the same answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ReferenceLoad.h"
#include "Rows.h"
#include "StoreTestSupport.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreSeen.h"

using namespace std::string_literals;

namespace vfe {
namespace {

using test::TempDir;

// The store is read in pieces of 256 KiB that end at a line end: a long store with lines of
// every length and every kind of line end, a line longer than a piece, a CR and its LF in two
// pieces with a BOM after them, which is no BOM there.
std::vector<std::string> LongCases() {
    const std::string head = "[Description]\r\nApp=Varnok Runner\r\n[Configs_player]\r\n";
    std::mt19937 random(7);
    const char* const ends[] = {"\r\n", "\n", "\r", "\r\r\n\n"};
    // Long texts make the file span several pieces with few enough keys for the model.
    std::string mixed = head + "Count=70\r\n";
    for (int n = 0; n < 70; ++n)
        for (const FieldDesc& f : ConfigFields()) {
            const bool text = f.As<ProfileText>() != nullptr;
            mixed += f.storePrefix + std::to_string(n) + "=" +
                     (text ? std::string(random() % 3000, 'a' + n % 26) : std::to_string(n % 3)) +
                     ends[random() % 4];
        }
    mixed += "Name_3=" + std::string(600000, 'x') + "\nName_69=last";

    // The first piece ends with lineEnd; the next one begins with what follows.
    const auto split = [&](const std::string& lineEnd, const std::string& after) {
        std::string text = head + "Count=2\r\nName_0=before\r\n;";
        text += std::string((size_t{1} << 18) - lineEnd.size() - text.size(), 'c') + lineEnd;
        return text + after + "Name_1=after\r\n";
    };
    return {mixed, split("\r", "\n"), split("\n", "\xEF\xBB\xBF[Other]\r\n")};
}

// A store's text and what it holds, in words.
struct LoadCase {
    const char* what;
    std::string text;
};

std::vector<LoadCase> Cases() {
    const std::string head = "[Description]\r\nApp=Varnok Runner\r\n[Configs_player]\r\n";
    const std::string longValue(1500, 'v');
    const LoadCase cases[] = {
        // Keys before "Count", and repeated ones on both sides of it: the first counts.
        LoadCase{"keys before Count and repeated on both sides",
                 head + "Name_0=early\r\nWidth_1=800\r\nCount=2\r\nName_0=late\r\nName_1=one\r\n"
                        "Width_1=1024\r\nLastIndex=1\r\nLastIndex=0\r\nCount=7\r\n"},
        LoadCase{"a key repeated before Count", head + "Name_1=a\r\nName_1=b\r\nCount=3\r\n"},
        // Letter case, blanks around names, quotes, long values, leading zeros, comments,
        // lines without '=' or with a lone '[', numbers beyond Count.
        LoadCase{"letter case, blanks, quotes, long values, zeros, comments",
                 "[ DESCRIPTION ]\napp = Varnok Runner\n[ configs_PLAYER ]\n  COUNT = 3 \n"
                 "nAmE_0 =  ' quoted '  \nName_01=zero\n;Name_1=comment\nName_1\n[Name_1=bracket\n"
                 "Name_2=" +
                     longValue + "\nName_3=beyond\nNoSound_2=1\nnosound_2=0\nWidth_2=$20\n"},
        // A repeated section is never read; lines before the first header neither.
        LoadCase{"a repeated section and lines before any header",
                 "Count=9\n" + head +
                     "Count=1\r\n[Configs_player]\r\nName_0=dup\r\n[Other]\r\nName_0=x\r\n"},
        // The marker after the profiles, the marker repeated, and a wrong one.
        LoadCase{"the marker after the profiles, repeated",
                 "[Configs_player]\nCount=1\nName_0=m\n[Description]\nApp=Varnok Runner\nApp=x\n"},
        LoadCase{"a wrong marker before the right one",
                 "[Configs_player]\nCount=1\nName_0=m\n[Description]\nApp=x\nApp=Varnok Runner\n"},
        LoadCase{
            "the marker's section repeated",
            "[Description]\nApp=Varnok Runner\n[Description]\nApp=x\n[Configs_player]\nCount=1\n"},
        // No Count, a Count below one, keys of another user only.
        LoadCase{"no Count", head + "Name_0=x\r\nLastIndex=4\r\n"},
        LoadCase{"a Count below one", head + "Count=0\r\nName_0=x\r\nLastIndex=2\r\n"},
        LoadCase{
            "keys of another user only",
            "\xEF\xBB\xBF[Description]\rApp=Varnok Runner\r[Configs_other]\rCount=2\rName_1=x\r"},
        // Unterminated last line, CR runs and a NUL byte in a value.
        LoadCase{"an unterminated last line, CR runs and a NUL",
                 head + "Count=2\n\n\r\rName_1=a\0b\nName_0=end"s},
    };
    std::vector<LoadCase> all(std::begin(cases), std::end(cases));
    const char* const longNames[] = {"a long store of mixed line ends",
                                     "a CR and its LF in two pieces", "a BOM after a piece's end"};
    std::vector<std::string> longCases = LongCases();
    for (size_t i = 0; i < longCases.size(); ++i)
        all.push_back({longNames[i], std::move(longCases[i])});
    return all;
}

class StoreLoadCases : public testing::TestWithParam<LoadCase> {};

TEST_P(StoreLoadCases, AgreesWithTheKeyLookups) {
    const std::string& text = GetParam().text;
    TempDir dir;
    test::WriteFile(dir / "VarnokFE.ini", text);
    TConfigCollection loaded, expected;
    int32_t loadedLast = -5, expectedLast = -5;
    EXPECT_EQ(LoadConfigs(dir / "VarnokFE.ini", "_player", loaded, loadedLast), std::nullopt);
    test::ReferenceLoad(text, "_player", expected, expectedLast);
    EXPECT_EQ(loadedLast, expectedLast);
    ASSERT_EQ(loaded.Count(), expected.Count());
    test::ExpectSameProfiles(loaded, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, StoreLoadCases, testing::ValuesIn(Cases()), VFE_ROW_NAMES(what));

// The cases above reach integer fields through their real keys.
TEST(StoreLoad, FirstOfRepeatedKeysAndHexadecimalReachTheFields) {
    const std::vector<LoadCase> cases = Cases();
    TempDir dir;
    TConfigCollection first, hex;
    int32_t last = 0;
    test::WriteFile(dir / "a.ini", cases[0].text);
    ASSERT_EQ(LoadConfigs(dir / "a.ini", "_player", first, last), std::nullopt);
    ASSERT_EQ(first.Count(), 2);
    EXPECT_EQ(first.Items(0).Name, "early");
    EXPECT_EQ(first.Items(1).Width, 800);
    EXPECT_EQ(last, 1);
    test::WriteFile(dir / "b.ini", cases[2].text);
    ASSERT_EQ(LoadConfigs(dir / "b.ini", "_player", hex, last), std::nullopt);
    ASSERT_EQ(hex.Count(), 3);
    EXPECT_EQ(hex.Items(2).Width, 32);
    EXPECT_TRUE(hex.Items(2).NoSound);
    EXPECT_EQ(hex.Items(0).Name, " quoted ");
}

// The load in two steps, as the window takes it: the first gives every name and the whole profile
// the window shows first, the second the rest; together they read what the one-step load reads.
struct TwoStepRow {
    const char* what;
    int32_t lastIndex;
    int shown; // the profile the first step reads whole
};
class StoreLoadTwoSteps : public ::testing::TestWithParam<TwoStepRow> {};

// A profile's values as the store writes them.
std::vector<std::string> ValuesOf(const TConfigItem& item) {
    std::vector<std::string> values;
    StoreNumber room;
    for (const FieldDesc& f : ConfigFields())
        values.emplace_back(f.StoreValue(item, room));
    return values;
}

TEST_P(StoreLoadTwoSteps, FirstStepReadsTheNamesAndTheShownProfile) {
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection saved, loaded;
    test::FillDistinct(saved, 4);
    ASSERT_EQ(SaveConfigs(path, "_player", saved, GetParam().lastIndex), std::nullopt);
    int32_t last = 0;
    std::function<void()> rest;
    ASSERT_EQ(LoadStore(path, "_player", loaded, last, nullptr, &rest), std::nullopt);
    ASSERT_TRUE(rest);
    ASSERT_EQ(loaded.Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(loaded.Items(i).Name, saved.Items(i).Name);
    EXPECT_EQ(ValuesOf(loaded.Items(GetParam().shown)), ValuesOf(saved.Items(GetParam().shown)));
    rest();
    test::ExpectSameProfiles(loaded, saved);
}

INSTANTIATE_TEST_SUITE_P(, StoreLoadTwoSteps,
                         ::testing::Values(TwoStepRow{"first", 0, 0}, TwoStepRow{"third", 2, 2},
                                           TwoStepRow{"none", -1, 0}, TwoStepRow{"beyond", 9, 0}),
                         [](const auto& info) { return std::string(info.param.what); });

// The second step meets a store another program rewrote since the first: it fails, the values it
// did not read keep their defaults, and the exit leaves the store as the other program wrote it.
TEST(StoreLoadSecondStep, SecondStepsFailureLeavesTheStoreAlone) {
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection saved, loaded;
    test::FillDistinct(saved, 3);
    ASSERT_EQ(SaveConfigs(path, "_player", saved, 0), std::nullopt);
    int32_t last = 0;
    TStoreSeen seen;
    std::function<void()> rest;
    ASSERT_EQ(LoadStore(path, "_player", loaded, last, &seen, &rest), std::nullopt);
    ASSERT_TRUE(rest);
    std::string other = test::ReadFile(path);
    other.replace(other.find("Width_2="), 8, "Width_2=9");
    test::WriteFile(path, other);
    rest();
    EXPECT_FALSE(seen.readFailure.empty());
    EXPECT_EQ(SaveStore(path, "_player", loaded, 1, &seen, SinceLoad::Unchanged), std::nullopt);
    EXPECT_EQ(test::ReadFile(path), other);
    loaded.Items(0).Width = 7;
    const auto refused = SaveStore(path, "_player", loaded, 0, &seen, SinceLoad::Changed);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->cause.find("could not read it whole"), std::string::npos);
    EXPECT_EQ(test::ReadFile(path), other);
}

} // namespace
} // namespace vfe
