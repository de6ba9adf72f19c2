// The menu entries of varnok-run: "NAME - Varnok", which starts varnok-run of one game directory
// with one profile. Quoted and escaped by freedesktop.org's desktop entry rules, as install.sh
// writes the launcher's own entry. The window keeps them right when it renames or deletes a
// profile, so they are made and found here, below both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vfe {

// One entry varnok-run made for a game directory.
struct MenuEntry {
    std::string path;   // its file
    int32_t index = -1; // the profile's position; -1 for an entry made by name alone
    std::string name;   // the profile's name in UTF-8
};

// The entry's file in dataHome/applications: "varnok-run-<name's letters>-<hash>.desktop", the
// hash over the game directory, the position and the name, so that each profile has one entry
// of its own, also where names repeat. name is the profile's name in UTF-8.
std::string DesktopEntryPath(const std::string& dataHome, const std::string& gameDir, int32_t index,
                             const std::string& name);

// The entry that starts program (varnok-run's own path, in gameDir) with the profile at index,
// which varnok-run checks is still named name.
std::string DesktopEntryText(const std::string& gameDir, const std::string& program, int32_t index,
                             const std::string& name);

// Writes that entry at DesktopEntryPath (creating the folders): 0, or the errno.
int WriteDesktopEntry(const std::string& dataHome, const std::string& gameDir, int32_t index,
                      const std::string& name);

// The entries in dataHome/applications that start varnok-run of gameDir.
std::vector<MenuEntry> DesktopEntriesOf(const std::string& dataHome, const std::string& gameDir);

// After the window renamed the profile at index to name (UTF-8): its entries start it by the
// new name.
void DesktopEntriesAfterRename(const std::string& dataHome, const std::string& gameDir,
                               int32_t index, const std::string& name);
// After the window deleted the profile at index: its entries go, and those of the profiles after
// it follow them to their new positions.
void DesktopEntriesAfterDelete(const std::string& dataHome, const std::string& gameDir,
                               int32_t index);

} // namespace vfe
