// The "TED" packets: schedule files NAME".TSC" listed, loaded as schedule
// records, saved from them and deleted, without installing them; saving
// the loaded schedule's file asks for it to be loaded again.
#include <cstdio>
#include <cstring>
#include <memory>

#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "server/task_slots.h"
#include "services/status.h"
#include "shared_state/task_schedule.h"
#include "structures/nalo_rpc.h"

namespace {

namespace r = tsc_record_layout;

void debug(const char* line) {
    if (g_debug) std::printf("%s\n", line);
}

// Reads the schedule straight into the reply buffer, which must hold a full record, and sends its
// own reply in both outcomes.
void ted_load(int slot, const char* word, char* reply, unsigned char* reply_buffer) {
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name) || read_task_schedule(name, reply_buffer, nullptr, g_dsp_state) != STATUS_OK) {
        append_status(reply, " ERROR");
        reply_to_client(slot, reply);
        return;
    }
    std::uint32_t filled;
    std::memcpy(&filled, reply_buffer + r::FILLED, 4);
    // The count comes from the file's data and sets how much is sent, so it is limited before use.
    // With 3 filled entries the answer is the head plus 3 entries, and the unused ones are left
    // out.
    if (filled > TASK_SCHEDULE_TASKS) filled = TASK_SCHEDULE_TASKS;
    request_to_client(slot, reply, "", reply_buffer, static_cast<int>(r::ENTRIES + r::ENTRY * filled));
}

// Only adds words to reply and leaves the sending to the handler, so each early return still gives
// the client one answer.
void ted_save(const char* word, const std::uint32_t* payload, int length, char* reply) {
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) {
        append_status(reply, " NOFILE");
        return;
    }
    // n from the length alone: nothing past the payload is read.
    const long long bytes = length;
    if (!payload || bytes < static_cast<long long>(r::ENTRIES) ||
        (bytes - static_cast<long long>(r::ENTRIES)) % static_cast<long long>(r::ENTRY) != 0) {
        append_status(reply, " SIZE");
        return;
    }
    const long long n = (bytes - static_cast<long long>(r::ENTRIES)) / static_cast<long long>(r::ENTRY);
    // Must come before the copy, because the record has a fixed size. A count of 0 is allowed and
    // writes a schedule without tasks.
    if (n > TASK_SCHEDULE_TASKS) {
        append_status(reply, " OVERFLOW");
        return;
    }
    if (std::strlen(name) > 12) {
        append_status(reply, " CROSSCHECK");
        return;
    }
    auto record = std::make_unique<unsigned char[]>(r::SIZE);
    // The payload may carry fewer entries than the record holds, so the rest must read as zero.
    std::memset(record.get(), 0, r::SIZE);
    std::memcpy(record.get(), payload, static_cast<std::size_t>(bytes));
    for (long long k = 0; k < n; ++k) {
        unsigned char* e = record.get() + r::ENTRIES + static_cast<std::size_t>(k) * r::ENTRY;
        // Just the entry's name is text in the packet's word form. The other fields are used as
        // they arrived.
        words_to_bytes_inplace(e + r::E_NAME, 16);
    }
    if (write_task_schedule(name, record.get(), static_cast<int>(n)) != STATUS_OK) {
        append_status(reply, " ERROR");
        return;
    }
    char loaded[13];
    loaded_task_schedule_name(loaded);
    // Reached only after a successful write, so the reload can't pick up the old file. Saving any
    // other schedule leaves the loaded one alone.
    if (std::strcmp(loaded, name) == 0) request_task_schedule_load(name, reply);
}

}  // namespace

// LIST and LOAD send their own answers and return early, since falling through would reply twice.
// DELETE and SAVE share the reply at the end, and a missing or unknown sub-command gets none.
NALO_HANDLER(handle_ted_packet) {
    const char* sub = words[1];
    if (!sub) {
        debug("NULL TED command.");
        return;
    }
    const char* name = words[2];
    if (std::strcmp(sub, "DELETE") == 0) {
        debug("TED DELETE command.");
        delete_task_schedule_file(name, reply);
    } else if (std::strcmp(sub, "LIST") == 0) {
        debug("TED LIST command.");
        send_menu_list(slot, reply, "?*.TSC", reply_buffer);
        return;
    } else if (std::strcmp(sub, "LOAD") == 0) {
        debug("TED LOAD command.");
        ted_load(slot, name, reply, reply_buffer);
        return;
    } else if (std::strcmp(sub, "SAVE") == 0) {
        debug("TED SAVE command.");
        ted_save(name, payload, length, reply);
    } else {
        if (g_debug) std::printf("TED Unrecognized Packet received:'%s'\n", sub);
        return;
    }
    reply_to_client(slot, reply);
}
