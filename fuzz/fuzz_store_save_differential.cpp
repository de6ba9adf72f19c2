// Differential fuzzing of the store's one-pass save: for any old file and profiles loaded from
// it, then changed by the input's first byte, it must give the bytes that the model's key-by-key
// writes give.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "../tests/profiles/ReferenceSave.h"
#include "profiles/ProfileStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string store = "/tmp/vfe-fuzz-save-" + std::to_string(::getpid()) + ".ini";
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int fd = ::open(store.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    ::close(fd);

    // Bit 0: the plain section of a user without a name. Bits 1-3: what changes before the
    // save. Bits 4-7: the last index, -1 to 14.
    const std::string suffix = (control & 1) ? "" : "_fuzz";
    vfe::TConfigCollection configs;
    int32_t last = 0;
    (void)vfe::LoadConfigs(store, suffix, configs, last);
    // A large count is the load's business; a few profiles show every rule of the save.
    while (configs.Count() > 40)
        configs.Delete(configs.Count() - 1);
    if (control & 2) configs.Add().Name = " new\r\none ";
    if ((control & 4) && configs.Count() > 0) {
        vfe::TConfigItem& item = configs.Items(0);
        item.Name = item.Name.empty() ? "'" : item.Name + "\n";
        item.Wad = "\"" + item.Wad;
        item.Width = ~item.Width;
        item.GrabMouse = !item.GrabMouse;
    }
    if ((control & 8) && configs.Count() > 1) configs.Delete(0);
    last = (control >> 4) - 1;

    const std::string got = vfe::SavedStoreBytes(text, suffix, configs, last);
    if (got != vfe::test::ReferenceSave(text, suffix, configs, last)) std::abort();
    return 0;
}
