// What the toolkit-free tests share: whole-file access, scratch directories, a detached profile,
// and a piece of a test run in a child process. No GoogleTest here: Xlib's macros (None, Bool)
// break its headers, and the X11 helpers and the start-up measurement include this after Xlib.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "profiles/ConfigItem.h"

namespace vfe::test {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// A POSIX access ACL in the system's form (version 2) and its entries: the kernel's tags
// (user::, user:, group::, group:, mask::, other:: are 0x01, 0x02, 0x04, 0x08, 0x10, 0x20), the
// rwx bits, and the id of a named user or group (~0 for the others).
struct AclEntry {
    uint16_t tag, perm;
    uint32_t id;
};
std::string AclBytes(const std::vector<AclEntry>& entries);
// Sets it as the access ACL of path: false where its file system keeps none.
bool SetAccessAcl(const std::string& path, const std::vector<AclEntry>& entries);
// Creates or truncates path with bytes (a failure fails the test); a new file gets the usual
// mode, an existing one keeps its own unless mode is given.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
void WriteFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode);
// Whether anything is there, a dangling link included.
bool Exists(const std::filesystem::path& path);

// A fresh directory /tmp/vfe-<tag>-XXXXXX, open to every user (tests run parts as nobody, which
// is also why it is not under $TMPDIR), removed with everything in it at the end.
class TempDir {
  public:
    explicit TempDir(const std::string& tag = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A detached record with the defaults (records only live in a collection).
struct Profile {
    TConfigCollection configs;
    TConfigItem& item = configs.Add();
};

// Runs fn in a forked child once setup has succeeded there and gives back fn's text:
// "<setup failed>" when setup did not, "<crashed>" when the child did not exit normally,
// "<fork failed>" when there is no child.
std::string InChild(const std::function<bool()>& setup, const std::function<std::string()>& fn);

constexpr unsigned kNobody = 65534;
// InChild as the user uid and group gid, with no supplementary groups.
std::string RunAs(unsigned uid, unsigned gid, const std::function<std::string()>& fn);

} // namespace vfe::test
