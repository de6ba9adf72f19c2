// The bounds of the loader targets' inputs: small files that claim few profiles, so each input runs
// in well under a millisecond and the fuzzer spends its time growing inputs, not building records.
// The store's own cap on the count is held by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unistd.h>

#include "../tests/profiles/IniModel.h"

namespace vfe::fuzz {

inline constexpr size_t kMaxInput = 16384;
inline constexpr int32_t kMaxClaimedCount = 512;

// True when the input is one the target takes; the count is read as the private-profile
// functions read it, which the load matches.
inline bool WithinCaps(std::string_view text, std::string_view user) {
    if (text.size() > kMaxInput) return false;
    const vfe::test::IniModel model(text);
    return model.ReadInteger("Configs" + std::string(user), "Count", -1) <= kMaxClaimedCount;
}

// Where a target writes its scratch store: in memory where the system has it, since every save
// syncs its file and a sync to a disk would take most of each input's time.
inline std::string ScratchDir() {
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

} // namespace vfe::fuzz
