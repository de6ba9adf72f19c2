// The profile store: LoadConfigs / SaveConfigs over the INI file beside the executable, one
// section per user. Failures come back as the message for the window's error box.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "profiles/ConfigItem.h"

namespace vfe {

struct TStoreEarly; // StoreEarly.h

// Why a load or a save did not do all it should: message is the box's own last line as it has
// always read ("Unable to write to <path>", or the read's error text), cause says in words why, for
// the line that follows it in the box (empty where there is nothing more to say).
struct StoreFailure {
    std::string message;
    std::string cause;
    bool operator==(const StoreFailure&) const = default;
};

// The store's path by the name rule: the executable's directory, the first (length - 3)
// characters of its file name, then "ini" (VarnokFE.exe gives VarnokFE.ini).
std::string StorePathFromExe(const std::string& exePath);

// Where the launcher and varnok-run keep what is the user's alone (the rescue copy, the record
// and log of the last run, varnok-run's log): ${XDG_STATE_HOME:-~/.local/state}/VarnokFE, or
// empty without a home.
std::string VarnokStateDirectory();

// "_" and the logon name, or empty when there is none.
std::string MakeUserSuffix(const std::optional<std::string>& logonName);

// What the load saw of the store, so that the exit with nothing edited can tell that a save would
// leave the file as it is without reading it whole. Filled by LoadConfigs when given; kept by the
// window for the whole run. No copy of the file is kept.
struct TStoreSeen {
    bool read = false; // a file was read whole (false: no file, or the read failed)
    // Why the load could not read the store whole (empty when it could): a save would then
    // write fewer profiles than the file holds, so the store is left as it is.
    std::string readFailure;
    std::string path;    // the file read, links followed
    std::string section; // the user's section the load read
    // The file's stamp, taken when the read began and checked when it ended: identity, size and
    // the times of its last write (mtime) and last change of any kind (ctime, which no program
    // can set back). Valid when steady: nothing changed the file while it was read.
    bool steady = false;
    uint64_t device = 0, inode = 0;
    int64_t size = -1;
    int64_t mtimeNs = 0, ctimeNs = 0;
    // The file's last change lay more than two ticks of the file system's clock before the read
    // ended: any later write leaves another ctime, so an equal stamp proves the bytes equal.
    // Otherwise the exit compares the file with hash.
    bool stampProves = false;
    uint64_t hash = 0; // StreamHash of the bytes read
    // The user's section as the load read it (SectionSpan's digest, "LastIndex" aside): a save
    // of edits over a store whose section another launcher of the user rewrote since is refused.
    uint64_t sectionDigest = 0;
    bool sectionKnown = false;
    int32_t lastIndexRead = 0; // "LastIndex" as the load read it (before the window clamps it)
    bool savesAsIs = false;    // a save of the loaded profiles with lastIndexRead leaves the file
    // Profiles whose lines lie in the file as the save writes them: "<prefix><n>=", a value and
    // CR LF for every field in order, each the only key of its name. A save of the file as
    // read goes through these lines by position instead of parsing and matching them. Empty
    // where any profile key lies otherwise.
    struct ProfileRun {
        uint64_t offset = 0; // where the first profile's first line begins
        int32_t first = 0;   // the first profile's position
        int32_t count = 0;   // profiles, one after the other
    };
    std::vector<ProfileRun> runs;
};

// The clocks the proof of an unchanged store goes by: the time now, a file's times as its file
// system's clock gave them, and that clock's tick (two writes within one may leave the same
// times). The program uses the system's; a test puts its own in to stand for a store saved long
// ago or a file system of coarse times.
struct StoreClock {
    int64_t (*nowNs)();
    void (*fileTimesNs)(const struct stat& st, int64_t& mtimeNs, int64_t& ctimeNs);
    int64_t (*grainNs)(int fd);
};
StoreClock& StoreClocks();
StoreClock SystemStoreClocks();

// The row the window selects first: the last index read, or 0 when it lies outside the list.
int32_t FirstRow(int32_t lastIndex, int count);

// Fills configs (expected empty) from the store and may set lastIndex. Returns the failure's
// message when reading failed; the profiles read so far stay. With seen, what a later save
// needs to know of the file is recorded there.
// With readOthers and early as well, the load may return once it has read what the first paint
// shows into early (the count, the first row, the names of the rows around it and of the first
// ones, and that row's profile), configs left empty; readOthers is then what is left: the whole
// read into configs, and seen. Until it has run, nothing but early may be looked at, and seen
// refuses any save. Where readOthers comes back empty, the load is done.
std::optional<std::string> LoadConfigs(const std::string& storePath, const std::string& userSuffix,
                                       TConfigCollection& configs, int32_t& lastIndex,
                                       TStoreSeen* seen = nullptr,
                                       std::function<void()>* readOthers = nullptr,
                                       TStoreEarly* early = nullptr);

// The same for a reader that writes nothing (no cut-off rewrite is set right): a store whose
// rewrite in place was cut off reads as the bytes the next start puts back.
std::optional<std::string> LoadConfigsReadOnly(const std::string& storePath,
                                               const std::string& userSuffix,
                                               TConfigCollection& configs, int32_t& lastIndex);

// Whether any command changed the collection since the load.
enum class SinceLoad { Unchanged, Changed };

// Writes the marker, "Count", "LastIndex" (the selected row, -1 for none) and every profile.
// Returns the failure when writing failed; the old file is then left whole. Every save holds the
// writers' turn from its read to its last write, so saves of several users' launchers come one
// after the other and each keeps what the one before it wrote. A load that saw it could not read
// the store whole writes nothing; that is a failure unless nothing changed.
// With what the load saw: when the profiles are unchanged since the load, the selection is the
// one read and the file still is the one read and would be written as it is, nothing is written
// and nothing read but, where the stamp cannot prove it, the file streamed once against the
// load's hash. Profiles unchanged over a store that changed since the load leave it as it is, but
// for "LastIndex" where the selection moved. Edits over a store whose user's section changed
// since the load (another launcher of the same user saved) are refused. Otherwise one editing
// pass streams the file into its replacement (or, in place, into the new bytes).
std::optional<StoreFailure> SaveConfigs(const std::string& storePath, const std::string& userSuffix,
                                        const TConfigCollection& configs, int32_t lastIndex,
                                        const TStoreSeen* seen = nullptr,
                                        SinceLoad profiles = SinceLoad::Changed);

// One user's store for a run: the path, the user's section, the profiles and the last index read,
// what the load saw of the file, and the change mark the exit's save goes by. The profiles and
// what the load saw stay where they are when the object moves: the load's second step, which
// may run after Load returned, fills them.
class TProfileStore {
  public:
    TProfileStore(std::string path, std::string userSuffix);

