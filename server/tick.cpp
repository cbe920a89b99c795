// The 2,500 ms tick and the exit handler.
//
// The tick broadcasts changes of shared state ("SITE UPDATE" with the
// change mask), runs the disconnect sequence when the suite commands the
// server to stop, and every 13th tick drops clients silent for four checks.
// It runs from the service loop between requests, never inside one.
#include <cstdio>

#include "server/server.h"
#include "shared_state/message_sink.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"

int g_tick_total = 0;
std::uint16_t g_registered = 0;
std::uint16_t g_debug = 0;

namespace {
void broadcast(const char* text, const void* payload, int size) {
    for (int slot = next_client(); slot >= 0; slot = next_client()) request_to_client(slot, text, "", payload, size);
}
}  // namespace

void server_tick() {
    g_tick_total += TICK_MS;
    if (g_in_dispatch) return;
    process_slot* self = share_process_slot(share_layout::SERVER_SLOT);
    if (!self) return;  // not attached: nothing to watch or broadcast
    if (self->command != 1 && self->state != 1) {
        if (g_debug) {
            std::printf("Begining disconnect sequence.\n");
            std::fflush(stdout);
        }
        broadcast("SITE DISCONNECT", nullptr, 0);
        drop_all_clients();
        self->state = PROCESS_DISCONNECTED;
    }
    change_mask mask = poll_change_counters(0xFFFFFFFFu);
    if (mask != 0) broadcast("SITE UPDATE", &mask, sizeof mask);
    if (g_tick_total > SILENCE_CHECK_MS) {
        g_tick_total = 0;
        for (int slot = next_client(); slot >= 0; slot = next_client()) {
            ClientSlot& c = g_clients[slot];
            if (++c.missed > MAX_MISSED_CHECKS) {
                char host[sizeof c.host];
                std::snprintf(host, sizeof host, "%s", c.host);
                drop_client(host, c.prognum);
            }
        }
    }
}

void server_exit_handler() {
    if (process_slot* self = share_is_mapped() ? share_process_slot(share_layout::SERVER_SLOT) : nullptr)
        self->state = PROCESS_STOPPED;
    nalo_exit_handler();
    if (g_registered) {
        broadcast("SITE DISCONNECT", nullptr, 0);
        drop_all_clients();
        // Reading clients get it and what was queued before it, within a
        // short time; the rest are not waited for.
        drain_clients();
        pmap_unset(NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION);
        g_registered = 0;
    }
}
