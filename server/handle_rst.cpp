// The "RST" packets: antenna angles and states, device and process states,
// radar setups (NAME".RST") listed, loaded, saved and deleted, the
// commanded state of the suite's processes, and the antenna's power,
// radiate and servo switches. The protocol carries no identity: every
// client is served alike.
#include <cstdio>
#include <cstring>

#include "config/site_setup.h"
#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_status.h"
#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/rst_answers.h"
#include "server/server.h"
#include "services/angles.h"
#include "services/byte_fields.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/message_sink.h"
#include "shared_state/product_schedule.h"
#include "shared_state/radar_setup.h"
#include "shared_state/schedule_handshake.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "shared_state/task_schedule.h"

namespace {

namespace ds = device_status_layout;
// ANTINFO refuses only the ANALYSIS value, while DEVINFO asks for antenna text only under RADAR. A
// mode equal to neither still gets angles from ANTINFO but "N/A" from DEVINFO.
constexpr std::uint16_t SYSTEM_MODE_RADAR = 0;
constexpr std::uint16_t SYSTEM_MODE_ANALYSIS = 2;

void debug(const char* line) {
    if (g_debug) std::printf("%s\n", line);
}

using byte_fields::get;

// The loaded radar setup's name (process_table), trailing blanks removed.
void loaded_setup_name(char (&name)[13]) {
    // A missing process table is treated as an empty name. The array holds 12 name characters and
    // one byte more, and rst_delete relies on that last byte to end the text it hands to strcmp.
    const unsigned char* table = share_process_table();
    put_text_field(name, sizeof name, table ? reinterpret_cast<const char*>(table) : "", 12, true);
}

// A slot that cannot be found comes back as all zeros, so a client cannot tell it from a slot
// whose words are zero. No lock is taken here: PROCINFO calls this under TASK_SCHED_SEM, DEVINFO
// calls it with no lock held.
rst_process_state process_state(int n) {
    const process_slot* p = share_process_slot(n);
    return p ? rst_process_state{p->command, p->state, p->pid} : rst_process_state{};
}

void rst_antinfo_answer(int slot, char* reply, unsigned char* reply_buffer) {
    // In analysis mode the client gets a text reply without a record, and the return comes before
    // the first antenna call.
    if (share_system_mode() == SYSTEM_MODE_ANALYSIS) {
        append_status(reply, " ANALYSIS");
        reply_to_client(slot, reply);
        return;
    }
    rst_antinfo a{};
    bam16 az = 0, el = 0;
    AntGetAnglesNow(&az, &el);
    // The 16-bit angle moves to the upper half of a 32-bit one, so 0x4000, a quarter turn, becomes
    // 0x40000000. The cast comes first because shifting a promoted int could run into its sign
    // bit: 0x8000 must become 0x80000000.
    a.azimuth16 = static_cast<std::uint32_t>(az) << 16;
    a.elevation16 = static_cast<std::uint32_t>(el) << 16;
    float az_deg = 0, el_deg = 0;
    // The finer angles come from a second reading in degrees, so on a moving antenna the two pairs
    // may differ by more than rounding.
    AntGetAnglesNowDeg(&az_deg, &el_deg);
    a.azimuth32 = deg_to_bam32(az_deg);
    a.elevation32 = deg_to_bam32(el_deg);
    a.controls = AntGetControls();
    a.control_mask = AntGetControlMask();
    a.status_bits = AntGetStatusBits();
    a.status_mask = AntGetStatusMask();
    a.status2 = AntGetStatus2();
    AntBiteCounters(&a.bite_summary, &a.bite_field);
    std::memcpy(reply_buffer, &a, sizeof a);
    request_to_client(slot, reply, "", reply_buffer, sizeof a);
}

void rst_devinfo_answer(int slot, char* reply, unsigned char* reply_buffer) {
    // The record is built directly in the reply buffer, so it is cleared first: unused entries and
    // skipped fields must go out as zeros, not as bytes of an earlier answer.
    auto* d = reinterpret_cast<rst_devinfo*>(reply_buffer);
    std::memset(d, 0, sizeof *d);
    const unsigned char* status = share_device_status();
    const auto* setup = reinterpret_cast<const nalo_setup*>(share_setup());
    // Both blocks are needed, since the setup gives the counts and the status block the entries.
    // If either is absent, the zeroed record is still sent at full size, with both counts 0.
    if (status && setup) {
        d->status = get<std::uint32_t>(status, ds::STATUS);
        std::memcpy(d->name, status + ds::NAME, 16);
        d->ingest_status = process_state(1).status;
        if (share_system_mode() == SYSTEM_MODE_RADAR) {
            d->antenna_value = AntStatusText(d->antenna_text);
        } else {
            d->antenna_value = 0;
            put_text_field(d->antenna_text, sizeof d->antenna_text, "N/A", 3, false);
        }
        // The counts come from the setup record: kept within the layout's room.
        const std::int32_t devices = setup->device.idevcount;
        const int n = devices < 0 ? 0 : devices > RST_DEVICES ? RST_DEVICES : devices;
        d->device_count = static_cast<std::uint32_t>(n);
        for (int i = 0; i < n; ++i) {
            const unsigned char* e = status + ds::DEVICES + ds::ENTRY * static_cast<std::size_t>(i);
            d->devices[i].state = get<std::uint32_t>(e, ds::E_STATE);
            std::memcpy(d->devices[i].name, e + ds::E_NAME, 16);
            // A device's word comes from its process slot, OUTPUT_SLOT_BASE plus the device index,
            // whereas an input's word below is read from its own status entry.
            d->devices[i].word = process_state(share_layout::OUTPUT_SLOT_BASE + i).status;
        }
        const std::uint32_t inputs = setup->Input.iInputCount;
        // The comparison is unsigned, so a stored 0xFFFFFFFF is cut to RST_INPUTS instead of
        // turning into -1 in the cast.
        const int m = inputs > static_cast<std::uint32_t>(RST_INPUTS) ? RST_INPUTS : static_cast<int>(inputs);
        d->input_count = static_cast<std::uint32_t>(m);
        for (int i = 0; i < m; ++i) {
            const unsigned char* e = status + ds::INPUTS + ds::ENTRY * static_cast<std::size_t>(i);
            d->inputs[i].state = get<std::uint32_t>(e, ds::E_STATE);
            std::memcpy(d->inputs[i].name, e + ds::E_NAME, 16);
            d->inputs[i].word = get<std::uint32_t>(e, ds::E_REPORTED);
        }
    }
    request_to_client(slot, reply, "", d, sizeof *d);
}

void rst_procinfo_answer(int slot, char* reply, unsigned char* reply_buffer) {
    auto* p = reinterpret_cast<rst_procinfo*>(reply_buffer);
    std::memset(p, 0, sizeof *p);
    unsigned char* base = share_base();
    if (base) {
        // Held while names, slot states, the newest message and the running task are gathered, and
        // released before site_status_summary is called. A return added in between would leave the
        // semaphore locked.
        lock_sem(TASK_SCHED_SEM);
        char name[13];
        loaded_setup_name(name);
        put_text_field(p->setup, 16, name, 12, true);
        put_text_field(p->task_schedule, 16, reinterpret_cast<const char*>(base + tsc_area_layout::NAME), 12, true);
        if (const unsigned char* psc = share_product_schedule())
            put_text_field(p->product_schedule, 16, reinterpret_cast<const char*>(psc + psc_layout::NAME), 12, true);
        if (const unsigned char* products = products_base())
            put_text_field(p->output_options, 16,
                           reinterpret_cast<const char*>(products + products_layout::OPTIONS_NAME), 12, true);
        p->slot1 = process_state(1);
        p->slot2 = process_state(2);
        p->slot11 = process_state(11);
        for (int k = 0; k < 6; ++k) p->slots3_8[k] = process_state(3 + k);
        p->slot9 = process_state(9);
        p->slot10 = process_state(10);
        if (const unsigned char* status = share_device_status()) {
            p->input0_commanded = get<std::uint32_t>(status, ds::INPUTS + ds::E_COMMANDED);
            p->input0_reported = get<std::uint32_t>(status, ds::INPUTS + ds::E_REPORTED);
            p->input0_word28 = get<std::uint32_t>(status, ds::INPUTS + ds::E_WORD28);
            // Counts the nonzero 16-bit words: 3, 0, 7 adds two. The sum starts from zero only
            // because the record was cleared above.
            for (int k = 0; k < ds::BUSY_COUNT; ++k)
                if (get<std::uint16_t>(status, ds::BUSY_WORDS + 2 * static_cast<std::size_t>(k)) != 0) ++p->busy_words;
        }
        if (const message_ring* ring = shared_message_ring()) {
            // The count is cut to the ring's size so that count - 1 stays a valid index. With an
            // empty ring newest_message keeps its zero.
            const std::uint32_t count = ring->count > MESSAGE_RING_SIZE ? MESSAGE_RING_SIZE : ring->count;
            if (count) p->newest_message = ring->records[count - 1].sequence;
        }
        for (int k = 0; k < TASK_SCHEDULE_TASKS; ++k) {
            const unsigned char* s = base + tsc_area_layout::SLOTS + tsc_area_layout::SLOT * static_cast<std::size_t>(k);
            // The first slot in state 4 gives the name and ends the search, so at most one task is
            // reported. If none is in that state the field stays zeroed.
            if (get<std::uint16_t>(s, tsc_area_layout::S_STATE) == 4) {
                put_text_field(p->running_task, 16, reinterpret_cast<const char*>(s + tsc_area_layout::S_NAME), 12, true);
                break;
            }
        }
        if (const unsigned char* ams = share_ams()) p->ams_enable = get<std::uint32_t>(ams, ams_layout::ENABLE);
        unlock_sem(TASK_SCHED_SEM);
        p->level = site_status_summary(&p->site);
    }
    request_to_client(slot, reply, "", p, sizeof *p);
}

void rst_statinfo_answer(int slot, char* reply, unsigned char* reply_buffer) {
    rst_statinfo s{};
    s.level = site_status_summary(&s.site);
    std::memcpy(reply_buffer, &s, sizeof s);
    request_to_client(slot, reply, "", reply_buffer, sizeof s);
}

// The default setup and the loaded one are refused before a path is even built: with STORM loaded,
// DELETE STORM appends " CURRENT" and the file stays. On success nothing is appended, so the plain
// reply is the confirmation.
void rst_delete(const char* word, char* reply) {
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) {
        append_status(reply, " SYNTAX");
        return;
    }
    char loaded[13];
    loaded_setup_name(loaded);
    if (std::strcmp(name, "DEFAULT") == 0) {
        append_status(reply, " DEFAULT");
    } else if (std::strcmp(name, loaded) == 0) {
        append_status(reply, " CURRENT");
    } else {
        char path[MENU_PATH_SIZE];
        // The order of the two tests matters: remove must not run on a path that menu_path failed
        // to build. Both failures give the same " ERROR".
        if (menu_path(name, ".RST", path, sizeof path) != STATUS_OK || std::remove(path) != 0)
            append_status(reply, " ERROR");
    }
}

