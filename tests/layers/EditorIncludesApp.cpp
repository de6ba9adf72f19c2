// The settings pages lie below the main window: this must not compile.
#include "app/Main.h"
