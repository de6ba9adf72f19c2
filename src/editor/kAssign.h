// The key picker: the modal dialog TKeyAssignForm with a picture of the keyboard, the table of
// its 80 keys (the system's key numbering) and SelectKeyCode.
#pragma once

class QWidget;

namespace vfe {

// Shows a fresh key picker owned by owner; the chosen code, or -1 (cancelled, no key with a code
// chosen, or any failure).
int SelectKeyCode(QWidget* owner);

}  // namespace vfe
