// The packet router and the "TEST" prefix.
#include "server/router.h"

#include <cstdio>
#include <cstring>

#include "server/handlers.h"
#include "server/server.h"

namespace {

using handler_fn = void (*)(int, const char* const*, char*, const std::uint32_t*, int, unsigned char*);

// Adapts handle_tmo_packet to the common handler signature of the table; the payload and its
// length are dropped here.
void handle_tmo(int slot, const char* const* words, char* reply, const std::uint32_t*, int,
                unsigned char* buffer) {
    handle_tmo_packet(slot, words, reply, buffer);
}

// Sends two packets under the same reply text, 10,000 and then 20,000 bytes of whatever the buffer
// holds at that moment; nothing fills it first.
void handle_test(int slot, const char* const*, char* reply, const std::uint32_t*, int, unsigned char* buffer) {
    request_to_client(slot, reply, "", buffer, 10000);
    request_to_client(slot, reply, "", buffer, 20000);
}

struct prefix_route {
    const char* prefix;
    handler_fn handler;
};

// Matched in this order, whole word, case-sensitive.
constexpr prefix_route k_routes[] = {
    {"AMS", handle_ams_packet},  {"DBG", handle_dbg_packet},   {"ISM", handle_ism_packet},
    {"MSG", handle_msg_packet},  {"NST", handle_nst_packet},   {"OVR", handle_ovr_packet},
    {"PCF", handle_pcf_packet},  {"PRJ", handle_prj_packet},   {"PSC", handle_psc_packet},
    {"POM", handle_pom_packet},  {"PSM", handle_pom_packet},   {"QPE", handle_qpe_packet},
    {"RSS", handle_rss_packet},  {"RST", handle_rst_packet},   {"SITE", handle_site_packet},
    {"TAP", handle_tap_packet},  {"TCF", handle_tcf_packet},   {"TED", handle_ted_packet},
    {"TEST", handle_test},       {"TMO", handle_tmo},          {"TSC", handle_tsc_packet},
    {"WIN", handle_win_packet},
};
static_assert(sizeof k_routes / sizeof k_routes[0] == 22);

}  // namespace

// Only the places of two dots decide, the other characters are not looked at: "8.12.3" has dots at
// 1 and 4, "10.1.1" at 2 and 4. The bound in dot keeps a short word from being read past its end.
bool is_version_word(const char* w) {
    std::size_t n = std::strlen(w);
    auto dot = [&](std::size_t i) { return i < n && w[i] == '.'; };
    return (dot(1) && (dot(3) || dot(4))) || (dot(2) && (dot(4) || dot(5)));
}

// The list points into out.text and out.version, so a copied packet_words would still refer to the
// original, which must outlive any use of the list. Entries without a word stay null.
void split_packet_text(const char* text, packet_words& out) {
    std::memset(&out, 0, sizeof out);
    std::snprintf(out.text, sizeof out.text, "%s", text);
    char* p = out.text;
    int placed = 0;  // entries used, the prefix included
    while (*p && placed <= PACKET_WORDS_MAX) {
        while (*p == ' ') ++p;
        if (!*p) break;
        char* word = p;
        while (*p && *p != ' ') ++p;
        if (*p) *p++ = '\0';
        // The first word is stored before the version test, so it is the prefix whatever it looks
        // like. Version words take no list entry, which keeps the handlers' word positions the
        // same with or without one; of several, the last counts.
        if (placed == 0) {
            out.list[placed++] = word;
        } else if (is_version_word(word)) {
            std::snprintf(out.version, sizeof out.version, "%s", word);
        } else {
            out.list[placed++] = word;
        }
    }
    // Set even without a version word, so the last entry is then an empty string and not null.
    out.list[WORD_LIST_SIZE - 1] = out.version;
}

void route_packet(int slot, const std::uint32_t* packet_text, const std::uint32_t* reply_text,
                  const std::uint32_t* payload, int length) {
    if (g_debug) std::printf("\n");
    if (length < 0) return;
    char text[PACKET_TEXT_BYTES];
    words_to_bytes(text, packet_text, PACKET_TEXT_BYTES);
    text[63] = '\0';
    packet_words words;
    split_packet_text(text, words);
    char reply[REPLY_TEXT_ROOM] = {};
    words_to_bytes(reply, reply_text, PACKET_TEXT_BYTES);
    reply[63] = '\0';
    // Empty or all-blank text leaves no prefix, and strcmp below must not get a null pointer.
    if (!words.list[0]) {
        if (g_debug) std::printf("NULL Packet received\n");
        return;
    }
    for (const auto& r : k_routes)
        if (std::strcmp(words.list[0], r.prefix) == 0) {
            r.handler(slot, words.list, reply, payload, length, reply_buffer);
            return;
        }
    if (g_debug) std::printf("Completely unrecognized Packet received:'%s', client#%d.\n", words.list[0], slot);
}
