// Placeholder until the game settings file writer lands.
#include "launch/DoomRc.h"
