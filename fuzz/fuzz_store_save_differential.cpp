// Differential fuzzing of the store's save: for any old file and profiles loaded from it, then
// changed by the input, the one editing pass must give the bytes that the model's key-by-key
// writes give, also when it takes the file in pieces, and the save of the file, which streams it
// through that pass, must leave those bytes in it.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "../tests/profiles/ReferenceSave.h"
#include "FuzzCaps.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreSeen.h"

namespace {

// Changes drawn from the input, so that each input keeps its own.
struct Draw {
    uint64_t state;
    uint32_t Next(uint32_t below) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return below == 0 ? 0 : static_cast<uint32_t>((state >> 33) % below);
    }
};

std::string SomeText(Draw& draw) {
    static const char* const pieces[] = {"x", " ", "\"", "'", "\r\n", "=", ";", "[a]", "0", "\t"};
    std::string s;
    for (uint32_t i = draw.Next(6); i > 0; --i)
        s += pieces[draw.Next(10)];
    // Now and then longer than a value may read.
    if (draw.Next(16) == 0) s += std::string(1020 + draw.Next(8), 'y');
    return s;
}

// Through the record's setter, as every command changes a profile: the save passes over the
// records it did not count as changed.
void ChangeField(vfe::TConfigItem& item, Draw& draw) {
    const vfe::FieldDesc& f = vfe::ConfigFields()[draw.Next(vfe::kFieldCount)];
    if (auto m = f.As<bool>()) item.Set(m, !(item.*m));
    if (auto m = f.As<int32_t>()) {
        static const int32_t numbers[] = {0, 1, -1, 2, 10, 320, INT32_MIN, INT32_MAX};
        item.Set(m, draw.Next(2) ? numbers[draw.Next(8)]
                                 : static_cast<int32_t>(static_cast<uint32_t>(item.*m) + 1));
    }
    // Now and then back to what it was.
    if (auto m = f.As<vfe::ProfileText>()) {
        const std::string was = item.*m;
        item.Set(m, draw.Next(3) ? SomeText(draw) : item.*m + "z");
        if (draw.Next(4) == 0) item.Set(m, was);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string store =
        vfe::fuzz::ScratchDir() + "/vfe-fuzz-save-" + std::to_string(::getpid()) + ".ini";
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
    if (!vfe::fuzz::WithinCaps(text, suffix)) return -1;
    vfe::TConfigCollection configs, plain;
    int32_t last = 0, plainLast = 0;
    vfe::TStoreSeen seen;
    const auto error = vfe::LoadStore(store, suffix, configs, last, &seen);
    // As the window does: the profiles as loaded are the ones the store holds.
    configs.MarkStored();
    if (!seen.read || seen.stamp.size != static_cast<int64_t>(text.size()) ||
        seen.lastIndexRead != last)
        std::abort();
    // The load's verdict that a save would change nothing is exact (checked where the save of
    // every profile stays quick; a large count is the load's business).
    if (configs.Count() <= 200 &&
        seen.savesAsIs != (vfe::SavedStoreBytes(text, suffix, configs, last) == text))
        std::abort();
    // The load that keeps an image reads what the one without reads; a few profiles show every
    // rule of the save.
    if (vfe::LoadConfigs(store, suffix, plain, plainLast) != error || last != plainLast ||
        plain.Count() != configs.Count())
        std::abort();
    while (configs.Count() > 40)
        configs.Delete(configs.Count() - 1);
    while (plain.Count() > 40)
        plain.Delete(plain.Count() - 1);
    if (vfe::SavedStoreBytes("", suffix, configs, 0) != vfe::SavedStoreBytes("", suffix, plain, 0))
        std::abort();
    if (control & 2) configs.Add().Name = " new\r\none ";
    if ((control & 4) && configs.Count() > 0) {
        vfe::TConfigItem& item = configs.Items(0);
        item.Set(&vfe::TConfigItem::Name, item.Name.empty() ? "'" : item.Name + "\n");
        item.Set(&vfe::TConfigItem::Wad, "\"" + item.Wad);
        item.Set(&vfe::TConfigItem::Width, ~item.Width);
        item.Set(&vfe::TConfigItem::GrabMouse, !item.GrabMouse);
    }
    if ((control & 8) && configs.Count() > 1) configs.Delete(0);
    last = (control >> 4) - 1;

    const std::string got = vfe::SavedStoreBytes(text, suffix, configs, last);
    if (got != vfe::test::ReferenceSave(text, suffix, configs, last)) std::abort();
    if (vfe::SavedStoreBytes(text, suffix, configs, last, 1 + control % 23) != got) std::abort();

    // More changes drawn from the input: fields changed, profiles added and deleted.
    Draw draw{size * 0x9E3779B97F4A7C15u};
    for (size_t i = 0; i < size; ++i)
        draw.state = (draw.state ^ data[i]) * 0x100000001B3u;
    for (uint32_t steps = draw.Next(8); steps > 0; --steps) {
        switch (draw.Next(4)) {
        case 0:
        case 1:
            if (configs.Count() > 0)
                ChangeField(configs.Items(static_cast<int>(
                                draw.Next(static_cast<uint32_t>(configs.Count())))),
                            draw);
            break;
        case 2:
            for (uint32_t k = 1 + draw.Next(3); k > 0; --k)
                configs.Add();
            break;
        default:
            if (configs.Count() > 0)
                configs.Delete(static_cast<int>(draw.Next(static_cast<uint32_t>(configs.Count()))));
        }
    }
    last = static_cast<int32_t>(draw.Next(20)) - 2;
    const std::string want = vfe::SavedStoreBytes(text, suffix, configs, last);
    if (vfe::SavedStoreBytes(text, suffix, configs, last, 1 + draw.Next(40)) != want) std::abort();
    // The save of the file must write exactly the one pass's bytes (a store the load could not
    // read whole, a Count above the cap, is left alone).
    const auto failure =
        vfe::SaveStore(store, suffix, configs, last, &seen, vfe::SinceLoad::Changed);
    std::string now;
    {
        const int in = ::open(store.c_str(), O_RDONLY);
        char buf[65536];
        ssize_t got;
        while (in >= 0 && (got = ::read(in, buf, sizeof buf)) > 0)
            now.append(buf, static_cast<size_t>(got));
        if (in >= 0) ::close(in);
    }
    if (!seen.readFailure.empty()) {
        if (now != text) std::abort();
    } else if (failure || now != want) {
        std::abort();
    }
    return 0;
}
