// Antenna status: the status text over ages and monitored kinds, time
// validity, report-mode ages, heartbeats, angle errors, message lengths
// and the attitude maths, on a heap segment with a driven clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_status.h"
#include "tests/devices/ant_fixture.h"

namespace {

using ant_test::AntTest;

// Milliseconds of the driven clock since 1970.
std::int64_t g_now_ms = 1'700'000'000'000;
// Splits the milliseconds into whole seconds and the remaining microseconds: 1,700,000,000,250
// would give tv_sec 1,700,000,000 and tv_usec 250,000. Time stands still unless a test changes
// g_now_ms, so two readings in a row agree and exact age limits can be tested.
int driven_clock(timeval* tv) {
    tv->tv_sec = static_cast<time_t>(g_now_ms / 1000);
    tv->tv_usec = static_cast<suseconds_t>(g_now_ms % 1000 * 1000);
    return 0;
}

// Fixture with a heap-backed antenna segment in c, marked available, and the driven clock in place
// of the real one. Tests write fields of c directly and then call the library, which reads the
// same segment.
class AntStatus : public AntTest {
protected:
    void SetUp() override {
        AntTest::SetUp();
        // The previous reader is kept so that TearDown can put it back. The millisecond clock is
        // reset after the reader changes, here and in TearDown, so that readings from one source
        // are not carried over to the other.
        previous_clock = set_clock_reader(driven_clock);
        time_detail::reset_msec_clock();
        c = heap_segment(ANT_CLI);
        c->setup.lAntAvailable = 1;
    }
    void TearDown() override {
        set_clock_reader(previous_clock);
        time_detail::reset_msec_clock();
        AntTest::TearDown();
    }
    std::uint32_t now() { return msec_clock(nullptr); }
    // Sets the three clocks so the stream ages are as given.
    void ages(std::uint32_t packets, std::uint32_t angles, std::uint32_t inu) {
        // One reading serves all three clocks. The subtraction is unsigned and wraps, so an age
        // greater than n still comes out right when the clock is later subtracted from the time.
        const std::uint32_t n = now();
        c->packet_clock = n - packets;
        c->angle_clock = n - angles;
        c->inu_clock = n - inu;
    }
    std::string text(std::int32_t* result) {
        char t[16];
        // Filling with 'x' makes an unwritten last byte visible. The check of t[15] comes before
        // the string is built, because the constructor reads up to the first NUL.
        std::memset(t, 'x', sizeof t);
        *result = AntStatusText(t);
        EXPECT_EQ(t[15], '\0');
        return std::string(t);
    }
    AntCluster* c = nullptr;
    clock_reader_fn previous_clock = nullptr;
};

// Interface type 0 has the packets watched, a non-zero angle source the angles, and the moving
// flag together with an angle source the attitude. A stream that is not watched may be of any age.
// When every watched stream is dead the text is plain "DEAD"; when only some are, they are named,
// as in "DEAD PKT INU".
TEST_F(AntStatus, StatusTextOverAgesAndKinds) {
    struct row {
        std::uint8_t interface_type, angle_source, moving;
        std::uint32_t packets, angles, inu;
        const char* text;
        std::int32_t result;
    };
    // An age of 5000 is still alive and 6000 is dead. Dead rows give result 2, and rows with
    // nothing dead give "Computer" and 1, even where an unwatched stream has age 99999.
    const row rows[] = {
        // Only packets monitored.
        {0, 0, 0, 6000, 0, 0, "DEAD", 2},
        {0, 0, 0, 5000, 99999, 99999, "Computer", 1},
        // Packets and angles.
        {0, 1, 0, 6000, 100, 0, "DEAD PKT", 2},
        {0, 1, 0, 100, 6000, 0, "DEAD ANG", 2},
        {0, 1, 0, 6000, 6000, 0, "DEAD", 2},
        {0, 1, 0, 100, 100, 99999, "Computer", 1},
        // Packets, angles and attitude.
        {0, 1, 1, 100, 100, 6000, "DEAD INU", 2},
        {0, 1, 1, 6000, 100, 6000, "DEAD PKT INU", 2},
        {0, 1, 1, 6000, 100, 100, "DEAD PKT", 2},
        {0, 1, 1, 100, 6000, 100, "DEAD ANG", 2},
        {0, 1, 1, 6000, 6000, 100, "DEAD PKT ANG", 2},
        {0, 1, 1, 100, 6000, 6000, "DEAD ANG INU", 2},
        {0, 1, 1, 6000, 6000, 6000, "DEAD", 2},
        // No link: packets not monitored.
        {1, 1, 0, 99999, 6000, 0, "DEAD", 2},
        {1, 1, 1, 99999, 100, 6000, "DEAD INU", 2},
        {1, 1, 1, 99999, 6000, 6000, "DEAD", 2},
        {1, 0, 0, 99999, 99999, 99999, "Computer", 1},
    };
    for (const row& r : rows) {
        c->setup.iInterfaceType = r.interface_type;
        c->setup.iAngleSource = r.angle_source;
        c->setup.bMovingPlatform = r.moving;
        ages(r.packets, r.angles, r.inu);
        // Starts at a value no row expects, so a result that was never written fails the check
        // below.
        std::int32_t result = -1;
        EXPECT_EQ(text(&result), r.text) << int(r.interface_type) << int(r.angle_source) << int(r.moving) << " "
                                         << r.packets << " " << r.angles << " " << r.inu;
        EXPECT_EQ(result, r.result);
    }
}

// The status bits come first, then the control bit. A shutdown bit gives 2 if it is also in
// status2, which holds the critical bits, and 3 if not. The local bit wins over control bit
// 0x80000, which alone gives "NALO". An unavailable antenna keeps the text "Computer" but returns
// 0.
TEST_F(AntStatus, StatusTextFromStatusAndControls) {
    // Fresh streams keep the "DEAD" texts out of the way, so only the bits decide.
    ages(0, 0, 0);
    c->status_mask = 0xFFFFFFFF;
    c->control_mask = 0xFFFFFFFF;
    struct row {
        std::uint32_t status, critical, controls;
        std::uint8_t available;
        const char* text;
        std::int32_t result;
    };
    const row rows[] = {
        {ANT_STATUS_SHUTDOWN, ANT_STATUS_SHUTDOWN, 0, 1, "Shutdown", 2},
        {ANT_STATUS_SHUTDOWN, 0, 0, 1, "Shutdown", 3},
        {ANT_STATUS_LOCAL, 0, 0x80000, 1, "Local", 1},
        {0, 0, 0x80000, 1, "NALO", 1},
        {0, 0, 0, 1, "Computer", 1},
        {0, 0, 0, 0, "Computer", 0},
    };
    for (const row& r : rows) {
        c->status = r.status;
        c->status2 = r.critical;
        c->controls = r.controls;
        c->setup.lAntAvailable = r.available;
        char t[16];
        std::memset(t, 'x', sizeof t);
        EXPECT_EQ(AntStatusText(t), r.result) << r.text;
        EXPECT_STREQ(t, r.text);
        // The whole 16-byte field must be cleared after the text, not just terminated: for
        // "Local", bytes 5 to 15 are checked.
        for (std::size_t i = std::strlen(r.text); i < 16; ++i) EXPECT_EQ(t[i], '\0');
    }
    // Bits outside the status mask are not reported.
    c->status_mask = 0;
    c->status = ANT_STATUS_SHUTDOWN;
    // The last row left the antenna marked unavailable.
    c->setup.lAntAvailable = 1;
    std::int32_t result = 0;
    EXPECT_EQ(text(&result), "Computer");
}

// Time is valid only in mode 1 with no fault, and both limits are exclusive. An offset of
// 604799999 of either sign passes and 604800000 fails; an age of 3599999 ms passes and 3600000
// fails.
TEST_F(AntStatus, TimeValidityEdges) {
    struct row {
        std::uint32_t mode, fault;
        std::int32_t offset;
        std::uint32_t age;
        int valid;
    };
    const row rows[] = {
        {1, 0, 0, 0, 1},
        {1, 0, 604799999, 3599999, 1},
        {1, 0, -604799999, 3599999, 1},
        {1, 0, 604800000, 0, 0},
        {1, 0, -604800000, 0, 0},
        {1, 0, 0, 3600000, 0},
        {0, 0, 0, 0, 0},
        {2, 0, 0, 0, 0},
        {1, 1, 0, 0, 0},
    };
    for (const row& r : rows) {
        c->time_mode = r.mode;
        c->time_fault = r.fault;
        c->time_offset = r.offset;
        // The driven clock does not move between this line and the call, so the age is exact to
        // the millisecond.
        c->time_clock = now() - r.age;
        EXPECT_EQ(AntTimeValid(), r.valid) << r.mode << " " << r.fault << " " << r.offset << " " << r.age;
    }
    // "TIME" asks only while the time is valid.
    c->time_mode = 1;
    // The last row left the fault set, so every condition is made valid again before the request.
    c->time_fault = 0;
    c->time_offset = 0;
    c->time_clock = now();
    AntSet("TIME");
    EXPECT_EQ(c->time_request, 1u);
}

// The age of the last packet chooses the name. Up to and including 5000 ms it is the reported
// mode, from 5001 to 14999 the mode set as iDeadModeReq, and from 15000 an empty name with index
// 0.
TEST_F(AntStatus, ReportModeByAge) {
    std::strcpy(c->setup.sreport_mode[2], "LONGRANGE_MODE_X");  // 16 characters, no NUL
    std::strcpy(c->setup.sreport_mode[5], "DEADMODE");
    c->setup.iDeadModeReq = 5;
    c->reported_mode = 2;
    struct row {
        std::uint32_t age;
        const char* name;
        std::uint32_t index;
    };
    const row rows[] = {
        {0, "LONGRANGE_MODE_X", 2}, {4999, "LONGRANGE_MODE_X", 2}, {5000, "LONGRANGE_MODE_X", 2},
        {5001, "DEADMODE", 5},      {10000, "DEADMODE", 5},        {14999, "DEADMODE", 5},
        {15000, "", 0},
    };
    for (const row& r : rows) {
        c->packet_clock = now() - r.age;
        char name[32];
        // Set to 99 so that the index 0 of the last row can only come from the call.
        std::uint32_t index = 99;
        AntGetReportMode(name, sizeof name, &index);
        EXPECT_STREQ(name, r.name) << r.age;
        EXPECT_EQ(index, r.index) << r.age;
    }
    // Cut to the capacity; an index outside 1..7 gives nothing.
    c->packet_clock = now();
    // Room for four characters and the terminator, so the 16-character name comes back as "LONG".
    char small[5];
    std::uint32_t index = 0;
    AntGetReportMode(small, sizeof small, &index);
    EXPECT_STREQ(small, "LONG");
    // The index still holds 2 from the call before, so the 0 expected below shows that the call
    // clears it.
    c->reported_mode = 8;
    AntGetReportMode(small, sizeof small, &index);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(index, 0u);
}

// The list holds five entries in order of arrival. A purge removes at most the first entry that is
// too old and closes the gap, so clearing several stale entries takes several calls.
TEST_F(AntStatus, HeartbeatsFillRefreshAndPurgeOnePerCall) {
    for (std::uint32_t id = 1; id <= 6; ++id) AntHeartbeat(id);  // the sixth does not fit
    ant_heartbeat hb[7];
    // Asks for more entries than the list has; those past the fifth come back as zeros.
    AntGetHeartbeats(hb, 7);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(hb[i].id, static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(hb[5].id, 0u);
    EXPECT_EQ(hb[6].clock, 0u);
    const std::uint32_t t0 = hb[0].clock;
    g_now_ms += 30000;
    // Entry 3 keeps its place and gets a new clock. At the purges below it is 40000 ms old while
    // the others are 70000 ms old, so they go and it stays.
    AntHeartbeat(3);  // refreshed in place
    g_now_ms += 40000;
    // The purge takes the time as an argument, and one value serves all three calls, so the ages
    // are the same in each.
    const std::uint32_t later = now();
    AntHeartbeatPurge(later);
    AntGetHeartbeats(hb, 5);
    EXPECT_EQ(hb[0].id, 2u);  // 1 removed, the rest moved up
    EXPECT_EQ(hb[1].id, 3u);
    EXPECT_EQ(hb[4].id, 0u);
    AntHeartbeatPurge(later);
    AntGetHeartbeats(hb, 5);
    EXPECT_EQ(hb[0].id, 3u);  // one more per call
    EXPECT_EQ(hb[1].id, 4u);
    AntHeartbeatPurge(later);
    AntGetHeartbeats(hb, 5);
    EXPECT_EQ(hb[0].id, 3u);  // 3 is fresh: the walk stopped at the first old entry, 4
    EXPECT_EQ(hb[1].id, 5u);
    EXPECT_NE(t0, 0u);
}

// The error is the antenna angle minus the command, where a full turn is 65536 units: 5 degrees
// are about 910. Azimuth takes the short way round, so 359 against 1 gives -2 degrees, about -364,
// and not 358.
TEST_F(AntStatus, AngleErrorsAcrossTheHalfTurn) {
    struct row {
        double azimuth, elevation;  // antenna
        double az_cmd, el_cmd;      // commands
        int az_error, el_error;     // in bam16 units, signed
    };
    // On the -90..270 scale, 260 against -80 is 340 degrees, about 61895 units, and is limited to
    // 32767. Taken the short way round it would be only -20 degrees.
    const row rows[] = {
        {10, 10, 5, 5, 910, 910},
        {5, 5, 10, 10, -910, -910},
        {359, 0, 1, 0, -364, 0},
        // Elevation compared on the -90..270 scale: limited, never 32768.
        {0, 260, 0, -80, 0, 32767},
        {0, -80, 0, 260, 0, -32767},
    };
    for (const row& r : rows) {
        // A fresh history of a steady antenna.
        tseries_init(ant_history(c->angle_history), ANT_ANGLE_SLOTS, ANT_ANGLE_VALUES);
        const std::uint32_t t = now();
        // Six equal samples 20 ms apart, the last at time t, so the angle read from the history is
        // the row's angle at whatever moment it is taken.
        for (int k = 0; k < 6; ++k) {
            const double v[6] = {r.azimuth, r.elevation, 0, 0, r.azimuth, r.elevation};
            tseries_add(ant_detail::angle_history(), t - 100 + 20 * k, v);
        }
        c->angle_clock = t;
        // Mode 2 on an axis makes the error count. The modes set after the loop, 1 and 0, give
        // zero.
        c->az_mode = 2;
        c->el_mode = 2;
        c->az_position = static_cast<bam16>(deg_to_bam16(r.az_cmd));
        c->el_position = static_cast<bam16>(deg_to_bam16(r.el_cmd));
        std::uint16_t az = 0, el = 0;
        AntGetAngleErrors(&az, &el);
        // The errors come back as unsigned 16-bit values and are read as signed: 65172 is -364.
        // The tolerance of 2 units covers the rounding of degrees.
        EXPECT_NEAR(static_cast<std::int16_t>(az), r.az_error, 2) << r.azimuth << " " << r.az_cmd;
        EXPECT_NEAR(static_cast<std::int16_t>(el), r.el_error, 2) << r.elevation << " " << r.el_cmd;
        // The tolerance alone would let 32768 through in the last row, since as a signed value it
        // is -32768, only one away from -32767. It is therefore excluded by itself.
        if (r.el_error == 32767 || r.el_error == -32767) {
            EXPECT_NE(el, 32768);
        }
        g_now_ms += 10000;
    }
    c->az_mode = 1;
    c->el_mode = 0;
    // Starting at 1 shows that the zeros are written by the call.
    std::uint16_t az = 1, el = 1;
    AntGetAngleErrors(&az, &el);
    EXPECT_EQ(az, 0);
    EXPECT_EQ(el, 0);
}

// The stored length is limited by the caller's capacity and by 60, and a negative length or
// capacity gives 0. So a stored 1000 with room for 100 returns 60, and 18 with room for 5 returns
// 5.
TEST_F(AntStatus, MessageLengthsFromTheSegmentAreBounded) {
    // Copied without a terminator: the stored length, not a NUL, marks the end.
    std::memcpy(c->message_a, "service says hello", 18);
    std::memcpy(c->message_b, "bbbbbbbbbb", 10);
    struct row {
        std::int32_t stored;
        int capacity;
        int expected;
    };
    const row rows[] = {{18, 100, 18}, {18, 5, 5}, {1000, 100, 60}, {-7, 100, 0}, {18, -1, 0}};
    for (const row& r : rows) {
        char buffer[100];
        int length = -1;
        c->message_a_length = r.stored;
        AntGetMessageA(buffer, r.capacity, &length);
        EXPECT_EQ(length, r.expected) << r.stored << " " << r.capacity;
        c->message_b_length = r.stored;
        AntGetMessageB(buffer, r.capacity, &length);
        EXPECT_EQ(length, r.expected);
        // Reading message B uses it up. The stored length goes to 0 in every row, even where
        // nothing was returned, so each row must set it anew.
        EXPECT_EQ(c->message_b_length, 0);
    }
}

// Controls and status bits are masked, 0xFF with 0x0F giving 0x0F and 0xF0F0 with 0xFF00 giving
// 0xF000, while status2 comes back as it is.
TEST_F(AntStatus, GettersReadTheSegmentAndCount) {
    c->controls = 0xFF;
    c->control_mask = 0x0F;
    c->status = 0xF0F0;
    c->status_mask = 0xFF00;
    c->status2 = 0x80;
    c->setup.fazvelmax = 20;
    c->setup.felvelmax = 10;
    // The lower limit is stored signed, about -364 units, and the upper one unsigned, about 16748.
    // One unit is about 0.0055 degrees, so the 0.01 below allows for rounding.
    c->setup.ielmin = static_cast<std::int16_t>(deg_to_bam16(-2));
    c->setup.ielmax = static_cast<std::uint16_t>(deg_to_bam16(92));
    c->setup.iplatform_offset[1] = -250;
    c->setup.bMovingPlatform = 1;
    // The count is taken before the getters so that their number can be checked: three calls add
    // 3.
    const std::uint32_t access = c->access_count;
    EXPECT_EQ(AntGetControls(), 0x0Fu);
    EXPECT_EQ(AntGetStatusBits(), 0xF000u);
    EXPECT_EQ(AntGetStatus2(), 0x80u);
    EXPECT_EQ(c->access_count, access + 3);
    EXPECT_EQ(AntHasInu(), 1);
    EXPECT_EQ(c->access_count, access + 3);  // not counted
    float lo = 0, hi = 0, amin = 0, amax = 0;
    std::uint8_t full = 9;
    // Both limits come from the single stored maximum, as minus and plus its value.
    AntGetAzVelocityLimits(&lo, &hi);
    EXPECT_EQ(lo, -20.0f);
    EXPECT_EQ(hi, 20.0f);
    AntGetElLimits(&lo, &hi, &amin, &amax, &full);
    EXPECT_EQ(lo, -10.0f);
    EXPECT_NEAR(amin, -2.0, 0.01);
    EXPECT_NEAR(amax, 92.0, 0.01);
    EXPECT_EQ(full, c->setup.bElevationFull);
    float offset[3];
    AntGetPlatformOffset(offset);
    // The stored integer is in hundredths: -250 comes back as -2.5.
    EXPECT_FLOAT_EQ(offset[1], -2.5f);
    EXPECT_STREQ(AntInuSourceName(2), "B-Sys");
    EXPECT_STREQ(AntInuSourceName(9), "???");
    const double record[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9.5};
    std::memcpy(c->rss_record, record, sizeof record);
    double out[9];
    AntGetRssRecord(out);
    // The last of the nine values shows that the copy reaches the end of the record.
    EXPECT_EQ(out[8], 9.5);
    // Ages: only the monitored kinds count.
    c->setup.iInterfaceType = 0;
    c->setup.iAngleSource = 0;
    ages(700, 90000, 90000);
    EXPECT_EQ(AntGetUpdateAge(), 700u);
    // A plain unsigned subtraction would turn this into an age of 4294967291.
    c->packet_clock = now() + 5;  // a little ahead counts as 0
    EXPECT_EQ(AntGetUpdateAge(), 0u);
}

// ---- attitude maths -----------------------------------------------------------------

TEST(AntAttitude, RotationIsOrthogonalAndTheTransposeInverts) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    for (int k = 0; k < 200; ++k) {
        const double a = angle(rng), b = angle(rng), cc = angle(rng);
        double m[9], t[9];
        AntRotation(m, a, b, cc);
        AntRotationT(t, a, b, cc);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double dot = 0;
                for (int x = 0; x < 3; ++x) dot += m[3 * i + x] * m[3 * j + x];
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12);
                EXPECT_EQ(t[3 * i + j], m[3 * j + i]);
            }
        // Determinant +1: a rotation, not a reflection.
        const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                           m[2] * (m[3] * m[7] - m[4] * m[6]);
        EXPECT_NEAR(det, 1.0, 1e-12);
    }
}

