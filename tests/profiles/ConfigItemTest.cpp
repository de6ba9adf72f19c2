// The profile record's defaults, the collection's positions, CopyProfileTo, the record's text
// and which records are as stored.
#include "profiles/ConfigItem.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "Rows.h"

using namespace vfe;

namespace {

// The value of a field as the store writes it: equal texts mean equal values.
std::string Value(const FieldDesc& f, const TConfigItem& item) {
    StoreNumber room;
    return std::string(f.StoreValue(item, room));
}

// Sets every field to a value unlike its default, derived from the field's position.
void Scramble(TConfigItem& item, int salt) {
    int i = 0;
    for (const FieldDesc& f : ConfigFields()) {
        ++i;
        if (const auto flag = f.As<bool>())
            f.ReadStoreValue(item, item.*flag ? "0" : "1");
        else if (f.As<int32_t>())
            f.ReadStoreValue(item, std::to_string(1000 * salt + i));
        else
            f.ReadStoreValue(item, "t" + std::to_string(salt) + "/" + f.name);
    }
}

void ExpectEqual(const TConfigItem& a, const TConfigItem& b) {
    for (const FieldDesc& f : ConfigFields())
        EXPECT_EQ(Value(f, a), Value(f, b)) << f.name;
}

class NotAProfile : public TPersistent {
  public:
    const char* ClassName() const override { return "TStringList"; }
};

} // namespace

TEST(ConfigItem, AddGivesTheDefaultsOfANewRecord) {
    TConfigCollection c;
    TConfigItem& p = c.Add();
    // Written out by hand, field by field, in declared order.
    EXPECT_TRUE(p.GrabMouse);
    EXPECT_TRUE(p.NoVertMouse);
    EXPECT_FALSE(p.NoSound);
    EXPECT_FALSE(p.WavOnly);
    EXPECT_FALSE(p.PrimarySound);
    EXPECT_FALSE(p.NoMusic);
    EXPECT_FALSE(p.HiColor);
    const int ints[] = {2, 320, 240, 15, 8, 2, 8, 10};
    const int32_t TConfigItem::*intFields[] = {
        &TConfigItem::PixelMultiply, &TConfigItem::Width,       &TConfigItem::Height,
        &TConfigItem::SfxVolume,     &TConfigItem::MusicVolume, &TConfigItem::GammaCorrection,
        &TConfigItem::SoundChannels, &TConfigItem::ScreenBlocks};
    for (size_t i = 0; i < std::size(ints); ++i)
        EXPECT_EQ(p.*intFields[i], ints[i]) << i;
    EXPECT_TRUE(p.ShowMessages);
    EXPECT_TRUE(p.HighDetails);
    EXPECT_EQ(p.Macro0, "No");
    EXPECT_EQ(p.Macro1, "I'm ready to kick butt!");
    EXPECT_EQ(p.Macro2, "I'm OK.");
    EXPECT_EQ(p.Macro3, "I'm not looking too good!");
    EXPECT_EQ(p.Macro4, "Help!");
    EXPECT_EQ(p.Macro5, "You suck!");
    EXPECT_EQ(p.Macro6, "Next time, scumbag...");
    EXPECT_EQ(p.Macro7, "Come here!");
    EXPECT_EQ(p.Macro8, "I'll take care of it.");
    EXPECT_EQ(p.Macro9, "Yes");
    EXPECT_TRUE(p.UseMouse);
    EXPECT_EQ(p.MouseSensitivity, 5);
    EXPECT_EQ(p.FireButton, 0);
    EXPECT_EQ(p.StrafeButton, 1);
    EXPECT_EQ(p.ForwardButton, 2);
    EXPECT_FALSE(p.UseJoystick);
    EXPECT_EQ(p.JoyFire, 0);
    EXPECT_EQ(p.JoyUse, 3);
    EXPECT_EQ(p.JoyStrafe, 1);
    EXPECT_EQ(p.JoySpeed, 2);
    const int keys[] = {173, 175, 172, 174, 44, 46, 157, 184, 182, 32};
    const int32_t TConfigItem::*keyFields[] = {&TConfigItem::KeyUp,      &TConfigItem::KeyDown,
                                               &TConfigItem::KeyLeft,    &TConfigItem::KeyRight,
                                               &TConfigItem::StrafeLeft, &TConfigItem::StrafeRight,
                                               &TConfigItem::KeyFire,    &TConfigItem::KeyStrafe,
                                               &TConfigItem::KeySpeed,   &TConfigItem::KeyUse};
    for (size_t i = 0; i < std::size(keys); ++i)
        EXPECT_EQ(p.*keyFields[i], keys[i]) << i;
    EXPECT_EQ(p.Name, "Standard");
    EXPECT_EQ(p.Wad, "");
}

