// Starting a program file as the Windows shell opens it: detached (never waited for, no zombie
// left), no shell, in the current directory; a Windows program through Wine. The launch sequence
// talks to this interface so tests can record starts. A second starter execs the program in this
// process's place, for the companion command.
#pragma once

#include <optional>
#include <string>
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

class ProgramStarter {
  public:
    virtual ~ProgramStarter() = default;
    // Starts the file with args (which exclude the program). The outcome is not reported.
    virtual void Start(const ProgramFile& program, const std::vector<std::string>& args) = 0;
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
    // The same start, with the failure of the start itself returned instead of dropped.
    std::optional<StartFailure> TryStart(const ProgramFile& program,
                                         const std::vector<std::string>& args);
};

// The starter whose program takes this process's place (execve, no shell), so that whoever
// started this process sees the program's life and its exit status. The process keeps its
// process group, signal mask and ignored signals, as a shell's exec leaves them. Start returns
// only when the start failed.
class ExecStarter : public ProgramStarter {
  public:
    void Start(const ProgramFile& program, const std::vector<std::string>& args) override;
    // Why the last Start returned.
    const std::optional<StartFailure>& Failure() const { return failure_; }

  private:
    std::optional<StartFailure> failure_;
};

} // namespace vfe
