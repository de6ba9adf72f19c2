// Finding and raising a running launcher's main window by its X11 WM_CLASS class.
#pragma once

namespace vfe {

// Looks for a top-level client window whose WM_CLASS class is wmClass on the display named by
// DISPLAY. When found: raises it and makes it active unless it is iconified (it stays so), and
// returns true. No display, or no such window: false.
bool ActivateRunningInstance(const char* wmClass);

} // namespace vfe