TEST(ConfigItem, FieldTableCoversEveryFieldOnceInStoreOrder) {
    ASSERT_EQ(ConfigFields().size(), 49u);
    std::set<std::string> names, prefixes;
    for (const FieldDesc& f : ConfigFields()) {
        names.insert(f.name);
        prefixes.insert(f.storePrefix);
        EXPECT_EQ(std::string(f.storePrefix), std::string(f.name) + "_");
        EXPECT_EQ(FindField(f.name), &f);
    }
    EXPECT_EQ(names.size(), kFieldCount);
    EXPECT_EQ(prefixes.size(), kFieldCount);
    EXPECT_EQ(FindField("Nothing"), nullptr);
    // The store's order differs from the record's in two places.
    EXPECT_STREQ(ConfigFields()[0].name, "Name");
    EXPECT_STREQ(ConfigFields()[15].name, "ShowMessages");
    EXPECT_STREQ(ConfigFields()[16].name, "HighDetails");
    EXPECT_STREQ(ConfigFields()[17].name, "ScreenBlocks");
    EXPECT_STREQ(ConfigFields().back().name, "Wad");

    // Every member is reached by exactly one row: scrambling through the table changes them all.
    TConfigCollection c;
    TConfigItem& fresh = c.Add();
    TConfigItem& changed = c.Add();
    Scramble(changed, 1);
    for (const FieldDesc& f : ConfigFields())
        EXPECT_NE(Value(f, fresh), Value(f, changed)) << f.name;
    EXPECT_NE(fresh.Wad, changed.Wad);
    EXPECT_NE(fresh.KeyUse, changed.KeyUse);
}

// The rows marked in the table are exactly those whose store read default is not a new
// record's value: Name, the five sound and colour switches, Macro8 and the four turn keys.
TEST(ConfigItem, MarkedRowsAreTheReadDefaultsUnlikeANewRecord) {
    std::set<std::string> marked;
    for (const FieldDesc& f : ConfigFields()) {
        TConfigCollection c;
        const TConfigItem& fresh = c.Add();
        TConfigItem& read = c.Add();
        f.ApplyReadDefault(read, 3);
        EXPECT_EQ(Value(f, fresh) != Value(f, read), f.readDefault.has_value()) << f.name;
        if (f.readDefault) marked.insert(f.name);
    }
    EXPECT_EQ(marked, (std::set<std::string>{"Name", "NoSound", "WavOnly", "PrimarySound",
                                             "NoMusic", "HiColor", "Macro8", "KeyLeft", "KeyRight",
                                             "StrafeLeft", "StrafeRight"}));
}

TEST(ConfigCollection, PositionsFollowAddAndDelete) {
    TConfigCollection c;
    EXPECT_EQ(c.Count(), 0);
    for (const char* n : {"a", "b", "c"})
        c.Add().Name = n;
    EXPECT_EQ(c.Items(2).Index(), 2);

    c.Delete(1); // the former third record moves to position 1
    ASSERT_EQ(c.Count(), 2);
    EXPECT_EQ(c.Items(1).Name, "c");
    EXPECT_EQ(c.Items(1).Index(), 1);

    c.Delete(1);
    c.Delete(0);
    EXPECT_EQ(c.Count(), 0);
    TConfigItem& again = c.Add();
    EXPECT_EQ(again.Index(), 0);
    EXPECT_EQ(again.Name, "Standard");
    EXPECT_THROW(c.Delete(1), std::out_of_range);
    EXPECT_THROW(c.Delete(-1), std::out_of_range);
}

TEST(ConfigItem, CopyProfileToCopiesEveryFieldAndKeepsThePosition) {
    TConfigCollection c;
    TConfigItem& src = c.Add();
    TConfigItem& dst = c.Add();
    Scramble(src, 7);
    const uint64_t before = c.Changes();
    src.CopyProfileTo(dst);
    ExpectEqual(src, dst);
    EXPECT_EQ(dst.Index(), 1);
    EXPECT_EQ(src.Index(), 0);
    // A copy that changes the record is a change of its collection, as a Set is; one that
    // finds every field the same is none.
    EXPECT_GT(c.Changes(), before);
    const uint64_t copied = c.Changes();
    src.CopyProfileTo(dst);
    EXPECT_EQ(c.Changes(), copied);
}

TEST(ConfigItem, CopyIntoAnotherKindFailsAndChangesNothing) {
    TConfigCollection c;
    TConfigItem& src = c.Add();
    NotAProfile other;
    try {
        src.CopyProfileTo(other);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TConfigItem to a TStringList");
    }
    EXPECT_THROW(src.CopyProfileTo(c), EConvertError);
}

// A text keeps its bytes whatever its length (held in itself up to 15 bytes, in a block of its
// own beyond) through copies, moves and an assignment from a part of itself.
TEST(ProfileText, KeepsItsBytesThroughCopiesMovesAndSelfAssignment) {
    for (const std::string& bytes : {std::string(), std::string("a\0b", 3), std::string(15, 'f'),
                                     std::string(16, 's'), std::string(1500, 'l')}) {
        SCOPED_TRACE(bytes.size());
        ProfileText text(bytes);
        EXPECT_EQ(text, bytes);
        EXPECT_EQ(text.size(), bytes.size());
        EXPECT_EQ(text.c_str()[bytes.size()], '\0');
        ProfileText copy = text;
        EXPECT_EQ(copy, bytes);
        if (bytes.size() > 15) {
            EXPECT_NE(copy.data(), text.data()); // a block of its own
        }
        ProfileText moved = std::move(copy);
        EXPECT_EQ(moved, bytes);
        EXPECT_TRUE(copy.empty());
        copy = moved;
        const size_t from = bytes.empty() ? 0 : 1;
        moved = std::string_view(moved).substr(from);
        EXPECT_EQ(moved, bytes.substr(from));
        const ProfileText& same = copy;
        copy = same;
        EXPECT_EQ(copy, bytes);
        copy = "x";
        EXPECT_EQ(copy, "x");
    }
}

