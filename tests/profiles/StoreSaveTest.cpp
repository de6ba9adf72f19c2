// The store's one-pass save against a reference built on the INI layer's write API: for any old
// store and any profiles, both must give the same bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ReferenceSave.h"
#include "StoreTestSupport.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreSeen.h"

using namespace std::string_literals;

namespace vfe {
namespace {

using test::TempDir;

std::vector<std::string> Texts() {
    const std::string marker = "[Description]\r\nApp=Varnok Runner\r\n";
    const std::string head = marker + "[Configs_player]\r\n";
    return {
        // No store, an empty one, one without the user's section, one without the marker's.
        "",
        "\r\n\r\n",
        marker,
        "[Configs_player]\r\nCount=1\r\nName_0=x\r\n",
        // Only a BOM, a BOM before text without a line end, a BOM before the sections.
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBFjunk",
        "\xEF\xBB\xBF" + head + "Count=1\r\n",
        // Duplicate keys and sections, other letter case, blanks around names and '=', quoted
        // values, leading zeros, comments, lines without '=' or with a lone '[', keys above
        // the count, keys before the first header.
        "Count=9\r\nName_0=before\r\n" + marker + "APP = other\r\napp=second\r\n" +
            "[ configs_PLAYER ]\r\n  COUNT = 7 \r\ncount=8\r\nlastindex=3\r\n"
            "  nAmE_0  =  'x'  \r\nName_0=dup\r\nName_01=zero\r\n;Name_1=comment\r\nName_1\r\n"
            "[Name_1=bracket\r\nGRABMOUSE_1 = \"1\"\r\nName_2=\" lead\"\r\nName_7=above\r\n"
            "Name_=none\r\n5=digits\r\n[Configs_player]\r\nName_1=dup section\r\n",
        // Blank lines, comments and other sections after the last entry: new keys go right
        // after that entry.
        "[Other]\r\nName_0=x\r\n" + head +
            "Count=3\r\nName_0=a\r\n\r\n;note\r\n\r\n[Tail]\r\nk=v\r\n",
        // No final line end: after an entry, after a header, after another section.
        head + "Count=1\r\nName_0=end",
        marker + "[Configs_player]",
        head + "Count=1\r\n[Other]\r\nk=v",
        marker + "[Other]",
        // CR-only and LF-only ends, LF CR pairs, runs of line ends, a NUL byte in a value.
        "[Description]\rApp=Varnok Runner\r[Configs_player]\rCount=2\rName_1=x\r\r\rWad_0=w",
        "[Description]\nApp=x\n\r[Configs_player]\n\rCount=2\n\r\n\rName_0=a\0b\n"s,
        // A header that ends at its last ']', a header in other letter case with blanks.
        "[Configs_player] x ]\r\nCount=1\r\n[ CONFIGS_player ]\r\nCount=2\r\n",
        // The plain section of a user without a name.
        "[Configs]\r\nCount=1\r\nName_0=x\r\n",
    };
}

// Profiles as loaded from the text itself (most values unchanged), then changed ones and odd
// texts that need quotes or carry line ends. The save of the file, which streams it through the
// same pass, writes the same bytes, as does the pass fed in small pieces.
void ExpectSameSaves(const std::string& text, const std::string& suffix) {
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    test::WriteFile(path, text);
    TStoreSeen seen;
    TConfigCollection seenLoad;
    int32_t seenLast = 0;
    LoadStore(path, suffix, seenLoad, seenLast, &seen);
    const auto check = [&](const TConfigCollection& configs, int32_t lastIndex) {
        const std::string got = SavedStoreBytes(text, suffix, configs, lastIndex);
        const std::string want = test::ReferenceSave(text, suffix, configs, lastIndex);
        EXPECT_EQ(got, want) << "profiles " << configs.Count() << ", last " << lastIndex;
        EXPECT_EQ(SavedStoreBytes(text, suffix, configs, lastIndex, 7), got)
            << "in pieces, profiles " << configs.Count() << ", last " << lastIndex;
        test::WriteFile(path, text);
        EXPECT_EQ(SaveConfigs(path, suffix, configs, lastIndex), std::nullopt);
        EXPECT_EQ(test::ReadFile(path), got)
            << "file, profiles " << configs.Count() << ", last " << lastIndex;
    };
    TConfigCollection loaded;
    int32_t last = 0;
    LoadConfigs(dir / "VarnokFE.ini", suffix, loaded, last);
    check(loaded, last);
    EXPECT_EQ(seen.savesAsIs, SavedStoreBytes(text, suffix, loaded, last) == text);

    TConfigCollection distinct;
    test::FillDistinct(distinct, 9, 3);
    distinct.Items(0).Name = "a\r\nb\rc";
    distinct.Items(1).Name = "'x'";
    distinct.Items(2).Name = "";
    distinct.Items(3).Name = "x";
    distinct.Items(4).Wad = "a long name\nwith a line end past its first words\r";
    check(distinct, 2);

    TConfigCollection none;
    check(none, -1);
}

TEST(StoreSave, BytesEqualTheKeyByKeyWrites) {
    for (const std::string& text : Texts())
        for (const std::string suffix : {"_player", ""}) {
            SCOPED_TRACE("suffix '" + suffix + "', store: " + text.substr(0, 100));
            ExpectSameSaves(text, suffix);
        }
}

// The same bytes reach the file through the transaction.
TEST(StoreSave, FileHoldsTheReferenceBytes) {
    const std::string old = Texts()[7];
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    test::WriteFile(path, old);
    TConfigCollection configs;
    test::FillDistinct(configs, 4);
    ASSERT_EQ(SaveConfigs(path, "_player", configs, 1), std::nullopt);
    EXPECT_EQ(test::ReadFile(path), test::ReferenceSave(old, "_player", configs, 1));
}

// A save that changes nothing leaves the store as it lies (same file, same time); one that changes
// a value replaces it.
TEST(StoreSave, UnchangedStoreIsLeftAlone) {
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection configs;
    test::FillDistinct(configs, 3);
    ASSERT_EQ(SaveConfigs(path, "_player", configs, 1), std::nullopt);
    const std::string first = test::ReadFile(path);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_EQ(SaveConfigs(path, "_player", configs, 1), std::nullopt);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(test::ReadFile(path), first);

    configs.Items(2).Width = 1234;
    ASSERT_EQ(SaveConfigs(path, "_player", configs, 1), std::nullopt);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(test::ReadFile(path), test::ReferenceSave(first, "_player", configs, 1));
}

} // namespace
} // namespace vfe
