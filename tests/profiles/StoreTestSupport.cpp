// Helpers of the store tests.
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace vfe::test {

// Appends to whatever configs already holds. n restarts at 0 on each call, so two sets filled
// separately differ only through salt.
void FillDistinct(TConfigCollection& configs, int count, int salt) {
    for (int n = 0; n < count; ++n) {
        TConfigItem& item = configs.Add();
        int i = 0;
        for (const FieldDesc& f : ConfigFields()) {
            // i is the field's position counted from 1, and the factor (n % 3) - 1 makes the
            // numbers of successive profiles negative, zero and positive: with salt 0, the field
            // at i = 5 gets -5 in profile 0, 0 in profile 1 and 133 in profile 2.
            ++i;
            // Flags take the number's lowest bit; texts carry blanks, quotes and high bytes.
            const int number = (salt * 7919 + n * 64 + i) * ((n % 3) - 1);
            // A flag is "1" where n + i + salt is even, so it flips from one profile to the next.
            // A text ends in an apostrophe and a blank for odd n, in a tab for even n.
            const std::string value = f.As<ProfileText>()
                                          ? " \"" + std::string(f.name) + "\xE9 " +
                                                std::to_string(n + salt) + (n % 2 ? "' " : "\t")
                                      : f.As<bool>() ? std::to_string((n + i + salt) % 2 == 0)
                                                     : std::to_string(number);
            f.ReadStoreValue(item, value);
        }
    }
}

void ExpectSameProfiles(const TConfigCollection& a, const TConfigCollection& b) {
    // A differing count ends the comparison here, before the loop can index past the shorter
    // collection; the calling test itself runs on.
    ASSERT_EQ(a.Count(), b.Count());
    for (int n = 0; n < a.Count(); ++n)
        for (const FieldDesc& f : ConfigFields()) {
            StoreNumber x, y;
            EXPECT_EQ(f.StoreValue(a.Items(n), x), f.StoreValue(b.Items(n), y)) << n << f.name;
        }
}

namespace {
const ReadDefaultRow kRows[] = {
    {"Name_", "New (%d)"},
    {"GrabMouse_", "1"},
    {"NoVertMouse_", "1"},
    {"NoSound_", "1"},
    {"WavOnly_", "1"},
    {"PrimarySound_", "1"},
    {"NoMusic_", "1"},
    {"HiColor_", "1"},
    {"PixelMultiply_", "2"},
    {"Width_", "320"},
    {"Height_", "240"},
    {"SfxVolume_", "15"},
    {"MusicVolume_", "8"},
    {"GammaCorrection_", "2"},
    {"SoundChannels_", "8"},
    {"ShowMessages_", "1"},
    {"HighDetails_", "1"},
    {"ScreenBlocks_", "10"},
    {"Macro0_", "No"},
    {"Macro1_", "I'm ready to kick butt!"},
    {"Macro2_", "I'm OK."},
    {"Macro3_", "I'm not looking too good!"},
    {"Macro4_", "Help!"},
    {"Macro5_", "You suck!"},
    {"Macro6_", "Next time, scumbag..."},
    {"Macro7_", "Come here!"},
    {"Macro8_", "I'l take care of it."},
    {"Macro9_", "Yes"},
    {"UseMouse_", "1"},
    {"MouseSensitivity_", "5"},
    {"FireButton_", "0"},
    {"StrafeButton_", "1"},
    {"ForwardButton_", "2"},
    {"UseJoystick_", "0"},
    {"JoyFire_", "0"},
    {"JoyUse_", "3"},
    {"JoyStrafe_", "1"},
    {"JoySpeed_", "2"},
    {"KeyUp_", "173"},
    {"KeyDown_", "175"},
    {"KeyLeft_", "44"},
    {"KeyRight_", "46"},
    {"StrafeLeft_", "172"},
    {"StrafeRight_", "174"},
    {"KeyFire_", "157"},
    {"KeyStrafe_", "184"},
    {"KeySpeed_", "182"},
    {"KeyUse_", "32"},
    {"Wad_", ""},
};
} // namespace
// The span takes its length from the array, so a row added above needs no count changed.
const std::span<const ReadDefaultRow> kStoreReadDefaults = kRows;

// The accounts are set up on the first call and the result is kept for the process. Check ok
// before using the ids: owner may already be filled in when a later lookup fails.
const SharedUsers& TestUsers() {
    static const SharedUsers users = [] {
        SharedUsers u;
        if (::geteuid() != 0) return u;
        // Accounts without a home or a login, kept for the next run.
        (void)!std::system("getent group vfe-doomers >/dev/null || groupadd vfe-doomers");
        // The group has to exist by now, as useradd names it. Exit codes are dropped because the
        // lookups below decide the outcome.
        for (const char* name : {"vfe-owner", "vfe-guest"})
            (void)!std::system((std::string("id ") + name +
                                " >/dev/null 2>&1 || useradd -M -N -g " +
                                "vfe-doomers -s /usr/sbin/nologin " + name)
                                   .c_str());
        const passwd* owner = ::getpwnam("vfe-owner");
        if (!owner) return u;
        // Copied out before the next getpwnam, which may reuse the storage owner points to.
        u.owner = owner->pw_uid;
        const passwd* guest = ::getpwnam("vfe-guest");
        const group* doomers = ::getgrnam("vfe-doomers");
        if (!guest || !doomers) return u;
        u.guest = guest->pw_uid;
        u.group = doomers->gr_gid;
        u.ok = true;
        return u;
    }();
    return users;
}

std::string RunAsUser(const std::string& name, const std::function<std::string()>& fn) {
    return InChild(
        [&] {
            const passwd* pw = ::getpwnam(name.c_str());
            // The order matters: setuid comes last, since groups can no longer be changed once
            // root is given up. The first step that fails stops the chain and yields false.
            return pw && ::initgroups(name.c_str(), pw->pw_gid) == 0 && ::setgid(pw->pw_gid) == 0 &&
                   ::setuid(pw->pw_uid) == 0;
        },
        fn);
}

} // namespace vfe::test
