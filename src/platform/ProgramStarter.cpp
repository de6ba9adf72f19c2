// The detached starter: posix_spawn (no shell), and one background thread that reaps exactly
// the programs started here, so the caller never blocks, no zombie is left and no SIGCHLD
// handler is touched (the toolkit's own process handling keeps working).
#include "platform/ProgramStarter.h"

#include "platform/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/stat.h>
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

// The file execvp would run for name: name itself when it holds a slash, else the first
// executable regular file of that name on PATH (an empty entry is the current directory, and
// without PATH the C library's default applies).
std::optional<std::string> FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/bin:/usr/bin";
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        const std::string file = (dir.empty() ? "." : dir) + "/" + name;
        if (IsRegularFile(file) && ::access(file.c_str(), X_OK) == 0) return file;
        if (end == dirs.size()) return std::nullopt;
        start = end + 1;
    }
}

// The argv and environment arrays of a command, for posix_spawn. The environment is this
// process's own, with WINEPREFIX replaced when the command sets one.
class CommandArrays {
  public:
    explicit CommandArrays(const StartCommand& command) {
        argv_.reserve(command.argv.size() + 1);
        for (const std::string& a : command.argv)
            argv_.push_back(const_cast<char*>(a.c_str()));
        argv_.push_back(nullptr);
        if (!command.winePrefix) return;
        prefixEntry_ = "WINEPREFIX=" + *command.winePrefix;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "WINEPREFIX=", 11) != 0) env_.push_back(*e);
        env_.push_back(prefixEntry_.data());
        env_.push_back(nullptr);
    }
    char* const* Argv() const { return argv_.data(); }
    char* const* Envp() const { return env_.empty() ? environ : env_.data(); }

  private:
    std::vector<char*> argv_, env_;
    std::string prefixEntry_;
};

} // namespace

ProgramFile ProgramFile::At(std::string path) {
    ProgramFile file{std::move(path)};
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file;
    char magic[2] = {};
    const ssize_t n = ::read(fd, magic, sizeof magic);
    ::close(fd);
    file.windows = n == 2 && magic[0] == 'M' && magic[1] == 'Z';
    return file;
}

std::string StartFailureText(const StartFailure& failure) {
    const std::string head = "Cannot start " + failure.program + ": ";
    switch (failure.reason) {
    case StartFailure::Reason::NoWine:
        return head + "it is a Windows program, and Wine is not installed (no \"wine\" on PATH). "
                      "Install Debian's package wine and try again.";
    case StartFailure::Reason::WineFailed:
        return head + "Wine (" + failure.executable + ") cannot be run (" +
               std::strerror(failure.error) + ").";
    case StartFailure::Reason::ProgramFailed:
        break;
    }
    switch (failure.error) {
    case EACCES:
    case EPERM:
        return head + "permission denied (it needs the execute permission).";
    case ENOEXEC:
        return head + "it is not a program this system can run.";
    case ENOENT:
        return head + "it, or the interpreter it names, cannot be found.";
    default:
        return head + std::strerror(failure.error) + ".";
    }
}

std::optional<std::string> WinePrefixOf(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path real = fs::canonical(dir, ec);
    if (ec) return std::nullopt;
    // Resolved, the path holds the prefix's drive_c itself (a dosdevices/c: link leads there).
    for (fs::path d = real;; d = d.parent_path()) {
        if (d.filename() == "drive_c" && IsRegularFile((d.parent_path() / "system.reg").string()))
            return d.parent_path().string();
        if (d == d.parent_path()) return std::nullopt;
    }
}

