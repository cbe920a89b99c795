// Time stamps, their conversions, arithmetic, texts and parsers.
//
// Every structure, header, message and packet of the suite carries time as a
// ymds_time (date, seconds of the day, milliseconds and three zone flags);
// packets widen it to a ymd_record, and a time_record describes one instant
// with its zone. Local time follows the process's TZ setting (tzset and the
// C library's zone data); a stamp flagged UTC is converted and shifted with
// plain calendar arithmetic and never consults the zone.
//
// Process-wide state: the millisecond clock's last reading and first-use
// mark (written by msec_clock), and the clock reader and setter hooks (set by
// tests, default gettimeofday / settimeofday). One thread, no lock.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "services/status.h"

// ---- layouts ----------------------------------------------------------------

constexpr std::uint16_t YMDS_MSEC_MASK = 0x03FF;  // milliseconds 0-999
constexpr std::uint16_t YMDS_DST = 0x0400;        // the stamp is local daylight saving time
constexpr std::uint16_t YMDS_UTC = 0x0800;        // the stamp is UTC
constexpr std::uint16_t YMDS_ZONE_DST = 0x1000;   // the local zone was in daylight saving time
constexpr std::uint16_t YMDS_FLAGS_MASK = 0xFC00; // bits 10-15 (ymd_record keeps them at 20-25)

// 12 bytes, host byte order, in files, shared memory and packets.
struct ymds_time {
    std::uint32_t isec;    // seconds since midnight, 0-86399
    std::uint16_t imills;  // milliseconds and the YMDS_ flags
    std::uint16_t iyear;   // four digits
    std::uint16_t imon;    // 1-12
    std::uint16_t iday;    // 1-31
};
static_assert(sizeof(ymds_time) == 12);
static_assert(offsetof(ymds_time, isec) == 0 && offsetof(ymds_time, imills) == 4 &&
              offsetof(ymds_time, iyear) == 6 && offsetof(ymds_time, imon) == 8 &&
              offsetof(ymds_time, iday) == 10);

constexpr std::uint32_t YMD_USEC_MASK = 0x000FFFFF;  // microseconds 0-999999
constexpr int YMD_FLAGS_SHIFT = 10;                  // imills bit 10 lands on bit 20

// The packet form: 32-bit fields throughout.
struct ymd_record {
    std::int32_t iyear;
    std::int32_t imon;
    std::int32_t iday;
    std::int32_t isec;
    std::uint32_t iusec;  // bits 0-19 microseconds, bits 20-25 the imills flags
};
static_assert(sizeof(ymd_record) == 20);
static_assert(offsetof(ymd_record, iyear) == 0 && offsetof(ymd_record, imon) == 4 &&
              offsetof(ymd_record, iday) == 8 && offsetof(ymd_record, isec) == 12 &&
              offsetof(ymd_record, iusec) == 16);

// One instant with its zone, 64 bytes; every byte not named is zero.
struct time_record {
    ymds_time Ymds;
    char sLocalTZName[8];        // zone abbreviation for its state then, at most 7 characters
    char sRecordTZName[8];       // "UTC" for a UTC record, else the zone name
    std::uint8_t spare28[4];
    std::int64_t tv_sec;         // seconds since 1970
    std::int64_t tv_usec;        // microseconds within the second
    std::uint32_t iRelDay;       // day number (1 January 1970 is 17)
    std::int16_t iMinutesWest;   // 0 for a UTC record, else iLocalWest
    std::int16_t iLocalWest;     // the zone's standard offset, minutes west of UTC
    std::uint16_t iJulianDay;    // day of the year from 0
    std::uint8_t spare58[6];
};
static_assert(sizeof(time_record) == 64);
static_assert(offsetof(time_record, Ymds) == 0 && offsetof(time_record, sLocalTZName) == 12 &&
              offsetof(time_record, sRecordTZName) == 20 && offsetof(time_record, tv_sec) == 32 &&
              offsetof(time_record, tv_usec) == 40 && offsetof(time_record, iRelDay) == 48 &&
              offsetof(time_record, iMinutesWest) == 52 && offsetof(time_record, iLocalWest) == 54 &&
              offsetof(time_record, iJulianDay) == 56);

