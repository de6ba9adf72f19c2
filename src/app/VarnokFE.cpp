// The launcher's entry: hand over to a running launcher, or read the store beside Qt's start-up,
// run the main window until the user quits or the session ends, and write the store on every
// way out.
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include <cstdlib>
#include <utility>

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Main.h"
#include "app/SessionEnd.h"
#include "app/ShellStart.h"
#include "app/StoreRead.h"
#include "platform/Identity.h"
#include "platform/SingleInstance.h"
#include "profiles/ProfileStore.h"

int main(int argc, char** argv) {
    vfe::PrepareStartEnvironment();
    // fontconfig's set-up, the largest step of the start before the first widget, runs beside
    // the search and Qt's start; a start that hands over lets it end before it ends itself.
    vfe::TFontSetUp fonts;

    // Before Qt starts or the store is read: a running launcher is brought forward and this
    // start ends, having read no store.
    if (vfe::ActivateRunningInstance(vfe::kMainWindowClass)) {
#ifdef VFE_FULL_TEARDOWN
        fonts.Release();
#endif
        return 0;
    }

    // The store is read and parsed while Qt connects to the display.
    const std::string storePath = vfe::StorePathFromExe(vfe::OwnExecutablePath());
    vfe::TStoreReader store(storePath, vfe::LogonName());

    // The launcher reads no arguments, so none reaches Qt either.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("VarnokFE.exe"), nullptr};
    QApplication app(qtArgc, qtArgv);
    vfe::SetUpApplication();
    // The window's first widgets measure their texts.
    fonts.Wait();

    vfe::TQtDialogs dialogs;
    // Starts the game; a start that fails shows its box over the main window.
    vfe::TShellStarter starter(dialogs);
    vfe::TVarnokFrontEnd_Vux window({.storePath = storePath,
                                     .starter = starter,
                                     .dialogs = dialogs,
                                     .openLink = [](const QString& target) {
                                         return QDesktopServices::openUrl(
                                             QUrl(target, QUrl::TolerantMode));
                                     }});
    starter.SetOwner(&window);
    window.FormCreate(store);
    window.show();
    // A logout, a shutdown, a kill or a closed terminal closes the window as its close box does;
    // a dialog open at that moment ends as if cancelled once the store is written.
    vfe::TSessionEnd sessionEnd([&window] { window.close(); });
    // Quit, the close box, Esc and a signal all end here, once: the store is written while the
    // event loop still runs, so that a box about it is drawn and answers like any other, and
    // only then does the loop end.
    bool ended = false;
    auto end = [&] {
        if (std::exchange(ended, true)) return;
        sessionEnd.Closing();
        vfe::TSessionEnd::Disarm();
        window.FormDestroy();
    };
    QApplication::setQuitOnLastWindowClosed(false);
    window.SetWayOut([&] {
        end();
        QCoreApplication::exit(0);
    });
    // Qt ends the process from inside its loop when the display's connection breaks; the store
    // is written on the way, with no box, since there is no display left to show one on.
    vfe::TSessionEnd::SaveOnLostDisplay([&window] { window.FormDestroyWithoutDisplay(); });
    app.exec();
    end();
#ifndef VFE_FULL_TEARDOWN
    // The store is written and synced: once the window is gone nothing is left to do, so the
    // profiles and widgets are left to the end of the process instead of being freed one by one.
    // The sanitizer build tears everything down, so that its checks keep their meaning.
    window.hide();
    QCoreApplication::processEvents();
    std::_Exit(0);
#endif
    return 0;
}
