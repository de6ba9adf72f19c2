// The writers' turn: open-file-description write locks, tried in short steps up to a deadline,
// and checked against the path once held.
#include "platform/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/FileIo.h"

namespace vfe {

namespace {

bool InGroup(uid_t uid, gid_t gid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> room(16384);
    if (::getpwuid_r(uid, &pw, room.data(), room.size(), &found) != 0 || !found) return false;
    if (pw.pw_gid == gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
    }
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

void Pause(std::chrono::microseconds& step) {
    const struct timespec pause { 0, static_cast<long>(std::chrono::nanoseconds(step).count()) };
    ::nanosleep(&pause, nullptr);
    step = std::min(step * 2, std::chrono::microseconds{16000});
}

// A write lock of another open file description on the file open at fd. A read lock does not
// count: only writers take write locks, and a query for a read lock meets only those.
bool WriterHolds(int fd) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

enum class Got { Lock, OnlyReaders, Timeout, Error };

// The write lock on the whole file open at fd within the deadline. With readersYield, a lock
// that only readers' read locks stand against is not waited for: the turn is held elsewhere.
Got LockBy(int fd, std::chrono::steady_clock::time_point deadline, bool readersYield, int& error) {
    std::chrono::microseconds step{500};
    for (;;) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return Got::Lock;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            error = errno;
            return Got::Error;
        }
        if (readersYield && !WriterHolds(fd)) return Got::OnlyReaders;
        if (std::chrono::steady_clock::now() >= deadline) return Got::Timeout;
        Pause(step);
    }
}

// flock of a directory within the deadline, for the first save where no lock file can be made.
int FlockBy(int fd, std::chrono::steady_clock::time_point deadline) {
    std::chrono::microseconds step{500};
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
        Pause(step);
    }
}

mode_t Umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

// Read and write for each class of users that may write a file of mode mode, nothing for others.
mode_t WritersMode(mode_t mode) {
    return ((mode & S_IWUSR) ? 0600 : 0) | ((mode & S_IWGRP) ? 0060 : 0) |
           ((mode & S_IWOTH) ? 0006 : 0);
}

// A file's access ACL as the system keeps it: empty where it has none (or the file system keeps
// none); judged false where it could not be read.
struct AccessAcl {
    bool judged = true;
    std::string bytes;
};

AccessAcl AclOf(const std::string& path, int fd) {
    AccessAcl acl;
    acl.judged = ReadAccessAcl(fd, path, acl.bytes) == 0;
    return acl;
}

constexpr uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                   kAclMask = 0x10, kAclOther = 0x20;

struct AclEntry {
    uint16_t tag = 0, perm = 0;
    uint32_t id = 0;
};

// The entries of an ACL in the system's form (version 2); none where it is no such list.
std::vector<AclEntry> AclEntries(std::string_view bytes) {
    std::vector<AclEntry> entries;
    const auto word = [&](size_t at, int size) {
        uint32_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= uint32_t{static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)])}
                 << (8 * i);
        return v;
    };
    if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || word(0, 4) != 2) return entries;
    for (size_t at = 4; at < bytes.size(); at += 8)
        entries.push_back({static_cast<uint16_t>(word(at, 2)),
                           static_cast<uint16_t>(word(at + 2, 2)), word(at + 4, 4)});
    return entries;
}