void rst_load(const char* word, char* reply) {
    char name[LOAD_NAME_MAX + 1];
    unsigned char* ams = share_ams();
    if (!load_request_name(word, name) || !ams) {
        append_status(reply, " SYNTAX");
        return;
    }
    lock_sem(AMS_SEM);
    const std::uint32_t request = ams_layout::REQUEST_LOAD_SETUP;
    std::memcpy(ams + ams_layout::REQUEST, &request, 4);
    put_text_field(ams + ams_layout::SETUP_NAME, ams_layout::NAME_SIZE, name, ams_layout::NAME_SIZE - 1, false);
    unlock_sem(AMS_SEM);
    bump_change_counters(CHANGE_AMS);
}

// Unlike LOAD, the work is done within this call, so the reply carries its outcome. The change
// counters move only after a successful save.
void rst_save(const char* word, char* reply) {
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) {
        append_status(reply, " SYNTAX");
        return;
    }
    if (save_radar_setup(name) == STATUS_OK)
        bump_change_counters(CHANGE_PROCESSES);
    else
        append_status(reply, " ERROR");
}

// "ON" and "OFF" switches; false (no answer) for anything else.
bool on_off(const char* arg, const char* what, std::uint16_t* on) {
    // The match is exact and in capitals, so "on" is not accepted. When false is returned *on is
    // left as it was, and the caller must not use it.
    if (std::strcmp(arg, "ON") == 0) {
        *on = 1;
        return true;
    }
    if (std::strcmp(arg, "OFF") == 0) {
        *on = 0;
        return true;
    }
    if (g_debug) std::printf("RST %s Unrecognized Packet received:'%s'\n", what, arg);
    return false;
}

