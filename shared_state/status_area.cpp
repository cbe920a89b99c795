// Change counters, fault bytes, the system status and the site summary.
//
// The private copy of the counters is this process's own (all zero at
// start); the counters and fault bytes themselves live in NALO_SHARE and
// are used without a lock. Every reader here checks that the shared state
// is attached before it touches an area, so that the exit path and the
// fatal-signal clean-up can call them without causing a report.
#include "shared_state/status_area.h"

#include <atomic>
#include <cstring>

#include "config/setup_layout.h"
#include "devices/antenna/ant_status.h"
#include "services/byte_fields.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/share_map.h"
#include "structures/product_types.h"

namespace {

// Turns raw bytes of the shared map into change notices and status levels. Bumping and polling
// meet in the counter array: one adds, the other compares with g_seen and updates it. The system
// level is decided by one ladder written twice, from live slots and antenna calls or from a stored
// record, so a change to one ladder belongs in the other too. The site summary gives each checked
// site a start level, lets its newest STATUS record replace that, and then picks one level and
// site by the configured scheme.
static_assert(std::atomic_ref<std::uint16_t>::is_always_lock_free,
              "counters are bumped from the fatal-signal clean-up");

// Compared for inequality only, so a wrap from 65,535 to 0 still counts as a change. Since it
// starts at zero, a first poll reports each polled counter that is not zero by then.
std::uint16_t g_seen[status_layout::COUNTER_COUNT];

unsigned char* status_area_if_mapped() { return share_is_mapped() ? share_status_area() : nullptr; }

std::uint16_t* counters() {
    unsigned char* area = status_area_if_mapped();
    return area ? reinterpret_cast<std::uint16_t*>(area + status_layout::COUNTERS) : nullptr;
}

using byte_fields::get;

// A slot that cannot be had counts as out of order, which system_status turns into a fault.
bool slot_in_order(int slot) {
    const process_slot* s = share_process_slot(slot);
    return s && s->command == 1 && s->state != PROCESS_STOPPED;
}

// Used for slot 11, which is judged on its command alone: a stopped state there raises no fault.
bool slot_commanded(int slot) {
    const process_slot* s = share_process_slot(slot);
    return s && s->command == 1;
}

std::uint32_t device_status_word() { return get<std::uint32_t>(share_device_status(), 0); }

// The index that AntBiteCounters also fills is dropped; only the summary takes part in the level.
std::uint32_t bite_summary() {
    std::uint32_t summary = 0, index = 0;
    AntBiteCounters(&summary, &index);
    return summary;
}

std::int32_t antenna_text_status() {
    char text[16];
    return AntStatusText(text);
}

// A process entry of status_results: {u32 command, u32 state, ...}.
bool entry_in_order(const unsigned char* r, std::size_t at) {
    // The same test as slot_in_order, made on stored words: the entry at 200 is judged by the
    // words at 200 and 204.
    return get<std::uint32_t>(r, at) == 1 && get<std::uint32_t>(r, at + 4) != PROCESS_STOPPED;
}

// Length of a site name field: up to its NUL, trailing blanks dropped.
std::size_t name_length(const unsigned char* name, std::size_t width) {
    // The field may fill its whole width without a NUL, so width bounds the scan. "AB" followed by
    // blanks gives 2; an all-blank field gives 0, which the site summary takes as no site.
    std::size_t n = 0;
    while (n < width && name[n] != '\0') ++n;
    while (n > 0 && name[n - 1] == ' ') --n;
    return n;
}

// The index is not checked here: it must lie in 0 to SITE_LIST_COUNT - 1.
const unsigned char* site_entry(const unsigned char* site_table, int site) {
    return site_table + setup_layout::SITE_SITES + setup_layout::SITE_LIST_SIZE * static_cast<std::size_t>(site);
}

// Only the prefix is compared, so "FAULT" also matches "FAULT_A". The width test keeps the
// comparison inside the field.
bool starts_with(const unsigned char* field_text, std::size_t width, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return n <= width && std::memcmp(field_text, prefix, n) == 0;
}

// The level one STATUS product gives its site.
std::int32_t record_level(const unsigned char* record) {
    using namespace file_record_layout;
    // The order of the tests decides. Flags 0x0201 give normal whatever the task name says,
    // because bit 0x0001 is looked at first; the name counts only when both bits are clear.
    const auto flags = get<std::uint16_t>(record, FLAGS);
    if (flags & 0x0001) return STATUS_LEVEL_NORMAL;
    if (flags & 0x0200) return STATUS_LEVEL_ATTENTION;
    // A name beginning with FAULT gives just a warning (1); it takes CRITICAL to reach the fault
    // level (4).
    if (starts_with(record + TASK_NAME, TASK_NAME_SIZE, "FAULT")) return STATUS_LEVEL_WARNING;
    if (starts_with(record + TASK_NAME, TASK_NAME_SIZE, "CRITICAL")) return STATUS_LEVEL_FAULT;
    return STATUS_LEVEL_NORMAL;
}

}  // namespace

