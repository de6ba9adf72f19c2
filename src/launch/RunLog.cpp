// The log of the last run and the words for a game that failed at once.
#include "launch/RunLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "launch/RunRecord.h"

namespace vfe {

namespace {

constexpr std::size_t kTailBytes = 64 * 1024;
constexpr std::size_t kLineWidth = 160;

bool IsWineNoise(std::string_view line) {
    // Wine's debug lines: "0024:fixme:ntdll:...", "err:ntdll:..." and the like.
    for (std::string_view channel : {"fixme:", "warn:", "trace:", "err:ntdll"}) {
        const std::size_t at = line.find(channel);
        if (at == std::string_view::npos) continue;
        const std::string_view head = line.substr(0, at);
        if (head.find_first_not_of("0123456789abcdef:") == std::string_view::npos) return true;
    }
    return false;
}

} // namespace

std::string LastRunLogPath() {
    const std::string dir = LaunchStateDirectory();
    return dir.empty() ? std::string() : dir + "/last-run.log";
}

namespace {

std::string KeptLogPath(const std::string& path) {
    return path.substr(0, path.size() - 4) + ".1.log";
}

// Keeps the last log as last-run.1.log, so that path is free.
void KeepLastLog(const std::string& path) {
    const std::string before = KeptLogPath(path);
    // Removed first, so that the rename replaces nothing: ext4 flushes a file renamed over
    // another, which the caller would wait for.
    ::unlink(before.c_str());
    ::rename(path.c_str(), before.c_str());
}

FileDescriptor CreateLog(const std::string& path) {
    FileDescriptor fd = OpenFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND, 0600);
    if (!fd && errno == EEXIST)
        fd =
            OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_APPEND | O_NONBLOCK, 0600);
    return fd;
}

} // namespace

RunLog RunLog::Open() {
    RunLog log;
    const std::string path = LastRunLogPath();
    if (path.empty()) return log;
    log.fd_ = OpenFile(DirectoryOf(path), O_TMPFILE | O_RDWR | O_APPEND, 0600);
    if (log.fd_) return log;
    KeepLastLog(path);
    log.fd_ = CreateLog(path);
    log.named_ = true;
    if (log.fd_) (void)::fstat(log.fd_.Get(), &log.file_);
    return log;
}

void RunLog::Name() {
    if (named_ || !fd_) return;
    named_ = true;
    const std::string path = LastRunLogPath();
    KeepLastLog(path);
    // A file without a name gets one through its /proc link, which needs no privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        (void)::fstat(fd_.Get(), &file_);
        return;
    }
    // Named otherwise: a new file with what the game wrote so far, which it goes on writing to
    // the unnamed one; the log then holds its first lines only.
    FileDescriptor named = CreateLog(path);
    std::string bytes;
    if (named && ReadAll(fd_.Get(), bytes) == 0) (void)WriteAll(named.Get(), bytes);
    if (named) (void)::fstat(named.Get(), &file_);
}

std::string RunLog::Path() const {
    const std::string path = LastRunLogPath();
    if (file_.st_ino == 0 || path.empty()) return {};
    for (const std::string& name : {path, KeptLogPath(path)})
        if (struct stat st{}; ::stat(name.c_str(), &st) == 0 && SameFile(st, file_)) return name;
    return {};
}

double EarlyFailureSeconds() {
    if (const char* text = std::getenv("VARNOK_EARLY_FAILURE_SECONDS")) {
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        if (end != text && *end == '\0' && v >= 0) return v;
    }
    return 5.0;
}

std::string GameEndSentence(const ProgramEnd& end, double seconds) {
    char text[160];
    if (end.bySignal) {
        const char* name = ::strsignal(end.value);
        std::snprintf(text, sizeof text, "Varnok was ended by signal %d (%s).", end.value,
                      name ? name : "unknown signal");
    } else {
        std::snprintf(text, sizeof text, "Varnok ended with status %d after %.1f seconds.",
                      end.value, seconds);
    }
    return text;
}

std::vector<std::string> LastOutputLines(const std::string& logPath, std::size_t count) {
    std::vector<std::string> lines;
    FileDescriptor fd = OpenFile(logPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return lines;
    const off_t from = st.st_size > static_cast<off_t>(kTailBytes)
                           ? st.st_size - static_cast<off_t>(kTailBytes)
                           : 0;
    std::string tail(kTailBytes, '\0');
    const ssize_t n = ::pread(fd.Get(), tail.data(), tail.size(), from);
    tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // A first line cut by the start of the tail is no line of its own.
    std::size_t start = from > 0 ? tail.find('\n') + 1 : 0;
    if (start > tail.size()) start = tail.size();
    while (start < tail.size()) {
        std::size_t end = tail.find('\n', start);
        if (end == std::string::npos) end = tail.size();
        std::string line = tail.substr(start, end - start);
        start = end + 1;
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (line.find_first_not_of(" \t") == std::string::npos || IsWineNoise(line)) continue;
        if (line.size() > kLineWidth) line = line.substr(0, kLineWidth - 3) + "...";
        lines.push_back(std::move(line));
    }
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

std::optional<std::string> EarlyFailureText(const ProgramEnd& end, double seconds,
                                            const std::string& logPath) {
    if ((!end.bySignal && end.value == 0) || seconds > EarlyFailureSeconds()) return std::nullopt;
    std::string text = GameEndSentence(end, seconds);
    if (logPath.empty()) return text;
    const std::vector<std::string> lines = LastOutputLines(logPath);
    if (!lines.empty()) {
        text += "\n\n";
        for (const std::string& line : lines)
            text += line + "\n";
    } else {
        text += "\n";
    }
    text += "\nThe game's output is in " + logPath;
    return text;
}

} // namespace vfe
