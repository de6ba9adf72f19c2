// What the main window takes from outside: where the store lies, how programs are started, how
// dialogs are shown, how links are opened and where a replaced doom1.wad goes. The entry point
// passes the real ones; the GUI tests pass recording ones.
#pragma once

#include <QString>

#include <string>

#include "about/AboutPages.h"
#include "platform/DesktopTrash.h"
#include "platform/ProgramStarter.h"

class QWidget;

namespace vfe {

// The application's title: the caption of the plain boxes and the tail of the window caption.
inline constexpr const char* kApplicationTitle = "Varnok Front-End 1.0";
// The window class by which a second start finds the running launcher (X11 WM_CLASS class).
inline constexpr const char* kMainWindowClass = "TVarnokFrontEnd_Vux";

// The modal dialogs the main window shows.
class TDialogs {
  public:
    enum class Icon { None, Error };
    virtual ~TDialogs() = default;
    // A message box with one OK button.
    virtual void Message(QWidget* owner, Icon icon, const QString& caption,
                         const QString& text) = 0;
    // The input prompt: true with the edited value on OK; false on Cancel or close.
    virtual bool InputQuery(QWidget* owner, const QString& title, const QString& prompt,
                            QString& value) = 0;
    // The confirmation box (question icon, Yes and No): true exactly when Yes ended it.
    virtual bool Confirm(QWidget* owner, const QString& caption, const QString& text) = 0;
};

struct TMainEnv {
    std::string storePath;
    ProgramStarter& starter;
    TDialogs& dialogs;
    LinkOpener openLink;
    // The user's trash unless given; null deletes the replaced file.
    Trash* trash = &UserTrash();
};

} // namespace vfe
