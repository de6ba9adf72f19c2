// Where a player who started the game from a menu entry, Steam or Lutris sees what went wrong:
// no terminal shows stderr there, so the failure also goes to a desktop notification and to a
// log in the user's state directory.
#pragma once

#include <string>

namespace vfe {

// Appends "time summary: body" to the log (always), and, when stderr is no terminal, shows
// summary and body as a desktop notification. Writes nothing to stderr itself; a missing
// notification service or an unwritable log is no failure. Texts in UTF-8 (other bytes are
// shown as their Latin-1 characters).
void TellPlayer(const std::string& summary, const std::string& body);

// The log: ${XDG_STATE_HOME:-~/.local/state}/VarnokFE/varnok-run.log; empty without a home.
std::string PlayerLogPath();

} // namespace vfe
