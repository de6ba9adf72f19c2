// The start's own set-up before Qt's: the environment Qt's start changes, prepared while one
// thread runs, and fontconfig's set-up on a thread beside Qt's start, whose configuration Qt's
// font database then takes. Its own main: the set-up must come before any QGuiApplication.
#include <QFontDatabase>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Rows.h"
#include "app/Application.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

std::vector<std::string> Environment() {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e)
        entries.emplace_back(*e);
    return entries;
}

void SetOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

struct EnvironmentRow {
    const char* words;
    std::optional<std::string> platform; // QT_QPA_PLATFORM before
    bool startupId;                      // a DESKTOP_STARTUP_ID among the other entries
    std::string platformAfter;
};

void PrintTo(const EnvironmentRow& row, std::ostream* out) {
    *out << row.words;
}

class PrepareStartEnvironmentTest : public ::testing::TestWithParam<EnvironmentRow> {};

// Qt's xcb start takes the startup id out of the environment while the font set-up may read it;
// only as the last entry does taking it out move no other one. Its value must reach Qt intact.
TEST_P(PrepareStartEnvironmentTest, PutsTheStartupIdLastAndNamesThePlatform) {
    const EnvironmentRow& row = GetParam();
    const auto platform = Get("QT_QPA_PLATFORM");
    const auto id = Get("DESKTOP_STARTUP_ID");
    ::unsetenv("DESKTOP_STARTUP_ID");
    SetOrUnset("QT_QPA_PLATFORM", row.platform);
    if (row.startupId) {
        ::setenv("DESKTOP_STARTUP_ID", "launcher-menu_TIME42", 1);
        ::setenv("VFE_AFTER_THE_ID", "1", 1); // an entry behind it
    }

    std::vector<std::string> others;
    for (const std::string& entry : Environment())
        if (entry.rfind("DESKTOP_STARTUP_ID=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
            others.push_back(entry);

    vfe::PrepareStartEnvironment();
    std::vector<std::string> after = Environment();
    EXPECT_EQ(Get("QT_QPA_PLATFORM"), row.platformAfter);
    if (row.startupId) {
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), "DESKTOP_STARTUP_ID=launcher-menu_TIME42");
    } else {
        EXPECT_EQ(Get("DESKTOP_STARTUP_ID"), std::nullopt);
    }
    std::erase_if(after, [](const std::string& entry) {
        return entry.rfind("DESKTOP_STARTUP_ID=", 0) == 0 ||
               entry.rfind("QT_QPA_PLATFORM=", 0) == 0;
    });
    EXPECT_EQ(after, others) << "the other entries keep their order";

    ::unsetenv("VFE_AFTER_THE_ID");
    SetOrUnset("DESKTOP_STARTUP_ID", id);
    SetOrUnset("QT_QPA_PLATFORM", platform);
}

INSTANTIATE_TEST_SUITE_P(Rows, PrepareStartEnvironmentTest,
                         ::testing::Values(EnvironmentRow{"no platform named, a startup id",
                                                          std::nullopt, true, "xcb"},
                                           EnvironmentRow{"a platform named, no startup id",
                                                          "offscreen", false, "offscreen"}),
                         VFE_ROW_NAMES(words));

// Whether Qt's font database, made now, lists the family; from a configuration that names no
// fonts, it lists one only when fontconfig was set up before the configuration was named.
bool QtListsFamily(const char* family) {
    int argc = 1;
    char name[] = "ApplicationTest";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    return QFontDatabase::families().contains(QString::fromLatin1(family));
}

TEST(FontSetUp, QtTakesTheConfigurationSetUpBesideItsStart) {
    constexpr const char* kFamily = "Liberation Sans"; // installed with the launcher's packages
    const fs::path empty =
        fs::temp_directory_path() / ("vfe-fonts-none-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(empty) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";

    // Without the set-up, Qt's own reads the empty configuration and lists no such font: the
    // check below can fail.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("FONTCONFIG_FILE", empty.c_str(), 1);
        ::_exit(QtListsFamily(kFamily) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "an empty configuration still lists " << kFamily;

    {
        vfe::PrepareStartEnvironment();
        vfe::TFontSetUp fonts;
        fonts.Wait();
    }
    ::setenv("FONTCONFIG_FILE", empty.c_str(), 1);
    EXPECT_TRUE(QtListsFamily(kFamily)) << "Qt built a configuration of its own";
    ::unsetenv("FONTCONFIG_FILE");
    fs::remove(empty);
}

} // namespace
