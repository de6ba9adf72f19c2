// The store's one-pass load against a reference built on the INI layer's key lookups: for any
// text, both must give the same profiles, the same last index and the same answer; and the load
// in two steps, as the window's start takes it, against the load in one.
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
#include "profiles/StoreEarly.h"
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

// A profile's values as the store writes them.
std::vector<std::string> ValuesOf(const TConfigItem& item) {
    std::vector<std::string> values;
    StoreNumber room;
    for (const FieldDesc& f : ConfigFields())
        values.emplace_back(f.StoreValue(item, room));
    return values;
}

// What a later save goes by, as two loads of the same file saw it.
void ExpectSameSeen(const TStoreSeen& a, const TStoreSeen& b) {
    EXPECT_EQ(a.read, b.read);
    EXPECT_EQ(a.readFailure, b.readFailure);
    EXPECT_EQ(a.steady, b.steady);
    EXPECT_TRUE(a.stamp == b.stamp);
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_EQ(a.sectionKnown, b.sectionKnown);
    EXPECT_EQ(a.sectionDigest, b.sectionDigest);
    EXPECT_EQ(a.lastIndexRead, b.lastIndexRead);
    EXPECT_EQ(a.savesAsIs, b.savesAsIs);
    ASSERT_EQ(a.runs.size(), b.runs.size());
    for (size_t i = 0; i < a.runs.size(); ++i) {
        EXPECT_EQ(a.runs[i].offset, b.runs[i].offset);
        EXPECT_EQ(a.runs[i].first, b.runs[i].first);
        EXPECT_EQ(a.runs[i].count, b.runs[i].count);
    }
}

// The load in two steps, as the window's start takes it, against the load in one: the first step
// reads what the first paint shows into early and makes no record; once the rest has run,
// everything equals the one-step load's, and what early showed is what the load read.
// Returns whether the load took two steps.
bool ExpectTwoStepsAsOne(const std::string& path) {
    TConfigCollection one, two;
    TStoreSeen oneSeen, twoSeen;
    int32_t oneLast = -5, twoLast = -5;
    TStoreEarly early;
    std::function<void()> rest;
    const auto oneFailure = LoadStore(path, "_player", one, oneLast, &oneSeen);
    const auto twoFailure = LoadStore(path, "_player", two, twoLast, &twoSeen, &rest, true, &early);
    EXPECT_EQ(twoFailure, oneFailure);
    EXPECT_EQ(twoLast, oneLast);
    const bool deferred = static_cast<bool>(rest);
    if (deferred) {
        EXPECT_EQ(two.Count(), 0);
        rest();
        EXPECT_EQ(early.count, one.Count());
        EXPECT_EQ(early.row, FirstRow(oneLast, one.Count()));
        for (int r = 0; r < one.Count(); ++r)
            if (const std::string* name = early.Name(r))
                EXPECT_EQ(*name, one.Items(r).Name) << "row " << r;
        for (const int r : {0, early.row, one.Count() - 1})
            if (r - early.row < kEarlyRows && early.row - r < kEarlyRows && r < kEarlyRows)
                EXPECT_NE(early.Name(r), nullptr) << "row " << r;
        EXPECT_NE(early.Name(early.row), nullptr);
        EXPECT_EQ(ValuesOf(early.shown.Items(0)), ValuesOf(one.Items(early.row)));
    }
    test::ExpectSameProfiles(two, one);
    ExpectSameSeen(twoSeen, oneSeen);
    return deferred;
}

TEST_P(StoreLoadCases, TwoStepsReadWhatOneReads) {
    TempDir dir;
    test::WriteFile(dir / "VarnokFE.ini", GetParam().text);
    ExpectTwoStepsAsOne(dir / "VarnokFE.ini");
}

// Stores the save wrote, and the same with lines a hand put in among the profiles the first step
// passes over: the first of each key still counts, a section still ends the user's.
struct TwoStepRow {
    const char* what;
    int profiles;
    int32_t lastIndex;
    const char* after; // a key line put in after this one, or none
    const char* put;   // the lines put there
    const char* name;  // the first row's name then, or null: the saved one
};
class StoreLoadTwoSteps : public ::testing::TestWithParam<TwoStepRow> {};

