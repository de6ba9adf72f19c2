// The 48 pairs of settings control and profile field.
#include "editor/Bindings.h"

#include <array>

namespace vfe {

namespace {

using P = SettingsPage;

constexpr std::array<ControlBinding, 48> kBindings = {{
    // General
    {P::General, "chGrabMouse", "GrabMouse"},
    {P::General, "chNoVertMouse", "NoVertMouse"},
    {P::General, "chHiColor", "HiColor"},
    {P::General, "chNoSound", "NoSound"},
    {P::General, "chNoMusic", "NoMusic"},
    {P::General, "chWavOnly", "WavOnly"},
    {P::General, "chPrimarySound", "PrimarySound"},
    {P::General, "ScrWidth", "Width"},
    {P::General, "ScrHeight", "Height"},
    {P::General, "PixMultiplier", "PixelMultiply"},
    // Additional
    {P::Additional, "SfxVolume", "SfxVolume"},
    {P::Additional, "MusicVolume", "MusicVolume"},
    {P::Additional, "Gamma", "GammaCorrection"},
    {P::Additional, "HighDetails", "HighDetails"},
    {P::Additional, "ShowMessages", "ShowMessages"},
    {P::Additional, "Channels", "SoundChannels"},
    {P::Additional, "ScrBlocks", "ScreenBlocks"},
    // Chat
    {P::Chat, "Macro0", "Macro0"},
    {P::Chat, "Macro1", "Macro1"},
    {P::Chat, "Macro2", "Macro2"},
    {P::Chat, "Macro3", "Macro3"},
    {P::Chat, "Macro4", "Macro4"},
    {P::Chat, "Macro5", "Macro5"},
    {P::Chat, "Macro6", "Macro6"},
    {P::Chat, "Macro7", "Macro7"},
    {P::Chat, "Macro8", "Macro8"},
    {P::Chat, "Macro9", "Macro9"},
    // Mouse
    {P::Mouse, "Sensitivity", "MouseSensitivity"},
    {P::Mouse, "UseMouse", "UseMouse"},
    {P::Mouse, "FireButton", "FireButton"},
    {P::Mouse, "ForwardButton", "ForwardButton"},
    {P::Mouse, "StrafeButton", "StrafeButton"},
    // Joystick
    {P::Joystick, "UseJoystick", "UseJoystick"},
    {P::Joystick, "JoyFire", "JoyFire"},
    {P::Joystick, "JoyUse", "JoyUse"},
    {P::Joystick, "JoyStrafe", "JoyStrafe"},
    {P::Joystick, "JoySpeed", "JoySpeed"},
    // Keys
    {P::Keys, "KeyUp", "KeyUp"},
    {P::Keys, "KeyDown", "KeyDown"},
    {P::Keys, "KeyLeft", "KeyLeft"},
    {P::Keys, "KeyRight", "KeyRight"},
    {P::Keys, "KeyFire", "KeyFire"},
    {P::Keys, "KeyUse", "KeyUse"},
    {P::Keys, "KeySpeed", "KeySpeed"},
    {P::Keys, "KeyStrafe", "KeyStrafe"},
    {P::Keys, "StrafeRight", "StrafeRight"},
    {P::Keys, "StrafeLeft", "StrafeLeft"},
    // WAD
    {P::Wad, "Wad", "Wad"},
}};

} // namespace

std::span<const ControlBinding> SettingsBindings() {
    return kBindings;
}

} // namespace vfe
