// The store's read at start, done on a thread of its own from the start of main while Qt
// connects to the display and loads its fonts; the main window takes the result when it is
// created.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "profiles/ConfigItem.h"
#include "profiles/ProfileStore.h"

namespace vfe {

struct TStoreRead {
    // The store, its profiles and what its load saw; filled by the read, on its own thread.
    std::unique_ptr<TProfileStore> store;
    int32_t firstRow = 0;                // the row the window selects first (FirstRow), read whole
    std::optional<StoreFailure> failure; // the read error, when reading failed
    // Ready once every profile is read whole. Until then the read goes on on its own thread,
    // and only the names and the profile at firstRow may be looked at.
    std::shared_future<void> complete;
};

// The store the window holds for the run, behind the one gate to its profiles: Whole and Store
// wait, the first time, for the read to end (it normally ended beside the first paint). Before
// that only the names (the list's rows) and the profile at the first row may be looked at,
// through Early.
class TProfileGate {
  public:
    TProfileGate() = default;
    explicit TProfileGate(TStoreRead&& read);
    TProfileGate(TProfileGate&&) = default;
    TProfileGate& operator=(TProfileGate&&) noexcept;
    // The read may still be filling the profiles.
    ~TProfileGate();

    TConfigCollection& Whole() { return Store().Configs(); }
    TProfileStore& Store();
    // What the first paint may look at before the read ended: the names and one profile.
    TConfigCollection& Early() { return store_->Configs(); }
    // The change mark, set as the window takes the profiles; the read does not count changes.
    void MarkUnchanged() { store_->MarkUnchanged(); }

  private:
    void Wait();
    std::unique_ptr<TProfileStore> store_ = std::make_unique<TProfileStore>("", "");
    std::shared_future<void> complete_;
};

// Forms the user's suffix and reads the store (the profiles, the last index, or the failure) on
// a second thread. Take waits for what the first paint needs (the names and the profile it
// shows) and hands it over once; the rest of the read goes on beside the first paint.
class TStoreReader {
  public:
    TStoreReader(std::string storePath, std::optional<std::string> logonName);
    ~TStoreReader();
    TStoreReader(const TStoreReader&) = delete;
    TStoreReader& operator=(const TStoreReader&) = delete;
    TStoreRead Take();

  private:
    std::promise<TStoreRead> first_;
    std::future<TStoreRead> taken_;
    std::shared_future<void> complete_;
    std::thread thread_;
};

} // namespace vfe
