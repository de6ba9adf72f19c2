// What the icon writer may use: this compiles.
#include "artwork/Artwork.h"
