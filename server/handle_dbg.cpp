// The "DBG" packets: the server-wide debug flag that every handler's debug
// lines test. The two switching lines are printed whatever the flag is.
#include <cstdio>
#include <cstring>

#include "server/handlers.h"
#include "server/server.h"

NALO_HANDLER(handle_dbg_packet) {
    const char* sub = words[1];
    if (!sub) {
        if (g_debug) {
            std::printf("NULL DBG Packet received\n");
            std::fflush(stdout);
        }
        return;
    }
    if (std::strcmp(sub, "LOGON") == 0) {
        std::printf("DBG LOGON Packet received\n");
        std::fflush(stdout);
        g_debug = 1;
        reply_to_client(slot, reply);
    } else if (std::strcmp(sub, "LOGOFF") == 0) {
        std::printf("DBG LOGOFF Packet received\n");
        std::fflush(stdout);
        g_debug = 0;
        reply_to_client(slot, reply);
    } else if (g_debug) {
        std::printf("DBG Unrecognized Packet received:'%s'\n", sub);
        std::fflush(stdout);
    }
}
