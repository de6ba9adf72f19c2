// What the toolkit-free tests share.
#include "InTempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vfe::test {

namespace fs = std::filesystem;

// Gives tests file access, ACLs, scratch directories and forked children. SetAccessAcl hands the
// kernel the bytes AclBytes packs, a 4-byte version and then 8 bytes an entry; InTempDir moves the
// process into its TempDir and back; RunAs is InChild with a setup that changes the user. A
// child's text comes back through a pipe, so what happens in its memory is not seen by the parent.
std::string AclBytes(const std::vector<AclEntry>& entries) {
    const uint32_t version = 2;
    std::string acl(reinterpret_cast<const char*>(&version), 4);
    for (const AclEntry& e : entries) {
        acl.append(reinterpret_cast<const char*>(&e.tag), 2);
        acl.append(reinterpret_cast<const char*>(&e.perm), 2);
        acl.append(reinterpret_cast<const char*>(&e.id), 4);
    }
    return acl;
}

bool SetAccessAcl(const std::string& path, const std::vector<AclEntry>& entries) {
    const std::string acl = AclBytes(entries);
    return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer, so an error that shows only then, such as a full disk, is still
    // caught by the check.
    out.close();
    if (!out) ADD_FAILURE() << path << ": cannot be written";
}

void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode) {
    WriteFile(path, bytes);
    ::chmod(path.c_str(), mode);
}

bool Exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TempDir::TempDir(const std::string& tag) {
    std::string tmpl = "/tmp/vfe-" + tag + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // mkdtemp fills in the X's inside tmpl, so the path is taken only afterwards.
    path_ = tmpl;
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests take bits away from directories; give them back, each before it is entered, so that
    // everything can go. Links are left alone: their targets lie outside.
    ::chmod(path_.c_str(), 0700);
    // The body runs before increment goes down into the directory. The error_code forms keep a
    // file error from throwing out of the destructor.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::end(it); it.increment(ec))
        if (!it->is_symlink(ec) && it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
    fs::remove_all(path_, ec);
}

void InTempDir::SetUp() {
    old_ = fs::current_path();
    fs::current_path(dir_);
}

void InTempDir::TearDown() {
    // Runs before the fixture's members are destroyed, so the process has left the directory when
    // tmp_ removes it.
    fs::current_path(old_);
}

std::string InChild(const std::function<bool()>& setup, const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe failed>";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "<fork failed>";
    }
    if (pid == 0) {
        ::close(fds[0]);
        const std::string result = setup() ? fn() : "<setup failed>";
        (void)!::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    // Reads to the end before waiting: a child with more text than the pipe holds would otherwise
    // block in write while the parent waits for it.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "<crashed>";
    return result;
}

std::string RunAs(unsigned uid, unsigned gid, const std::function<std::string()>& fn) {
    // Groups and gid come first, because after setuid the process may no longer change them.
    return InChild(
        [&] { return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0; },
        fn);
}

} // namespace vfe::test
