// task_configuration: one radar task as stored in ".TCO" menu files, the
// slots of the shared task schedule and every ingest_header (generation 2,
// host order; the conversion rows are in vcv_rows_task.h).
//
// Fields the library gives no meaning keep their offset in their name; they
// are stored and converted unchanged. Text fields are blank-padded, with no
// terminator when full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/dsp/dsp_mask.h"
#include "services/times.h"
#include "structures/vcv.h"

// Lays out one radar task as a fixed 2612-byte record: a 12-byte header, seven parts at fixed
// offsets and a 720-byte comment. Two unions depend on a selector held in the same part:
// processing_mode chooses how mode is read, scan_mode how part is read. task_config_from_setup
// brings a filled record into line with the live setup and clears bytes by their offsets, so the
// layout here and the ranges there have to change together. The static_asserts behind each struct
// pin the sizes and offsets on which stored records rely.
constexpr std::int16_t TASK_CONFIGURATION_VERSION = 5;
// Under any other value clear_parts takes the union as holding nothing to keep and zeroes all 32
// bytes.
constexpr std::int16_t TASK_DSP_MODE_BATCH = 6;  // processing mode that selects task_dsp_mode_batch

// These numbers are stored in scan_mode, so renumbering would change what existing records mean.
// duration_estimate gives a time for 1, 2, 4 and 7 only.
enum : std::int16_t {
    TASK_SCAN_PPI = 1,
    TASK_SCAN_RHI = 2,
    TASK_SCAN_MANUAL = 3,
    TASK_SCAN_PPI_FULL = 4,
    TASK_SCAN_FILE = 5,
    TASK_SCAN_TEXT = 6,  // a text at scan part +0; converts only by the plain copy
    TASK_SCAN_RHI_SECTOR = 7,
};

// task_config_from_setup rewrites run_seconds and zeroes spare26; everything else here stays as
// the caller supplied it.
struct task_sched_info {
    std::int32_t sched_words[3];
    // Fixes a moment only together with load_day, since the second of the day repeats daily.
    std::int32_t load_second;   // second of the day the holding schedule was loaded
    std::int32_t run_seconds;   // estimated duration of one run, -1 when unknown
    std::int32_t load_day;      // day number of the load
    std::int16_t flags;
    std::uint8_t spare26[94];
};
static_assert(sizeof(task_sched_info) == 120);
// Offsets are checked as well as the size: swapping two members of equal width would leave 120
// bytes and still misread stored records.
static_assert(offsetof(task_sched_info, load_second) == 12 && offsetof(task_sched_info, run_seconds) == 16 &&
              offsetof(task_sched_info, load_day) == 20 && offsetof(task_sched_info, flags) == 24);

// Seven words fill bytes 0 to 13, and the 18 spare bytes bring the struct to the 32 of the other
// union member. For a batch task clear_parts zeroes just that spare tail.
struct task_dsp_mode_batch {
    std::int16_t word[7];
    std::uint8_t spare14[18];
};
static_assert(sizeof(task_dsp_mode_batch) == 32);

struct task_dsp_mode_other {
    std::int16_t word[16];
};
static_assert(sizeof(task_dsp_mode_other) == 32);

// Single bytes have no byte order to reverse. The fourth pads the entry to 4, so the six
// conversions of task_dsp_info take bytes 200 to 223.
struct enum_convert {
    std::uint8_t value[3];
    std::uint8_t spare3;
};
static_assert(sizeof(enum_convert) == 4);

