// The "MSG" packets over the shared message_ring, which every process of
// the suite appends to under lock 10. The records wanted are converted
// into the reply_buffer under the lock and sent after its release. The
// ring's count word is clamped to its 200 records before anything is
// indexed: a bad word from any writer must not send memory behind it.
#include "server/handle_msg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "services/sem.h"
#include "shared_state/share_map.h"
#include "structures/nalo_rpc.h"

namespace {

void debug_line(const char* text) {
    if (!g_debug) return;
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// A record's text field (not always terminated) packed within its width.
template <std::size_t Width, std::size_t Words>
void pack_field(std::uint32_t (&out)[Words], const char (&field)[Width]) {
    static_assert(Width == 4 * Words);
    char text[Width + 1];
    std::memcpy(text, field, Width);
    text[Width] = '\0';
    string_to_words(out, text, static_cast<int>(Width));
}

std::uint32_t records_in(const message_ring& ring) {
    return std::min<std::uint32_t>(ring.count, MESSAGE_RING_SIZE);
}

// Head and records from the ring, records n - 1 down; copy(i) says whether
// record i is sent, and the first it refuses ends the walk. Returns the
// payload size.
template <typename Wanted>
int fill_answer(unsigned char* buffer, std::uint32_t most, std::uint32_t limit, Wanted wanted) {
    msg_reply_head head{};
    head.capacity = MESSAGE_RING_SIZE;
    head.most = most;
    message_ring* ring = shared_message_ring();
    std::uint32_t copied = 0;
    if (ring) {
        lock_sem(MESSAGE_SEM);
        const std::uint32_t n = records_in(*ring);
        head.in_ring = n;
        for (std::uint32_t i = n; i > 0 && copied < limit && wanted(ring->records[i - 1]); --i, ++copied) {
            msg_reply_record r;
            msg_record_to_reply(&r, ring->records[i - 1]);
            std::memcpy(buffer + sizeof head + sizeof r * copied, &r, sizeof r);
        }
        unlock_sem(MESSAGE_SEM);
    }
    head.following = copied;
    std::memcpy(buffer, &head, sizeof head);
    return static_cast<int>(sizeof head + sizeof(msg_reply_record) * copied);
}

}  // namespace

void msg_record_to_reply(msg_reply_record* out, const message_record& record) {
    std::memset(out, 0, sizeof *out);
    out->sequence = record.sequence;
    out->status = record.status;
    out->repeat = record.repeat;
    pack_field(out->process, record.process);
    pack_field(out->text, record.text);
    pack_field(out->summary, record.summary);
    ymds_to_ymd(&out->time, &record.time);
    out->type = record.type;
}

NALO_HANDLER(handle_msg_packet) {
    const char* sub = words[1];
    if (!sub) {
        debug_line("NULL MSG Packet received");
        return;
    }
    const bool index = std::strcmp(sub, "INDEX") == 0;
    if (!index && std::strcmp(sub, "UPDATE") != 0) {
        if (g_debug) {
            std::printf("MSG Unrecognized Packet received:'%s'\n", sub);
            std::fflush(stdout);
        }
        return;
    }
    debug_line(index ? "MSG INDEX Packet received" : "MSG UPDATE Packet received");
    if (length != 4) {
        append_status(reply, " SIZE");
        reply_to_client(slot, reply);
        return;
    }
    const auto word = static_cast<std::int32_t>(payload[0]);
    int size;
    if (index) {
        // Records newer than sequence number s; the newest decides whether
        // there is any.
        const std::int64_t s = word;
        size = fill_answer(reply_buffer, MSG_INDEX_MOST, MSG_INDEX_MOST,
                           [s](const message_record& r) { return static_cast<std::int64_t>(r.sequence) > s; });
    } else {
        const std::int32_t m = std::clamp(word, MSG_UPDATE_MIN, MSG_UPDATE_MAX);
        size = fill_answer(reply_buffer, static_cast<std::uint32_t>(std::min<std::int32_t>(m, MESSAGE_RING_SIZE)),
                           static_cast<std::uint32_t>(m), [](const message_record&) { return true; });
    }
    request_to_client(slot, reply, "", reply_buffer, size);
}
