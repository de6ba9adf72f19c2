// The store's read at start, done on a thread of its own from the start of main while Qt
// connects to the display and loads its fonts; the main window takes the result when it is
// created.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "profiles/ConfigItem.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreEarly.h"

namespace vfe {

struct TStoreRead {
    // The store, its profiles and what its load saw; filled by the read, on its own thread.
    std::unique_ptr<TProfileStore> store;
    int32_t firstRow = 0;                // the row the window selects first (FirstRow), read whole
    std::optional<StoreFailure> failure; // the read error, when reading failed
    // What the first paint shows while the read goes on: null where the profiles were read
    // whole before the read handed them over.
    std::unique_ptr<TStoreEarly> early;
    // Ready once every profile is read whole. Until then the read goes on on its own thread,
    // and only early may be looked at.
    std::shared_future<void> complete;
};

// The store the window holds for the run, behind the one gate to its profiles: Whole and Store
// wait, the first time, for the read to end (it normally ended beside the first paint). Before
// that only Early may be looked at.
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
    // What the first paint may look at while the read goes on; null once the profiles are
    // whole (or where they were whole from the start).
    TStoreEarly* Early() { return whole_ ? nullptr : early_.get(); }
    // The collection the read fills, for one that holds it for later (the list): nothing in it
    // may be looked at before Whole.
    TConfigCollection& Filling() { return store_->Configs(); }
    // Called once, on the thread that reaches Whole or Store first after the read ended.
    void OnWhole(std::function<void()> whole) { onWhole_ = std::move(whole); }
    // The change mark, set as the window takes the profiles; a read still going on sets it
    // itself when it ends, as it makes the records.
    void MarkUnchanged();

  private:
    void Wait();
    std::unique_ptr<TProfileStore> store_ = std::make_unique<TProfileStore>("", "");
    std::unique_ptr<TStoreEarly> early_;
    std::shared_future<void> complete_;
    bool whole_ = false;
    std::function<void()> onWhole_;
};

// Forms the user's suffix and reads the store (the profiles, the last index, or the failure) on
// a second thread. Take waits for what the first paint needs (the count, the names it shows and
// the profile it shows) and hands it over once; the rest of the read goes on beside the first
// paint.
class TStoreReader {
  public:
    TStoreReader(std::string storePath, std::optional<std::string> logonName);
    ~TStoreReader();
    TStoreReader(const TStoreReader&) = delete;
    TStoreReader& operator=(const TStoreReader&) = delete;
    TStoreRead Take();
    // Calls done once the read has ended: at once where it has, else on the read's thread.
    void WhenComplete(std::function<void()> done);

  private:
    // Calls what waits for the end of the read, then ends it.
    void End(std::promise<void>& done);
    std::promise<TStoreRead> first_;
    std::future<TStoreRead> taken_;
    std::shared_future<void> complete_;
    std::mutex doneMutex_;
    bool ended_ = false;
    std::function<void()> done_;
    std::thread thread_;
};

} // namespace vfe
