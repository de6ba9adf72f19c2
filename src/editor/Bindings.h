// The binding table of the settings pages: which control edits which profile field. Select and
// save both walk it; the kind of the control decides how the value travels.
#pragma once

#include <span>

namespace vfe {

// The seven settings pages, in the order of their tabs.
enum class SettingsPage { General, Additional, Chat, Mouse, Joystick, Keys, Wad };
inline constexpr int kSettingsPageCount = 7;

struct ControlBinding {
    SettingsPage page;   // the page the control stands on
    const char* control; // objectName() of the settings control
    const char* field;   // FieldDesc::name of the profile field
};

// The 48 pairs, page by page; the WAD list comes last, as select sets it last.
std::span<const ControlBinding> SettingsBindings();

} // namespace vfe
