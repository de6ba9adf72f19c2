// errno to Windows-code mapping and the read-only rule.
#include "platform/IoError.h"

#include <cerrno>
#include <sys/stat.h>

namespace vfe {

// Codes 32 and 112, which InOutErrorFromErrno can pass, have no row and take the numbered text:
// ENOSPC reads "I/O error 112", while "Disk full" belongs to 101.
std::string InOutMessage(int code) {
    switch (code) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

InOutError InOutErrorFromErrno(int err) {
    int code;
    switch (err) {
    case ENOENT:
        code = 2;
        break;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
        code = 3;
        break;
    case EMFILE:
    case ENFILE:
        code = 4;
        break;
    case EACCES:
    case EPERM:
    case EISDIR:
        code = 5;
        break;
    case ETXTBSY:
    case EBUSY:
        code = 32;
        break;
    case ENOSPC:
        code = 112;
        break;
    // Returning here keeps the raw number away from InOutMessage: EIO is 5 on Linux and would
    // otherwise read "File access denied" instead of "I/O error 5".
    default:
        // Unmapped: keep the errno and its generic text, even where the number has a row.
        return InOutError(err, "I/O error " + std::to_string(err));
    }
    return InOutError(code, InOutMessage(code));
}

InOutError AccessDenied() {
    return InOutError(5, InOutMessage(5));
}

bool IsReadOnlyFile(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link is judged by its target; a path that cannot be examined counts
    // as not read-only.
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return false;
    // Looks at the mode bits alone, not at who asks: 0444 is read-only even for root, while 0464
    // is not, though its owner has no write bit.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

} // namespace vfe
