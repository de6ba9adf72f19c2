// The 48 pairs of settings control and profile field.
#include "editor/Bindings.h"

#include <array>

namespace vfe {

namespace {

constexpr std::array<ControlBinding, 48> kBindings = {{
    // General
    {"chGrabMouse", "GrabMouse"},
    {"chNoVertMouse", "NoVertMouse"},
    {"chHiColor", "HiColor"},
    {"chNoSound", "NoSound"},
    {"chNoMusic", "NoMusic"},
    {"chWavOnly", "WavOnly"},
    {"chPrimarySound", "PrimarySound"},
    {"ScrWidth", "Width"},
    {"ScrHeight", "Height"},
    {"PixMultiplier", "PixelMultiply"},
    // Additional
    {"SfxVolume", "SfxVolume"},
    {"MusicVolume", "MusicVolume"},
    {"Gamma", "GammaCorrection"},
    {"HighDetails", "HighDetails"},
    {"ShowMessages", "ShowMessages"},
    {"Channels", "SoundChannels"},
    {"ScrBlocks", "ScreenBlocks"},
    // Chat
    {"Macro0", "Macro0"},
    {"Macro1", "Macro1"},
    {"Macro2", "Macro2"},
    {"Macro3", "Macro3"},
    {"Macro4", "Macro4"},
    {"Macro5", "Macro5"},
    {"Macro6", "Macro6"},
    {"Macro7", "Macro7"},
    {"Macro8", "Macro8"},
    {"Macro9", "Macro9"},
    // Mouse
    {"Sensitivity", "MouseSensitivity"},
    {"UseMouse", "UseMouse"},
    {"FireButton", "FireButton"},
    {"ForwardButton", "ForwardButton"},
    {"StrafeButton", "StrafeButton"},
    // Joystick
    {"UseJoystick", "UseJoystick"},
    {"JoyFire", "JoyFire"},
    {"JoyUse", "JoyUse"},
    {"JoyStrafe", "JoyStrafe"},
    {"JoySpeed", "JoySpeed"},
    // Keys
    {"KeyUp", "KeyUp"},
    {"KeyDown", "KeyDown"},
    {"KeyLeft", "KeyLeft"},
    {"KeyRight", "KeyRight"},
    {"KeyFire", "KeyFire"},
    {"KeyUse", "KeyUse"},
    {"KeySpeed", "KeySpeed"},
    {"KeyStrafe", "KeyStrafe"},
    {"StrafeRight", "StrafeRight"},
    {"StrafeLeft", "StrafeLeft"},
    // WAD
    {"Wad", "Wad"},
}};

} // namespace

std::span<const ControlBinding> SettingsBindings() {
    return kBindings;
}

} // namespace vfe
