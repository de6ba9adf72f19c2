// The rescue copy, written and read in the store's own format: a header section that names the
// store and the section, then the marker and the user's section as a save writes them.
#include "profiles/StoreRescue.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "ini/IniEdit.h"
#include "ini/IniLines.h"
#include "ini/IniScan.h"
#include "platform/FileIo.h"
#include "platform/FileLock.h"
#include "platform/IoError.h"
#include "profiles/StoreKeys.h"
#include "profiles/StoreSeen.h"

namespace vfe {

namespace {

constexpr std::string_view kHeaderSection = "Rescue";
constexpr std::string_view kHeaderNote =
    "; Profiles that the Varnok Front-End could not save into the store named below. Its next\r\n"
    "; start that can write that store brings them back; a save that writes them removes this.\r\n";
// A copy larger than any store the launcher holds is no copy of its own.
constexpr off_t kMaxCopyBytes = off_t(1) << 30;

std::string Hex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

std::optional<uint64_t> ParseHex(std::string_view text) {
    if (text.size() != 16) return std::nullopt;
    uint64_t v = 0;
    for (const char c : text) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return v;
}

std::string SystemWords(int error) {
    return std::strerror(error);
}

// The store's path with every link resolved that the store's load and save follow; a store not
// made yet by its directory's. A link they refuse (another user's) is not followed here either:
// the copy belongs to the store's own name, where the start after the link is gone looks for it.
std::string RealStorePath(const std::string& storePath) {
    // Asked only whether the load and save would follow the links, not where they lead.
    std::string probe = storePath;
    const bool followed = FollowLinks(probe) == 0;
    char real[PATH_MAX];
    if (followed && ::realpath(storePath.c_str(), real)) return real;
    const auto [dir, name] = SplitPath(storePath);
    if (::realpath(dir.empty() ? "." : dir.c_str(), real))
        return std::string(real) + (std::string_view(real) == "/" ? "" : "/") + name;
    return storePath;
}

// The header's value as the INI layer reads it back: one line, at most kMaxValueLength bytes.
std::string AsHeaderValue(std::string_view text) {
    std::string spill;
    std::string value(OneLineView(text, spill));
    if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
    return value;
}

std::string NewId() {
    std::random_device random;
    const uint64_t v =
        (static_cast<uint64_t>(random()) << 32) ^ random() ^ static_cast<uint64_t>(::getpid());
    return Hex(v);
}

std::string Now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (::localtime_r(&t, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The header's keys, added to an empty section.
class HeaderWriter final : public SectionEditor {
  public:
    explicit HeaderWriter(std::vector<std::pair<std::string, std::string>> keys)
        : keys_(std::move(keys)) {}
    std::optional<std::string_view> Rewrite(int, std::string_view) override { return std::nullopt; }
    void AddKeys(int, KeyAdder& add) override {
        for (const auto& [key, value] : keys_)
            add.Add(key, value);
    }

  private:
    std::vector<std::pair<std::string, std::string>> keys_;
};

// The header's keys as read: the first of each.
class HeaderReader final : public SectionReader {
  public:
    void Entry(int, std::string_view key, std::string_view value) override {
        for (auto& [name, found] : keys)
            if (EqualsFolded(key, name) && !found) found = std::string(value);
    }
    std::vector<std::pair<std::string_view, std::optional<std::string>>> keys = {
        {"Store", {}}, {"Section", {}}, {"Id", {}}, {"Base", {}}, {"Made", {}}};
    const std::optional<std::string>& Get(std::string_view name) const {
        for (const auto& [key, found] : keys)
            if (key == name) return found;
        static const std::optional<std::string> none;
        return none;
    }
};

// The header of the copy at path, when it is a regular file of this user's within the bound.
std::optional<HeaderReader> ReadHeader(const std::string& path) {
    const FileDescriptor fd = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size > kMaxCopyBytes)
        return std::nullopt;
    HeaderReader header;
    const std::string_view sections[] = {kHeaderSection};
    SectionScan scan(sections, header);
    try {
        LineReader lines;
        lines.Read(fd.Get(), [&](std::string_view piece) { scan.Lines(piece); });
    } catch (const InOutError&) {
        return std::nullopt;
    }
    if (!header.Get("Id") || header.Get("Id")->empty()) return std::nullopt;
    return header;
}

// Makes the directory and its missing parents, each 0700; the last must be this user's own.
int MakePrivateDirectory(const std::string& dir) {
    if (const int error = MakeDirectories(dir, 0700)) return error;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != ::geteuid()) return EPERM;
    // Nobody else may plant or replace a copy here.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0) return errno;
    return 0;
}

uint64_t ProfileHash(const TConfigItem& item) {
    StreamHash hash;
    StoreNumber room;
    for (const FieldDesc& field : ConfigFields()) {
        hash.Add(field.StoreValue(item, room));
        hash.Add(std::string_view("\0", 1));
    }
    return hash.Value();
}

// The rows of from whose profile equals none of in's, in order.
std::vector<int> RowsNotIn(const TConfigCollection& from, const TConfigCollection& in) {
    std::unordered_multimap<uint64_t, int> have;
    for (int n = 0; n < in.Count(); ++n)
        have.emplace(ProfileHash(in.Items(n)), n);
    std::vector<int> rows;
    for (int n = 0; n < from.Count(); ++n) {
        const TConfigItem& item = from.Items(n);
        const auto [first, last] = have.equal_range(ProfileHash(item));
        bool known = false;
        for (auto it = first; it != last && !known; ++it)
            known = SameProfile(in.Items(it->second), item);
        if (!known) rows.push_back(n);
    }
    return rows;
}

} // namespace

std::string RescueDirectory() {
    return VarnokStateDirectory();
}

std::string RescuePath(const std::string& storePath, const std::string& userSuffix) {
    const std::string dir = RescueDirectory();
    if (dir.empty()) return {};
    const std::string real = RealStorePath(storePath);
    std::string stem = SplitPath(real).name;
    if (stem.size() > 4 && EqualsFolded(std::string_view(stem).substr(stem.size() - 4), ".ini"))
        stem.resize(stem.size() - 4);
    // Only the plain characters of the store's name: the hash tells the store apart.
    std::string plain;
    for (const char c : stem)
        if (plain.size() < 40 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
            plain += c;
    return dir + "/rescue-" + plain + "-" + Hex(HashOf(real + '\n' + ProfileSection(userSuffix))) +
           ".ini";
}

bool StoreWritable(const std::string& storePath) {
    struct stat st {};
    if (::stat(storePath.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) && ::access(storePath.c_str(), W_OK) == 0 &&
               !IsReadOnlyFile(storePath);
    if (errno != ENOENT) return false;
    // Where no store is yet, the directory it would be made in (behind a link of the user's).
    std::string path = storePath;
    if (FollowLinks(path) != 0) return false;
    return ::access(DirectoryOf(path).c_str(), W_OK) == 0;
}

bool SameProfile(const TConfigItem& a, const TConfigItem& b) {
    StoreNumber roomA, roomB;
    for (const FieldDesc& field : ConfigFields())
        if (field.StoreValue(a, roomA) != field.StoreValue(b, roomB)) return false;
    return true;
}

std::optional<uint64_t> SectionAsLoaded(const TStoreSeen* seen, const std::string& userSuffix) {
    if (!seen || !seen->sectionKnown || !seen->readFailure.empty() ||
        seen->section != ProfileSection(userSuffix))
        return std::nullopt;
    return seen->sectionDigest;
}

std::unique_ptr<TRescue> FindRescue(const std::string& storePath, const std::string& userSuffix) {
    const std::string path = RescuePath(storePath, userSuffix);
    if (path.empty()) return nullptr;
    const std::optional<HeaderReader> header = ReadHeader(path);
    if (!header) return nullptr;
    const std::string real = RealStorePath(storePath);
    if (header->Get("Store") != AsHeaderValue(real) ||
        header->Get("Section") != AsHeaderValue(ProfileSection(userSuffix)))
        return nullptr;
    auto rescue = std::make_unique<TRescue>();
    rescue->path = path;
    rescue->id = *header->Get("Id");
    rescue->store = real;
    rescue->made = header->Get("Made").value_or("");
    if (const auto& base = header->Get("Base")) rescue->base = ParseHex(*base);
    if (LoadStore(path, userSuffix, rescue->configs, rescue->lastIndex, nullptr, nullptr, false))
        return nullptr;
    return rescue;
}

TRescueKept KeepRescue(const std::string& storePath, const std::string& userSuffix,
                       const TConfigCollection& configs, int32_t lastIndex,
                       std::optional<uint64_t> base, const std::string& broughtBack) {
    TRescueKept kept{RescuePath(storePath, userSuffix), {}};
    if (kept.path.empty()) {
        kept.error = "the user has no home directory to keep them in";
        return kept;
    }
    if (const int error = MakePrivateDirectory(DirectoryOf(kept.path))) {
        kept.error = DirectoryOf(kept.path) + ": " + SystemWords(error);
        return kept;
    }
    // Two launchers of the user whose exits fail at once each keep what the other kept.
    const DirectoryTurn turn(DirectoryOf(kept.path), std::chrono::seconds(2));
    // A copy this run never showed keeps its profiles, and its account of the store.
    const TConfigCollection* keep = &configs;
    TConfigCollection merged;
    if (const std::unique_ptr<TRescue> earlier = FindRescue(storePath, userSuffix);
        earlier && earlier->id != broughtBack) {
        for (int n = 0; n < earlier->configs.Count(); ++n)
            earlier->configs.Items(n).CopyProfileTo(merged.Add());
        for (const int n : RowsNotIn(configs, earlier->configs))
            configs.Items(n).CopyProfileTo(merged.Add());
        keep = &merged;
        base = earlier->base;
        lastIndex = earlier->lastIndex;
    }
    std::string bytes(kHeaderNote);
    {
        HeaderWriter writer({{"Store", AsHeaderValue(RealStorePath(storePath))},
                             {"Section", AsHeaderValue(ProfileSection(userSuffix))},
                             {"Made", Now()},
                             {"Id", NewId()},
                             {"Base", base ? Hex(*base) : std::string()}});
        const std::string_view sections[] = {kHeaderSection};
        std::string header;
        EditSections("", sections, writer, header);
        bytes += header;
    }
    try {
        bytes = SavedStoreBytes(bytes, userSuffix, *keep, lastIndex);
    } catch (const std::bad_alloc&) {
        kept.error = kept.path + ": " + SystemWords(ENOMEM);
        return kept;
    }
    ReplacementFile file(kept.path, 0600);
    int error = file.Error();
    if (!error) error = WriteAll(file.Fd(), bytes);
    if (!error && ::fchmod(file.Fd(), 0600) != 0) error = errno;
    if (!error) error = file.Commit();
    // What a write cut off by a kill left beside the copy goes now.
    if (!error) RemoveLeftoverReplacements(kept.path);
    if (error) kept.error = kept.path + ": " + SystemWords(error);
    return kept;
}

bool TBringBack::Changes(const TRescue& rescue, const TConfigCollection& loaded) const {
    if (!replace) return !added.empty();
    if (rescue.configs.Count() != loaded.Count()) return true;
    for (int n = 0; n < loaded.Count(); ++n)
        if (!SameProfile(rescue.configs.Items(n), loaded.Items(n))) return true;
    return false;
}

TBringBack PlanBringBack(const TRescue& rescue, const TConfigCollection& loaded,
                         std::optional<uint64_t> section) {
    TBringBack plan;
    if (rescue.base && section && *rescue.base == *section) {
        plan.replace = true;
        return plan;
    }
    plan.added = RowsNotIn(rescue.configs, loaded);
    return plan;
}

int RemoveRescue(const std::string& path, const std::string& id) {
    const std::optional<HeaderReader> header = ReadHeader(path);
    if (!header || header->Get("Id") != id) return 0;
    if (Calls().unlink(path.c_str()) != 0) return errno;
    return SyncDirectory(DirectoryOf(path));
}

} // namespace vfe
