// The profile store: the INI file beside the executable, read into a TConfigCollection at start
// and written back in one transaction at exit.
#include "profiles/ProfileStore.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/IoError.h"
#include "profiles/IniFile.h"

namespace vfe {

namespace {

constexpr const char* kMarkerSection = "Description";
constexpr const char* kMarkerKey = "App";
constexpr const char* kMarker = "Varnok Runner";

// "Count" has no limit in the file; a damaged value must not exhaust memory.
constexpr int32_t kMaxProfiles = 100000;

// A buffer that is not cleared first. Large ones are mapped whole, in huge pages where the
// system allows, so that filling them does not fault at every 4 KiB.
struct BufferFree {
    size_t mapped = 0; // 0: from new[]
    void operator()(char* p) const {
        if (mapped)
            ::munmap(p, mapped);
        else
            delete[] p;
    }
};
using Buffer = std::unique_ptr<char[], BufferFree>;

Buffer AllocateBuffer(size_t size) {
    constexpr size_t kMapFrom = size_t{2} << 20;
    if (size < kMapFrom) return Buffer(new char[size]);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, size, MADV_HUGEPAGE);
    return Buffer(static_cast<char*>(p), BufferFree{size});
}

// A file's bytes.
struct FileBytes {
    Buffer data;
    size_t size = 0;
    std::string_view View() const { return std::string_view(data.get(), size); }
};

// The whole file, or none when there is no file at the path.
std::optional<FileBytes> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw InOutErrorFromErrno(errno);
    }
    // Sized by the file, plus room to see its end in the same read; a file that grows is read
    // to its end.
    FileBytes bytes;
    size_t capacity = 1 << 16;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        capacity = static_cast<size_t>(st.st_size) + 1;
    try {
        bytes.data = AllocateBuffer(capacity);
    } catch (...) {
        ::close(fd);
        throw;
    }
    for (;;) {
        if (bytes.size == capacity) {
            try {
                Buffer bigger = AllocateBuffer(capacity * 2);
                std::memcpy(bigger.get(), bytes.data.get(), bytes.size);
                bytes.data = std::move(bigger);
                capacity *= 2;
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
        const ssize_t got = ::read(fd, bytes.data.get() + bytes.size, capacity - bytes.size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            throw InOutErrorFromErrno(err);
        }
        if (got == 0) break;
        bytes.size += static_cast<size_t>(got);
    }
    ::close(fd);
    return bytes;
}

// Feeds the file to scan in pieces that end at a line end, through one buffer that is reused,
// so that a large store is never held whole. No file at the path reads as an empty one.
void ScanFile(const std::string& path, IniFile::SectionScan& scan) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw InOutErrorFromErrno(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    size_t capacity = size_t{1} << 18;
    std::unique_ptr<char[]> buffer(new char[capacity]);
    size_t kept = 0; // the start of a line whose end has not been read yet
    for (;;) {
        if (kept == capacity) {
            std::unique_ptr<char[]> bigger(new char[capacity * 2]);
            std::memcpy(bigger.get(), buffer.get(), kept);
            buffer = std::move(bigger);
            capacity *= 2;
        }
        const ssize_t got = ::read(fd, buffer.get() + kept, capacity - kept);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw InOutErrorFromErrno(errno);
        if (got == 0) break;
        const size_t filled = kept + static_cast<size_t>(got);
        size_t cut = filled;
        while (cut > kept && buffer[cut - 1] != '\r' && buffer[cut - 1] != '\n')
            --cut;
        if (cut == kept) { // the line goes on
            kept = filled;
            continue;
        }
        scan.Lines(std::string_view(buffer.get(), cut));
        std::memmove(buffer.get(), buffer.get() + cut, filled - cut);
        kept = filled - cut;
    }
    scan.Lines(std::string_view(buffer.get(), kept));
}

class UnableToWrite : public StoreError {
  public:
    explicit UnableToWrite(const std::string& path) : StoreError("Unable to write to " + path) {}
};

bool WriteAll(int fd, std::string_view bytes, off_t at) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Truncate, write, sync: for stores that may not be replaced. On a failure the old bytes are
// put back as far as the system lets us.
void RewriteInPlace(const std::string& path, std::string_view bytes, std::string_view old) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw UnableToWrite(path);
    const bool ok = WriteAll(fd, bytes, 0) &&
                    ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
    if (!ok) {
        if (WriteAll(fd, old, 0)) (void)!::ftruncate(fd, static_cast<off_t>(old.size()));
        ::fsync(fd);
        ::close(fd);
        throw UnableToWrite(path);
    }
    if (::close(fd) != 0) throw UnableToWrite(path);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside the store, with the mode a newly created store would get (umask applied).
int CreateTemporary(const std::string& path, std::string& tempPath) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(rd()));
        tempPath = dir + "." + name + suffix;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Replaces the store with bytes in one step, or leaves it as it was.
