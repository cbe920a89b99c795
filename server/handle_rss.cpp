// The "RSS" packets: the mode of the radar control processor and its status
// record, from the antenna library. Nothing is done in analysis mode.
#include <cstdio>
#include <cstring>

#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_status.h"
#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "shared_state/share_map.h"

namespace {

constexpr std::uint16_t SYSTEM_MODE_ANALYSIS = 2;
constexpr std::size_t RSS_RECORD_BYTES = 72;  // nine f64, low-order word first
static_assert(RSS_RECORD_BYTES == 9 * sizeof(double));

void debug(const char* line) {
    if (g_debug) std::printf("%s\n", line);
}

void rss_set(int slot, const char* mode, char* reply) {
    if (!mode) {
        debug("NULL RSS SET Packet received");
        append_status(reply, " SYNTAX");
    } else if (std::strcmp(mode, "A") == 0) {
        AntSetQmtMode(1);
    } else if (std::strcmp(mode, "B") == 0) {
        AntSetQmtMode(2);
    } else if (std::strcmp(mode, "AUTO") == 0) {
        AntSetQmtMode(3);
    } else if (g_debug) {
        std::printf("RSS SET Unrecognized Packet received:'%s'\n", mode);
    }
    reply_to_client(slot, reply);
}

void rss_update(int slot, char* reply, unsigned char* reply_buffer) {
    double record[9];
    AntGetRssRecord(record);
    // Each value as two words, the low-order half first (the host's order
    // of a double's halves on the little-endian hosts served).
    std::uint32_t words[18];
    for (int i = 0; i < 9; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &record[i], 8);
        words[2 * i] = static_cast<std::uint32_t>(bits);
        words[2 * i + 1] = static_cast<std::uint32_t>(bits >> 32);
    }
    std::memcpy(reply_buffer, words, RSS_RECORD_BYTES);
    request_to_client(slot, reply, "", reply_buffer, static_cast<int>(RSS_RECORD_BYTES));
}

}  // namespace

NALO_HANDLER(handle_rss_packet) {
    (void)payload;
    (void)length;
    if (share_system_mode() == SYSTEM_MODE_ANALYSIS) {
        append_status(reply, " ANALYSIS");
        reply_to_client(slot, reply);
        return;
    }
    const char* sub = words[1];
    if (!sub) {
        debug("NULL RSS Packet received");
        return;
    }
    if (std::strcmp(sub, "SET") == 0) {
        debug("RSS SET Packet received");
        rss_set(slot, words[2], reply);
    } else if (std::strcmp(sub, "UPDATE") == 0) {
        debug("RSS UPDATE Packet received");
        rss_update(slot, reply, reply_buffer);
    } else if (g_debug) {
        std::printf("RSS Unrecognized Packet received:'%s'\n", sub);
    }
}