// Whether the user uid could write a file of status st under its access ACL acl (the system's
// rules: the owner's entry; else a named user's, under the mask; else any of the user's groups
// that has an entry, under the mask; else the others'). Without an ACL, by the mode bits.
bool CouldWriteUnder(uid_t uid, const struct stat& st, const AccessAcl& acl) {
    if (!acl.judged) return false;
    const std::vector<AclEntry> entries = AclEntries(acl.bytes);
    if (entries.empty() || uid == 0) return CouldWrite(uid, st);
    if (uid == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
    uint16_t mask = 7;
    for (const AclEntry& e : entries)
        if (e.tag == kAclMask) mask = e.perm;
    for (const AclEntry& e : entries)
        if (e.tag == kAclUser && e.id == uid) return (e.perm & mask & 2) != 0;
    bool member = false, writes = false;
    for (const AclEntry& e : entries) {
        const bool group = (e.tag == kAclGroupObj && InGroup(uid, st.st_gid)) ||
                           (e.tag == kAclGroup && InGroup(uid, e.id));
        member = member || group;
        writes = writes || (group && (e.perm & mask & 2) != 0);
    }
    if (member) return writes;
    for (const AclEntry& e : entries)
        if (e.tag == kAclOther) return (e.perm & 2) != 0;
    return false;
}

// The ACL a lock file carries beside a file under acl: read and write for each entry that may
// write the file, nothing for the others, as WritersMode does for the mode bits; empty where
// the file has none.
std::string WritersAcl(const AccessAcl& acl) {
    std::string bytes = acl.bytes;
    if (AclEntries(bytes).empty()) return {};
    for (size_t at = 4; at + 8 <= bytes.size(); at += 8)
        bytes[at + 2] = static_cast<char>((bytes[at + 2] & 2) ? 6 : 0);
    return bytes;
}

// Where the rule puts the lock file of the file at path: beside it.
std::string LockPathOf(const std::string& path, const LockRule& rule) {
    const auto [dir, name] = SplitPath(path);
    return dir + std::string(rule.prefix) + name + std::string(rule.suffix);
}

// The lock file of the file at path, of status file (st_mode 0 for none yet), open for reading
// and writing; an invalid descriptor where it cannot be made or does not count: not a regular
// file, more than one link, an owner who could not write the file, a mode or an ACL that lets
// anyone else open it (who could then stand in the writers' way).

FileDescriptor OpenLockFile(const std::string& path, const LockRule& rule,
                            const struct stat& file) {
    const std::string lockPath = LockPathOf(path, rule);
    struct stat parent {};
    if (::stat(DirectoryOf(path).c_str(), &parent) != 0) return FileDescriptor();
    // Another user's sticky directory: this user may remove only its own names there, so a lock
    // file is kept there (another writer may hold it) rather than removed after each turn.
    const bool sticky = (parent.st_mode & S_ISVTX) != 0 && parent.st_uid != ::geteuid();
    // Without a file yet, its writers are those the umask will let write it.
    const bool exists = file.st_mode != 0;
    const mode_t writers = WritersMode(exists ? file.st_mode : (0666 & ~Umask()));
    // Under an ACL of the file, its writers are those the ACL lets write it, and the lock file
    // lets in no one else; an ACL that cannot be read makes no lock file count.
    const AccessAcl acl = exists ? AclOf(path, -1) : AccessAcl();
    if (!acl.judged) return FileDescriptor();
    const std::string writersAcl = WritersAcl(acl);
    for (int attempt = 0; attempt < 4; ++attempt) {
        FileDescriptor fd = OpenFile(lockPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        bool created = false;
        if (!fd && errno == ENOENT) {
            created = true;
            fd = OpenFile(lockPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
            if (!fd && errno == EEXIST) continue;
            if (!fd) return FileDescriptor();
            if (exists) (void)!::fchown(fd.Get(), static_cast<uid_t>(-1), file.st_gid);
            // The ACL first: it sets the mode bits too, and a writer who opens the file once it
            // lets the others in must find it whole.
            if (!writersAcl.empty())
                (void)!::fsetxattr(fd.Get(), "system.posix_acl_access", writersAcl.data(),
                                   writersAcl.size(), 0);
            (void)!::fchmod(fd.Get(), writers);
        }
        if (!fd && (errno == ELOOP || errno == EACCES || errno == ENXIO)) {
            // A link, or one this user may not open: where no writer made it, it is removed as
            // above; one a writer made (whose mode leaves this user out) is left to it.
            struct stat st {};
            const bool writers = ::lstat(lockPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                 (exists ? CouldWriteUnder(st.st_uid, file, acl) : true);
            if (!sticky && !writers && Calls().unlink(lockPath.c_str()) == 0) continue;
            return FileDescriptor();
        }
        if (!fd) return FileDescriptor();
        // One that does not count goes where the directory lets this user remove it (one of
        // ours that a default ACL of the directory spoiled, or one planted by another user in
        // a directory that is not sticky), and the name is taken again; else the lock lies on
        // the file itself.
        bool retry = false;
        const auto refuse = [&] {
            if (created || !sticky) retry = Calls().unlink(lockPath.c_str()) == 0 && !created;
            return FileDescriptor();
        };
        struct stat st {};
        AccessAcl own = AclOf(lockPath, fd.Get());
        // In a sticky directory, where a lock file is kept, its owner keeps its ACL in step with
        // the file's, as its mode below: it would else stop counting for good once the file's
        // ACL changed. Elsewhere it is made again instead, so that no one the old ACL let in
        // keeps it open.
        if (sticky && own.judged && own.bytes != writersAcl && ::fstat(fd.Get(), &st) == 0 &&
            st.st_uid == ::geteuid()) {
            if (writersAcl.empty())
                (void)!::fremovexattr(fd.Get(), "system.posix_acl_access");
            else
                (void)!::fsetxattr(fd.Get(), "system.posix_acl_access", writersAcl.data(),
                                   writersAcl.size(), 0);
            own = AclOf(lockPath, fd.Get());
        }
        if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
            !own.judged || own.bytes != writersAcl) {
            refuse();
            if (retry) continue;
            return FileDescriptor();
        }
        // Its owner keeps it in step with the file's mode.
        if ((st.st_mode & 07777) != writers && st.st_uid == ::geteuid() &&
            ::fchmod(fd.Get(), writers) == 0)
            st.st_mode = (st.st_mode & ~07777) | writers;
        // Without a file yet, whoever may make names in the directory may make the lock file.
        const bool ownerWrites = exists ? CouldWriteUnder(st.st_uid, file, acl)
                                        : st.st_uid == ::geteuid() || CouldWrite(st.st_uid, parent);
        const bool sameGroup = !exists || st.st_gid == file.st_gid || (st.st_mode & 0060) == 0;
        if (!ownerWrites || !sameGroup || (st.st_mode & 07777 & ~writers) != 0) {
            refuse();
            if (retry) continue;
            return FileDescriptor();
        }
        return fd;
    }
    return FileDescriptor();
}

std::string UserName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> room(16384);
    if (::getpwuid_r(uid, &pw, room.data(), room.size(), &found) == 0 && found) return pw.pw_name;
    return std::to_string(uid);
}

// The process that holds a write lock on the file of status st, found through the lock lines of
// the open files the system lets this user see; 0 where it tells none.
pid_t LockHolder(const struct stat& st) {
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    const auto holds = [&](const std::string& line) {
        return line.find(" WRITE ") != std::string::npos && line.find(id) != std::string::npos;
    };
    // A classic fcntl lock carries its process in /proc/locks; an open-file-description one does
    // not, and is found through the open files' own lock lines.
    {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            if (!holds(line + " ")) continue;
            const size_t write = line.find(" WRITE ");
            const long pid = std::strtol(line.c_str() + write + 7, nullptr, 10);
            if (pid > 0) return static_cast<pid_t>(pid);
        }
    }
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    while (const dirent* p = ::readdir(proc)) {
        if (found || p->d_name[0] < '1' || p->d_name[0] > '9') continue;
        const std::string fdinfo = std::string("/proc/") + p->d_name + "/fdinfo";
        DIR* fds = ::opendir(fdinfo.c_str());
        if (!fds) continue;
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            std::ifstream info(fdinfo + "/" + f->d_name);
            std::string line;
            while (std::getline(info, line))
                if (line.starts_with("lock:") && holds(line + " ")) found = std::atoi(p->d_name);
            if (found) break;
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

std::string DescribeHolder(int fd, std::chrono::milliseconds wait) {
    const long n = std::max<long>(1, static_cast<long>((wait.count() + 500) / 1000));
    const std::string seconds = std::to_string(n) + (n == 1 ? " second" : " seconds");
    struct stat st {};
    const pid_t pid = ::fstat(fd, &st) == 0 ? LockHolder(st) : 0;
    if (pid <= 0)
        return "Another program holds the store's lock and has held it for the " + seconds +
               " this launcher waited.";
    std::string comm;
    std::ifstream(std::string("/proc/") + std::to_string(pid) + "/comm") >> comm;
    struct stat proc {};
    const std::string user = ::stat(("/proc/" + std::to_string(pid)).c_str(), &proc) == 0
                                 ? ", user " + UserName(proc.st_uid)
                                 : "";
    return "Another program holds the store's lock: process " + std::to_string(pid) + " (" +
           (comm.empty() ? "unknown" : comm) + user + ") has held it for the " + seconds +
           " this launcher waited.";
}

} // namespace

bool CouldWrite(uid_t uid, const struct stat& st) {
    if (uid == 0) return (st.st_mode & 0222) != 0;
    if (uid == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
    if (InGroup(uid, st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

LockedFile::~LockedFile() {
    Release();
}

void LockedFile::Release() {
    fd_ = FileDescriptor();
    // Only the holder removes it; one who waited on it meanwhile sees the name gone and retries.
    // In a sticky directory it stays: there no one but its owner may remove it, so no one else
    // can take its name between two turns.
    struct stat dir {};
    if (lock_ && !lockPath_.empty() && StillNames(lockPath_, lock_.Get()) &&
        ::stat(DirectoryOf(lockPath_).c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) == 0)
        Calls().unlink(lockPath_.c_str());
    lock_ = FileDescriptor();
    lockPath_.clear();
}

int LockedFile::Take(const std::string& path, const LockRule& rule) {
    const std::chrono::milliseconds wait = rule.wait;
    Release();
    st_ = {};
    holder_.clear();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Ends the attempt: the lock file taken, if any, goes.
    const auto fail = [this](int error) {
        Release();
        return error;
    };
    // Another process may replace the file any number of times meanwhile; each round follows.
    for (;;) {
        Release();
        struct stat file {};
        if (::lstat(path.c_str(), &file) != 0) file = {};
        // Nothing is made beside what is no file of ours (a device, a FIFO, a directory).
        if (file.st_mode != 0 && !S_ISREG(file.st_mode))
            return S_ISDIR(file.st_mode) ? EISDIR : EINVAL;
        FileDescriptor lock = OpenLockFile(path, rule, file);
        if (lock) {
            int error = 0;
            const Got got = LockBy(lock.Get(), deadline, false, error);
            if (got == Got::Error) return error;
            if (got == Got::Timeout) {
                holder_ = DescribeHolder(lock.Get(), wait);
                return ETIMEDOUT;
            }
            // Its holder removed it at the end of its turn: the next one is another file.
            if (!StillNames(LockPathOf(path, rule), lock.Get())) {
                if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
                continue;
            }
            lock_ = std::move(lock);
            lockPath_ = LockPathOf(path, rule);
        }
        FileDescriptor fd = OpenFile(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        if (!fd) {
            if (errno != ENOENT) return fail(errno);
            if (!lock_) {
                // No lock file here: two first saves still come one after the other.
                FileDescriptor dir = OpenFile(DirectoryOf(path), O_RDONLY | O_DIRECTORY);
                if (dir)
                    if (const int error = FlockBy(dir.Get(), deadline)) return error;
                lock_ = std::move(dir);
            }
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return 0;
            continue; // made meanwhile: its own lock counts
        }
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) return fail(errno);
        if (!S_ISREG(st.st_mode)) return fail(EINVAL);
        // With the lock file held, the file's own lock keeps out a writer that could not open
        // the lock file; a reader's read lock on it is not waited for.
        int error = 0;
        const Got got = LockBy(fd.Get(), deadline, !lockPath_.empty(), error);
        if (got == Got::Error) return fail(error);
        if (got == Got::Timeout) {
            holder_ = DescribeHolder(fd.Get(), wait);
            return fail(ETIMEDOUT);
        }
        if (!StillNames(path, fd.Get())) {
            if (std::chrono::steady_clock::now() >= deadline) return fail(ETIMEDOUT);
            continue;
        }
        fd_ = std::move(fd);
        st_ = st;
        return 0;
    }
}

DirectoryTurn::DirectoryTurn(const std::string& dir, std::chrono::milliseconds wait)
    : fd_(OpenFile(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) {
    if (fd_) (void)FlockBy(fd_.Get(), std::chrono::steady_clock::now() + wait);
}

} // namespace vfe
