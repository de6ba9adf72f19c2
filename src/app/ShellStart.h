// The game start as the Windows shell does it: the real detached start, and a message box owned
// by the main window when the start itself fails. The launch sequence never sees the failure.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/MainEnv.h"
#include "platform/ProgramStarter.h"

namespace vfe {

class TShellStarter : public ProgramStarter {
  public:
    explicit TShellStarter(TDialogs& dialogs) : dialogs_(dialogs) {}
    // The window that owns the box; the main window is made after its environment.
    void SetOwner(QWidget* owner) { owner_ = owner; }
    void Start(const ProgramFile& program, const std::vector<std::string>& args) override;
    void PrepareNextStart(int outputFd, bool watch) override {
        starter_.PrepareNextStart(outputFd, watch);
    }
    std::unique_ptr<WatchedProgram> TakeStarted() override { return starter_.TakeStarted(); }
    std::optional<StartFailure> Check(const ProgramFile& program,
                                      const std::vector<std::string>& args) override {
        return starter_.Check(program, args);
    }

  private:
    DetachedStarter starter_;
    TDialogs& dialogs_;
    QPointer<QWidget> owner_;
};

} // namespace vfe
