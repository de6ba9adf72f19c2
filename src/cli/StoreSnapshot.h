// The store read as the launcher's load reads it, but as one whole version of the file: a save
// going on at that moment is seen as the old store or the new one, never a mix. Never writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "profiles/ConfigItem.h"
#include "profiles/ProfileStore.h"

namespace vfe {

struct StoreReadFailure {
    bool missing = false; // there is no store at all
    StoreFailure failure; // the read error, in the launcher's words for file errors
};

// Loads the store's (empty) profiles and last index as the launcher's load does, for the user's
// section. A store whose rewrite in place was cut off is read as the launcher's next start will
// set it right, and left as it is: setting it right is a write.
std::optional<StoreReadFailure> ReadStoreSnapshot(TProfileStore& store);

// Whether the store holds profiles of the user's own: its marker, and a "Count" of 1 or more in
// the user's section. The load gives a store without them one default profile, which is the
// window's start and no profile of the user's to run.
bool HoldsOwnProfiles(const std::string& path, const std::string& userSuffix);

} // namespace vfe
