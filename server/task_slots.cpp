// Task slots and commands of the installed schedule: see task_slots.h.
#include "server/task_slots.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "config/site_setup.h"
#include "server/handler_util.h"
#include "services/byte_fields.h"
#include "services/sem.h"
#include "services/status.h"
#include "services/times.h"
#include "shared_state/menu_files.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "shared_state/task_schedule.h"

namespace {

using namespace tsc_area_layout;
using namespace tsc_record_layout;

// These are the flag bits that apply_schedule_words takes from a record; the slot's other flag
// bits survive it.
constexpr std::uint16_t OPTION_BITS = TASK_OPTION_BITS;
constexpr sem_id INGEST_EVENT = NALO_EVENT_CLUSTER | 1;  // the ingest process
// Byte offsets within a slot. Scan mode 6 selects the text at SCAN_TEXT for the record; other
// modes send the bytes at DATA_MASK in the same record field.
constexpr std::size_t SCAN_MODE = 932;
constexpr std::size_t SCAN_TEXT = 940;
constexpr std::size_t DATA_MASK = 136;
constexpr std::size_t SCAN_TEXT_SIZE = 24;

using byte_fields::get;
using byte_fields::put;

// No range or mapping check: the caller passes a zero-based slot below TASK_SCHEDULE_TASKS with
// the shared area mapped.
unsigned char* slot_at(int slot) { return share_base() + SLOTS + SLOT * static_cast<std::size_t>(slot); }
// An order word is a slot number plus one, so word 3 means slot 2 and 0 means no task.
std::uint16_t* order_words() { return reinterpret_cast<std::uint16_t*>(share_base() + ORDER); }
std::uint16_t slot_state(int slot) { return get<std::uint16_t>(slot_at(slot), S_STATE); }
std::int16_t slot_group(int slot) { return get<std::int16_t>(slot_at(slot), S_GROUP); }

// Held unless this process holds it already.
class schedule_lock {
public:
    schedule_lock() : took_(!sem_is_held(TASK_SCHED_SEM)) {
        if (took_) lock_sem(TASK_SCHED_SEM);
    }
    ~schedule_lock() {
        // An inner lock object that found the semaphore held leaves it held, so a helper such as
        // loaded_task_schedule_name can be called under an outer lock without ending it early.
        if (took_) unlock_sem(TASK_SCHED_SEM);
    }
    schedule_lock(const schedule_lock&) = delete;
    schedule_lock& operator=(const schedule_lock&) = delete;

private:
    bool took_;
};

bool group_running(const int* slots, int count) {
    for (int k = 0; k < count; ++k)
        if (slot_state(slots[k]) == TASK_STATE_RUNNING) return true;
    return false;
}

// The schedule changed under lock 1: clients and the ingest process learn so.
void schedule_changed() {
    // The counters go first, so a process woken by the event finds them already changed.
    bump_change_counters(CHANGE_TASK_SCHEDULE);
    mvl_setef(INGEST_EVENT);
}

// Without a mapped setup this gives 0, which tsc_start_task treats like a configured type 0.
int passive_type() {
    const unsigned char* setup = share_setup();
    return setup ? reinterpret_cast<const nalo_setup*>(setup)->misc.iPassiveType : 0;
}

bool record_gmt() {
    const unsigned char* setup = share_setup();
    return setup && reinterpret_cast<const nalo_setup*>(setup)->misc.lRecordGmt != 0;
}

}  // namespace

// Takes no lock itself; the start and flag commands hold schedule_lock across the look-up and the
// use of the slot, so the index stays valid.
int find_task_slot(const char* name) {
    if (!name || !share_is_mapped()) return TASK_SLOT_NONE;
    // Looking at 13 characters is enough to tell a full 12-character name from one that is too
    // long, which is refused rather than cut.
    const std::size_t len = strnlen(name, 13);
    if (len > 12) return TASK_SLOT_NONE;
    char key[12];
    // Names are compared over 12 bytes with blank padding: "ABC" is looked up as ABC and nine
    // spaces.
    std::memset(key, ' ', sizeof key);
    std::memcpy(key, name, len);
    for (int i = 0; i < TASK_SCHEDULE_TASKS; ++i) {
        const unsigned char* s = slot_at(i);
        const auto state = get<std::uint16_t>(s, S_STATE);
        if (state >= 1 && state <= 4 && std::memcmp(s + S_NAME, key, sizeof key) == 0) return i;
    }
    return TASK_SLOT_NONE;
}

