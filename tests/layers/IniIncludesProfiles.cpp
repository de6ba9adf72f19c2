// The INI engine lies below the profiles: this must not compile.
#include "profiles/ConfigItem.h"