void ReplaceStore(const std::string& path, std::string_view bytes, std::string_view old,
                  const struct stat* existing) {
    // Another user's store keeps its owner and group only when it is rewritten in place.
    if (existing && existing->st_uid != ::geteuid()) return RewriteInPlace(path, bytes, old);

    std::string tempPath;
    const int fd = CreateTemporary(path, tempPath);
    if (fd < 0) {
        const int err = errno;
        if (existing && (err == EACCES || err == EPERM)) return RewriteInPlace(path, bytes, old);
        throw UnableToWrite(path);
    }
    bool ok = WriteAll(fd, bytes, 0);
    if (ok && existing) {
        ok = ::fchmod(fd, existing->st_mode & 07777) == 0;
        (void)!::fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        throw UnableToWrite(path);
    }
    // The rename itself reaches the disk with the directory.
    const int dirFd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// The store's key prefixes in the order of StoreFieldOrder.
std::span<const std::string_view> StorePrefixes() {
    static const std::vector<std::string_view> prefixes = [] {
        std::vector<std::string_view> v;
        for (const FieldDesc* f : StoreFieldOrder())
            v.emplace_back(f->storePrefix);
        return v;
    }();
    return prefixes;
}

// Names match in any letter case.
bool EqualsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

// A key of the user's section: a plain name ("Count", "LastIndex"), a field's prefix followed by
// a profile position written without leading zeros and with at most ten digits, or neither.
struct StoreKey {
    enum Kind { Plain, Field, Other };
    Kind kind = Other;
    int field = -1; // position in StoreFieldOrder
    uint64_t n = 0; // profile position
};

// Tells the store's keys apart. The store writes them in field order, so the prefix after the
// last one found is tried first.
class StoreKeyMatcher {
  public:
    StoreKey Match(std::string_view key) {
        size_t split = key.size();
        while (split > 0 && key[split - 1] >= '0' && key[split - 1] <= '9')
            --split;
        const size_t digits = key.size() - split;
        if (digits == 0) return {StoreKey::Plain};
        if (split == 0 || digits > 10 || (digits > 1 && key[split] == '0')) return {};
        uint64_t n = 0;
        for (size_t i = split; i < key.size(); ++i)
            n = n * 10 + static_cast<uint64_t>(key[i] - '0');
        const int p = PrefixOf(key.substr(0, split));
        if (p < 0) return {};
        return {StoreKey::Field, p, n};
    }

  private:
    int PrefixOf(std::string_view head) {
        if (SameBytes(prefixes_[expected_], head)) return Found(expected_);
        for (size_t p = 0; p < prefixes_.size(); ++p)
            if (EqualsFolded(head, prefixes_[p])) return Found(p);
        return -1;
    }
    int Found(size_t p) {
        expected_ = p + 1 == prefixes_.size() ? 0 : p + 1;
        return static_cast<int>(p);
    }

    const std::span<const std::string_view> prefixes_ = StorePrefixes();
    size_t expected_ = 0;
};

// Fills the profiles while the store is read, in one pass: the first of each key counts, keys
// of profiles beyond "Count" (or the cap) are ignored, and missing keys get their read defaults
// at the end. Keys met before "Count" wait in a list until it is known.
class ProfileReader {
  public:
    explicit ProfileReader(TConfigCollection& configs)
        : configs_(configs), base_(configs.Count()), fields_(StoreFieldOrder()) {
        // One bit a field in the masks below.
        if (fields_.size() > 64) throw std::logic_error("more store fields than a mask holds");
    }

    void MarkerEntry(std::string_view key, std::string_view value) {
        if (markerSeen_ || !EqualsFolded(key, kMarkerKey)) return;
        markerSeen_ = true;
        hasMarker_ = value == kMarker;
    }

    void ProfileEntry(std::string_view key, std::string_view value) {
        const StoreKey k = keys_.Match(key);
        if (k.kind == StoreKey::Plain) {
            if (!countSeen_ && EqualsFolded(key, "Count")) {
                countSeen_ = true;
                count_ = ParseStoreInteger(value, -1);
                MakeProfiles(count_ < 1 ? 0 : std::min(count_, kMaxProfiles));
            } else if (!lastSeen_ && EqualsFolded(key, "LastIndex")) {
                lastSeen_ = true;
                last_ = ParseStoreInteger(value, 0);
            }
            return;
        }
        if (k.kind != StoreKey::Field) return;
        const uint64_t n = k.n;
        const int p = k.field;
        if (n >= static_cast<uint64_t>(countSeen_ ? toRead_ : kMaxProfiles)) return;
        if (!countSeen_) {
            early_.push_back({static_cast<int32_t>(n), p, std::string(value)});
            return;
        }
        uint64_t& seen = seen_[n];
        const uint64_t bit = uint64_t{1} << p;
        if (seen & bit) return;
        seen |= bit;
        Assign(static_cast<int32_t>(n), p, value);
    }

    bool HasMarker() const { return hasMarker_; }
    int32_t Count() const { return countSeen_ ? count_ : -1; }
    int32_t LastIndex() const { return last_; }

    // Takes back the profiles made for a store that turned out to be no store of ours.
    void Discard() {
        for (int i = configs_.Count() - 1; i >= base_; --i)
            configs_.Delete(i);
    }

    // Keys that came before "Count" precede every other one in the file, so they win; then
    // every key still missing gets its read default.
    void Finish() {
        std::vector<uint64_t> early(static_cast<size_t>(toRead_), 0);
        for (const Early& e : early_) {
            if (e.n >= toRead_) continue;
            const uint64_t bit = uint64_t{1} << e.p;
            if (early[e.n] & bit) continue;
            early[e.n] |= bit;
            seen_[e.n] |= bit;
            Assign(e.n, e.p, e.value);
        }
        const uint64_t all =
            fields_.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << fields_.size()) - 1;
        for (int32_t n = 0; n < toRead_; ++n) {
            if (seen_[n] == all) continue;
            TConfigItem& item = configs_.Items(base_ + n);
            for (size_t p = 0; p < fields_.size(); ++p) {
                if (seen_[n] & (uint64_t{1} << p)) continue;
                const FieldDesc* f = fields_[p];
                switch (f->kind) {
                case FieldKind::Boolean:
                    f->Bool(item) = f->readDefaultInt == 1;
                    break;
                case FieldKind::Integer:
                    f->Int(item) = f->readDefaultInt;
                    break;
                case FieldKind::Text:
                    if (f->readDefaultText)
                        f->Text(item) = f->readDefaultText;
                    else
                        f->Text(item) = "New (" + std::to_string(n) + ")";
                    break;
                }
            }
        }
    }

  private:
    struct Early {
        int32_t n;
        int p;
        std::string value; // the piece of the file it came from is gone by the end
    };

    void MakeProfiles(int32_t count) {
        toRead_ = count;
        seen_.assign(static_cast<size_t>(count), 0);
        for (int32_t n = 0; n < count; ++n)
            configs_.Add();
    }

    void Assign(int32_t n, int p, std::string_view value) {
        const FieldDesc* f = fields_[static_cast<size_t>(p)];
        TConfigItem& item = configs_.Items(base_ + n);
        switch (f->kind) {
        case FieldKind::Boolean:
            f->Bool(item) = ParseStoreInteger(value, f->readDefaultInt) == 1;
            break;
        case FieldKind::Integer:
            f->Int(item) = ParseStoreInteger(value, f->readDefaultInt);
            break;
        case FieldKind::Text:
            f->Text(item) = value;
            break;
        }
    }

    TConfigCollection& configs_;
    const int base_;
    const std::span<const FieldDesc* const> fields_;
    bool markerSeen_ = false, hasMarker_ = false;
    bool countSeen_ = false, lastSeen_ = false;
    int32_t count_ = -1, last_ = 0, toRead_ = 0;
    std::vector<uint64_t> seen_; // per profile: the fields whose key was met
    std::vector<Early> early_;
    StoreKeyMatcher keys_;
};

