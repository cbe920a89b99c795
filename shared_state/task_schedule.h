// The task schedule: its file NAME".TSC" in the menu directory, the
// task_schedule_record handed to clients, its installation in
// task_schedule_area of NALO_SHARE (lock 1) with the tasks' running order,
// and the handshake that stops the ingest process (slot 1, flag 0x20001)
// while the slots change under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"

struct DspState;

constexpr int TASK_SCHEDULE_TASKS = 100;
constexpr int TASK_GROUPS = 8;
constexpr int TASK_CHAIN_MAX = 26;

constexpr status_code TSC_TASK_DELETED = 0xD70036;      // "Task #%d deleted from Task schedule"
constexpr status_code TSC_INGEST_NOT_STOPPED = 0xD7003E;  // "Ingest process failed to stop for TSC load"

// NAME".TSC": 100 records of 52 bytes, then an 80-byte trailer (schedule
// mode first).
namespace tsc_file_layout {
constexpr std::size_t RECORD = 52;
constexpr std::size_t NAME = 0;       // char[16], at most 15 characters
constexpr std::size_t GROUP = 16;
constexpr std::size_t POSITION = 20;
constexpr std::size_t STATE = 24;     // 0 empty; 1, 2 read as 2; 3, 4 as 3; above 4 empty
constexpr std::size_t WORDS = 28;     // 3 x u32 scheduling words
constexpr std::size_t FLAGS = 40;
constexpr std::size_t TRAILER = RECORD * TASK_SCHEDULE_TASKS;
constexpr std::size_t TRAILER_SIZE = 80;
constexpr std::size_t SIZE = TRAILER + TRAILER_SIZE;
static_assert(SIZE == 5280);
}  // namespace tsc_file_layout

// task_schedule_record: a 48-byte head, 100 entries of 100 bytes.
namespace tsc_record_layout {
constexpr std::size_t CAPACITY = 0;
constexpr std::size_t COUNT = 4;
constexpr std::size_t FILLED = 8;
constexpr std::size_t NAME = 12;      // char[12]
constexpr std::size_t MODE = 44;
constexpr std::size_t ENTRIES = 48;
constexpr std::size_t ENTRY = 100;
constexpr std::size_t E_NAME = 0;     // char[16]
constexpr std::size_t E_GROUP = 16;
constexpr std::size_t E_POSITION = 20;
constexpr std::size_t E_STATE = 24;
constexpr std::size_t E_SCAN_MODE = 28;
constexpr std::size_t E_SCAN_TEXT = 32;  // 24 bytes
constexpr std::size_t E_WORD60 = 60;
constexpr std::size_t E_WORD64 = 64;
constexpr std::size_t E_WORD68 = 68;
constexpr std::size_t E_WORDS = 72;   // 3 x u32
constexpr std::size_t E_WORD84 = 84;
constexpr std::size_t E_FLAGS = 88;
constexpr std::size_t SIZE = ENTRIES + ENTRY * TASK_SCHEDULE_TASKS;
static_assert(SIZE == 10048);
}  // namespace tsc_record_layout

// task_schedule_area (NALO_SHARE offset 0, lock 1).
namespace tsc_area_layout {
constexpr std::size_t MODE = 31;      // u8 of the head
constexpr std::size_t SLOTS = 32;
constexpr std::size_t SLOT = 2612;    // a task_configuration image
constexpr std::size_t ORDER = 261232; // 100 x u16: slot + 1 in running order, 0 after the last
constexpr std::size_t NAME = 261432;  // char[12]
constexpr std::size_t SIZE = 261448;
// Within a slot.
constexpr std::size_t S_WORDS = 12;   // 3 x u32
constexpr std::size_t S_SECOND = 24;
constexpr std::size_t S_MINUS_ONE = 28;
constexpr std::size_t S_DAY = 32;
constexpr std::size_t S_FLAGS = 36;   // u16
constexpr std::size_t S_GROUP = 1572; // i16
constexpr std::size_t S_POSITION = 1574;
constexpr std::size_t S_NAME = 1576;  // char[12]
constexpr std::size_t S_CHAIN = 1668; // u32
constexpr std::size_t S_STATE = 1672; // u16
static_assert(SLOTS + SLOT * TASK_SCHEDULE_TASKS == ORDER);
static_assert(ORDER + 2 * TASK_SCHEDULE_TASKS == NAME && NAME + 12 + 4 == SIZE);
}  // namespace tsc_area_layout

// Fills a task_schedule_record (10,048 bytes) from NAME".TSC" and reads each
// used task's ".TCO" (into configurations[entry], 100 x 2,612 bytes, when
// given). Records whose state is 0 or above 4, whose name holds '/', or
// whose configuration can't be read are skipped. 1, or 0xD70015.
status_code read_task_schedule(const char* name, void* record, void* configurations, DspState* dsp);
// The first count entries of the record as NAME".TSC", replacing the file
// atomically (an entry of state 0 becomes an empty record). 1, 0xD70015 or
// 0xD70014.
status_code write_task_schedule(const char* name, const void* record, int count);
// Installs the schedule in task_schedule_area. Mode 0 without the
// handshake, 1 with it, 2 nothing when loaded already (else as 1). Nothing
// in analysis mode. 1, or the read's failure ("DEFAULT" without a file
// installs the empty schedule).
status_code load_task_schedule(const char* name, int mode, DspState* dsp);
// The installed schedule as NAME".TSC"; the name then is the loaded one.
status_code save_task_schedule(const char* name);
// The running order of the 100 slots (task_schedule_area + 32) into the
// 100 order words; tasks without a place are deleted (state 0) and
// reported. The caller holds lock 1.
void task_run_order(unsigned char* slots, std::uint16_t* order);
