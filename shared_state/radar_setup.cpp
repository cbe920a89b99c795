// Radar-setup loads and saves (see radar_setup.h).
#include "shared_state/radar_setup.h"

#include <cstring>

#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_status.h"
#include "services/byte_fields.h"
#include "shared_state/menu_files.h"
#include "shared_state/output_defaults.h"
#include "shared_state/product_schedule.h"
#include "shared_state/schedule_handshake.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "shared_state/task_schedule.h"

namespace {

using namespace rst_layout;

using byte_fields::get;
using byte_fields::put;

// A name of the record as a terminated text of at most 12 characters.
void record_name(char* out, const unsigned char* r, std::size_t off) {
    // The limit of 12 keeps the text and its terminator inside the callers' char[13] buffers, even
    // when the field holds no zero byte.
    std::size_t n = 0;
    while (n < 12 && r[off + n] != '\0') ++n;
    std::memcpy(out, r + off, n);
    out[n] = '\0';
}

// A blank-padded 12-byte name field into the record, trailing blanks removed.
void put_name(unsigned char* r, std::size_t off, const unsigned char* field) {
    // The first scan stops at a zero byte or after 12 characters, the second drops trailing
    // blanks: "DEFAULT" followed by five blanks gives n = 7. An all-blank field gives 0 and copies
    // nothing. No terminator is written, so the record must be zeroed beforehand.
    std::size_t n = 0;
    while (n < 12 && field[n] != '\0') ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    std::memcpy(r + off, field, n);
}

// The reverse of put_name: shared memory holds names as 12 bytes filled up with blanks and without
// a terminator. Longer names are cut at 12.
void pad12(unsigned char* out, const char* name) {
    std::size_t n = 0;
    for (; n < 12 && name[n] != '\0'; ++n) out[n] = static_cast<unsigned char>(name[n]);
    for (; n < 12; ++n) out[n] = ' ';
}

void set_command(int slot, std::uint32_t command) { set_slot_command(slot, command); }

// A slot that can't be reached reads as command 0, so a save records it as not commanded to run.
std::uint32_t command_of(int slot) {
    const process_slot* p = share_process_slot(slot);
    return p ? p->command : 0;
}

// Gives every input the same state, since the record has a single byte for all 16. Entries are 32
// bytes apart, so input 2 is written at 6452 + 64 = 6516. Lock 5 is held across the loop so that
// lock holders see the inputs change together.
void set_input_commands(std::uint32_t state) {
    unsigned char* devices = share_device_status();
    lock_sem(AMS_COPY_SEM);
    for (int i = 0; i < INPUT_COUNT; ++i)
        put<std::uint32_t>(devices, INPUT_COMMANDED_STATE + INPUT_ENTRY_SIZE * static_cast<std::size_t>(i), state);
    unlock_sem(AMS_COPY_SEM);
}

void wake_everybody() {
    for (int d = 0; d < share_layout::OUTPUT_DEVICES; ++d) set_output_device_flag(d);
    for (int k : {1, 7, 9}) mvl_setef(NALO_EVENT_CLUSTER | static_cast<sem_id>(k));
    // Children 1 to 18 map to event flags 0x0A to 0x1B. The two calls after the loop raise 0x1C
    // and 0x1D, the last of the cluster's 30 flags.
    for (int c = 1; c <= 18; ++c) set_network_child_flag(c);
    mvl_setef(NALO_EVENT_CLUSTER | 0x1C);
    mvl_setef(NALO_EVENT_CLUSTER | 0x1D);
    for (int i = 0; i < INPUT_COUNT; ++i) mvl_setef(input_flag_id(i));
    mvl_setef(NALO_EVENT_CLUSTER | 0);
}

}  // namespace

status_code load_radar_setup(const char* name, int mode, DspState* dsp) {
    char path[MENU_PATH_SIZE];
    const status_code refused = menu_path(name, ".RST", path, sizeof path);
    if (refused != STATUS_OK) {
        signal_message0(refused);
        return refused;
    }
    if (!share_is_mapped()) return SHARE_NOT_FOUND;
    // A caller may already hold lock 0. The lock is then neither taken again nor released here, so
    // each exit below unlocks only if took is set.
    const bool took = !sem_is_held(SETUP_SEM);
    if (took) lock_sem(SETUP_SEM);
    unsigned char r[SIZE];
    if (const int err = read_file(path, r, SIZE)) {
        if (std::strcmp(name, "DEFAULT") != 0) {
            if (took) unlock_sem(SETUP_SEM);
            const status_code s = errno_status(err, 2, "%s", path);
            signal_message0(s);
            return s;
        }
        // Without a DEFAULT.RST the load goes on with a zeroed record: every command and antenna
        // switch is 0, and all three names are "DEFAULT". The 8 copied bytes include the
        // terminator.
        std::memset(r, 0, SIZE);
        for (std::size_t off : {TASK_SCHEDULE, PRODUCT_SCHEDULE, OPTIONS}) std::memcpy(r + off, "DEFAULT", 8);
    }
    // The first 12 bytes of the process table are the name of the current setup, ahead of slot 1.
    pad12(share_process_table(), name);

    char task_schedule[13], product_schedule[13], options[13];
    record_name(task_schedule, r, TASK_SCHEDULE);
    record_name(product_schedule, r, PRODUCT_SCHEDULE);
    record_name(options, r, OPTIONS);

    read_default_ams();
    bump_change_counters(CHANGE_AMS | CHANGE_SETUP_LOADED);
    read_default_ovr();
    bump_change_counters(CHANGE_SITE_OVERLAYS);
    reload_product_defaults(options);
    bump_change_counters(CHANGE_PROCESSES | CHANGE_PRODUCT_INVENTORY);
    load_product_schedule(product_schedule, mode);
    bump_change_counters(CHANGE_PROCESSES | CHANGE_PRODUCT_SCHEDULE);

    // In analysis mode the antenna switches and the task schedule are left alone, and slot 1, the
    // ingest process, gets command 0 whatever the record says.
    const bool analysis = share_system_mode() == 2;
    if (!analysis) {
        AntSetRadiate(get<std::uint16_t>(r, RADIATE));
        AntSetAutoRad(get<std::uint16_t>(r, AUTORAD));
        AntSetTrPower(get<std::uint16_t>(r, TRPOWER));
        AntSetServo(get<std::uint16_t>(r, SERVO));
        load_task_schedule(task_schedule, mode, dsp);
        bump_change_counters(CHANGE_PROCESSES | CHANGE_TASK_SCHEDULE);
    }

    // Commands are written after the schedules are loaded. A load with handshake clears the
    // command of slot 1 or 3 and later puts the remembered one back, which would overwrite the
    // record's value if this came first.
    set_command(1, analysis ? 0 : get<std::uint32_t>(r, SLOT_1));
    set_command(3, get<std::uint32_t>(r, SLOT_3));
    set_command(6, get<std::uint32_t>(r, SLOT_6));
    set_command(7, get<std::uint16_t>(r, SLOT_7));
    set_command(9, get<std::uint16_t>(r, SLOT_9));
    set_command(11, r[SLOT_11]);
    set_input_commands(r[INPUTS]);
    set_command(10, r[SLOT_10]);

    // If the lock was taken here, it is released before the flags are raised, so the woken
    // processes don't have to wait for this load to let go of it.
    if (took) unlock_sem(SETUP_SEM);
    bump_change_counters(CHANGE_PROCESSES);
    wake_everybody();
    share_status_area()[status_layout::SETUP_LOADED] = 1;
    return STATUS_OK;
}

