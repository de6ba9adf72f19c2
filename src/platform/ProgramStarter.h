// Starting a program file as the Windows shell opens it: detached (never waited for, no zombie
// left), no shell, in the current directory; a Windows program through Wine. The launch sequence
// talks to this interface so tests can record starts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vfe {

// A program file and how it runs: a Windows program (one that begins with the DOS header's "MZ")
// runs through Wine, any other file is executed itself.
struct ProgramFile {
    // As the directory holds it: a name of the current directory ("varnok.exe", "VARNOK.EXE")
    // or a path with a directory part.
    std::string path;
    bool windows = false;

    // The file at path, told by its first two bytes; not a Windows program when it cannot be read.
    static ProgramFile At(std::string path);
};

// How a watched program ended: its exit status, or the signal that ended it.
struct ProgramEnd {
    bool bySignal = false;
    int value = 0;
};

// A started program its starter's caller watches instead of the background reaper: Fd() becomes
// readable when it ends (a pidfd, for an event loop; -1 where none could be had, and Wait still
// works), and Reap then collects it. One that goes
// before it ended is handed to the reaper, so that it runs on and leaves no zombie.
class WatchedProgram {
  public:
    WatchedProgram(pid_t pid, int pidfd) : pid_(pid), fd_(pidfd) {}
    WatchedProgram(const WatchedProgram&) = delete;
    WatchedProgram& operator=(const WatchedProgram&) = delete;
    ~WatchedProgram();
    pid_t Pid() const { return pid_; }
    int Fd() const { return fd_; }
    // Its end once it has ended (collected then), else none; never blocks.
    std::optional<ProgramEnd> Reap();
    // Waits for its end, taking EINTR as a reason to call interrupted and wait on.
    ProgramEnd Wait(void (*interrupted)() = nullptr);

  private:
    pid_t pid_;
    int fd_;
    std::optional<ProgramEnd> end_;
};

// Why a start failed: the program could not be made to run at all. A program that runs and then
// fails is not a failed start.
struct StartFailure {
    enum class Reason {
        NoWine,        // a Windows program, and no "wine" on PATH
        WineFailed,    // "wine" was found but could not be executed
        ProgramFailed, // the program itself could not be executed (or found on PATH)
    };
    Reason reason = Reason::ProgramFailed;
    // The program as the user knows it: "varnok.exe" (the file's path as given) also when it
    // was to run through Wine.
    std::string program;
    // The file that was to be executed: the wine found on PATH, or the program's path.
    std::string executable;
    // errno of the start; 0 for NoWine.
    int error = 0;
};

class ProgramStarter {
  public:
    virtual ~ProgramStarter() = default;
    // Starts the file with args (which exclude the program). The outcome is not reported.
    virtual void Start(const ProgramFile& program, const std::vector<std::string>& args) = 0;
    // For the next start: where the program's standard output and error go (an open file the
    // caller keeps; -1, this process's own), and whether the caller watches it (TakeStarted).
    // A starter that starts nothing real ignores both.
    virtual void PrepareNextStart(int outputFd, bool watch) {
        (void)outputFd;
        (void)watch;
    }
    // The program the last prepared start started, when it was to be watched.
    virtual std::unique_ptr<WatchedProgram> TakeStarted() { return nullptr; }
    // Why a start of the file with args would fail at once (no Wine, no execute permission),
    // found without starting or changing anything; none when it would go ahead. A starter that
    // starts nothing real finds nothing.
    virtual std::optional<StartFailure> Check(const ProgramFile& program,
                                              const std::vector<std::string>& args) {
        (void)program;
        (void)args;
        return std::nullopt;
    }
};

// One plain sentence for the user that names the program and the cause, e.g. "Cannot start
// varnok.exe: permission denied (it needs the execute permission)."
std::string StartFailureText(const StartFailure& failure);

// The Wine prefix a Windows program in dir belongs to: the nearest directory above dir, after
// resolving dir, that holds a regular file "system.reg" and a directory "drive_c" that dir lies
// inside; nullopt outside any prefix.
std::optional<std::string> WinePrefixOf(const std::string& dir);

// What a start runs, the same for both starters.
//
// A Windows program runs as "wine <path> <args>", with wine found on PATH. When the program lies
// inside a Wine prefix, the program's environment gets WINEPREFIX set to it, unless this process
// has a non-empty WINEPREFIX already: that is the user's choice. An empty one names no prefix and
// is replaced. Any other file is executed itself ("./varnok.exe" for a name without a directory).
struct StartCommand {
    std::string executable;        // the file executed: the wine found on PATH, or the program
    std::vector<std::string> argv; // "wine", the program's path, args; or "./varnok.exe", args
    // The prefix set in the program's environment; none when the environment stays as it is.
    std::optional<std::string> winePrefix;
};

// The command that starts program with args, or why it cannot start: no wine on PATH, a program
// file that is not there or has no execute permission for this process. Changes nothing.
std::optional<StartFailure> PrepareStart(const ProgramFile& program,
                                         const std::vector<std::string>& args,
                                         StartCommand& command);

// The real starter: posix_spawn, detached, in the current directory.
class DetachedStarter : public ProgramStarter {
  public:
    void Start(const ProgramFile& program, const std::vector<std::string>& args) override;
    void PrepareNextStart(int outputFd, bool watch) override {
        outputFd_ = outputFd;
        watch_ = watch;
    }
    std::unique_ptr<WatchedProgram> TakeStarted() override { return std::move(started_); }
    std::optional<StartFailure> Check(const ProgramFile& program,
                                      const std::vector<std::string>& args) override {
        StartCommand command;
        return PrepareStart(program, args, command);
    }
    // The same start, with the failure of the start itself returned instead of dropped.
    std::optional<StartFailure> TryStart(const ProgramFile& program,
                                         const std::vector<std::string>& args);

  private:
    int outputFd_ = -1;
    bool watch_ = false;
    std::unique_ptr<WatchedProgram> started_;
};

} // namespace vfe
