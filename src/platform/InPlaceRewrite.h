// A file rewritten in place, for a file that may not be replaced by a new one (another user's,
// which must keep its owner, or one in a directory that refuses new files), made old-or-new by
// a rollback journal: a power cut or a kill at any moment leaves the old bytes or the new ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vfe {

// Where the journal of the file at path may lie: beside it, ".<name>.journal" (no other program
// takes that for the file), and, for a directory that refuses new files, in the user's state
// directory (${XDG_STATE_HOME:-~/.local/state}/VarnokFE/<hash of the path>.journal).
std::vector<std::string> JournalPaths(const std::string& path);

// Rewrites the file at path, which held old when the caller read it, with bytes: the old bytes
// go to a journal first (synced with its directory), then the file is rewritten and synced, then
// the journal goes. The file keeps its inode, owner, group and mode. 0, or an errno; ESTALE when
// the file no longer holds old (another process wrote it meanwhile) and nothing was written. On
// any other failure the file holds old again, put back now or by the next recovery.
int RewriteInPlace(const std::string& path, std::string_view bytes, std::string_view old);

// Sets right a rewrite of path that was cut off: a complete journal whose rewrite did not finish
// puts the old bytes back; a journal left by a finished or never started rewrite is removed.
// 0 when the file is whole, or an errno when it could not be written back (the journal stays).
int RecoverInterruptedRewrite(const std::string& path);

} // namespace vfe
