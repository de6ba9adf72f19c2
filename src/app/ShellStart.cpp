// The game start with the shell's own box for a start that fails.
#include "app/ShellStart.h"

namespace vfe {

void TShellStarter::Start(const ProgramFile& program, const std::vector<std::string>& args) {
    if (std::optional<StartFailure> failure = starter_.TryStart(program, args))
        // File names and the system's error texts are in the locale's encoding.
        dialogs_.Message(owner_, TDialogs::Icon::None, QString::fromLatin1(kApplicationTitle),
                         QString::fromLocal8Bit(StartFailureText(*failure)));
}

} // namespace vfe
