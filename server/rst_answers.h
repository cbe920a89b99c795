// The fixed answers of the "RST" packets and the process commands they
// carry out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/sem.h"

// "RST ANTINFO": 11 words.
struct rst_antinfo {
    // The 16-bit angle sits in the upper half, so it has the same scale as the 32-bit words below:
    // 90 degrees is 0x4000 in 16 bits and 0x40000000 here.
    std::uint32_t azimuth16;    // bam16 << 16
    std::uint32_t elevation16;
    std::uint32_t azimuth32;    // bam32 of the angle in degrees
    std::uint32_t elevation32;
    std::uint32_t controls;
    std::uint32_t control_mask;
    std::uint32_t status_bits;
    std::uint32_t status_mask;
    std::uint32_t status2;
    std::uint32_t bite_summary;
    std::uint32_t bite_field;
};
// Eleven words of 4 bytes make 44; controls follows four of them (16) and bite_summary nine (36).
static_assert(sizeof(rst_antinfo) == 44 && offsetof(rst_antinfo, controls) == 16 &&
              offsetof(rst_antinfo, bite_summary) == 36);

// These counts size the arrays of the DEVINFO answer and also the tables of device_status_area, so
// changing one moves the fields behind it in both and trips the assertions below.
constexpr int RST_DEVICES = 200;
constexpr int RST_INPUTS = 16;

// One layout serves devices and inputs; only the meaning of the last word differs.
struct rst_state_record {
    std::uint32_t state;
    char name[16];
    std::uint32_t word;  // process status (devices), reported state (inputs)
};
static_assert(sizeof(rst_state_record) == 24);

// "RST DEVINFO": 5,240 bytes.
struct rst_devinfo {
    std::uint32_t status;
    char name[16];
    std::uint32_t ingest_status;
    std::int32_t antenna_value;
    char antenna_text[16];
    std::uint32_t zero44;
    std::uint32_t device_count;
    // The array has its full size whatever device_count says, so the inputs stay at a fixed
    // offset: 52 + 200 * 24 = 4,852 for input_count, and 4,856 + 16 * 24 = 5,240 for the whole
    // answer.
    rst_state_record devices[RST_DEVICES];
    std::uint32_t input_count;
    rst_state_record inputs[RST_INPUTS];
};
static_assert(sizeof(rst_devinfo) == 5240 && offsetof(rst_devinfo, name) == 4 &&
              offsetof(rst_devinfo, ingest_status) == 20 && offsetof(rst_devinfo, antenna_text) == 28 &&
              offsetof(rst_devinfo, device_count) == 48 && offsetof(rst_devinfo, devices) == 52 &&
              offsetof(rst_devinfo, input_count) == 4852 && offsetof(rst_devinfo, inputs) == 4856);

struct rst_process_state {
    std::uint32_t command;
    std::uint32_t status;
    std::int32_t pid;
};
static_assert(sizeof(rst_process_state) == 12);

// "RST PROCINFO": 276 bytes.
struct rst_procinfo {
    char setup[16];
    char task_schedule[16];
    char product_schedule[16];
    char output_options[16];
    // The process states do not follow slot order: slot 11 comes before slots 3 to 8, and 9 and 10
    // come after them. Reordering the members would change the answer's layout.
    rst_process_state slot1;
    rst_process_state slot2;
    std::uint8_t zero88[12];
    rst_process_state slot11;
    // Index 0 is slot 3, so slot n is at n - 3; slot 8 is the last, at index 5.
    rst_process_state slots3_8[6];
    rst_process_state slot9;
    rst_process_state slot10;
    std::uint32_t input0_commanded;
    std::uint32_t input0_reported;
    std::uint32_t input0_word28;
    std::uint32_t busy_words;
    std::uint32_t zero224;
    std::uint32_t newest_message;
    char running_task[16];
    std::uint8_t zero248[16];
    std::uint32_t ams_enable;
    std::int32_t site;
    std::int32_t level;
};
static_assert(sizeof(rst_procinfo) == 276 && offsetof(rst_procinfo, slot1) == 64 &&
              offsetof(rst_procinfo, slot11) == 100 && offsetof(rst_procinfo, slots3_8) == 112 &&
              offsetof(rst_procinfo, slot9) == 184 && offsetof(rst_procinfo, slot10) == 196 &&
              offsetof(rst_procinfo, input0_commanded) == 208 && offsetof(rst_procinfo, busy_words) == 220 &&
              offsetof(rst_procinfo, newest_message) == 228 && offsetof(rst_procinfo, running_task) == 232 &&
              offsetof(rst_procinfo, ams_enable) == 264 && offsetof(rst_procinfo, level) == 272);