void bump_change_counters(change_mask mask) {
    std::uint16_t* c = counters();
    if (!c) return;
    // Mask 0x81 adds 1 to counters 0 and 7. The relaxed order makes the addition whole but does
    // not order the data it announces.
    for (int i = 0; i < status_layout::COUNTER_COUNT; ++i)
        if (mask & (1u << i)) std::atomic_ref<std::uint16_t>(c[i]).fetch_add(1, std::memory_order_relaxed);
}

change_mask poll_change_counters(change_mask mask) {
    std::uint16_t* c = counters();
    if (!c) return 0;
    change_mask changed = 0;
    for (int i = 0; i < status_layout::COUNTER_COUNT; ++i) {
        // A bit outside the mask keeps its old private value, so a later poll that asks for it
        // still reports the change.
        if (!(mask & (1u << i))) continue;
        const std::uint16_t now = std::atomic_ref<std::uint16_t>(c[i]).load(std::memory_order_relaxed);
        // Several bumps between two polls give one notice: with 3 remembered and 7 found, the bit
        // is set once and 7 is kept. A bump that arrives after the load shows at the next poll.
        if (now != g_seen[i]) {
            g_seen[i] = now;
            changed |= 1u << i;
        }
    }
    return changed;
}

// Any nonzero value counts as set, since the level functions test only for zero.
void set_critical_fault(std::uint8_t value) {
    if (unsigned char* a = status_area_if_mapped()) a[status_layout::CRITICAL_FAULT] = value;
}

std::uint8_t critical_fault() {
    const unsigned char* a = status_area_if_mapped();
    return a ? a[status_layout::CRITICAL_FAULT] : 0;
}

void set_warning_fault(std::uint8_t value) {
    if (unsigned char* a = status_area_if_mapped()) a[status_layout::WARNING_FAULT] = value;
}

std::uint8_t warning_fault() {
    const unsigned char* a = status_area_if_mapped();
    return a ? a[status_layout::WARNING_FAULT] : 0;
}

std::int32_t system_status() {
    // Tested here because the fault byte readers return 0 without a mapping, which would pass for
    // no fault.
    if (!share_is_mapped()) return STATUS_LEVEL_FAULT;
    const bool radar = share_system_mode() == 0;
    // Outside mode 0 the antenna, BITE and device checks are skipped, and slots 1 and 2 may be
    // stopped without a fault.
    if (radar) {
        if (!slot_in_order(1) || !slot_in_order(2)) return STATUS_LEVEL_FAULT;
        if (bite_summary() == 2) return STATUS_LEVEL_FAULT;
        if (antenna_text_status() == 2) return STATUS_LEVEL_FAULT;
        if (device_status_word() == 2) return STATUS_LEVEL_FAULT;
        // An antenna bit is a fault only if the second word has it too. Bits 0x14 with 0x10 give a
        // fault; with 0x20 they pass here but still meet ANTENNA_WARNING_BITS further down.
        if ((AntGetStatusBits() & AntGetStatus2()) != 0) return STATUS_LEVEL_FAULT;
    }
    if (!slot_in_order(3) || !slot_commanded(11) || !slot_in_order(6)) return STATUS_LEVEL_FAULT;
    if (critical_fault()) return STATUS_LEVEL_FAULT;
    // Warnings wait until the fault tests are through, so a warning cannot hide a fault.
    if (radar) {
        if (bite_summary() == 1) return STATUS_LEVEL_WARNING;
        if (AntGetStatusBits() & ANTENNA_WARNING_BITS) return STATUS_LEVEL_WARNING;
        if (device_status_word() == 3) return STATUS_LEVEL_WARNING;
    }
    return warning_fault() ? STATUS_LEVEL_WARNING : STATUS_LEVEL_NORMAL;
}

std::int32_t status_results_level(const void* record, std::size_t size) {
    using namespace status_results_layout;
    if (!record || size < SIZE) return -1;
    const auto* r = static_cast<const unsigned char*>(record);
    const bool radar = get<std::uint32_t>(r, MODE) == 0;
    const auto flags = get<std::uint32_t>(r, FLAGS);
    const auto bits = get<std::uint32_t>(r, ANTENNA_BITS);
    const auto bite = get<std::uint32_t>(r, BITE_SUMMARY);
    const auto devices = get<std::uint32_t>(r, DEVICE_STATUS);
    if (radar) {
        if (!entry_in_order(r, INGEST) || !entry_in_order(r, SLOT_2)) return STATUS_LEVEL_FAULT;
        if (bite == 2 || get<std::uint32_t>(r, ANTENNA_TEXT) == 2 || devices == 2) return STATUS_LEVEL_FAULT;
        if ((bits & get<std::uint32_t>(r, ANTENNA_CRITICAL)) != 0) return STATUS_LEVEL_FAULT;
    }
    if (!entry_in_order(r, PRODUCT) || get<std::uint32_t>(r, OUTPUT) != 1 || !entry_in_order(r, NETWORK))
        return STATUS_LEVEL_FAULT;
    // Flags 0x18 give 4, since the critical bit is tested first; 0x08 alone can reach the last
    // line and gives 1.
    if (flags & FLAG_CRITICAL) return STATUS_LEVEL_FAULT;
    if (radar && (bite == 1 || (bits & ANTENNA_WARNING_BITS) || devices == 3)) return STATUS_LEVEL_WARNING;
    return (flags & FLAG_WARNING) ? STATUS_LEVEL_WARNING : STATUS_LEVEL_NORMAL;
}

