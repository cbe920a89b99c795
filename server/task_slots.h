// The installed task schedule as the "TSC", "TMO" and "TED" handlers (and
// the "TCF" handler's schedule-aware save) work on it: task slots of
// task_schedule_area (lock 1), their running order, the schedule record
// sent to clients, and the requests that start, stop or load schedules.
//
// Slot functions take the slot number 0..99 and expect lock 1 held by the
// caller; the command functions take and release the locks themselves
// (lock 1 for the schedule, lock 7 for load requests, never both) and
// append their status words to the reply text.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int TASK_SLOT_NONE = -1;                  // no scheduled task of the name
constexpr std::size_t TASK_SLOT_RECORD_SIZE = 100;  // a schedule entry

constexpr std::uint16_t TASK_STATE_FREE = 0;
constexpr std::uint16_t TASK_STATE_IDLE = 2;
constexpr std::uint16_t TASK_STATE_STARTING = 3;
constexpr std::uint16_t TASK_STATE_RUNNING = 4;

// Request bits of the scheduling flags.
constexpr std::uint16_t TASK_REQUEST_ASAP = 0x01;
constexpr std::uint16_t TASK_REQUEST_STOP = 0x10;
constexpr std::uint16_t TASK_REQUEST_INTERRUPT = 0x20;
constexpr std::uint16_t TASK_REQUEST_HALT = 0x30;
constexpr std::uint16_t TASK_OPTION_BITS = 0x46;

// The first slot (0..99) in state 1-4 whose task name equals name
// blank-padded to 12, or TASK_SLOT_NONE (also for a longer name).
int find_task_slot(const char* name);
// The slots in a non-zero state with the group, at most 26, into slots;
// returns their number.
int tasks_in_group(int group, int* slots);
// The slot's schedule entry (100 bytes, the entry form of schedule files).
void task_slot_to_record(int slot, unsigned char* record);
// Puts the entry's three scheduling words and option bits 0x46 into the slot.
void apply_schedule_words(int slot, const unsigned char* record);
// Moves the non-zero order words to the front in their order, zeros behind.
// A word naming no slot (above 100) ends the walk: it and all behind it
// become 0.
void compact_order_words();
// The schedule record of the installed schedule (takes lock 1) into record
// (at least 10,048 bytes); returns its size, 48 + 100 x entries.
std::size_t build_task_schedule_record(unsigned char* record);
// The loaded schedule's name, at most 12 characters, trailing blanks
// removed (takes lock 1 unless held).
void loaded_task_schedule_name(char (&name)[13]);

// The start of the named task's group with the request bits (0 or 0x01).
void tsc_start_task(const char* name, std::uint16_t bits, char* reply);
// Stop, interrupt or halt requests (0x10, 0x20, 0x30) for the named task's
// group.
void tsc_set_task_flags(const char* name, std::uint16_t bits, char* reply);
// Removes the typed name's schedule file NAME".TSC", unless it is DEFAULT
// or the loaded one.
void delete_task_schedule_file(const char* word, char* reply);
// Asks the suite's load-serving process to install the typed name's
// schedule (ams_record, lock 7).
void request_task_schedule_load(const char* word, char* reply);
