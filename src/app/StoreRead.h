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
    std::string userSuffix; // "_" and the logon name, or empty
    std::unique_ptr<TConfigCollection> configs = std::make_unique<TConfigCollection>();
    int32_t lastIndex = 0;
    std::optional<std::string> failure; // the read error's message, when reading failed
    // What the save at the end needs of the file read.
    std::unique_ptr<TStoreImage> image = std::make_unique<TStoreImage>();
    // Ready once every profile is read whole. Until then the read goes on on its own thread,
    // and only the names and the profile at the clamped last index may be looked at.
    std::shared_future<void> complete;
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
