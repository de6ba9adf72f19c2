// The profile record TConfigItem, its owning collection TConfigCollection, and the one table
// that describes its fields (the store, the copy and the tests all walk it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "profiles/ProfileText.h"

namespace vfe {

// The conversion error of an assignment between unrelated kinds of object.
class EConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Root of the objects that can be the target of a copy; carries the class name for messages.
class TPersistent {
  public:
    virtual ~TPersistent() = default;
    virtual const char* ClassName() const = 0;
};

class TConfigCollection;

class TConfigItem : public TPersistent {
  public:
    // The members are grouped by size so that 100,000 records take no room for padding; the
    // field table gives their order for the store and the copy.
    // Profile identity and the alternative WAD file (empty: none).
    ProfileText Name{"Standard"};
    ProfileText Wad;
    // Game settings file: the chat macros.
    ProfileText Macro0{"No"};
    ProfileText Macro1{"I'm ready to kick butt!"};
    ProfileText Macro2{"I'm OK."};
    ProfileText Macro3{"I'm not looking too good!"};
    ProfileText Macro4{"Help!"};
    ProfileText Macro5{"You suck!"};
    ProfileText Macro6{"Next time, scumbag..."};
    ProfileText Macro7{"Come here!"};
    ProfileText Macro8{"I'll take care of it."};
    ProfileText Macro9{"Yes"};
    // Start-up switches.
    int32_t PixelMultiply = 2;
    int32_t Width = 320;
    int32_t Height = 240;
    // Game settings file.
    int32_t SfxVolume = 15;
    int32_t MusicVolume = 8;
    int32_t GammaCorrection = 2;
    int32_t SoundChannels = 8;
    int32_t ScreenBlocks = 10;
    int32_t MouseSensitivity = 5;
    int32_t FireButton = 0;
    int32_t StrafeButton = 1;
    int32_t ForwardButton = 2;
    int32_t JoyFire = 0;
    int32_t JoyUse = 3;
    int32_t JoyStrafe = 1;
    int32_t JoySpeed = 2;
    int32_t KeyUp = 173;
    int32_t KeyDown = 175;
    int32_t KeyLeft = 172;
    int32_t KeyRight = 174;
    int32_t StrafeLeft = 44;
    int32_t StrafeRight = 46;
    int32_t KeyFire = 157;
    int32_t KeyStrafe = 184;
    int32_t KeySpeed = 182;
    int32_t KeyUse = 32;
    // Start-up switches.
    bool GrabMouse = true;
    bool NoVertMouse = true;
    bool NoSound = false;
    bool WavOnly = false;
    bool PrimarySound = false;
    bool NoMusic = false;
    bool HiColor = false;
    // Game settings file.
    bool ShowMessages = true;
    bool HighDetails = true;
    bool UseMouse = true;
    bool UseJoystick = false;

    const char* ClassName() const override { return "TConfigItem"; }

    // Copies every field into target, a change of target's collection where any differs;
    // throws EConvertError when target is not a profile.
    void CopyProfileTo(TPersistent& target) const;

    int Index() const { return index_; }

    // Sets a field as the commands do once the profiles are loaded: a value that differs counts
    // as a change of the collection, which the exit then writes.
    template <typename T, typename V> void Set(T TConfigItem::*field, V&& value);

    // Whether the record holds what the store's keys at its position held when the collection
    // was marked as stored, as the save would write it: no change counted since, the same
    // position, and every value it was read with in the form the save writes. The save copies
    // such a profile's lines instead of comparing them.
    bool AsStored() const;

    TConfigItem(const TConfigItem&) = delete;
    TConfigItem& operator=(const TConfigItem&) = delete;

  private:
    friend class TConfigCollection;
    friend struct FieldDesc;
    explicit TConfigItem(TConfigCollection* owner, int index)
        : collection_(owner), changedAt_(0), index_(index), origin_(index) {}
    // A value read from the store that the save would write otherwise (a flag "2", a number
    // "0x1", a text cut when read, a missing key): the record is never as stored.
    static constexpr uint64_t kReadOtherwise = UINT64_MAX;
    TConfigCollection* collection_;
    // The collection's change count at the record's last change, or kReadOtherwise.
    uint64_t changedAt_;
    int32_t index_;
    // The position it was added at: the positions only ever move towards the front, so a
    // record still there has been nowhere else.
    int32_t origin_;
};

// Ordered, owning collection with 0-based positions.
class TConfigCollection : public TPersistent {
  public:
    TConfigCollection() = default;
    TConfigCollection(const TConfigCollection&) = delete;
    TConfigCollection& operator=(const TConfigCollection&) = delete;
    ~TConfigCollection() override;