// Gives the save's values while the old store is copied: the marker, "Count", "LastIndex" and
// the keys of every profile. The first of each key is rewritten, later ones stay as they are,
// and keys of profiles at or above the count are left alone; what the file lacks is added.
class ProfileWriter final : public IniFile::SectionEditor {
  public:
    ProfileWriter(const TConfigCollection& configs, int32_t lastIndex)
        : configs_(configs), fields_(StoreFieldOrder()), prefixes_(StorePrefixes()),
          seen_(static_cast<size_t>(configs.Count()), 0) {
        if (fields_.size() > 64) throw std::logic_error("more store fields than a mask holds");
        Decimal(configs.Count(), count_);
        Decimal(lastIndex, last_);
    }

    std::optional<std::string_view> Rewrite(int which, std::string_view key) override {
        if (which == 0) {
            if (appSeen_ || !EqualsFolded(key, kMarkerKey)) return std::nullopt;
            appSeen_ = true;
            return kMarker;
        }
        const StoreKey k = keys_.Match(key);
        if (k.kind == StoreKey::Plain) {
            if (!countSeen_ && EqualsFolded(key, "Count")) {
                countSeen_ = true;
                return count_.View();
            }
            if (!lastSeen_ && EqualsFolded(key, "LastIndex")) {
                lastSeen_ = true;
                return last_.View();
            }
            return std::nullopt;
        }
        if (k.kind != StoreKey::Field || k.n >= seen_.size()) return std::nullopt;
        const uint64_t n = k.n;
        const int p = k.field;
        uint64_t& seen = seen_[n];
        const uint64_t bit = uint64_t{1} << p;
        if (seen & bit) return std::nullopt;
        seen |= bit;
        return Value(static_cast<int>(n), static_cast<size_t>(p));
    }

