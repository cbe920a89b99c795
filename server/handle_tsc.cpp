// The "TSC" packets: the installed task schedule edited (tasks and lettered
// groups added, modified and removed), commanded (start, stop, interrupt,
// halt, active or passive), sent, saved and loaded, and its files listed
// and deleted. Every change is made under lock 1 and raises change bit 0x1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "server/task_slots.h"
#include "services/byte_fields.h"
#include "services/files.h"
#include "services/sem.h"
#include "services/status.h"
#include "shared_state/menu_files.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "shared_state/task_schedule.h"
#include "server/tsc_commands.h"

namespace {

using namespace tsc_area_layout;

constexpr std::size_t ENTRY_NAME = tsc_record_layout::E_NAME;

void debug(const char* line) {
    if (g_debug) std::printf("%s\n", line);
}

using byte_fields::get;
using byte_fields::put;

// Slots count from 0 and are found from the base on each call, so the share must be mapped; the
// packet handler tests that first.
unsigned char* slot_at(int slot) { return share_base() + SLOTS + SLOT * static_cast<std::size_t>(slot); }
// An order word holds a slot number plus 1: slot 0 is stored as 1, and 0 means no task. Subtract 1
// before calling slot_at.
std::uint16_t* order_words() { return reinterpret_cast<std::uint16_t*>(share_base() + ORDER); }

// The names of a new task or group: the entry's name alone, or for a name
// whose second-to-last character is '_' the configuration files matching
// it with its last character as '?'. False when the typed-name rule
// refuses the entry's name.
bool task_names(const unsigned char* entry, char (*names)[FILE_NAME_MAX + 1], int* count) {
    char typed[16] = {};
    // Copies 15 of 16 zeroed bytes, so the name is terminated even when the entry's field is full.
    std::memcpy(typed, entry + ENTRY_NAME, 15);
    char name[FILE_NAME_MAX + 1];
    *count = 0;
    if (!menu_file_name(typed, name)) return false;
    const std::size_t len = std::strlen(name);
    // Example: "NIGHT_A" has 7 characters with '_' second to last, so its first 6 are kept and the
    // pattern is "NIGHT_?.TCO". "NIGHT" stands for itself alone.
    if (len < 2 || name[len - 2] != '_') {
        std::memcpy(names[0], name, sizeof name);
        *count = 1;
        return true;
    }
    char pattern[FILE_NAME_MAX + 8];
    std::snprintf(pattern, sizeof pattern, "%.*s?.TCO", static_cast<int>(len - 1), name);
    char* list = sfilelist(g_menu_dir, pattern, 1);
    // Splits the blank-separated list. It stops at TASK_CHAIN_MAX, the room in names, so further
    // matches are left out. No match leaves the count at 0 with a true result, which tsc_add
    // answers with " ERROR".
    for (const char* p = list; *p && *count < TASK_CHAIN_MAX;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ' ') ++end;
        const std::size_t n = static_cast<std::size_t>(end - p);
        if (n > 0 && n <= FILE_NAME_MAX) {
            std::memcpy(names[*count], p, n);
            names[*count][n] = '\0';
            ++*count;
        }
        p = end;
    }
    if (*list) std::free(list);
    return true;
}

