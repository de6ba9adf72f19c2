// The icon writer sees the drawn artwork, not the window beside it: this must not compile.
#include "app/SessionEnd.h"
