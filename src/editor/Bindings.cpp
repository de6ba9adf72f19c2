// The pairs of settings control and profile field, with each control's value in its form
// (building a page checks the two alike) and the ten check boxes on which any key marks the window
// modified (chHiColorKeyDown).
#include "editor/Bindings.h"

#include <array>

namespace vfe {

namespace {

using P = SettingsPage;
// Short name for the flag in the rows below. A row that leaves it out gets OnKeyDown::Nothing from
// the default in ControlBinding, so a new check box does not mark the window on a key press unless
// its row says so.
constexpr OnKeyDown kAnyKeyMarks = OnKeyDown::MarksModified;

// The start type in a row picks the adapter: MakeControlAdapter visits it, and the named field
// must have the type that kind edits, or it throws std::logic_error. Numbers run value, minimum,
// maximum, so Channels with {8, 2, 31} starts at 8 within 2 to 31; a radio group gives selected
// item, then item count, so {2, 3} is the last of three. Attach compares these with the built form
// and throws on a difference, so change the form and its row together. Keep the array size equal
// to the row count: a larger size still compiles but leaves trailing rows with null names.
constexpr std::array<ControlBinding, 48> kBindings = {{
    // General
    {P::General, "chGrabMouse", "GrabMouse", CheckBoxStart{false}, kAnyKeyMarks},
    {P::General, "chNoVertMouse", "NoVertMouse", CheckBoxStart{false}, kAnyKeyMarks},
    {P::General, "chHiColor", "HiColor", CheckBoxStart{false}, kAnyKeyMarks},
    {P::General, "chNoSound", "NoSound", CheckBoxStart{false}, kAnyKeyMarks},
    {P::General, "chNoMusic", "NoMusic", CheckBoxStart{false}, kAnyKeyMarks},
    {P::General, "chWavOnly", "WavOnly", CheckBoxStart{false}, kAnyKeyMarks},
    {P::General, "chPrimarySound", "PrimarySound", CheckBoxStart{false}, kAnyKeyMarks},
    {P::General, "ScrWidth", "Width", SpinEditStart{20, 20, 2048}},
    {P::General, "ScrHeight", "Height", SpinEditStart{20, 20, 2048}},
    {P::General, "PixMultiplier", "PixelMultiply", SpinEditStart{1, 1, 10}},
    // Additional
    {P::Additional, "SfxVolume", "SfxVolume", TrackBarStart{15, 0, 15}},
    {P::Additional, "MusicVolume", "MusicVolume", TrackBarStart{8, 0, 15}},
    {P::Additional, "Gamma", "GammaCorrection", TrackBarStart{2, 0, 5}},
    {P::Additional, "HighDetails", "HighDetails", CheckBoxStart{true}, kAnyKeyMarks},
    {P::Additional, "ShowMessages", "ShowMessages", CheckBoxStart{true}, kAnyKeyMarks},
    {P::Additional, "Channels", "SoundChannels", TrackBarStart{8, 2, 31}},
    {P::Additional, "ScrBlocks", "ScreenBlocks", SpinEditStart{10, 1, 15}},
    // Chat
    {P::Chat, "Macro0", "Macro0", EditStart{""}},
    {P::Chat, "Macro1", "Macro1", EditStart{""}},
    {P::Chat, "Macro2", "Macro2", EditStart{""}},
    {P::Chat, "Macro3", "Macro3", EditStart{""}},
    {P::Chat, "Macro4", "Macro4", EditStart{""}},
    {P::Chat, "Macro5", "Macro5", EditStart{""}},
    {P::Chat, "Macro6", "Macro6", EditStart{""}},
    {P::Chat, "Macro7", "Macro7", EditStart{""}},
    {P::Chat, "Macro8", "Macro8", EditStart{""}},
    {P::Chat, "Macro9", "Macro9", EditStart{""}},
    // Mouse
    {P::Mouse, "Sensitivity", "MouseSensitivity", SpinEditStart{5, 1, 15}},
    {P::Mouse, "UseMouse", "UseMouse", CheckBoxStart{true}, kAnyKeyMarks},
    {P::Mouse, "FireButton", "FireButton", RadioGroupStart{0, 3}},
    {P::Mouse, "ForwardButton", "ForwardButton", RadioGroupStart{2, 3}},
    {P::Mouse, "StrafeButton", "StrafeButton", RadioGroupStart{1, 3}},
    // Joystick
    // Not of the ten: only a real change (a click) marks the window modified.
    {P::Joystick, "UseJoystick", "UseJoystick", CheckBoxStart{false}},
    {P::Joystick, "JoyFire", "JoyFire", RadioGroupStart{0, 4}},
    {P::Joystick, "JoyUse", "JoyUse", RadioGroupStart{3, 4}},
    {P::Joystick, "JoyStrafe", "JoyStrafe", RadioGroupStart{1, 4}},
    {P::Joystick, "JoySpeed", "JoySpeed", RadioGroupStart{2, 4}},
    // Keys
    {P::Keys, "KeyUp", "KeyUp", SpinEditStart{173, 1, 255}},
    {P::Keys, "KeyDown", "KeyDown", SpinEditStart{175, 1, 255}},
    {P::Keys, "KeyLeft", "KeyLeft", SpinEditStart{44, 1, 255}},
    {P::Keys, "KeyRight", "KeyRight", SpinEditStart{46, 1, 255}},
    {P::Keys, "KeyFire", "KeyFire", SpinEditStart{157, 1, 255}},
    {P::Keys, "KeyUse", "KeyUse", SpinEditStart{32, 1, 255}},
    {P::Keys, "KeySpeed", "KeySpeed", SpinEditStart{182, 1, 255}},
    {P::Keys, "KeyStrafe", "KeyStrafe", SpinEditStart{184, 1, 255}},
    {P::Keys, "StrafeRight", "StrafeRight", SpinEditStart{174, 1, 255}},
    {P::Keys, "StrafeLeft", "StrafeLeft", SpinEditStart{172, 1, 255}},
    // WAD
    {P::Wad, "Wad", "Wad", WadListStart{}},
}};

} // namespace

// Callers may keep references to single rows, as TControlAdapter does with its binding_: the table
// has static storage and is constant, so the rows neither move nor change while the program runs.
// Build adapters from these rows and not from a local copy, which would leave that reference
// dangling.
std::span<const ControlBinding> SettingsBindings() {
    // The array converts to a span that carries its length, so nothing is copied and loops over it
    // follow the table's size.
    return kBindings;
}

} // namespace vfe