void task_slot_to_record(int slot, unsigned char* record) {
    // Clearing first leaves the name and the mode 6 text followed by zero bytes, since those
    // copies leave out the padding.
    std::memset(record, 0, TASK_SLOT_RECORD_SIZE);
    const unsigned char* s = slot_at(slot);
    std::size_t n = 12;
    while (n > 0 && (s[S_NAME + n - 1] == ' ' || s[S_NAME + n - 1] == '\0')) --n;
    std::memcpy(record + E_NAME, s + S_NAME, n);
    // Group and position are read as signed 16-bit values, so -1 in the slot stays -1 in the wider
    // record field.
    put<std::int32_t>(record, E_GROUP, get<std::int16_t>(s, S_GROUP));
    put<std::int32_t>(record, E_POSITION, get<std::int16_t>(s, S_POSITION));
    put<std::uint32_t>(record, E_STATE, get<std::uint16_t>(s, S_STATE));
    const auto scan_mode = get<std::uint16_t>(s, SCAN_MODE);
    put<std::uint32_t>(record, E_SCAN_MODE, scan_mode);
    if (scan_mode == 6)
        std::memcpy(record + E_SCAN_TEXT, s + SCAN_TEXT, strnlen(reinterpret_cast<const char*>(s + SCAN_TEXT), 23));
    else
        std::memcpy(record + E_SCAN_TEXT, s + DATA_MASK, SCAN_TEXT_SIZE);
    put<std::uint32_t>(record, E_WORD60, get<std::uint32_t>(s, 776));
    put<std::uint32_t>(record, E_WORD64, get<std::uint16_t>(s, 276));
    put<std::uint32_t>(record, E_WORD68, get<std::uint32_t>(s, 268));
    std::memcpy(record + E_WORDS, s + S_WORDS, 12);
    put<std::uint32_t>(record, E_WORD84, get<std::uint32_t>(s, S_MINUS_ONE));
    put<std::uint32_t>(record, E_FLAGS, get<std::uint16_t>(s, S_FLAGS));
}

void apply_schedule_words(int slot, const unsigned char* record) {
    unsigned char* s = slot_at(slot);
    std::memcpy(s + S_WORDS, record + E_WORDS, 12);
    const auto options = static_cast<std::uint16_t>(get<std::uint32_t>(record, E_FLAGS) & OPTION_BITS);
    // Merges instead of overwriting, so request bits outside OPTION_BITS that are already set in
    // the slot are not lost.
    put<std::uint16_t>(s, S_FLAGS, static_cast<std::uint16_t>((get<std::uint16_t>(s, S_FLAGS) & ~OPTION_BITS) | options));
}

// The array needs room for TASK_CHAIN_MAX entries; the search stops when it is full. Slots come
// back in ascending order, free ones skipped.
int tasks_in_group(int group, int* slots) {
    int n = 0;
    for (int i = 0; i < TASK_SCHEDULE_TASKS && n < TASK_CHAIN_MAX; ++i)
        if (slot_state(i) != TASK_STATE_FREE && slot_group(i) == group) slots[n++] = i;
    return n;
}

// Closes gaps in place and keeps the order: 3, 0, 5, 0 becomes 3, 5, 0, 0. Gaps matter because
// build_task_schedule_record stops at the first zero. The caller must hold the schedule lock, as
// none is taken here.
void compact_order_words() {
    std::uint16_t* order = order_words();
    int placed = 0;
    for (int i = 0; i < TASK_SCHEDULE_TASKS; ++i) {
        const std::uint16_t w = order[i];
        // A word out of range ends the list; it and whatever follows are zeroed below.
        if (w > TASK_SCHEDULE_TASKS) break;
        if (w != 0) order[placed++] = w;
    }
    for (int i = placed; i < TASK_SCHEDULE_TASKS; ++i) order[i] = 0;
}

void loaded_task_schedule_name(char (&name)[13]) {
    name[0] = '\0';
    if (!share_is_mapped()) return;
    schedule_lock lock;
    // Both layout namespaces opened above have a NAME, so it must be qualified here, as must MODE.
    put_text_field(name, sizeof name, reinterpret_cast<const char*>(share_base() + tsc_area_layout::NAME), 12, true);
}

// The buffer must hold ENTRIES plus ENTRY bytes for TASK_SCHEDULE_TASKS tasks. The result is the
// length in use: with two ordered tasks, ENTRIES + 2 * ENTRY. Just the header is cleared here, as
// task_slot_to_record clears its own entry.
std::size_t build_task_schedule_record(unsigned char* record) {
    std::memset(record, 0, ENTRIES);
    schedule_lock lock;
    const std::uint16_t* order = order_words();
    std::uint32_t count = 0;
    for (int i = 0; i < TASK_SCHEDULE_TASKS; ++i) {
        const std::uint16_t w = order[i];
        // The range test also keeps w - 1 a valid slot index.
        if (w == 0 || w > TASK_SCHEDULE_TASKS) break;
        task_slot_to_record(w - 1, record + ENTRIES + ENTRY * count);
        ++count;
    }
    put<std::uint32_t>(record, CAPACITY, TASK_SCHEDULE_TASKS + 1);
    put<std::uint32_t>(record, COUNT, count);
    put<std::uint32_t>(record, FILLED, count);
    put_text_field(record + tsc_record_layout::NAME, 16, reinterpret_cast<const char*>(share_base() + tsc_area_layout::NAME),
                   12, true);
    put<std::uint32_t>(record, tsc_record_layout::MODE, share_base()[tsc_area_layout::MODE]);
    return ENTRIES + ENTRY * count;
}

