// The detached starter: posix_spawnp (no shell), and one background thread that reaps exactly
// the programs started here, so the caller never blocks, no zombie is left and no SIGCHLD
// handler is touched (the toolkit's own process handling keeps working).
#include "platform/ProgramStarter.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace vfe {

namespace {

void ReapBlocking(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Watches the started programs through their pidfds in one epoll set and reaps each one as it
// ends. One thread for the process, which adding a program does not even wake: a thread or a
// wake-up per start would cost more than the spawn itself.
class Reaper {
  public:
    // Null when no epoll set or no thread can be made.
    static Reaper* Get() {
        static Reaper* reaper = Make();
        return reaper;
    }

    // False when pid cannot be watched (no pidfds here); the caller then reaps it another way.
    bool Watch(pid_t pid) {
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 =
            (static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32) | static_cast<uint32_t>(fd);
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            return false;
        }
        return true;
    }

  private:
    static Reaper* Make() {
        int epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll < 0) return nullptr;
        auto* reaper = new Reaper(epoll); // Lives as long as the process, as its thread does.
        try {
            std::thread(&Reaper::Run, reaper).detach();
        } catch (const std::system_error&) {
            delete reaper;
            ::close(epoll);
            return nullptr;
        }
        return reaper;
    }

    explicit Reaper(int epoll) : epoll_(epoll) {}

    void Run() {
        epoll_event events[16];
        for (;;) {
            int n = ::epoll_wait(epoll_, events, 16, -1);
            for (int i = 0; i < n; ++i) {
                const pid_t pid = static_cast<pid_t>(events[i].data.u64 >> 32);
                const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                ::close(fd);
                ReapBlocking(pid); // Already ended: returns at once.
            }
        }
    }

    int epoll_;
};

} // namespace

void DetachedStarter::Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Made before the spawn, so that the first start's thread does not compete with the child.
    Reaper* reaper = Reaper::Get();

    // The game gets default signal dispositions and an empty mask, whatever this process blocks
    // or ignores, and a process group of its own, so that job-control signals aimed at the
    // launcher (Ctrl+C in its terminal) do not reach it.
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return; // Not reported; a failed exec has already been reaped by the library.
    if (reaper && reaper->Watch(pid)) return;
    try {
        std::thread(ReapBlocking, pid).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie only until this process ends.
    }
}

} // namespace vfe
