// The profile store: LoadConfigs / SaveConfigs over the INI file beside the executable, one
// section per user. Failures come back as the error box's message and the cause in words.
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

// What the load saw of the store (the store's own, in profiles/StoreSeen.h).
struct TStoreSeen;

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

// Fills configs (expected empty) from the store and may set lastIndex: the whole load, with
// nothing kept of what it saw. The failure when reading failed; the profiles read so far stay.
std::optional<StoreFailure> LoadConfigs(const std::string& storePath, const std::string& userSuffix,
                                        TConfigCollection& configs, int32_t& lastIndex);

// Whether any command changed the collection since the load.
enum class SinceLoad { Unchanged, Changed };

// Writes the marker, "Count", "LastIndex" (the selected row, -1 for none) and every profile.
// Returns the failure when writing failed; the old file is then left whole. Every save holds the
// writers' turn from its read to its last write, so saves of several users' launchers come one
// after the other and each keeps what the one before it wrote. A load that saw it could not read
// the store whole writes nothing; that is a failure unless nothing changed.
// With what the load saw (TProfileStore::Save): when the profiles are unchanged since the load,
// the selection is the one read and the file still is the one read and would be written as it
// is, nothing is written and nothing read but, where the stamp cannot prove it, the file
// streamed once against the load's hash. Profiles unchanged over a store that changed since the
// load leave it as it is, but for "LastIndex" where the selection moved. Edits over a store whose
// user's section changed since the load (another launcher of the same user saved) are refused.
// Otherwise one editing pass streams the file into its replacement (or, in place, into the new
// bytes).
std::optional<StoreFailure> SaveConfigs(const std::string& storePath, const std::string& userSuffix,
                                        const TConfigCollection& configs, int32_t lastIndex);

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

    ~TProfileStore();
    TProfileStore(TProfileStore&&) noexcept;
    TProfileStore& operator=(TProfileStore&&) noexcept;

    // Loads the store into the (empty) profiles and keeps what the load saw; the change mark is
    // set once the load is done (where readOthers is left, by the one who runs it). With
    // readOthers and early, the load may return once it has read what the first paint shows into
    // early, the profiles left empty, and puts into readOthers what is left (the whole read, and
    // what a save needs to know of the file); until it has run, only early may be looked at. The
    // failure when reading failed.
    std::optional<StoreFailure> Load(std::function<void()>* readOthers = nullptr,
                                     TStoreEarly* early = nullptr);
    // The same for a reader that writes nothing (no cut-off rewrite is set right): a store whose
    // rewrite in place was cut off reads as the bytes the next start puts back.
    std::optional<StoreFailure> LoadReadOnly();
    // Sets the change mark: the profiles as they are now are the ones the store holds.
    void MarkUnchanged() {
        changesAtMark_ = configs_->Changes();
        configs_->MarkStored();
    }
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
    std::unique_ptr<TStoreSeen> seen_;
    uint64_t changesAtMark_ = 0;
};

// The bytes SaveConfigs writes over a store that holds old (empty for a new store): the same
// editing pass, over old in memory. With piece, old comes in pieces of about that many bytes,
// each ending at a line end, as the save streams a file: the save tests and the save fuzz target
// hold the streamed pass to the whole one through it.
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
