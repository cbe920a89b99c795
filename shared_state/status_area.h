// The status area of NALO_SHARE: change counters, fault bytes, and the
// system status and site summary computed on top of them.
//
// Writers of shared state bump the counter of every change bit they
// touched, without a lock (a lost increment only delays a notice to the
// next change); every process polls the counters against its own private
// copy. The fault bytes are single bytes written without a lock by the
// message sink's rules and read by everyone. Only the site summary takes a
// lock (4, while it walks the product inventory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared_state/product_inventory_view.h"

using change_mask = std::uint32_t;

// Offsets within the 208-byte status area; the bytes not named belong to
// the suite's other processes.
namespace status_layout {
constexpr std::size_t SIZE = 208;
constexpr int COUNTERS = 136;        // 32 x u16, counter i for bit i
constexpr int COUNTER_COUNT = 32;
constexpr int CRITICAL_FAULT = 200;  // u8
constexpr int WARNING_FAULT = 201;   // u8
constexpr int SETUP_LOADED = 206;    // u8, 1 after every radar-setup load
constexpr int ATTENTION = 207;       // u8, an unreported site counts as level 2
static_assert(COUNTERS + 2 * COUNTER_COUNT == CRITICAL_FAULT);
static_assert(ATTENTION < static_cast<int>(SIZE));
}  // namespace status_layout

// change_mask bits in use; counters 12 to 31 exist and are polled as well.
constexpr change_mask CHANGE_TASK_SCHEDULE = 1;
constexpr change_mask CHANGE_INGEST_INVENTORY = 2;
constexpr change_mask CHANGE_PRODUCT_SCHEDULE = 4;
constexpr change_mask CHANGE_PRODUCT_INVENTORY = 8;
constexpr change_mask CHANGE_SITE_OVERLAYS = 32;
constexpr change_mask CHANGE_SETUP_LOADED = 64;
constexpr change_mask CHANGE_PROCESSES = 128;
constexpr change_mask CHANGE_ARCHIVE = 256;
constexpr change_mask CHANGE_AMS = 512;
constexpr change_mask CHANGE_MESSAGES = 1024;
constexpr change_mask CHANGE_OVERLAY_MASK = 2048;

// Status levels.
constexpr std::int32_t STATUS_LEVEL_NORMAL = 0;
constexpr std::int32_t STATUS_LEVEL_WARNING = 1;
constexpr std::int32_t STATUS_LEVEL_ATTENTION = 2;  // site summary only
constexpr std::int32_t STATUS_LEVEL_FAULT = 4;

// status_results, the body of a STATUS product: the fields the level is
// decided from.
namespace status_results_layout {
constexpr std::size_t SIZE = 1700;
constexpr std::size_t MODE = 96;               // u32
constexpr std::size_t FLAGS = 116;             // u32: 0x10 critical, 0x08 warning
constexpr std::size_t INGEST = 200;            // process entries {u32 command, u32 state, ...}
constexpr std::size_t SLOT_2 = 220;
constexpr std::size_t OUTPUT = 260;            // command only, like slot 11
constexpr std::size_t PRODUCT = 280;           // like slot 3
constexpr std::size_t NETWORK = 340;           // like slot 6
constexpr std::size_t DEVICE_STATUS = 608;     // u32: 2 fault, 3 warning
constexpr std::size_t ANTENNA_TEXT = 648;      // u32: 2 fault
constexpr std::size_t ANTENNA_BITS = 1424;     // u32
constexpr std::size_t BITE_SUMMARY = 1432;     // u32: 2 fault, 1 warning
constexpr std::size_t ANTENNA_CRITICAL = 1440; // u32 mask
constexpr std::uint32_t FLAG_CRITICAL = 0x10;
constexpr std::uint32_t FLAG_WARNING = 0x08;
static_assert(ANTENNA_CRITICAL + 4 <= SIZE);
}  // namespace status_results_layout

// Antenna status bits that make a warning in radar operation.
constexpr std::uint32_t ANTENNA_WARNING_BITS = 0xDC;

// Adds 1 (modulo 65,536) to counter i for every set bit i. Nothing happens
// before the shared state is attached. Async-signal-safe.
void bump_change_counters(change_mask mask);
// The bits of mask whose counter moved since this process last looked; the
// private copy takes the new values. 0 before the shared state is attached.
change_mask poll_change_counters(change_mask mask);

void set_critical_fault(std::uint8_t value);
std::uint8_t critical_fault();
void set_warning_fault(std::uint8_t value);
std::uint8_t warning_fault();

// 0 normal, 1 warning, 4 fault, from the live shared state (no lock);
// 4 when the shared state is not attached.
std::int32_t system_status();

// The same decision over a STATUS product's status_results body. -1 when
// the body is shorter than a status_results: its fields can't be read.
std::int32_t status_results_level(const void* record, std::size_t size);

// The summary level over the checked sites of the site table, with the
// chosen site (or -1) in *site. Walks the product inventory under lock 4.
std::int32_t site_status_summary(std::int32_t* site);
// The same over a given inventory view (site_status_summary passes the
// product inventory's).
std::int32_t site_status_summary_in(const product_inventory_view& inventory, std::int32_t* site);

// 1 when the file record is a STATUS product whose site differs from
// *remembered_site, which then takes it; else 0.
int status_product_site_changed(const unsigned char* file_record, std::int32_t* remembered_site);

// The number of a site name in the shared site table: the first entry 1 to
// 127 whose name equals the text; 0 when none does, the name is empty or
// the shared state is not attached.
std::int32_t site_number(const char* name);
