#pragma once

#include "services/status.h"

// Binds "base-misc_lib" and registers facility 0xCC.
void misc_lib_init();
const char* misc_message_text(status_code status);
