// The store's read at start.
#include "app/StoreRead.h"

#include "profiles/ProfileStore.h"

namespace vfe {

namespace {

TStoreRead ReadStore(const std::string& storePath, const std::optional<std::string>& logonName) {
    TStoreRead read;
    read.userSuffix = MakeUserSuffix(logonName);
    read.failure =
        LoadConfigs(storePath, read.userSuffix, *read.configs, read.lastIndex, &read.image);
    return read;
}

} // namespace

TStoreReader::TStoreReader(std::string storePath, std::optional<std::string> logonName)
    : read_(std::async(std::launch::async,
                       [path = std::move(storePath), logon = std::move(logonName)] {
                           return ReadStore(path, logon);
                       })) {}

TStoreRead TStoreReader::Take() {
    return read_.get();
}

} // namespace vfe
