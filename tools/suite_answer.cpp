// Schedule-load answers of the suite stand-in (see suite_answer.h).
#include "tools/suite_answer.h"

#include <signal.h>
#include <time.h>

#include <cstdio>

#include "services/sem.h"
#include "shared_state/share_map.h"

namespace {
// Plays the other side of a handshake by polling. Once attached to the shared set, it visits its
// slots about every 2 ms, takes each slot's event flag, and compares the command word with its own
// let_go mark to choose the state to store. The signal handler only sets g_stop, so the loop
// finishes its current pass before the set is detached.
volatile sig_atomic_t g_stop = 0;
void stop(int) { g_stop = 1; }

struct answered_slot {
    int slot;
    sem_id flag;
    bool let_go;
};
}  // namespace

int answer_loads(bool never) {
    const status_code st = share_map(nullptr);
    if (st != STATUS_OK) {
        signal_message0(st);
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    answered_slot slots[] = {{1, NALO_EVENT_CLUSTER | 1, false}, {3, NALO_EVENT_CLUSTER | 7, false}};
    std::printf("nalo_suite: answering%s\n", never ? " never" : "");
    std::fflush(stdout);
    while (!g_stop) {
        for (answered_slot& a : slots) {
            process_slot* p = share_process_slot(a.slot);
            const bool flagged = mvl_readef(a.flag) != 0;
            if (flagged) mvl_clref(a.flag);
            if (never) continue;
            const std::uint32_t command = __atomic_load_n(&p->command, __ATOMIC_ACQUIRE);
            // Letting go needs the flag as well as a zero command, while the return to running
            // follows from the command word alone. let_go limits each answer to one store per
            // change.
            if (flagged && command == 0 && !a.let_go) {
                __atomic_store_n(&p->state, PROCESS_DISCONNECTED, __ATOMIC_RELEASE);
                a.let_go = true;
            } else if (a.let_go && command != 0) {
                __atomic_store_n(&p->state, PROCESS_RUNNING, __ATOMIC_RELEASE);
                a.let_go = false;
            }
        }
        const timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
    share_unmap();
    return 0;
}
