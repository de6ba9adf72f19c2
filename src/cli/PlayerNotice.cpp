// The notification goes through libnotify to the freedesktop notification service. libnotify
// and the GLib it brings are loaded only when a notification is to be shown: linked, the dynamic
// loader's work on them tripled the time of every start (2.2 to 7.2 ms, VarnokRunBench).
#include "cli/PlayerNotice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <libnotify/notify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/Text.h"
#include "platform/FileIo.h"
#include "profiles/ProfileStore.h"

namespace vfe {

namespace {

// Past this size the log becomes varnok-run.log.1 (the one before goes), so two files bound it.
constexpr off_t kLogLimit = 256 * 1024;

void AppendToLog(const std::string& line) {
    const std::string path = PlayerLogPath();
    if (path.empty()) return;
    // Private to the user, like every directory it makes.
    MakeDirectories(DirectoryOf(path), 0700);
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

// The functions used, typed by libnotify's and GLib's own declarations.
struct Library {
    decltype(&notify_init) init;
    decltype(&notify_uninit) uninit;
    decltype(&notify_notification_new) create;
    decltype(&notify_notification_set_urgency) setUrgency;
    decltype(&notify_notification_set_hint) setHint;
    decltype(&notify_notification_show) show;
    decltype(&g_variant_new_string) string;
    decltype(&g_error_free) freeError;
    decltype(&g_object_unref) unref;
};

template <typename F> bool Find(void* handle, const char* name, F& f) {
    f = reinterpret_cast<F>(::dlsym(handle, name));
    return f != nullptr;
}

void Notify(const std::string& summary, const std::string& body) {
    // The library's run-time name (Debian's libnotify4); it stays loaded until the exit.
    void* handle = ::dlopen("libnotify.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    Library l{};
    if (!Find(handle, "notify_init", l.init) || !Find(handle, "notify_uninit", l.uninit) ||
        !Find(handle, "notify_notification_new", l.create) ||
        !Find(handle, "notify_notification_set_urgency", l.setUrgency) ||
        !Find(handle, "notify_notification_set_hint", l.setHint) ||
        !Find(handle, "notify_notification_show", l.show) ||
        !Find(handle, "g_variant_new_string", l.string) ||
        !Find(handle, "g_error_free", l.freeError) || !Find(handle, "g_object_unref", l.unref))
        return;
    if (!l.init("varnok-run")) return;
    NotifyNotification* n =
        l.create(ValidUtf8(summary).c_str(), Escaped(ValidUtf8(body)).c_str(), "varnok-front-end");
    l.setUrgency(n, NOTIFY_URGENCY_CRITICAL);
    l.setHint(n, "desktop-entry", l.string("varnok-front-end"));
    GError* error = nullptr;
    if (!l.show(n, &error) && error) l.freeError(error);
    l.unref(n);
    l.uninit();
}

} // namespace

std::string PlayerLogPath() {
    const std::string dir = VarnokStateDirectory();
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