// "RST STATINFO": 8 bytes.
struct rst_statinfo {
    std::int32_t site;
    std::int32_t level;
};
static_assert(sizeof(rst_statinfo) == 8);

// device_status_area.
namespace device_status_layout {
constexpr std::size_t STATUS = 0;
constexpr std::size_t NAME = 4;
constexpr std::size_t DEVICES = 32;      // 200 entries
constexpr std::size_t INPUTS = 6432;     // 16 entries
// Devices and inputs share this entry size, and entry i starts at its table's offset plus 32 * i:
// input 2 is at 6,432 + 64 = 6,496.
constexpr std::size_t ENTRY = 32;
constexpr std::size_t E_STATE = 0;
constexpr std::size_t E_NAME = 4;
constexpr std::size_t E_COMMANDED = 20;  // inputs, lock 5
constexpr std::size_t E_REPORTED = 24;
constexpr std::size_t E_WORD28 = 28;
constexpr std::size_t BUSY_WORDS = 7744; // 18 u16
constexpr int BUSY_COUNT = 18;
constexpr std::size_t SIZE = 7780;
// The devices must end exactly where the inputs begin (32 + 32 * 200 = 6,432), while a gap is
// allowed between the end of the inputs, 6,944, and the busy words.
static_assert(DEVICES + ENTRY * RST_DEVICES == INPUTS && INPUTS + ENTRY * RST_INPUTS <= BUSY_WORDS);
static_assert(BUSY_WORDS + 2 * BUSY_COUNT == SIZE);
}  // namespace device_status_layout

// What "RST PROCESS" commands for a process code.
enum class process_extra { none, network_children, output_devices, inputs };
// One row ties a process code to the place its command is written, the lock for that write and the
// event flag to raise.
struct process_command_row {
    std::uint32_t code;
    int slot;        // process_table slot; 0 for the inputs
    // Lock 0 is a real lock, used by codes 0 and 3, so "none" has to be negative.
    int lock;        // -1 none
    sem_id flag;     // PROCESS_NO_FLAG none
    process_extra extra;
};
constexpr sem_id PROCESS_NO_FLAG = 0xFFFFFFFF;
// Code and slot are separate numbers even though most rows have them equal: code 0 commands slot
// 1, and code 12 has no slot but commands the inputs under lock 5. Codes 1, 2, 4 and 8 have no row
// and so count as "any other code" for set_process_command.
constexpr process_command_row PROCESS_COMMANDS[] = {
    {0, 1, 0, 0x20001, process_extra::none},
    {3, 3, 0, 0x20007, process_extra::none},
    {5, 5, -1, 0x20008, process_extra::none},
    {6, 6, -1, 0x20009, process_extra::network_children},
    {7, 7, -1, 0x2001C, process_extra::none},
    {9, 9, -1, 0x2001D, process_extra::none},
    {10, 10, -1, 0x20000, process_extra::none},
    {11, 11, -1, PROCESS_NO_FLAG, process_extra::output_devices},
    {12, 0, 5, PROCESS_NO_FLAG, process_extra::inputs},
};

// Writes the command value into what the code commands and raises its
// event flags, then change bit 0x80; any other code only raises the bit.
void set_process_command(std::uint32_t code, std::uint32_t value);
