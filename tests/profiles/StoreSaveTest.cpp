// The store's one-pass save against a reference built on the INI layer's write API: for any old
// store and any profiles, both must give the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NeedsRoot.h"
#include "ReferenceSave.h"
#include "Rows.h"
#include "StoreTestSupport.h"
#include "platform/FileLock.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreFiles.h"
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

// An ACL the user gave the store (one that keeps a member of the group out) stays with the
// file that replaces it.
// The store's ACL as the system keeps it: user::rw-, named users r--, group::rw-, mask::rw-,
// other::r--.
std::string StoreAcl(uint32_t namedUsers) {
    std::vector<test::AclEntry> entries = {{0x01, 6, ~0u}};
    for (uint32_t i = 0; i < namedUsers; ++i)
        entries.push_back({0x02, 4, 54321 + i});
    entries.push_back({0x04, 6, ~0u});
    entries.push_back({0x10, 6, ~0u});
    entries.push_back({0x20, 4, ~0u});
    return test::AclBytes(entries);
}

struct AclRow {
    const char* what;
    uint32_t namedUsers;
    const char* dir; // where the store lies: a file system that holds an ACL of that size
};

class AclRows : public testing::TestWithParam<AclRow> {};

TEST_P(AclRows, AReplacedStoreKeepsItsAclAndTheEdits) {
    const AclRow& c = GetParam();
    std::string room = std::string(c.dir) + "/vfe-acl-XXXXXX";
    ASSERT_NE(::mkdtemp(room.data()), nullptr);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
        &room, [](const std::string* dir) { std::filesystem::remove_all(*dir); });
    const std::string path = room + "/VarnokFE.ini";
    TConfigCollection configs;
    test::FillDistinct(configs, 3);
    ASSERT_EQ(SaveConfigs(path, "_player", configs, 1), std::nullopt);
    ::chmod(path.c_str(), 0664);
    const std::string acl = StoreAcl(c.namedUsers);
    if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACL of " << acl.size() << " bytes on " << c.dir;
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    configs.Items(1).Width = 4321;
    ASSERT_EQ(SaveConfigs(path, "_player", configs, 2), std::nullopt);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    std::string kept(acl.size() + 64, '\0');
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", kept.data(), kept.size());
    ASSERT_GE(n, 0) << "the ACL was dropped";
    kept.resize(static_cast<size_t>(n));
    EXPECT_EQ(kept, acl);
    TConfigCollection read;
    int32_t last = 0;
    ASSERT_EQ(LoadConfigs(path, "_player", read, last), std::nullopt);
    EXPECT_EQ(read.Items(1).Width, 4321) << "the edit";
    EXPECT_EQ(last, 2) << "the selection";
}

INSTANTIATE_TEST_SUITE_P(Rows, AclRows,
                         testing::ValuesIn(std::vector<AclRow>{
                             {"one member kept out", 1, "/tmp"},
                             {"more entries than a page holds", 600, "/dev/shm"},
                         }),
                         VFE_ROW_NAMES(what));

// The rights the store has and has not, as a save leaves them and as its replacement holds them
// while it is written: a store without an ACL gets none from its directory's default ACL, and a
// private store is never copied into a file others may read.
TEST(StoreSave, AReplacementHasNoMoreRightsThanTheStore) {
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    TConfigCollection configs;
    test::FillDistinct(configs, 3);
    ASSERT_EQ(SaveConfigs(path, "_player", configs, 1), std::nullopt);
    ::chmod(path.c_str(), 0600);
    // A default ACL of the directory letting another user write what is made there.
    const std::string inherited = StoreAcl(1);
    const bool acls = ::setxattr(dir.Path().c_str(), "system.posix_acl_default", inherited.data(),
                                 inherited.size(), 0) == 0;
    static mode_t written;
    written = 07777;
    const FileCalls system = Calls();
    Calls().write = [](int fd, const void* bytes, size_t size) -> ssize_t {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && written == 07777)
            written = st.st_mode & 07777;
        return ::write(fd, bytes, size);
    };
    configs.Items(1).Width = 4321;
    const auto failure = SaveConfigs(path, "_player", configs, 1);
    Calls() = system;
    ASSERT_EQ(failure, std::nullopt);
    EXPECT_EQ(written & 0077, 0u) << "the replacement's mode while written: " << std::oct
                                  << written;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (acls) {
        EXPECT_LT(::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), 0)
            << "an ACL from the directory";
    }
    TConfigCollection read;
    int32_t last = 0;
    ASSERT_EQ(LoadConfigs(path, "_player", read, last), std::nullopt);
    EXPECT_EQ(read.Items(1).Width, 4321);
}

