// Differential fuzzing of the store's one-pass load: for any file it must give what the model's
// key-by-key reads give (profiles, last index, no error below the cap), and the load in two
// steps what the load in one gives. The model searches the
// file for every key, so the profiles are compared up to a few hundred; the count beyond.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include "../tests/profiles/ReferenceLoad.h"
#include "FuzzCaps.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreEarly.h"
#include "profiles/StoreSeen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string store =
        vfe::fuzz::ScratchDir() + "/vfe-fuzz-diff-" + std::to_string(::getpid()) + ".ini";
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!vfe::fuzz::WithinCaps(text, "_fuzz")) return -1;
    const int fd = ::open(store.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    ::close(fd);

    vfe::TConfigCollection loaded, expected;
    int32_t loadedLast = -5, expectedLast = -5;
    const auto error = vfe::LoadConfigs(store, "_fuzz", loaded, loadedLast);
    constexpr int32_t kCompared = 256;
    vfe::test::ReferenceLoad(text, "_fuzz", expected, expectedLast, kCompared);
    if (error && loaded.Count() != 100000) std::abort();
    if (loadedLast != expectedLast) std::abort();
    const vfe::test::IniModel model(text);
    const int32_t count = model.ReadInteger("Configs_fuzz", "Count", -1);
    if (expected.Count() == kCompared && loaded.Count() != std::min(count, 100000)) std::abort();
    if (expected.Count() < kCompared && loaded.Count() != expected.Count()) std::abort();
    for (int n = 0; n < expected.Count(); ++n)
        if (!vfe::test::SameProfile(loaded.Items(n), expected.Items(n))) std::abort();

    // The load in two steps, as the window's first paint takes it: once it returns, early holds
    // the count, the first row, names that are the load's and the profile at the first row;
    // once the rest has run, the records and what the load saw are what the load in one step
    // gives.
    vfe::TConfigCollection early, whole;
    vfe::TStoreSeen earlySeen, wholeSeen;
    vfe::TStoreEarly shown;
    int32_t earlyLast = -5, wholeLast = -5;
    std::function<void()> rest;
    const auto earlyError =
        vfe::LoadStore(store, "_fuzz", early, earlyLast, &earlySeen, &rest, true, &shown);
    const auto wholeError = vfe::LoadStore(store, "_fuzz", whole, wholeLast, &wholeSeen);
    if (earlyError != wholeError || earlyLast != wholeLast) std::abort();
    if (rest) {
        if (early.Count() != 0 || shown.count != whole.Count()) std::abort();
        const int row = vfe::FirstRow(earlyLast, whole.Count());
        if (shown.row != row || !shown.Name(row) ||
            !vfe::test::SameProfile(shown.shown.Items(0), whole.Items(row)))
            std::abort();
        for (int n = 0; n < whole.Count(); ++n)
            if (const std::string* name = shown.Name(n); name && *name != whole.Items(n).Name)
                std::abort();
        rest();
    }
    if (early.Count() != whole.Count()) std::abort();
    for (int n = 0; n < std::min(early.Count(), kCompared); ++n)
        if (!vfe::test::SameProfile(early.Items(n), whole.Items(n))) std::abort();
    if (earlySeen.savesAsIs != wholeSeen.savesAsIs || earlySeen.hash != wholeSeen.hash ||
        earlySeen.readFailure != wholeSeen.readFailure || earlySeen.steady != wholeSeen.steady ||
        earlySeen.sectionDigest != wholeSeen.sectionDigest ||
        earlySeen.lastIndexRead != wholeSeen.lastIndexRead ||
        earlySeen.runs.size() != wholeSeen.runs.size())
        std::abort();
    for (size_t i = 0; i < earlySeen.runs.size(); ++i)
        if (earlySeen.runs[i].offset != wholeSeen.runs[i].offset ||
            earlySeen.runs[i].first != wholeSeen.runs[i].first ||
            earlySeen.runs[i].count != wholeSeen.runs[i].count)
            std::abort();
    return 0;
}
