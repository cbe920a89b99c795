// Record files of the menu directory (NALO_MENU): task and product recipes,
// projections and the automatic-scheduling defaults, each file one record
// image read and written whole.
//
// Paths are the directory prefix followed directly by the file name (the
// prefix ends in "/" when it names a directory). One builder makes every
// path and refuses an empty name, a name holding '/', and any path under a
// prefix that NALO_MENU could not give whole, before a file is opened.
// Saves replace a file atomically (a temporary file beside it, renamed when
// complete), so a failed save leaves the old record.
//
// Per process: the prefix, taken from NALO_MENU on first use and fixed
// then. No file locks; the shared ams_record only under lock 7.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"

struct DspState;

constexpr std::size_t MENU_DIR_SIZE = 160;  // prefix at most 159 characters, terminated
constexpr std::size_t MENU_PATH_SIZE = 256;

constexpr status_code MENU_IO_ERROR = 0xD70014;      // "I/O error with menu file"
constexpr status_code MENU_OPEN_ERROR = 0xD70015;    // "Error opening menu file"
constexpr status_code MENU_ENV_UNDEFINED = 0x6B004A;

constexpr std::size_t PRODUCT_CONFIGURATION_FILE_SIZE = 320;
constexpr std::size_t TASK_CONFIGURATION_FILE_SIZE = 2612;
constexpr std::size_t PROJECTION_FILE_SIZE = 100;
constexpr std::size_t AMS_RECORD_SIZE = 1084;

// projection_file: the words interpreted here (u32 each).
namespace projection_file_layout {
constexpr std::size_t NUMBER = 0;
constexpr std::size_t UTM_WORD = 12;
constexpr std::size_t LAMBERT_WORD_1 = 36;
constexpr std::size_t LAMBERT_WORD_2 = 40;
constexpr std::size_t RADIUS = 44;         // equatorial radius, cm
constexpr std::size_t RADIUS_WORD = 48;    // cleared with a defaulted radius
constexpr std::uint32_t RADIUS_MIN = 630000000;
constexpr std::uint32_t RADIUS_MAX = 640000000;
constexpr std::uint32_t RADIUS_DEFAULT = 637100000;  // the sphere of 6,371 km
static_assert(RADIUS_WORD + 4 <= PROJECTION_FILE_SIZE);
}  // namespace projection_file_layout

// ams_record of NALO_SHARE (lock 7).
namespace ams_layout {
constexpr std::size_t SIZE = AMS_RECORD_SIZE;
constexpr std::size_t ENTRY_COUNT = 0;     // u32
constexpr std::size_t TIME_OF_DAY = 4;     // u32, seconds
constexpr std::size_t ENABLE = 8;          // u32
constexpr std::size_t LIVE_1 = 12;         // 20 bytes kept on load
constexpr std::size_t REQUEST = 32;        // u32 load request code
constexpr std::size_t REQUEST_REST = 36;   // 20 bytes
constexpr std::size_t SETUP_NAME = 56;     // char[20]
constexpr std::size_t LIVE_2 = 76;         // 20 bytes kept on load
constexpr std::size_t CLEARED = 96;        // 20 bytes cleared on load
constexpr std::size_t TASK_SCHEDULE_NAME = 116;     // char[20]
constexpr std::size_t PRODUCT_SCHEDULE_NAME = 136;  // char[20]
constexpr std::size_t ENTRIES = 156;       // 16 x 48
constexpr std::size_t ENTRY_SIZE = 48;
constexpr int ENTRY_MAX = 16;
constexpr std::size_t TAIL = 924;          // 160 bytes from the file
constexpr std::size_t LIVE_SIZE = 20;
constexpr std::size_t NAME_SIZE = 20;
constexpr std::uint32_t REQUEST_LOAD_SETUP = 2;
static_assert(LIVE_1 + LIVE_SIZE == REQUEST && REQUEST_REST + 20 == SETUP_NAME);
static_assert(SETUP_NAME + NAME_SIZE == LIVE_2 && LIVE_2 + LIVE_SIZE == CLEARED);
static_assert(CLEARED + 20 == TASK_SCHEDULE_NAME && PRODUCT_SCHEDULE_NAME + NAME_SIZE == ENTRIES);
static_assert(ENTRIES + ENTRY_MAX * ENTRY_SIZE == TAIL && TAIL + 160 == SIZE);
}  // namespace ams_layout

// Copies the prefix into buffer (MENU_DIR_SIZE bytes). The first call takes
// NALO_MENU: unset, it reports 0x6B004A with the variable's name and the
// prefix stays empty (paths are bare file names); longer than 159
// characters, it reports ENAMETOOLONG and the prefix is unusable. Answers
// 1, or for an unusable prefix its errno status (buffer then empty).
status_code menu_dir(char* buffer);
// Forgets the prefix, so the next use takes NALO_MENU again (tests, and a
// process that changes its environment before opening any menu file).
void menu_dir_reset();

// The path of the file name + suffix (suffix may be null) in the menu
// directory. An empty name or one holding '/' is the errno status of
// EINVAL with the name as argument text; a prefix NALO_MENU did not give
// whole, or a path of MENU_PATH_SIZE or more, that of ENAMETOOLONG.
status_code menu_path(const char* name, const char* suffix, char* path, std::size_t size);

// Zeroes size bytes of record, then reads at most size bytes of the file.
// 0, or the errno of the open, the read or the close; a shorter file leaves
// the rest zero and counts as success.
int read_file(const char* path, void* record, std::size_t size);
// read_file that also gives the number of bytes the file had for the record.
int read_file_counted(const char* path, void* record, std::size_t size, std::size_t* got);
// Replaces the file with the record. A failure to create the file is
// reported (the errno with the path) and gives 0xD70015; a record not
// written whole, a failed close or rename, 0xD70014; else 1. The old file
// stays on failure; the file is never world-writable.
status_code write_file(const char* path, const void* record, std::size_t size);

// NAME".PCO" + the type's short name: read (a failure is 0x6A0000 | errno
// with the path, unreported), converted to the current layout in host
// order (another structure's file is the conversion's 0xCC0017), then
// check_product_configuration. record holds 320 bytes.
status_code read_product_configuration(const char* name, void* record, std::uint32_t product_type);
status_code write_product_configuration(const char* name, const void* record, std::uint32_t product_type);

// NAME".TCO": read, converted, then brought up to date from the shared
// setup and the signal-processor state (which may be null). 2,612 bytes.
status_code read_task_configuration(const char* name, void* record, DspState* dsp);
status_code write_task_configuration(const char* name, const void* record);

// NAME".PRJ" + the code of the number's low byte: read, then the projection
// fix-ups in every case, also after a failed read.
status_code read_projection_file(const char* name, void* record, std::uint32_t projection);
// To NAME".PRJ" + the code of the record's first byte.
status_code write_projection_file(const char* name, const void* record);
// The fix-ups alone, over a 100-byte record.
void fix_projection_record(void* record, std::uint32_t projection);

// The fix-ups of a generation-2, host-order product configuration (320
// bytes) after reading: header, time, flags, per-type part, colour scale.
void check_product_configuration(void* record);

// "DEFAULT.AMS" into the shared ams_record under lock 7, keeping its live
// words (12 to 31, 76 to 95) and clearing 32 to 75 and 96 to 115. 1, or
// the failure reported and 0xD70015 (the record then zero but for the live
// words). The caller bumps the change bits.
status_code read_default_ams();
// The shared ams_record to "DEFAULT.AMS" under lock 7, as write_file.
status_code write_default_ams();
