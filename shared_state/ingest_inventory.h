// The ingest inventory: the suite's shared directory of raw data volumes,
// one ingest_entry per volume (task, site, time and index), kept newest
// first in an index-linked list of the ingest_inventory area of
// NALO_SHARE (2,200 nodes at area offset 24, entries from 35,248).
//
// The suite's ingest process inserts volumes as they arrive; the server
// and the other processes look them up, walk them, select series of them,
// mark them in use, keep them or delete them with their files under
// NALO_INGEST. Lock 2 (ING_INV_SEM) guards it: the functions marked below
// test that the caller holds it, report when not and go on. Words read
// from the area (list links, counts, an entry's sweep counts) are checked
// before they index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/imap.h"
#include "services/status.h"
#include "services/times.h"
#include "shared_state/ingest_entry.h"

namespace ingest_layout {
constexpr std::size_t FILES = 0;        // u32: each entry counts its files + 1
constexpr std::size_t ALL_SIZE = 4;     // size pair of all entries
constexpr std::size_t KEPT_SIZE = 12;   // size pair of the kept entries
constexpr std::size_t LIST = 24;        // index-linked list head, nodes from here
constexpr std::size_t ENTRIES = 35248;
constexpr std::uint32_t CAPACITY = 2200;
constexpr std::size_t SIZE = 598448;
static_assert(LIST + 16 * (CAPACITY + 1) <= ENTRIES);
static_assert(ENTRIES + sizeof(ingest_entry) * CAPACITY == SIZE);
}  // namespace ingest_layout

// Offsets in the volume's ingest_header that the entry is filled from.
namespace ingest_header_fields {
constexpr std::size_t FILE_COUNT = 92;   // u16
constexpr std::size_t FILE_BYTES = 96;   // u32
constexpr std::size_t TIME = 100;        // ymds_time
constexpr std::size_t INDEX = 130;       // i16
constexpr std::size_t SITE_NAME = 162;   // char[16]
constexpr std::size_t BYTES628 = 628;    // 24 bytes
constexpr std::size_t WORD1268 = 1268;
constexpr std::size_t SCAN_MODE = 1424;  // u16
constexpr std::size_t SWEEPS = 1430;     // i16
constexpr std::size_t VALUES = 1436;     // 40 x u16
constexpr std::size_t FLAGS = 1768;      // u16
constexpr std::size_t TASK_NAME = 2068;  // char[12]
constexpr std::size_t WORD2160 = 2160;
constexpr std::size_t SIZE = 4884;
constexpr std::uint16_t KEPT = 0x10;
constexpr std::uint16_t FLAG_02 = 0x02;
constexpr std::uint16_t FLAG_20 = 0x20;
}  // namespace ingest_header_fields

constexpr status_code INGEST_DUPLICATE = 0xCC0006;  // "Duplicate Ingest Summary entry attempted"
constexpr status_code INGEST_FULL = 0xCC0007;       // "Ingest Directory full"
constexpr status_code INGEST_SETCLR_FAILED = 0xD70032;
constexpr status_code INGEST_SETCLR_OVERLAP = 0xD70033;

// ingest_select's query.
struct ingest_query {
    std::uint32_t word0;
    std::uint32_t site;           // 0xFFFFFFFF any
    std::int32_t max_count;
    std::int32_t max_span;        // seconds; 0 or less none
    std::int32_t quantum;         // seconds; 0 or less none
    char task_name[12];
    ymds_time start;              // year 10,000: the newest entry
};
static_assert(sizeof(ingest_query) == 44);
static_assert(offsetof(ingest_query, task_name) == 20 && offsetof(ingest_query, start) == 32);

// The list of a freshly created area: capacity 2,200, every node free.
// The creating process calls it once before anyone attaches.
void ingest_inventory_init();

// Entry number when found (site -1, index -1: any); else -(node after
// which it would be inserted), 0 for the head. Lock test.
std::int32_t ingest_dir_lookup(const ymds_time* time, std::int32_t site, std::int32_t index);
// header: the volume's 4,884-byte ingest_header. 1, 0xCC0006 (out: the
// present entry) or 0xCC0007 (out 0). Lock test.
status_code ingest_dir_insert(const void* header, const ymds_time* insert_time, std::uint32_t* out);
// Removes entry k, releases lock 2 (in every case), bumps mask and deletes
// the volume's files. Lock test.
void ingest_dir_delset(std::uint32_t k, std::uint32_t mask);
// Changes the entry's flags and mirrors 0x0080 and 0x0100 into the
// volume's header file.
status_code INGEST_DIR_SETCLR_FLAG(ingest_entry* entry, std::uint32_t set, std::uint32_t clear);
// Entry of node k; null outside 1..2,200.
ingest_entry* ingest_dir_entry(std::uint32_t k);
// The newest entry of the task (12 characters) and site, or 0. Lock test.
std::uint32_t ingest_task_lookup(const char* task_name, std::int32_t site);
// The next older (fwd) or newer (rev) entry of the site after k, or 0;
// k = 0 starts at the newest (fwd) or oldest (rev) end. Lock test.
std::uint32_t ingest_iterate_fwd(std::uint32_t k, std::int32_t site);
std::uint32_t ingest_iterate_rev(std::uint32_t k, std::int32_t site);
// Sweep number 1..n whose start is sweep_time, or 0; *out (may be null)
// the entry number.
int ingest_sweep_lookup(const ymds_time* volume_time, const ymds_time* sweep_time, std::int32_t site,
                        std::uint32_t* out);
// Entry numbers chosen by the query into out (room for max_count); count.
int ingest_select(const ingest_query* query, std::uint32_t* out);
void ingest_add_sizes(std::uint32_t k, std::int32_t bytes, std::int32_t more_bytes, std::int32_t files,
                      std::int32_t more_files);

// This process's bit of the in-use words (-1 until set: bit 31).
void clear_ingest_user_bit(std::int32_t n);  // takes and releases lock 2
int set_ingest_user_bit(std::int32_t n);
std::int32_t ingest_user_bit();
std::uint32_t ingest_user_mask();
// The entry number of this process's last insertion.
std::uint32_t ingest_last_inserted();

// Deletes every file named by the volume's file name and "*" in NALO_INGEST.
status_code ingest_delete_files(std::int32_t site, const ymds_time* time, std::int32_t index);

// Totals of the area.
std::uint32_t ingest_total_files();
const size_pair* ingest_total_size();
const size_pair* ingest_kept_size();
