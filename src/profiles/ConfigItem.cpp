// The profile record, its collection and the field table.
#include "profiles/ConfigItem.h"

#include <array>
#include <cstdio>

namespace vfe {

namespace {

constexpr FieldDesc B(const char* name, bool TConfigItem::*m, const char* prefix, int32_t readDef) {
    return {name, FieldKind::Boolean, m, nullptr, nullptr, prefix, readDef, nullptr};
}
constexpr FieldDesc I(const char* name, int32_t TConfigItem::*m, const char* prefix,
                      int32_t readDef) {
    return {name, FieldKind::Integer, nullptr, m, nullptr, prefix, readDef, nullptr};
}
constexpr FieldDesc T(const char* name, std::string TConfigItem::*m, const char* prefix,
                      const char* readDef) {
    return {name, FieldKind::Text, nullptr, nullptr, m, prefix, 0, readDef};
}

using C = TConfigItem;

// Declared order; the read defaults are the store's, which differ from a new record's in places.
const std::array<FieldDesc, 49> kFields = {{
    B("GrabMouse", &C::GrabMouse, "GrabMouse_", 1),
    B("NoVertMouse", &C::NoVertMouse, "NoVertMouse_", 1),
    B("NoSound", &C::NoSound, "NoSound_", 1),
    B("WavOnly", &C::WavOnly, "WavOnly_", 1),
    B("PrimarySound", &C::PrimarySound, "PrimarySound_", 1),
    B("NoMusic", &C::NoMusic, "NoMusic_", 1),
    B("HiColor", &C::HiColor, "HiColor_", 1),
    I("PixelMultiply", &C::PixelMultiply, "PixelMultiply_", 2),
    I("Width", &C::Width, "Width_", 320),
    I("Height", &C::Height, "Height_", 240),
    I("SfxVolume", &C::SfxVolume, "SfxVolume_", 15),
    I("MusicVolume", &C::MusicVolume, "MusicVolume_", 8),
    I("GammaCorrection", &C::GammaCorrection, "GammaCorrection_", 2),
    I("SoundChannels", &C::SoundChannels, "SoundChannels_", 8),
    I("ScreenBlocks", &C::ScreenBlocks, "ScreenBlocks_", 10),
    B("ShowMessages", &C::ShowMessages, "ShowMessages_", 1),
    B("HighDetails", &C::HighDetails, "HighDetails_", 1),
    T("Macro0", &C::Macro0, "Macro0_", "No"),
    T("Macro1", &C::Macro1, "Macro1_", "I'm ready to kick butt!"),
    T("Macro2", &C::Macro2, "Macro2_", "I'm OK."),
    T("Macro3", &C::Macro3, "Macro3_", "I'm not looking too good!"),
    T("Macro4", &C::Macro4, "Macro4_", "Help!"),
    T("Macro5", &C::Macro5, "Macro5_", "You suck!"),
    T("Macro6", &C::Macro6, "Macro6_", "Next time, scumbag..."),
    T("Macro7", &C::Macro7, "Macro7_", "Come here!"),
    T("Macro8", &C::Macro8, "Macro8_", "I'l take care of it."),
    T("Macro9", &C::Macro9, "Macro9_", "Yes"),
    B("UseMouse", &C::UseMouse, "UseMouse_", 1),
    I("MouseSensitivity", &C::MouseSensitivity, "MouseSensitivity_", 5),
    I("FireButton", &C::FireButton, "FireButton_", 0),
    I("StrafeButton", &C::StrafeButton, "StrafeButton_", 1),
    I("ForwardButton", &C::ForwardButton, "ForwardButton_", 2),
    B("UseJoystick", &C::UseJoystick, "UseJoystick_", 0),
    I("JoyFire", &C::JoyFire, "JoyFire_", 0),
    I("JoyUse", &C::JoyUse, "JoyUse_", 3),
    I("JoyStrafe", &C::JoyStrafe, "JoyStrafe_", 1),
    I("JoySpeed", &C::JoySpeed, "JoySpeed_", 2),
    I("KeyUp", &C::KeyUp, "KeyUp_", 173),
    I("KeyDown", &C::KeyDown, "KeyDown_", 175),
    I("KeyLeft", &C::KeyLeft, "KeyLeft_", 44),
    I("KeyRight", &C::KeyRight, "KeyRight_", 46),
    I("StrafeLeft", &C::StrafeLeft, "StrafeLeft_", 172),
    I("StrafeRight", &C::StrafeRight, "StrafeRight_", 174),
    I("KeyFire", &C::KeyFire, "KeyFire_", 157),
    I("KeyStrafe", &C::KeyStrafe, "KeyStrafe_", 184),
    I("KeySpeed", &C::KeySpeed, "KeySpeed_", 182),
    I("KeyUse", &C::KeyUse, "KeyUse_", 32),
    T("Name", &C::Name, "Name_", nullptr),
    T("Wad", &C::Wad, "Wad_", ""),
}};

// Positions in kFields, in the store's order: Name first, and ShowMessages and HighDetails
// before ScreenBlocks.
constexpr std::array<int, 49> kStoreOrder = {
    47, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 15, 16, 14, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 48,
};

std::array<const FieldDesc*, 49> MakeStoreOrder() {
    std::array<const FieldDesc*, 49> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = &kFields[kStoreOrder[i]];
    return out;
}
const std::array<const FieldDesc*, 49> kStoreFields = MakeStoreOrder();

}  // namespace

std::span<const FieldDesc> ConfigFields() { return kFields; }
std::span<const FieldDesc* const> StoreFieldOrder() { return kStoreFields; }

const FieldDesc* FindField(std::string_view name) {
    for (const FieldDesc& f : kFields)
        if (name == f.name) return &f;
    return nullptr;
}

void TConfigItem::CopyProfileTo(TPersistent& target) const {
    auto* dest = dynamic_cast<TConfigItem*>(&target);
    if (dest == nullptr) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "Cannot assign a %s to a %s", ClassName(),
                      target.ClassName());
        throw EConvertError(buf);
    }
    if (dest == this) return;
    for (const FieldDesc& f : kFields) {
        switch (f.kind) {
        case FieldKind::Boolean: f.Bool(*dest) = f.Bool(*this); break;
        case FieldKind::Integer: f.Int(*dest) = f.Int(*this); break;
        case FieldKind::Text: f.Text(*dest) = f.Text(*this); break;
        }
    }
}

TConfigItem& TConfigCollection::Add() {
    // The record joins the end first; its member initialisers are the defaults.
    items_.push_back(std::unique_ptr<TConfigItem>(new TConfigItem(this, Count())));
    return *items_.back();
}

TConfigItem& TConfigCollection::Items(int index) { return *items_.at(static_cast<size_t>(index)); }
const TConfigItem& TConfigCollection::Items(int index) const {
    return *items_.at(static_cast<size_t>(index));
}

void TConfigCollection::Delete(int index) {
    if (index < 0 || index >= Count()) throw std::out_of_range("TConfigCollection::Delete");
    items_.erase(items_.begin() + index);
    for (int i = index; i < Count(); ++i) items_[static_cast<size_t>(i)]->index_ = i;
}

}  // namespace vfe
