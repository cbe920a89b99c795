// The signal generator's calibration: the table that maps the level the
// radar's test signal generator is set to onto the level it really
// delivers, read from "SIGGEN_CAL.DAT" in NALO_CONFIG (a small line format
// of its own, not the setup text).
//
// File lines (at most 80 characters; the rest of a longer line is
// dropped): '#' starts a comment; "Date: " and the calibration time in the
// ymds_text form; "ID: " and the identification; any other line a level
// (decimal integer) and its calibrated value (a number in the "C" form),
// further words ignored. The first pair sets the top level; entry k of the
// table holds the value of level (top level - k).
//
// The record belongs to the caller; no state, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"
#include "services/times.h"

constexpr int SIGGEN_CAL_ENTRIES = 128;

struct siggen_cal_table {
    ymds_time date;   // zero when the file gives none
    char sid[40];     // the identification, terminated
    std::int32_t itop;  // the first level of the file; 0 when none
    float fvalues[SIGGEN_CAL_ENTRIES];  // entry k: level itop - k
};
static_assert(sizeof(siggen_cal_table) == 568);
static_assert(offsetof(siggen_cal_table, sid) == 12 && offsetof(siggen_cal_table, itop) == 52 &&
              offsetof(siggen_cal_table, fvalues) == 56);

constexpr const char* SIGGEN_CAL_FILE = "SIGGEN_CAL.DAT";
constexpr status_code SIGGEN_ENV_MISSING = 0x6B004A;  // "Environment variable '%s' not defined"
constexpr std::size_t SIGGEN_CONFIG_MAX = 140;        // characters of NALO_CONFIG
constexpr std::size_t SIGGEN_LINE_MAX = 80;           // characters of a file line

// Starts the table as the identity (date zero, "No siggen file"), then
// reads the file over it: "No ID in file" unless it names one. Returns 1,
// also for a missing file or malformed lines; an unset or empty
// NALO_CONFIG is reported and returned as 0x6B004A, one longer than 140
// characters as ENAMETOOLONG; the table then stays the identity. Numbers
// are read in the "C" form whatever the process's locale, which is never
// switched.
status_code siggen_cal_read(siggen_cal_table* table);

// The calibrated value of level: entry (top level - level) when that lies
// in the table, else the level itself.
float siggen_cal_value(const siggen_cal_table* table, std::int32_t level);
