// The settings pages take the WAD name rules from their own layer, not from the launch layer:
// this must not compile.
#include "launch/WadStep.h"
