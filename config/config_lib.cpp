// Start-up of the configuration library, called once with the other
// libraries' initialisers before the first report.
#include "config/config_lib.h"

void config_lib_init() {
    // Nothing is bound when NALO_ROOT is unset; the built-in texts serve.
    bind_library_domain(CONFIG_LIB_DOMAIN);
    // A second call is refused as a duplicate, silently.
    register_message_facility(0x670000, config_message_text);
}