// A new record's long default texts are the program's own, shared by every record until one is
// changed: 100,000 records take no heap for them.
TEST(ProfileText, LongDefaultsAreSharedUntilChanged) {
    TConfigCollection c;
    TConfigItem& a = c.Add();
    TConfigItem& b = c.Add();
    EXPECT_EQ(a.Macro1.data(), b.Macro1.data());
    EXPECT_EQ(a.Macro3.data(), b.Macro3.data());
    b.Set(&TConfigItem::Macro1, std::string("I'm ready to kick butt!"));
    EXPECT_EQ(a.Macro1.data(), b.Macro1.data()) << "an equal value is no change";
    b.Set(&TConfigItem::Macro1, std::string("Another text, longer than fifteen"));
    EXPECT_NE(a.Macro1.data(), b.Macro1.data());
    EXPECT_EQ(a.Macro1, "I'm ready to kick butt!");
}

// Which records are as stored: three read as the save writes their values and marked, then
// changed by the row; the save copies the lines of those, so a change that is missed loses it.
struct AsStoredRow {
    const char* words;
    std::function<void(TConfigCollection&)> read;  // before the mark, as the load
    std::function<void(TConfigCollection&)> after; // after it, as the commands
    std::vector<bool> asStored;
    bool mark = true;
};

class ConfigItemAsStored : public testing::TestWithParam<AsStoredRow> {};

void Nothing(TConfigCollection&) {}

TEST_P(ConfigItemAsStored, FollowsEveryChange) {
    const AsStoredRow& row = GetParam();
    TConfigCollection c;
    for (int n = 0; n < 3; ++n) {
        TConfigItem& item = c.Add();
        for (const FieldDesc& f : ConfigFields())
            f.ReadStoreValue(item, Value(f, item));
    }
    row.read(c);
    if (row.mark) c.MarkStored();
    row.after(c);
    std::vector<bool> got;
    for (int n = 0; n < c.Count(); ++n)
        got.push_back(c.Items(n).AsStored());
    EXPECT_EQ(got, row.asStored);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigItemAsStored,
    testing::Values(
        AsStoredRow{"as read", Nothing, Nothing, {true, true, true}},
        AsStoredRow{"never marked", Nothing, Nothing, {false, false, false}, false},
        AsStoredRow{"a field set to the value it has",
                    Nothing,
                    [](TConfigCollection& c) { c.Items(1).Set(&TConfigItem::Width, 320); },
                    {true, true, true}},
        AsStoredRow{"a field changed and changed back",
                    Nothing,
                    [](TConfigCollection& c) {
                        c.Items(1).Set(&TConfigItem::Macro2, "other");
                        c.Items(1).Set(&TConfigItem::Macro2, "I'm OK.");
                    },
                    {true, false, true}},
        AsStoredRow{"the first deleted",
                    Nothing,
                    [](TConfigCollection& c) { c.Delete(0); },
                    {false, false}},
        AsStoredRow{"the last deleted, one added",
                    Nothing,
                    [](TConfigCollection& c) {
                        c.Delete(2);
                        c.Add();
                    },
                    {true, true, false}},
        AsStoredRow{"copied over, with equal values and with other ones",
                    Nothing,
                    [](TConfigCollection& c) {
                        c.Items(0).CopyProfileTo(c.Items(1));
                        TConfigItem& other = c.Add();
                        other.Set(&TConfigItem::KeyUse, 1);
                        other.CopyProfileTo(c.Items(2));
                        c.Delete(3);
                    },
                    {true, true, false}},
        AsStoredRow{"values read in another form, a text perhaps cut, a key missing",
                    [](TConfigCollection& c) {
                        FindField("Width")->ReadStoreValue(c.Items(0), "0x140");
                        FindField("Macro0")->ReadStoreValue(c.Items(1), std::string(1023, 'm'));
                        FindField("KeyUp")->ApplyReadDefault(c.Items(2), 2);
                    },
                    Nothing,
                    {false, false, false}},
        AsStoredRow{"a flag read from 2, a text just short of the cut",
                    [](TConfigCollection& c) {
                        FindField("UseMouse")->ReadStoreValue(c.Items(0), "2");
                        FindField("Wad")->ReadStoreValue(c.Items(1), std::string(1022, 'w'));
                    },
                    Nothing,
                    {false, true, true}}),
    VFE_ROW_NAMES(words));
