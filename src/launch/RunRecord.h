// What the game changed comes back into the profile that ran it. A Run records what it wrote into
// .doomrc (in the user's state directory, not in the store); once its game has ended, the values
// the game wrote back that differ, each within its field's rules, become changes of that
// profile. Whoever cannot put them into the store itself (varnok-run, a launcher of another
// store) keeps them as the store's pending game values until the launcher takes them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "launch/DoomRc.h"
#include "profiles/ConfigItem.h"

namespace vfe {

// ${XDG_STATE_HOME:-~/.local/state}/VarnokFE, made (0700) when missing; empty when the user has
// no home to put it in.
std::string LaunchStateDirectory();

// The store's path as the records name it: the same for every way of writing the same path.
std::string StoreIdentity(const std::string& store);

// The profile a Run was made with: its store, its user's section, and its place and name there.
struct RunProfile {
    std::string store, section;
    int32_t index = -1;
    std::string name;
};

// One value the game changed: the profile's value before (what the Run wrote) and the game's,
// both as the .doomrc writes them (a macro in quotes).
struct GameChange {
    const DoomRcLine* line = nullptr;
    std::string before, after;
};

// The values of a .doomrc text by line of the table (none where the file has no such key, or a
// value outside the field's rules), in the form DoomRcValue writes them. The game's own lines
// are left out; where a key repeats, the last one counts, as the game reads it.
std::vector<std::optional<std::string>> ReadGameValues(const std::string& text);

// Applies changes to profile through its change path (Set), each only where the profile still
// holds the value the change was made from: a later edit of the player wins. Gives the changes
// that were applied.
std::vector<GameChange> ApplyGameChanges(TConfigItem& profile,
                                         const std::vector<GameChange>& changes);

// The record of the last Run of this user in one game directory: what it wrote into which file.
class RunRecord {
  public:
    // Written right after the start: profile ran with what values, into the .doomrc at path
    // (relative to the current directory) that stood as written before the start, and which
    // process is the game (0: not known).
    static void Write(const RunProfile& profile, const TConfigItem& values,
                      const std::string& doomrc, const DoomRcStamp& written, pid_t game);

    // The record of the .doomrc at path and what its game changed, once the game has ended;
    // the record is used up then. None while the game runs, when there is no record, or when
    // the file is not the one the Run wrote (another program's, or replaced since).
    struct Outcome {
        RunProfile profile;
        std::vector<GameChange> changes;
    };
    static std::optional<Outcome> Collect(const std::string& doomrc);
};

// The game values of a store and section that wait for the launcher: each profile's changes,
// merged over the runs, from the value the store holds to the game's last.
struct PendingValues {
    struct Entry {
        int32_t index = -1;
        std::string name;
        GameChange change;
    };
    std::vector<Entry> entries;

    static PendingValues Load(const std::string& store, const std::string& section);
    // Adds what a run of profile changed: a value changed again keeps the store's value as its
    // start, and one changed back to it is no change any more.
    void Merge(const RunProfile& profile, const std::vector<GameChange>& changes);
    // The changes waiting for the profile at index named name.
    std::vector<GameChange> For(int32_t index, const std::string& name) const;
    // Writes them for store and section (removes the file when none are left).
    void Save(const std::string& store, const std::string& section) const;
    // Removes the store's pending values: the launcher took them in.
    static void Remove(const std::string& store, const std::string& section);

    // The read, change and write of the store's pending values as one, in a turn with the
    // user's other launchers and varnok-runs, so that a run's values that end while a launcher
    // takes in the others are not lost between them:
    // adds what a run of profile changed;
    static void Add(const RunProfile& profile, const std::vector<GameChange>& changes);
    // takes them all for the launcher, which takes them in: none are left.
    static PendingValues Take(const std::string& store, const std::string& section);
};

// What any Run does before it writes .doomrc: the last Run's game values of this directory go to
// their store's pending values, unless take accepts them (the window takes its own at once).
// take gets the outcome and says whether it took it in.
template <typename Take> void CollectLastRun(const std::string& doomrc, Take&& take) {
    std::optional<RunRecord::Outcome> outcome = RunRecord::Collect(doomrc);
    if (!outcome || outcome->changes.empty() || take(*outcome)) return;
    PendingValues::Add(outcome->profile, outcome->changes);
}

} // namespace vfe
