// Fuzzes the rewrite in place with its journal inside the file: old bytes rewritten with new ones
// and cut off at a step and a 512-byte block the input chooses. What a reader takes for the
// file's content is the old bytes or the new ones, and the recovery leaves exactly that.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileIo.h"
#include "platform/InPlaceRewrite.h"
#include "profiles/StoreFiles.h"

namespace {

// The writes the cut lets through: -1 for all; the front's write keeps its first frontBytes.
int writesLeft = -1;
size_t frontBytes = 0;

ssize_t CutWrite(int fd, const void* bytes, size_t size, off_t at) {
    if (writesLeft == 0) {
        errno = EIO;
        return -1;
    }
    if (at == 0 && size > frontBytes) {
        if (frontBytes > 0) (void)!::pwrite(fd, bytes, frontBytes, 0);
        writesLeft = 0;
        errno = EIO;
        return -1;
    }
    if (writesLeft > 0) --writesLeft;
    return ::pwrite(fd, bytes, size, at);
}

std::string Whole(int fd) {
    std::string bytes;
    if (vfe::ReadAll(fd, bytes) != 0) std::abort();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const std::string path = "/tmp/vfe-fuzz-" + std::to_string(::getpid()) + "-journal";
    // The first bytes choose the cut: at which write, and how many blocks of the front land.
    const int writes = data[0] % 4;
    const size_t blocks = data[1];
    const size_t split = data[2] * size / 256;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::string old(rest.substr(0, std::min(split, rest.size())));
    const std::string now(rest.substr(std::min(split, rest.size())));
    if (old == now) return 0;

    ::unlink(path.c_str());
    const vfe::FileDescriptor fd = vfe::OpenFile(path, O_RDWR | O_CREAT, 0600);
    if (!fd || vfe::WriteAllAt(fd.Get(), old, 0) != 0) std::abort();
    const vfe::FileCalls system = vfe::Calls();
    writesLeft = writes == 3 ? -1 : writes;
    frontBytes = blocks * 512;
    vfe::Calls().pwrite = CutWrite;
    vfe::Calls().ftruncate = [](int f, off_t n) {
        if (writesLeft == 0) {
            errno = EIO;
            return -1;
        }
        return ::ftruncate(f, n);
    };
    vfe::RewriteInPlace(fd.Get(), vfe::kStoreJournal, now, old);
    vfe::Calls() = system;

    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) std::abort();
    vfe::FileContent content;
    if (vfe::ContentOf(fd.Get(), st, vfe::kStoreJournal, content) != 0) std::abort();
    if (content.offset < 0 || content.length < 0 || content.offset + content.length > st.st_size)
        std::abort();
    std::string read;
    if (vfe::ReadRange(fd.Get(), content.offset, content.length, read) != 0) std::abort();
    if (read != old && read != now) std::abort();
    if (vfe::RecoverInterruptedRewrite(fd.Get(), vfe::kStoreJournal) != 0) std::abort();
    if (Whole(fd.Get()) != read) std::abort();
    ::unlink(path.c_str());
    return 0;
}
