// The profile store: its path, its section name rule, the store object and the texts of its error
// boxes; the load and the save live in StoreLoad.cpp and StoreSave.cpp.
#include "profiles/ProfileStore.h"

#include <utility>

#include "profiles/StoreSeen.h"

#include "platform/FileIo.h"
#include "platform/Identity.h"

#include <pwd.h>
#include <sys/stat.h>

namespace vfe {

// Builds the store's paths, section suffix and error texts, and ties load and save together in one
// object. A load fills the profiles, the last index and the record of what was seen, then sets the
// change mark. Save passes that record and the answer of Since() to SaveStore, so it depends on
// the load before it.
std::string VarnokStateDirectory() {
    const std::string state = StateHome();
    return state.empty() ? state : state + "/VarnokFE";
}

// The cut goes by length, not by a dot: "launcher" gives "launcini", and a name of three
// characters or fewer gives just "ini". No slash is added, so dir must bring its own.
std::string StorePathFromExe(const std::string& exePath) {
    const auto [dir, name] = SplitPath(exePath);
    const size_t keep = name.size() > 3 ? name.size() - 3 : 0;
    return dir + name.substr(0, keep) + "ini";
}

std::string MakeUserSuffix(const std::optional<std::string>& logonName) {
    return logonName ? "_" + *logonName : std::string();
}

std::string PlantedLinkText(const std::string& link) {
    struct stat st {};
    std::string who = "another user";
    // lstat reads the link itself, so the owner named is the link's, not its target's. If it fails
    // or the uid has no account, the text stays "another user".
    if (::lstat(link.c_str(), &st) == 0)
        if (const passwd* pw = ::getpwuid(st.st_uid)) who += " (" + std::string(pw->pw_name) + ")";
    return "The store is a link that " + who + " made; it was not followed";
}

std::string ReadErrorText(const std::string& storePath, const std::string& message, bool oneLine) {
    return "Error by reading .INI file!" + std::string(oneLine ? " \"" : "\r\"") + storePath +
           (oneLine ? "\": " : "\"\r") + message;
}

std::string WriteErrorText(const std::string& storePath, const std::string& message) {
    return "Error by writing .INI file!\r\"" + storePath + "\"\r" + message;
}

TProfileStore::TProfileStore(std::string path, std::string userSuffix)
    : path_(std::move(path)), userSuffix_(std::move(userSuffix)),
      seen_(std::make_unique<TStoreSeen>()) {}

// Defaulted here rather than in the header, because deleting the TStoreSeen held by unique_ptr
// needs the complete type.
TProfileStore::~TProfileStore() = default;
TProfileStore::TProfileStore(TProfileStore&&) noexcept = default;
TProfileStore& TProfileStore::operator=(TProfileStore&&) noexcept = default;

std::optional<StoreFailure> TProfileStore::Load(std::function<void()>* readOthers,
                                                TStoreEarly* early) {
    std::optional<StoreFailure> failure =
        LoadStore(path_, userSuffix_, *configs_, lastIndex_, seen_.get(), readOthers, true, early);
    // Marks even after a failure. Where work was left in readOthers, this mark precedes it, so
    // whoever runs it must mark again.
    MarkUnchanged();
    return failure;
}

std::optional<StoreFailure> TProfileStore::LoadReadOnly() {
    std::optional<StoreFailure> failure =
        LoadStore(path_, userSuffix_, *configs_, lastIndex_, seen_.get(), nullptr, false);
    MarkUnchanged();
    return failure;
}

std::optional<StoreFailure> TProfileStore::Save(int32_t lastIndex) const {
    return SaveStore(path_, userSuffix_, *configs_, lastIndex, seen_.get(), Since());
}

} // namespace vfe
