// The application-wide set-up.
#include "app/Application.h"

#include <QApplication>
#include <QIcon>

#include "app/Artwork.h"
#include "app/MainEnv.h"

namespace vfe {

void SetUpApplication() {
    // Qt's xcb platform writes the application name as the WM_CLASS class of every window.
    QCoreApplication::setApplicationName(QString::fromLatin1(kMainWindowClass));
    // The Windows fonts the forms name, mapped onto installed ones.
    InstallFontSubstitutes();
    // The program icon, for the main window and every dialog.
    QApplication::setWindowIcon(QIcon(ProgramIcon()));
}

} // namespace vfe
