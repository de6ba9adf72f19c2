// The menu entries of varnok-run: "NAME - Varnok", which starts varnok-run of one game directory
// with one profile. Quoted and escaped by freedesktop.org's desktop entry rules, as install.sh
// writes the launcher's own entry.
#pragma once

#include <string>

namespace vfe {

// The entry's file in dataHome/applications: "varnok-run-<name's letters>-<hash>.desktop", the
// hash over the game directory and the name, so that each pair has one entry of its own.
// name is the profile's name in UTF-8.
std::string DesktopEntryPath(const std::string& dataHome, const std::string& gameDir,
                             const std::string& name);

// The entry that starts program (varnok-run's own path, in gameDir) with the profile name.
std::string DesktopEntryText(const std::string& gameDir, const std::string& program,
                             const std::string& name);

} // namespace vfe