// When a processor state is given and the scan is not a text, take_processor_values replaces
// dsp_type, word146, word148, word170 and pulse_width with live values and cuts data_mask. The
// numbered words outside mode that it does not name keep the task's values.
struct task_dsp_info {
    std::int16_t processing_mode;
    std::int16_t dsp_type;        // 5..9
    dsp_data_mask data_mask;      // data types the task records
    // Unlike data_mask, not cut to what the processor delivers.
    dsp_data_mask data_mask2;
    // Both members are 32 bytes, so the fields behind the union stay in place whichever is in use.
    // Check processing_mode before reading either.
    union {
        task_dsp_mode_batch batch;
        task_dsp_mode_other other;
    } mode;
    std::uint8_t spare84[52];
    std::int32_t word136;
    std::int32_t pulse_width;
    std::int16_t word144;
    std::int16_t word146;
    std::int16_t word148;
    std::int16_t word150;
    std::int16_t word152;
    char text154[12];
    std::uint8_t byte166;
    std::uint8_t byte167;
    std::int16_t word168;
    std::int16_t word170;
    std::int16_t word172;
    std::int16_t word174;
    std::int32_t word176;
    std::int16_t word180;
    std::uint8_t spare182[2];
    char text184[16];
    enum_convert conversions[6];
    std::uint8_t spare224[96];
};
static_assert(sizeof(task_dsp_info) == 320);
static_assert(offsetof(task_dsp_info, data_mask) == 4 && offsetof(task_dsp_info, data_mask2) == 28 &&
              offsetof(task_dsp_info, mode) == 52 && offsetof(task_dsp_info, word136) == 136 &&
              offsetof(task_dsp_info, pulse_width) == 140 && offsetof(task_dsp_info, word146) == 146 &&
              offsetof(task_dsp_info, text154) == 154 && offsetof(task_dsp_info, byte166) == 166 &&
              offsetof(task_dsp_info, word170) == 170 && offsetof(task_dsp_info, word174) == 174 &&
              offsetof(task_dsp_info, word176) == 176 && offsetof(task_dsp_info, word180) == 180 &&
              offsetof(task_dsp_info, text184) == 184 && offsetof(task_dsp_info, conversions) == 200);

// word40 and word42 are refreshed from the processor's bias values. The threshold controls are
// only checked, for recorded data types, and are not altered by task_config_from_setup.
struct task_calib_info {
    std::int16_t word0[6];
    std::uint8_t spare12[6];
    std::int16_t word18;
    std::int16_t threshold_t;    // threshold control per data type; 0 = all bins fail
    std::int16_t threshold_z;
    std::int16_t threshold_v;
    std::int16_t threshold_w;
    std::int16_t threshold_zdr;
    std::uint8_t spare30[6];
    std::int16_t flags;
    std::uint8_t spare38[2];
    std::int16_t word40;
    std::int16_t word42;
    // Covers bytes 44 to 79. The element at byte 62 is cut to its low seven bits by
    // task_config_from_setup; the others pass unchanged.
    std::int16_t word44[18];
    std::uint8_t spare80[240];
};
static_assert(sizeof(task_calib_info) == 320);
static_assert(offsetof(task_calib_info, word18) == 18 && offsetof(task_calib_info, threshold_t) == 20 &&
              offsetof(task_calib_info, threshold_zdr) == 28 && offsetof(task_calib_info, flags) == 36 &&
              offsetof(task_calib_info, word40) == 40 && offsetof(task_calib_info, word44) == 44);

// word20 is the one named field here that clear_parts zeroes, along with the spare tail from byte
// 26.
struct task_range_info {
    std::int32_t word0;
    std::int32_t word4;
    std::int16_t word8;
    std::int16_t word10;
    std::int32_t word12;
    std::int32_t word16;
    std::int16_t word20;
    std::int16_t word22;
    std::int16_t word24;
    std::uint8_t spare26[134];
};
static_assert(sizeof(task_range_info) == 160);
static_assert(offsetof(task_range_info, word12) == 12 && offsetof(task_range_info, word20) == 20 &&
              offsetof(task_range_info, word24) == 24);

// PPI and RHI scan parts share this layout.
struct task_ppi_scan_info {
    // Bound the sweep in modes 1 and 2, where duration_estimate uses their difference. Modes 4 and
    // 7 have both zeroed by clear_parts and are estimated over 360 degrees instead.
    std::int16_t first_angle;  // 16-bit binary angles
    std::int16_t last_angle;
    // Bytes 4 to 83, which all four PPI and RHI modes keep.
    std::int16_t angles[40];
    std::uint8_t spare84[114];
    std::uint8_t ppi_setting;     // kept by PPI tasks only, never carried by a conversion
    std::uint8_t sector_setting;  // kept by sector scans only
};
static_assert(sizeof(task_ppi_scan_info) == 200);
static_assert(offsetof(task_ppi_scan_info, angles) == 4 && offsetof(task_ppi_scan_info, ppi_setting) == 198 &&
              offsetof(task_ppi_scan_info, sector_setting) == 199);
using task_rhi_scan_info = task_ppi_scan_info;

