// The log of the last run: every game's standard output and error go to last-run.log in the
// user's state directory (the run before kept as last-run.1.log), and a game that ends badly
// soon after its start is told in words with the last lines of its output.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/FileIo.h"
#include "platform/ProgramStarter.h"

namespace vfe {

// <state directory>/last-run.log; empty when there is no state directory.
std::string LastRunLogPath();

// The log of the next run. Its file is made before the game starts, without a name yet, so that
// the start waits for one call only; Name then keeps the last log as last-run.1.log and gives
// this one the name last-run.log. Where a file without a name cannot be made, Open names it at
// once.
class RunLog {
  public:
    static RunLog Open();
    // The file for the game's output; invalid when none could be made, and the game then writes
    // where it would have.
    int Fd() const { return fd_.Get(); }
    void Name();
    // Where this log is now: last-run.log, or last-run.1.log once a later run (the window's or
    // varnok-run's) named its own; empty once it is neither.
    std::string Path() const;

  private:
    FileDescriptor fd_;
    bool named_ = false;
    struct stat file_ {}; // the file named last-run.log: fd_'s, or a copy of what it held
};

// How long after its start a game that ends badly counts as one that failed at once: 5 seconds,
// or the seconds VARNOK_EARLY_FAILURE_SECONDS gives.
double EarlyFailureSeconds();

// "Varnok ended with status 1 after 0.4 seconds." or "Varnok was ended by signal 11
// (Segmentation fault)."
std::string GameEndSentence(const ProgramEnd& end, double seconds);

// The last lines of the log, at most count, without Wine's debug noise (its fixme:, warn: and
// trace: channels, err:ntdll) and without empty lines; each cut to a width a box can show.
std::vector<std::string> LastOutputLines(const std::string& logPath, std::size_t count = 10);

// The text to tell the player when a game ended after seconds: none when it ran longer than
// EarlyFailureSeconds or ended with 0. The sentence, the last lines of its output, and where
// the log lies (both left out for an empty logPath: the log is gone).
std::optional<std::string> EarlyFailureText(const ProgramEnd& end, double seconds,
                                            const std::string& logPath);

} // namespace vfe
