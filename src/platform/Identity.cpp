// The logon name from the passwd entry of the real user id, the executable's own path and the
// user's data and state directories.
#include "platform/Identity.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vfe {

std::optional<std::string> LogonName() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
    for (;;) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_name) return std::nullopt;
        std::string name = found->pw_name;
        // The Windows call fills a buffer of 256 characters, the terminating zero included.
        if (name.empty() || name.size() >= 256) return std::nullopt;
        return name;
    }
}

std::string OwnExecutablePath() {
    std::vector<char> buf(512);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        if (buf.size() >= (1u << 16)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

namespace {

// HOME when it is an absolute path, else the passwd entry's home; empty when neither is.
std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    const passwd* pw = ::getpwuid(::getuid());
    if (pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return {};
}

// The XDG base directory rule: the variable when it holds an absolute path, else the home's
// fallback directory; empty without a home.
std::string BaseDirectory(const char* variable, const char* underHome) {
    const char* set = std::getenv(variable);
    if (set && set[0] == '/') return set;
    const std::string home = HomeDirectory();
    return home.empty() ? home : home + underHome;
}

} // namespace

std::string DataHome() {
    return BaseDirectory("XDG_DATA_HOME", "/.local/share");
}

std::string StateHome() {
    return BaseDirectory("XDG_STATE_HOME", "/.local/state");
}

} // namespace vfe
