// The settings pages lie below the main window, whatever the include form: this must not
// compile.
#include "../app/ListBox.h"
