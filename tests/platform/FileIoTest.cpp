// The shared file unit on real files: whole reads and writes, and replacements that leave the
// old file or the new one, never a mix or a stray temporary.
#include "platform/FileIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"

using namespace vfe;
using vfe::test::ReadFile;
using vfe::test::WriteFile;

namespace {

class FileIo : public testing::Test {
  protected:
    std::string At(const std::string& name) const { return dir / name; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(e.path().filename().string());
        return names;
    }
    test::TempDir dir{"fileio"};
};

TEST_F(FileIo, WholeWritesAndReads) {
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 >> 7);
    {
        FileDescriptor fd = OpenFile(At("big"), O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_TRUE(fd);
        size_t written = 0;
        EXPECT_EQ(WriteAll(fd.Get(), big, &written), 0);
        EXPECT_EQ(written, big.size());
        EXPECT_EQ(fd.Close(), 0);
        EXPECT_FALSE(fd);
    }
    std::string back = "stale";
    EXPECT_EQ(ReadAll(At("big"), back), 0);
    EXPECT_EQ(back, big);
    EXPECT_EQ(ReadAll(At("missing"), back), ENOENT);
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(ReadAll(dir.Path(), back), EISDIR);

    // A full disk: the error, and how much reached the file before it.
    FileDescriptor full = OpenFile("/dev/full", O_WRONLY);
    ASSERT_TRUE(full);
    size_t written = 7;
    EXPECT_EQ(WriteAll(full.Get(), "x", &written), ENOSPC);
    EXPECT_EQ(written, 0u);
}

TEST_F(FileIo, DescriptorsCloseWhenTheyGo) {
    int raw;
    {
        FileDescriptor fd = OpenFile(At("f"), O_WRONLY | O_CREAT);
        ASSERT_TRUE(fd);
        raw = fd.Get();
        FileDescriptor moved = std::move(fd);
        EXPECT_FALSE(fd);
        EXPECT_EQ(moved.Get(), raw);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(FileIo, ReplacementTakesThePlaceOnlyWhenCommitted) {
    WriteFile(At("store"), "old");
    {
        ReplacementFile file(At("store"));
        ASSERT_EQ(file.Error(), 0);
        ASSERT_EQ(WriteAll(file.Fd(), "abandoned"), 0);
        EXPECT_EQ(Names().size(), 2u);
    }
    EXPECT_EQ(ReadFile(At("store")), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"store"});

    ::chmod(At("store").c_str(), 0640);
    struct stat old {};
    ASSERT_EQ(::stat(At("store").c_str(), &old), 0);
    EXPECT_EQ(ReplaceAtomically(At("store"), "new bytes", &old), 0);
    EXPECT_EQ(ReadFile(At("store")), "new bytes");
    struct stat now {};
    ASSERT_EQ(::stat(At("store").c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_NE(now.st_ino, old.st_ino);
    EXPECT_EQ(Names(), std::vector<std::string>{"store"});

    // No directory to put the new file in: nothing is made, the error says why.
    EXPECT_EQ(ReplaceAtomically(At("none/store"), "x"), ENOENT);
    ReplacementFile nowhere(At("none/store"));
    EXPECT_EQ(nowhere.Error(), ENOENT);
    EXPECT_EQ(nowhere.Commit(), ENOENT);
}

// What a cut-off process left beside the store goes; what a live one is writing, and any other
// name, stays.
TEST_F(FileIo, LeftoverReplacementsGoLiveOnesStay) {
    WriteFile(At("store"), "old");
    for (const char* name :
         {".store.0badf00d", ".store.12345678", ".store.journal", ".store.1234567",
          ".store.0BADF00D", ".other.0badf00d", "store.0badf00d"})
        WriteFile(At(name), "x");
    ReplacementFile live(At("store"));
    ASSERT_EQ(live.Error(), 0);
    ASSERT_EQ(WriteAll(live.Fd(), "being written"), 0);

    EXPECT_EQ(RemoveLeftoverReplacements(At("store")), 2);
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) {
                                return n.starts_with(".store.") && n.size() == 15 &&
                                       n != ".store.journal" && n != ".store.0BADF00D";
                            }),
              1)
        << "the live replacement is kept, the two leftovers are gone";
    EXPECT_EQ(live.Commit(), 0);
    EXPECT_EQ(ReadFile(At("store")), "being written");
}

// A sync that fails: the replacement reports it and the old file stays, with no stray file.
TEST_F(FileIo, FailingSyncKeepsTheOldFile) {
    WriteFile(At("store"), "old");
    const FileCalls system = Calls();
    Calls().fsync = [](int) {
        errno = EIO;
        return -1;
    };
    const int error = ReplaceAtomically(At("store"), "new");
    Calls() = system;
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(ReadFile(At("store")), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"store"});
}

TEST_F(FileIo, MakeDirectoriesMakesTheMissingPartsWithTheMode) {
    const std::string deep = At("a/b/c");
    ASSERT_EQ(MakeDirectories(deep, 0700), 0);
    struct stat st {};
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(::stat(At("a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    // What is there already is no failure; a file in the way is.
    EXPECT_EQ(MakeDirectories(deep + "/", 0700), 0);
    WriteFile(At("file"), "x");
    EXPECT_EQ(MakeDirectories(At("file"), 0700), ENOTDIR);
    EXPECT_EQ(MakeDirectories(At("file/below"), 0700), ENOTDIR);
}

} // namespace