// Whether another open of the lock file at path finds it locked: the turn lies on that file.
bool LockFileHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// A lock file kept in a sticky directory of another user's follows the store's ACL when the
// store's mode changes, instead of counting no more, which would leave every later turn on the
// store itself, where a reader's read lock stands in the writers' way.
TEST(StoreSave, AKeptLockFileFollowsTheStoresAcl) {
    VFE_NEEDS_ROOT("a sticky directory of another user's");
    TempDir dir;
    ASSERT_EQ(::chown(dir.Path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
    const std::string store = dir / "VarnokFE.ini";
    test::WriteFile(store, "", 0664);
    const std::string acl = StoreAcl(1);
    if (::setxattr(store.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs on this file system";
    const std::string lockFile = dir / ".VarnokFE.ini.lock";
    for (const mode_t mode : {0664, 0666, 0664}) {
        ASSERT_EQ(::chmod(store.c_str(), mode), 0);
        LockedFile turn;
        ASSERT_EQ(turn.Take(store, kStoreLock), 0);
        EXPECT_TRUE(LockFileHeld(lockFile)) << "the store's mode " << std::oct << mode;
    }
}

// ---- The exit's save of profiles as the window holds them ------------------------------------

// Profiles with the defaults but for their names and widths: their lines read as they are
// written, so the save passes over the unchanged ones by their length.
std::string PlainStore(int count) {
    TConfigCollection configs;
    for (int n = 0; n < count; ++n) {
        TConfigItem& item = configs.Add();
        item.Name = "Profile " + std::to_string(n);
        item.Width = 300 + n;
    }
    return SavedStoreBytes("", "_player", configs, 0);
}
// Profiles whose numbers have every length a number read back can have, with a sign and
// without; one holds -2147483648, which reads as the field's default.
std::string NumbersStore(int count) {
    static const int32_t numbers[] = {0,         -1,         9,          10,        -99,
                                      100,       99999,      -100000,    999999999, 1000000000,
                                      INT32_MAX, -999999999, -1000000000};
    TConfigCollection configs;
    for (int n = 0; n < count; ++n) {
        TConfigItem& item = configs.Add();
        int i = n;
        for (const FieldDesc& f : ConfigFields())
            if (const auto number = f.As<int32_t>()) item.*number = numbers[i++ % 13];
    }
    configs.Items(count / 2).Width = INT32_MIN;
    return SavedStoreBytes("", "_player", configs, 0);
}
// Profiles whose texts are quoted in the file: their lines are longer than the values.
std::string QuotedStore(int count) {
    TConfigCollection configs;
    test::FillDistinct(configs, count);
    return SavedStoreBytes("", "_player", configs, 0);
}
// text with its first line that begins with from in place of that line.
std::string WithLine(std::string text, const std::string& from, const std::string& line) {
    const size_t at = text.find("\r\n" + from);
    if (at == std::string::npos) return text;
    const size_t end = text.find("\r\n", at + 2);
    return text.replace(at + 2, end - at - 2, line);
}

// Where two stores first differ, with the lines there; empty where they are equal. A store of
// megabytes is not given to the test's own comparison, which would measure their distance.
std::string Difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    const size_t at = static_cast<size_t>(
        std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin())
            .first -
        got.begin());
    const size_t from = got.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t begin = from == std::string::npos ? 0 : from + 1;
    return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " / " +
           std::to_string(want.size()) + ": got \"" + got.substr(begin, at - begin + 40) +
           "\", want \"" + want.substr(begin, at - begin + 40) + "\"";
}

struct ExitRow {
    const char* words;
    std::function<std::string()> store;
    // What the commands do between the load and the exit, through the records' setters and
    // the collection's operations.
    std::function<void(TConfigCollection&)> edit;
    int32_t last = 0;
};

class StoreExitSave : public testing::TestWithParam<ExitRow> {};

// The store loaded as the window loads it (what it saw kept, the profiles marked as stored),
// changed by the row, saved at the exit: the file holds what the one pass writes without what
// the load saw, and, for a store small enough for it, what the model's key-by-key writes leave.
TEST_P(StoreExitSave, WritesTheOnePassBytes) {
    const ExitRow& row = GetParam();
    TempDir dir;
    const std::string path = dir / "VarnokFE.ini";
    const std::string old = row.store();
    test::WriteFile(path, old);
    TProfileStore store(path, "_player");
    ASSERT_EQ(store.Load(), std::nullopt);
    ASSERT_FALSE(store.Seen()->runs.empty()) << "the store should lie as the save writes it";
    row.edit(store.Configs());
    ASSERT_EQ(store.Save(row.last), std::nullopt);
    const std::string want = SavedStoreBytes(old, "_player", store.Configs(), row.last);
    EXPECT_EQ(Difference(test::ReadFile(path), want), "");
    if (old.size() < 40000) {
        EXPECT_EQ(Difference(want, test::ReferenceSave(old, "_player", store.Configs(), row.last)),
                  "");
    }
}

void Unedited(TConfigCollection&) {}

// The large stores span several of the reader's pieces (256 KiB each).
INSTANTIATE_TEST_SUITE_P(
    Rows, StoreExitSave,
    testing::Values(
        ExitRow{"nothing edited, the selection moved", [] { return PlainStore(2000); }, Unedited,
                7},
        ExitRow{"quoted texts, nothing edited, the selection moved",
                [] { return QuotedStore(600); }, Unedited, 3},
        ExitRow{"an unchanged profile beside a changed one", [] { return PlainStore(2000); },
                [](TConfigCollection& c) {
                    c.Items(5).Set(&TConfigItem::Width, 1);
                    c.Items(1999).Set(&TConfigItem::Macro3, std::string("last one"));
                }},
        ExitRow{"numbers of every length, every other profile changed",
                [] { return NumbersStore(40); },
                [](TConfigCollection& c) {
                    for (int n = 1; n < c.Count(); n += 2)
                        c.Items(n).Set(&TConfigItem::KeyUse, n);
                }},
        ExitRow{"a profile renamed", [] { return PlainStore(12); },
                [](TConfigCollection& c) { c.Items(6).Set(&TConfigItem::Name, "renamed"); }},
        ExitRow{"a profile deleted before the others", [] { return PlainStore(2000); },
                [](TConfigCollection& c) { c.Delete(2); }},
        ExitRow{"quoted texts, a profile deleted before the others", [] { return QuotedStore(12); },
                [](TConfigCollection& c) { c.Delete(0); }},
        ExitRow{"profiles deleted and added, the positions taken by others",
                [] { return PlainStore(12); },
                [](TConfigCollection& c) {
                    c.Delete(11);
                    c.Delete(10);
                    c.Add();
                    TConfigItem& copy = c.Add();
                    c.Items(3).CopyProfileTo(copy);
                }},
        ExitRow{"every profile replaced by a copy of itself", [] { return PlainStore(12); },
                [](TConfigCollection& c) {
                    TConfigCollection held;
                    for (int n = 0; n < c.Count(); ++n)
                        c.Items(n).CopyProfileTo(held.Add());
                    while (c.Count() > 0)
                        c.Delete(c.Count() - 1);
                    for (int n = 0; n < held.Count(); ++n)
                        held.Items(n).CopyProfileTo(c.Add());
                    c.Items(4).Set(&TConfigItem::NoSound, true);
                }},
        ExitRow{"a profile changed and changed back", [] { return PlainStore(12); },
                [](TConfigCollection& c) {
                    c.Items(3).Set(&TConfigItem::Height, 1);
                    c.Items(3).Set(&TConfigItem::Height, 240);
                    c.Items(4).Set(&TConfigItem::Wad, std::string("x.wad"));
                    c.Items(4).Set(&TConfigItem::Wad, std::string());
                }},
        ExitRow{"a profile copied over with its own values and with another's",
                [] { return PlainStore(12); },
                [](TConfigCollection& c) {
                    c.Items(2).CopyProfileTo(c.Items(2));
                    c.Items(8).CopyProfileTo(c.Items(9));
                }},
        // Unchanged records whose lines the save writes otherwise, or leaves though they are
        // longer than what it would write.
        ExitRow{"a number spelt otherwise in an unchanged profile",
                [] { return WithLine(PlainStore(2000), "Width_5=", "Width_5=0x131"); }, Unedited,
                1},
        ExitRow{"a number and a flag with blanks, which read as written",
                [] {
                    return WithLine(WithLine(PlainStore(12), "Height_4=", "Height_4= 240 "),
                                    "NoSound_4=", "NoSound_4=0\t");
                },
                Unedited, 1},
        ExitRow{"a flag stored as 2 in an unchanged profile",
                [] { return WithLine(PlainStore(12), "UseMouse_7=", "UseMouse_7=2"); }, Unedited,
                1},
        ExitRow{"a quoted text and a text as long as a read returns",
                [] {
                    return WithLine(WithLine(PlainStore(12), "Macro0_2=", "Macro0_2=\"No\""),
                                    "Macro1_3=", "Macro1_3=" + std::string(1030, 'm'));
                },
                Unedited, 1},
        ExitRow{"a text set to the quoted bytes of its line",
                [] { return WithLine(PlainStore(12), "Macro0_2=", "Macro0_2=\"No\""); },
                [](TConfigCollection& c) { c.Items(2).Set(&TConfigItem::Macro0, "\"No\""); }, 1},
        ExitRow{
            "a text of exactly the longest a read returns",
            [] { return WithLine(PlainStore(12), "Wad_5=", "Wad_5=" + std::string(1023, 'w')); },
            [](TConfigCollection& c) { c.Items(4).Set(&TConfigItem::KeyUp, 1); }, 1}),
    VFE_ROW_NAMES(words));

} // namespace
} // namespace vfe
