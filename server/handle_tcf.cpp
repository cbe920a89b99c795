// The "TCF" packets: task configurations of the menu directory (NAME".TCO")
// listed, loaded and saved in their wire form (tcf_wire.h), and deleted.
//
// A saved task that is scheduled and idle also replaces its slot in the
// installed task schedule (task_schedule_area, lock 1), keeping what the
// schedule owns; a task that is starting or running is refused. Without a
// signal-processor state (analysis mode) every packet is answered " ERROR".
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devices/dsp/dsp_lib.h"
#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "server/task_slots.h"
#include "server/tcf_wire.h"
#include "services/byte_fields.h"
#include "services/sem.h"
#include "services/status.h"
#include "shared_state/menu_files.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "shared_state/task_schedule.h"
#include "structures/task_config.h"
#include "structures/task_from_setup.h"

namespace {

// The name field fills its whole width with blanks as padding and has no terminator, so it is
// compared with memcmp rather than strcmp.
constexpr std::size_t TASK_NAME_SIZE = sizeof(task_end_info::task_name);
// The one state in which tcf_save may overwrite a scheduled task.
constexpr std::uint16_t TASK_STATE_IDLE = 2;

void debug(const char* line) {
    if (g_debug) std::printf("%s\n", line);
}

// The slot number is not checked, so it must come from find_task_slot and differ from
// TASK_SLOT_NONE. The pointer leads into shared memory and is to be used with TASK_SCHED_SEM held.
unsigned char* task_slot(int slot) {
    return share_base() + tsc_area_layout::SLOTS + tsc_area_layout::SLOT * static_cast<std::size_t>(slot);
}

using byte_fields::get;
using byte_fields::put;

void tcf_list(int slot, char* reply, unsigned char* reply_buffer) {
    debug("TCF LIST Packet received");
    send_menu_list(slot, reply, "?*.TCO", reply_buffer);
}

// Sends exactly one reply on each path: a refusal word for a bad name or a failed read, otherwise
// the wire form of the configuration.
void tcf_load(int slot, const char* word, char* reply) {
    debug("TCF LOAD Packet received");
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) {
        append_status(reply, " NOFILE");
        reply_to_client(slot, reply);
        return;
    }
    task_configuration config;
    if (read_task_configuration(name, &config, g_dsp_state) != STATUS_OK) {
        append_status(reply, " ERROR");
        reply_to_client(slot, reply);
        return;
    }
    // The form has its own buffer: built over the record it would overwrite
    // bytes before they are read.
    std::uint32_t wire[TCF_WIRE_WORDS];
    tcf_config_to_wire(&config, wire);
    // The trigger step runs on the wire form, after the conversion, and depends on the current
    // signal-processor setup. tcf_save has its counterpart, applied to the record after the
    // opposite conversion.
    tcf_trigger_on_load(wire, DspGetSetup());
    request_to_client(slot, reply, "", wire, TCF_WIRE_BYTES);
}

// Replaces an idle scheduled task's slot with the saved configuration,
// completed from the live setup; the slot keeps its scheduling words and
// options, state, group, position and chain length. Lock 1 is held.
void replace_slot(int slot, task_configuration* config) {
    const auto* setup = share_is_mapped() ? reinterpret_cast<const nalo_setup*>(share_setup()) : nullptr;
    // Changes config itself. The caller has already written the file by now, so values taken from
    // the live setup reach the slot but not the saved file.
    task_config_from_setup(config, setup, g_dsp_state);
    unsigned char* s = task_slot(slot);
    unsigned char record[TASK_SLOT_RECORD_SIZE];
    // The record and the four words below must be taken before the memcpy, which writes the
    // configuration over the start of the slot.
    task_slot_to_record(slot, record);
    const auto chain = get<std::uint32_t>(s, tsc_area_layout::S_CHAIN);
    const auto state = get<std::uint16_t>(s, tsc_area_layout::S_STATE);
    const auto group = get<std::int16_t>(s, tsc_area_layout::S_GROUP);
    const auto position = get<std::int16_t>(s, tsc_area_layout::S_POSITION);
    std::memcpy(s, config, sizeof *config);
    // Puts back the scheduling words saved in record. The state, group, position and chain length
    // follow, so the task keeps its place in the schedule and stays idle.
    apply_schedule_words(slot, record);
    put(s, tsc_area_layout::S_STATE, state);
    put(s, tsc_area_layout::S_GROUP, group);
    put(s, tsc_area_layout::S_POSITION, position);
    put(s, tsc_area_layout::S_CHAIN, chain);
    bump_change_counters(CHANGE_TASK_SCHEDULE);
}

