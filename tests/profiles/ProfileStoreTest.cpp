// The profile store's ordinary paths: the path and section rules, first start, round trips, the
// read defaults, damaged values and the texts of the two error boxes.
#include "profiles/ProfileStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

#include "IniModel.h"
#include "StoreTestSupport.h"

using namespace vfe;
using namespace vfe::test;
using namespace std::string_literals;

namespace {

// The last three characters of the file name give way to "ini" whether or not a dot stands before
// them, so "Launcher" becomes "Launcini" and "abc" just "ini". A name shorter than three, such as
// "ab", or an empty one is replaced whole; the cut never reaches the slash or the directory. The
// dot in "/g.d" shows that directories play no part.
TEST(StorePath, FollowsTheNameRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"/games/doom/VarnokFE.exe", "/games/doom/VarnokFE.ini"},
        {"/games/doom/Launcher", "/games/doom/Launcini"}, // no extension: length minus 3
        {"/g.d/x/abc", "/g.d/x/ini"},
        {"/g/ab", "/g/ini"},
        {"/VarnokFE.exe", "/VarnokFE.ini"},
        {"VarnokFE.exe", "VarnokFE.ini"},
        {"/games/", "/games/ini"},
    };
    for (auto [exe, store] : cases)
        EXPECT_EQ(StorePathFromExe(exe), store) << exe;
}

// No user gives an empty suffix without the underscore, which leads to the plain [Configs]
// section. The box texts break their lines with a lone \r and put the path in quotes.
TEST(StoreTexts, SuffixAndErrorBoxes) {
    EXPECT_EQ(MakeUserSuffix("player"), "_player");
    EXPECT_EQ(MakeUserSuffix(std::nullopt), "");
    EXPECT_EQ(ReadErrorText("/g/VarnokFE.ini", "File access denied"),
              "Error by reading .INI file!\r\"/g/VarnokFE.ini\"\rFile access denied");
    EXPECT_EQ(
        WriteErrorText("/g/VarnokFE.ini", "Unable to write to /g/VarnokFE.ini"),
        "Error by writing .INI file!\r\"/g/VarnokFE.ini\"\rUnable to write to /g/VarnokFE.ini");
}

// Each test gets its own directory, so the store does not exist until the test writes or saves it.
// The tests go through Load, which reads the section of "_player" unless told otherwise, the same
// one WriteStore fills.
class Store : public testing::Test {
  protected:
    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string path = dir / "VarnokFE.ini";

    // Loads into a fresh collection; lastIndex starts at the window's 0.
    std::optional<StoreFailure> Load(TConfigCollection& configs, int32_t& lastIndex,
                                     const std::string& suffix = "_player") {
        // Whatever the caller had in lastIndex is lost here, so the value after a load is either
        // this 0 or one that LoadConfigs set.
        lastIndex = 0;
        return LoadConfigs(path, suffix, configs, lastIndex);
    }
    // The marker is right and the given text ends up in the player's section, so a test's result
    // depends on its own keys alone.
    void WriteStore(const std::string& section) {
        WriteFile(path, "[Description]\r\nApp=Varnok Runner\r\n[Configs_player]\r\n" + section);
    }
};

// The expected profile is whatever a bare Add() makes, so a change to the built-in profile needs
// no change here. A failed ASSERT leaves this helper only, and the calling test goes on.
void ExpectStandardOnly(const TConfigCollection& configs) {
    ASSERT_EQ(configs.Count(), 1);
    TConfigCollection fresh;
    fresh.Add();
    ExpectSameProfiles(configs, fresh);
}

