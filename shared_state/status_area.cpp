// Change counters, fault bytes and the system status over NALO_SHARE.
//
// The radar-operation checks of the antenna are not made yet (the antenna
// library is not attached); the process-slot and fault-byte checks are.
#include "shared_state/status_area.h"

#include <atomic>
#include <cstring>

#include "shared_state/share_map.h"

namespace {
std::uint16_t g_seen[32];  // this process's copy of the counters

std::uint16_t* counters() {
    unsigned char* area = share_status_area();
    return area ? reinterpret_cast<std::uint16_t*>(area + status_layout::COUNTERS) : nullptr;
}

bool in_order(int slot) {
    const process_slot* s = share_process_slot(slot);
    return s && s->command == 1 && s->state != PROCESS_STOPPED;
}

bool commanded(int slot) {
    const process_slot* s = share_process_slot(slot);
    return s && s->command == 1;
}

unsigned char* fault_byte(int offset) {
    unsigned char* area = share_status_area();
    return area ? area + offset : nullptr;
}
}  // namespace

void bump_change_counters(change_mask mask) {
    std::uint16_t* c = counters();
    if (!c) return;
    for (int i = 0; i < 32; ++i)
        if (mask & (1u << i)) {
            std::atomic_ref<std::uint16_t> counter(c[i]);
            counter.fetch_add(1, std::memory_order_relaxed);
        }
}

change_mask poll_change_counters(change_mask mask) {
    std::uint16_t* c = counters();
    change_mask changed = 0;
    if (!c) return 0;
    for (int i = 0; i < 32; ++i) {
        if (!(mask & (1u << i))) continue;
        std::uint16_t now = std::atomic_ref<std::uint16_t>(c[i]).load(std::memory_order_relaxed);
        if (now != g_seen[i]) {
            g_seen[i] = now;
            changed |= 1u << i;
        }
    }
    return changed;
}

void set_critical_fault(std::uint8_t value) {
    if (unsigned char* b = fault_byte(status_layout::CRITICAL_FAULT)) *b = value;
}
std::uint8_t critical_fault() {
    unsigned char* b = fault_byte(status_layout::CRITICAL_FAULT);
    return b ? *b : 0;
}
void set_warning_fault(std::uint8_t value) {
    if (unsigned char* b = fault_byte(status_layout::WARNING_FAULT)) *b = value;
}
std::uint8_t warning_fault() {
    unsigned char* b = fault_byte(status_layout::WARNING_FAULT);
    return b ? *b : 0;
}

std::int32_t system_status() {
    if (!share_is_mapped()) return 4;
    const bool radar = share_system_mode() == 0;
    if (radar && (!in_order(1) || !in_order(2))) return 4;
    if (!in_order(3)) return 4;
    if (!commanded(11)) return 4;
    if (!in_order(6)) return 4;
    if (critical_fault()) return 4;
    return warning_fault() ? 1 : 0;
}