// The named fields end at byte 11; a manual task has everything from byte 12 zeroed, and scan_rate
// and sweeps of the enclosing part are forced to 0 and 1.
struct task_manual_scan_info {
    std::int16_t word0;
    std::uint8_t spare2[2];
    std::int32_t word4;
    std::int32_t word8;
    std::uint8_t spare12[188];
};
static_assert(sizeof(task_manual_scan_info) == 200 && offsetof(task_manual_scan_info, word4) == 4);

struct task_file_scan_info {
    std::int16_t word0;
    std::int16_t word2;
    char file_name[12];
    std::uint8_t spare16[184];
};
static_assert(sizeof(task_file_scan_info) == 200 && offsetof(task_file_scan_info, file_name) == 4);

// Every union member is 200 bytes, so the spare area starts at 8 + 200 = 208 in each mode.
struct task_scan_info {
    std::int16_t scan_mode;  // 1..7
    std::int16_t word2;
    // A full turn is 65536 steps, so one degree per second is stored as about 182.
    std::int16_t scan_rate;  // 16-bit binary angle per second
    std::int16_t sweeps;
    union {
        task_ppi_scan_info ppi;
        task_rhi_scan_info rhi;
        task_manual_scan_info manual;
        task_file_scan_info file;
        char text[200];  // scan mode 6
    } part;
    std::uint8_t spare208[112];
};
static_assert(sizeof(task_scan_info) == 320);
static_assert(offsetof(task_scan_info, scan_rate) == 4 && offsetof(task_scan_info, sweeps) == 6 &&
              offsetof(task_scan_info, part) == 8);

// Mostly a copy of the processor's live setup: with a state and a scan other than text, the named
// fields up to angle68 are refilled or zeroed, with single_polarization as a conditional case.
// word72 is kept from the task.
struct task_misc_info {
    std::int32_t word0;
    char text4[16];
    std::int32_t pulse_width_value;
    std::int16_t volume_flags;  // 0x02, 0x10 keep, 0x20
    // Taken from the live setup only when lPolarAvailable is 0; otherwise the task's own value
    // stands.
    std::int16_t single_polarization;
    std::int32_t word28;
    std::uint8_t spare32[30];
    std::int16_t word62;
    std::int32_t angle64;  // 32-bit binary angles
    std::int32_t angle68;
    std::int32_t word72[10];
    std::uint8_t spare112[208];
};
static_assert(sizeof(task_misc_info) == 320);
static_assert(offsetof(task_misc_info, text4) == 4 && offsetof(task_misc_info, pulse_width_value) == 20 &&
              offsetof(task_misc_info, volume_flags) == 24 && offsetof(task_misc_info, word28) == 28 &&
              offsetof(task_misc_info, word62) == 62 && offsetof(task_misc_info, angle64) == 64 &&
              offsetof(task_misc_info, word72) == 72);

// Names and places the task; task_config_from_setup changes none of the named fields. A
// 12-character task_name has no terminator, so copy it with a bound before using it as a C string.
struct task_end_info {
    std::int16_t group;
    std::int16_t position;
    char task_name[12];
    char description[80];
    std::int32_t chain_length;  // 1 for a task alone
    std::int16_t slot_state;    // 0 empty, 2, 3
    std::uint8_t spare102[2];
    ymds_time time;
    std::uint8_t spare116[204];
};
static_assert(sizeof(task_end_info) == 320);
static_assert(offsetof(task_end_info, task_name) == 4 && offsetof(task_end_info, description) == 16 &&
              offsetof(task_end_info, chain_length) == 96 && offsetof(task_end_info, slot_state) == 100 &&
              offsetof(task_end_info, time) == 104);

// No part can grow without shifting those behind it. A new field has to take spare bytes of its
// part, and the matching range in task_from_setup.cpp must then shrink, or the field is zeroed on
// every call.
struct task_configuration {
    structure_header hdr;
    task_sched_info sched;
    task_dsp_info dsp;
    task_calib_info calib;
    task_range_info range;
    task_scan_info scan;
    task_misc_info misc;
    task_end_info end;
    char comment[720];
};
static_assert(sizeof(task_configuration) == 2612);
static_assert(offsetof(task_configuration, sched) == 12 && offsetof(task_configuration, dsp) == 132 &&
              offsetof(task_configuration, calib) == 452 && offsetof(task_configuration, range) == 772 &&
              offsetof(task_configuration, scan) == 932 && offsetof(task_configuration, misc) == 1252 &&
              offsetof(task_configuration, end) == 1572 && offsetof(task_configuration, comment) == 1892);
