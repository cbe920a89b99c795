// Task schedule files, records and the installed schedule (see
// task_schedule.h).
#include "shared_state/task_schedule.h"

#include <cstring>
#include <memory>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "devices/antenna/ant_commands.h"
#include "services/byte_fields.h"
#include "services/times.h"
#include "shared_state/menu_files.h"
#include "shared_state/schedule_handshake.h"
#include "shared_state/share_map.h"
#include "structures/nalo_rpc.h"

namespace {

// Moves task schedules between ".TSC" files, an in-memory record and the shared slots. Loading
// reads the file and its tasks' configurations into private memory, stops ingest if the mode asks
// for it, fills the slots and works out the run order under TASK_SCHED_SEM, and then resumes
// ingest. Saving goes the other way, from slots to record to file, under the same lock. Reading
// packs the record's entries, and the configurations share their index, so entry k and
// configuration k describe one task.
constexpr sem_id INGEST_FLAG = NALO_EVENT_CLUSTER | 1;
constexpr int INGEST_SLOT = 1;
constexpr std::size_t TASK = TASK_CONFIGURATION_FILE_SIZE;

using byte_fields::get;
using byte_fields::put;

// True only when this call took the lock. Callers unlock on true alone, so a lock held before the
// call stays held after it.
bool lock_unless_held(sem_id lock) {
    if (sem_is_held(lock)) return false;
    lock_sem(lock);
    return true;
}

// Writes exactly 12 bytes with no NUL: "DEFAULT" becomes seven letters and five blanks. Such
// fields are therefore compared with memcmp over 12 bytes, not as strings.
void pad12(char* out, const char* name) {
    std::size_t n = 0;
    for (; n < 12 && name[n] != '\0'; ++n) out[n] = name[n];
    for (; n < 12; ++n) out[n] = ' ';
}

// A name field as a terminated text without trailing blanks.
void field_name(char* out, const unsigned char* field, std::size_t width) {
    // out needs width + 1 bytes, because a field that fills its width still gets a NUL behind it.
    std::size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

unsigned char* task_area() {
    unsigned char* base = share_base();
    return base ? base + share_layout::TASK_SCHEDULE : nullptr;
}

// The loaded radar setup's name, the mode word the antenna is sent.
void radar_setup_name(char* out) {
    // out must hold 13 bytes: the name field is 12 wide. Without a process table the name is
    // empty.
    const unsigned char* table = share_process_table();
    if (!table) {
        out[0] = '\0';
        return;
    }
    field_name(out, table, 12);
}

}  // namespace

status_code read_task_schedule(const char* name, void* record, void* configurations, DspState* dsp) {
    using namespace tsc_file_layout;
    namespace r = tsc_record_layout;
    auto* out = static_cast<unsigned char*>(record);
    // Cleared before the first check, so a refused name or unreadable file leaves a record of
    // zeros with count 0. The shorter name copies below also rely on it for their NULs.
    std::memset(out, 0, r::SIZE);
    char path[MENU_PATH_SIZE];
    const status_code refused = menu_path(name, ".TSC", path, sizeof path);
    if (refused != STATUS_OK) {
        // The exact reason goes out as a message; the caller gets MENU_OPEN_ERROR for a refused
        // name and an unreadable file alike.
        signal_message0(refused);
        return MENU_OPEN_ERROR;
    }
    std::vector<unsigned char> file(SIZE);
    std::size_t got = 0;
    if (const int err = read_file_counted(path, file.data(), file.size(), &got)) {
        signal_message0(errno_status(err, 2, "%s", path));
        return MENU_OPEN_ERROR;
    }
    std::vector<unsigned char> scratch(TASK);
    auto* configs = static_cast<unsigned char*>(configurations);
    std::uint32_t filled = 0;
    // The division drops a partial last record: a file cut after two and a half records yields
    // two.
    const std::size_t records = std::min<std::size_t>(got / RECORD, TASK_SCHEDULE_TASKS);
    for (std::size_t i = 0; i < records; ++i) {
        const unsigned char* f = file.data() + i * RECORD;
        const auto state = get<std::uint32_t>(f, STATE);
        if (state == 0 || state > 4) continue;
        // The name comes from a client: at most 15 characters, terminated;
        // the path builder refuses one holding '/'.
        char task[16];
        std::size_t n = 0;
        while (n < 15 && f[NAME + n] != '\0') ++n;
        std::memcpy(task, f + NAME, n);
        task[n] = '\0';
        // filled, not i, picks the place, so skipped records leave no gap. If the task of file
        // record 1 cannot be read, record 2 becomes entry 1 and its configuration goes where the
        // failed read was aimed. Without a configurations array each task is read into scratch in
        // turn.
        unsigned char* c = configs ? configs + filled * TASK : scratch.data();
        if (read_task_configuration(task, c, dsp) != STATUS_OK) continue;

        unsigned char* e = out + r::ENTRIES + filled * r::ENTRY;
        std::memcpy(e + r::E_NAME, task, n);
        put<std::uint32_t>(e, r::E_GROUP, get<std::uint32_t>(f, GROUP));
        put<std::uint32_t>(e, r::E_POSITION, get<std::uint32_t>(f, POSITION));
        // States 1 and 2 both load as 2, and 3 and 4 both as 3.
        put<std::uint32_t>(e, r::E_STATE, state <= 2 ? 2 : 3);
        const auto scan_mode = get<std::uint16_t>(c, 932);
        put<std::uint32_t>(e, r::E_SCAN_MODE, scan_mode);
        // In scan mode 6 the field is text: at most 23 bytes go into a cleared buffer of 24, so a
        // NUL always ends it. In other modes the 24 bytes are copied as they stand.
        if (scan_mode == 6) {
            char text[24] = {};
            std::memcpy(text, c + 940, 23);
            string_to_words(reinterpret_cast<std::uint32_t*>(e + r::E_SCAN_TEXT), text, 24);
        } else {
            std::memcpy(e + r::E_SCAN_TEXT, c + 136, 24);
        }
        put<std::uint32_t>(e, r::E_WORD60, get<std::uint32_t>(c, 776));
        put<std::uint32_t>(e, r::E_WORD64, get<std::uint16_t>(c, 276));
        put<std::uint32_t>(e, r::E_WORD68, get<std::uint32_t>(c, 268));
        std::memcpy(e + r::E_WORDS, f + WORDS, 12);
        put<std::uint32_t>(e, r::E_WORD84, get<std::uint32_t>(c, 28));
        put<std::uint32_t>(e, r::E_FLAGS, get<std::uint32_t>(f, FLAGS));
        ++filled;
    }
    put<std::uint32_t>(out, r::CAPACITY, TASK_SCHEDULE_TASKS);
    put<std::uint32_t>(out, r::COUNT, filled);
    put<std::uint32_t>(out, r::FILLED, filled);
    std::size_t n = 0;
    while (n < 12 && name[n] != '\0') ++n;
    std::memcpy(out + r::NAME, name, n);

    // The trailer counts only when the whole file was read; a shorter file gives 0.
    const std::uint32_t trailer = got >= SIZE ? get<std::uint32_t>(file.data(), TRAILER) : 0;
    const unsigned char* setup = share_setup();
    const std::uint8_t act = setup ? reinterpret_cast<const nalo_setup*>(setup)->misc.iIngestActPsv : 0;
    // The setup decides whether the file has a say: 1 forces mode 1, 2 takes the trailer, and any
    // other value, or no setup, gives 0.
    put<std::uint32_t>(out, r::MODE, act == 1 ? 1 : act == 2 ? trailer : 0);
    return STATUS_OK;
}

status_code write_task_schedule(const char* name, const void* record, int count) {
    using namespace tsc_file_layout;
    namespace r = tsc_record_layout;
    char path[MENU_PATH_SIZE];
    const status_code refused = menu_path(name, ".TSC", path, sizeof path);
    if (refused != STATUS_OK) {
        signal_message0(refused);
        return MENU_OPEN_ERROR;
    }
    const auto* in = static_cast<const unsigned char*>(record);
    std::vector<unsigned char> file(SIZE, 0);
    // A negative count writes no entries and one above the table size is cut, so the copy stays
    // inside the file buffer.
    const int entries = count < 0 ? 0 : count > TASK_SCHEDULE_TASKS ? TASK_SCHEDULE_TASKS : count;
    for (int k = 0; k < entries; ++k) {
        const unsigned char* e = in + r::ENTRIES + static_cast<std::size_t>(k) * r::ENTRY;
        const auto state = get<std::uint32_t>(e, r::E_STATE);
        // Entry k goes to record k, so gaps survive in the file as zero records;
        // read_task_schedule closes them when it loads.
        if (state == 0) continue;  // empty records are all zero
        unsigned char* f = file.data() + static_cast<std::size_t>(k) * RECORD;
        std::size_t n = 0;
        while (n < 15 && e[r::E_NAME + n] != '\0') ++n;
        std::memcpy(f + NAME, e + r::E_NAME, n);
        put<std::uint32_t>(f, GROUP, get<std::uint32_t>(e, r::E_GROUP));
        put<std::uint32_t>(f, POSITION, get<std::uint32_t>(e, r::E_POSITION));
        put<std::uint32_t>(f, STATE, state);
        std::memcpy(f + WORDS, e + r::E_WORDS, 12);
        put<std::uint32_t>(f, FLAGS, get<std::uint32_t>(e, r::E_FLAGS));
    }
    // Stored whatever the setup says, but read_task_schedule uses it only while iIngestActPsv is
    // 2.
    put<std::uint32_t>(file.data(), TRAILER, get<std::uint32_t>(in, r::MODE));
    return write_file(path, file.data(), file.size());
}

// Lists the slots group by group as slot numbers from 1, with 0 for unused places. Say slot 0 is
// group 2 position 1, slot 1 is group 1 position 0 and slot 2 is group 2 position 2: the order is
// 2, 1, 3, and the chain length is 1 for group 1 and 2 for group 2. The caller must keep others
// off the slots meanwhile, as states and chain lengths are rewritten.
void task_run_order(unsigned char* slots, std::uint16_t* order) {
    using namespace tsc_area_layout;
    const auto slot = [&](int k) { return slots + static_cast<std::size_t>(k) * SLOT; };
    bool collected[TASK_SCHEDULE_TASKS];
    // True for a task still waiting for a place. Each placing clears it, so no slot is listed
    // twice and order cannot overflow.
    for (int k = 0; k < TASK_SCHEDULE_TASKS; ++k) collected[k] = get<std::uint16_t>(slot(k), S_STATE) != 0;
    std::memset(order, 0, sizeof(std::uint16_t) * TASK_SCHEDULE_TASKS);
    int placed = 0;
    // Of several waiting tasks with the same group and position, the lowest slot wins; the others
    // stay waiting and are deleted at the end.
    const auto find = [&](int g, auto test) {
        for (int k = 0; k < TASK_SCHEDULE_TASKS; ++k)
            if (collected[k] && get<std::int16_t>(slot(k), S_GROUP) == g && test(get<std::int16_t>(slot(k), S_POSITION)))
                return k;
        return -1;
    };
    for (int g = 1; g <= TASK_GROUPS; ++g) {
        const int first = find(g, [](std::int16_t p) { return p == 0 || p == 1; });
        if (first < 0) continue;
        order[placed++] = static_cast<std::uint16_t>(first + 1);
        collected[first] = false;
        std::uint32_t length = 1;
        // Position 0 stands alone; only a task at position 1 starts a chain.
        if (get<std::int16_t>(slot(first), S_POSITION) == 1) {
            for (std::int16_t next = 2; length < TASK_CHAIN_MAX; ++next) {
                const int k = find(g, [next](std::int16_t p) { return p == next; });
                // A gap ends the chain: with positions 1, 2 and 4, the task at 4 is not placed.
                if (k < 0) break;
                order[placed++] = static_cast<std::uint16_t>(k + 1);
                collected[k] = false;
                ++length;
            }
        }
        for (int k = 0; k < TASK_SCHEDULE_TASKS; ++k)
            if (get<std::uint16_t>(slot(k), S_STATE) != 0 && get<std::int16_t>(slot(k), S_GROUP) == g)
                put<std::uint32_t>(slot(k), S_CHAIN, length);
    }
    // What is still waiting has no place in the order: a group number outside 1 to TASK_GROUPS, no
    // first task, a duplicate, or a position past a gap or the chain limit. Clearing the state
    // empties the slot; its group number stays readable for the message.
    for (int k = 0; k < TASK_SCHEDULE_TASKS; ++k) {
        if (!collected[k]) continue;
        put<std::uint16_t>(slot(k), S_STATE, 0);
        signal_message(TSC_TASK_DELETED, 1, static_cast<int>(get<std::int16_t>(slot(k), S_GROUP)));
    }
}

status_code load_task_schedule(const char* name, int mode, DspState* dsp) {
    using namespace tsc_area_layout;
    namespace r = tsc_record_layout;
    // In system mode 2 nothing is read or changed, yet the caller gets success.
    if (share_system_mode() == 2) return STATUS_OK;
    unsigned char* area = task_area();
    if (!area) return SHARE_NOT_FOUND;
    char key[12];
    pad12(key, name);
    char setup_name[13];
    radar_setup_name(setup_name);
    // Mode 2 loads only on a change of name: if this schedule is already installed, ingest is not
    // stopped and the slots, with their run data, stay as they are.
    if (mode == 2) {
        const bool took = lock_unless_held(TASK_SCHED_SEM);
        const bool loaded = std::memcmp(area + NAME, key, 12) == 0;
        if (took) unlock_sem(TASK_SCHED_SEM);
        if (loaded) {
            AntSetRstMode(setup_name, 0);
            return STATUS_OK;
        }
    }

    auto record = std::make_unique<unsigned char[]>(r::SIZE);
    auto configs = std::make_unique<unsigned char[]>(TASK * TASK_SCHEDULE_TASKS);
    // Read before ingest is stopped and before the lock is taken, so a failure leaves the
    // installed schedule running, and slow file work holds up nobody who waits for the lock.
    const status_code read = read_task_schedule(name, record.get(), configs.get(), dsp);
    // "DEFAULT" is the exception: if it cannot be read, the load goes on and installs an empty
    // schedule under that name.
    if (read != STATUS_OK && std::strcmp(name, "DEFAULT") != 0) return read;
    const bool have_schedule = read == STATUS_OK;

    // Remembered in every mode, so the command put back is always the
    // slot's own.
    const process_slot* ingest = share_process_slot(INGEST_SLOT);
    std::uint32_t remembered = ingest ? ingest->command : 0;
    if (mode != 0) schedule_load_stop(INGEST_SLOT, INGEST_FLAG, &remembered, TSC_INGEST_NOT_STOPPED);
    AntSetRstMode(setup_name, mode != 0 ? 1 : 0);

    const bool took = lock_unless_held(TASK_SCHED_SEM);
    unsigned char* slots = area + SLOTS;
    if (have_schedule) {
        std::memcpy(area + NAME, key, 12);
        const unsigned char* setup = share_setup();
        time_record now{};
        // Taken once, so every slot filled by this load carries the same second and day.
        current_time_record(&now, setup[setup_layout::MISC_OFFSET + setup_layout::MISC_LRECORD_GMT] != 0);
        const auto count = std::min<std::uint32_t>(get<std::uint32_t>(record.get(), r::COUNT), TASK_SCHEDULE_TASKS);
        for (std::uint32_t k = 0; k < TASK_SCHEDULE_TASKS; ++k) {
            unsigned char* s = slots + k * SLOT;
            const unsigned char* e = record.get() + r::ENTRIES + k * r::ENTRY;
            const auto state = get<std::uint32_t>(e, r::E_STATE);
            // Slots past the loaded entries are wiped, so no task of the previous schedule lives
            // on behind a shorter one.
            if (k >= count || state == 0) {
                std::memset(s, 0, SLOT);
                continue;
            }
            // The configuration goes in first, because the fields put below lie in the same slot
            // and would be overwritten by a later copy.
            std::memcpy(s, configs.get() + k * TASK, SLOT);
            put<std::uint16_t>(s, S_STATE, static_cast<std::uint16_t>(state));
            put<std::int16_t>(s, S_GROUP, static_cast<std::int16_t>(get<std::uint32_t>(e, r::E_GROUP)));
            put<std::int16_t>(s, S_POSITION, static_cast<std::int16_t>(get<std::uint32_t>(e, r::E_POSITION)));
            std::memcpy(s + S_WORDS, e + r::E_WORDS, 12);
            put<std::uint32_t>(s, S_SECOND, now.Ymds.isec);
            put<std::int32_t>(s, S_MINUS_ONE, -1);
            put<std::uint32_t>(s, S_DAY, now.iRelDay);
            put<std::uint16_t>(s, S_FLAGS, static_cast<std::uint16_t>(get<std::uint32_t>(e, r::E_FLAGS)));
        }
        area[MODE] = static_cast<unsigned char>(get<std::uint32_t>(record.get(), r::MODE));
    } else {
        // Only the states are cleared, which is enough to make the slots count as empty; MODE
        // keeps its earlier value.
        pad12(reinterpret_cast<char*>(area + NAME), "DEFAULT");
        for (int k = 0; k < TASK_SCHEDULE_TASKS; ++k) put<std::uint16_t>(slots + k * SLOT, S_STATE, 0);
    }
    // Done before the lock is released, so whoever takes it next does not find new slots with the
    // old order.
    task_run_order(slots, reinterpret_cast<std::uint16_t*>(area + ORDER));
    if (took) unlock_sem(TASK_SCHED_SEM);
    // Reached with the lock given back if it was taken here. It is called in mode 0 as well, where
    // nothing was stopped, with the command remembered above.
    schedule_load_resume(INGEST_SLOT, INGEST_FLAG, true, remembered);
    return STATUS_OK;
}

status_code save_task_schedule(const char* name) {
    using namespace tsc_area_layout;
    namespace r = tsc_record_layout;
    unsigned char* area = task_area();
    if (!area) return SHARE_NOT_FOUND;
    auto record = std::make_unique<unsigned char[]>(r::SIZE);
    std::memset(record.get(), 0, r::SIZE);
    // Held until the file is written, so the file and the name set afterwards belong to the same
    // state of the slots.
    const bool took = lock_unless_held(TASK_SCHED_SEM);
    for (std::size_t k = 0; k < TASK_SCHEDULE_TASKS; ++k) {
        const unsigned char* s = area + SLOTS + k * SLOT;
        unsigned char* e = record.get() + r::ENTRIES + k * r::ENTRY;
        char task[13];
        field_name(task, s + S_NAME, 12);
        std::memcpy(e + r::E_NAME, task, std::strlen(task));
        put<std::uint32_t>(e, r::E_STATE, get<std::uint16_t>(s, S_STATE));
        // Widened through the signed type, so a group of -1 becomes 0xFFFFFFFF in the record and
        // turns back into -1 when a load narrows it.
        put<std::uint32_t>(e, r::E_GROUP, static_cast<std::uint32_t>(get<std::int16_t>(s, S_GROUP)));
        put<std::uint32_t>(e, r::E_POSITION, static_cast<std::uint32_t>(get<std::int16_t>(s, S_POSITION)));
        std::memcpy(e + r::E_WORDS, s + S_WORDS, 12);
        put<std::uint32_t>(e, r::E_FLAGS, get<std::uint16_t>(s, S_FLAGS));
    }
    put<std::uint32_t>(record.get(), r::CAPACITY, TASK_SCHEDULE_TASKS);
    // The count is the whole table, not the number of tasks, because used slots may lie behind
    // empty ones; the writer skips the empty ones by their state.
    put<std::uint32_t>(record.get(), r::COUNT, TASK_SCHEDULE_TASKS);
    put<std::uint32_t>(record.get(), r::MODE, area[MODE]);
    const status_code s = write_task_schedule(name, record.get(), TASK_SCHEDULE_TASKS);
    // The slots take the new name only once the file is written. A later mode 2 load of that name
    // then finds it installed.
    if (s == STATUS_OK) pad12(reinterpret_cast<char*>(area + NAME), name);
    if (took) unlock_sem(TASK_SCHED_SEM);
    return s;
}
