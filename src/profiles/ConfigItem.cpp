// The profile record, its collection and the field table.
#include "profiles/ConfigItem.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <new>

#include "ini/IniLines.h"
#include "profiles/StoreInteger.h"

namespace vfe {

namespace {

using C = TConfigItem;

// readAs, where given, is what a missing store key gives in place of a new record's value. The
// store key prefix comes from the name below.
constexpr FieldDesc Field(const char* name, FieldMember member,
                          std::optional<ReadDefault> readAs = std::nullopt) {
    return {name, member, nullptr, readAs};
}

// The store writes and reads the keys in this order. A new field needs, besides its member and
// its row here: its line in src/launch/DoomRc.cpp if the game reads it, its row in the settings
// binding table src/editor/Bindings.cpp, and its control in the page's .ui form.
constexpr std::array<FieldDesc, kFieldCount> kNamed = {{
    Field("Name", &C::Name, NewAndPosition{}),
    Field("GrabMouse", &C::GrabMouse),
    Field("NoVertMouse", &C::NoVertMouse),
    Field("NoSound", &C::NoSound, 1),
    Field("WavOnly", &C::WavOnly, 1),
    Field("PrimarySound", &C::PrimarySound, 1),
    Field("NoMusic", &C::NoMusic, 1),
    Field("HiColor", &C::HiColor, 1),
    Field("PixelMultiply", &C::PixelMultiply),
    Field("Width", &C::Width),
    Field("Height", &C::Height),
    Field("SfxVolume", &C::SfxVolume),
    Field("MusicVolume", &C::MusicVolume),
    Field("GammaCorrection", &C::GammaCorrection),
    Field("SoundChannels", &C::SoundChannels),
    Field("ShowMessages", &C::ShowMessages),
    Field("HighDetails", &C::HighDetails),
    Field("ScreenBlocks", &C::ScreenBlocks),
    Field("Macro0", &C::Macro0),
    Field("Macro1", &C::Macro1),
    Field("Macro2", &C::Macro2),
    Field("Macro3", &C::Macro3),
    Field("Macro4", &C::Macro4),
    Field("Macro5", &C::Macro5),
    Field("Macro6", &C::Macro6),
    Field("Macro7", &C::Macro7),
    Field("Macro8", &C::Macro8, "I'l take care of it."), // one letter l
    Field("Macro9", &C::Macro9),
    Field("UseMouse", &C::UseMouse),
    Field("MouseSensitivity", &C::MouseSensitivity),
    Field("FireButton", &C::FireButton),
    Field("StrafeButton", &C::StrafeButton),
    Field("ForwardButton", &C::ForwardButton),
    Field("UseJoystick", &C::UseJoystick),
    Field("JoyFire", &C::JoyFire),
    Field("JoyUse", &C::JoyUse),
    Field("JoyStrafe", &C::JoyStrafe),
    Field("JoySpeed", &C::JoySpeed),
    Field("KeyUp", &C::KeyUp),
    Field("KeyDown", &C::KeyDown),
    Field("KeyLeft", &C::KeyLeft, 44),
    Field("KeyRight", &C::KeyRight, 46),
    Field("StrafeLeft", &C::StrafeLeft, 172),
    Field("StrafeRight", &C::StrafeRight, 174),
    Field("KeyFire", &C::KeyFire),
    Field("KeyStrafe", &C::KeyStrafe),
    Field("KeySpeed", &C::KeySpeed),
    Field("KeyUse", &C::KeyUse),
    Field("Wad", &C::Wad),
}};

// Each field's store key prefix: its name and "_".
constexpr size_t kPrefixRoom = 24;
constexpr auto kPrefixes = [] {
    std::array<std::array<char, kPrefixRoom>, kFieldCount> out{};
    for (size_t p = 0; p < kFieldCount; ++p) {
        size_t i = 0;
        for (const char* c = kNamed[p].name; *c && i + 2 < kPrefixRoom; ++c)
            out[p][i++] = *c;
        out[p][i] = '_';
    }
    return out;
}();

constexpr std::array<FieldDesc, kFieldCount> kFields = [] {
    std::array<FieldDesc, kFieldCount> fields = kNamed;
    for (size_t p = 0; p < kFieldCount; ++p)
        fields[p].storePrefix = kPrefixes[p].data();
    return fields;
}();

constexpr bool NamesFitTheirPrefixes() {
    for (const FieldDesc& f : kNamed)
        if (std::char_traits<char>::length(f.name) + 2 > kPrefixRoom) return false;
    return true;
}
static_assert(NamesFitTheirPrefixes(), "a field's name must leave room for its prefix");

// A text field's read default is a text or the position-dependent name; any other field's is
// a number.
constexpr bool ReadDefaultsFitTheirFields() {
    for (const FieldDesc& f : kFields) {
        if (!f.readDefault) continue;
        const bool text = std::holds_alternative<ProfileText C::*>(f.member);
        if (text == std::holds_alternative<int32_t>(*f.readDefault)) return false;
    }
    return true;
}
static_assert(ReadDefaultsFitTheirFields(), "a read default must be of its field's kind");

// The values of a newly made record, for the fields whose read default is the same.
const TConfigItem& NewRecord() {
    struct Holder {
        TConfigCollection configs;
        const TConfigItem& item = configs.Add();
    };
    static const Holder holder;
    return holder.item;
}

// What a flag (1 is true) or an integer reads as when its stored value does not read.
template <typename T> int32_t ReadDefaultNumber(const FieldDesc& f, T C::*m) {
    return f.readDefault ? std::get<int32_t>(*f.readDefault) : static_cast<int32_t>(NewRecord().*m);
}

} // namespace

std::span<const FieldDesc> ConfigFields() {
    return kFields;
}

const FieldDesc* FindField(std::string_view name) {
    for (const FieldDesc& f : kFields)
        if (name == f.name) return &f;
    return nullptr;
}

std::string_view StoreNumber::Write(int32_t v) {
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string_view(text, static_cast<size_t>(r.ptr - text));
}

std::string_view FieldDesc::StoreValue(const TConfigItem& item, StoreNumber& room) const {
    return std::visit(
        Overloaded{[&](bool C::*m) -> std::string_view { return item.*m ? "1" : "0"; },
                   [&](int32_t C::*m) -> std::string_view { return room.Write(item.*m); },
                   [&](ProfileText C::*m) -> std::string_view { return item.*m; }},
        member);
}

bool FieldDesc::ReadStoreValue(TConfigItem& item, std::string_view value) const {
    // As the load's check of what a save would rewrite: the value read back in the form the save
    // writes; a text as long as a read may return may have been cut.
    StoreNumber room;
    const bool asWritten =
        std::visit(Overloaded{[&](bool C::*m) {
                                  item.*m =
                                      ParseStoreInteger(value, ReadDefaultNumber(*this, m)) == 1;
                                  return value == (item.*m ? "1" : "0");
                              },
                              [&](int32_t C::*m) {
                                  item.*m = ParseStoreInteger(value, ReadDefaultNumber(*this, m));
                                  return value == room.Write(item.*m);
                              },
                              [&](ProfileText C::*m) {
                                  item.*m = value;
                                  return value.size() < kMaxValueLength;
                              }},
                   member);
    if (!asWritten) item.changedAt_ = TConfigItem::kReadOtherwise;
    return asWritten;
}

void FieldDesc::ApplyReadDefault(TConfigItem& item, int32_t n) const {
    // The save adds the missing key.
    item.changedAt_ = TConfigItem::kReadOtherwise;
    if (!readDefault) {
        Copy(NewRecord(), item);
        return;
    }
    std::visit(Overloaded{[&](bool C::*m) { item.*m = std::get<int32_t>(*readDefault) == 1; },
                          [&](int32_t C::*m) { item.*m = std::get<int32_t>(*readDefault); },
                          [&](ProfileText C::*m) {
                              const auto* text = std::get_if<const char*>(&*readDefault);
                              item.*m = text ? *text : "New (" + std::to_string(n) + ")";
                          }},
               member);
}

bool FieldDesc::Copy(const TConfigItem& from, TConfigItem& to) const {
    return std::visit(
        [&](auto m) {
            if (to.*m == from.*m) return false;
            to.*m = from.*m;
            return true;
        },
        member);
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
    bool changed = false;
    for (const FieldDesc& f : kFields)
        changed |= f.Copy(*this, *dest);
    if (changed) dest->changedAt_ = ++dest->collection_->changes_;
}

TConfigCollection::~TConfigCollection() {
    for (TConfigItem* item : items_)
        item->~TConfigItem();
}

void TConfigCollection::Reserve(int count) {
    if (count <= 0) return;
    const size_t free = blocks_.empty() ? 0 : blocks_.back().capacity - blocks_.back().used;
    if (free >= static_cast<size_t>(count)) return;
    Block block;
    block.capacity = static_cast<size_t>(count);
    block.room.reset(new unsigned char[block.capacity * sizeof(TConfigItem)]);
    blocks_.push_back(std::move(block));
    items_.reserve(items_.size() + static_cast<size_t>(count));
}

TConfigItem& TConfigCollection::Add() {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity)
        Reserve(std::max(16, Count() / 2));
    Block& block = blocks_.back();
    void* at = block.room.get() + block.used * sizeof(TConfigItem);
    // The record joins the end first; its member initialisers are the defaults.
    items_.push_back(new (at) TConfigItem(this, Count()));
    ++block.used;
    items_.back()->changedAt_ = ++changes_;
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
    items_[static_cast<size_t>(index)]->~TConfigItem();
    items_.erase(items_.begin() + index);
    ++changes_;
    for (int i = index; i < Count(); ++i)
        items_[static_cast<size_t>(i)]->index_ = i;
}

} // namespace vfe