TEST_P(StoreLoadTwoSteps, FirstStepShowsWhatTheLoadReads) {
    const TwoStepRow& row = GetParam();
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection saved;
    test::FillDistinct(saved, row.profiles);
    ASSERT_EQ(SaveConfigs(path, "_player", saved, row.lastIndex), std::nullopt);
    if (row.after) {
        std::string text = test::ReadFile(path);
        const size_t at = text.find(std::string("\r\n") + row.after);
        ASSERT_NE(at, std::string::npos);
        text.insert(at + 2, row.put);
        test::WriteFile(path, text);
    }
    EXPECT_TRUE(ExpectTwoStepsAsOne(path));
    if (row.name) {
        TConfigCollection loaded;
        int32_t last = 0;
        ASSERT_EQ(LoadConfigs(path, "_player", loaded, last), std::nullopt);
        EXPECT_EQ(loaded.Items(FirstRow(last, loaded.Count())).Name, row.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoreLoadTwoSteps,
    ::testing::Values(
        TwoStepRow{"first", 4, 0, nullptr, nullptr, nullptr},
        TwoStepRow{"third", 4, 2, nullptr, nullptr, nullptr},
        TwoStepRow{"none", 4, -1, nullptr, nullptr, nullptr},
        TwoStepRow{"beyond", 4, 9, nullptr, nullptr, nullptr},
        TwoStepRow{"far", 1000, 900, nullptr, nullptr, nullptr},
        TwoStepRow{"duplicateBefore", 1000, 900, "Name_100=", "Name_900=dup\r\n", "dup"},
        TwoStepRow{"otherCaseAndBlanks", 1000, 900, "Name_100=", "nAME_900 = odd\r\n", "odd"},
        TwoStepRow{"afterALoneCr", 1000, 900, "Name_100=", "Macro0_7=a\rName_900=cr\r\n", "cr"},
        TwoStepRow{"aroundRow", 1000, 900, "Name_100=", "Width_900=77\r\nName_850=near\r\n",
                   nullptr},
        TwoStepRow{"sectionBetween", 1000, 900, "Name_500=", "[Other]\r\n", "New (900)"},
        TwoStepRow{"lastOf100000", 100000, 99999, nullptr, nullptr, nullptr}),
    VFE_ROW_NAMES(what));

// The second step meets a store another program rewrote since the first: it fails, the records
// hold what the first step showed and the read defaults, and the exit leaves the store as the
// other program wrote it. Before the second step has run, no save goes over the store either.
TEST(StoreLoadSecondStep, SecondStepsFailureLeavesTheStoreAlone) {
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection saved, loaded;
    test::FillDistinct(saved, 3);
    ASSERT_EQ(SaveConfigs(path, "_player", saved, 1), std::nullopt);
    const std::string before = test::ReadFile(path);
    int32_t last = 0;
    TStoreSeen seen;
    TStoreEarly early;
    std::function<void()> rest;
    ASSERT_EQ(LoadStore(path, "_player", loaded, last, &seen, &rest, true, &early), std::nullopt);
    ASSERT_TRUE(rest);
    EXPECT_EQ(last, 1);
    loaded.Add().Name = "unread";
    EXPECT_TRUE(SaveStore(path, "_player", loaded, 0, &seen, SinceLoad::Changed).has_value());
    EXPECT_EQ(test::ReadFile(path), before);
    loaded.Delete(0);

    std::string other = before;
    other.replace(other.find("Width_2="), 8, "Width_2=9");
    test::WriteFile(path, other);
    rest();
    EXPECT_FALSE(seen.readFailure.empty());
    ASSERT_EQ(loaded.Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(loaded.Items(i).Name, saved.Items(i).Name);
    EXPECT_EQ(ValuesOf(loaded.Items(1)), ValuesOf(saved.Items(1)));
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
