// The application-wide set-up the launcher's windows rely on, done once in main (and in the GUI
// tests' main): the window class, the font substitutes and the program icon.
#pragma once

namespace vfe {

// Call after the QApplication exists, before any window is made.
void SetUpApplication();

} // namespace vfe
