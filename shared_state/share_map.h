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

// Segment "nalo_products" (N = imax_disk_products).
namespace products_layout {
constexpr std::size_t OUTPUT_OPTIONS = 0;  // 200 x 6,144-byte device_output_options
constexpr std::size_t DEVICE_OPTIONS_SIZE = 6144;
constexpr std::size_t WEB_OPTIONS = 1228800;
constexpr std::size_t OVERLAY_MASK = 1234944;
constexpr std::size_t HOME_POINT = 1235136;
constexpr std::size_t STRINGS = 1235648;
constexpr std::size_t RECORDS_OFFSET = 1236160;  // u32: 4 x N + 1,239,732
constexpr std::size_t OPTIONS_NAME = 1236164;
constexpr std::size_t SITE_OVERLAYS = 1236176;
constexpr std::size_t TYPE_STATISTICS = 1238224;
constexpr std::size_t POSITIONS_HEAD = 1239212;  // {u32 used, u32 capacity}
constexpr std::size_t POSITIONS = 1239220;       // 4 x (N + 128)
constexpr std::size_t FIXED = 1239732;
constexpr std::size_t RECORD_SIZE = 416;
constexpr std::size_t EXTRA_RECORDS = 128;
static_assert(WEB_OPTIONS == 200 * DEVICE_OPTIONS_SIZE);
static_assert(OVERLAY_MASK == WEB_OPTIONS + DEVICE_OPTIONS_SIZE);
static_assert(HOME_POINT == OVERLAY_MASK + 192);
static_assert(STRINGS == HOME_POINT + 512);
static_assert(RECORDS_OFFSET == STRINGS + 512);
static_assert(OPTIONS_NAME == RECORDS_OFFSET + 4);
static_assert(SITE_OVERLAYS == OPTIONS_NAME + 12);
static_assert(TYPE_STATISTICS == SITE_OVERLAYS + 2048);
static_assert(POSITIONS_HEAD == TYPE_STATISTICS + 988);
static_assert(POSITIONS == POSITIONS_HEAD + 8);
static_assert(FIXED == POSITIONS + 4 * EXTRA_RECORDS);
}  // namespace products_layout

// Segment "nalo_archive": one archive_list area per archive device.
namespace archive_layout {
constexpr std::size_t AREA_SIZE = 0;       // u32 A
constexpr std::size_t ENTRIES_OFFSET = 4;  // u32 4 x k + 388
constexpr std::size_t SEARCHED = 40;
constexpr std::size_t USED = 100;
constexpr std::size_t BY_POSITION = 120;
constexpr std::size_t POSITIONS = 388;
constexpr std::size_t ENTRY_SIZE = 164;
}  // namespace archive_layout

// Locks of nalo_sem_cluster and the other clusters.
constexpr sem_id NALO_SEM_CLUSTER = 0x00000;
constexpr sem_id NALO_OUTEF_CLUSTER = 0x10000;
constexpr sem_id NALO_EVENT_CLUSTER = 0x20000;
constexpr sem_id NALO_INPUTEF_CLUSTER = 0x40000;
constexpr int NALO_SEM_LOCKS = 11;

// share_lock: the locks of nalo_sem_cluster.
constexpr sem_id SETUP_SEM = 0;       // radar setup, command words of process_table
constexpr sem_id TASK_SCHED_SEM = 1;  // task_schedule_area
constexpr sem_id ING_INV_SEM = 2;     // ingest_inventory
constexpr sem_id PROD_SCHED_SEM = 3;  // product_schedule
constexpr sem_id PROD_INV_SEM = 4;    // product inventory, output options, overlays, defaults
constexpr sem_id AMS_COPY_SEM = 5;    // commanded input states, AMS reply copy
constexpr sem_id ARCHIVE_SEM = 6;     // archive lists
constexpr sem_id AMS_SEM = 7;         // ams_record
constexpr sem_id HANDSHAKE_SEM = 8;   // handshake during schedule loads
constexpr sem_id MESSAGE_SEM = 10;    // message_ring

constexpr status_code SHARE_SIZE_MISMATCH = 0xD70001;
constexpr status_code SHARE_ALREADY_THERE = 0xD70010;
constexpr status_code SHARE_NOT_FOUND = 0xD70016;
constexpr status_code SHARE_BAD_OUTPUT_DEVICE = 0xD7003F;
constexpr status_code SHARE_BAD_INPUT = 0xD70040;
constexpr status_code SHARE_BAD_NETWORK_CHILD = 0xD70046;

// Call-backs the product inventory is given at attach time: one gets the
// product_hdr of each inserted product, the other the file handle of
// inserted products of the list types.
namespace nalo {
class ProductInvFile;
}
using product_insert_callback_fn = void (*)(const void* product_hdr);
using product_file_callback_fn = void (*)(const nalo::ProductInvFile& file);

// With a setup record (52,008 bytes): create the set; with none: attach it.
status_code share_map_all(const void* setup, product_insert_callback_fn insert_cb,
                          product_file_callback_fn file_cb);
status_code share_map(const void* setup);
status_code share_map_with_callbacks(const void* setup);
status_code share_unmap();
status_code products_map(std::uint32_t n, bool create);
status_code products_unmap();
status_code product_headers_map(std::uint32_t h, std::uint32_t device_count, bool create);
status_code product_headers_unmap();

bool share_is_mapped();

// Area accessors. Called before the segment is attached they report
// 0xD70016 and answer null.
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

unsigned char* products_base();
unsigned char* product_records_base();
unsigned char* product_headers_base();
// Bytes mapped of each segment; 0 when not attached.
std::uint32_t products_size();
std::uint32_t product_headers_size();

// Slot n of process_table (1..11, output device d at 12 + d); null when
// not attached or n is outside the table.
process_slot* share_process_slot(int n);
// The system mode word (0 radar operation, 2 analysis); 0xFFFF when not attached.
std::uint16_t share_system_mode();

// Archive lists.
std::int32_t archive_device_count();
std::int32_t device_type_index(std::int32_t device, const unsigned char* device_table);
unsigned char* archive_device_area(std::int32_t device);
unsigned char* archive_area(std::int32_t n);
unsigned char* archive_entries(unsigned char* list);

// Event-flag numbers. Out-of-range numbers are reported and refused: the id
// functions then answer an id no cluster has, which every flag operation
// reports and ignores.
sem_id output_device_flag_id(std::int32_t device);
void set_output_device_flag(std::int32_t device);
void wait_output_device_flag(std::int32_t device);
sem_id input_flag_id(std::int32_t input);
sem_id network_child_flag_id(std::int32_t child);   // 1..18
sem_id network_child_flag_id0(std::int32_t child);  // 0..17
void set_network_child_flag(std::int32_t child);
