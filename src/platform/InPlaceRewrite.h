// A file rewritten in place, for a file that may not be replaced by a new one (another user's,
// which must keep its owner, or one in a directory that refuses new files), made old-or-new by
// a rollback journal kept inside the file itself, past the end of its old and its new bytes:
// whoever opens the file sees it, so no other name is needed and none can be taken or planted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/FileLock.h"

namespace vfe {

// The eight bytes a journal's trailer begins with, its owner's own: a trailer with others is no
// journal of this owner's, and the file is read as it is.
struct JournalMagic {
    char bytes[8];
};

// The largest store the launcher holds: a file larger than this is no store it can read.
inline constexpr int64_t kMaxStoreBytes = int64_t{1} << 30;
// The largest file such a store can be while it holds a journal: the front, the old bytes and a
// hash of each 512 bytes of the new ones. A larger file is refused before anything is read.
inline constexpr int64_t kMaxFileBytes = 2 * kMaxStoreBytes + kMaxStoreBytes / 64 + 8192;

// What of a file is its content: the bytes from offset, length long. Where a rewrite in place
// was cut off, that is the old bytes (inside the journal) while the front is a mix of old and
// new, the front alone once it is all old or all new.
struct FileContent {
    int64_t offset = 0;
    int64_t length = 0;
    bool journal = false;    // a journal of a cut-off rewrite lies in the file
    uint64_t journalOld = 0; // with journal: the hash (HashOf) of the old bytes it holds
};

// The content of the regular file open at fd, of status st (at most kMaxStoreBytes long, which
// the caller checked). A journal counts only when its trailer is whole (magic, sizes that fit
// the file, its own hash) and the front is what a cut of its rewrite can leave; anything else
// is read as it is. 0, or the errno of a failed read.
int ContentOf(int fd, const struct stat& st, const JournalMagic& magic, FileContent& content);

// Rewrites the file open at fd for reading and writing, with the writers' turn held
// (LockedFile), which holds old, with bytes: the journal goes past the end of both first (its
// trailer, then the old bytes, each synced), then the front is rewritten and synced, then the
// file is cut to the new size. The file keeps its inode, owner, group and mode. 0, or an errno;
// where the file cannot take the journal (a full disk, a size limit) nothing is begun, and on
// any later failure the file holds old again, put back now or by the next recovery.
int RewriteInPlace(int fd, const JournalMagic& magic, std::string_view bytes, std::string_view old);

// Sets right a rewrite of the file open at fd (as above) that was cut off: the old bytes go back
// while the front is a mix, else the file is cut to what its front holds. 0 when nothing is left
// to act on, or the errno of a failed write (the journal stays for the next try).
int RecoverInterruptedRewrite(int fd, const JournalMagic& magic);

// The same for a path, taking the writers' turn by lock when a journal lies in the file. 0 also
// where there is none, or the file may not be written here (it is then read as ContentOf says).
int RecoverInterruptedRewrite(const std::string& path, const JournalMagic& magic,
                              const LockRule& lock);

} // namespace vfe
