// What the launch layer may use, through the libraries it links: this compiles.
#include "launch/DoomRc.h"
#include "platform/FileIo.h"
#include "profiles/ConfigItem.h"
