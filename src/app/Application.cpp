// The application-wide set-up.
#include "app/Application.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include "app/MainEnv.h"
#include "artwork/Artwork.h"

namespace vfe {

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
