// Helpers of the store tests: a scratch directory, whole-file access, distinct profiles, and
// running a piece of a test as another user in a child process.
#pragma once

#include <functional>
#include <string>

#include "profiles/ConfigItem.h"

namespace vfe::test {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// Fills count profiles whose every field differs from its default and from the other profiles;
// texts carry blanks, quotes and high bytes that must survive the store.
void FillDistinct(TConfigCollection& configs, int count, int salt = 0);
// Compares with gtest expectations, field by field.
void ExpectSameProfiles(const TConfigCollection& a, const TConfigCollection& b);

// What a missing key gives each field, in the store's order, as the store writes the value
// ("%d" stands for the profile's position). Written out by hand from the store's rules.
struct ReadDefaultRow {
    const char* prefix;
    const char* value;
};
extern const ReadDefaultRow kStoreReadDefaults[49];

constexpr unsigned kNobody = 65534;
// Runs fn in a child process under uid/gid and gives back its result text ("<crashed>" when the
// child did not exit normally).
std::string RunAs(unsigned uid, unsigned gid, const std::function<std::string()>& fn);

} // namespace vfe::test
