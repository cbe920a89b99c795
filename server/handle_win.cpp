// The "WIN" packets of the operator display windows.
#include <cstdio>
#include <cstring>

#include "server/handlers.h"
#include "server/server.h"
#include "server/win_values.h"

NALO_HANDLER(handle_win_packet) {
    const char* command = words[1];
    if (!command) {
        if (g_debug) std::printf("NULL WIN Packet received\n");
        return;
    }
    using sub_command = void (*)(int, char*, const std::uint32_t*, int, unsigned char*);
    struct route {
        const char* name;
        sub_command run;
    };
    static constexpr route k_routes[] = {{"GRAPH", win_graph}, {"RAIN", win_rain}, {"SWS_INFO", win_sws_info}};
    for (const auto& r : k_routes)
        if (std::strcmp(command, r.name) == 0) {
            if (g_debug) std::printf("WIN %s packet received\n", command);
            r.run(slot, reply, payload, length, reply_buffer);
            return;
        }
    if (g_debug) std::printf("Unrecognized WIN Packet received:'%s'\n", command);
}
