// A layer's own headers, relative to where its sources are compiled: this compiles.
#include "../platform/FileIo.h"
#include "FileLock.h"