// Starts the whole group of the named task. The reply gains a word when the start is refused; a
// successful start and a group already running both leave it as it was.
void tsc_start_task(const char* name, std::uint16_t bits, char* reply) {
    schedule_lock lock;
    const int found = find_task_slot(name);
    if (found == TASK_SLOT_NONE) {
        append_status(reply, " MISSING");
        return;
    }
    const int group = slot_group(found);
    int members[TASK_CHAIN_MAX];
    const int count = tasks_in_group(group, members);
    if (share_base()[tsc_area_layout::MODE] == 1) {
        bits &= static_cast<std::uint16_t>(~TASK_REQUEST_ASAP);
        const int type = passive_type();
        if (type == 0 && get<std::uint16_t>(slot_at(found), SCAN_MODE) != 4) {
            append_status(reply, " PPIF_ONLY");
            return;
        }
        // Type 1 allows one active group: a starting or running task of another group refuses the
        // request, while members of the same group do not.
        if (type == 1) {
            for (int i = 0; i < TASK_SCHEDULE_TASKS; ++i) {
                const std::uint16_t state = slot_state(i);
                if ((state == TASK_STATE_STARTING || state == TASK_STATE_RUNNING) && slot_group(i) != group) {
                    append_status(reply, " SINGLE_TASK");
                    return;
                }
            }
        }
    }
    // A running group is left untouched, but one that is merely starting goes on and gets new
    // flags and a new time.
    if (group_running(members, count)) return;
    // Read once before the loop, so the members share one start time.
    time_record now{};
    current_time_record(&now, record_gmt() ? 1 : 0);
    for (int k = 0; k < count; ++k) {
        unsigned char* s = slot_at(members[k]);
        put<std::uint16_t>(s, S_STATE, TASK_STATE_STARTING);
        // Keeps the bits in 0x4E and drops older ones before adding the request: flags 0x53 with
        // bits 0x01 give 0x42, then 0x43.
        put<std::uint16_t>(s, S_FLAGS, static_cast<std::uint16_t>((get<std::uint16_t>(s, S_FLAGS) & 0x4E) | bits));
        put<std::uint32_t>(s, S_SECOND, now.Ymds.isec);
        put<std::uint32_t>(s, S_DAY, now.iRelDay);
    }
    schedule_changed();
}

// A running group gets the bits added to its flags and keeps its state. Otherwise a stop request
// sets the members idle at once, and other bits are not stored.
void tsc_set_task_flags(const char* name, std::uint16_t bits, char* reply) {
    schedule_lock lock;
    const int found = find_task_slot(name);
    if (found == TASK_SLOT_NONE) {
        append_status(reply, " MISSING");
        return;
    }
    int members[TASK_CHAIN_MAX];
    const int count = tasks_in_group(slot_group(found), members);
    if (group_running(members, count)) {
        for (int k = 0; k < count; ++k) {
            unsigned char* s = slot_at(members[k]);
            put<std::uint16_t>(s, S_FLAGS, static_cast<std::uint16_t>(get<std::uint16_t>(s, S_FLAGS) | bits));
        }
    } else if (bits & TASK_REQUEST_STOP) {
        for (int k = 0; k < count; ++k) put<std::uint16_t>(slot_at(members[k]), S_STATE, TASK_STATE_IDLE);
    }
    schedule_changed();
}

void delete_task_schedule_file(const char* word, char* reply) {
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) {
        append_status(reply, " SYNTAX");
        return;
    }
    char loaded[13];
    loaded_task_schedule_name(loaded);
    // Tested before the loaded name, so DEFAULT is answered with its own word even while it is the
    // loaded schedule.
    if (std::strcmp(name, "DEFAULT") == 0) {
        append_status(reply, " DEFAULT");
        return;
    }
    if (std::strcmp(name, loaded) == 0) {
        append_status(reply, " CURRENT");
        return;
    }
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path(name, ".TSC", path, sizeof path);
    if (s != STATUS_OK) {
        append_status(reply, " ERROR");
        signal_message0(s);
    } else if (std::remove(path) != 0) {
        append_status(reply, " ERROR");
        signal_message0(errno_status(errno, 2, "%s", path));
    }
}

// Loads nothing itself: it leaves the checked name in the shared area, and a later request
// overwrites an earlier name.
void request_task_schedule_load(const char* word, char* reply) {
    char name[LOAD_NAME_MAX + 1];
    if (!load_request_name(word, name)) {
        append_status(reply, " SYNTAX");
        return;
    }
    unsigned char* ams = share_ams();
    if (!ams) {
        append_status(reply, " ERROR");
        return;
    }
    // The name is written under the semaphore so that a reader holding it cannot see half of an
    // old name and half of a new one.
    lock_sem(AMS_SEM);
    put_text_field(ams + ams_layout::TASK_SCHEDULE_NAME, ams_layout::NAME_SIZE, name, ams_layout::NAME_SIZE - 1,
                   false);
    unlock_sem(AMS_SEM);
}
