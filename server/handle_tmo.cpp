// The "TMO" packets: the operator's subset of the task schedule (start,
// stop, interrupt, halt, the loaded schedule's name, loads, the list of
// schedule files and the schedule record). No payload.
#include <cstdio>
#include <cstring>

#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "server/task_slots.h"
#include "server/tsc_commands.h"
#include "shared_state/share_map.h"

namespace {

void debug(const char* line) {
    if (g_debug) std::printf("%s\n", line);
}

// The loaded schedule's name as text, its NUL included, in whole words.
void tmo_getmode(int slot, char* reply, unsigned char* reply_buffer) {
    // With an empty reply text no answer is wanted, so neither the name nor the buffer is touched.
    if (!*reply) return;
    char name[13];
    loaded_task_schedule_name(name);
    // The NUL is counted before rounding: an 11-character name takes 12 bytes and a 12-character
    // one takes 16. An empty name still sends one zero word.
    const std::size_t size = whole_words(std::strlen(name) + 1);
    // Zeroing the whole rounded size supplies the NUL and the padding, since the copy below brings
    // only the characters.
    std::memset(reply_buffer, 0, size);
    std::memcpy(reply_buffer, name, std::strlen(name));
    request_to_client(slot, reply, "", reply_buffer, static_cast<int>(size));
}

}  // namespace

// Start, stop and MODE commands fall through to the single reply at the bottom, carrying whatever
// status was appended on the way. GETMODE, LIST and UPDATE send their own data and must return
// before it, or the client would be answered twice. A missing or unknown subcommand gets no answer
// at all.
void handle_tmo_packet(int slot, const char* const* words, char* reply, unsigned char* reply_buffer) {
    const char* sub = words[1];
    if (!sub) {
        debug("NULL TMO command.");
        return;
    }
    const char* name = words[2];
    if (!share_is_mapped()) {
        append_status(reply, " ERROR");
        reply_to_client(slot, reply);
        return;
    }
    if (std::strcmp(sub, "ASAP") == 0 || std::strcmp(sub, "GO") == 0) {
        // The comparison above leaves only two words here, so the first letter tells them apart.
        const bool asap = sub[0] == 'A';
        debug(asap ? "TMO ASAP command." : "TMO GO command.");
        if (!name || !*name)
            append_status(reply, " SYNTAX");
        else
            tsc_start_task(name, asap ? TASK_REQUEST_ASAP : 0, reply);
    } else if (std::strcmp(sub, "HALT") == 0 || std::strcmp(sub, "INTR") == 0 || std::strcmp(sub, "STOP") == 0) {
        const std::uint16_t bits =
            sub[0] == 'H' ? TASK_REQUEST_HALT : sub[0] == 'I' ? TASK_REQUEST_INTERRUPT : TASK_REQUEST_STOP;
        debug(sub[0] == 'H' ? "TMO HALT command." : sub[0] == 'I' ? "TMO INTR command." : "TMO STOP command.");
        if (!name || !*name)
            append_status(reply, " SYNTAX");
        else
            tsc_set_task_flags(name, bits, reply);
    } else if (std::strcmp(sub, "GETMODE") == 0) {
        debug("TMO GETMODE command.");
        tmo_getmode(slot, reply, reply_buffer);
        return;
    } else if (std::strcmp(sub, "LIST") == 0) {
        debug("TMO LIST command.");
        send_menu_list(slot, reply, "?*.TSC", reply_buffer);
        return;
    } else if (std::strcmp(sub, "MODE") == 0) {
        debug("TMO MODE command.");
        request_task_schedule_load(name, reply);
    } else if (std::strcmp(sub, "UPDATE") == 0) {
        // Shared with TSC UPDATE, so both prefixes send the same schedule record.
        tsc_send_update(slot, reply, reply_buffer);
        return;
    } else {
        if (g_debug) std::printf("TSC Unrecognized Packet received:'%s'\n", sub);
        return;
    }
    reply_to_client(slot, reply);
}
