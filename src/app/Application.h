// The application-wide set-up the launcher's windows rely on, done once in main (and in the GUI
// tests' main): the start's environment, fontconfig's set-up beside Qt's start, the window class,
// the font substitutes and the program icon.
#pragma once

#include <thread>

namespace vfe {

// What Qt's start changes in the process's environment and locale, done first, while main is
// the only thread: the threads started beside Qt's start then never read the environment or the
// locale while Qt writes them. Names the platform (xcb, unless one is named) and sets the
// user's locale, as Qt's start does; a startup-notification id, which Qt's start takes out of
// the environment, is put last in it, where taking it out moves no other entry.
void PrepareStartEnvironment();

// fontconfig's set-up (its configuration parsed, its fonts' caches read), begun on a thread of its
// own at once, beside the single-instance search and Qt's start, instead of inside the first
// widget's first font on the main thread. Qt's font database takes the configuration it leaves
// instead of building one. Call Wait before the first font is needed: a set-up still under way
// then would be done a second time, on the main thread. Only after PrepareStartEnvironment.
class TFontSetUp {
  public:
    TFontSetUp();
    ~TFontSetUp();
    TFontSetUp(const TFontSetUp&) = delete;
    TFontSetUp& operator=(const TFontSetUp&) = delete;
    void Wait();
    // Waits, then frees what the set-up made: for a process that ends without having started
    // Qt, in the build that frees everything (fontconfig holds much of it by offsets, which a
    // leak check cannot follow).
    void Release();

  private:
    std::thread thread_;
};

// Call after the QApplication exists, before any window is made.
void SetUpApplication();

} // namespace vfe
