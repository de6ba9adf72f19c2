// The store read as the launcher's load reads it, but as one whole version of the file: a save
// going on at that moment is seen as the old store or the new one, never a mix. Never writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "profiles/ConfigItem.h"

namespace vfe {

struct StoreReadFailure {
    bool missing = false; // there is no store at all
    std::string message;  // the cause, in the launcher's words for file errors
};

// Fills configs (expected empty) and lastIndex (LoadConfigs's rules) from the store at path, for
// the user's section. A store whose rewrite in place was cut off is read as the launcher's next
// start will set it right, and left as it is: setting it right is a write.
std::optional<StoreReadFailure> ReadStoreSnapshot(const std::string& path,
                                                  const std::string& userSuffix,
                                                  TConfigCollection& configs, int32_t& lastIndex);

// Whether the store holds profiles of the user's own: its marker, and a "Count" of 1 or more in
// the user's section. The load gives a store without them one default profile, which is the
// window's start and no profile of the user's to run.
bool HoldsOwnProfiles(const std::string& path, const std::string& userSuffix);

} // namespace vfe
