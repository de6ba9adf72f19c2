// The profile record, its collection and the field table.
#include "profiles/ConfigItem.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "profiles/StoreInteger.h"

namespace vfe {

namespace {

using C = TConfigItem;

// Row makers. order is the key's place in the store; readAs, where given, is the store's read
// default that differs from a new record's value.
constexpr FieldDesc Flag(const char* name, bool C::*m, const char* prefix, int order) {
    return {name, FieldKind::Boolean, m, nullptr, nullptr, prefix, order, false, 0, nullptr};
}
constexpr FieldDesc Flag(const char* name, bool C::*m, const char* prefix, int order,
                         int32_t readAs) {
    return {name, FieldKind::Boolean, m, nullptr, nullptr, prefix, order, true, readAs, nullptr};
}
constexpr FieldDesc Int(const char* name, int32_t C::*m, const char* prefix, int order) {
    return {name, FieldKind::Integer, nullptr, m, nullptr, prefix, order, false, 0, nullptr};
}
constexpr FieldDesc Int(const char* name, int32_t C::*m, const char* prefix, int order,
                        int32_t readAs) {
    return {name, FieldKind::Integer, nullptr, m, nullptr, prefix, order, true, readAs, nullptr};
}
constexpr FieldDesc Text(const char* name, std::string C::*m, const char* prefix, int order) {
    return {name, FieldKind::Text, nullptr, nullptr, m, prefix, order, false, 0, nullptr};
}
constexpr FieldDesc Text(const char* name, std::string C::*m, const char* prefix, int order,
                         const char* readAs) {
    return {name, FieldKind::Text, nullptr, nullptr, m, prefix, order, true, 0, readAs};
}
constexpr const char* kNewAndPosition = nullptr; // "New (<n>)"

// Declared order. The store's order differs in two places: Name comes first, and ShowMessages
// and HighDetails come before ScreenBlocks.
constexpr std::array<FieldDesc, kFieldCount> kFields = {{
    Flag("GrabMouse", &C::GrabMouse, "GrabMouse_", 2),
    Flag("NoVertMouse", &C::NoVertMouse, "NoVertMouse_", 3),
    Flag("NoSound", &C::NoSound, "NoSound_", 4, 1),
    Flag("WavOnly", &C::WavOnly, "WavOnly_", 5, 1),
    Flag("PrimarySound", &C::PrimarySound, "PrimarySound_", 6, 1),
    Flag("NoMusic", &C::NoMusic, "NoMusic_", 7, 1),
    Flag("HiColor", &C::HiColor, "HiColor_", 8, 1),
    Int("PixelMultiply", &C::PixelMultiply, "PixelMultiply_", 9),
    Int("Width", &C::Width, "Width_", 10),
    Int("Height", &C::Height, "Height_", 11),
    Int("SfxVolume", &C::SfxVolume, "SfxVolume_", 12),
    Int("MusicVolume", &C::MusicVolume, "MusicVolume_", 13),
    Int("GammaCorrection", &C::GammaCorrection, "GammaCorrection_", 14),
    Int("SoundChannels", &C::SoundChannels, "SoundChannels_", 15),
    Int("ScreenBlocks", &C::ScreenBlocks, "ScreenBlocks_", 18),
    Flag("ShowMessages", &C::ShowMessages, "ShowMessages_", 16),
    Flag("HighDetails", &C::HighDetails, "HighDetails_", 17),
    Text("Macro0", &C::Macro0, "Macro0_", 19),
    Text("Macro1", &C::Macro1, "Macro1_", 20),
    Text("Macro2", &C::Macro2, "Macro2_", 21),
    Text("Macro3", &C::Macro3, "Macro3_", 22),
    Text("Macro4", &C::Macro4, "Macro4_", 23),
    Text("Macro5", &C::Macro5, "Macro5_", 24),
    Text("Macro6", &C::Macro6, "Macro6_", 25),
    Text("Macro7", &C::Macro7, "Macro7_", 26),
    Text("Macro8", &C::Macro8, "Macro8_", 27, "I'l take care of it."), // one letter l
    Text("Macro9", &C::Macro9, "Macro9_", 28),
    Flag("UseMouse", &C::UseMouse, "UseMouse_", 29),
    Int("MouseSensitivity", &C::MouseSensitivity, "MouseSensitivity_", 30),
    Int("FireButton", &C::FireButton, "FireButton_", 31),
    Int("StrafeButton", &C::StrafeButton, "StrafeButton_", 32),
    Int("ForwardButton", &C::ForwardButton, "ForwardButton_", 33),
    Flag("UseJoystick", &C::UseJoystick, "UseJoystick_", 34),
    Int("JoyFire", &C::JoyFire, "JoyFire_", 35),
    Int("JoyUse", &C::JoyUse, "JoyUse_", 36),
    Int("JoyStrafe", &C::JoyStrafe, "JoyStrafe_", 37),
    Int("JoySpeed", &C::JoySpeed, "JoySpeed_", 38),
    Int("KeyUp", &C::KeyUp, "KeyUp_", 39),
    Int("KeyDown", &C::KeyDown, "KeyDown_", 40),
    Int("KeyLeft", &C::KeyLeft, "KeyLeft_", 41, 44),
    Int("KeyRight", &C::KeyRight, "KeyRight_", 42, 46),
    Int("StrafeLeft", &C::StrafeLeft, "StrafeLeft_", 43, 172),
    Int("StrafeRight", &C::StrafeRight, "StrafeRight_", 44, 174),
    Int("KeyFire", &C::KeyFire, "KeyFire_", 45),
    Int("KeyStrafe", &C::KeyStrafe, "KeyStrafe_", 46),
    Int("KeySpeed", &C::KeySpeed, "KeySpeed_", 47),
    Int("KeyUse", &C::KeyUse, "KeyUse_", 48),
    Text("Name", &C::Name, "Name_", 1, kNewAndPosition),
    Text("Wad", &C::Wad, "Wad_", 49),
}};

// Every place in the store's order is taken by exactly one field.
constexpr bool StoreOrderIsAPermutation() {
    std::array<int, kFieldCount + 1> uses{};
    for (const FieldDesc& f : kFields) {
        if (f.storeOrder < 1 || f.storeOrder > static_cast<int>(kFieldCount)) return false;
        ++uses[static_cast<size_t>(f.storeOrder)];
    }
    for (size_t i = 1; i <= kFieldCount; ++i)
        if (uses[i] != 1) return false;
    return true;
}
static_assert(StoreOrderIsAPermutation(), "each store place must belong to one field");

constexpr std::array<const FieldDesc*, kFieldCount> kStoreFields = [] {
    std::array<const FieldDesc*, kFieldCount> out{};
    for (const FieldDesc& f : kFields)
        out[static_cast<size_t>(f.storeOrder - 1)] = &f;
    return out;
}();

// The values of a newly made record, for the fields whose read default is the same.
const TConfigItem& NewRecord() {
    struct Holder {
        TConfigCollection configs;
        const TConfigItem& item = configs.Add();
    };
    static const Holder holder;
    return holder.item;
}

int32_t ReadDefaultNumber(const FieldDesc& f) {
    if (f.readDefaultDiffers) return f.readDefaultNumber;
    return f.kind == FieldKind::Boolean ? (NewRecord().*f.boolMember ? 1 : 0)
                                        : NewRecord().*f.intMember;
}

} // namespace

std::span<const FieldDesc> ConfigFields() {
    return kFields;
}
std::span<const FieldDesc* const> StoreFieldOrder() {
    return kStoreFields;
}

const FieldDesc* FindField(std::string_view name) {
    for (const FieldDesc& f : kFields)
        if (name == f.name) return &f;
    return nullptr;
}

std::string_view FieldDesc::StoreValue(const TConfigItem& item, StoreNumber& room) const {
    switch (kind) {
    case FieldKind::Boolean:
        return item.*boolMember ? "1" : "0";
    case FieldKind::Integer: {
        const auto r = std::to_chars(room.text, room.text + sizeof room.text, item.*intMember);
        return std::string_view(room.text, static_cast<size_t>(r.ptr - room.text));
    }
    case FieldKind::Text:
        return item.*textMember;
    }
    return {};
}

void FieldDesc::ReadStoreValue(TConfigItem& item, std::string_view value) const {
    switch (kind) {
    case FieldKind::Boolean:
        item.*boolMember = ParseStoreInteger(value, ReadDefaultNumber(*this)) == 1;
        break;
    case FieldKind::Integer:
        item.*intMember = ParseStoreInteger(value, ReadDefaultNumber(*this));
        break;
    case FieldKind::Text:
        item.*textMember = value;
        break;
    }
}

void FieldDesc::ApplyReadDefault(TConfigItem& item, int32_t n) const {
    if (!readDefaultDiffers) return Copy(NewRecord(), item);
    switch (kind) {
    case FieldKind::Boolean:
        item.*boolMember = readDefaultNumber == 1;
        break;
    case FieldKind::Integer:
        item.*intMember = readDefaultNumber;
        break;
    case FieldKind::Text:
        item.*textMember = readDefaultText ? readDefaultText : "New (" + std::to_string(n) + ")";
        break;
    }
}

void FieldDesc::Copy(const TConfigItem& from, TConfigItem& to) const {
    switch (kind) {
    case FieldKind::Boolean:
        to.*boolMember = from.*boolMember;
        break;
    case FieldKind::Integer:
        to.*intMember = from.*intMember;
        break;
    case FieldKind::Text:
        to.*textMember = from.*textMember;
        break;
    }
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
    for (const FieldDesc& f : kFields)
        f.Copy(*this, *dest);
}

TConfigItem& TConfigCollection::Add() {
    // The record joins the end first; its member initialisers are the defaults.
    items_.push_back(std::unique_ptr<TConfigItem>(new TConfigItem(this, Count())));
    return *items_.back();
}

TConfigItem& TConfigCollection::Items(int index) {
    return *items_.at(static_cast<size_t>(index));
}
const TConfigItem& TConfigCollection::Items(int index) const {
    return *items_.at(static_cast<size_t>(index));
}

void TConfigCollection::Delete(int index) {
    if (index < 0 || index >= Count()) throw std::out_of_range("TConfigCollection::Delete");
    items_.erase(items_.begin() + index);
    for (int i = index; i < Count(); ++i)
        items_[static_cast<size_t>(i)]->index_ = i;
}

} // namespace vfe
