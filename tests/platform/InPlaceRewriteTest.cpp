// The rewrite in place with its journal inside the file: a rewrite cut off in its front is read
// as the old bytes and set back to them, and nothing else in a file's tail is taken for a
// journal (a front written since by something else, a trailer not whole, bytes that merely look
// like one).
#include "platform/InPlaceRewrite.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/FileIo.h"

using namespace vfe;
using vfe::test::ReadFile;
using vfe::test::WriteFile;

namespace {

// The journals' mark here: a test's own, as each owner of journals has its own.
constexpr JournalMagic kMagic{{'T', 'e', 's', 't', 'j', 'r', 'n', 'l'}};

std::string Text(char c, size_t size) {
    std::string s;
    for (size_t i = 0; s.size() < size; ++i)
        s +=
            std::string("Key") + c + std::to_string(i) + "=value " + std::to_string(i * 7) + "\r\n";
    return s.substr(0, size);
}

// The file's content as ContentOf says, read from it.
std::string Content(const std::string& path, bool* journal = nullptr) {
    const FileDescriptor fd = OpenFile(path, O_RDONLY);
    struct stat st {};
    ::fstat(fd.Get(), &st);
    FileContent c;
    EXPECT_EQ(ContentOf(fd.Get(), st, kMagic, c), 0);
    if (journal) *journal = c.journal;
    std::string bytes;
    EXPECT_EQ(ReadRange(fd.Get(), c.offset, c.length, bytes), 0);
    return bytes;
}

class InPlaceRewrite : public testing::Test {
  protected:
    // old rewritten with bytes, cut off after the first 1024 bytes of the front (a cut lands at a
    // block of the disk): the write fails
    // there, and so does every later one of the front (the old bytes do not go back now).
    void Tear(const JournalMagic& magic = kMagic) {
        WriteFile(path, old);
        const FileDescriptor fd = OpenFile(path, O_RDWR);
        const FileCalls system = Calls();
        Calls().pwrite = [](int f, const void* b, size_t n, off_t at) -> ssize_t {
            if (at != 0) return ::pwrite(f, b, n, at);
            static bool first = true;
            if (std::exchange(first, false)) (void)!::pwrite(f, b, 1024, 0);
            errno = EIO;
            return -1;
        };
        EXPECT_EQ(RewriteInPlace(fd.Get(), magic, bytes, old), EIO);
        Calls() = system;
    }
    test::TempDir dir{"inplace"};
    const std::string path = dir / "VarnokFE.ini";
    const std::string old = Text('o', 9000), bytes = Text('n', 6000);
};

TEST_F(InPlaceRewrite, ACutFrontReadsAsTheOldBytesAndIsSetBackToThem) {
    Tear();
    ASSERT_GT(ReadFile(path).size(), old.size());
    bool journal = false;
    EXPECT_TRUE(Content(path, &journal) == old);
    EXPECT_TRUE(journal);
    {
        const FileDescriptor fd = OpenFile(path, O_RDWR);
        EXPECT_EQ(RecoverInterruptedRewrite(fd.Get(), kMagic), 0);
    }
    EXPECT_TRUE(ReadFile(path) == old);
}

TEST_F(InPlaceRewrite, NothingElseInATailCountsAsAJournal) {
    struct Case {
        const char* name;
        std::function<std::string()> make; // the file's bytes, written at path
    };
    const std::vector<Case> cases = {
        {"a front written since by something else",
         [&] {
             Tear();
             std::string torn = ReadFile(path);
             torn[2000] = '#';
             return torn;
         }},
        {"a trailer with one byte changed",
         [&] {
             Tear();
             std::string torn = ReadFile(path);
             torn[torn.size() - 30] ^= 1;
             return torn;
         }},
        {"a trailer cut off",
         [&] {
             Tear();
             const std::string torn = ReadFile(path);
             return torn.substr(0, torn.size() - 64);
         }},
        {"text that ends like a trailer",
         [&] {
             std::string text = Text('x', 4096 - 64) + std::string(kMagic.bytes, 8);
             return text + std::string(56, '\x01');
         }},
        {"a cut rewrite's journal of another owner's mark",
         [&] {
             Tear({{'O', 't', 'h', 'e', 'r', 'j', 'r', 'l'}});
             return ReadFile(path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.make();
        WriteFile(path, file);
        bool journal = true;
        EXPECT_TRUE(Content(path, &journal) == file);
        EXPECT_FALSE(journal);
        const FileDescriptor fd = OpenFile(path, O_RDWR);
        EXPECT_EQ(RecoverInterruptedRewrite(fd.Get(), kMagic), 0);
        EXPECT_TRUE(ReadFile(path) == file);
    }
}

} // namespace
