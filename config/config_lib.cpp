// Message start-up of the configuration library.
#include "config/config_lib.h"

#include "services/status.h"

namespace {
const char* config_message_text(status_code) { return nullptr; }
}  // namespace

void config_lib_init() {
    bind_library_domain("base-config_lib");
    register_message_facility(0x670000, config_message_text);
}
