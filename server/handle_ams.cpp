// The "AMS" packets. Every change of ams_record is made under lock 7, the
// record's own lock, which every writer of the suite takes; the copy for
// the client takes lock 5 and then lock 7, so no half-made change is sent.
// Locks are released before anything is sent.
#include "server/handle_ams.h"

#include <cstdio>
#include <cstring>

#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "services/byte_fields.h"
#include "services/sem.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"

namespace {

constexpr change_mask AMS_CHANGED = CHANGE_AMS;                       // 0x200
constexpr change_mask AMS_RELOADED = CHANGE_AMS | CHANGE_PROCESSES;  // 0x280
static_assert(AMS_CHANGED == 0x200 && AMS_RELOADED == 0x280);

void debug_line(const char* text) {
    if (!g_debug) return;
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// k counts from 0, while packets number entries from 1. Entry 3 is k = 2 and starts 96 bytes after
// the first, an entry being 48 bytes.
unsigned char* entry_at(unsigned char* ams, int k) {
    return ams + ams_layout::ENTRIES + ams_layout::ENTRY_SIZE * static_cast<std::size_t>(k);
}

using byte_fields::get;
using byte_fields::put;

// A 20-byte entry text from its packet words, at most 19 characters.
void unpack_text(unsigned char* to, const std::uint32_t* words) {
    words_to_bytes(to, words, ams_entry_packet::TEXT_SIZE);
    // The last byte is overwritten after unpacking, so a text that fills all 20 bytes loses its
    // last character and the stored field still ends in a NUL.
    to[ams_entry_packet::TEXT_SIZE - 1] = '\0';
}

// A 20-byte text of the copy in the packet text rule; a field without a
// NUL is packed whole.
void pack_text(unsigned char* field) {
    char text[ams_entry_packet::TEXT_SIZE + 1];
    std::memcpy(text, field, ams_entry_packet::TEXT_SIZE);
    text[ams_entry_packet::TEXT_SIZE] = '\0';
    std::uint32_t words[ams_entry_packet::TEXT_SIZE / 4];
    // The words start as the field's own bytes, so none is indeterminate when they are copied
    // back.
    std::memcpy(words, field, sizeof words);
    string_to_words(words, text, ams_entry_packet::TEXT_SIZE);
    std::memcpy(field, words, sizeof words);
}

void set_entry(int slot, char* reply, const std::uint32_t* payload, int length) {
    using namespace ams_entry_packet;
    if (length != SIZE) {
        append_status(reply, " SIZE");
        reply_to_client(slot, reply);
        return;
    }
    const std::uint32_t k = payload[NUMBER];
    unsigned char* ams = share_ams();
    if (k < 1 || k > static_cast<std::uint32_t>(ams_layout::ENTRY_MAX)) {
        append_status(reply, " INVALID_ENTRY");
        reply_to_client(slot, reply);
        return;
    }
    if (!ams) {
        append_status(reply, " ERROR");
        reply_to_client(slot, reply);
        return;
    }
    lock_sem(AMS_SEM);
    unsigned char* e = entry_at(ams, static_cast<int>(k) - 1);
    put<std::uint32_t>(e, ams_entry_layout::FIRST_WORD, 0);
    put<std::uint32_t>(e, ams_entry_layout::VALUE, payload[VALUE]);
    unpack_text(e + ams_entry_layout::FIRST_TEXT, payload + FIRST_TEXT);
    unpack_text(e + ams_entry_layout::SECOND_TEXT, payload + SECOND_TEXT);
    unlock_sem(AMS_SEM);
    bump_change_counters(AMS_CHANGED);
    reply_to_client(slot, reply);
}

void set_time(int slot, char* reply, const std::uint32_t* payload, int length) {
    if (length != 4) {
        append_status(reply, " SIZE");
        reply_to_client(slot, reply);
        return;
    }
    unsigned char* ams = share_ams();
    if (!ams) {
        append_status(reply, " ERROR");
        reply_to_client(slot, reply);
        return;
    }
    std::int32_t t = static_cast<std::int32_t>(payload[0]);
    if (t < 0) t = 0;
    if (t > static_cast<std::int32_t>(AMS_MAX_TIME_OF_DAY)) t = AMS_MAX_TIME_OF_DAY;
    lock_sem(AMS_SEM);
    const bool changed = get<std::uint32_t>(ams, ams_layout::TIME_OF_DAY) != static_cast<std::uint32_t>(t);
    if (changed) put<std::uint32_t>(ams, ams_layout::TIME_OF_DAY, static_cast<std::uint32_t>(t));
    unlock_sem(AMS_SEM);
    if (changed) bump_change_counters(AMS_CHANGED);
    reply_to_client(slot, reply);
}

void send_copy(int slot, char* reply, unsigned char* buffer) {
    const unsigned char* ams = share_ams();
    if (!ams) {
        append_status(reply, " ERROR");
        reply_to_client(slot, reply);
        return;
    }
    lock_sem(AMS_COPY_SEM);
    lock_sem(AMS_SEM);
    std::memcpy(buffer, ams, ams_layout::SIZE);
    unlock_sem(AMS_SEM);
    unlock_sem(AMS_COPY_SEM);
    put<std::uint32_t>(buffer, ams_layout::ENTRY_COUNT, static_cast<std::uint32_t>(ams_layout::ENTRY_MAX));
    for (int k = 0; k < ams_layout::ENTRY_MAX; ++k) {
        pack_text(entry_at(buffer, k) + ams_entry_layout::FIRST_TEXT);
        pack_text(entry_at(buffer, k) + ams_entry_layout::SECOND_TEXT);
    }
    request_to_client(slot, reply, "", buffer, AMS_UPDATE_SIZE);
}

}  // namespace

void ams_set_enable(std::uint32_t flag) {
    unsigned char* ams = share_ams();
    if (!ams) return;
    lock_sem(AMS_SEM);
    put<std::uint32_t>(ams, ams_layout::ENABLE, flag ? 1u : 0u);
    unlock_sem(AMS_SEM);
    bump_change_counters(AMS_RELOADED);
}

NALO_HANDLER(handle_ams_packet) {
    const char* sub = words[1];
    if (!sub) {
        debug_line("NULL AMS Packet received");
        return;
    }
    if (std::strcmp(sub, "DISABLE") == 0 || std::strcmp(sub, "ENABLE") == 0) {
        // Only the two words tested above get here, so the first letter is enough to tell them
        // apart.
        const bool enable = sub[0] == 'E';
        debug_line(enable ? "AMS ENABLE Packet received" : "AMS DISABLE Packet received");
        ams_set_enable(enable ? 1 : 0);
        reply_to_client(slot, reply);
    } else if (std::strcmp(sub, "LOAD") == 0) {
        debug_line("AMS LOAD Packet received");
        const status_code st = read_default_ams();
        // A failed read has changed the record too (zero but for its live words).
        bump_change_counters(AMS_RELOADED);
        if (st != STATUS_OK) append_status(reply, " ERROR");
        reply_to_client(slot, reply);
    } else if (std::strcmp(sub, "SAVE") == 0) {
        debug_line("AMS SAVE Packet received");
        // Saving raises no change counters here, unlike loading.
        if (write_default_ams() != STATUS_OK) append_status(reply, " ERROR");
        reply_to_client(slot, reply);
    } else if (std::strcmp(sub, "SETENTRY") == 0) {
        debug_line("AMS SETENTRY Packet received");
        set_entry(slot, reply, payload, length);
    } else if (std::strcmp(sub, "SETTIME") == 0) {
        debug_line("AMS SETTIME Packet received");
        set_time(slot, reply, payload, length);
    } else if (std::strcmp(sub, "UPDATE") == 0) {
        debug_line("AMS UPDATE Packet received");
        // Unlike the other branches this one needs the reply buffer, as the copy is too large to
        // build inside the reply text.
        send_copy(slot, reply, reply_buffer);
    } else if (g_debug) {
        std::printf("AMS Unrecognized Packet received:'%s'\n", sub);
        std::fflush(stdout);
    }
}