// A missing file is no failure: the load reports nothing and gives one profile, and the save then
// creates the store.
TEST_F(Store, FirstStartGivesStandardAndCreatesTheStore) {
    TConfigCollection configs;
    int32_t last = 0;
    EXPECT_EQ(Load(configs, last), std::nullopt);
    ExpectStandardOnly(configs);
    EXPECT_EQ(last, 0);

    ASSERT_EQ(SaveConfigs(path, "_player", configs, 0), std::nullopt);
    const std::string text = ReadFile(path);
    // With a start position of 0, rfind can match at the front only, so this is a prefix check.
    EXPECT_EQ(text.rfind("[Description]\r\nApp=Varnok Runner\r\n[Configs_player]\r\nCount=1\r\n"
                         "LastIndex=0\r\nName_0=Standard\r\nGrabMouse_0=1\r\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\r\nHighDetails_0=1\r\nScreenBlocks_0=10\r\nMacro0_0=No\r\n"),
              std::string::npos);
    // The ten bytes are two for \r\n, six for "Wad_0=" and two for \r\n: the empty Wad is still
    // written, as the last key.
    EXPECT_EQ(text.substr(text.size() - 10), "\r\nWad_0=\r\n");

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the new store must have mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Profile 3's outer blanks and quotes and profile 4's lone quote are texts that a private-profile
// read would strip if they were written bare. Macro0 holds control bytes and the characters that
// INI syntax uses itself; they must come back byte for byte.
TEST_F(Store, RoundTripsEveryFieldAndTheLastIndex) {
    TConfigCollection saved;
    FillDistinct(saved, 12);
    saved.Items(3).Name = "  \"quoted\"  ";
    saved.Items(4).Name = "'";
    saved.Items(5).Macro0 = std::string("\x01\x7F\xFF;=[x]\x1A", 9);
    saved.Items(6).Wad = "";
    ASSERT_EQ(SaveConfigs(path, "_player", saved, 7), std::nullopt);

    TConfigCollection loaded;
    int32_t last = 0;
    EXPECT_EQ(Load(loaded, last), std::nullopt);
    EXPECT_EQ(last, 7);
    ExpectSameProfiles(saved, loaded);

    // Saving what was loaded changes no byte.
    const std::string before = ReadFile(path);
    ASSERT_EQ(SaveConfigs(path, "_player", loaded, 7), std::nullopt);
    EXPECT_EQ(ReadFile(path), before);
}

// A key that is there but empty differs from a missing one: Name_1= reads as "", while profiles 2
// to 4 have no keys and get every default.
TEST_F(Store, MissingKeysGetTheReadDefaults) {
    WriteStore("Count=5\r\nName_0=Only name\r\nName_1=\r\n");
    TConfigCollection configs;
    int32_t last = 0;
    ASSERT_EQ(Load(configs, last), std::nullopt);
    ASSERT_EQ(configs.Count(), 5);
    EXPECT_EQ(configs.Items(0).Name, "Only name");
    EXPECT_EQ(configs.Items(1).Name, "");
    for (int n = 2; n < 5; ++n) {
        // Every key of the profile is missing: the saved store shows what each field read.
        TConfigCollection one;
        // Alone in its own collection, profile n is saved under number 0, so its keys end in 0
        // while a default that contains the number still shows n.
        configs.Items(n).CopyProfileTo(one.Add());
        const IniModel saved(SavedStoreBytes("", "_player", one, 0));
        for (const ReadDefaultRow& row : kStoreReadDefaults) {
            char expected[64];
            // The row's value is a printf format. One with a conversion takes the profile's
            // number, and one without ignores the extra argument.
            std::snprintf(expected, sizeof expected, row.value, n);
            EXPECT_EQ(saved.Read("Configs_player", std::string(row.prefix) + "0"), expected)
                << row.prefix << n;
        }
    }
}

// The read defaults in the store's order, applied over a profile whose every field was changed.
TEST(StoreFields, ReadDefaultsAndOrderAreTheStores) {
    TConfigCollection configs;
    FillDistinct(configs, 1, 5);
    TConfigItem& item = configs.Items(0);
    // The loop below indexes both tables with one counter, so their sizes must agree before it
    // starts. A field out of order then fails at its prefix.
    ASSERT_EQ(ConfigFields().size(), std::size(kStoreReadDefaults));
    for (size_t i = 0; i < std::size(kStoreReadDefaults); ++i) {
        const FieldDesc& f = ConfigFields()[i];
        const ReadDefaultRow& row = kStoreReadDefaults[i];
        EXPECT_STREQ(f.storePrefix, row.prefix);
        // The number is 7 although the profile stands at 0: a default takes its number from the
        // argument, not from the place in the collection.
        f.ApplyReadDefault(item, 7);
        char expected[64];
        std::snprintf(expected, sizeof expected, row.value, 7);
        StoreNumber room;
        EXPECT_EQ(f.StoreValue(item, room), expected) << row.prefix;
    }
}

TEST_F(Store, FlagsAreTrueOnlyForExactlyOne) {
    // Both flags get the same text but have different defaults, NoSound 1 and UseJoystick 0. That
    // tells a text read as a number from one that fell back: "yes" gives true for the first and
    // false for the second, while "2" is a number and false for both.
    const std::pair<const char*, bool> cases[] = {
        {"1", true},   {"0x1", true}, {"$1", true}, {" 1", true},
        {"2", false},  {"-1", false}, {"0", false}, {"", true} /* empty text: default 1 */,
        {"yes", true},
    };
    for (auto [text, expected] : cases) {
        // The blank is quoted for NoSound, so that it belongs to the value, and bare for
        // UseJoystick. Both forms must read as 1.
        WriteStore(std::string("Count=1\r\nNoSound_0=") + (*text == ' ' ? "\" 1\"" : text) +
                   "\r\nUseJoystick_0=" + text + "\r\n");
        TConfigCollection configs;
        int32_t last = 0;
        ASSERT_EQ(Load(configs, last), std::nullopt);
        EXPECT_EQ(configs.Items(0).NoSound, expected) << text;
        // UseJoystick's default is 0: the word and the empty text read as false there.
        const bool number = std::string(text) != "yes" && *text != 0;
        EXPECT_EQ(configs.Items(0).UseJoystick, number && expected) << text;
    }
}

TEST_F(Store, MarkerMustMatchExactly) {
    // Other case, extra text, a doubled blank and an empty value all miss. Count=3 and LastIndex=2
    // are in the file to show that nothing of the section is taken then.
    for (const char* marker : {"varnok runner", "Varnok Runner2", "Varnok  Runner", ""}) {
        WriteFile(path, std::string("[Description]\nApp=") + marker +
                            "\n[Configs_player]\nCount=3\nLastIndex=2\nName_0=x\n");
        TConfigCollection configs;
        int32_t last = 0;
        ASSERT_EQ(Load(configs, last), std::nullopt);
        ExpectStandardOnly(configs);
        EXPECT_EQ(last, 0) << marker;
    }
    // The next save takes the store over: marker, count and the current profiles.
    TConfigCollection configs;
    // The file still holds the last round's empty marker and Count=3, so this save has to correct
    // both before the load below can find one profile.
    configs.Add().Name = "mine";
    ASSERT_EQ(SaveConfigs(path, "_player", configs, 0), std::nullopt);
    TConfigCollection back;
    int32_t last = 5;
    ASSERT_EQ(Load(back, last), std::nullopt);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Items(0).Name, "mine");
    EXPECT_EQ(last, 0);
}

