// Who runs the launcher and where its executable lies.
#pragma once

#include <optional>
#include <string>

namespace vfe {

// The logon name of the real user id (passwd entry); none when there is no entry or the name
// has 256 bytes or more (it would not fit the 256-character buffer of the Windows call).
std::optional<std::string> LogonName();

// The full path of the running executable (/proc/self/exe).
std::string OwnExecutablePath();

} // namespace vfe
