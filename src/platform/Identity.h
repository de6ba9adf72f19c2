// Who runs the launcher, where its executable lies and where the user's data and state go.
#pragma once

#include <optional>
#include <string>

namespace vfe {

// The logon name of the real user id (passwd entry); none when there is no entry or the name
// has 256 bytes or more (it would not fit the 256-character buffer of the Windows call).
std::optional<std::string> LogonName();

// The full path of the running executable (/proc/self/exe).
std::string OwnExecutablePath();

// The user's data directory by the XDG base directory rules: XDG_DATA_HOME when it is an
// absolute path, else ~/.local/share (HOME, or the passwd entry's home); empty when there is no
// home. The trash and the menu entries lie there.
std::string DataHome();

// The user's state directory by the same rules: XDG_STATE_HOME, else ~/.local/state. The run's
// log and record and the rescue copies lie below it.
std::string StateHome();

} // namespace vfe
