// The layout is header-only; this unit keeps the library non-empty.
#include "config/setup_layout.h"
