// The "PSC" handler's queries of the shared product schedule
// (product_schedule of NALO_SHARE), which the "PCF" handler shares: the
// schedule state of one product configuration, the entry searches of
// the item requests, the UPDATE record, and the walk of the schedule's
// index list. The caller holds lock 3. Every walk stops after the list's
// 2,040 entries, so a damaged or cyclic chain never spins under the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "services/times.h"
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

// One item of an ADD, CHANGE, CHECK, GET_SITES, MODIFY, MODIFY_ALL or
// REMOVE payload (UPDATE sends the first 92 bytes); texts already unpacked.
struct psc_request {
    std::uint32_t product_type;
    char name[16];
    char text2[16];
    std::uint8_t unused36[8];
    std::uint32_t request_code;
    ymd_record run_time;
    std::int32_t skip;
    std::uint8_t unused72[8];
    std::uint32_t selector;
    std::uint32_t site_mask[4];
};
static_assert(sizeof(psc_request) == 100);
static_assert(offsetof(psc_request, name) == 4 && offsetof(psc_request, text2) == 20 &&
              offsetof(psc_request, request_code) == 44 && offsetof(psc_request, run_time) == 48 &&
              offsetof(psc_request, skip) == 68 && offsetof(psc_request, selector) == 80 &&
              offsetof(psc_request, site_mask) == 84);

constexpr std::uint32_t PSC_ANY_SITE = 0xFFFFFFFE;

// One listed entry of the UPDATE answer.
struct psc_update_record {
    std::uint32_t product_type;
    char name[16];
    char text[16];
    char short_name[8];
    std::uint32_t request_code;
    ymd_record run_time;
    std::uint32_t skip;
    std::uint32_t flags;
    std::uint32_t run_count;
    std::uint32_t site;
    std::uint8_t zero[16];
};
static_assert(sizeof(psc_update_record) == 100);
static_assert(offsetof(psc_update_record, text) == 20 && offsetof(psc_update_record, short_name) == 36 &&
              offsetof(psc_update_record, request_code) == 44 && offsetof(psc_update_record, run_time) == 48 &&
              offsetof(psc_update_record, skip) == 68 && offsetof(psc_update_record, flags) == 72 &&
              offsetof(psc_update_record, run_count) == 76 && offsetof(psc_update_record, site) == 80);

// The next entry (from the head when *cursor < 0, else after slot
// *cursor) that lacks state flag 8 and the timed bit, with the request's
// type and 12-character name (its first 12 characters, blank-padded) and,
// but for NDOP and COMP, the request's site unless the selector is
// PSC_ANY_SITE; *cursor follows. With *cursor >= 0 and one site asked,
// none at once: one site has at most one entry.
unsigned char* psc_find_entry(const psc_request& request, std::int32_t* cursor);
// The next entry after slot *cursor (from the head when below 0) lacking
// state flag 8 and the timed bit; *cursor follows.
unsigned char* psc_next_entry(std::int32_t* cursor);
// The entry's UPDATE record (text fields unpacked).
void psc_fill_update_record(psc_update_record* record, const unsigned char* entry);
// Slot (0..2,039) of an entry of the schedule area.
std::int32_t psc_slot_of(const unsigned char* entry);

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