// Day number of a date: 365*y + yday + (y-1)/4 - (y-1)/100 + (y+299)/400 - 25550
// with y the years since 1900 and yday from 0 (divisions truncate).
constexpr std::uint32_t day_number(int years_since_1900, int yday) {
    const int y = years_since_1900;
    return static_cast<std::uint32_t>(365 * y + yday + (y - 1) / 4 - (y - 1) / 100 + (y + 299) / 400 -
                                      25550);
}
static_assert(day_number(70, 0) == 17);

// ---- clock ------------------------------------------------------------------

// Milliseconds since 1970 modulo 2^32. A reading 1 to 59,999 ms behind the
// last one (a small step back of the system clock) repeats the last reading;
// a larger step back is followed at once. now (may be null) receives the time
// of day as read.
std::uint32_t msec_clock(timeval* now);
void msec_clock_store(std::uint32_t* out);
// The difference of two readings, or 0 when it is 2^32 - 59999 or more (a
// reading up to 59,999 ms behind).
std::uint32_t msec_elapsed_guard(std::uint32_t difference);

// Fills out for the instant seconds/microseconds since 1970, broken down in
// UTC (utc != 0) or local time.
void time_record_from(time_record* out, std::int64_t seconds, std::int64_t microseconds, int utc);
void current_time_record(time_record* out, int utc);
void current_ymds(ymds_time* out, int utc);

// ---- construction and conversion -------------------------------------------

// From a broken-down time; milliseconds bits 0-9 are used. A UTC stamp gets
// YMDS_UTC, a local one in daylight saving time YMDS_DST | YMDS_ZONE_DST.
void tm_to_ymds(ymds_time* out, const std::tm* tm, unsigned milliseconds, int utc);
void time_t_to_ymds(ymds_time* out, std::int64_t seconds, unsigned milliseconds, int utc);
// Seconds since 1970 of the stamp, and its normalised breakdown in out (may
// be null); -1 when the conversion fails. A UTC stamp converts as UTC, a
// local one as local time (daylight flag from YMDS_DST, corrected once when
// the hour and minute do not exist or the flag was wrong).
std::int64_t ymds_to_tm_time(const ymds_time* t, std::tm* out);
// Seconds since 1970 (-1 when the conversion fails). *status (may be null)
// is always 1.
std::int64_t ymds_to_time_t(const ymds_time* t, status_code* status);
void ymds_to_ymd(ymd_record* out, const ymds_time* in);
void ymd_to_ymds(ymds_time* out, const ymd_record* in);
// A local stamp to UTC, given the zone's standard minutes west of UTC (one
// hour less when the stamp is in daylight saving time); a UTC stamp is copied.
void ymds_to_utc(ymds_time* out, const ymds_time* in, int minutes_west);

// Sets the system clock (through the clock setter), taking root privileges
// for the retry when the first attempt is refused. Returns 1, or an errno
// status with the argument text "SetTimeYmds()".
status_code SetTimeYmds(const ymds_time* t);

std::int32_t hms_to_seconds(std::int16_t hours, std::int16_t minutes, std::int16_t seconds);
void seconds_to_dhms(std::uint32_t seconds, std::uint16_t* days, std::uint16_t* hours,
                     std::uint16_t* minutes, std::uint16_t* secs);
// 0-49 -> 2000 + year, 50-100 -> 1900 + year, above 100 -> 0.
std::uint32_t expand_year2(std::uint32_t year);
// Calendar date of day yday (from 0) of the four-digit year: *month 0-11
// (may be null), the day of the month as result and in *day (may be null).
int yday_to_month_day(int year, int yday, int* month, int* day);

// ---- arithmetic and comparison ----------------------------------------------

// seconds may be a negative value in its two's complement. A UTC stamp
// that stays within its day just adds; everything else is ymds_shift.
void ymds_add_seconds(std::uint32_t seconds, ymds_time* t);
void ymds_add_msec(std::int32_t milliseconds, ymds_time* t);
// Adds across midnight through the calendar; imills is kept. A local stamp
// keeps its wall-clock time over whole days across a daylight-saving change;
// the part of a day that remains is elapsed time from there.
void ymds_shift(std::int32_t seconds, ymds_time* t);
// -1, 0, 1 by year, month, day, seconds (milliseconds ignored).
int ymds_compare(const ymds_time* a, const ymds_time* b);
int ymds_compare_msec(const ymds_time* a, const ymds_time* b);
int ymd_compare(const ymd_record* a, const ymd_record* b);

