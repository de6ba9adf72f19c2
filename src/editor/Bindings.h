// The binding table of the settings pages: which control edits which profile field, what the
// control shows before select first fills it (the form's own value), and whether any key pressed
// on it marks the window modified. Select, save and the key-down rule walk it; the kind of
// control, told by the kind of its first value, decides how the value travels.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

namespace vfe {

// The seven settings pages, in the order of their tabs.
enum class SettingsPage { General, Additional, Chat, Mouse, Joystick, Keys, Wad };
inline constexpr int kSettingsPageCount = 7;

// The kinds of settings control, each with what its form sets it to at first. A page not built
// yet knows from these what its controls would show, and so when they would tell a change.
struct CheckBoxStart { // QCheckBox, a flag
    bool checked;
};
struct SpinEditStart { // TSpinEdit, an integer
    int32_t value, minimum, maximum;
};
struct TrackBarStart { // QSlider, an integer
    int32_t value, minimum, maximum;
};
struct RadioGroupStart { // TRadioGroup, an integer: the selected item, -1 for none
    int32_t itemIndex, items;
};
struct EditStart { // QLineEdit, a text
    const char* text;
};
struct WadListStart {}; // TWadList, a text: the current directory, no file selected

using ControlStart = std::variant<CheckBoxStart, SpinEditStart, TrackBarStart, RadioGroupStart,
                                  EditStart, WadListStart>;

// What a key pressed on a control does beside the control's own handling of it.
enum class OnKeyDown : bool { Nothing, MarksModified };

struct ControlBinding {
    SettingsPage page;   // the page the control stands on
    const char* control; // objectName() of the settings control
    const char* field;   // FieldDesc::name of the profile field
    ControlStart start;  // the control's kind and its value in the form
    OnKeyDown keyDown = OnKeyDown::Nothing;
};

// The pairs, page by page; the WAD list comes last, as select sets it last.
std::span<const ControlBinding> SettingsBindings();

} // namespace vfe
