// Schedule state of one product configuration in the shared product
// schedule (product_schedule of NALO_SHARE), and the walk of the
// schedule's index list the product handlers share. The caller holds
// lock 3.
//
// Seam: the "PSC" handler's own query; it lives apart from handle_psc.cpp
// until that handler is built and should move there with it.
#pragma once

#include <cstdint>
#include <cstring>

#include "shared_state/product_schedule.h"

enum : int {
    PSC_STATE_NONE = 1,       // no entry
    PSC_STATE_SCHEDULED = 2,
    PSC_STATE_REQUESTED = 3,  // scheduled with request code 1 or 2
    PSC_STATE_RUNNING = 4,
};

// The highest state among the entries that lack state flag 8 and have the
// type and the name blank-padded to 12 (a longer name matches none). At
// most 2,040 entries are walked.
int psc_config_state(std::uint32_t product_type, const char* name);

// Calls fn(entry) with each psc_entry of the list from its head, at most
// max_steps of them; a damaged chain (a node outside the slots) ends the
// walk. fn returns false to stop.
template <class F>
void psc_walk_entries(unsigned char* schedule, int max_steps, F fn) {
    if (!schedule) return;
    const auto* list = reinterpret_cast<const std::uint32_t*>(schedule + psc_layout::LIST);
    std::uint32_t n = list[0];
    for (int steps = 0; steps < max_steps && n != 0 && n <= static_cast<std::uint32_t>(psc_layout::ENTRIES);
         ++steps) {
        const std::uint32_t next = list[4 * n + 2];
        if (!fn(schedule + (n - 1) * psc_layout::ENTRY_SIZE)) return;
        n = next;
    }
}