// Adds a task, or a chain of tasks as one group, behind the task named by after. New slots stay
// marked free until all of them are filled, so a failure halfway leaves no part of a group in the
// schedule.
void tsc_add(const char* after, const unsigned char* entry, int length, char* reply) {
    if (!after || !*after) {
        append_status(reply, " SYNTAX");
        return;
    }
    if (!entry || length != static_cast<int>(TASK_SLOT_RECORD_SIZE)) {
        append_status(reply, " SIZE");
        return;
    }
    char names[TASK_CHAIN_MAX][FILE_NAME_MAX + 1];
    int count = 0;
    // The directory is searched before the lock is taken. The outcome is kept and reported later,
    // so a schedule without a free group answers " TASKFULL" even for a bad name.
    const bool named = task_names(entry, names, &count);

    lock_sem(TASK_SCHED_SEM);
    // Unlocks in its destructor, which covers all the returns below.
    struct release {
        ~release() { unlock_sem(TASK_SCHED_SEM); }
    } release_on_return;

    // Groups count from 1, so index 0 stays unused. The lowest number no occupied slot holds is
    // taken: with 1, 2 and 4 in use the new group is 3.
    bool used[TASK_GROUPS + 1] = {};
    for (int i = 0; i < TASK_SCHEDULE_TASKS; ++i) {
        const unsigned char* s = slot_at(i);
        const auto state = get<std::uint16_t>(s, S_STATE);
        const auto g = get<std::int16_t>(s, S_GROUP);
        if (state >= 1 && state <= 4 && g >= 1 && g <= TASK_GROUPS) used[g] = true;
    }
    int group = 0;
    for (int g = 1; g <= TASK_GROUPS && !group; ++g)
        if (!used[g]) group = g;
    if (!group) {
        append_status(reply, " TASKFULL");
        return;
    }
    if (!named || count == 0) {
        // A name that can't be a file, or a group without files: nothing to read.
        append_status(reply, named ? " ERROR" : " SYNTAX");
        return;
    }
    int slots[TASK_CHAIN_MAX];
    int free_found = 0;
    // Gathers the free slots before anything is written, so a chain that doesn't fit is refused
    // whole.
    for (int i = 0; i < TASK_SCHEDULE_TASKS && free_found < count; ++i)
        if (get<std::uint16_t>(slot_at(i), S_STATE) == TASK_STATE_FREE) slots[free_found++] = i;
    if (free_found < count) {
        append_status(reply, " SPACEFULL");
        return;
    }
    for (int k = 0; k < count; ++k) {
        if (find_task_slot(names[k]) != TASK_SLOT_NONE) {
            append_status(reply, " DUPLICATE");
            return;
        }
        unsigned char* s = slot_at(slots[k]);
        if (read_task_configuration(names[k], s, g_dsp_state) != STATUS_OK) {
            // A failed read may have left part of a configuration in the slot.
            std::memset(s, 0, SLOT);
            append_status(reply, " ERROR");
            return;
        }
        // Comes after the read, which fills the slot from the file and could otherwise overwrite
        // these words. The state, group, position and chain length follow for the same reason.
        apply_schedule_words(slots[k], entry);
        put<std::uint16_t>(s, S_STATE, TASK_STATE_FREE);
        put<std::int16_t>(s, S_GROUP, static_cast<std::int16_t>(group));
        // A single task has position 0; a chain of three has 1, 2 and 3, each with chain length 3.
        put<std::int16_t>(s, S_POSITION, static_cast<std::int16_t>(count == 1 ? 0 : k + 1));
        put<std::uint32_t>(s, S_CHAIN, static_cast<std::uint32_t>(count));
    }
    // A separate pass, reached when no name was refused: this is what makes the tasks count as
    // scheduled.
    for (int k = 0; k < count; ++k) put<std::uint16_t>(slot_at(slots[k]), S_STATE, TASK_STATE_IDLE);

    // The scan below ends at the first zero word, so gaps have to be closed before it.
    compact_order_words();
    std::uint16_t* order = order_words();
    int at = 0;
    const int a = find_task_slot(after);
    // The new tasks go behind the last member of after's whole group, so a chain isn't split. If
    // after isn't found, at stays 0 and they go to the front.
    if (a != TASK_SLOT_NONE) {
        const auto a_group = get<std::int16_t>(slot_at(a), S_GROUP);
        for (int i = 0; i < TASK_SCHEDULE_TASKS && order[i]; ++i)
            if (get<std::int16_t>(slot_at(order[i] - 1), S_GROUP) == a_group) at = i + 1;
    }
    // Moves the tail up from the end, so no word is overwritten before it is copied. With order 5,
    // 7, insert point 1 and new slots 0 and 1, the 7 moves to index 3 and the result is 5, 1, 2,
    // 7.
    for (int i = TASK_SCHEDULE_TASKS - 1; i >= at + count; --i) order[i] = order[i - count];
    for (int k = 0; k < count && at + k < TASK_SCHEDULE_TASKS; ++k)
        order[at + k] = static_cast<std::uint16_t>(slots[k] + 1);
    bump_change_counters(CHANGE_TASK_SCHEDULE);
}

