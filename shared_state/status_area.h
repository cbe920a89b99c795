// Change counters and fault bytes of the status area, and the overall
// system status.
//
// Writers of shared state bump the counter of every bit they changed,
// without a lock; each process polls against its private copy.
#pragma once

#include <cstdint>

using change_mask = std::uint32_t;

namespace status_layout {
constexpr int COUNTERS = 136;        // 32 x u16
constexpr int CRITICAL_FAULT = 200;  // u8
constexpr int WARNING_FAULT = 201;   // u8
constexpr int SETUP_LOADED = 206;    // u8
constexpr int ATTENTION = 207;       // u8
}  // namespace status_layout

constexpr change_mask CHANGE_PROCESSES = 128;

void bump_change_counters(change_mask mask);
change_mask poll_change_counters(change_mask mask);
void set_critical_fault(std::uint8_t value);
std::uint8_t critical_fault();
void set_warning_fault(std::uint8_t value);
std::uint8_t warning_fault();
// 0 normal, 1 warning, 4 fault.
std::int32_t system_status();
