// Starting another program: detached (never waited for, no zombie left), no shell, in the
// current directory. The launch sequence talks to this interface so tests can record starts.
#pragma once

#include <string>
#include <vector>

namespace vfe {

class ProgramStarter {
  public:
    virtual ~ProgramStarter() = default;
    // program is a path ("./varnok.exe") or a name looked up on PATH ("wine"); args exclude it.
    // The outcome is not reported.
    virtual void Start(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The real starter: posix_spawn, detached, in the current directory.
class DetachedStarter : public ProgramStarter {
  public:
    void Start(const std::string& program, const std::vector<std::string>& args) override;
};

}  // namespace vfe
