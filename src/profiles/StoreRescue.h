// The rescue copy: where an exit whose save failed keeps the user's profiles, in the user's state
// directory, until a later start that can write the store brings them back as unsaved edits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "profiles/ConfigItem.h"
#include "profiles/ProfileStore.h"

namespace vfe {

// ${XDG_STATE_HOME:-~/.local/state}/VarnokFE; empty where the user has no home to put it in.
std::string RescueDirectory();

// The copy that belongs to the store (by its real path) and the user's section: one per pair.
// Its name carries the store's file name and a hash of both; its header names them in words.
std::string RescuePath(const std::string& storePath, const std::string& userSuffix);

// Whether this user may write the store now: the store itself where there is one (a file with no
// write bit counts as read-only, for root too), else its directory.
bool StoreWritable(const std::string& storePath);

// Every field equal.
bool SameProfile(const TConfigItem& a, const TConfigItem& b);

// The user's section as the load read it: the store's own digest of it, "LastIndex" aside (which a
// selection alone changes), the one its save checks for another launcher of the user. Known where
// the load read the store whole (a missing store counts, as an empty section), else nothing.
std::optional<uint64_t> SectionAsLoaded(const TStoreSeen* seen, const std::string& userSuffix);

// A copy read back.
struct TRescue {
    std::string path;
    std::string id;               // made new for every copy written
    std::string store;            // the store's real path, as the header names it
    std::string made;             // when it was written, in words
    std::optional<uint64_t> base; // SectionAsLoaded when it was made
    TConfigCollection configs;
    int32_t lastIndex = 0;
};

// The copy for this store and user, when there is one of this user's that reads whole and names
// this store and section; nothing otherwise (a damaged copy is left where it is).
std::unique_ptr<TRescue> FindRescue(const std::string& storePath, const std::string& userSuffix);

struct TRescueKept {
    std::string path;  // where the profiles are (or were to be) kept
    std::string error; // empty when they were kept; else where and why it failed, in words
};

// Keeps configs, with lastIndex, in the copy for the store and the user: written whole or not at
// all (new file, sync, rename, directory sync; mode 0600, directory 0700). base is what the run
// had loaded (SectionAsLoaded). A copy already there that this run did not bring back (broughtBack
// is the id of the one it did) holds profiles this run never showed: the new copy keeps them,
// and adds this run's profiles that equal none of them.
TRescueKept KeepRescue(const std::string& storePath, const std::string& userSuffix,
                       const TConfigCollection& configs, int32_t lastIndex,
                       std::optional<uint64_t> base, const std::string& broughtBack = {});

// How the rescued profiles join the loaded ones: where the section (SectionAsLoaded of this
// start) still is the one the copy was made against, the rescued list replaces the loaded one;
// else the rescued profiles that equal no loaded profile are added after the loaded ones.
struct TBringBack {
    bool replace = false;
    std::vector<int> added; // rows of the copy to add, when not replacing
    // Whether the list differs from the loaded one at all.
    bool Changes(const TRescue& rescue, const TConfigCollection& loaded) const;
};
TBringBack PlanBringBack(const TRescue& rescue, const TConfigCollection& loaded,
                         std::optional<uint64_t> section);

// Removes the copy at path when it still is the one with id (another launcher may have kept a
// newer one there since). 0, or the errno of the failed removal.
int RemoveRescue(const std::string& path, const std::string& id);

} // namespace vfe