TEST_F(Store, CountBelowOneOrUnreadableGivesStandard) {
    // The empty entry writes no Count line at all. 2147483648 is one more than an int32_t holds.
    // Unlike a wrong marker, a bad Count does not keep LastIndex from being read.
    for (const char* count : {"", "0", "-1", "abc", "2147483648", "1.5"}) {
        WriteStore(std::string(*count ? "Count=" : "") + count + "\r\nLastIndex=9\r\nName_0=x\r\n");
        TConfigCollection configs;
        int32_t last = 0;
        ASSERT_EQ(Load(configs, last), std::nullopt) << count;
        ExpectStandardOnly(configs);
        EXPECT_EQ(last, 9) << count; // still taken from the file
    }
}

TEST_F(Store, HugeCountStopsAtTheCapWithAReadError) {
    // The largest int32_t in decimal and in hexadecimal, and the first count above the cap. The
    // message gives the count in decimal, so the expected text is made from the parsed number.
    for (const char* count : {"2147483647", "0x7FFFFFFF", "100001"}) {
        WriteStore(std::string("Count=") + count + "\r\nLastIndex=3\r\nName_0=first\r\n");
        TConfigCollection configs;
        int32_t last = 0;
        const auto error = Load(configs, last);
        ASSERT_TRUE(error.has_value()) << count;
        const std::string asked = std::to_string(ParseStoreInteger(count, 0));
        EXPECT_EQ(error->message,
                  "\"Count\" asks for " + asked +
                      " profiles, more than the store may hold; the first 100000 were read");
        // The failure comes together with a usable result: the first 100000 profiles and the last
        // index are there as well. Only Name_0 is in the file, so profile 99999 shows its numbered
        // default.
        ASSERT_EQ(configs.Count(), 100000);
        EXPECT_EQ(configs.Items(0).Name, "first");
        EXPECT_EQ(configs.Items(99999).Name, "New (99999)");
        EXPECT_EQ(last, 3);
    }
}

