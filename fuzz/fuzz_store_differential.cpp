// Differential fuzzing of the store's one-pass load: for any file it must give what the INI
// layer's key-by-key lookups give (profiles, last index, no error below the cap).
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "../tests/profiles/ReferenceLoad.h"
#include "profiles/ProfileStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string store = "/tmp/vfe-fuzz-diff-" + std::to_string(::getpid()) + ".ini";
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int fd = ::open(store.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    ::close(fd);

    vfe::TConfigCollection loaded, expected;
    int32_t loadedLast = -5, expectedLast = -5;
    const auto error = vfe::LoadConfigs(store, "_fuzz", loaded, loadedLast);
    vfe::test::ReferenceLoad(text, "_fuzz", expected, expectedLast);
    if (error && loaded.Count() != 100000) std::abort();
    if (loadedLast != expectedLast) std::abort();
    if (!vfe::test::SameProfiles(loaded, expected)) std::abort();
    return 0;
}