// Changes the schedule words of an idle task. A missing name and a wrong size are reported
// together, as " SYNTAX SIZE", which is why the size is judged first.
void tsc_modify(const char* name, const unsigned char* entry, int length, char* reply) {
    const bool sized = entry && length == static_cast<int>(TASK_SLOT_RECORD_SIZE);
    if (!name || !*name) {
        append_status(reply, " SYNTAX");
        if (!sized) append_status(reply, " SIZE");
        return;
    }
    if (!sized) {
        append_status(reply, " SIZE");
        return;
    }
    // The state test and the change share one hold of the lock, so the task can't be started
    // between them by a process that takes it.
    lock_sem(TASK_SCHED_SEM);
    const int found = find_task_slot(name);
    if (found == TASK_SLOT_NONE) {
        append_status(reply, " MISSING");
    } else if (get<std::uint16_t>(slot_at(found), S_STATE) == TASK_STATE_IDLE) {
        apply_schedule_words(found, entry);
        bump_change_counters(CHANGE_TASK_SCHEDULE);
    } else {
        append_status(reply, " SCHEDULED");
    }
    unlock_sem(TASK_SCHED_SEM);
}

// Removes the whole group of the named task, not just that task. One member that isn't idle is
// enough to refuse it with " ACTIVE", and then nothing has been changed.
void tsc_remove(const char* name, char* reply) {
    if (!name || !*name) {
        append_status(reply, " SYNTAX");
        return;
    }
    lock_sem(TASK_SCHED_SEM);
    const int found = find_task_slot(name);
    if (found == TASK_SLOT_NONE) {
        append_status(reply, " MISSING");
        unlock_sem(TASK_SCHED_SEM);
        return;
    }
    int members[TASK_CHAIN_MAX];
    const int count = tasks_in_group(get<std::int16_t>(slot_at(found), S_GROUP), members);
    bool idle = true;
    for (int k = 0; k < count; ++k)
        if (get<std::uint16_t>(slot_at(members[k]), S_STATE) != TASK_STATE_IDLE) idle = false;
    if (!idle) {
        append_status(reply, " ACTIVE");
    } else {
        // Freeing comes first because the loop below finds the order words to clear by the state
        // of their slots.
        for (int k = 0; k < count; ++k) put<std::uint16_t>(slot_at(members[k]), S_STATE, TASK_STATE_FREE);
        std::uint16_t* order = order_words();
        // The range test guards the subtraction: an empty word, 0, would otherwise address a slot
        // before the first. If slot 1 is freed, order 4, 2, 6 becomes 4, 0, 6, and the gap is then
        // closed.
        for (int i = 0; i < TASK_SCHEDULE_TASKS; ++i)
            if (order[i] >= 1 && order[i] <= TASK_SCHEDULE_TASKS &&
                get<std::uint16_t>(slot_at(order[i] - 1), S_STATE) == TASK_STATE_FREE)
                order[i] = 0;
        compact_order_words();
        bump_change_counters(CHANGE_TASK_SCHEDULE);
    }
    unlock_sem(TASK_SCHED_SEM);
}

// The mode is 0 for active and 1 for passive. The event flag is set after the byte is written, so
// a process it wakes doesn't find the old mode.
void tsc_schedule_mode(std::uint8_t mode) {
    lock_sem(TASK_SCHED_SEM);
    share_base()[MODE] = mode;
    bump_change_counters(CHANGE_TASK_SCHEDULE);
    mvl_setef(NALO_EVENT_CLUSTER | 1);
    unlock_sem(TASK_SCHED_SEM);
}

}  // namespace

