// The "OVR" packets: the per-site overlay names of "nalo_products" (lock 4)
// and their file "DEFAULT.OVR".
#include <cstdio>
#include <cstring>

#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "services/sem.h"
#include "shared_state/output_defaults.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"

namespace {

namespace so = site_overlay_layout;
constexpr std::size_t OVERLIST_SIZE = so::SITES * so::STRING_SIZE;
static_assert(OVERLIST_SIZE == 2048);
constexpr int SETOVERLAY_SIZE = 20;  // u32 site, 16-byte name

void debug_line(const char* text) {
    if (!g_debug) return;
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Appends word, when one is given, to the reply text and sends it without a payload, so a branch
// that returns through here answers once.
void answer(int slot, char* text, const char* word = nullptr) {
    if (word) append_status(text, word);
    reply_to_client(slot, text);
}

// Points at the overlay names inside nalo_products, or gives null when there is no products base.
// Both callers hold lock 4 for as long as they use the pointer.
unsigned char* table() {
    unsigned char* b = products_base();
    return b ? b + products_layout::SITE_OVERLAYS : nullptr;
}

}  // namespace

NALO_HANDLER(handle_ovr_packet) {
    const char* sub = words[1];
    if (!sub) return debug_line("NULL OVR Packet received");
    if (std::strcmp(sub, "LOAD") == 0) {
        debug_line("OVR LOAD packet received");
        if (read_default_ovr() != STATUS_OK) append_status(reply, " ERROR");
        bump_change_counters(CHANGE_SITE_OVERLAYS);
        return answer(slot, reply);
    }
    if (std::strcmp(sub, "OVERLIST") == 0) {
        debug_line("OVR OVERLIST packet received");
        // Cleared first, so without a products base the client still gets 2048 bytes of zeroed
        // fields to convert.
        std::memset(reply_buffer, 0, OVERLIST_SIZE);
        lock_sem(PROD_INV_SEM);
        if (const unsigned char* t = table()) std::memcpy(reply_buffer, t, OVERLIST_SIZE);
        for (int s = 0; s < so::SITES; ++s) {
            auto* field = reinterpret_cast<char*>(reply_buffer + so::STRING_SIZE * s);
            // Just the copy is terminated, so a shared name that fills its 16 bytes goes out as 15
            // characters and the table itself stays as it was.
            field[so::STRING_SIZE - 1] = '\0';
            std::uint32_t w[so::STRING_SIZE / 4] = {};
            string_to_words(w, field, static_cast<int>(so::STRING_SIZE));
            std::memcpy(field, w, sizeof w);
        }
        unlock_sem(PROD_INV_SEM);
        request_to_client(slot, reply, "", reply_buffer, static_cast<int>(OVERLIST_SIZE));
        return;
    }
    if (std::strcmp(sub, "SAVE") == 0) {
        debug_line("OVR SAVE packet received");
        if (write_default_ovr() != STATUS_OK) append_status(reply, " ERROR");
        return answer(slot, reply);
    }
    if (std::strcmp(sub, "SETOVERLAY") == 0) {
        debug_line("OVR SETOVERLAY packet received");
        // Exactly 20 bytes are one site word and four name words, so the reads of payload[0] to
        // payload[4] stay inside the payload.
        if (length != SETOVERLAY_SIZE || !payload) return answer(slot, reply, " SIZE");
        const std::uint32_t site = payload[0];
        // Compared unsigned, so 0xFFFFFFFF is refused just like 128. The last site, 127, writes
        // bytes 2032 to 2047 of the table.
        if (site >= static_cast<std::uint32_t>(so::SITES)) return answer(slot, reply, " BADSITE");
        // Converted and cut to 15 characters plus a NUL before the lock is taken, so lock 4 covers
        // only the copy of one field.
        char name[so::STRING_SIZE];
        words_to_bytes(name, payload + 1, static_cast<int>(so::STRING_SIZE));
        name[so::STRING_SIZE - 1] = '\0';
        lock_sem(PROD_INV_SEM);
        if (unsigned char* t = table()) std::memcpy(t + so::STRING_SIZE * site, name, so::STRING_SIZE);
        unlock_sem(PROD_INV_SEM);
        bump_change_counters(CHANGE_SITE_OVERLAYS);
        return answer(slot, reply);
    }
    if (g_debug) {
        std::printf("OVR Unrecognized Packet received:'%s'\n", sub);
        std::fflush(stdout);
    }
}
