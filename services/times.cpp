// Time stamps: clock, conversions, arithmetic, texts and parsers.
//
// Owns the millisecond clock's state and the clock hooks. A stamp flagged
// UTC goes through calendar arithmetic of its own (days_from_civil), which
// is exact and needs no zone look-up; only local stamps reach mktime and
// localtime_r, and through them the TZ setting of the process.
#include "services/times.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services/processes.h"

namespace {

// ---- clock state and hooks --------------------------------------------------

int default_reader(timeval* now) { return gettimeofday(now, nullptr); }
int default_setter(const timeval* value) { return settimeofday(value, nullptr); }

// Neither hook is ever null: the setters below put the default back when handed null, so callers
// of g_reader and g_setter need no check.
clock_reader_fn g_reader = default_reader;
clock_setter_fn g_setter = default_setter;
std::uint32_t g_last_reading = 0;
// Zero is a valid reading, so it can't mark "none yet". Without this flag a first reading of
// 4294960000 would look 7296 ms behind 0 and be held at 0.
bool g_first_use = true;

// Shared by msec_clock, which holds such a reading, and msec_elapsed_guard, which turns the
// matching small negative difference into 0. The two must agree on the limit.
constexpr std::uint32_t CLOCK_STEP_BACK_MAX = 59'999;  // ms a reading may lag and be held

// ---- calendar helpers ----------------------------------------------------------

constexpr std::int64_t SECONDS_PER_DAY = 86'400;

// Seconds of the day as the broken-down forms read them: the hour is taken
// modulo 24, so 86400 and 86401 fall on 00:00:00 and 00:00:01.
constexpr std::int64_t wall_seconds(std::uint32_t isec) {
    return static_cast<std::int64_t>((isec / 3600) % 24) * 3600 + isec % 3600;
}

// Seconds since 1970 of a UTC stamp. Months outside 1-12 and days beyond the
// month roll over as timegm would.
std::int64_t utc_seconds(const ymds_time& t) {
    // The day count is linear in the day, which is what makes overlong days roll over: 30 February
    // 1970 gives day 60, which is 2 March.
    return time_detail::days_from_civil(t.iyear, t.imon, t.iday) * SECONDS_PER_DAY + wall_seconds(t.isec);
}

// Writes date and time of day only; imills keeps its milliseconds and flags. The year is cut to 16
// bits.
void store_utc_seconds(ymds_time* t, std::int64_t seconds) {
    std::int64_t days = seconds / SECONDS_PER_DAY;
    std::int64_t rest = seconds % SECONDS_PER_DAY;
    // Division truncates toward zero, so an instant before 1970 leaves a negative rest. Borrowing
    // a day repairs it: -1 becomes day -1 and 86399, that is 31 December 1969 23:59:59.
    if (rest < 0) {
        rest += SECONDS_PER_DAY;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    time_detail::civil_from_days(days, &year, &month, &day);
    t->iyear = static_cast<std::uint16_t>(year);
    t->imon = static_cast<std::uint16_t>(month);
    t->iday = static_cast<std::uint16_t>(day);
    t->isec = static_cast<std::uint32_t>(rest);
}

bool is_utc(const ymds_time& t) { return (t.imills & YMDS_UTC) != 0; }

// Biases the fields for mktime, which counts years from 1900 and months from 0. An isec of 86400
// or more wraps in the hour and doesn't advance the day.
std::tm wall_tm(const ymds_time& t, int isdst) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(t.iyear) - 1900;
    tm.tm_mon = static_cast<int>(t.imon) - 1;
    tm.tm_mday = t.iday;
    tm.tm_hour = static_cast<int>((t.isec / 3600) % 24);
    tm.tm_min = static_cast<int>((t.isec / 60) % 60);
    tm.tm_sec = static_cast<int>(t.isec % 60);
    tm.tm_isdst = isdst;
    return tm;
}

// mktime that tells failure apart from the valid instant -1.
bool local_seconds(std::tm* tm, std::int64_t* seconds) {
    // mktime sets tm_wday to 0-6 when it succeeds, so a -1 still standing next to a result of -1
    // means failure. The mark must be set before the call.
    tm->tm_wday = -1;
    const std::time_t r = std::mktime(tm);
    if (r == static_cast<std::time_t>(-1) && tm->tm_wday == -1) return false;
    *seconds = r;
    return true;
}

// Undoes the biases of wall_tm. imills is not touched, so the callers look after milliseconds and
// flags themselves.
void store_breakdown(ymds_time* t, const std::tm& tm) {
    t->iyear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    t->imon = static_cast<std::uint16_t>(tm.tm_mon + 1);
    t->iday = static_cast<std::uint16_t>(tm.tm_mday);
    t->isec = static_cast<std::uint32_t>((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec);
}

// The instant of a local stamp's wall-clock time, taken with its daylight
// flag; when the normalised time differs (the time does not exist, or the
// flag was wrong), once more with the daylight state mktime found. Minutes
// are compared as well as hours: some zones change by 30 minutes.
bool local_instant(const ymds_time& t, std::int64_t* seconds, std::tm* out) {
    std::tm tm = wall_tm(t, (t.imills & YMDS_DST) ? 1 : 0);
    // mktime rewrites tm in place, so the wanted hour and minute are kept for the comparison.
    const int hour = tm.tm_hour, minute = tm.tm_min;
    if (!local_seconds(&tm, seconds)) return false;
    // A July stamp of 12:00 without its daylight flag, in a zone with summer time, comes back as
    // 13:00 with tm_isdst 1. The second try starts again from the stamp with that state and yields
    // 12:00. Its result is taken as it is, so a time that doesn't exist ends at a neighbouring
    // one.
    if (tm.tm_hour != hour || tm.tm_min != minute) {
        tm = wall_tm(t, tm.tm_isdst);
        if (!local_seconds(&tm, seconds)) return false;
    }
    if (out) *out = tm;
    return true;
}

// 2000 is a leap year, 1900 is not.
constexpr bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// ---- text helpers -----------------------------------------------------------------

// Copies at most min(limit, size - 1) characters of text and terminates.
char* put_text(char* buffer, std::size_t size, const char* text, std::size_t limit) {
    // Also keeps size - 1 below from wrapping round when size is 0.
    if (!buffer || size == 0) return buffer;
    std::size_t n = std::strlen(text);
    if (n > limit) n = limit;
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return buffer;
}

// Largest values whose leading field still has two digits: 99 * 3600 + 59 * 60 + 59, and below it
// 99 * 86400 + 86399. Anything larger is shown as asterisks.
constexpr std::int64_t HMS_MAX = 359'999;     // 99:59:59
constexpr std::int64_t DHM_MAX = 8'639'999;   // 99D 23:59

// The asterisks are as wide as a real time, so columns stay aligned. The range check comes first
// and makes the narrowing to int lossless.
void hms_into(char* out, std::size_t size, std::int64_t seconds) {
    if (seconds < 0 || seconds > HMS_MAX) {
        std::snprintf(out, size, "**:**:**");
        return;
    }
    const int s = static_cast<int>(seconds);
    std::snprintf(out, size, "%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
}

// Seconds are dropped, not rounded: 3599 reads 00:59.
void hm_into(char* out, std::size_t size, std::int64_t seconds) {
    if (seconds < 0 || seconds > HMS_MAX) {
        std::snprintf(out, size, "**:**");
        return;
    }
    const int s = static_cast<int>(seconds);
    std::snprintf(out, size, "%02d:%02d", s / 3600, (s / 60) % 60);
}

// Writes four characters and the terminator in either case, so the 8 bytes its callers grant are
// enough.
void msec_into(char* out, std::size_t size, std::int64_t milliseconds) {
    if (milliseconds < 0 || milliseconds > 999) std::snprintf(out, size, ".***");
    else std::snprintf(out, size, ".%03d", static_cast<int>(milliseconds));
}

// out must hold DATE_TEXT_SIZE bytes. The text is built in a larger buffer first because an odd
// year or day can be wider than its field; the excess is cut off at the end.
void date_into(char* out, int year, int month, int day) {
    char full[48];
    std::snprintf(full, sizeof full, "%2d %s %04d", day, month_abbrev(month), year);
    put_text(out, DATE_TEXT_SIZE, full, DATE_TEXT_SIZE - 1);
}

enum class clock_part { hms, hms_msec, hm };

// Joins clock and date, as in "12:34:56  5 MAR 2024"; the day is padded with a blank. Parts out of
// range show as asterisks or "xxx" instead of failing, and a short caller buffer gets a cut but
// terminated text.
char* stamp_text(char* buffer, std::size_t size, std::int64_t seconds, std::int64_t milliseconds,
                 int year, int month, int day, clock_part part) {
    char clock[24];
    char date[DATE_TEXT_SIZE];
    switch (part) {
    case clock_part::hms: hms_into(clock, sizeof clock, seconds); break;
    case clock_part::hm: hm_into(clock, sizeof clock, seconds); break;
    case clock_part::hms_msec: {
        hms_into(clock, sizeof clock, seconds);
        // Appends at the terminator of the clock text: 8 characters plus 8 bytes stay within the
        // 24 of clock.
        msec_into(clock + std::strlen(clock), 8, milliseconds);
        break;
    }
    }
    date_into(date, year, month, day);
    char full[48];
    std::snprintf(full, sizeof full, "%s %s", clock, date);
    return put_text(buffer, size, full, sizeof full);
}

// ---- parser helpers -----------------------------------------------------------------

bool is_separator(char c) { return c == ' ' || c == ':' || c == ',' || c == '.'; }

// The words of the first limit characters of text, split at the separators
// (and at 'D' within the first word when day_mark is set); runs of
// separators count as one.
struct words {
    // The word pointers point into this object's own text, so a copy would still refer to the
    // original. Words that were not found stay null, which word_number reads as 0.
    static constexpr int MAX = 8;
    char text[32] = {};
    const char* word[MAX] = {};
    int count = 0;
};

// Expects a fresh object, since count is not reset here. A null text leaves it with no words. The
// text is copied because the separators are overwritten with terminators.
void split_words(const char* text, std::size_t limit, bool day_mark, words* out) {
    if (!text) return;
    std::size_t n = 0;
    while (n < limit && n < sizeof out->text - 1 && text[n] != '\0') ++n;
    std::memcpy(out->text, text, n);
    out->text[n] = '\0';
    bool in_word = false;
    for (std::size_t i = 0; i < n; ++i) {
        char& c = out->text[i];
        // The day mark counts only while the first word is being read, and only as a capital D:
        // "2D03:04" splits into 2, 03 and 04, while a D in a later word is an ordinary character.
        const bool separator = is_separator(c) || (day_mark && out->count == 1 && in_word && c == 'D');
        if (separator) {
            c = '\0';
            in_word = false;
        } else if (!in_word) {
            // The eighth word has already been terminated by the separator after it, so stopping
            // here leaves eight complete words.
            if (out->count == words::MAX) break;
            out->word[out->count++] = &c;
            in_word = true;
        }
    }
}

// Leading sign and digits, as atoi reads them; at most 30 digits arrive,
// so the value is accumulated in wrapping unsigned arithmetic.
std::uint64_t word_number(const char* word) {
    // A word that is missing or doesn't start with a number counts as 0; the parsers rely on this
    // for fields left out.
    if (!word) return 0;
    bool negative = false;
    if (*word == '+' || *word == '-') negative = *word++ == '-';
    std::uint64_t v = 0;
    while (*word >= '0' && *word <= '9') v = v * 10 + static_cast<std::uint64_t>(*word++ - '0');
    // A negative number is returned as its 64-bit two's complement. The sums of the parsers stay
    // correct modulo 2^64, and narrowing to 32 bits restores the sign.
    return negative ? 0 - v : v;
}

// Capitals only; month_from_abbrev folds its input to match.
constexpr const char* k_months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

// ---- calendar arithmetic (days since 1970, proleptic Gregorian) ------------------

namespace time_detail {

// The next reading is then accepted whatever it is. The installed clock hooks stay.
void reset_msec_clock() {
    g_first_use = true;
    g_last_reading = 0;
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Months outside 1-12 carry into the year first (month 0 is December
    // of the year before), as timegm normalises them.
    std::int64_t m0 = static_cast<std::int64_t>(month) - 1;
    // Floor division by 12. Month 13 has m0 = 12 and carries 1; month 0 has m0 = -1 and carries
    // -1, which leaves m0 = 11, December.
    const std::int64_t carry = m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    year += carry;
    m0 -= carry * 12;
    const std::int64_t m = m0 + 1;
    // The year is counted from March, so that the leap day is its last day and doesn't shift the
    // months before it. January and February belong to the year before.
    const std::int64_t y = m <= 2 ? year - 1 : year;
    // An era is 400 years, after which the calendar repeats. Subtracting 399 makes the division
    // round down for negative years, so yoe stays in 0-399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;  // March = 0
    // (153 * mp + 2) / 5 is the number of days before month mp: 0 for March, 31 for April, 61 for
    // May.
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days of an era, 719468 the days from 1 March of year 0 to 1 January 1970. For
    // that date era is 4 and doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil for valid dates, over the same March-based eras. Day 0 gives doe
// 135080, yoe 369, doy 306 and mp 10, hence 1 January 1970.
void civil_from_days(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out of doe before dividing by 365. The last term matters on the last day
    // of an era: 146096 gives 145999 / 365 = 399, where without it the year would come out as 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp 10 and 11 are January and February, which lie in the next calendar year; the year gets
    // its 1 back below.
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = yoe + era * 400 + (m <= 2 ? 1 : 0);
    *month = static_cast<unsigned>(m);
    *day = static_cast<unsigned>(d);
}

}  // namespace time_detail

// ---- clock ------------------------------------------------------------------------

clock_reader_fn set_clock_reader(clock_reader_fn reader) {
    // Returns the previous hook so that a caller can put it back. The last reading is kept, so a
    // new reader slightly behind the old one is held until reset_msec_clock is called.
    const clock_reader_fn old = g_reader;
    g_reader = reader ? reader : default_reader;
    return old;
}

clock_setter_fn set_clock_setter(clock_setter_fn setter) {
    const clock_setter_fn old = g_setter;
    g_setter = setter ? setter : default_setter;
    return old;
}

// The reading is milliseconds since 1970 modulo 2^32 and wraps about every 49.7 days, so readings
// should be compared by unsigned difference, not by size.
std::uint32_t msec_clock(timeval* now) {
    timeval tv{};
    g_reader(&tv);
    std::uint32_t reading = static_cast<std::uint32_t>(static_cast<std::uint64_t>(tv.tv_sec) * 1000u +
                                                       static_cast<std::uint64_t>(tv.tv_usec / 1000));
    if (!g_first_use) {
        // Unsigned, so it also works across the wrap. After 1000, a reading of 400 is 600 behind
        // and 1000 is returned again. A reading of 1500 gives 2^32 - 500, far above the limit, and
        // passes; so does a step back of 60 seconds or more.
        const std::uint32_t behind = g_last_reading - reading;
        if (behind >= 1 && behind <= CLOCK_STEP_BACK_MAX) reading = g_last_reading;
    }
    g_first_use = false;
    g_last_reading = reading;
    // The caller gets the time as read, even when the returned reading was held, so the two may
    // differ.
    if (now) *now = tv;
    return reading;
}

void msec_clock_store(std::uint32_t* out) {
    // The clock is read, and its last reading updated, even when out is null.
    const std::uint32_t reading = msec_clock(nullptr);
    if (out) *out = reading;
}

// Takes the unsigned difference of two readings. Values from 2^32 - 59999 upwards are really
// -59999 to -1, a start slightly later than the end, and count as no time elapsed.
std::uint32_t msec_elapsed_guard(std::uint32_t difference) {
    return difference >= 0xFFFFFFFFu - CLOCK_STEP_BACK_MAX + 1 ? 0 : difference;
}

void time_record_from(time_record* out, std::int64_t seconds, std::int64_t microseconds, int utc) {
    // Everything below can rely on zeroes: the zone names stay terminated after strncpy, and when
    // a look-up fails the record holds just the two time values.
    std::memset(out, 0, sizeof *out);
    out->tv_sec = seconds;
    out->tv_usec = microseconds;

    const std::time_t s = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&s, &local)) return;
    std::uint16_t flags = 0;
    // YMDS_ZONE_DST says that the local zone has daylight time at this instant and is set for UTC
    // records too. YMDS_DST, further down, says that the stamp itself is in daylight time, so only
    // local records get it.
    if (local.tm_isdst > 0) flags |= YMDS_ZONE_DST;
    if (local.tm_zone) std::strncpy(out->sLocalTZName, local.tm_zone, sizeof out->sLocalTZName - 1);
    // timezone is the standard offset of the zone localtime_r has just used.
    const std::int16_t zone_minutes = static_cast<std::int16_t>(::timezone / 60);
    // Standard offset in minutes, positive west of Greenwich. Daylight time is not included; it
    // shows only in the flags.
    out->iLocalWest = zone_minutes;

    std::tm b = local;
    if (utc) {
        if (!gmtime_r(&s, &b)) return;
        out->iMinutesWest = 0;
        // Four bytes, to take the terminator along.
        std::memcpy(out->sRecordTZName, "UTC", 4);
        flags |= YMDS_UTC;
    } else {
        out->iMinutesWest = zone_minutes;
        std::memcpy(out->sRecordTZName, out->sLocalTZName, sizeof out->sRecordTZName);
        if (local.tm_isdst > 0) flags |= YMDS_DST;
    }
    store_breakdown(&out->Ymds, b);
    out->Ymds.imills = static_cast<std::uint16_t>(flags | ((microseconds / 1000) & YMDS_MSEC_MASK));
    out->iJulianDay = static_cast<std::uint16_t>(b.tm_yday);
    out->iRelDay = day_number(b.tm_year, b.tm_yday);
}

// Reads the hook directly and not through msec_clock, so a clock that steps back is seen as it is.
void current_time_record(time_record* out, int utc) {
    timeval tv{};
    g_reader(&tv);
    time_record_from(out, tv.tv_sec, tv.tv_usec, utc);
}

void current_ymds(ymds_time* out, int utc) {
    time_record r;
    current_time_record(&r, utc);
    *out = r.Ymds;
}

// ---- construction and conversion -----------------------------------------------------

void tm_to_ymds(ymds_time* out, const std::tm* tm, unsigned milliseconds, int utc) {
    *out = ymds_time{};
    // Bits outside the mask are dropped, so an excess is not carried into the seconds and can't
    // disturb the flags.
    std::uint16_t mills = static_cast<std::uint16_t>(milliseconds & YMDS_MSEC_MASK);
    if (utc) mills |= YMDS_UTC;
    else if (tm->tm_isdst > 0) mills |= YMDS_DST | YMDS_ZONE_DST;
    out->imills = mills;
    store_breakdown(out, *tm);
}

void time_t_to_ymds(ymds_time* out, std::int64_t seconds, unsigned milliseconds, int utc) {
    const std::time_t s = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // An instant the library can't break down yields an all-zero stamp.
    if (!(utc ? gmtime_r(&s, &tm) : localtime_r(&s, &tm))) {
        *out = ymds_time{};
        return;
    }
    tm_to_ymds(out, &tm, milliseconds, utc);
}

// Returns -1 on failure, which is also the valid second before 1970. out is written only on
// success, so a caller who must tell the two apart can look there.
std::int64_t ymds_to_tm_time(const ymds_time* t, std::tm* out) {
    std::tm tm{};
    std::int64_t seconds = -1;
    if (is_utc(*t)) {
        seconds = utc_seconds(*t);
        // The seconds are known already; gmtime_r is needed for the normalised date, the weekday
        // and the day of the year.
        const std::time_t s = static_cast<std::time_t>(seconds);
        if (!gmtime_r(&s, &tm)) return -1;
    } else if (!local_instant(*t, &seconds, &tm)) {
        return -1;
    }
    if (out) *out = tm;
    return seconds;
}

std::int64_t ymds_to_time_t(const ymds_time* t, status_code* status) {
    if (status) *status = STATUS_OK;
    // A UTC stamp is pure arithmetic and needs no zone. A local one goes
    // through mktime, which itself refreshes the TZ setting (as if by
    // tzset), so no look-up of our own is added per call.
    if (is_utc(*t)) return utc_seconds(*t);
    return ymds_to_tm_time(t, nullptr);
}

void ymds_to_ymd(ymd_record* out, const ymds_time* in) {
    out->iyear = in->iyear;
    out->imon = in->imon;
    out->iday = in->iday;
    out->isec = static_cast<std::int32_t>(in->isec);
    // One word holds both parts: the milliseconds as microseconds in the low bits, the flags above
    // them from YMD_FLAGS_SHIFT on. ymd_to_ymds takes them apart in the same way.
    out->iusec = static_cast<std::uint32_t>(in->imills & YMDS_MSEC_MASK) * 1000u |
                 static_cast<std::uint32_t>(in->imills & YMDS_FLAGS_MASK) << YMD_FLAGS_SHIFT;
}

void ymd_to_ymds(ymds_time* out, const ymd_record* in) {
    out->iyear = static_cast<std::uint16_t>(in->iyear);
    out->imon = static_cast<std::uint16_t>(in->imon);
    out->iday = static_cast<std::uint16_t>(in->iday);
    out->isec = static_cast<std::uint32_t>(in->isec);
    // Microseconds below a whole millisecond are lost: 123456 becomes 123. The flags must be
    // masked off before the division.
    const std::uint32_t ms = ((in->iusec & YMD_USEC_MASK) / 1000u) & YMDS_MSEC_MASK;
    const std::uint32_t flags = (in->iusec >> YMD_FLAGS_SHIFT) & YMDS_FLAGS_MASK;
    out->imills = static_cast<std::uint16_t>(ms | flags);
}

void ymds_to_utc(ymds_time* out, const ymds_time* in, int minutes_west) {
    *out = *in;
    if (is_utc(*out)) return;
    // minutes_west is the standard offset, and daylight time counts as one hour less. With -60 and
    // the daylight flag the move is -120 minutes, so 12:00 becomes 10:00 UTC.
    int minutes = minutes_west;
    if (out->imills & YMDS_DST) {
        out->imills = static_cast<std::uint16_t>(out->imills & ~YMDS_DST);
        minutes -= 60;
    }
    // Flagged first, so that the move is calendar arithmetic: a local shift
    // would bend it at a daylight-saving change.
    out->imills = static_cast<std::uint16_t>(out->imills | YMDS_UTC);
    // A negative move passes through the unsigned parameter modulo 2^32; ymds_add_seconds turns it
    // back into a signed number when the day changes.
    ymds_add_seconds(static_cast<std::uint32_t>(minutes * 60), out);
}

status_code SetTimeYmds(const ymds_time* t) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(ymds_to_time_t(t, nullptr));
    value.tv_usec = static_cast<suseconds_t>(t->imills & YMDS_MSEC_MASK) * 1000;
    if (g_setter(&value) == 0) return STATUS_OK;
    // Saved at once, because run_as_root may change errno and this is the error to report if the
    // switch fails.
    const int first = errno;
    if (run_as_root() != STATUS_OK) return errno_status(first, 1, "SetTimeYmds()");
    // Second and last try, with root rights. Whatever it returns, run_as_operator follows before
    // the result is judged, so no path from here skips the switch back.
    const int again = g_setter(&value);
    const int again_errno = errno;
    const status_code back = run_as_operator();
    if (again == 0 && back == STATUS_OK) return STATUS_OK;
    // Also reached when the clock was set but the switch back failed; errno then belongs to
    // run_as_operator.
    return errno_status(again != 0 ? again_errno : errno, 1, "SetTimeYmds()");
}

std::int32_t hms_to_seconds(std::int16_t hours, std::int16_t minutes, std::int16_t seconds) {
    // Widened before multiplying: 32767 hours alone are 117,961,200 seconds, and the sum for any
    // 16-bit fields fits 32 bits. Negative fields simply subtract.
    return static_cast<std::int32_t>(hours) * 3600 + static_cast<std::int32_t>(minutes) * 60 + seconds;
}

void seconds_to_dhms(std::uint32_t seconds, std::uint16_t* days, std::uint16_t* hours,
                     std::uint16_t* minutes, std::uint16_t* secs) {
    // Each output may be null. 93784 seconds give 1 day, 2 hours, 3 minutes and 4 seconds. The
    // largest input is 49710 days, which fits 16 bits.
    if (days) *days = static_cast<std::uint16_t>(seconds / 86400);
    if (hours) *hours = static_cast<std::uint16_t>((seconds / 3600) % 24);
    if (minutes) *minutes = static_cast<std::uint16_t>((seconds / 60) % 60);
    if (secs) *secs = static_cast<std::uint16_t>(seconds % 60);
}

std::uint32_t expand_year2(std::uint32_t year) {
    // 50-99 become 1950-1999 and 0-49 become 2000-2049. 100 is accepted as 2000, as from a count
    // of years since 1900; larger values give 0.
    if (year > 100) return 0;
    return year >= 50 ? 1900 + year : 2000 + year;
}

int yday_to_month_day(int year, int yday, int* month, int* day) {
    static constexpr int k_first[2][12] = {
        {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
    };
    // Both yday and the month returned count from 0, the day from 1. Day 59 is 1 March in a common
    // year and 29 February in a leap year.
    const int* first = k_first[is_leap(year) ? 1 : 0];
    // Largest month whose first day is not after yday (month 0 when none).
    int lo = 0, hi = 11, m = 0, d = 0;
    bool exact = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (first[mid] == yday) {
            m = mid;
            exact = true;
            break;
        }
        if (first[mid] < yday) {
            m = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (exact) {
        d = 1;
    } else {
        // Builds the day from steps 16, 8, 4, 2 and 1. In a common year yday 45 has m = 1 (first
        // day 31) and adds 8, 4, 2 and 1: 15 February. A yday past the year ends at 31, the sum of
        // all steps; a negative one leaves 0 for the day.
        for (int step = 16; step >= 1; step /= 2)
            if (first[m] + d + step - 1 <= yday) d += step;
    }
    if (month) *month = m;
    if (day) *day = d;
    return d;
}

// ---- arithmetic and comparison ------------------------------------------------------

void ymds_shift(std::int32_t seconds, ymds_time* t) {
    if (is_utc(*t)) {
        // Summed in 64 bits, so no shift can overflow here.
        store_utc_seconds(t, utc_seconds(*t) + seconds);
        return;
    }
    // A local stamp: whole days move the date and keep the time of day
    // across a change of daylight saving time; what is left of a day is
    // elapsed time from the instant reached, so that an hour later is
    // 03:30 after 01:30 on the night the clocks go forward.
    const std::int32_t days = seconds / static_cast<std::int32_t>(SECONDS_PER_DAY);
    // Days and rest have the sign of seconds: -90000 is one day back and then 3600 seconds back.
    const std::int32_t rest = seconds % static_cast<std::int32_t>(SECONDS_PER_DAY);
    // Works on a copy, so *t stays unchanged if a conversion fails.
    ymds_time w = *t;
    if (days != 0) {
        std::int64_t year = 0;
        unsigned month = 0, day = 0;
        time_detail::civil_from_days(time_detail::days_from_civil(w.iyear, w.imon, w.iday) + days, &year, &month,
                                     &day);
        w.iyear = static_cast<std::uint16_t>(year);
        w.imon = static_cast<std::uint16_t>(month);
        w.iday = static_cast<std::uint16_t>(day);
    }
    std::int64_t s = 0;
    std::tm result{};
    // Needed even when no whole day is moved, because the rest is added to the instant and not to
    // the wall-clock time.
    if (!local_instant(w, &s, &result)) return;
    if (rest != 0) {
        const std::time_t moved = static_cast<std::time_t>(s + rest);
        if (!localtime_r(&moved, &result)) return;
    }
    store_breakdown(t, result);
}

void ymds_add_seconds(std::uint32_t seconds, ymds_time* t) {
    // A negative move arrives as its value modulo 2^32. From 43200, -7200 wraps to 36000 and stays
    // within the day; from 3600 it gives a huge sum and goes to ymds_shift as -7200.
    const std::uint32_t sum = t->isec + seconds;
    // Within the day a UTC stamp just adds; a local one may cross a change
    // of daylight saving time there too, so it moves by elapsed time.
    if (sum < 86400u && (is_utc(*t) || seconds == 0)) t->isec = sum;
    else ymds_shift(static_cast<std::int32_t>(seconds), t);
}

void ymds_add_msec(std::int32_t milliseconds, ymds_time* t) {
    std::int32_t s = milliseconds / 1000;
    // The remainder has the sign of the input, so a single borrow or carry is enough. Adding -1500
    // to a stamp with 200 ms gives s = -1 and m = -300, then s = -2 and m = 700.
    std::int32_t m = milliseconds % 1000 + (t->imills & YMDS_MSEC_MASK);
    if (m < 0) {
        s -= 1;
        m += 1000;
    } else if (m > 999) {
        s += 1;
        m -= 1000;
    }
    t->imills = static_cast<std::uint16_t>((t->imills & ~YMDS_MSEC_MASK) | (m & YMDS_MSEC_MASK));
    ymds_add_seconds(static_cast<std::uint32_t>(s), t);
}

namespace {
template <class T>
int order(T a, T b) {
    // Compares instead of subtracting, so that neither unsigned wrap nor signed overflow can turn
    // the sign round.
    return a < b ? -1 : (a > b ? 1 : 0);
}
}  // namespace

int ymds_compare(const ymds_time* a, const ymds_time* b) {
    // Fields are compared as written, from year to second. Flags are ignored and no zone is
    // applied, so the order is meaningful only for stamps of one reference.
    if (int r = order(a->iyear, b->iyear)) return r;
    if (int r = order(a->imon, b->imon)) return r;
    if (int r = order(a->iday, b->iday)) return r;
    return order(a->isec, b->isec);
}

int ymds_compare_msec(const ymds_time* a, const ymds_time* b) {
    if (int r = ymds_compare(a, b)) return r;
    return order(a->imills & YMDS_MSEC_MASK, b->imills & YMDS_MSEC_MASK);
}

int ymd_compare(const ymd_record* a, const ymd_record* b) {
    if (int r = order(a->iyear, b->iyear)) return r;
    if (int r = order(a->imon, b->imon)) return r;
    if (int r = order(a->iday, b->iday)) return r;
    if (int r = order(a->isec, b->isec)) return r;
    // The mask keeps the flags in the upper bits of iusec from deciding the order.
    return order(a->iusec & YMD_USEC_MASK, b->iusec & YMD_USEC_MASK);
}

std::int32_t ymds_diff_seconds(const ymds_time* a, const ymds_time* b) {
    if (a->iyear == b->iyear && a->imon == b->imon && a->iday == b->iday)
        return static_cast<std::int32_t>(static_cast<std::int64_t>(a->isec) - b->isec);
    // Pairs this far apart get the limit without any conversion, with the sign of the difference.
    const int years = static_cast<int>(a->iyear) - b->iyear;
    if (years > 2) return YMDS_DIFF_SECONDS_LIMIT;
    if (years < -2) return -YMDS_DIFF_SECONDS_LIMIT;
    std::int64_t sa = 0, sb = 0;
    // Two UTC stamps need no zone; a mixed pair keeps the wall-clock reading
    // of both, as callers compare stamps of one reference.
    if (is_utc(*a) && is_utc(*b)) {
        sa = utc_seconds(*a);
        sb = utc_seconds(*b);
    } else {
        std::tm ta = wall_tm(*a, (a->imills & YMDS_DST) ? 1 : 0);
        std::tm tb = wall_tm(*b, (b->imills & YMDS_DST) ? 1 : 0);
        local_seconds(&ta, &sa);
        local_seconds(&tb, &sb);
    }
    // Clamped while still 64 bits wide, so the narrowing below can't change the sign.
    std::int64_t d = sa - sb;
    if (d > YMDS_DIFF_SECONDS_LIMIT) d = YMDS_DIFF_SECONDS_LIMIT;
    if (d < -YMDS_DIFF_SECONDS_LIMIT) d = -YMDS_DIFF_SECONDS_LIMIT;
    return static_cast<std::int32_t>(d);
}

std::int32_t ymds_diff_msec(const ymds_time* a, const ymds_time* b) {
    std::int64_t s = ymds_diff_seconds(a, b);
    std::int64_t m = static_cast<std::int64_t>(a->imills & YMDS_MSEC_MASK) - (b->imills & YMDS_MSEC_MASK);
    // Brings both parts to the same sign. From 8.900 to 10.100 seconds s is 2 and m is -800, which
    // become 1 and 200, so the result is 1200.
    if (s > 0 && m < 0) {
        s -= 1;
        m += 1000;
    } else if (m > 0 && s < 0) {
        s += 1;
        m -= 1000;
    }
    // The largest magnitude let through is 1,814,399,999 ms, which fits 32 bits; a longer span
    // returns the limit.
    if (s > 1'814'399) return YMDS_DIFF_MSEC_LIMIT;
    if (s < -1'814'399) return -YMDS_DIFF_MSEC_LIMIT;
    return static_cast<std::int32_t>(s * 1000 + m);
}

// ---- texts ----------------------------------------------------------------------------

const char* month_abbrev(int month) { return month >= 1 && month <= 12 ? k_months[month - 1] : "xxx"; }

char* date_text(char* buffer, std::size_t size, int year, int month, int day) {
    char date[DATE_TEXT_SIZE];
    date_into(date, year, month, day);
    // date_into needs a full-size buffer, so the text goes through a local one and is cut to the
    // caller's size here.
    return put_text(buffer, size, date, DATE_TEXT_SIZE - 1);
}

char* hms_text(char* buffer, std::size_t size, std::int32_t seconds) {
    char text[16];
    hms_into(text, sizeof text, seconds);
    return put_text(buffer, size, text, HMS_TEXT_SIZE - 1);
}

char* hms_msec_text(char* buffer, std::size_t size, std::int32_t seconds, std::uint16_t milliseconds) {
    char text[24];
    hms_into(text, sizeof text, seconds);
    msec_into(text + std::strlen(text), 8, milliseconds);
    return put_text(buffer, size, text, HMS_MSEC_TEXT_SIZE - 1);
}

char* hm_text(char* buffer, std::size_t size, std::int32_t seconds) {
    char text[16];
    hm_into(text, sizeof text, seconds);
    return put_text(buffer, size, text, HM_TEXT_SIZE - 1);
}

char* dhm_text(char* buffer, std::size_t size, std::int32_t seconds) {
    char text[24];
    // 93784 seconds read " 1D 02:03"; the seconds are dropped.
    if (seconds < 0 || seconds > DHM_MAX) std::snprintf(text, sizeof text, " *D **:**");
    else
        std::snprintf(text, sizeof text, "%2dD %02d:%02d", seconds / 86400, (seconds / 3600) % 24,
                      (seconds / 60) % 60);
    return put_text(buffer, size, text, DHM_TEXT_SIZE - 1);
}

char* ymds_text(char* buffer, std::size_t size, const ymds_time* t) {
    // The text doesn't say whether the stamp is UTC or local; zone_text supplies that separately.
    return stamp_text(buffer, size, t->isec, 0, t->iyear, t->imon, t->iday, clock_part::hms);
}

char* ymds_msec_text(char* buffer, std::size_t size, const ymds_time* t) {
    return stamp_text(buffer, size, t->isec, t->imills & YMDS_MSEC_MASK, t->iyear, t->imon, t->iday,
                      clock_part::hms_msec);
}

char* ymds_hm_text(char* buffer, std::size_t size, const ymds_time* t) {
    return stamp_text(buffer, size, t->isec, 0, t->iyear, t->imon, t->iday, clock_part::hm);
}

char* ymd_record_text(char* buffer, std::size_t size, const ymd_record* t) {
    return stamp_text(buffer, size, t->isec, 0, t->iyear, t->imon, t->iday, clock_part::hms);
}

char* ymd_record_msec_text(char* buffer, std::size_t size, const ymd_record* t) {
    // The flags are masked off before the division. Microseconds of a full second or more would
    // show as ".***".
    return stamp_text(buffer, size, t->isec, (t->iusec & YMD_USEC_MASK) / 1000, t->iyear, t->imon, t->iday,
                      clock_part::hms_msec);
}

char* ymd_record_hm_text(char* buffer, std::size_t size, const ymd_record* t) {
    return stamp_text(buffer, size, t->isec, 0, t->iyear, t->imon, t->iday, clock_part::hm);
}

char* zone_text(char* out, const char* zone_name, std::int32_t minutes_west, std::uint16_t flags) {
    // out must hold ZONE_TEXT_SIZE bytes. The zero fill terminates every text written below, as
    // the copies bring no terminator of their own.
    std::memset(out, 0, ZONE_TEXT_SIZE);
    // The UTC flag wins over a zone name that is passed along.
    if (flags & YMDS_UTC) {
        std::memcpy(out, "UTC", 3);
        return out;
    }
    std::size_t n = 0;
    if (zone_name) {
        // Graphic characters only: a blank or a control character ends it.
        while (n < ZONE_TEXT_SIZE - 1 && zone_name[n] > ' ' && zone_name[n] < 127) {
            out[n] = zone_name[n];
            ++n;
        }
    }
    if (n > 0) return out;
    // The sign turns round, since the text counts east as positive: 300 minutes west reads "-05"
    // and -60 reads "+01". Odd minutes are dropped, so -330 reads "+05".
    const int hours = -(minutes_west / 60);
    if (hours >= -17 && hours <= 17) std::snprintf(out, ZONE_TEXT_SIZE, "%+03d", hours);
    else std::memcpy(out, "???", 3);
    return out;
}

// ---- parsers ----------------------------------------------------------------------------

int month_from_abbrev(const char* text) {
    if (!text) return 0;
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        // Only the first three characters count, in either case, so "March" is 3. A shorter text
        // differs at its terminator, which ends the loop before anything beyond it is read.
        for (int i = 0; i < 3 && same; ++i) {
            char c = text[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            same = c == k_months[m][i];
        }
        if (same) return m + 1;
    }
    return 0;
}

std::int32_t parse_hms(const char* text) {
    words w;
    split_words(text, 15, false, &w);
    // Fields count from the left and missing ones are 0: "1:30" is 5400 seconds and "90" is 90
    // hours. No range is checked, so minutes above 59 simply add up.
    const std::uint64_t s = word_number(w.word[0]) * 3600 + word_number(w.word[1]) * 60 + word_number(w.word[2]);
    // Keeping the low 32 bits brings the sign back: "-1" gives -3600.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
}

std::int32_t parse_dhms(const char* text) {
    words w;
    // With the day mark, "2D 03:04:05" gives ((2 * 24 + 3) * 60 + 4) * 60 + 5 = 183845. The first
    // word is days even without a D, so "03:04:05" is 3 days, 4 hours and 5 minutes.
    split_words(text, 15, true, &w);
    const std::uint64_t s =
        ((word_number(w.word[0]) * 24 + word_number(w.word[1])) * 60 + word_number(w.word[2])) * 60 +
        word_number(w.word[3]);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
}

void parse_ymds_text(const char* text, ymds_time* out) {
    words w;
    split_words(text, 30, false, &w);
    // Too few words clear date and time, and a null text ends here too. imills isn't written on
    // either path, so the caller must set it.
    if (w.count < 6) {
        out->isec = 0;
        out->iyear = out->imon = out->iday = 0;
        return;
    }
    // Reads the layout ymds_text writes: "12:34:56  5 MAR 2024" gives 45296 seconds, day 5, month
    // 3, year 2024. Values are narrowed without a range check, and further words are ignored.
    const std::uint64_t s = word_number(w.word[0]) * 3600 + word_number(w.word[1]) * 60 + word_number(w.word[2]);
    out->isec = static_cast<std::uint32_t>(s);
    out->iday = static_cast<std::uint16_t>(word_number(w.word[3]));
    // An unknown month name gives 0 while the other fields are still filled, so a caller can
    // detect it by imon.
    out->imon = static_cast<std::uint16_t>(month_from_abbrev(w.word[4]));
    out->iyear = static_cast<std::uint16_t>(word_number(w.word[5]));
}
