// Platform lies below the profiles, whatever the include form: this must not compile.
#include "../profiles/ConfigItem.h"
