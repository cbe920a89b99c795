// Schedule-load handshakes (see schedule_handshake.h).
#include "shared_state/schedule_handshake.h"

#include "services/timers.h"
#include "shared_state/share_map.h"

namespace {
schedule_handshake_timing g_timing{HANDSHAKE_POLLS, HANDSHAKE_SLEEP_US};

std::uint32_t slot_state(int slot) {
    const process_slot* p = share_process_slot(slot);
    return p ? __atomic_load_n(&p->state, __ATOMIC_ACQUIRE) : 0;
}
}  // namespace

void set_schedule_handshake_timing(schedule_handshake_timing timing) { g_timing = timing; }
schedule_handshake_timing schedule_handshake_timing_now() { return g_timing; }

void set_slot_command(int slot, std::uint32_t command) {
    process_slot* p = share_process_slot(slot);
    if (!p) return;
    // Only the call that took lock 0 gives it back, so a caller that already holds it still holds
    // it on return.
    const bool took = !sem_is_held(SETUP_SEM);
    if (took) lock_sem(SETUP_SEM);
    __atomic_store_n(&p->command, command, __ATOMIC_RELEASE);
    if (took) unlock_sem(SETUP_SEM);
}

bool schedule_load_stop(int slot, sem_id flag, std::uint32_t* remembered, status_code failure) {
    const process_slot* p = share_process_slot(slot);
    *remembered = p ? __atomic_load_n(&p->command, __ATOMIC_ACQUIRE) : 0;
    // The old command is read before this clears it, and the flag comes after, so the woken
    // process finds 0.
    set_slot_command(slot, 0);
    mvl_setef(flag);
    lock_sem(HANDSHAKE_SEM);
    // Lock 8 is let go for each sleep so that others can take it. The defaults sleep 75 x 0.2 s =
    // 15 s at most; the read after the loop catches a change made during the last sleep.
    for (int i = 0; i < g_timing.polls && slot_state(slot) != PROCESS_DISCONNECTED; ++i) {
        unlock_sem(HANDSHAKE_SEM);
        mvl_microSleep(g_timing.sleep_us);
        lock_sem(HANDSHAKE_SEM);
    }
    const bool stopped = slot_state(slot) == PROCESS_DISCONNECTED;
    if (!stopped) signal_message0(failure);
    unlock_sem(HANDSHAKE_SEM);
    return stopped;
}

void schedule_load_resume(int slot, sem_id flag, bool restore, std::uint32_t remembered) {
    // Command before flag, or the process could wake and still read 0.
    if (restore) set_slot_command(slot, remembered);
    mvl_setef(flag);
}