    const std::string& Path() const { return path_; }
    const std::string& UserSuffix() const { return userSuffix_; }
    TConfigCollection& Configs() { return *configs_; }
    const TConfigCollection& Configs() const { return *configs_; }
    int32_t LastIndex() const { return lastIndex_; }

    // LoadConfigs into the (empty) profiles, with readOthers and early as there; the change mark
    // is set once the load is done (where readOthers is left, by the one who runs it). The read
    // error's message when it failed.
    std::optional<std::string> Load(std::function<void()>* readOthers = nullptr,
                                    TStoreEarly* early = nullptr);
    // Sets the change mark: the profiles as they are now are the ones the store holds.
    void MarkUnchanged() { changesAtMark_ = configs_->Changes(); }
    // Whether any change went through the profiles' setters since the mark.
    SinceLoad Since() const {
        return configs_->Changes() == changesAtMark_ ? SinceLoad::Unchanged : SinceLoad::Changed;
    }
    // SaveConfigs with the selected row, by what the load saw and the change mark.
    std::optional<StoreFailure> Save(int32_t lastIndex) const;
    // What the load saw, for those that compare the store with it (the rescue copy).
    const TStoreSeen* Seen() const { return seen_.get(); }

  private:
    std::string path_, userSuffix_;
    std::unique_ptr<TConfigCollection> configs_ = std::make_unique<TConfigCollection>();
    int32_t lastIndex_ = 0;
    std::unique_ptr<TStoreSeen> seen_ = std::make_unique<TStoreSeen>();
    uint64_t changesAtMark_ = 0;
};

// The bytes SaveConfigs writes over a store that holds old (empty for a new store): the same
// editing pass, over old in memory. With piece, old comes in pieces of about that many bytes,
// each ending at a line end, as the save streams a file.
std::string SavedStoreBytes(std::string_view old, const std::string& userSuffix,
                            const TConfigCollection& configs, int32_t lastIndex,
                            size_t piece = std::string_view::npos);

// The words for a link at the store that was not followed: it belongs neither to this user nor to
// its directory's owner.
std::string PlantedLinkText(const std::string& link);

// The texts of the two error boxes: three lines separated by a carriage return. The read error
// also stands on one line for a terminal: the heading, the quoted path, ": " and the message.
std::string ReadErrorText(const std::string& storePath, const std::string& message,
                          bool oneLine = false);
std::string WriteErrorText(const std::string& storePath, const std::string& message);

} // namespace vfe
