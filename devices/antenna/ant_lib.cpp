// Antenna library start. The antenna segment is not attached yet: starting
// the library fails with ENOSYS, so a server in radar operation stops
// cleanly instead of running without its antenna.
#include "devices/antenna/ant_lib.h"

#include <cerrno>

namespace {
const char* ant_message_text(status_code) { return nullptr; }
}  // namespace

status_code AntLibInit(ant_client_type) { return errno_status(ENOSYS, 1, "AntLibInit()"); }

void AntLibMessagesInit() {
    bind_library_domain("base-antenna_lib");
    register_message_facility(0x640000, ant_message_text);
}
