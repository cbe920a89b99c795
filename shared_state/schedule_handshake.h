// The handshake of a schedule load with the process that runs the
// schedule: the loader takes the process's run command away, raises the
// process's event flag and polls its state word under lock 8 until the
// process reports that it let go (state 1); after the load the command is
// put back and the flag raised again, so the process picks the new list up.
//
// Slot 3 (the product process, flag 0x20007) for product schedules, slot 1
// (the ingest process, flag 0x20001) for task schedules. Command words are
// written under lock 0, taken unless this process holds it.
//
// Per process: the poll count and sleep (75 x 200,000 us by default), which
// tests shorten.
#pragma once

#include <cstdint>

#include "services/sem.h"
#include "services/status.h"

constexpr int HANDSHAKE_POLLS = 75;
constexpr int HANDSHAKE_SLEEP_US = 200000;

struct schedule_handshake_timing {
    int polls;
    int sleep_us;
};
void set_schedule_handshake_timing(schedule_handshake_timing timing);
schedule_handshake_timing schedule_handshake_timing_now();

// Remembers the slot's command word in *remembered, sets it to 0, raises
// flag and polls. True when the state reached 1; otherwise failure is
// reported and false returned (the load goes on, as the process may be
// gone).
bool schedule_load_stop(int slot, sem_id flag, std::uint32_t* remembered, status_code failure);
// Puts the remembered command back (restore) and raises flag.
void schedule_load_resume(int slot, sem_id flag, bool restore, std::uint32_t remembered);
// The command word of the slot, written under lock 0.
void set_slot_command(int slot, std::uint32_t command);
