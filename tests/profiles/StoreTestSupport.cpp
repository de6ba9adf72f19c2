// Helpers of the store tests.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vfe::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    char tmpl[] = "/tmp/vfe-store-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests take write bits away; give them back so that everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::end(it); it.increment(ec))
        ::chmod(it->path().c_str(), 0700);
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void FillDistinct(TConfigCollection& configs, int count, int salt) {
    for (int n = 0; n < count; ++n) {
        TConfigItem& item = configs.Add();
        int i = 0;
        for (const FieldDesc& f : ConfigFields()) {
            ++i;
            switch (f.kind) {
            case FieldKind::Boolean: f.Bool(item) = ((n + i + salt) % 2) == 0; break;
            case FieldKind::Integer: f.Int(item) = (salt * 7919 + n * 64 + i) * ((n % 3) - 1); break;
            case FieldKind::Text:
                f.Text(item) = " \"" + std::string(f.name) + "\xE9 " + std::to_string(n + salt) +
                               (n % 2 ? "' " : "\t");
                break;
            }
        }
    }
}

void ExpectSameProfiles(const TConfigCollection& a, const TConfigCollection& b) {
    ASSERT_EQ(a.Count(), b.Count());
    for (int n = 0; n < a.Count(); ++n)
        for (const FieldDesc& f : ConfigFields()) {
            switch (f.kind) {
            case FieldKind::Boolean: EXPECT_EQ(f.Bool(a.Items(n)), f.Bool(b.Items(n))) << n << f.name; break;
            case FieldKind::Integer: EXPECT_EQ(f.Int(a.Items(n)), f.Int(b.Items(n))) << n << f.name; break;
            case FieldKind::Text: EXPECT_EQ(f.Text(a.Items(n)), f.Text(b.Items(n))) << n << f.name; break;
            }
        }
}

std::string RunAs(unsigned uid, unsigned gid, const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe failed>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) result = "<setuid failed>";
        else result = fn();
        (void)!::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "<crashed>";
    return result;
}

}  // namespace vfe::test