status_code save_radar_setup(const char* name) {
    char path[MENU_PATH_SIZE];
    const status_code refused = menu_path(name, ".RST", path, sizeof path);
    if (refused != STATUS_OK) {
        signal_message0(refused);
        // Any refusal of the name is answered with this one code, after the specific one was
        // reported; load_radar_setup returns the specific code instead.
        return MENU_OPEN_ERROR;
    }
    if (!share_is_mapped()) return SHARE_NOT_FOUND;
    const bool took = !sem_is_held(SETUP_SEM);
    if (took) lock_sem(SETUP_SEM);

    // Starting from zero terminates the short names and leaves the four antenna words 0 when
    // saving in analysis mode.
    unsigned char r[SIZE] = {};
    put_name(r, TASK_SCHEDULE, share_base() + share_layout::TASK_SCHEDULE + tsc_area_layout::NAME);
    put_name(r, PRODUCT_SCHEDULE, share_product_schedule() + psc_layout::NAME);
    put_name(r, OPTIONS, products_base() + products_layout::OPTIONS_NAME);
    put<std::uint32_t>(r, SLOT_1, command_of(1));
    put<std::uint32_t>(r, SLOT_3, command_of(3));
    put<std::uint32_t>(r, SLOT_6, command_of(6));
    // The casts follow the field widths of the record: slots 7 and 9 keep 16 bits, slots 10 and 11
    // and the inputs keep 8. The load must read the same widths.
    put<std::uint16_t>(r, SLOT_7, static_cast<std::uint16_t>(command_of(7)));
    put<std::uint16_t>(r, SLOT_9, static_cast<std::uint16_t>(command_of(9)));
    r[SLOT_11] = static_cast<unsigned char>(command_of(11));
    // Input 0 stands for all 16 inputs, as a load gives them one common state.
    r[INPUTS] = static_cast<unsigned char>(get<std::uint32_t>(share_device_status(), INPUT_COMMANDED_STATE));
    r[SLOT_10] = static_cast<unsigned char>(command_of(10));
    const bool analysis = share_system_mode() == 2;
    if (!analysis) {
        const std::uint32_t controls = AntGetControls();
        put<std::uint32_t>(r, TRPOWER, (controls & ANT_CONT_TRPOWER) ? 1 : 0);
        put<std::uint32_t>(r, SERVO, (controls & ANT_CONT_SERVO) ? 1 : 0);
        put<std::uint32_t>(r, RADIATE, (controls & ANT_CONT_RADIATE) ? 1 : 0);
        put<std::uint32_t>(r, AUTORAD, (controls & ANT_CONT_AUTORAD) ? 1 : 0);
    }

    // The record is written first. If that fails, the current setup name and the files it refers
    // to stay as they were.
    const status_code w = write_file(path, r, SIZE);
    if (w != STATUS_OK) {
        if (took) unlock_sem(SETUP_SEM);
        return w;
    }
    pad12(share_process_table(), name);

    char task_schedule[13], product_schedule[13], options[13];
    // The names are taken from the record just written, not from shared memory again, so the files
    // saved below are the ones the new setup refers to.
    record_name(task_schedule, r, TASK_SCHEDULE);
    record_name(product_schedule, r, PRODUCT_SCHEDULE);
    record_name(options, r, OPTIONS);
    // Every save runs; the answer is the first failure among them.
    status_code first = STATUS_OK;
    const auto keep = [&first](status_code s) {
        if (first == STATUS_OK && s != STATUS_OK) first = s;
    };
    if (!analysis) {
        keep(save_task_schedule(task_schedule));
        AntSetRstMode(name, 0);
    }
    keep(write_product_schedule(product_schedule));
    keep(write_default_ovr());
    keep(save_product_defaults(options));
    keep(write_default_ams());
    if (took) unlock_sem(SETUP_SEM);
    // Even when this is a failure, the .RST file is already written and its name installed.
    return first;
}
