// GoogleTest entry for the GUI tests: one QApplication for the whole executable.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/Application.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vfe::SetUpApplication();
    ::testing::InitGoogleTest(&argc, argv);
    // The logs and run records of the tests' Runs go to a state directory of their own.
    char state[] = "/tmp/vfe-gui-state-XXXXXX";
    const bool ownState = ::mkdtemp(state) != nullptr;
    if (ownState) ::setenv("XDG_STATE_HOME", state, 1);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    if (ownState) std::filesystem::remove_all(state, ec);
    return result;
}
