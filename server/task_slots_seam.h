// Seam: the task-slot functions of the "TSC" handler, which is not built
// yet; the "TCF" handler needs them for its schedule-aware save and its
// delete guard. They follow that handler's definitions and should be
// replaced by its own when it lands (same names and meanings), and this
// file removed. The caller holds lock 1 throughout.
#pragma once

#include <cstddef>

constexpr int TASK_SLOT_NONE = -1;                  // no scheduled task of the name
constexpr std::size_t TASK_SLOT_RECORD_SIZE = 100;  // a schedule entry

// The first slot (0..99) in state 1-4 whose task name equals name
// blank-padded to 12, or TASK_SLOT_NONE (also for a longer name).
int find_task_slot(const char* name);
// The slot's schedule entry (100 bytes, the entry form of schedule files).
void task_slot_to_record(int slot, unsigned char* record);
// Puts the entry's three scheduling words and option bits 0x46 into the slot.
void apply_schedule_words(int slot, const unsigned char* record);