    void AddKeys(int which, IniFile::KeyAdder& add) override {
        if (which == 0) {
            if (!appSeen_) add.Add(kMarkerKey, kMarker);
            return;
        }
        if (!countSeen_) add.Add("Count", count_.View());
        if (!lastSeen_) add.Add("LastIndex", last_.View());
        const uint64_t all =
            fields_.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << fields_.size()) - 1;
        char name[160];
        for (size_t n = 0; n < seen_.size(); ++n) {
            if (seen_[n] == all) continue;
            char digits[16];
            const auto r = std::to_chars(digits, digits + sizeof digits, n);
            const size_t len = static_cast<size_t>(r.ptr - digits);
            for (size_t p = 0; p < fields_.size(); ++p) {
                if (seen_[n] & (uint64_t{1} << p)) continue;
                const std::string_view prefix = prefixes_[p];
                std::memcpy(name, prefix.data(), prefix.size());
                std::memcpy(name + prefix.size(), digits, len);
                add.Add(std::string_view(name, prefix.size() + len), Value(static_cast<int>(n), p));
            }
        }
    }

  private:
    struct Number {
        char text[16];
        size_t size = 0;
        std::string_view View() const { return std::string_view(text, size); }
    };
    static void Decimal(int32_t v, Number& into) {
        const auto r = std::to_chars(into.text, into.text + sizeof into.text, v);
        into.size = static_cast<size_t>(r.ptr - into.text);
    }

    // Valid until the next call.
    std::string_view Value(int n, size_t p) {
        const FieldDesc* f = fields_[p];
        const TConfigItem& item = configs_.Items(n);
        switch (f->kind) {
        case FieldKind::Boolean:
            return f->Bool(item) ? "1" : "0";
        case FieldKind::Integer:
            Decimal(f->Int(item), number_);
            return number_.View();
        case FieldKind::Text:
            break;
        }
        return f->Text(item);
    }

    const TConfigCollection& configs_;
    const std::span<const FieldDesc* const> fields_;
    const std::span<const std::string_view> prefixes_;
    std::vector<uint64_t> seen_; // per profile: the fields whose key was met
    bool appSeen_ = false, countSeen_ = false, lastSeen_ = false;
    Number count_, last_, number_;
    StoreKeyMatcher keys_;
};

} // namespace

