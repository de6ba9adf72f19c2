// The file handling the store, the WAD step and the .doomrc writer share: an owning descriptor,
// writing and reading a whole file, and replacing a file in one atomic step.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace vfe {

// The calls of this unit that change files, in one table: the program uses the system's own, and
// a test may put its own in to make one of them fail or to record a save for a power cut.
struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* bytes, size_t size);
    ssize_t (*pwrite)(int fd, const void* bytes, size_t size, off_t offset);
    int (*ftruncate)(int fd, off_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    int (*link)(const char* from, const char* to);
    int (*fchmod)(int fd, mode_t mode);
};
FileCalls& Calls();
// The system's own calls.
FileCalls SystemCalls();

// An open file descriptor that is closed when it goes; Close reports the close's own failure.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now: 0, or the errno of a failed close (the descriptor is gone either way).
    int Close();

  private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added; an invalid descriptor and errno set on failure.
FileDescriptor OpenFile(const std::string& path, int flags, mode_t mode = 0666);

// Writes all of bytes from the file's current offset: 0, or the errno of the failed write.
// written, when given, receives how many bytes reached the file.
int WriteAll(int fd, std::string_view bytes, size_t* written = nullptr);
// The same at a given offset, leaving the file's offset alone.
int WriteAllAt(int fd, std::string_view bytes, off_t offset);

// Gives the open file the permission bits mode: 0, or the errno of the failure. A file system
// that keeps no permissions (FAT or exFAT through FUSE, some network shares) refuses any change
// with ENOSYS, EPERM or EOPNOTSUPP; the file then keeps the mode it came with, and that is no
// failure. Meant for files this process made, whose owner it is.
int ApplyMode(int fd, mode_t mode);
// The access ACL of the file open at fd (for fd -1: at path, not through a link) in the system's
// form, whatever its size: 0 with bytes empty where it has none or its file system keeps none,
// else the errno of the failure.
int ReadAccessAcl(int fd, const std::string& path, std::string& bytes);
// Gives the open file to the access ACL of the open file from, or, where that has none, takes
// from to any it has (one a default ACL of its directory gave it): 0 where done or the file
// system keeps none, else the errno of the failure.
int CopyAccessAcl(int from, int to);

// Syncs a directory, so that a file made, renamed or removed in it stays so after a power cut.
int SyncDirectory(const std::string& dir);
// A file time (st_mtim) or clock reading in nanoseconds, to compare file times exactly.
int64_t Nanoseconds(const struct timespec& t);

// A path in two: its directory with the last "/" ("" when it has none), and the name after it.
struct PathParts {
    std::string dir, name;
};
PathParts SplitPath(const std::string& path);
// The directory part of a path as a path of its own ("." when it has none, "/" for the root's).
std::string DirectoryOf(const std::string& path);

// An existing regular file at path (links followed).
bool IsRegularFile(const std::string& path);

// The same file: device and inode.
bool SameFile(const struct stat& a, const struct stat& b);
// The path, no link followed, still names the file open at fd.
bool StillNames(const std::string& path, int fd);
// A hidden name beside path for a file that is to take its place: ".<name>." and eight random
// lower-case hex digits, the form a leftover cleanup looks for.
std::string SiblingName(const std::string& path);

// Makes dir and the directories above it that are missing, each with mode (less the umask):
// 0 once dir is a directory (links followed), else the errno of the step that failed.
int MakeDirectories(const std::string& dir, mode_t mode);

// read(2) retried when a signal interrupts it.
ssize_t ReadSome(int fd, char* into, size_t size);

// The whole file at path into bytes: 0, or the errno of the failed open or read (ENOENT when
// there is no file).
int ReadAll(const std::string& path, std::string& bytes);
// The same from an open file, from its start.
int ReadAll(int fd, std::string& bytes);

// A hash of bytes that does not depend on the pieces they come in: an exit compares the store
// with the bytes the load read by it where the file's times cannot tell, without holding either;
// a journal checks its pieces by it. Not proof against a forger; one who may write the file
// needs none.
class StreamHash {
  public:
    void Add(std::string_view bytes);
    uint64_t Value() const;

  private:
    void Mix(uint64_t word);
    uint64_t state_ = 0x243F6A8885A308D3u, length_ = 0;
    unsigned char carry_[8] = {};
    size_t carried_ = 0;
};
// The StreamHash of bytes held whole.
uint64_t HashOf(std::string_view bytes);

// A new file beside target that takes target's place on Commit, or is removed when it goes
// uncommitted: target always holds either its old bytes or all of the new ones. It is named
// ".<target's name>.<8 hex digits>", made exclusively without following a link, and locked
// (flock, never waited for) while it lives, so that a file of that name nobody holds is known to
// be left over from a process that was cut off.
class ReplacementFile {
  public:
    // Creates the file with mode (less the umask); Error() tells whether that failed.
    explicit ReplacementFile(std::string target, mode_t mode = 0666);
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // 0, or the errno of the failed creation.
    int Error() const { return error_; }
    int Fd() const { return fd_.Get(); }
    // Syncs and closes the file, renames it over the target and syncs the directory, so that
    // the rename itself reaches the disk: 0, or the errno of the step that failed.
    int Commit();

  private:
    std::string target_, path_;
    FileDescriptor fd_;
    int error_ = 0;
    bool committed_ = false;
};

// Replaces the file at path by bytes in one step. like, when given, is the old file's status:
// the new file takes its permission bits and, where allowed, its group. 0, or an errno.
int ReplaceAtomically(const std::string& path, std::string_view bytes,
                      const struct stat* like = nullptr);

// Removes the replacement files of target left over by processes that were cut off; one that a
// running process holds is never touched. Gives how many were removed.
int RemoveLeftoverReplacements(const std::string& target);

// The file that a link names, following every link on the way; the path itself when it is no
// link. A link whose target does not exist yet names the file to create. A link is followed only
// where it belongs to this user or to the owner of the directory it lies in (the kernel's rule
// for sticky directories, applied in every directory), so that a name another user planted never
// leads elsewhere. 0, ELOOP for a loop, or EPERM for a link not followed (path is then that link).
int FollowLinks(std::string& path);

// Opens the regular file at path for reading without following a link and without blocking (a
// FIFO or a device is refused before anything is read), and checks its size against limit:
// 0, ENOENT, ENOTDIR, EISDIR, EINVAL (another kind of file), EFBIG (larger than limit), or the
// open's errno.
int OpenRegularForReading(const std::string& path, int64_t limit, FileDescriptor& fd,
                          struct stat& st);

// length bytes of the file open at fd from offset: 0, EIO where the file ends sooner, or the
// read's errno.
int ReadRange(int fd, int64_t offset, int64_t length, std::string& bytes);

} // namespace vfe