std::optional<StartFailure> PrepareStart(const ProgramFile& program,
                                         const std::vector<std::string>& args,
                                         StartCommand& command) {
    const bool throughWine = program.windows;
    StartFailure failure;
    failure.program = program.path;

    // A name without a directory is a file of the current directory, never one from PATH.
    const std::string name = throughWine                                   ? std::string("wine")
                             : program.path.find('/') == std::string::npos ? "./" + program.path
                                                                           : program.path;
    // Searched here rather than by posix_spawnp, so that a missing Wine is told apart from a
    // Wine that is there and cannot run (a broken wrapper script also gives ENOENT).
    const std::optional<std::string> file = FindProgram(name);
    if (!file) {
        failure.reason =
            throughWine ? StartFailure::Reason::NoWine : StartFailure::Reason::ProgramFailed;
        failure.error = throughWine ? 0 : ENOENT;
        return failure;
    }
    // The exec would refuse it with the same error; known before anything is started.
    if (!throughWine && ::faccessat(AT_FDCWD, file->c_str(), X_OK, AT_EACCESS) != 0) {
        failure.reason = StartFailure::Reason::ProgramFailed;
        failure.executable = *file;
        failure.error = errno;
        return failure;
    }

    command.executable = *file;
    command.argv.clear();
    command.argv.reserve(args.size() + 2);
    command.argv.push_back(name);
    if (throughWine) command.argv.push_back(program.path);
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    // A Windows game installed into a prefix of its own must run with that prefix's drive C:,
    // registry and DLL settings.
    command.winePrefix.reset();
    const char* userPrefix = std::getenv("WINEPREFIX");
    if (throughWine && !(userPrefix && *userPrefix)) {
        const std::string gameDir = std::filesystem::path(program.path).parent_path().string();
        command.winePrefix = WinePrefixOf(gameDir.empty() ? "." : gameDir);
    }
    return std::nullopt;
}

void DetachedStarter::Start(const ProgramFile& program, const std::vector<std::string>& args) {
    (void)TryStart(program, args);
}

std::optional<StartFailure> DetachedStarter::TryStart(const ProgramFile& program,
                                                      const std::vector<std::string>& args) {
    // What PrepareNextStart set holds for this start only, whatever its outcome.
    const int outputFd = std::exchange(outputFd_, -1);
    const bool watch = std::exchange(watch_, false);
    started_.reset();
    StartCommand command;
    if (std::optional<StartFailure> failure = PrepareStart(program, args, command)) return failure;
    const CommandArrays arrays(command);

    // Made before the spawn, so that the first start's thread does not compete with the child.
    Reaper* reaper = Reaper::Get();

    StartFailure failure;
    failure.program = program.path;
    failure.executable = command.executable;
    failure.reason =
        program.windows ? StartFailure::Reason::WineFailed : StartFailure::Reason::ProgramFailed;
    // The game gets default signal dispositions and an empty mask, whatever this process blocks
    // or ignores, and a process group of its own, so that job-control signals aimed at the
    // launcher (Ctrl+C in its terminal) do not reach it.
    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr); rc != 0) {
        failure.reason = StartFailure::Reason::ProgramFailed;
        failure.error = rc;
        return failure;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    // The output goes where the caller says, for this start only.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    }
    pid_t pid = 0;
    // glibc reports a failed exec (ENOENT, EACCES, ENOEXEC ...) here and has reaped the child.
    const int rc = posix_spawn(&pid, command.executable.c_str(), &actions, &attr, arrays.Argv(),
                               arrays.Envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        failure.error = rc;
        return failure;
    }
    if (watch) {
        // Without a pidfd (an older kernel, no descriptor left) the program is still watched
        // through its pid: it runs either way, and the caller must not take it for not started.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        started_ = std::make_unique<WatchedProgram>(pid, fd < 0 ? -1 : fd);
        return std::nullopt;
    }
    if (reaper && reaper->Watch(pid)) return std::nullopt;
    try {
        std::thread(ReapBlocking, pid).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie only until this process ends.
    }
    return std::nullopt;
}

WatchedProgram::~WatchedProgram() {
    if (fd_ >= 0) ::close(fd_);
    if (end_) return;
    if (Reaper* reaper = Reaper::Get(); reaper && reaper->Watch(pid_)) return;
    try {
        std::thread(ReapBlocking, pid_).detach();
    } catch (const std::system_error&) {
    }
}

namespace {

ProgramEnd EndOf(int status) {
    if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
    return {false, WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

} // namespace

std::optional<ProgramEnd> WatchedProgram::Reap() {
    if (end_) return end_;
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == pid_)
        end_ = EndOf(status);
    else if (got < 0)
        end_ = ProgramEnd{}; // collected elsewhere: nothing is known of its end
    return end_;
}

ProgramEnd WatchedProgram::Wait(void (*interrupted)()) {
    if (end_) return *end_;
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid_, &status, 0);
        if (got == pid_) break;
        if (got < 0 && errno == EINTR) {
            if (interrupted) interrupted();
            continue;
        }
        end_ = ProgramEnd{};
        return *end_;
    }
    end_ = EndOf(status);
    return *end_;
}

} // namespace vfe