// ON and OFF also end automatic radiation, while AUTO switches it on and leaves the radiate switch
// as it stands. Bad arguments only add a status here; the handler still sends the reply, whereas
// POWER and SERVO stay silent on them.
void rst_radiate(const char* arg, char* reply) {
    if (!arg) {
        append_status(reply, " SYNTAX");
    } else if (std::strcmp(arg, "OFF") == 0) {
        AntSetRadiate(0);
        AntSetAutoRad(0);
    } else if (std::strcmp(arg, "ON") == 0) {
        AntSetRadiate(1);
        AntSetAutoRad(0);
    } else if (std::strcmp(arg, "AUTO") == 0) {
        AntSetAutoRad(1);
    } else {
        if (g_debug) std::printf("RST RADIATE Unrecognized Packet received:'%s'\n", arg);
        append_status(reply, " UNKNOWN");
    }
}

}  // namespace

// Looks the code up in PROCESS_COMMANDS and stores the value where that row says: in the inputs'
// status entries, through set_slot_command, or straight into the slot. The row's event flags
// follow. An unknown code changes no command but still bumps the counters.
void set_process_command(std::uint32_t code, std::uint32_t value) {
    for (const process_command_row& row : PROCESS_COMMANDS) {
        if (row.code != code) continue;
        if (row.extra == process_extra::inputs) {
            if (unsigned char* status = share_device_status()) {
                for (int i = 0; i < RST_INPUTS; ++i) {
                    // The lock is taken anew for each input, so other holders can get in between
                    // two of them. The flag is set after the release, so whoever it wakes finds
                    // the new value and a free lock. The loop covers the full RST_INPUTS range,
                    // not the configured count.
                    lock_sem(static_cast<sem_id>(row.lock));
                    std::memcpy(status + ds::INPUTS + ds::ENTRY * static_cast<std::size_t>(i) + ds::E_COMMANDED, &value, 4);
                    unlock_sem(static_cast<sem_id>(row.lock));
                    mvl_setef(input_flag_id(i));
                }
            }
        } else if (row.lock >= 0) {
            set_slot_command(row.slot, value);
        } else if (process_slot* p = share_process_slot(row.slot)) {
            // A row with a negative lock number has no semaphore, so the word is stored
            // atomically; release order makes earlier writes visible to a reader that loads it
            // with acquire.
            __atomic_store_n(&p->command, value, __ATOMIC_RELEASE);
        }
        // Flags follow the store, since a process woken earlier could still read the old command.
        if (row.flag != PROCESS_NO_FLAG) mvl_setef(row.flag);
        if (row.extra == process_extra::network_children)
            for (int child = 1; child <= 18; ++child) set_network_child_flag(child);
        if (row.extra == process_extra::output_devices)
            for (int d = 0; d < RST_DEVICES; ++d) set_output_device_flag(d);
        break;
    }
    bump_change_counters(CHANGE_PROCESSES);
}