std::string StorePathFromExe(const std::string& exePath) {
    const size_t slash = exePath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name(exePath.data() + nameStart, exePath.size() - nameStart);
    const size_t keep = name.size() > 3 ? name.size() - 3 : 0;
    return exePath.substr(0, nameStart) + std::string(name.substr(0, keep)) + "ini";
}

std::string MakeUserSuffix(const std::optional<std::string>& logonName) {
    return logonName ? "_" + *logonName : std::string();
}

std::optional<std::string> LoadConfigs(const std::string& storePath, const std::string& userSuffix,
                                       TConfigCollection& configs, int32_t& lastIndex) {
    try {
        ProfileReader reader(configs);
        const std::string configsSection = "Configs" + userSuffix;
        const std::string_view sections[] = {kMarkerSection, configsSection};
        IniFile::SectionScan scan(
            sections,
            [](void* context, int which, std::string_view key, std::string_view value) {
                auto* r = static_cast<ProfileReader*>(context);
                if (which == 0)
                    r->MarkerEntry(key, value);
                else
                    r->ProfileEntry(key, value);
            },
            &reader);
        try {
            ScanFile(storePath, scan);
        } catch (...) {
            // A store that cannot be read whole gives no profiles at all.
            reader.Discard();
            throw;
        }
        if (!reader.HasMarker()) {
            reader.Discard();
            configs.Add();
            return std::nullopt;
        }
        lastIndex = reader.LastIndex();
        const int32_t count = reader.Count();
        if (count < 1) {
            configs.Add();
            return std::nullopt;
        }
        reader.Finish();
        const int32_t toRead = std::min(count, kMaxProfiles);
        if (count > toRead)
            return "\"Count\" asks for " + std::to_string(count) +
                   " profiles, more than the store may hold; the first " + std::to_string(toRead) +
                   " were read";
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::string SavedStoreBytes(std::string_view old, const std::string& userSuffix,
                            const TConfigCollection& configs, int32_t lastIndex) {
    ProfileWriter writer(configs, lastIndex);
    const std::string configsSection = "Configs" + userSuffix;
    const std::string_view sections[] = {kMarkerSection, configsSection};
    std::string bytes;
    // At some 25 bytes a key the output rarely regrows, even where the old store lacks keys.
    IniFile::Edit(old, sections, writer, bytes,
                  static_cast<size_t>(configs.Count()) * StorePrefixes().size() * 26 + 256);
    return bytes;
}

std::optional<std::string> SaveConfigs(const std::string& storePath, const std::string& userSuffix,
                                       const TConfigCollection& configs, int32_t lastIndex) {
    try {
        // A link to the store stays a link: the file it names is the one replaced.
        std::string path = storePath;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (char* real = ::realpath(storePath.c_str(), nullptr)) {
                path = real;
                std::free(real);
            }
        }
        const bool exists = ::stat(path.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) throw UnableToWrite(storePath);
        if (exists && (!S_ISREG(st.st_mode) || IsReadOnlyFile(path)))
            throw UnableToWrite(storePath);

        // A store that cannot be read whole is never replaced: its other sections would be lost.
        FileBytes oldBytes;
        if (exists) {
            try {
                std::optional<FileBytes> bytes = ReadWholeFile(path);
                if (!bytes) throw UnableToWrite(storePath);
                oldBytes = std::move(*bytes);
            } catch (const InOutError&) {
                throw UnableToWrite(storePath);
            }
        }
        const std::string_view old = oldBytes.View();
        const std::string bytes = SavedStoreBytes(old, userSuffix, configs, lastIndex);
        try {
            ReplaceStore(path, bytes, old, exists ? &st : nullptr);
        } catch (const UnableToWrite&) {
            throw UnableToWrite(storePath);
        }
        return std::nullopt;
    } catch (const UnableToWrite& e) {
        return std::string(e.what());
    } catch (const std::exception&) {
        // Out of memory or a store too large to hold: the old file was not touched.
        return "Unable to write to " + storePath;
    }
}

std::string ReadErrorText(const std::string& storePath, const std::string& message) {
    return "Error by reading .INI file!\r\"" + storePath + "\"\r" + message;
}

std::string WriteErrorText(const std::string& storePath, const std::string& message) {
    return "Error by writing .INI file!\r\"" + storePath + "\"\r" + message;
}

} // namespace vfe
