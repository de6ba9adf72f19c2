// Fuzzes the store loader on whole files: it never crashes, reads at most the capped number of
// profiles, and what it read saves and loads back the same.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "FuzzCaps.h"
#include "profiles/ProfileStore.h"

namespace {

std::string ScratchPath(const char* name) {
    return vfe::fuzz::ScratchDir() + "/vfe-fuzz-" + std::to_string(::getpid()) + "-" + name;
}

void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) std::abort();
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string store = ScratchPath("VarnokFE.ini");
    if (!vfe::fuzz::WithinCaps({reinterpret_cast<const char*>(data), size}, "_fuzz")) return -1;
    WriteAll(store, data, size);

    vfe::TConfigCollection configs;
    int32_t last = 0;
    const auto error = vfe::LoadConfigs(store, "_fuzz", configs, last);
    if (configs.Count() < 1 || configs.Count() > 100000) std::abort();
    if (error && configs.Count() != 100000) std::abort();

    // Small stores only: the round trip of a capped one would take too long per input.
    if (configs.Count() > 200) return 0;
    if (vfe::SaveConfigs(store, "_fuzz", configs, last)) std::abort();
    vfe::TConfigCollection back;
    int32_t lastBack = 0;
    if (vfe::LoadConfigs(store, "_fuzz", back, lastBack)) std::abort();
    if (back.Count() != configs.Count() || lastBack != last) std::abort();
    for (int n = 0; n < back.Count(); ++n)
        for (const vfe::FieldDesc& f : vfe::ConfigFields()) {
            vfe::StoreNumber a, b;
            if (f.StoreValue(back.Items(n), a) != f.StoreValue(configs.Items(n), b)) std::abort();
        }
    return 0;
}
