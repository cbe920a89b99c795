// A field function for the engine's tests that uses every element kind:
// numbers of every width and signedness, strings (hidden and modifiable
// ones among them), one- and two-dimensional arrays, a counted array,
// members, an array of members, a ymds_time member and two aliases.
// Defined in probe_fields_test.cpp, with helpers to write a structure to a
// string and read one from a string.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "config/lim_kernel.h"
#include "services/times.h"

struct probe_inner {
    std::int16_t ivalue;  // -100..100, default 7
    char sname[8];        // default "in"
    std::uint8_t lswitch; // 0..1, default 0
};

struct probe_record {
    char sVersion[8];      // default "9.0"
    char sHost[12];        // default longer than the array
    char sSecret[16];      // hidden and modifiable, default "s3cret"
    char sChannel[160];    // default empty
    std::int8_t i8;        // -100..100, default -5
    std::uint8_t lflag;    // switch 0..1, default 1
    std::int16_t i16;      // -7281..7281, default -910
    std::uint16_t u16;     // 0..40049, default 17294
    std::int32_t imonth;   // 1..12, default 1, modifiable
    std::uint32_t u32;     // 0..4294967295, default 30745
    std::int64_t i64;      // full range, default -12345678901
    std::uint64_t u64;     // full range, default 1234567890123456
    float f32;             // -200..100, default 0.35
    double f64;            // -1e300..1e300, default NaN, modifiable
    std::int32_t iGrid[8][16];  // 0..1000, default 0
    char sNames[3][10];    // default "none"
    std::int32_t iUsed;    // 0..8, default 0: the count of fUsed
    float fUsed[8];        // 0..10, default 1.5
    probe_inner inner;
    probe_inner entries[4];
    ymds_time stamp;
};

// Holds "probe_record", "probe_inner" and "ymds_time". Aliases of
// probe_record, read after the elements: "iLegacyMonth" sets imonth (1..12,
// modifiable), "lOldSwitch" sets lswitch of all four entries (0..1).
status_code probe_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io);
status_code probe_lim(const char* structure, void* data, lim_opcode op, void* io);

namespace probe {

// A record at its defaults, every other byte zero.
probe_record defaults();

// The text the kernel writes for data with op (6 or 7).
std::string write_text(void* data, lim_opcode op = LIM_WRITE, const char* structure = "probe_record");

// Reads text into data with op: opcodes 8 to 10 through a stream, 11
// through a setup_text_buffer.
status_code read_text(const std::string& text, void* data, lim_opcode op = LIM_READ,
                      const char* structure = "probe_record");

// What the kernel reports on its stream for data with op (3 or 4).
std::string report_text(void* data, lim_opcode op, status_code* status);

}  // namespace probe
