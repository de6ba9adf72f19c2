// Placeholder until the key picker lands.
#include "editor/kAssign.h"

namespace vfe {
int SelectKeyCode(QWidget*) { return -1; }
}  // namespace vfe
