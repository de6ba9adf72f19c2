// Platform lies below the profiles: this must not compile.
#include "profiles/ConfigItem.h"
