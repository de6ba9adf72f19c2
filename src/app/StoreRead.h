// The store's read at start, done on a thread of its own from the start of main while Qt
// connects to the display and loads its fonts; the main window takes the result when it is
// created.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "profiles/ConfigItem.h"
#include "profiles/ProfileStore.h"

namespace vfe {

struct TStoreRead {
    std::string userSuffix; // "_" and the logon name, or empty
    std::unique_ptr<TConfigCollection> configs = std::make_unique<TConfigCollection>();
    int32_t lastIndex = 0;
    std::optional<std::string> failure; // the read error's message, when reading failed
    TStoreImage image;                  // what the save at the end needs of the file read
};

// Forms the user's suffix and reads the store (the profiles, the last index, or the failure) on
// a second thread; Take waits for it and hands the result over once.
class TStoreReader {
  public:
    TStoreReader(std::string storePath, std::optional<std::string> logonName);
    TStoreRead Take();

  private:
    std::future<TStoreRead> read_;
};

} // namespace vfe
