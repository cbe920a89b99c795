#pragma once
// Start-up of the configuration library: binds the text domain
// "base-config_lib" (under NALO_ROOT/bin/nls/) and registers the texts of
// facility 0x67.
#include "services/status.h"

constexpr const char* CONFIG_LIB_DOMAIN = "base-config_lib";

void config_lib_init();

// The text of a configuration-library status, or null for any other
// number or facility (config_messages.cpp).
const char* config_message_text(status_code status);