TEST(AntAttitude, BeamComponentAgainstAnIndependentComputation) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(-1.5, 1.5);
    std::uniform_real_distribution<double> speed(-20, 20);
    for (int k = 0; k < 100; ++k) {
        const double e1 = angle(rng), e2 = angle(rng), r = angle(rng), p = angle(rng), h = angle(rng);
        const double v[3] = {speed(rng), speed(rng), speed(rng)};
        // (Rᵀ·u)·v equals u·(R·v).
        double m[9], rv[3];
        // The first two angles are negated and p goes before r, while AntInuBeamComponent takes r
        // before p.
        AntRotation(m, -p, -r, h);
        AntMatVec(rv, m, v);
        const double u[3] = {std::cos(e2) * std::cos(e1), std::sin(e1), std::cos(e1) * std::sin(e2)};
        const double expected = u[0] * rv[0] + u[1] * rv[1] + u[2] * rv[2];
        EXPECT_NEAR(AntInuBeamComponent(v, 1, e1, e2, r, p, h), expected, 1e-9);
        // Other kinds: the plain beam direction.
        const double plain = std::sin(e1) * std::cos(e2) * v[0] + std::cos(e1) * std::cos(e2) * v[1] + std::sin(e2) * v[2];
        EXPECT_NEAR(AntInuBeamComponent(v, 0, e1, e2, r, p, h), plain, 1e-9);
    }
    // Level platform, heading 0: the beam along y sees the y component.
    const double v[3] = {1, 2, 3};
    EXPECT_NEAR(AntInuBeamComponent(v, 1, 0, 0, 0, 0, 0), 1.0, 1e-12);
}

