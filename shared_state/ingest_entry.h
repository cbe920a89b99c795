// ingest_entry: one raw data volume of the ingest inventory (2,200 slots in
// the ingest_inventory area of NALO_SHARE, lock 2), filled from the
// volume's ingest_header by the suite's ingest process and read by every
// process that lists, selects, keeps or deletes volumes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/times.h"

constexpr int INGEST_SWEEPS = 40;

struct ingest_entry {
    ymds_time volume_time;          // header offset 100
    ymds_time insert_time;          // the current UTC time once kept
    std::uint32_t size;             // header u32 at 96 + 4,884; 0 marks a free slot
    std::uint32_t more_size;        // added by sweep updates
    std::uint8_t header628[24];     // header bytes 628..651
    std::uint32_t word56;           // header u32 at 1,268
    std::uint32_t site;
    std::uint32_t users;            // in-use bits, one per process
    std::uint16_t files;            // header u16 at 92
    std::uint16_t more_files;       // added by sweep updates
    std::uint16_t scan_mode;        // header u16 at 1,424
    std::uint16_t sweeps;           // header i16 at 1,430, at most 40
    std::int16_t sweeps_arrived;
    std::uint16_t word78;           // low half of header u32 at 2,160
    std::uint16_t values[INGEST_SWEEPS];         // header u16 values from 1,436
    std::uint16_t sweep_offsets[INGEST_SWEEPS];  // seconds after the volume time; 0xFFFF not yet
    std::uint16_t flags;            // 0x0002, 0x0080 kept, 0x0100
    char task_name[12];             // header offset 2,068
    std::int16_t index;             // header i16 at 130
};
static_assert(sizeof(ingest_entry) == 256);
static_assert(offsetof(ingest_entry, insert_time) == 12 && offsetof(ingest_entry, size) == 24 &&
              offsetof(ingest_entry, more_size) == 28 && offsetof(ingest_entry, header628) == 32 &&
              offsetof(ingest_entry, word56) == 56 && offsetof(ingest_entry, site) == 60 &&
              offsetof(ingest_entry, users) == 64 && offsetof(ingest_entry, files) == 68 &&
              offsetof(ingest_entry, more_files) == 70 && offsetof(ingest_entry, scan_mode) == 72 &&
              offsetof(ingest_entry, sweeps) == 74 && offsetof(ingest_entry, sweeps_arrived) == 76 &&
              offsetof(ingest_entry, word78) == 78 && offsetof(ingest_entry, values) == 80 &&
              offsetof(ingest_entry, sweep_offsets) == 160 && offsetof(ingest_entry, flags) == 240 &&
              offsetof(ingest_entry, task_name) == 242 && offsetof(ingest_entry, index) == 254);

constexpr std::uint16_t INGEST_ENTRY_FLAG_2 = 0x0002;
constexpr std::uint16_t INGEST_ENTRY_KEPT = 0x0080;
constexpr std::uint16_t INGEST_ENTRY_FLAG_100 = 0x0100;