TEST_F(Store, FewerProfilesLeaveTheOldKeysAndReadBackFewer) {
    TConfigCollection five, three;
    FillDistinct(five, 5);
    // Another salt than the first collection's, so that profiles left from the first save cannot
    // pass for those of the second.
    FillDistinct(three, 3, 100);
    ASSERT_EQ(SaveConfigs(path, "_player", five, 4), std::nullopt);
    ASSERT_EQ(SaveConfigs(path, "_player", three, 1), std::nullopt);
    const IniModel ini(ReadFile(path));
    // The "?" would come back if the key were gone. Name_4 and Wad_3 stay in the file, and only
    // Count=3 keeps the load from reading them.
    EXPECT_EQ(ini.ReadText("Configs_player", "Name_4", "?"), five.Items(4).Name);
    EXPECT_EQ(ini.ReadText("Configs_player", "Wad_3", "?"), five.Items(3).Wad);

    TConfigCollection loaded;
    int32_t last = 0;
    ASSERT_EQ(Load(loaded, last), std::nullopt);
    ExpectSameProfiles(three, loaded);
    EXPECT_EQ(last, 1);
}

TEST_F(Store, NoProfilesSavesCountZeroAndStartsWithStandard) {
    TConfigCollection some, none;
    FillDistinct(some, 2);
    ASSERT_EQ(SaveConfigs(path, "_player", some, 1), std::nullopt);
    ASSERT_EQ(SaveConfigs(path, "_player", none, -1), std::nullopt);
    const IniModel ini(ReadFile(path));
    // The fallback 9 is neither expected value, so a key that was not written would show. The keys
    // of the two earlier profiles are still in the file, yet Count=0 leads to the standard
    // profile.
    EXPECT_EQ(ini.ReadInteger("Configs_player", "Count", 9), 0);
    EXPECT_EQ(ini.ReadInteger("Configs_player", "LastIndex", 9), -1);
    TConfigCollection loaded;
    int32_t last = 0;
    ASSERT_EQ(Load(loaded, last), std::nullopt);
    ExpectStandardOnly(loaded);
    EXPECT_EQ(last, -1); // the window clamps it
}

TEST_F(Store, UsersShareOneMarkerAndKeepTheirSections) {
    TConfigCollection a, b, plain;
    FillDistinct(a, 2, 1);
    FillDistinct(b, 3, 2);
    FillDistinct(plain, 1, 3);
    ASSERT_EQ(SaveConfigs(path, "_alice", a, 1), std::nullopt);
    ASSERT_EQ(SaveConfigs(path, "_bob", b, 2), std::nullopt);
    ASSERT_EQ(SaveConfigs(path, "", plain, 0), std::nullopt);
    const std::string text = ReadFile(path);
    // The first and the last place are the same, so the header is not repeated. Were it absent
    // altogether, the loads below would miss the marker and fail.
    EXPECT_EQ(text.find("[Description]"), text.rfind("[Description]"));
    EXPECT_NE(text.find("\r\n[Configs]\r\n"), std::string::npos);

    // Loading starts after all three saves, so a save that harmed another user's section is seen.
    // The first pair is spelled out because the other two take their type from it.
    for (auto [suffix, expected] : {std::pair{"_alice", &a}, {"_bob", &b}, {"", &plain}}) {
        TConfigCollection loaded;
        int32_t last = 0;
        ASSERT_EQ(Load(loaded, last, suffix), std::nullopt);
        ExpectSameProfiles(*expected, loaded);
    }
}

TEST_F(Store, ForeignLinesSurviveASave) {
    const std::string foreign = "; kept comment\n[Other user]\nCount = 2\nodd line\n\n";
    WriteFile(path,
              foreign + "[description]\napp=Varnok Runner\n[CONFIGS_PLAYER]\nCount=1\nUnknown=x\n");
    TConfigCollection configs;
    FillDistinct(configs, 2);
    ASSERT_EQ(SaveConfigs(path, "_player", configs, 1), std::nullopt);
    const std::string text = ReadFile(path);
    // Section and key names match in any case and keep their spelling. Count changes in its place
    // with its \n, while the new LastIndex goes after the section's last line and ends in \r\n.
    // The "Count = 2" of the other section must not change.
    EXPECT_EQ(text.rfind(foreign + "[description]\napp=Varnok "
                                   "Runner\n[CONFIGS_PLAYER]\nCount=2\nUnknown=x\nLastIndex=1\r\n",
                         0),
              0u)
        << text;
    TConfigCollection loaded;
    int32_t last = 0;
    ASSERT_EQ(Load(loaded, last), std::nullopt);
    ExpectSameProfiles(configs, loaded);
}

