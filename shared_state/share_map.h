// The suite's shared segment NALO_SHARE, its areas, and the semaphore
// clusters every process attaches by name.
//
// One process of the suite creates the set before all others (the stand-in
// tools/nalo_suite here); every other process, the server among them,
// attaches it once at start-up and stays attached. Areas are reached only
// through their accessor; the guard of each area is a lock of cluster 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/sem.h"
#include "services/status.h"

namespace share_layout {
constexpr std::uint32_t NALO_SHARE_SIZE = 1751160;
constexpr std::size_t TASK_SCHEDULE = 0;
constexpr std::size_t INGEST_INVENTORY = 261448;
constexpr std::size_t AREA_4 = 859896;
constexpr std::size_t PRODUCT_SCHEDULE = 860008;
constexpr std::size_t SETUP = 1586304;
constexpr std::size_t SITE_TABLE = 1633352;
constexpr std::size_t MODE_AREA = 1638312;
constexpr std::size_t SCALES = 1638740;
constexpr std::size_t DEVICE_STATUS = 1683116;
constexpr std::size_t AMS = 1690896;
constexpr std::size_t PROCESS_TABLE = 1691980;
constexpr std::size_t STATUS_AREA = 1694536;
constexpr std::size_t SIGNAL_RULES = 1694744;
constexpr std::size_t MESSAGE_RING = 1703148;
constexpr std::size_t END = 1751152;
static_assert(INGEST_INVENTORY == TASK_SCHEDULE + 261448);
static_assert(AREA_4 == INGEST_INVENTORY + 598448);
static_assert(PRODUCT_SCHEDULE == AREA_4 + 112);
static_assert(SETUP == PRODUCT_SCHEDULE + 726296);
static_assert(SITE_TABLE == SETUP + 47048);
static_assert(MODE_AREA == SETUP + 52008);
static_assert(SCALES == MODE_AREA + 428);
static_assert(DEVICE_STATUS == SCALES + 44376);
static_assert(AMS == DEVICE_STATUS + 7780);
static_assert(PROCESS_TABLE == AMS + 1084);
static_assert(STATUS_AREA == PROCESS_TABLE + 2556);
static_assert(SIGNAL_RULES == STATUS_AREA + 208);
static_assert(MESSAGE_RING == SIGNAL_RULES + 8404);
static_assert(END == MESSAGE_RING + 48004);
static_assert(END + 8 == NALO_SHARE_SIZE);

constexpr std::size_t MODE_WORD = 424;  // u16 within the mode area

// process_table: setup name [12], then 12-byte slots {command, state, pid}.
constexpr std::size_t PROCESS_SLOT_SIZE = 12;
constexpr int SERVER_SLOT = 8;
constexpr int OUTPUT_SLOT_BASE = 12;
constexpr int OUTPUT_DEVICES = 200;
static_assert((OUTPUT_SLOT_BASE + OUTPUT_DEVICES) * PROCESS_SLOT_SIZE + 12 <= 2556);
}  // namespace share_layout

// Process states of a process_table slot.
constexpr std::uint32_t PROCESS_DISCONNECTED = 1;
constexpr std::uint32_t PROCESS_RUNNING = 2;
constexpr std::uint32_t PROCESS_STOPPED = 5;

struct process_slot {
    std::uint32_t command;  // 1 = run
    std::uint32_t state;    // 1 disconnected, 2 running, 5 stopped or fault
    std::int32_t pid;
};
static_assert(sizeof(process_slot) == share_layout::PROCESS_SLOT_SIZE);

// Locks of nalo_sem_cluster and the other clusters.
constexpr sem_id NALO_SEM_CLUSTER = 0x00000;
constexpr sem_id NALO_OUTEF_CLUSTER = 0x10000;
constexpr sem_id NALO_EVENT_CLUSTER = 0x20000;
constexpr sem_id NALO_INPUTEF_CLUSTER = 0x40000;
constexpr int NALO_SEM_LOCKS = 11;

using product_insert_callback_fn = void (*)();
using product_file_callback_fn = void (*)();

// With a setup record (52,008 bytes): create the set; with none: attach it.
status_code share_map_all(const void* setup, product_insert_callback_fn insert_cb,
                          product_file_callback_fn file_cb);
status_code share_map(const void* setup);
status_code share_map_with_callbacks(const void* setup);
status_code share_unmap();

bool share_is_mapped();

// Area accessors; they do not check that the set is attached.
unsigned char* share_base();
unsigned char* share_ingest_inventory();
unsigned char* share_area_4();
unsigned char* share_product_schedule();
unsigned char* share_setup();
unsigned char* share_site_table();
unsigned char* share_mode_area();
unsigned char* share_scales();
unsigned char* share_device_status();
unsigned char* share_ams();
unsigned char* share_process_table();
unsigned char* share_status_area();
unsigned char* share_signal_rules();
unsigned char* share_message_ring();

// Slot n of process_table (1..11, output device d at 12 + d).
process_slot* share_process_slot(int n);
std::uint16_t share_system_mode();
