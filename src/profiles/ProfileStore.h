// The profile store: LoadConfigs / SaveConfigs over the INI file beside the executable, one
// section per user. Failures come back as the message for the window's error box.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/ConfigItem.h"

namespace vfe {

// The store's path by the name rule: the executable's directory, the first (length - 3)
// characters of its file name, then "ini" (VarnokFE.exe gives VarnokFE.ini).
std::string StorePathFromExe(const std::string& exePath);

// "_" and the logon name, or empty when there is none.
std::string MakeUserSuffix(const std::optional<std::string>& logonName);

// One "key=value" line of the file read: [begin, end), its '=' at equals. begin is kNoLine for
// a key the file lacks.
struct TStoreLine {
    static constexpr uint32_t kNoLine = 0xFFFFFFFFu;
    uint32_t begin = kNoLine, equals = 0, end = 0;
    bool Present() const { return begin != kNoLine; }
};
// The value on a recorded line of bytes, as the line rules read it, uncut.
std::string_view ValueAt(std::string_view bytes, const TStoreLine& line);

// Where the editing pass adds the keys a section lacks: after its last entry (or its header);
// a line end goes first when that line ends the file without one.
struct TStoreSectionPlace {
    bool present = false;
    bool needsLineEnd = false;
    uint32_t insertAt = 0;
};

// A field key of a profile position the dense table does not cover.
struct TStoreFarKey {
    uint32_t n = 0;
    uint32_t field = 0;
    TStoreLine line;
};

// What the load saw of the store, so that the save at the end of the run does only the work a
// change needs. Filled by LoadConfigs when given; kept by the window for the whole run.
struct TStoreImage {
    bool read = false; // a file was read whole (false: no file, or the read failed)
    // Why the load could not read the store whole (empty when it could): a save would then
    // write fewer profiles than the file holds, so the store is left as it is.
    std::string readFailure;
    // Identity and time of the file read (links followed).
    uint64_t device = 0, inode = 0;
    int64_t size = -1;
    int64_t mtimeNs = 0;
    // The file was modified so shortly before the read that a later write could leave the same
    // time: its time proves nothing, so the save reads the file again.
    bool recentlyModified = true;
    std::string path;          // the file read, links followed
    std::string section;       // the user's section the load read
    std::string bytes;         // the file as read
    int32_t lastIndexRead = 0; // "LastIndex" as the load read it (before the window clamps it)
    bool savesAsIs = false;    // a save of the loaded profiles with lastIndexRead writes `bytes`

    // Positions for the splice, those the editing pass would find in `bytes`: the first "App"
    // of the first marker section, the first "Count" and "LastIndex" and the first of each
    // field key of the user's first section. Valid only when `positioned`.
    bool positioned = false;
    TStoreSectionPlace markerPlace, profilePlace;
    TStoreLine marker, count, last;
    uint32_t denseProfiles = 0;        // fields covers positions below this
    std::vector<TStoreLine> fields;    // [n * kFieldCount + field]
    std::vector<TStoreFarKey> farKeys; // positions at or above denseProfiles, by (n, field)
};

// Fills configs (expected empty) from the store and may set lastIndex. Returns the failure's
// message when reading failed; the profiles read so far stay. With image, the file is read
// whole and what a later save needs of it is recorded there.
// With rest as well, the load returns once the names of all profiles and the whole profile the
// window selects first (row lastIndex, or 0 when that is out of range) are read, and puts into
// rest what is left: the other profiles' values, and the image's savesAsIs. Until rest has run,
// only those names and that profile may be looked at; rest writes nothing else.
std::optional<std::string> LoadConfigs(const std::string& storePath, const std::string& userSuffix,
                                       TConfigCollection& configs, int32_t& lastIndex,
                                       TStoreImage* image = nullptr,
                                       std::function<void()>* rest = nullptr);

// Writes the marker, "Count", "LastIndex" (the selected row, -1 for none) and every profile.
// Returns the failure's message when writing failed; the old file is then left whole. Every save
// holds the store's lock from its read to its last write, so saves of several users' launchers
// come one after the other and each keeps what the one before it wrote. A load whose image says
// it could not read the store whole writes nothing; that is a failure unless nothing changed.
// With the image of the load: when unchanged (no command changed the collection since the load)
// and the file is still the one read and would be written as it is, nothing is done at all;
// when the file is still the one read, the new bytes are spliced from the image; otherwise the
// file is read and edited in one pass as without an image.
std::optional<std::string> SaveConfigs(const std::string& storePath, const std::string& userSuffix,
                                       const TConfigCollection& configs, int32_t lastIndex,
                                       const TStoreImage* image = nullptr, bool unchanged = false);

// The bytes SaveConfigs writes over a store that holds old (empty for a new store): one pass
// over old that rewrites the keys in place, adds the missing ones and keeps every other line.
std::string SavedStoreBytes(std::string_view old, const std::string& userSuffix,
                            const TConfigCollection& configs, int32_t lastIndex);

// The same bytes built from the image of a load of old (image.bytes) with the positions it
// recorded: the unchanged spans copied, the changed values and the missing keys put in. None
// when the image holds no positions for this user's section.
std::optional<std::string> SplicedStoreBytes(const TStoreImage& image,
                                             const std::string& userSuffix,
                                             const TConfigCollection& configs, int32_t lastIndex);

// The texts of the two error boxes: three lines separated by a carriage return.
std::string ReadErrorText(const std::string& storePath, const std::string& message);
std::string WriteErrorText(const std::string& storePath, const std::string& message);

} // namespace vfe
