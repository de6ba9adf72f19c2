// The user's trash as freedesktop.org lays it out (a trash directory holding files/ and info/),
// for files that are about to be replaced: the file is linked into the trash, not moved, so it
// keeps its own place until the caller replaces it, and the link is taken back if it is not.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vfe {

// A file's link in a trash with its info file. Dropped without Keep, both go again.
class TrashedFile {
  public:
    TrashedFile() = default;
    TrashedFile(std::string file, std::string info);
    TrashedFile(TrashedFile&& other) noexcept;
    TrashedFile& operator=(TrashedFile&& other) noexcept;
    TrashedFile(const TrashedFile&) = delete;
    TrashedFile& operator=(const TrashedFile&) = delete;
    ~TrashedFile();

    explicit operator bool() const { return !file_.empty(); }
    // The file has left its own place: from now on only the trash holds it.
    void Keep();

  private:
    void Drop();
    std::string file_, info_;
};

class Trash {
  public:
    virtual ~Trash() = default;
    // Links the file at path into the trash on its file system, its info first. Empty where no
    // trash takes it; the caller then deletes the file as it would without a trash.
    virtual TrashedFile Link(const std::string& path) = 0;
};

// Links file into the trash directory dir, under the file's own name or the first free one of
// "name.2.ext", "name.3.ext" ...: info/<that name>.trashinfo is created first (it reserves the
// name) holding infoText and synced, then the link files/<that name> is made and synced. dir,
// files/ and info/ are made with mode 0700 where missing; dir must be a directory of this user's
// own, not a link. Empty, with nothing left behind, where dir cannot take the link (another file
// system, no hard links there, no permission).
TrashedFile LinkIntoTrashDir(const std::string& file, const std::string& dir,
                             std::string_view infoText);

// The trash directories of the top directory (mount point) topdir for the user uid, in the order
// they are tried: topdir/.Trash/<uid> when topdir/.Trash is a directory, not a link, with the
// sticky bit (an administrator's shared trash); then topdir/.Trash-<uid>.
std::vector<std::string> TopDirTrashes(const std::string& topdir, uid_t uid);

} // namespace vfe