    const char* ClassName() const override { return "TConfigCollection"; }

    // Appends a record with the defaults and returns it.
    TConfigItem& Add();
    // Room for count more records in one block, taken before they are added (the store's load
    // knows how many it reads): fresh memory is what a large store's start pays for.
    void Reserve(int count);
    int Count() const { return static_cast<int>(items_.size()); }
    TConfigItem& Items(int index);
    const TConfigItem& Items(int index) const;
    // Destroys the record at index; later records move one place towards the front.
    void Delete(int index);

    // Grows with every add, delete and every field a record's Set changes: the exit compares it
    // with what it was after the load to tell whether the profiles changed.
    uint64_t Changes() const { return changes_; }
    // The profiles as they are now are the ones the store holds, each at its position (once
    // the load has read them): a record changed after this is no longer AsStored.
    void MarkStored() { stored_ = changes_; }

  private:
    friend class TConfigItem;
    // Records live in blocks taken for many at once; a deleted record's room is not used again.
    struct Block {
        std::unique_ptr<unsigned char[]> room;
        size_t capacity = 0, used = 0;
    };
    std::vector<Block> blocks_;
    std::vector<TConfigItem*> items_;
    uint64_t changes_ = 0;
    uint64_t stored_ = 0; // changes_ when marked as stored; none of the records' before any
};

template <typename T, typename V> void TConfigItem::Set(T TConfigItem::*field, V&& value) {
    if (this->*field == value) return;
    this->*field = std::forward<V>(value);
    changedAt_ = ++collection_->changes_;
}

inline bool TConfigItem::AsStored() const {
    // A record added before any mark has changedAt_ at least 1, and stored_ 0.
    return changedAt_ <= collection_->stored_ && origin_ == index_;
}

// ---- The field table -------------------------------------------------------------------------

constexpr size_t kFieldCount = 49;

// Room for a number as the store writes it ("-2147483648" at most).
struct StoreNumber {
    char text[12];
    // v in decimal, as the store writes it; the view lasts as long as this room is unchanged.
    std::string_view Write(int32_t v);
};

// One visitor of a field's member from a lambda per type.
template <typename... F> struct Overloaded : F... { using F::operator()...; };
template <typename... F> Overloaded(F...) -> Overloaded<F...>; // clang 14 needs the guide

// The field's member in the record: a flag, an integer or a text.
using FieldMember =
    std::variant<bool TConfigItem::*, int32_t TConfigItem::*, ProfileText TConfigItem::*>;

// A read default that is "New (" and the profile's position and ")".
struct NewAndPosition {};
// What a missing store key gives a field where that is not a new record's value: a number (for
// a flag, 1 is true), a text, or the position-dependent name.
using ReadDefault = std::variant<int32_t, const char*, NewAndPosition>;

// One field of the record: its name, its member, its key in the store and its store read
// default, with the operations that every user of the table shares.
struct FieldDesc {
    const char* name; // the field's name, e.g. "GrabMouse"
    FieldMember member;
    const char* storePrefix;                               // the name and "_", e.g. "GrabMouse_"
    std::optional<ReadDefault> readDefault = std::nullopt; // none: the new record's value

    // The member of type T, or nullptr when the field holds another type.
    template <typename T> T TConfigItem::*As() const {
        const auto* m = std::get_if<T TConfigItem::*>(&member);
        return m ? *m : nullptr;
    }

    // The value as the store writes it: "1" or "0", decimal, or the text itself. Lasts as long
    // as item and room stay unchanged.
    std::string_view StoreValue(const TConfigItem& item, StoreNumber& room) const;
    // Sets the field from a stored value: a flag is true for exactly 1, and a number that does
    // not read gives the read default. The load's alone, as is ApplyReadDefault: it counts no
    // change, and notes in the record where the save would write the value otherwise. Whether
    // the value reads as written: when it does, StoreValue gives value back.
    bool ReadStoreValue(TConfigItem& item, std::string_view value) const;
    // What a missing key gives the field of the profile at position n.
    void ApplyReadDefault(TConfigItem& item, int32_t n) const;
    // Whether to's value changed; the caller counts the change.
    bool Copy(const TConfigItem& from, TConfigItem& to) const;
};

// The fields in the order the store writes and reads them.
std::span<const FieldDesc> ConfigFields();
// Looks a field up by name; nullptr when there is none.
const FieldDesc* FindField(std::string_view name);

} // namespace vfe
