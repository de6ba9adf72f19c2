// The application-wide set-up.
#include "app/Application.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include <fontconfig/fontconfig.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <system_error>

#include "app/MainEnv.h"
#include "artwork/Artwork.h"

namespace vfe {

void PrepareStartEnvironment() {
    // The window must be findable by its X11 class, also in a Wayland session (XWayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // The locale Qt's start sets too: set before the font set-up's thread, which reads it
    // (fontconfig takes the decimal point from it), Qt's setting it again changes nothing.
    std::setlocale(LC_ALL, "");
    // Qt's xcb start takes this id out of the environment, which moves every later entry one
    // place down under a getenv of another thread, which may then miss one. A new variable is
    // appended, so taken out and set again it is the last, and taking it out moves none.
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) {
        const std::string value = id;
        ::unsetenv("DESKTOP_STARTUP_ID");
        ::setenv("DESKTOP_STARTUP_ID", value.c_str(), 1);
    }
}

TFontSetUp::TFontSetUp() {
    try {
        thread_ = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread: Qt does the set-up itself, at the first font.
    }
}

TFontSetUp::~TFontSetUp() {
    Wait();
}

void TFontSetUp::Wait() {
    if (thread_.joinable()) thread_.join();
}

void TFontSetUp::Release() {
    Wait();
    FcFini();
}

void SetUpApplication() {
    // Qt's xcb platform writes the application name as the WM_CLASS class of every window.
    QCoreApplication::setApplicationName(QString::fromLatin1(kMainWindowClass));
    // The Windows fonts the forms name, mapped onto installed ones.
    InstallFontSubstitutes();
    // The pages' font as the default: the form's pages are made before they join the page
    // control, and measured with the default font meanwhile; with the same font nothing is
    // loaded or laid out twice, and no other font is loaded for the first paint.
    QApplication::setFont(QFont(QStringLiteral("Lucida Sans Unicode"), 8));
    // The program icon, for the main window and every dialog.
    QApplication::setWindowIcon(QIcon(ProgramIcon()));
}

} // namespace vfe
