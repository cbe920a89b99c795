// The "WIN" packets of the operator display windows: point queries,
// products sent to windows, window settings, home points, annotation
// strings, manual tracks and terrain.
#include <cstdio>
#include <cstring>
#include <string>

#include "server/handlers.h"
#include "server/server.h"
#include "server/win_products.h"
#include "server/win_values.h"

namespace {

// The operations of HOME, STRING, TRACK and DEM, in the order compared.
struct operations {
    const char* group;
    // Groups with fewer than four operations are filled up with nulls, which the search has to
    // skip because strcmp can't take one.
    const char* names[4];
};
constexpr operations k_operations[] = {
    {"HOME", {"LIST", "LOAD", "SAVE", "DELETE"}},
    {"STRING", {"LIST", "SAVE", "DELETE", nullptr}},
    {"TRACK", {"LIST", "OPEN", "SAVE", "DELETE"}},
    {"DEM", {"BBOX", "HEIGHT", nullptr, nullptr}},
};

// The operation word when the group knows it; null (with its debug line)
// when it is missing or unknown.
const char* operation_of(const char* group, const char* word) {
    if (!word) {
        if (g_debug) std::printf("WIN %s NULL Packet received\n", group);
        return nullptr;
    }
    for (const auto& o : k_operations)
        if (std::strcmp(o.group, group) == 0)
            for (const char* name : o.names)
                if (name && std::strcmp(name, word) == 0) {
                    if (g_debug) std::printf("WIN %s %s packet received\n", group, word);
                    // The table's own string is returned, not the packet's word, so the result
                    // stays valid for the life of the process.
                    return name;
                }
    if (g_debug) std::printf("Unrecognized WIN %s Packet received:'%s'\n", group, word);
    return nullptr;
}

}  // namespace

NALO_HANDLER(handle_win_packet) {
    const char* command = words[1];
    if (!command) {
        if (g_debug) std::printf("NULL WIN Packet received\n");
        return;
    }
    using query = void (*)(int, char*, const std::uint32_t*, int, unsigned char*);
    // Queries that share one signature are looked up in a table, so another of the same shape
    // needs just a row.
    struct route {
        const char* name;
        query run;
    };
    // These are tried before the other commands and need no operation word.
    static constexpr route k_queries[] = {{"GRAPH", win_graph}, {"RAIN", win_rain}, {"SWS_INFO", win_sws_info}};
    for (const auto& r : k_queries)
        if (std::strcmp(command, r.name) == 0) {
            if (g_debug) std::printf("WIN %s packet received\n", command);
            r.run(slot, reply, payload, length, reply_buffer);
            return;
        }
    // Held as a std::string so that == compares the text and not the pointers.
    const std::string c = command;
    const bool known = c == "HOME" || c == "LOAD" || c == "NEXT" || c == "PREVIOUS" || c == "STRING" ||
                       c == "TRACK" || c == "UPDATE" || c == "DEM";
    if (!known) {
        if (g_debug) std::printf("Unrecognized WIN Packet received:'%s'\n", command);
        return;
    }
    // These four work from the payload alone, so they leave before an operation word is looked
    // for. A LOAD here is the command itself, unlike the LOAD operation of HOME.
    if (c == "LOAD" || c == "NEXT" || c == "PREVIOUS" || c == "UPDATE") {
        if (g_debug) std::printf("WIN %s packet received\n", command);
        if (c == "LOAD") return win_load(slot, reply, payload, length);
        if (c == "UPDATE") return win_update(slot, reply, payload, length);
        // NEXT and PREVIOUS share one function; the last argument is true for NEXT.
        return win_step_product(slot, reply, payload, length, c == "NEXT");
    }
    // Only HOME, STRING, TRACK and DEM get this far, and each has its row in k_operations.
    const char* op = operation_of(command, words[2]);
    // A missing or unknown operation ends the packet without an answer.
    if (!op) return;
    // HOME and TRACK also receive the word after the operation, which STRING and DEM don't use.
    if (c == "HOME") return win_home(slot, op, words[3], reply, payload, length, reply_buffer);
    if (c == "STRING") return win_string(slot, op, reply, payload, length, reply_buffer);
    if (c == "TRACK") return win_track(slot, op, words[3], reply, payload, length, reply_buffer);
    // DEM is the only command left at this point.
    win_dem(slot, op, reply, payload, length);
}
