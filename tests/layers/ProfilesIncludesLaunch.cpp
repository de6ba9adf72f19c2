// The profiles lie below the launch layer: this must not compile.
#include "launch/DoomRc.h"