std::int32_t site_status_summary(std::int32_t* site) { return site_status_summary_in(product_inventory(), site); }

std::int32_t site_status_summary_in(const product_inventory_view& inventory, std::int32_t* site) {
    using namespace setup_layout;
    constexpr int SITES = SITE_LIST_COUNT;
    *site = -1;
    if (!share_is_mapped()) return STATUS_LEVEL_NORMAL;
    const unsigned char* table = share_site_table();

    bool counted[SITES] = {};
    int count = 0;
    for (int s = 0; s < SITES; ++s) {
        const unsigned char* e = site_entry(table, s);
        // Only a named and checked site takes part. If there is none, the function returns before
        // it touches the inventory lock.
        counted[s] = name_length(e + SITE_LIST_NAME16, SITE_LIST_NAME16_SIZE) > 0 && e[SITE_LIST_LCHECKED] != 0;
        if (counted[s]) ++count;
    }
    if (count == 0) return STATUS_LEVEL_NORMAL;

    // A site without a STATUS record keeps this start value to the end.
    const std::int32_t start = share_status_area()[status_layout::ATTENTION] ? STATUS_LEVEL_ATTENTION : 0;
    std::int32_t level[SITES];
    for (std::int32_t& l : level) l = start;

    // The inventory orders a type's files by configuration name, then
    // newest first, then site: one site's records are spread over the walk.
    // Each site takes the level of its newest record, whichever name it
    // came under; an older record never overrides it.
    bool seen[SITES] = {};
    ymds_time newest[SITES] = {};
    // A lock that is already held is left held: only one taken here is released here.
    const bool took = !sem_is_held(PROD_INV_SEM);
    if (took) lock_sem(PROD_INV_SEM);
    const std::int32_t first = inventory.type_lookup(STATUS_PRODUCT_TYPE);
    // The walk relies on the records of one type being adjacent, and a lookup of 0 or less skips
    // it.
    for (std::int32_t p = first; p > 0; ++p) {
        const unsigned char* r = inventory.file_record(p);
        if (!r || get<std::uint32_t>(r, file_record_layout::PRODUCT_TYPE) != STATUS_PRODUCT_TYPE) break;
        const auto s = get<std::uint32_t>(r, file_record_layout::SITE);
        // The number is unsigned, so a negative site becomes huge and fails the range test before
        // it can index the arrays.
        if (s >= static_cast<std::uint32_t>(SITES) || !counted[s]) continue;
        const auto time = get<ymds_time>(r, file_record_layout::PRODUCT_TIME);
        // On equal times the record met first stays.
        if (seen[s] && ymds_compare_msec(&time, &newest[s]) <= 0) continue;
        seen[s] = true;
        newest[s] = time;
        level[s] = record_level(r);
    }
    if (took && sem_is_held(PROD_INV_SEM)) unlock_sem(PROD_INV_SEM);

    // Worst-site scheme: the highest level wins; otherwise the lowest. The
    // lowest site number wins ties, and the start values mean an all-equal
    // summary names no site.
    const bool worst = share_setup()[MISC_OFFSET + MISC_IWINDOW_FAULT_SCHEME] == 0;
    // Each scheme starts from its far end, so a strictly better level must turn up to name a site.
    // Levels 1, 4 and 4 at sites 2, 5 and 9 give 4 with site 5 under the worst-site scheme, and 1
    // with site 2 under the other.
    std::int32_t best = worst ? STATUS_LEVEL_NORMAL : STATUS_LEVEL_FAULT;
    for (int s = 0; s < SITES; ++s) {
        if (!counted[s]) continue;
        if (worst ? level[s] > best : level[s] < best) {
            best = level[s];
            *site = s;
        }
    }
    return best;
}

int status_product_site_changed(const unsigned char* file_record, std::int32_t* remembered_site) {
    if (!file_record || get<std::uint32_t>(file_record, file_record_layout::PRODUCT_TYPE) != STATUS_PRODUCT_TYPE)
        return 0;
    const auto s = static_cast<std::int32_t>(get<std::uint32_t>(file_record, file_record_layout::SITE));
    // The new site is stored at once, so asking twice about the same record gives 1 and then 0.
    if (s == *remembered_site) return 0;
    *remembered_site = s;
    return 1;
}

std::int32_t site_number(const char* name) {
    if (!share_is_mapped()) return 0;
    return site_number_from_name(name, reinterpret_cast<const site_setup*>(share_site_table()));
}
