// The profile store: LoadConfigs / SaveConfigs over the INI file beside the executable, one
// section per user. Failures come back as the message for the window's error box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "profiles/ConfigItem.h"

namespace vfe {

// The store's path by the name rule: the executable's directory, the first (length - 3)
// characters of its file name, then "ini" (VarnokFE.exe gives VarnokFE.ini).
std::string StorePathFromExe(const std::string& exePath);

// "_" and the logon name, or empty when there is none.
std::string MakeUserSuffix(const std::optional<std::string>& logonName);

// Fills configs (expected empty) from the store and may set lastIndex. Returns the failure's
// message when reading failed; the profiles read so far stay.
std::optional<std::string> LoadConfigs(const std::string& storePath, const std::string& userSuffix,
                                       TConfigCollection& configs, int32_t& lastIndex);

// Writes the marker, "Count", "LastIndex" (the selected row, -1 for none) and every profile.
// Returns the failure's message when writing failed; the old file is then left whole.
std::optional<std::string> SaveConfigs(const std::string& storePath, const std::string& userSuffix,
                                       const TConfigCollection& configs, int32_t lastIndex);

// The bytes SaveConfigs writes over a store that holds old (empty for a new store): one pass
// over old that rewrites the keys in place, adds the missing ones and keeps every other line.
std::string SavedStoreBytes(std::string_view old, const std::string& userSuffix,
                            const TConfigCollection& configs, int32_t lastIndex);

// The texts of the two error boxes: three lines separated by a carriage return.
std::string ReadErrorText(const std::string& storePath, const std::string& message);
std::string WriteErrorText(const std::string& storePath, const std::string& message);

} // namespace vfe
