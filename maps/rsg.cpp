// Start-up of the raster library's messages.
#include "maps/rsg.h"

void RsgMessagesInit() {
    bind_library_domain("");
    register_message_facility(0x690000, RsgMessageText);
}
