// The launcher's entry: hand over to a running launcher, or run the main window until the user
// quits; the window's destruction writes the profile store on every way out.
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include <memory>

#include "app/Dialogs.h"
#include "app/Main.h"
#include "platform/Identity.h"
#include "platform/SingleInstance.h"
#include "profiles/ProfileStore.h"

int main(int argc, char** argv) {
    // Before anything else: a running launcher is brought forward and this start ends.
    if (vfe::ActivateRunningInstance(vfe::kMainWindowClass)) return 0;

    // The window must be findable by its X11 class, also in a Wayland session (XWayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");

    // The launcher reads no arguments, so none reaches Qt either.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("VarnokFE.exe"), nullptr};
    QApplication app(qtArgc, qtArgv);
    // Qt's xcb platform writes the application name as the WM_CLASS class of every window.
    QCoreApplication::setApplicationName(QString::fromLatin1(vfe::kMainWindowClass));

    vfe::DetachedStarter starter;
    vfe::TQtDialogs dialogs;
    vfe::TMainEnv env;
    env.storePath = vfe::StorePathFromExe(vfe::OwnExecutablePath());
    env.logonName = vfe::LogonName();
    env.starter = &starter;
    env.dialogs = &dialogs;
    env.openLink = [](const QString& target) {
        return QDesktopServices::openUrl(QUrl(target, QUrl::TolerantMode));
    };

    auto window = std::make_unique<vfe::TVarnokFrontEnd_Vux>(std::move(env));
    window->show();
    app.exec();
    // Quit, the close box and Esc all end here; destroying the window writes the store.
    window.reset();
    return 0;
}
