// Start-up of the raster, maps and projection libraries' messages.
#include "maps/rsg.h"

namespace {
const char* no_text(status_code) { return nullptr; }
}  // namespace

void RsgMessagesInit() {
    bind_library_domain("");
    register_message_facility(0x690000, RsgMessageText);
}