// Sends the schedule as the data of a request, so the handler returns after it instead of sending
// the plain reply too. The buffer must have room for the whole record.
void tsc_send_update(int slot, char* reply, unsigned char* reply_buffer) {
    const std::size_t size = build_task_schedule_record(reply_buffer);
    request_to_client(slot, reply, "", reply_buffer, static_cast<int>(size));
}

// Most commands add an error word to the reply, or nothing on success, and share the one answer at
// the end. Those that return early have either sent their own data, LIST and UPDATE, or send no
// answer: ACTIVE, PASSIVE and unknown words.
NALO_HANDLER(handle_tsc_packet) {
    const char* sub = words[1];
    if (!sub) {
        debug("NULL TSC command.");
        return;
    }
    const char* name = words[2];
    const auto* entry = reinterpret_cast<const unsigned char*>(payload);
    // Stands before all the commands, since the slots, the order and the mode lie in the share.
    if (!share_is_mapped()) {
        append_status(reply, " ERROR");
        reply_to_client(slot, reply);
        return;
    }
    if (std::strcmp(sub, "ADD") == 0) {
        debug("TSC ADD command.");
        tsc_add(name, entry, length, reply);
    } else if (std::strcmp(sub, "ASAP") == 0 || std::strcmp(sub, "GO") == 0) {
        // The comparison has already limited sub to these words, so its first letter is enough to
        // tell them apart.
        const bool asap = sub[0] == 'A';
        debug(asap ? "TSC ASAP command." : "TSC GO command.");
        if (!name || !*name)
            append_status(reply, " SYNTAX");
        else
            tsc_start_task(name, asap ? TASK_REQUEST_ASAP : 0, reply);
    } else if (std::strcmp(sub, "HALT") == 0 || std::strcmp(sub, "INTR") == 0 || std::strcmp(sub, "STOP") == 0) {
        const std::uint16_t bits =
            sub[0] == 'H' ? TASK_REQUEST_HALT : sub[0] == 'I' ? TASK_REQUEST_INTERRUPT : TASK_REQUEST_STOP;
        debug(sub[0] == 'H' ? "TSC HALT command." : sub[0] == 'I' ? "TSC INTR command." : "TSC STOP command.");
        if (!name || !*name)
            append_status(reply, " SYNTAX");
        else
            tsc_set_task_flags(name, bits, reply);
    } else if (std::strcmp(sub, "DELETE") == 0) {
        debug("TSC DELETE command.");
        delete_task_schedule_file(name, reply);
    } else if (std::strcmp(sub, "LIST") == 0) {
        debug("TSC LIST command.");
        send_menu_list(slot, reply, "?*.TSC", reply_buffer);
        return;
    } else if (std::strcmp(sub, "LOAD") == 0) {
        debug("TSC LOAD command.");
        request_task_schedule_load(name, reply);
    } else if (std::strcmp(sub, "MODIFY") == 0) {
        tsc_modify(name, entry, length, reply);
    } else if (std::strcmp(sub, "REMOVE") == 0) {
        debug("TSC REMOVE command.");
        tsc_remove(name, reply);
    } else if (std::strcmp(sub, "SAVE") == 0) {
        debug("TSC SAVE command.");
        char file[FILE_NAME_MAX + 1];
        // The name must pass the file-name rule before a save is tried, so " SYNTAX" means nothing
        // was written and " ERROR" that the save itself failed.
        if (!menu_file_name(name, file))
            append_status(reply, " SYNTAX");
        else if (save_task_schedule(file) == STATUS_OK)
            bump_change_counters(CHANGE_TASK_SCHEDULE);
        else
            append_status(reply, " ERROR");
    } else if (std::strcmp(sub, "UPDATE") == 0) {
        tsc_send_update(slot, reply, reply_buffer);
        return;
    } else if (std::strcmp(sub, "ACTIVE") == 0 || std::strcmp(sub, "PASSIVE") == 0) {
        tsc_schedule_mode(sub[0] == 'A' ? 0 : 1);
        return;
    } else {
        if (g_debug) std::printf("TSC Unrecognized Packet received:'%s'\n", sub);
        return;
    }
    reply_to_client(slot, reply);
}
