// Input/output failures with the Windows error codes the messages expect, and the mapping of
// errno onto them; also the read-only rule for files without any write permission bit.
#pragma once

#include <stdexcept>
#include <string>

namespace vfe {

// A failure of creating, writing, closing, replacing or deleting a file.
class InOutError : public std::runtime_error {
  public:
    InOutError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }

  private:
    int code_;
};

// The message for a Windows-style code: "File not found", ..., or "I/O error <code>".
std::string InOutMessage(int code);

// Maps errno onto the Windows code (ENOENT 2, ENOTDIR/ENAMETOOLONG/EINVAL 3, EMFILE/ENFILE 4,
// EACCES/EPERM/EISDIR 5, ETXTBSY/EBUSY 32, ENOSPC 112); any other errno keeps its own number and
// gives "I/O error <errno>".
InOutError InOutErrorFromErrno(int err);

// Code 5, "File access denied": what a read-only file gives when written, replaced or deleted.
InOutError AccessDenied();

// True when path names an existing file (not a directory) that has no write permission bit at
// all; such a file counts as read-only for every user, root included.
bool IsReadOnlyFile(const std::string& path);

} // namespace vfe
