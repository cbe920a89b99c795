// Time stamps: conversions under several zones (with daylight-saving
// changes), UTC arithmetic, differences, texts and parsers, the millisecond
// clock and the clock setter. Expected instants are fixed epoch values
// (date -u -d ... +%s), not computed by the code under test. No test reads
// or sets the host clock: both are injected.
#include "services/times.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ipc_fixture.h"

namespace {

constexpr const char* TZ_UTC = "UTC0";
// POSIX zone strings carry their own rules, so the tests do not depend on the host's zone files.
// The number is hours west of UTC, so CET-1 lies one hour east. Daylight time here runs from the
// last Sunday in March, at 02:00 by default, to the last Sunday in October at 03:00.
constexpr const char* TZ_CET = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* TZ_EST = "EST5EDT,M3.2.0,M11.1.0";

ymds_time stamp(int y, int mo, int d, int h, int mi, int s, std::uint16_t mills = 0) {
    ymds_time t{};
    t.iyear = static_cast<std::uint16_t>(y);
    t.imon = static_cast<std::uint16_t>(mo);
    t.iday = static_cast<std::uint16_t>(d);
    t.isec = static_cast<std::uint32_t>((h * 60 + mi) * 60 + s);
    t.imills = mills;
    return t;
}

// Shows all the fields, so comparing two of these texts compares whole stamps, and a failure
// prints both in readable form. The last part is in hex to keep the flag bits legible.
std::string show(const ymds_time& t) {
    char b[64];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %05u s mills 0x%04x", t.iyear, t.imon, t.iday, t.isec, t.imills);
    return b;
}

// Every case sets its zone; the process's TZ comes back afterwards.
class TimesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Kept apart from the value, because an unset TZ and an empty one are different and must
        // be put back as they were. The value is copied since a later setenv may invalidate what
        // getenv returned.
        had_tz_ = tz != nullptr;
        if (tz) old_tz_ = tz;
    }
    void TearDown() override {
        if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    static void use_tz(const char* tz) {
        setenv("TZ", tz, 1);
        // localtime_r is not required to reread TZ, so the new zone takes effect reliably through
        // tzset.
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string old_tz_;
};

// ---- conversions --------------------------------------------------------------

struct to_time_case {
    const char* tz;
    ymds_time t;
    std::int64_t expected;
    const char* what;
};

// At fall back the same 02:30 in CET gives 1729989000 with the daylight flag and 3600 more without
// it. 02:30 on 31 March lies in the skipped hour; it is read with the daylight offset of two hours
// and becomes 00:30 UTC, 1800 s before the change at 01:00 UTC.
TEST_F(TimesTest, YmdsToTimeTGivesSecondsSince1970InEveryZone) {
    const std::vector<to_time_case> cases = {
        // A UTC stamp is UTC whatever the zone: before the fix it came out
        // shifted by the zone's standard offset.
        {TZ_UTC, stamp(2024, 7, 1, 12, 0, 0, YMDS_UTC), 1719835200, "UTC stamp, UTC zone"},
        {TZ_CET, stamp(2024, 7, 1, 12, 0, 0, YMDS_UTC | YMDS_ZONE_DST), 1719835200, "UTC stamp, CET"},
        {TZ_EST, stamp(2024, 7, 1, 12, 0, 0, YMDS_UTC | YMDS_ZONE_DST), 1719835200, "UTC stamp, EST5EDT"},
        {TZ_CET, stamp(2024, 3, 31, 0, 0, 0, YMDS_UTC), 1711843200, "UTC stamp on a change day"},
        {TZ_EST, stamp(2000, 2, 29, 12, 34, 56, YMDS_UTC | 999), 951827696, "milliseconds ignored"},
        {TZ_CET, stamp(2038, 1, 19, 3, 14, 8, YMDS_UTC), 2147483648LL, "past 2^31"},
        // Local stamps.
        {TZ_CET, stamp(2024, 7, 1, 14, 0, 0, YMDS_DST | YMDS_ZONE_DST), 1719835200, "CEST"},
        {TZ_CET, stamp(2024, 7, 1, 14, 0, 0), 1719835200, "CEST, daylight flag missing"},
        {TZ_CET, stamp(2024, 1, 1, 1, 0, 0), 1704067200, "CET"},
        {TZ_EST, stamp(2024, 7, 1, 8, 0, 0, YMDS_DST | YMDS_ZONE_DST), 1719835200, "EDT"},
        {TZ_EST, stamp(2023, 12, 31, 19, 0, 0), 1704067200, "EST"},
        {TZ_UTC, stamp(2024, 7, 1, 12, 0, 0, YMDS_DST), 1719835200, "daylight flag in a zone without"},
        // The repeated hour of a fall-back change: the daylight flag decides.
        {TZ_CET, stamp(2024, 10, 27, 2, 30, 0, YMDS_DST | YMDS_ZONE_DST), 1729989000, "02:30 CEST"},
        {TZ_CET, stamp(2024, 10, 27, 2, 30, 0), 1729992600, "02:30 CET"},
        {TZ_EST, stamp(2024, 11, 3, 1, 30, 0, YMDS_DST | YMDS_ZONE_DST), 1730611800, "01:30 EDT"},
        {TZ_EST, stamp(2024, 11, 3, 1, 30, 0), 1730615400, "01:30 EST"},
        // A missing hour converts once more with the state mktime found.
        {TZ_CET, stamp(2024, 3, 31, 2, 30, 0), 1711845000, "02:30 that does not exist"},
    };
    for (const auto& c : cases) {
        use_tz(c.tz);
        status_code st = 0;
        EXPECT_EQ(ymds_to_time_t(&c.t, &st), c.expected) << c.what << " in " << c.tz;
        EXPECT_EQ(st, STATUS_OK);
        std::tm tm{};
        EXPECT_EQ(ymds_to_tm_time(&c.t, &tm), c.expected) << c.what;
    }
}

TEST_F(TimesTest, StampsRoundTripAroundEveryChange) {
    struct zone_change {
        const char* tz;
        std::int64_t at;  // the change instant, UTC
    };
    const zone_change changes[] = {
        {TZ_CET, 1711846800},  // 2024-03-31 01:00 UTC, spring forward
        {TZ_CET, 1729990800},  // 2024-10-27 01:00 UTC, fall back
        {TZ_EST, 1710054000},  // 2024-03-10 07:00 UTC
        {TZ_EST, 1730613600},  // 2024-11-03 06:00 UTC
        {TZ_UTC, 1711846800},
    };
    for (const auto& ch : changes) {
        use_tz(ch.tz);
        // Three hours either side in quarter-hour steps give 25 instants per change, tried both as
        // a UTC and as a local stamp. Around a fall back two instants an hour apart share one
        // wall-clock time, and the daylight flag in the stamp is what lets the conversion return
        // the right one.
        for (std::int64_t t = ch.at - 3 * 3600; t <= ch.at + 3 * 3600; t += 900) {
            for (int utc = 0; utc <= 1; ++utc) {
                ymds_time y{};
                time_t_to_ymds(&y, t, 123, utc);
                EXPECT_EQ(y.imills & YMDS_MSEC_MASK, 123);
                EXPECT_EQ((y.imills & YMDS_UTC) != 0, utc == 1);
                EXPECT_EQ(ymds_to_time_t(&y, nullptr), t) << ch.tz << " utc=" << utc << " " << show(y);
            }
        }
    }
}

TEST_F(TimesTest, TmToYmdsFlags) {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 6;
    tm.tm_mday = 1;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    tm.tm_isdst = 1;
    ymds_time t{};
    tm_to_ymds(&t, &tm, 0x7FF, 0);  // bits above 9 of the milliseconds are dropped
    EXPECT_EQ(t.imills, 0x3FF | YMDS_DST | YMDS_ZONE_DST);
    EXPECT_EQ(t.isec, 14u * 3600 + 5 * 60 + 6);
    EXPECT_EQ(t.iyear, 2024);
    EXPECT_EQ(t.imon, 7);
    EXPECT_EQ(t.iday, 1);
    // With the UTC argument set, tm_isdst is ignored although it is still 1: the stamp gets
    // neither daylight flag here.
    tm_to_ymds(&t, &tm, 5, 1);
    EXPECT_EQ(t.imills, 5 | YMDS_UTC);
    tm.tm_isdst = 0;
    tm_to_ymds(&t, &tm, 5, 0);
    EXPECT_EQ(t.imills, 5);
}

TEST_F(TimesTest, YmdRecordCarriesMicrosecondsAndFlags) {
    // 0x0C7B is 0xC00 for the two flags and 0x7B for 123 ms. In the record the milliseconds become
    // microseconds, so the flags move up to bits 20 and 21, clear of the 20 bits that the largest
    // value, 999999, needs.
    const ymds_time in = stamp(2024, 2, 29, 23, 59, 59, 0x0C7B);  // 123 ms, UTC and daylight flags
    ymd_record r{};
    ymds_to_ymd(&r, &in);
    EXPECT_EQ(r.iyear, 2024);
    EXPECT_EQ(r.imon, 2);
    EXPECT_EQ(r.iday, 29);
    EXPECT_EQ(r.isec, 86399);
    EXPECT_EQ(r.iusec & YMD_USEC_MASK, 123000u);
    EXPECT_EQ(r.iusec >> 20, 0x3u);  // bits 20 and 21
    ymds_time back{};
    ymd_to_ymds(&back, &r);
    EXPECT_EQ(back.imills, 0x0C7B);
    EXPECT_EQ(std::memcmp(&back, &in, sizeof in), 0);

    // Keeps the flag bits and replaces just the microseconds. 999999 / 1000 gives 999; rounding
    // would give 1000, which is not a valid millisecond count.
    r.iusec = (r.iusec & ~YMD_USEC_MASK) | 999999;  // truncated, not rounded
    ymd_to_ymds(&back, &r);
    EXPECT_EQ(back.imills & YMDS_MSEC_MASK, 999);
}

// ---- time records ---------------------------------------------------------------------

struct record_case {
    const char* tz;
    int utc;
    ymds_time expected;
    const char* zone;
    const char* label;
    // Minutes west of UTC in standard time, so east is negative and daylight time makes no
    // difference: CEST is two hours ahead of UTC, yet the row has -60. This offset belongs to the
    // stamp and is 0 for a UTC record, while local_west keeps the zone's offset in both.
    int minutes_west;
    int local_west;
};

TEST_F(TimesTest, TimeRecordDescribesTheInstantAndItsZone) {
    const std::int64_t when = 1719835200;  // 2024-07-01 12:00:00 UTC, day 182 of a leap year
    const std::vector<record_case> cases = {
        {TZ_CET, 1, stamp(2024, 7, 1, 12, 0, 0, 250 | YMDS_UTC | YMDS_ZONE_DST), "CEST", "UTC", 0, -60},
        {TZ_CET, 0, stamp(2024, 7, 1, 14, 0, 0, 250 | YMDS_DST | YMDS_ZONE_DST), "CEST", "CEST", -60, -60},
        {TZ_EST, 0, stamp(2024, 7, 1, 8, 0, 0, 250 | YMDS_DST | YMDS_ZONE_DST), "EDT", "EDT", 300, 300},
        {TZ_EST, 1, stamp(2024, 7, 1, 12, 0, 0, 250 | YMDS_UTC | YMDS_ZONE_DST), "EDT", "UTC", 0, 300},
        {TZ_UTC, 0, stamp(2024, 7, 1, 12, 0, 0, 250), "UTC", "UTC", 0, 0},
    };
    for (const auto& c : cases) {
        use_tz(c.tz);
        time_record r;
        // Filling the record with 0xA5 exposes bytes that the function leaves unset; the gaps
        // between the fields, checked below, must come out as zero.
        std::memset(&r, 0xA5, sizeof r);
        time_record_from(&r, when, 250999, c.utc);
        EXPECT_EQ(std::memcmp(&r.Ymds, &c.expected, sizeof c.expected), 0) << c.tz << " " << show(r.Ymds);
        EXPECT_STREQ(r.sLocalTZName, c.zone);
        EXPECT_STREQ(r.sRecordTZName, c.label);
        EXPECT_EQ(r.tv_sec, when);
        EXPECT_EQ(r.tv_usec, 250999);
        EXPECT_EQ(r.iMinutesWest, c.minutes_west) << c.tz;
        EXPECT_EQ(r.iLocalWest, c.local_west) << c.tz;
        // This day count starts at 0: 31 + 29 + 31 + 30 + 31 + 30 = 182 days come before 1 July in
        // a leap year. The relative day below is 19905 + 17 = 19922.
        EXPECT_EQ(r.iJulianDay, 182);
        EXPECT_EQ(r.iRelDay, static_cast<std::uint32_t>(when / 86400 + 17));
        const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
        for (int i : {28, 29, 30, 31, 58, 59, 60, 61, 62, 63}) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST_F(TimesTest, DayNumberCountsDaysFrom1970Plus17) {
    use_tz(TZ_UTC);
    // Independent count: day number = days since 1970 + 17.
    for (std::int64_t t : {0LL, 86399LL, 951782400LL, 951868800LL, 978307200LL, 4102444800LL}) {
        time_record r;
        time_record_from(&r, t, 0, 1);
        EXPECT_EQ(r.iRelDay, static_cast<std::uint32_t>(t / 86400 + 17)) << t;
    }
    // The year counts from 1900 and the day of the year from 0, as in a tm, so (70, 0) is 1
    // January 1970.
    EXPECT_EQ(day_number(70, 0), 17u);
}

int g_fake_sec = 0;
int g_fake_usec = 0;
int fake_reader(timeval* now) {
    now->tv_sec = g_fake_sec;
    now->tv_usec = g_fake_usec;
    return 0;
}

TEST_F(TimesTest, CurrentTimeComesFromTheClockReader) {
    use_tz(TZ_CET);
    g_fake_sec = 1719835200;
    g_fake_usec = 7000;
    const clock_reader_fn old = set_clock_reader(fake_reader);
    ymds_time t{};
    current_ymds(&t, 1);
    time_record r;
    current_time_record(&r, 0);
    set_clock_reader(old);
    EXPECT_EQ(show(t), show(stamp(2024, 7, 1, 12, 0, 0, 7 | YMDS_UTC | YMDS_ZONE_DST)));
    EXPECT_EQ(show(r.Ymds), show(stamp(2024, 7, 1, 14, 0, 0, 7 | YMDS_DST | YMDS_ZONE_DST)));
}

// ---- the millisecond clock --------------------------------------------------------------

class MsecClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = set_clock_reader(fake_reader);
        // msec_clock remembers its last reading between calls, so without this reset a test that
        // starts slightly earlier could be held at a value from the test before.
        time_detail::reset_msec_clock();
    }
    void TearDown() override {
        set_clock_reader(old_);
        time_detail::reset_msec_clock();
    }
    static std::uint32_t at(int sec, int usec) {
        g_fake_sec = sec;
        g_fake_usec = usec;
        return msec_clock(nullptr);
    }
    clock_reader_fn old_ = nullptr;
};

// A reading less than 60,000 ms behind the last one is held, and one further back is followed.
// From r0, 30 s back repeats r0. From r0 + 10, going back 120 s is followed and becomes the new
// last reading, so 1 ms behind that is held again and exactly 60,000 ms is followed. The order of
// the calls matters, as they build on one another.
TEST_F(MsecClockTest, SmallStepBackHoldsLargeOneFollows) {
    const int t0 = 1711843200;
    const std::uint32_t r0 = at(t0, 0);
    EXPECT_EQ(r0, static_cast<std::uint32_t>(1711843200000ULL));
    EXPECT_EQ(at(t0 - 30, 0), r0) << "set back 30 s: the last reading stays";
    EXPECT_EQ(at(t0, 0), r0);
    EXPECT_EQ(at(t0, 10000), r0 + 10) << "passed the last reading again";
    EXPECT_EQ(at(t0 - 120, 10000), r0 + 10 - 120000) << "set back two minutes: followed at once";
    EXPECT_EQ(at(t0 - 120, 9000), r0 + 10 - 120000) << "1 ms behind";
    EXPECT_EQ(at(t0 - 180, 10000), r0 + 10 - 180000) << "exactly 60,000 ms behind is followed";

    timeval now{};
    g_fake_sec = t0 - 400;
    g_fake_usec = 1500;
    // now receives the time as read, microseconds included, while the stored clock value has 1500
    // us cut down to 1 ms.
    msec_clock(&now);
    EXPECT_EQ(now.tv_sec, t0 - 400);
    EXPECT_EQ(now.tv_usec, 1500);
    std::uint32_t stored = 0;
    msec_clock_store(&stored);
    EXPECT_EQ(stored, static_cast<std::uint32_t>((static_cast<std::uint64_t>(t0) - 400) * 1000 + 1));
}

TEST_F(MsecClockTest, ReadingsWrapModulo2To32) {
    // 4294967 s is just below 2^32 ms; the next second wraps to a small
    // reading, which is a step forward and must be followed.
    const std::uint32_t before = at(4294967, 290000);
    // 4294967290 ms is 6 below 2^32, so 10 ms later the counter reads 4. The step has to be judged
    // by the difference modulo 2^32, which is 10, and not by comparing the two readings.
    EXPECT_EQ(before, 4294967290u);
    EXPECT_EQ(at(4294967, 300000), 4u);
    EXPECT_EQ(at(4294967, 299000), 4u) << "1 ms back across the wrap still holds";
}

// The argument is an unsigned difference, so a small step back shows up just below 2^32. The top
// 59,999 values, -59,999 to -1 when read as signed, give 0, while -60,000 passes unchanged. This
// is the same limit that msec_clock keeps.
TEST(MsecElapsedGuard, SmallNegativeDifferencesCountZero) {
    const struct {
        std::uint32_t in, out;
    } cases[] = {{0, 0}, {1, 1}, {59999, 59999}, {0x7FFFFFFF, 0x7FFFFFFF},
                 {0xFFFFFFFFu - 59999, 0xFFFFFFFFu - 59999},  // 60,000 behind
                 {0xFFFFFFFFu - 59998, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) EXPECT_EQ(msec_elapsed_guard(c.in), c.out) << c.in;
}

// ---- setting the clock -----------------------------------------------------------------------

timeval g_set_value{};
int g_set_calls = 0;
int g_set_failures = 0;  // calls that fail with EPERM before the setter accepts
int fake_setter(const timeval* value) {
    ++g_set_calls;
    if (g_set_failures > 0) {
        --g_set_failures;
        errno = EPERM;
        return -1;
    }
    g_set_value = *value;
    return 0;
}

TEST_F(TimesTest, SetTimeYmdsSetsTheInstantOfAUtcStamp) {
    use_tz(TZ_CET);
    const clock_setter_fn old = set_clock_setter(fake_setter);
    g_set_calls = 0;
    g_set_failures = 0;
    const ymds_time t = stamp(2024, 7, 1, 12, 0, 0, 250 | YMDS_UTC | YMDS_ZONE_DST);
    const status_code st = SetTimeYmds(&t);
    set_clock_setter(old);
    EXPECT_EQ(st, STATUS_OK);
    EXPECT_EQ(g_set_calls, 1);
    // Not off by the zone's hour: the host clock takes true UTC.
    EXPECT_EQ(g_set_value.tv_sec, 1719835200);
    EXPECT_EQ(g_set_value.tv_usec, 250000);
}

// The refused path changes the process's identity: it runs in a child.
TEST_F(TimesTest, SetTimeYmdsRefusedTwiceGivesTheErrnoStatus) {
    // Expectations that fail in the child would not reach the parent, so the lambda reports by its
    // return value: 1 to 3 name the check that failed and 0 means success.
    const int pid = nalo_test::fork_child([] {
        user_lib_init();
        set_clock_setter(fake_setter);
        g_set_calls = 0;
        g_set_failures = 2;
        const ymds_time t = stamp(2024, 7, 1, 12, 0, 0, YMDS_UTC);
        const status_code st = SetTimeYmds(&t);
        if (!is_errno_status(st, EPERM)) return 1;
        if (status_slot(st) == 0) return 2;  // carries "SetTimeYmds()"
        if (g_set_calls < 1 || g_set_calls > 2) return 3;
        return 0;
    });
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
}

// ---- arithmetic -------------------------------------------------------------------------------

struct shift_case {
    const char* tz;
    ymds_time start;
    std::int32_t seconds;
    ymds_time expected;
    const char* what;
};

TEST_F(TimesTest, ShiftUsesCalendarArithmeticForUtcStamps) {
    // Both flag sets must come back unchanged, since ymds_shift moves the date and the seconds but
    // leaves imills alone. Many UTC rows cross a change of the zone to show that it has no
    // influence: 23:30 plus three hours is 02:30 even on a date when local clocks skip that time.
    const std::uint16_t U = YMDS_UTC;
    const std::uint16_t UZ = YMDS_UTC | YMDS_ZONE_DST;
    const std::vector<shift_case> cases = {
        // Through local time this came out an hour short (01:30).
        {TZ_CET, stamp(2024, 3, 30, 23, 30, 0, U), 3 * 3600, stamp(2024, 3, 31, 2, 30, 0, U), "over spring forward"},
        {TZ_CET, stamp(2024, 10, 26, 23, 30, 0, UZ), 3 * 3600, stamp(2024, 10, 27, 2, 30, 0, UZ), "over fall back"},
        {TZ_CET, stamp(2024, 3, 31, 0, 30, 0, U), -3600, stamp(2024, 3, 30, 23, 30, 0, U), "back over midnight"},
        {TZ_EST, stamp(2024, 3, 10, 5, 0, 0, U), 2 * 86400 + 1, stamp(2024, 3, 12, 5, 0, 1, U), "days over a change"},
        {TZ_EST, stamp(2024, 11, 2, 23, 0, 0, UZ), 4 * 3600, stamp(2024, 11, 3, 3, 0, 0, UZ), "EST5EDT fall back"},
        {TZ_UTC, stamp(2024, 12, 31, 23, 59, 59, U), 1, stamp(2025, 1, 1, 0, 0, 0, U), "new year"},
        {TZ_UTC, stamp(2024, 2, 28, 12, 0, 0, U), 86400, stamp(2024, 2, 29, 12, 0, 0, U), "leap day"},
        {TZ_UTC, stamp(2023, 2, 28, 12, 0, 0, U), 86400, stamp(2023, 3, 1, 12, 0, 0, U), "no leap day"},
        {TZ_UTC, stamp(2100, 2, 28, 12, 0, 0, U), 86400, stamp(2100, 3, 1, 12, 0, 0, U), "2100 is not leap"},
        {TZ_UTC, stamp(2000, 3, 1, 0, 0, 0, U | 17), -1, stamp(2000, 2, 29, 23, 59, 59, U | 17), "2000 is leap"},
        // Local stamps keep the wall-clock time over whole days.
        {TZ_CET, stamp(2024, 3, 30, 12, 0, 0), 86400, stamp(2024, 3, 31, 12, 0, 0), "local day over spring forward"},
        {TZ_EST, stamp(2024, 11, 2, 12, 0, 0, YMDS_DST | YMDS_ZONE_DST), 86400,
         stamp(2024, 11, 3, 12, 0, 0, YMDS_DST | YMDS_ZONE_DST), "local day over fall back"},
        {TZ_CET, stamp(2024, 1, 31, 23, 0, 0), 7200, stamp(2024, 2, 1, 1, 0, 0), "local over midnight"},
    };
    for (const auto& c : cases) {
        use_tz(c.tz);
        ymds_time t = c.start;
        ymds_shift(c.seconds, &t);
        EXPECT_EQ(show(t), show(c.expected)) << c.what << " in " << c.tz;
    }
}

// ---- shifts across daylight-saving changes ---------------------------------------------

constexpr const char* TZ_LORD_HOWE = "LHST-10:30LHDT-11,M10.1.0,M4.1.0";  // changes by 30 minutes
constexpr const char* TZ_SYDNEY = "AEST-10AEDT,M10.1.0,M4.1.0/3";

// The stamp of an instant as the zone's own breakdown shows it.
ymds_time local_stamp(std::int64_t instant) {
    const std::time_t s = static_cast<std::time_t>(instant);
    std::tm tm{};
    localtime_r(&s, &tm);
    // tm_isdst is negative when the state is unknown, so it is tested for being above 0. A local
    // stamp in daylight time has both flags, the stamp's and the zone's.
    const std::uint16_t flags = tm.tm_isdst > 0 ? YMDS_DST | YMDS_ZONE_DST : 0;
    return stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, flags);
}

// The instants in year at which the zone's UTC offset changes, found by
// stepping through the year a quarter of an hour at a time.
std::vector<std::int64_t> offset_changes(int year) {
    std::tm jan{};
    jan.tm_year = year - 1900;
    jan.tm_mday = 1;
    const std::int64_t from = timegm(&jan);
    std::vector<std::int64_t> out;
    long last = 0;
    for (std::int64_t t = from; t < from + 366 * 86400LL; t += 900) {
        const std::time_t s = static_cast<std::time_t>(t);
        std::tm tm{};
        localtime_r(&s, &tm);
        // The first step has no earlier offset to compare with. The instant recorded is the first
        // quarter hour that has the new offset.
        if (t != from && tm.tm_gmtoff != last) out.push_back(t);
        last = tm.tm_gmtoff;
    }
    return out;
}

// Expected result of a shift, computed apart from the code: whole days on
// the calendar at the same wall-clock time (a time that exists once), then
// the rest as elapsed seconds.
ymds_time expected_shift(std::int64_t start, std::int32_t seconds) {
    const std::time_t s = static_cast<std::time_t>(start);
    std::tm tm{};
    localtime_r(&s, &tm);
    // Division truncates towards zero, so both parts keep the sign: -90000 becomes -1 day and
    // -3600 s, not -2 days and a positive rest.
    const std::int32_t days = seconds / 86400, rest = seconds % 86400;
    if (days == 0) return local_stamp(start + rest);
    tm.tm_mday += days;
    // -1 lets mktime find out whether daylight time applies on the new date; keeping the start
    // date's value could move the wall clock across a change. mktime also normalises a day of the
    // month that has run over.
    tm.tm_isdst = -1;
    const std::int64_t moved = std::mktime(&tm);
    return local_stamp(moved + rest);
}

bool same_place(const ymds_time& a, const ymds_time& b) {
    // imills is left out because a shifted stamp keeps its old flags, while the expected one
    // carries those of its new instant.
    return a.iyear == b.iyear && a.imon == b.imon && a.iday == b.iday && a.isec == b.isec;
}

// Whether the wall-clock time of instant, days later, falls in the hour a
// change skips or repeats (no whole-day expectation is made there).
bool days_land_in_change(std::int64_t instant, int days) {
    if (days == 0) return false;
    const std::time_t s = static_cast<std::time_t>(instant);
    std::tm tm{};
    localtime_r(&s, &tm);
    tm.tm_mday += days;
    // The same wall-clock time is converted twice, once as standard and once as daylight time.
    // When the claim does not match the zone's state, mktime moves the hour, so the time read back
    // differs.
    std::tm a = tm, b = tm;
    a.tm_isdst = 0;
    b.tm_isdst = 1;
    const std::int64_t ta = std::mktime(&a), tb = std::mktime(&b);
    const std::time_t sa = static_cast<std::time_t>(ta), sb = static_cast<std::time_t>(tb);
    std::tm ra{}, rb{};
    localtime_r(&sa, &ra);
    localtime_r(&sb, &rb);
    const bool a_ok = ra.tm_hour == tm.tm_hour && ra.tm_min == tm.tm_min;
    const bool b_ok = rb.tm_hour == tm.tm_hour && rb.tm_min == tm.tm_min;
    // Exactly one match is an ordinary time, and two matches on one instant are unambiguous as
    // well. Two matches on different instants are the repeated hour, and no match is the skipped
    // one; these two cases return true.
    return !(a_ok && b_ok && ta == tb) && !(a_ok != b_ok);
}

TEST_F(TimesTest, ShiftsAcrossDaylightChangesLandOnTheElapsedInstant) {
    // Offsets from a change (seconds) at which stamps start, and the shifts.
    const std::int64_t starts[] = {-3 * 3600 - 1800, -5400, -1800, -900, 0, 900, 1800, 5400, 3 * 3600,
                                   -86400 - 1800, 86400 + 1800};
    const std::int32_t shifts[] = {1800,   3600,   -1800,  -3600,  10800,  -10800, 2 * 3600 + 900,
                                   86399,  -86399, 86400,  -86400, 2 * 86400, -2 * 86400, 86400 + 3600,
                                   -86400 - 3600, 3 * 86400 + 1800};
    int checked = 0;
    for (const char* tz : {TZ_CET, TZ_EST, TZ_LORD_HOWE, TZ_SYDNEY}) {
        use_tz(tz);
        for (int year : {2023, 2024, 2025}) {
            const std::vector<std::int64_t> changes = offset_changes(year);
            ASSERT_EQ(changes.size(), 2u) << tz << " " << year;
            for (std::int64_t change : changes)
                for (std::int64_t at : starts)
                    for (std::int32_t seconds : shifts) {
                        const std::int64_t start = change + at;
                        if (days_land_in_change(start, seconds / 86400)) continue;
                        const ymds_time from = local_stamp(start);
                        const ymds_time want = expected_shift(start, seconds);
                        ymds_time t = from;
                        ymds_shift(seconds, &t);
                        EXPECT_TRUE(same_place(t, want))
                            << tz << " from " << show(from) << " by " << seconds << ": " << show(t) << ", want "
                            << show(want);
                        EXPECT_EQ(t.imills, from.imills) << "the flags stay";
                        t = from;
                        // ymds_add_seconds takes an unsigned count; a negative shift goes in as
                        // two's complement and has to act as a step back.
                        ymds_add_seconds(static_cast<std::uint32_t>(seconds), &t);
                        EXPECT_TRUE(same_place(t, want))
                            << tz << " add " << seconds << " to " << show(from) << ": " << show(t);
                        ++checked;
                    }
        }
    }
    // 4 zones, 3 years, 2 changes, 11 starts and 16 shifts make 4224 combinations. The bound makes
    // sure that the skipped ones do not leave the test nearly empty.
    EXPECT_GT(checked, 1500);
}

// From 01:45 standard time, half an hour on would be 02:15, which is skipped, so the result is
// 03:15. In October 01:30 daylight time is 23:30 UTC; two hours on is 01:30 UTC, which is 02:30
// standard time. The flags describe the start and stay as they were.
TEST_F(TimesTest, ShiftsOverTheSpringChangeInBerlin) {
    use_tz(TZ_CET);
    struct {
        ymds_time from;
        std::int32_t seconds;
        ymds_time to;
    } cases[] = {
        {stamp(2024, 3, 31, 1, 30, 0), 3600, stamp(2024, 3, 31, 3, 30, 0)},
        {stamp(2024, 3, 31, 1, 45, 0), 1800, stamp(2024, 3, 31, 3, 15, 0)},
        {stamp(2024, 3, 30, 23, 30, 0), 10800, stamp(2024, 3, 31, 3, 30, 0)},
        {stamp(2024, 3, 31, 3, 30, 0, YMDS_DST | YMDS_ZONE_DST), -3600, stamp(2024, 3, 31, 1, 30, 0, YMDS_DST | YMDS_ZONE_DST)},
        {stamp(2024, 10, 27, 1, 30, 0, YMDS_DST | YMDS_ZONE_DST), 7200, stamp(2024, 10, 27, 2, 30, 0, YMDS_DST | YMDS_ZONE_DST)},
    };
    for (const auto& c : cases) {
        ymds_time t = c.from;
        ymds_shift(c.seconds, &t);
        EXPECT_EQ(show(t), show(c.to)) << show(c.from) << " by " << c.seconds;
        t = c.from;
        ymds_add_seconds(static_cast<std::uint32_t>(c.seconds), &t);
        EXPECT_EQ(show(t), show(c.to)) << "add " << c.seconds << " to " << show(c.from);
    }
    // A flag that is wrong by half an hour's change is corrected as a
    // whole hour's is: 10:15 on a daylight day in Lord Howe is 23:15 UTC.
    use_tz(TZ_LORD_HOWE);
    const ymds_time wrong = stamp(2024, 1, 15, 10, 15, 0);
    status_code st = 0;
    // Read with the standard offset of 10:30 the stamp would be 23:45 UTC; the daylight offset of
    // 11 hours gives 23:15, which is 2700 s before midnight.
    EXPECT_EQ(ymds_to_time_t(&wrong, &st), 1705276800 - 2700);  // 14 JAN 2024 23:15 UTC
}

TEST_F(TimesTest, AddSecondsAndMillisecondsCarry) {
    use_tz(TZ_CET);
    ymds_time t = stamp(2023, 12, 31, 23, 59, 55);
    ymds_add_seconds(10, &t);
    EXPECT_EQ(show(t), show(stamp(2024, 1, 1, 0, 0, 5)));

    t = stamp(2024, 1, 1, 0, 0, 10, YMDS_UTC);
    ymds_add_seconds(static_cast<std::uint32_t>(-20), &t);  // two's complement of -20
    EXPECT_EQ(show(t), show(stamp(2023, 12, 31, 23, 59, 50, YMDS_UTC)));
    ymds_add_seconds(static_cast<std::uint32_t>(-50), &t);  // stays within the day
    EXPECT_EQ(show(t), show(stamp(2023, 12, 31, 23, 59, 0, YMDS_UTC)));

    t = stamp(2024, 3, 1, 0, 0, 0);
    ymds_add_msec(-1, &t);
    EXPECT_EQ(show(t), show(stamp(2024, 2, 29, 23, 59, 59, 999)));

    t = stamp(2024, 2, 29, 23, 59, 59, 999 | YMDS_UTC);
    ymds_add_msec(2, &t);
    EXPECT_EQ(show(t), show(stamp(2024, 3, 1, 0, 0, 0, 1 | YMDS_UTC)));

    t = stamp(2024, 6, 1, 10, 0, 0, 400 | YMDS_UTC);
    // 400 - 500 is -100, so 1000 is added and one more second is taken: 10:00:00 less 2 s less 1 s
    // is 09:59:57, with 900 ms.
    ymds_add_msec(-2500, &t);  // -2 s, -500 ms -> borrow
    EXPECT_EQ(show(t), show(stamp(2024, 6, 1, 9, 59, 57, 900 | YMDS_UTC)));
}

// The offset comes from the argument, in minutes west of UTC for standard time; a stamp with the
// daylight flag moves back one hour more. 12:00 at -60 gives 11:00 in winter and 10:00 in summer.
// YMDS_ZONE_DST stays, since it describes the zone and not the stamp. A stamp already in UTC
// passes unchanged whatever the offset.
TEST_F(TimesTest, ToUtcMovesByTheZoneOffset) {
    use_tz(TZ_CET);
    struct {
        ymds_time in;
        int west;
        ymds_time out;
        const char* what;
    } cases[] = {
        {stamp(2024, 1, 15, 12, 0, 0, 5), -60, stamp(2024, 1, 15, 11, 0, 0, 5 | YMDS_UTC), "CET"},
        {stamp(2024, 7, 15, 12, 0, 0, YMDS_DST | YMDS_ZONE_DST), -60,
         stamp(2024, 7, 15, 10, 0, 0, YMDS_UTC | YMDS_ZONE_DST), "CEST: one hour more, 0x400 cleared"},
        {stamp(2024, 3, 31, 0, 30, 0), -60, stamp(2024, 3, 30, 23, 30, 0, YMDS_UTC), "back over midnight"},
        {stamp(2024, 11, 2, 21, 30, 0, YMDS_DST | YMDS_ZONE_DST), 300,
         stamp(2024, 11, 3, 1, 30, 0, YMDS_UTC | YMDS_ZONE_DST), "EDT over midnight"},
        {stamp(2024, 3, 30, 23, 30, 0), 300, stamp(2024, 3, 31, 4, 30, 0, YMDS_UTC),
         "over the local change, unbent"},
        {stamp(2024, 7, 15, 12, 0, 0, YMDS_UTC), 300, stamp(2024, 7, 15, 12, 0, 0, YMDS_UTC), "already UTC"},
    };
    for (const auto& c : cases) {
        ymds_time out{};
        ymds_to_utc(&out, &c.in, c.west);
        EXPECT_EQ(show(out), show(c.out)) << c.what;
    }
}

TEST(TimesCompare, OrderByDateThenSecondsThenMilliseconds) {
    struct {
        ymds_time a, b;
        // The first result ignores the milliseconds, the second takes them into account. The flag
        // bits have to be masked off: with YMDS_UTC set, 3 ms would otherwise compare above 4 ms.
        int plain, msec;
    } cases[] = {
        {stamp(2024, 1, 1, 0, 0, 0), stamp(2024, 1, 1, 0, 0, 0), 0, 0},
        {stamp(2025, 1, 1, 0, 0, 0), stamp(2024, 12, 31, 23, 59, 59), 1, 1},
        {stamp(2024, 2, 1, 0, 0, 0), stamp(2024, 3, 1, 0, 0, 0), -1, -1},
        {stamp(2024, 3, 2, 0, 0, 0), stamp(2024, 3, 1, 0, 0, 0), 1, 1},
        {stamp(2024, 3, 1, 0, 0, 1), stamp(2024, 3, 1, 0, 0, 2), -1, -1},
        {stamp(2024, 3, 1, 0, 0, 1, 5), stamp(2024, 3, 1, 0, 0, 1, 4), 0, 1},
        {stamp(2024, 3, 1, 0, 0, 1, 4 | YMDS_UTC), stamp(2024, 3, 1, 0, 0, 1, 4), 0, 0},  // flags ignored
        {stamp(2024, 3, 1, 0, 0, 1, 3 | YMDS_UTC), stamp(2024, 3, 1, 0, 0, 1, 4), 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ymds_compare(&c.a, &c.b), c.plain) << show(c.a) << " vs " << show(c.b);
        EXPECT_EQ(ymds_compare_msec(&c.a, &c.b), c.msec) << show(c.a) << " vs " << show(c.b);
        ymd_record ra{}, rb{};
        ymds_to_ymd(&ra, &c.a);
        ymds_to_ymd(&rb, &c.b);
        EXPECT_EQ(ymd_compare(&ra, &rb), c.msec);
    }
}

// The result is a minus b, held within plus or minus YMDS_DIFF_SECONDS_LIMIT: 365 days still come
// out exactly, while the 517 days from January 2023 to June 2024 are clamped. Local stamps are
// compared as instants: 27 October has 25 hours, and 12 more to the next noon make 37.
TEST_F(TimesTest, DifferencesClampAndCrossDaylightChanges) {
    use_tz(TZ_CET);
    const std::uint16_t U = YMDS_UTC;
    struct {
        ymds_time a, b;
        std::int32_t seconds;
        const char* what;
    } cases[] = {
        {stamp(2024, 3, 31, 10, 0, 0), stamp(2024, 3, 31, 9, 0, 0), 3600, "same date"},
        {stamp(2024, 3, 31, 0, 30, 0, U), stamp(2024, 3, 30, 23, 30, 0, U), 3600, "UTC over midnight"},
        {stamp(2024, 3, 31, 3, 30, 0, U), stamp(2024, 3, 30, 23, 30, 0, U), 4 * 3600, "UTC over the change"},
        {stamp(2024, 3, 31, 12, 0, 0, YMDS_DST | YMDS_ZONE_DST), stamp(2024, 3, 30, 12, 0, 0), 23 * 3600,
         "local day of 23 hours"},
        {stamp(2024, 10, 28, 12, 0, 0), stamp(2024, 10, 27, 0, 0, 0, YMDS_DST | YMDS_ZONE_DST), 37 * 3600,
         "local over fall back"},
        {stamp(2024, 1, 1, 0, 0, 0), stamp(2020, 6, 1, 0, 0, 0), YMDS_DIFF_SECONDS_LIMIT, "years apart"},
        {stamp(2020, 6, 1, 0, 0, 0), stamp(2024, 1, 1, 0, 0, 0), -YMDS_DIFF_SECONDS_LIMIT, "years apart, back"},
        {stamp(2024, 6, 1, 0, 0, 0, U), stamp(2023, 1, 1, 0, 0, 0, U), YMDS_DIFF_SECONDS_LIMIT, "clamped"},
        {stamp(2023, 1, 1, 0, 0, 0, U), stamp(2024, 6, 1, 0, 0, 0, U), -YMDS_DIFF_SECONDS_LIMIT, "clamped back"},
        {stamp(2024, 12, 31, 0, 0, 0, U), stamp(2024, 1, 1, 0, 0, 0, U), 365 * 86400, "within a year"},
    };
    for (const auto& c : cases) EXPECT_EQ(ymds_diff_seconds(&c.a, &c.b), c.seconds) << c.what;
}

// In the first row the seconds differ by 1 and the milliseconds by -800, so the result is 1000 -
// 800 = 200. The limit applies at exactly 21 days; one second less, 1,814,399 s, still comes out
// in full, even with 999 ms added. An i32 of milliseconds could hold little more than 24 days.
TEST_F(TimesTest, MillisecondDifferencesBorrowAndClamp) {
    use_tz(TZ_UTC);
    const std::uint16_t U = YMDS_UTC;
    struct {
        ymds_time a, b;
        std::int32_t msec;
    } cases[] = {
        {stamp(2024, 5, 1, 10, 0, 0, 100 | U), stamp(2024, 5, 1, 9, 59, 59, 900 | U), 200},
        {stamp(2024, 5, 1, 9, 59, 59, 900 | U), stamp(2024, 5, 1, 10, 0, 0, 100 | U), -200},
        {stamp(2024, 5, 2, 0, 0, 0, 1 | U), stamp(2024, 5, 1, 23, 59, 59, 999 | U), 2},
        {stamp(2024, 5, 22, 0, 0, 0, U), stamp(2024, 5, 1, 0, 0, 1, U), 1'814'399'000},
        {stamp(2024, 5, 22, 0, 0, 0, 999 | U), stamp(2024, 5, 1, 0, 0, 1, U), 1'814'399'999},
        {stamp(2024, 5, 22, 0, 0, 0, U), stamp(2024, 5, 1, 0, 0, 0, U), YMDS_DIFF_MSEC_LIMIT},
        {stamp(2024, 5, 1, 0, 0, 0, U), stamp(2024, 5, 22, 0, 0, 0, U), -YMDS_DIFF_MSEC_LIMIT},
        {stamp(2026, 5, 1, 0, 0, 0, U), stamp(2020, 5, 22, 0, 0, 0, U), YMDS_DIFF_MSEC_LIMIT},
    };
    for (const auto& c : cases) EXPECT_EQ(ymds_diff_msec(&c.a, &c.b), c.msec) << show(c.a) << " - " << show(c.b);
}

TEST(TimesSmall, YearsDaysAndSplits) {
    const struct {
        std::uint32_t in, out;
    } years[] = {{0, 2000}, {49, 2049}, {50, 1950}, {99, 1999}, {100, 2000}, {101, 0}, {2024, 0}};
    // Two-digit years split at 50: 49 is 2049 and 50 is 1950. 100 is accepted as 2000, but 101 and
    // 2024 return 0, so a full year is not passed through.
    for (const auto& c : years) EXPECT_EQ(expand_year2(c.in), c.out) << c.in;

    const struct {
        // Months and days of the year count from 0, days of the month from 1. Day 59 is 29
        // February in 2024 and 2000 but 1 March in 2023 and in 1900, which has no leap day.
        int year, yday, month, day;
    } ydays[] = {{2024, 0, 0, 1},   {2024, 30, 0, 31},  {2024, 31, 1, 1},   {2024, 59, 1, 29},
                 {2023, 59, 2, 1},  {2024, 60, 2, 1},   {2024, 365, 11, 31}, {2023, 364, 11, 31},
                 {2000, 59, 1, 29}, {1900, 59, 2, 1},   {2024, 182, 6, 1},   {2024, 200, 6, 19}};
    for (const auto& c : ydays) {
        int month = -1, day = -1;
        EXPECT_EQ(yday_to_month_day(c.year, c.yday, &month, &day), c.day) << c.year << "/" << c.yday;
        EXPECT_EQ(month, c.month) << c.year << "/" << c.yday;
        EXPECT_EQ(day, c.day);
    }

    EXPECT_EQ(hms_to_seconds(1, 2, 3), 3723);
    // The minus applies to the hours alone: -3600 + 30 = -3570.
    EXPECT_EQ(hms_to_seconds(-1, 0, 30), -3570);
    EXPECT_EQ(hms_to_seconds(32767, 0, 0), 117961200);
    std::uint16_t d = 0, h = 0, m = 0, s = 0;
    seconds_to_dhms(90061, &d, &h, &m, &s);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(s, 1);
    seconds_to_dhms(0xFFFFFFFFu, &d, &h, &m, &s);
    EXPECT_EQ(d, 49710);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(m, 28);
    EXPECT_EQ(s, 15);
}

// ---- texts -----------------------------------------------------------------------------------

TEST(TimesText, ClockTextsAndTheirOverflowForms) {
    // Times that do not fit are shown as stars, not cut: the hour texts end at 99:59:59, which is
    // 359999 s, while the day text splits off the days and lasts until 8639999 s, one second short
    // of 100 days. Negative values give stars too.
    char b[32];
    const struct {
        std::int32_t seconds;
        const char *hms, *hm, *dhm;
    } cases[] = {
        {0, "00:00:00", "00:00", " 0D 00:00"},
        {45005, "12:30:05", "12:30", " 0D 12:30"},
        {90061, "25:01:01", "25:01", " 1D 01:01"},
        {359999, "99:59:59", "99:59", " 4D 03:59"},
        {360000, "**:**:**", "**:**", " 4D 04:00"},
        {-1, "**:**:**", "**:**", " *D **:**"},
        {8639999, "**:**:**", "**:**", "99D 23:59"},
        {8640000, "**:**:**", "**:**", " *D **:**"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(hms_text(b, HMS_TEXT_SIZE, c.seconds), c.hms) << c.seconds;
        EXPECT_STREQ(hm_text(b, HM_TEXT_SIZE, c.seconds), c.hm) << c.seconds;
        EXPECT_STREQ(dhm_text(b, DHM_TEXT_SIZE, c.seconds), c.dhm) << c.seconds;
    }
    EXPECT_STREQ(hms_msec_text(b, HMS_MSEC_TEXT_SIZE, 45005, 7), "12:30:05.007");
    EXPECT_STREQ(hms_msec_text(b, HMS_MSEC_TEXT_SIZE, 45005, 1000), "12:30:05.***");
    EXPECT_STREQ(hms_msec_text(b, HMS_MSEC_TEXT_SIZE, 400000, 999), "**:**:**.999");

    EXPECT_STREQ(date_text(b, DATE_TEXT_SIZE, 2024, 2, 7), " 7 FEB 2024");
    EXPECT_STREQ(date_text(b, DATE_TEXT_SIZE, 2024, 13, 5), " 5 xxx 2024");
    EXPECT_STREQ(date_text(b, DATE_TEXT_SIZE, 2024, 0, 31), "31 xxx 2024");
    EXPECT_STREQ(date_text(b, DATE_TEXT_SIZE, 12345, 12, 31), "31 DEC 1234") << "cut to 11";
    EXPECT_STREQ(date_text(b, DATE_TEXT_SIZE, 7, 1, 1), " 1 JAN 0007");
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(std::strlen(month_abbrev(m)), 3u);
    EXPECT_STREQ(month_abbrev(5), "MAY");
    EXPECT_STREQ(month_abbrev(-1), "xxx");
}

TEST(TimesText, StampTextsAndShortBuffers) {
    char b[32];
    const ymds_time t = stamp(2021, 2, 7, 12, 30, 5, 42 | YMDS_UTC);
    EXPECT_STREQ(ymds_text(b, YMDS_TEXT_SIZE, &t), "12:30:05  7 FEB 2021");
    EXPECT_STREQ(ymds_msec_text(b, YMDS_MSEC_TEXT_SIZE, &t), "12:30:05.042  7 FEB 2021");
    EXPECT_STREQ(ymds_hm_text(b, YMDS_HM_TEXT_SIZE, &t), "12:30  7 FEB 2021");
    ymd_record r{};
    ymds_to_ymd(&r, &t);
    EXPECT_STREQ(ymd_record_text(b, YMDS_TEXT_SIZE, &r), "12:30:05  7 FEB 2021");
    EXPECT_STREQ(ymd_record_msec_text(b, YMDS_MSEC_TEXT_SIZE, &r), "12:30:05.042  7 FEB 2021");
    EXPECT_STREQ(ymd_record_hm_text(b, YMDS_HM_TEXT_SIZE, &r), "12:30  7 FEB 2021");
    r.iusec = 1048575;  // 1048 ms cannot be
    EXPECT_STREQ(ymd_record_msec_text(b, YMDS_MSEC_TEXT_SIZE, &r), "12:30:05.***  7 FEB 2021");
    r.isec = -5;
    EXPECT_STREQ(ymd_record_text(b, YMDS_TEXT_SIZE, &r), "**:**:**  7 FEB 2021");

    const ymds_time bad = stamp(2021, 2, 7, 0, 0, 0);
    ymds_time big = bad;
    big.isec = 0xFFFFFFFFu;  // beyond the i32 range too
    EXPECT_STREQ(ymds_text(b, YMDS_TEXT_SIZE, &big), "**:**:**  7 FEB 2021");

    // The caller's size is never passed, and the text is always terminated.
    std::memset(b, 'Z', sizeof b);
    ymds_text(b, 6, &t);
    EXPECT_STREQ(b, "12:30");
    EXPECT_EQ(b[6], 'Z');
    std::memset(b, 'Z', sizeof b);
    hms_text(b, 1, 10);
    EXPECT_EQ(b[0], '\0');
    EXPECT_EQ(b[1], 'Z');
    // With size 0 there is no room even for a terminator, so both bytes still hold what the call
    // before left.
    hms_text(b, 0, 10);  // writes nothing
    EXPECT_EQ(b[0], '\0');
    EXPECT_EQ(b[1], 'Z');
}

// The UTC flag wins over the name. Without a usable name the label comes from the offset with its
// sign turned round, as west is positive: 300 gives -05. Odd minutes are dropped, so 90 gives -01.
// 17 hours still work, 18 give question marks. A name ends at its first blank or line end, so one
// that starts with a blank counts as missing.
TEST(TimesText, ZoneLabels) {
    const struct {
        const char* name;
        std::int32_t west;
        std::uint16_t flags;
        const char* expected;
    } cases[] = {
        {"CEST", -60, 0, "CEST"},
        {"CEST", -60, YMDS_UTC, "UTC"},
        {"", 300, 0, "-05"},
        {"", -60, 0, "+01"},
        {"", 0, 0, "+00"},
        {"", 90, 0, "-01"},
        {"", -30, 0, "+00"},
        {"", -1020, 0, "+17"},
        {"", 1080, 0, "???"},
        {"", -1080, 0, "???"},
        {nullptr, 300, 0, "-05"},
        {"LONGZONENAME", 0, 0, "LONGZON"},
        {"EST EDT", 300, 0, "EST"},
        {" EST", 300, 0, "-05"},
        {"EST\n", 300, 0, "EST"},
    };
    for (const auto& c : cases) {
        char out[ZONE_TEXT_SIZE + 1];
        std::memset(out, 'Z', sizeof out);
        zone_text(out, c.name, c.west, c.flags);
        EXPECT_STREQ(out, c.expected) << (c.name ? c.name : "(null)") << " " << c.west;
        EXPECT_EQ(out[ZONE_TEXT_SIZE - 1], '\0');
        EXPECT_EQ(out[ZONE_TEXT_SIZE], 'Z');
    }
}

// ---- parsers ------------------------------------------------------------------------------------

TEST(TimesParse, ClockTexts) {
    // The same text is read in two ways: parse_hms takes the numbers as hours, minutes and
    // seconds, parse_dhms starts with days. "12:30" is 45000 s or 12 days and 30 hours, so hours
    // past 23 are accepted. Runs of separators count as one. In "-1:30" the sign covers the first
    // number alone: -3600 + 1800 = -1800.
    const struct {
        const char* text;
        std::int32_t hms, dhms;
    } cases[] = {
        {"", 0, 0},
        {"   ", 0, 0},
        {"12", 43200, 12 * 86400},
        {"12:30", 45000, 12 * 86400 + 30 * 3600},
        {"12:30:05", 45005, ((12 * 24 + 30) * 60 + 5) * 60},
        {"1:2:3:4", 3723, ((1 * 24 + 2) * 60 + 3) * 60 + 4},
        {"1 2,3.4", 3723, ((1 * 24 + 2) * 60 + 3) * 60 + 4},
        {"::1::2", 3720, (24 + 2) * 3600},
        {"1D 01:01", 3661, 90060},
        {"2D01:02:03", 7323, 2 * 86400 + 3723},
        {"0:0:0:0:0:0:59", 0, 0},          // numbers past the fourth ignored
        {"00:00:00000000001", 0, 0},       // the 16th character and on are ignored
        {"-1:30", -1800, -86400 + 30 * 3600},
        {"12x:30", 45000, 12 * 86400 + 30 * 3600},
    };
    // "2D01:02:03" tells the two apart: parse_hms takes 2 from "2D01" and drops the rest of that
    // word, giving 2:02:03 or 7323 s, while parse_dhms goes on after the D with 1 hour, 2 minutes
    // and 3 seconds.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_hms(c.text), c.hms) << '"' << c.text << '"';
        EXPECT_EQ(parse_dhms(c.text), c.dhms) << '"' << c.text << '"';
    }
    EXPECT_EQ(parse_hms(nullptr), 0);
}

// The first three letters decide, in upper or lower case, and what follows is ignored, so
// "OCT2021" gives 10. Fewer than three letters or an unknown name give 0, which no month uses.
TEST(TimesParse, MonthAbbreviations) {
    const struct {
        const char* text;
        int month;
    } cases[] = {{"JAN", 1}, {"feb", 2}, {"Mar", 3}, {"December", 12}, {"JUNE", 6}, {"ju", 0},
                 {"", 0},    {"XYZ", 0}, {"sepT", 9}, {"OCT2021", 10}};
    for (const auto& c : cases) EXPECT_EQ(month_from_abbrev(c.text), c.month) << c.text;
}

TEST(TimesParse, StampTexts) {
    // imills starts with flags and milliseconds set so that the check can show that the parser
    // leaves it alone: this form of text has no place for either.
    ymds_time t = stamp(1999, 9, 9, 9, 9, 9, 0x0C7B);
    parse_ymds_text("12:30:05 7 feb 2021", &t);
    EXPECT_EQ(show(t), show(stamp(2021, 2, 7, 12, 30, 5, 0x0C7B))) << "imills untouched";

    char text[YMDS_TEXT_SIZE];
    const ymds_time round = stamp(2024, 12, 31, 23, 59, 59);
    ymds_text(text, sizeof text, &round);
    ymds_time back{};
    parse_ymds_text(text, &back);
    EXPECT_EQ(show(back), show(round));

    parse_ymds_text("12:30:05 7 feb 2021 extra words", &t);
    EXPECT_EQ(t.iyear, 2021);

    const char* shorts[] = {"12:30:05 7 feb", "12:30:05", "", "                               7 feb 2021"};
    for (const char* s : shorts) {
        // The stamp starts filled so that zeros show the parser's work. These texts have fewer
        // than four words, and the date and time are then cleared as a whole, not just in the
        // missing parts.
        ymds_time z = stamp(2021, 2, 7, 12, 30, 5, 5);
        parse_ymds_text(s, &z);
        EXPECT_EQ(show(z), show(stamp(0, 0, 0, 0, 0, 0, 5))) << '"' << s << '"';
    }
    ymds_time unknown{};
    parse_ymds_text("1:2:3 4 ABC 2020", &unknown);
    // An unknown month does not discard the rest: the month becomes 0 and the day is still stored.
    EXPECT_EQ(unknown.imon, 0);
    EXPECT_EQ(unknown.iday, 4);
}

}  // namespace