// The information requests and LIST send their own answers and return, while the action commands
// append a status at most and share the reply at the end. A missing or unknown subcommand gets a
// debug line but no answer.
NALO_HANDLER(handle_rst_packet) {
    const char* sub = words[1];
    if (!sub) {
        debug("NULL RST Packet received");
        return;
    }
    const char* arg = words[2];
    if (std::strcmp(sub, "ANTINFO") == 0) {
        debug("RST ANTINFO command.");
        rst_antinfo_answer(slot, reply, reply_buffer);
        return;
    }
    if (std::strcmp(sub, "DEVINFO") == 0) {
        debug("RST DEVINFO packet received");
        rst_devinfo_answer(slot, reply, reply_buffer);
        return;
    }
    if (std::strcmp(sub, "PROCINFO") == 0) {
        debug("RST PROCINFO packet received");
        rst_procinfo_answer(slot, reply, reply_buffer);
        return;
    }
    if (std::strcmp(sub, "STATINFO") == 0) {
        debug("RST STATINFO packet received");
        rst_statinfo_answer(slot, reply, reply_buffer);
        return;
    }
    if (std::strcmp(sub, "LIST") == 0) {
        debug("RST LIST packet received");
        send_menu_list(slot, reply, "?*.RST", reply_buffer);
        return;
    }
    if (std::strcmp(sub, "DELETE") == 0) {
        debug("RST DELETE command.");
        rst_delete(arg, reply);
    } else if (std::strcmp(sub, "LOAD") == 0) {
        debug("RST LOAD packet received");
        rst_load(arg, reply);
    } else if (std::strcmp(sub, "SAVE") == 0) {
        debug("RST SAVE packet received");
        rst_save(arg, reply);
    } else if (std::strcmp(sub, "RADIATE") == 0) {
        debug("RST RADIATE packet received");
        rst_radiate(arg, reply);
    } else if (std::strcmp(sub, "POWER") == 0 || std::strcmp(sub, "SERVO") == 0) {
        // One letter is enough to tell the two apart, because the comparisons above admit only
        // POWER and SERVO.
        const bool power = sub[0] == 'P';
        debug(power ? "RST POWER packet received" : "RST SERVO packet received");
        if (!arg) {
            debug(power ? "Syntax error on RST POWER packet." : "Syntax error on RST SERVO packet.");
            return;
        }
        std::uint16_t on = 0;
        if (!on_off(arg, power ? "POWER" : "SERVO", &on)) return;
        if (power)
            AntSetTrPower(on);
        else
            AntSetServo(on);
    } else if (std::strcmp(sub, "PROCESS") == 0) {
        debug("RST PROCESS packet received");
        if (!arg) {
            debug("Syntax error on RST PROCESS packet.");
            return;
        }
        // Anything but an exact "ON" counts as off, so "OFF", "on" and "AUTO" all command 0.
        const std::uint32_t value = std::strcmp(arg, "ON") == 0 ? 1 : 0;
        // The process code is the first payload word, so at least its four bytes must have arrived
        // before it is read.
        if (payload && length >= 4)
            set_process_command(payload[0], value);
        else
            bump_change_counters(CHANGE_PROCESSES);  // no process selected
    } else {
        if (g_debug) std::printf("RST Unrecognized Packet received:'%s'\n", sub);
        return;
    }
    reply_to_client(slot, reply);
}