// A selection entry acts as a switch, not a factor: 0 clears its column, and 2 gives the same
// third column as 1 does.
TEST(AntAttitude, DerivativeColumnsFollowTheSelection) {
    const double v[3] = {0.1, 0.2, 0.3}, angles[3] = {0.4, 0.5, 0.6};
    const double all[3] = {1, 1, 1}, some[3] = {1, 0, 2};
    double m[9], s[9];
    AntRotationDerivative(m, v, angles, all);
    AntRotationDerivative(s, v, angles, some);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(s[3 * row], m[3 * row]);
        EXPECT_EQ(s[3 * row + 1], 0.0);
        EXPECT_EQ(s[3 * row + 2], m[3 * row + 2]);
    }
    // The third angle enters shifted back by a quarter turn. The elements below are written out by
    // hand, with v as the rates of the angles: m[6] is the rate of -sin(p) while p changes at 0.1.
    const double p = 0.4, q = 0.5, r = 0.6 - M_PI / 2;
    EXPECT_NEAR(m[6], -0.1 * std::cos(p), 1e-15);
    EXPECT_NEAR(m[7], -0.2 * std::cos(q) * std::cos(p) + 0.1 * std::sin(q) * std::sin(p), 1e-15);
    EXPECT_NEAR(m[0], -0.1 * std::sin(p) * std::cos(r) - 0.3 * std::cos(p) * std::sin(r), 1e-15);
}

}  // namespace
