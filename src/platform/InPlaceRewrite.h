// A file rewritten in place, for a file that may not be replaced by a new one (another user's,
// which must keep its owner, or one in a directory that refuses new files), made old-or-new by
// a rollback journal: a power cut or a kill at any moment leaves the old bytes or the new ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileIo.h"

namespace vfe {

// The largest file rewritten in place, and so the largest old or new part a journal may hold:
// a journal claiming more is no journal of ours, and is not read.
inline constexpr int64_t kMaxRewriteBytes = int64_t{1} << 30;

// Where the journal of the file at path may lie: beside it, ".<name>.journal", where every
// user who writes the file finds it; and, for a directory that refuses new files, in the
// user's state directory (${XDG_STATE_HOME:-~/.local/state}/VarnokFE/<hash of the path>.journal).
std::vector<std::string> JournalPaths(const std::string& path);

// Rewrites the file at path, open at fd for reading and writing with its lock held (LockedFile),
// which holds old, with bytes: the old bytes go to a journal first (synced with its directory),
// then the file is rewritten and synced, then the journal goes. The file keeps its inode, owner,
// group and mode. 0, or an errno; on failure the file holds old again, put back now or by the
// next recovery.
int RewriteInPlace(const std::string& path, int fd, std::string_view bytes, std::string_view old);

// Sets right a rewrite of path that was cut off, with the file open at fd as above. A journal
// counts only when its owner may write the file and the file is still a mix of the journal's
// old and new bytes (each piece of 512 bytes the one or the other): then the old bytes go back.
// A journal of a rewrite that finished, never began, or was overtaken by a later save of anyone
// is removed; one that cannot be judged (not a regular file, too large, another's that could
// not have written the file) is left alone and changes nothing. 0 when no journal is left to
// act on, or the errno of a failed write back (the journal stays).
int RecoverInterruptedRewrite(const std::string& path, int fd);

// The same for a start, taking the lock itself when a journal lies in one of its places.
int RecoverInterruptedRewrite(const std::string& path);

// For a reader that writes nothing, with the file open at fd and its lock held (shared will do):
// the bytes the recovery would put back, in a file in memory, when a journal counts and the
// file is a mix of its old and new bytes; an invalid descriptor when the file is to be read as
// it is.
FileDescriptor RolledBackCopy(const std::string& path, int fd);

} // namespace vfe
