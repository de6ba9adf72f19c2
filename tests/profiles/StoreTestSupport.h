// Helpers of the store tests: distinct profiles, their comparison and the store's read defaults
// written out by hand; the shared helpers come with them.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "TestSupport.h"

#include "profiles/ConfigItem.h"
#include "profiles/ProfileStore.h"

namespace vfe::test {

// Fills count profiles whose every field differs from its default and from the other profiles;
// texts carry blanks, quotes and high bytes that must survive the store.
void FillDistinct(TConfigCollection& configs, int count, int salt = 0);
// Compares with gtest expectations, field by field.
void ExpectSameProfiles(const TConfigCollection& a, const TConfigCollection& b);

// What a missing key gives each field, in the store's order, as the store writes the value
// ("%d" stands for the profile's position). Written out by hand from the store's rules.
struct ReadDefaultRow {
    const char* prefix;
    const char* value;
};
extern const std::span<const ReadDefaultRow> kStoreReadDefaults;

// A load's or a save's failure as the box's own line, none for none.
inline std::string MessageOf(const std::optional<StoreFailure>& failure,
                             const std::string& none = "") {
    return failure ? failure->message : none;
}

// Real accounts for a store several users share: vfe-owner and vfe-guest, both in the group
// vfe-doomers. Made once, as root; ok is false where they cannot be (not root).
struct SharedUsers {
    bool ok = false;
    unsigned owner = 0, guest = 0, group = 0;
};
const SharedUsers& TestUsers();
// InChild as the named user, with that user's groups.
std::string RunAsUser(const std::string& name, const std::function<std::string()>& fn);

} // namespace vfe::test
