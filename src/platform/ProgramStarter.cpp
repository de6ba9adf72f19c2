// Placeholder until the detached starter lands.
#include "platform/ProgramStarter.h"
