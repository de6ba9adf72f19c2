// The logon name of the real user and the executable's own path, seen from child processes
// that run as other users or over a passwd file of their own.
#include "platform/Identity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NeedsRoot.h"
#include "TestSupport.h"

using namespace vfe;
using vfe::test::InChild;

namespace {

std::string NameText() {
    auto name = LogonName();
    return name ? "name:" + *name : "none";
}

TEST(LogonName, IsThePasswdNameOfTheRealUser) {
    VFE_NEEDS_ROOT("the child takes other user ids");
    // Only the real user id counts, as for the Windows call.
    EXPECT_EQ(InChild([] { return ::setresuid(65534, 0, 0) == 0; }, NameText), "name:nobody");
    EXPECT_EQ(InChild([] { return ::setuid(54321) == 0; }, NameText), "none");
}

// A passwd file of the test's own, bound over /etc/passwd in a mount namespace of the child.
std::string WithPasswdName(const std::string& name) {
    return InChild(
        [&] {
            char tmpl[] = "/tmp/vfe-passwd-XXXXXX";
            const int fd = ::mkstemp(tmpl);
            if (fd < 0) return false;
            const std::string line = name + ":x:0:0::/root:/bin/sh\n";
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
            ::chmod(tmpl, 0644);
            const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                            ::mount(tmpl, "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
            ::unlink(tmpl);
            return ok;
        },
        NameText);
}

TEST(LogonName, NamesOf256BytesOrMoreGiveNone) {
    const std::string n255(255, 'u');
    const std::string got = WithPasswdName(n255);
    if (got == "<setup failed>") GTEST_SKIP() << "cannot bind a passwd file here";
    EXPECT_EQ(got, "name:" + n255);
    EXPECT_EQ(WithPasswdName(std::string(256, 'u')), "none");
    EXPECT_EQ(WithPasswdName(std::string(5000, 'u')), "none");
}

TEST(OwnExecutablePath, NamesTheRunningFile) {
    const std::string path = OwnExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "IdentityTest");
    struct stat mine {
    }, self{};
    ASSERT_EQ(::stat(path.c_str(), &mine), 0);
    ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
    EXPECT_EQ(mine.st_ino, self.st_ino);
    EXPECT_EQ(mine.st_dev, self.st_dev);
}

// The XDG rule for both directories: the variable only when it is an absolute path, else the
// home's fallback.
TEST(BaseDirectories, FollowTheVariableOnlyWhenItIsAbsolute) {
    const std::string got = InChild([] { return true; },
                                    [] {
                                        std::string out;
                                        ::setenv("HOME", "/home/h", 1);
                                        ::setenv("XDG_DATA_HOME", "/d", 1);
                                        ::setenv("XDG_STATE_HOME", "/s", 1);
                                        out += DataHome() + ' ' + StateHome() + ' ';
                                        ::setenv("XDG_DATA_HOME", "rel", 1);
                                        ::unsetenv("XDG_STATE_HOME");
                                        out += DataHome() + ' ' + StateHome();
                                        return out;
                                    });
    EXPECT_EQ(got, "/d /s /home/h/.local/share /home/h/.local/state");
}

} // namespace