TEST_F(Store, DamagedFilesLoadWithoutHarm) {
    std::string garbage;
    // The product wraps at 32 bits and the cast keeps eight of them, so the bytes look random but
    // are the same in every run.
    for (int i = 0; i < 200000; ++i)
        garbage += static_cast<char>((i * 2654435761u) >> 13);
    // After the garbage come a byte order mark with bare \r line ends, a header without its
    // bracket, a name of 10 MiB and a NUL inside a value. The s suffix keeps the text after that
    // NUL, where a plain literal would end. The checks below use indices 3 and 4, so new entries
    // belong at the end.
    const std::string files[] = {
        garbage,
        "\xEF\xBB\xBF[Description]\rApp=Varnok Runner\r[Configs_player]\rCount=2\rName_1=cr\r",
        "[Description]\nApp=Varnok Runner\n[Configs_player\nCount=2\n",
        "[Description]\nApp=Varnok Runner\n[Configs_player]\nCount=1\nName_0=" +
            std::string(10 << 20, 'n') + "\n",
        "[Description]\nApp=Varnok Runner\n[Configs_player]\nCount=1\nName_0=a\0b\n"s,
    };
    for (const std::string& file : files) {
        WriteFile(path, file);
        TConfigCollection configs;
        int32_t last = 0;
        EXPECT_EQ(Load(configs, last), std::nullopt);
        EXPECT_GE(configs.Count(), 1);
    }
    // The last two: the long name is cut to 1023 bytes, the NUL kept.
    TConfigCollection configs;
    int32_t last = 0;
    WriteFile(path, files[3]);
    Load(configs, last);
    EXPECT_EQ(configs.Items(0).Name, std::string(1023, 'n'));
    WriteFile(path, files[4]);
    TConfigCollection withNul;
    Load(withNul, last);
    EXPECT_EQ(withNul.Items(0).Name, std::string("a\0b", 3));
}

} // namespace

// The store object: a load sets the change mark; an exit with nothing changed leaves the file
// as it is, a change through a setter is written, and a failed save gives its cause.
TEST(StoreObject, SavesByTheChangeMarkAndGivesTheCause) {
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection saved;
    FillDistinct(saved, 2);
    ASSERT_EQ(SaveConfigs(path, "_player", saved, 1), std::nullopt);
    struct stat was {};
    ASSERT_EQ(::stat(path.c_str(), &was), 0);

    TProfileStore store(path, "_player");
    ASSERT_EQ(store.Load(), std::nullopt);
    EXPECT_EQ(store.LastIndex(), 1);
    ExpectSameProfiles(store.Configs(), saved);
    EXPECT_EQ(store.Since(), SinceLoad::Unchanged);
    ASSERT_EQ(store.Save(1), std::nullopt);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    // The same inode rules out a replaced file, and the same change time a rewrite in place, so
    // the unchanged save did not touch the store.
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_ctim.tv_nsec, was.st_ctim.tv_nsec);

    // The change goes through Set, which is what the mark reacts to. The save below also moves the
    // last index from 1 to 0, and a new store object checks both from the disk.
    store.Configs().Items(0).Set(&TConfigItem::Width, 777);
    EXPECT_EQ(store.Since(), SinceLoad::Changed);
    ASSERT_EQ(store.Save(0), std::nullopt);
    TProfileStore again(path, "_player");
    ASSERT_EQ(again.Load(), std::nullopt);
    EXPECT_EQ(again.Configs().Items(0).Width, 777);
    EXPECT_EQ(again.LastIndex(), 0);

    // Another launcher of the user saved since this one's load: refused, saying why.
    TProfileStore first(path, "_player"), second(path, "_player");
    // Both must load before either saves: the second's save then makes the first's view of the
    // store old. They edit the same field of the same profile, so going ahead would lose the 555.
    ASSERT_EQ(first.Load(), std::nullopt);
    ASSERT_EQ(second.Load(), std::nullopt);
    second.Configs().Items(1).Set(&TConfigItem::Height, 555);
    ASSERT_EQ(second.Save(0), std::nullopt);
    first.Configs().Items(1).Set(&TConfigItem::Height, 444);
    const std::optional<StoreFailure> refused = first.Save(0);
    ASSERT_TRUE(refused.has_value());
    // The message only says that the write failed, and the reason stands apart in cause.
    EXPECT_EQ(refused->message, "Unable to write to " + path);
    EXPECT_NE(refused->cause.find("Another launcher of yours saved"), std::string::npos);
}