// Checks the size, the name and the name inside the configuration before taking the lock, so a
// malformed request touches neither the file nor the schedule.
void tcf_save(int slot, const char* word, char* reply, const std::uint32_t* payload, int length) {
    debug("TCF SAVE Packet received");
    // The conversion isn't told the length, so this test alone keeps it from reading past the
    // payload. Longer payloads are accepted.
    if (!payload || length < TCF_WIRE_CARRIED_WORDS * 4) {
        append_status(reply, " SIZE");
        reply_to_client(slot, reply);
        return;
    }
    task_configuration config;
    tcf_wire_to_config(payload, &config);
    tcf_trigger_on_save(&config, DspGetSetup());

    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) {
        append_status(reply, " SYNTAX");
        reply_to_client(slot, reply);
        return;
    }
    const std::size_t len = std::strlen(name);
    char padded[TASK_NAME_SIZE];
    // Brings the file name into the form of the field: "VOL_A" becomes these five characters
    // followed by blanks up to the full width.
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, name, len < sizeof padded ? len : sizeof padded);
    char* task_name = config.end.task_name;
    // Done in config itself, so the upper-case name is also what gets saved.
    for (std::size_t i = 0; i < TASK_NAME_SIZE; ++i)
        task_name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(task_name[i])));
    // The length is tested because padded holds a cut copy: without it, a longer file name whose
    // first characters equal the task name would pass.
    if (len > TASK_NAME_SIZE || std::memcmp(padded, task_name, TASK_NAME_SIZE) != 0) {
        append_status(reply, " CROSSCHECK");
        reply_to_client(slot, reply);
        return;
    }

    // Held from the search to the slot's replacement. Otherwise the task could be started or moved
    // between the idle test and the overwrite.
    lock_sem(TASK_SCHED_SEM);
    const int found = find_task_slot(name);
    if (found == TASK_SLOT_NONE) {
        if (write_task_configuration(name, &config) != STATUS_OK) append_status(reply, " ERROR");
    } else if (get<std::uint16_t>(task_slot(found), tsc_area_layout::S_STATE) != TASK_STATE_IDLE) {
        // Refused before anything is written, so the file and the slot keep agreeing.
        append_status(reply, " SCHEDULED");
    } else if (write_task_configuration(name, &config) != STATUS_OK) {
        append_status(reply, " ERROR");
    } else {
        replace_slot(found, &config);
    }
    unlock_sem(TASK_SCHED_SEM);
    reply_to_client(slot, reply);
}

// Stricter than saving: a task found in the schedule can't be deleted even when idle. The lock is
// held until the file is gone, so the task can't be scheduled between the search and the removal.
void tcf_delete(int slot, const char* word, char* reply) {
    debug("TCF DELETE Packet received");
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) {
        append_status(reply, " NOFILE");
        reply_to_client(slot, reply);
        return;
    }
    lock_sem(TASK_SCHED_SEM);
    const int found = find_task_slot(name);
    if (found != TASK_SLOT_NONE) {
        append_status(reply, " SCHEDULED");
    } else if (std::strcmp(name, "DEFAULT") == 0) {
        // After the name rule, so "default" can't remove DEFAULT's file.
        append_status(reply, " DEFAULT");
    } else {
        char path[MENU_PATH_SIZE];
        const status_code s = menu_path(name, ".TCO", path, sizeof path);
        if (s != STATUS_OK) {
            append_status(reply, " ERROR");
            signal_message0(s);
        } else if (std::remove(path) != 0) {
            append_status(reply, " ERROR");
            signal_message0(errno_status(errno, 2, "%s", path));
        }
    }
    unlock_sem(TASK_SCHED_SEM);
    reply_to_client(slot, reply);
}

}  // namespace

// The signal-processor test comes first, so without that state even a packet with no sub-command
// is answered. With it, a missing or unknown sub-command gets no reply.
NALO_HANDLER(handle_tcf_packet) {
    if (!g_dsp_state) {
        append_status(reply, " ERROR");
        reply_to_client(slot, reply);
        return;
    }
    const char* sub = words[1];
    if (!sub) {
        debug("NULL TCF Packet received");
        return;
    }
    if (std::strcmp(sub, "LIST") == 0)
        tcf_list(slot, reply, reply_buffer);
    else if (std::strcmp(sub, "LOAD") == 0)
        tcf_load(slot, words[2], reply);
    else if (std::strcmp(sub, "SAVE") == 0)
        tcf_save(slot, words[2], reply, payload, length);
    else if (std::strcmp(sub, "DELETE") == 0)
        tcf_delete(slot, words[2], reply);
    else if (g_debug)
        std::printf("TCF Unrecognized Packet received%s\n", sub);
}
