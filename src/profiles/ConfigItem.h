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
    // Start-up switches.
    bool GrabMouse = true;
    bool NoVertMouse = true;
    bool NoSound = false;
    bool WavOnly = false;
    bool PrimarySound = false;
    bool NoMusic = false;
    bool HiColor = false;
    int32_t PixelMultiply = 2;
    int32_t Width = 320;
    int32_t Height = 240;
    // Game settings file.
    int32_t SfxVolume = 15;
    int32_t MusicVolume = 8;
    int32_t GammaCorrection = 2;
    int32_t SoundChannels = 8;
    int32_t ScreenBlocks = 10;
    bool ShowMessages = true;
    bool HighDetails = true;
    std::string Macro0 = "No";
    std::string Macro1 = "I'm ready to kick butt!";
    std::string Macro2 = "I'm OK.";
    std::string Macro3 = "I'm not looking too good!";
    std::string Macro4 = "Help!";
    std::string Macro5 = "You suck!";
    std::string Macro6 = "Next time, scumbag...";
    std::string Macro7 = "Come here!";
    std::string Macro8 = "I'll take care of it.";
    std::string Macro9 = "Yes";
    bool UseMouse = true;
    int32_t MouseSensitivity = 5;
    int32_t FireButton = 0;
    int32_t StrafeButton = 1;
    int32_t ForwardButton = 2;
    bool UseJoystick = false;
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
    // Profile identity and the alternative WAD file (empty: none).
    std::string Name = "Standard";
    std::string Wad;

    const char* ClassName() const override { return "TConfigItem"; }

    // Copies every field into target, a change of target's collection where any differs;
    // throws EConvertError when target is not a profile.
    void CopyProfileTo(TPersistent& target) const;

    int Index() const { return index_; }

    // Sets a field as the commands do once the profiles are loaded: a value that differs counts
    // as a change of the collection, which the exit then writes.
    template <typename T, typename V> void Set(T TConfigItem::*field, V&& value);

    TConfigItem(const TConfigItem&) = delete;
    TConfigItem& operator=(const TConfigItem&) = delete;

  private:
    friend class TConfigCollection;
    explicit TConfigItem(TConfigCollection* owner, int index) : collection_(owner), index_(index) {}
    TConfigCollection* collection_;
    int index_;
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
};

template <typename T, typename V> void TConfigItem::Set(T TConfigItem::*field, V&& value) {
    if (this->*field == value) return;
    this->*field = std::forward<V>(value);
    ++collection_->changes_;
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
    std::variant<bool TConfigItem::*, int32_t TConfigItem::*, std::string TConfigItem::*>;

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
    // not read gives the read default.
    void ReadStoreValue(TConfigItem& item, std::string_view value) const;
    // What a missing key gives the field of the profile at position n.
    void ApplyReadDefault(TConfigItem& item, int32_t n) const;
    // Whether to's value changed.
    bool Copy(const TConfigItem& from, TConfigItem& to) const;
};

// The fields in the order the store writes and reads them.
std::span<const FieldDesc> ConfigFields();
// Looks a field up by name; nullptr when there is none.
const FieldDesc* FindField(std::string_view name);

} // namespace vfe