constexpr std::int32_t YMDS_DIFF_SECONDS_LIMIT = 31'622'400;     // 366 days
constexpr std::int32_t YMDS_DIFF_MSEC_LIMIT = 1'814'400'000;     // 21 days
// a - b, clamped to the limits above. Stamps of one date differ by their
// seconds; two UTC stamps by calendar arithmetic; otherwise both are taken
// as local wall-clock times (daylight flag from YMDS_DST).
std::int32_t ymds_diff_seconds(const ymds_time* a, const ymds_time* b);
std::int32_t ymds_diff_msec(const ymds_time* a, const ymds_time* b);

// ---- texts --------------------------------------------------------------------
// Each writes at most size - 1 characters and a NUL (nothing for size 0) and
// returns buffer. Out-of-range values print as asterisks.

constexpr std::size_t DATE_TEXT_SIZE = 12;       // " 5 FEB 2024"
constexpr std::size_t HMS_TEXT_SIZE = 9;         // "12:30:05"
constexpr std::size_t HMS_MSEC_TEXT_SIZE = 13;   // "12:30:05.123"
constexpr std::size_t HM_TEXT_SIZE = 6;          // "12:30"
constexpr std::size_t DHM_TEXT_SIZE = 10;        // " 1D 01:01"
constexpr std::size_t YMDS_TEXT_SIZE = 21;
constexpr std::size_t YMDS_MSEC_TEXT_SIZE = 25;
constexpr std::size_t YMDS_HM_TEXT_SIZE = 18;
constexpr std::size_t ZONE_TEXT_SIZE = 8;

// "JAN" ... "DEC" for 1-12, else "xxx".
const char* month_abbrev(int month);
char* date_text(char* buffer, std::size_t size, int year, int month, int day);
char* hms_text(char* buffer, std::size_t size, std::int32_t seconds);
char* hms_msec_text(char* buffer, std::size_t size, std::int32_t seconds, std::uint16_t milliseconds);
char* hm_text(char* buffer, std::size_t size, std::int32_t seconds);
char* dhm_text(char* buffer, std::size_t size, std::int32_t seconds);
char* ymds_text(char* buffer, std::size_t size, const ymds_time* t);
char* ymds_msec_text(char* buffer, std::size_t size, const ymds_time* t);
char* ymds_hm_text(char* buffer, std::size_t size, const ymds_time* t);
char* ymd_record_text(char* buffer, std::size_t size, const ymd_record* t);
char* ymd_record_msec_text(char* buffer, std::size_t size, const ymd_record* t);
char* ymd_record_hm_text(char* buffer, std::size_t size, const ymd_record* t);
// Zone label into out (ZONE_TEXT_SIZE bytes, zero-filled): "UTC" when flags
// hold YMDS_UTC; else the zone name up to 7 graphic characters; else the
// whole hours east as "%+03d" ("???" beyond 17).
char* zone_text(char* out, const char* zone_name, std::int32_t minutes_west, std::uint16_t flags);

// ---- parsers ------------------------------------------------------------------
// Numbers are separated by blanks, ':', ',' and '.'; only the first 15
// characters count (30 for parse_ymds_text).

// 1-12 by the first three letters, case ignored; else 0.
int month_from_abbrev(const char* text);
// "HH:MM:SS" -> seconds; missing numbers count 0.
std::int32_t parse_hms(const char* text);
// "dD HH:MM:SS" (the first number may end at 'D') -> seconds.
std::int32_t parse_dhms(const char* text);
// "HH:MM:SS dd MON yyyy" (the form of ymds_text) -> isec and date; fewer
// than six words give isec 0 and a zero date. imills is not touched.
void parse_ymds_text(const char* text, ymds_time* out);

// ---- clock hooks ----------------------------------------------------------------
// Tests inject these so that no test reads a stepped clock by accident or
// sets the host's clock. Both return 0 or -1 with errno, as the system
// calls do. A null hook restores the default; the previous hook is returned.
using clock_reader_fn = int (*)(timeval* now);
using clock_setter_fn = int (*)(const timeval* value);
clock_reader_fn set_clock_reader(clock_reader_fn reader);
clock_setter_fn set_clock_setter(clock_setter_fn setter);

namespace time_detail {
// Forgets the millisecond clock's last reading (the next use is a first use).
void reset_msec_clock();
// Days since 1 January 1970 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
void civil_from_days(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day);
}  // namespace time_detail
