// The notification goes through libnotify to the freedesktop notification service.
#include "cli/PlayerNotice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <libnotify/notify.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/Text.h"

namespace vfe {

namespace {

// Past this size the log becomes varnok-run.log.1 (the one before goes), so two files bound it.
constexpr off_t kLogLimit = 256 * 1024;

std::string StateDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/VarnokFE";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.local/state/VarnokFE";
}

// Creates the directories of path that are missing, private to the user.
void MakeDirectories(const std::string& path) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        ::mkdir(path.substr(0, at).c_str(), 0700);
        if (at == std::string::npos) break;
    }
}

void AppendToLog(const std::string& line) {
    const std::string path = PlayerLogPath();
    if (path.empty()) return;
    MakeDirectories(path.substr(0, path.rfind('/')));
    if (struct stat st{}; ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                          st.st_size + static_cast<off_t>(line.size()) > kLogLimit)
        ::rename(path.c_str(), (path + ".1").c_str());
    // No link followed, no blocking on a FIFO planted there.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // One write, so that two runs' lines do not interleave.
        [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    }
    ::close(fd);
}

// The notification body may be read as markup by the service.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

void Notify(const std::string& summary, const std::string& body) {
    if (!notify_init("varnok-run")) return;
    NotifyNotification* n = notify_notification_new(
        ValidUtf8(summary).c_str(), Escaped(ValidUtf8(body)).c_str(), "varnok-front-end");
    notify_notification_set_urgency(n, NOTIFY_URGENCY_CRITICAL);
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string("varnok-front-end"));
    GError* error = nullptr;
    if (!notify_notification_show(n, &error) && error) g_error_free(error);
    g_object_unref(G_OBJECT(n));
    notify_uninit();
}

} // namespace

std::string PlayerLogPath() {
    const std::string dir = StateDirectory();
    return dir.empty() ? dir : dir + "/varnok-run.log";
}

void TellPlayer(const std::string& summary, const std::string& body) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // One line each: the body's line breaks become " | ", its other control characters escapes.
    std::string flat;
    for (const char c : body)
        flat += c == '\n' ? std::string(" | ") : std::string(1, c);
    AppendToLog(std::string(stamp) + " " + Escape(summary) + ": " + Escape(flat) + "\n");
    if (!::isatty(STDERR_FILENO)) Notify(summary, body);
}

} // namespace vfe
