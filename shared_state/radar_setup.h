// Radar setups: NAME".RST" in the menu directory names the task schedule,
// the product schedule and the output-options set the suite runs, the
// commanded state of every process, input and output device, and four
// antenna switches. A load installs all of it under lock 0 and wakes every
// process; a save writes the current state, and the files it names, back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"

struct DspState;

// radar_setup_file (100 bytes; bytes not named are zero).
namespace rst_layout {
constexpr std::size_t SIZE = 100;
constexpr std::size_t TASK_SCHEDULE = 0;     // char[20], at most 12 characters
constexpr std::size_t PRODUCT_SCHEDULE = 20;
constexpr std::size_t OPTIONS = 40;
constexpr std::size_t NAME_SIZE = 20;
constexpr std::size_t SLOT_1 = 60;           // u32
constexpr std::size_t SLOT_3 = 68;           // u32
constexpr std::size_t SLOT_6 = 72;           // u32
constexpr std::size_t SLOT_7 = 76;           // u16
constexpr std::size_t SLOT_9 = 78;           // u16
constexpr std::size_t SLOT_11 = 80;          // u8
constexpr std::size_t INPUTS = 81;           // u8, all 16 inputs
constexpr std::size_t SLOT_10 = 82;          // u8
constexpr std::size_t TRPOWER = 84;          // u32 each, low 16 bits read
constexpr std::size_t SERVO = 88;
constexpr std::size_t RADIATE = 92;
constexpr std::size_t AUTORAD = 96;
static_assert(AUTORAD + 4 == SIZE);
}  // namespace rst_layout

// device_status_area: the commanded state of input i (lock 5).
constexpr std::size_t INPUT_COMMANDED_STATE = 6432 + 20;
constexpr std::size_t INPUT_ENTRY_SIZE = 32;
constexpr int INPUT_COUNT = 16;

// Loads NAME".RST" and everything it names; mode as for the schedules
// (0 without the handshakes, 1 with them, 2 only what is not loaded yet).
// 1, or the failure of a missing ".RST" other than "DEFAULT" (reported;
// nothing changed).
status_code load_radar_setup(const char* name, int mode, DspState* dsp);
// Saves the current state as NAME".RST", then the task schedule (radar
// operation only), the product schedule, the overlay strings, the product
// defaults and DEFAULT.AMS. 1, or the first failure.
status_code save_radar_setup(const char* name);
