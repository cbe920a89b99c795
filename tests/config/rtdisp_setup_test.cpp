// The real-time display setup with its channels and old single-channel
// aliases, the full time specification and the gain calibrations: their
// defaults, text round trips, aliases and ranges.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/config/config_dir.h"
#include "tests/support/text_helpers.h"
#include "config/config_lib.h"
#include "config/setup_fields.h"
#include "config/site_setup.h"
#include "config/site_setup_fields.h"

namespace {

using nalo_test::argument_text;

using nalo_test::kernel_text;

// Elements that the text does not name keep what data held before, so callers fill the structure
// first. As in the kernel itself, opcode 11 gets a setup_text_buffer and the other reads a stream
// over a copy of the text, which must not be empty.
status_code read_text(const std::string& text, const char* structure, void* data, lim_opcode op = LIM_READ) {
    if (op == LIM_READ_BUFFER) {
        setup_text_buffer b{text.data(), static_cast<std::int32_t>(text.size())};
        return setup_lim(structure, data, op, &b);
    }
    std::string copy = text;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "r");
    const status_code s = setup_lim(structure, data, op, f);
    std::fclose(f);
    return s;
}

// The final newline ends the last line and does not start an empty one, so the size of the result
// is the number of elements written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The structure name has to fit T, because the kernel sees only a void pointer. Zeroing first
// gives padding and string tails a fixed value, which the byte comparison in same depends on.
template <class T>
T defaults_of(const char* structure) {
    T t;
    std::memset(&t, 0, sizeof t);
    EXPECT_EQ(setup_lim(structure, &t, LIM_DEFAULT, nullptr), STATUS_OK);
    return t;
}

// Compares every byte, including padding and what follows a string's terminator. It is therefore
// only of use for records that began in defaults_of, and it needs floats to come back bit for bit.
template <class T>
bool same(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs config_lib_init once before the tests; the structures themselves are local to each test.
class RtdispSetup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { config_lib_init(); }
};

// ---- real-time display ---------------------------------------------------------------

TEST_F(RtdispSetup, DefaultsEnableSixChannelsOfSixteen) {
    const auto r = defaults_of<rtdisp_setup>("rtdisp_setup");
    EXPECT_STREQ(r.sVersion, "9.0");
    EXPECT_EQ(r.lEnabled, 1);
    EXPECT_EQ(r.irtd_max_bins, 500);
    EXPECT_EQ(r.iPriority, -4);
    EXPECT_EQ(r.iChannelCount, 6u);
    // The loop covers the whole array and not just the six channels counted above, so an unused
    // channel also has usable values once the count is raised.
    for (const rtdisp_channel_setup& c : r.Channel) {
        EXPECT_STREQ(c.sXmtName, "rtd_v1_xmt");
        EXPECT_STREQ(c.sBroadcastAddress, RTDISP_DEFAULT_BROADCAST);
        EXPECT_EQ(c.iPortNum, 30730u);
        EXPECT_EQ(c.iXmtDataSet, 0);
    }
}

TEST_F(RtdispSetup, EveryChannelIsHandledWhateverTheCount) {
    auto r = defaults_of<rtdisp_setup>("rtdisp_setup");
    // With a count of 2, channel 15 is unused. It must still be written, checked and read like the
    // others, which the rest of this test shows.
    r.iChannelCount = 2;
    r.Channel[15].iPortNum = 80;  // out of range, past the count
    // Without the clearing, "last" and its terminator would cover five bytes of "rtd_v1_xmt" and
    // leave "1_xmt" behind. The reader leaves zeros there, and the byte comparison at the end
    // would fail.
    std::memset(r.Channel[15].sXmtName, 0, sizeof r.Channel[15].sXmtName);  // as a reader leaves it
    std::strcpy(r.Channel[15].sXmtName, "last");
    const std::string text = kernel_text("rtdisp_setup", &r, LIM_WRITE);
    const auto lines = lines_of(text);
    // Five elements come before the channels and each channel has four: 5 + 4 * 16 = 69 lines. The
    // first channel line thus has index 5.
    ASSERT_EQ(lines.size(), 5u + 4u * RTDISP_CHANNELS) << "no alias is written";
    EXPECT_EQ(lines[5], "rtdisp_setup.Channel[0].sXmtName = \"rtd_v1_xmt\"");
    EXPECT_EQ(lines.back(), "rtdisp_setup.Channel[15].iXmtDataSet = 0");

    status_code s = 0;
    // The comparison is with the whole report, so the port of channel 15 must be the only
    // complaint.
    EXPECT_EQ(kernel_text("rtdisp_setup", &r, LIM_CHECK, &s),
              "rtdisp_setup.Channel[15].iPortNum = 80  (range 1024 to 65535)\n");
    EXPECT_EQ(status_number(s), status_number(LIM_OUT_OF_RANGE));

    auto back = defaults_of<rtdisp_setup>("rtdisp_setup");
    // The text still holds port 80. The buffer read accepts it, as it does not test ranges, and so
    // the record comes back unchanged.
    ASSERT_EQ(read_text(text, "rtdisp_setup", &back, LIM_READ_BUFFER), STATUS_OK);
    EXPECT_TRUE(same(back, r));
}

TEST_F(RtdispSetup, OldSingleChannelNamesSetTheirChannels) {
    struct row {
        const char* text;
        int port_channels;              // channels 0 .. n-1 on port 31000
        const char* xmt0;               // Channel[0].sXmtName
        const char* broadcast[3];       // Channel[0..2].sBroadcastAddress
    };
    const char* def = RTDISP_DEFAULT_BROADCAST;
    // The order of lines in the text does not decide: in the third row the old name stands before
    // the channel's own line and still wins, because aliases are visited last. The old addresses
    // count from 1 and the channels from 0, so sBroadcastAddress2 sets Channel[1].
    const row rows[] = {
        {"rtdisp_setup.irtd_port = 31000\n", RTDISP_PORT_ALIAS_CHANNELS, "rtd_v1_xmt", {def, def, def}},
        // The alias is read after the channel's own element and wins.
        {"rtdisp_setup.Channel[0].iPortNum = 32000\nrtdisp_setup.irtd_port = 31000\n", RTDISP_PORT_ALIAS_CHANNELS,
         "rtd_v1_xmt", {def, def, def}},
        {"rtdisp_setup.sXmtName = \"old_xmt\"\nrtdisp_setup.Channel[0].sXmtName = \"new_xmt\"\n", 0, "old_xmt",
         {def, def, def}},
        {"rtdisp_setup.sBroadcastAddress2 = \"10.0.0.255\"\nrtdisp_setup.Channel[1].sBroadcastAddress = \"x\"\n"
         "rtdisp_setup.sBroadcastAddress3 = \"10.0.1.255\"\n",
         0, "rtd_v1_xmt", {def, "10.0.0.255", "10.0.1.255"}},
        {"rtdisp_setup.sBroadcastAddress1 = \"b1\"\n", 0, "rtd_v1_xmt", {"b1", def, def}},
    };
    for (const row& row : rows) {
        for (lim_opcode op : {LIM_READ, LIM_READ_CHECKED, LIM_READ_BUFFER}) {
            auto r = defaults_of<rtdisp_setup>("rtdisp_setup");
            ASSERT_EQ(read_text(row.text, "rtdisp_setup", &r, op), STATUS_OK) << row.text;
            // Channels from port_channels on must keep the default port; a row with 0 expects that
            // of all of them.
            for (int i = 0; i < RTDISP_CHANNELS; ++i)
                EXPECT_EQ(r.Channel[i].iPortNum, i < row.port_channels ? 31000u : 30730u) << row.text << " " << i;
            EXPECT_STREQ(r.Channel[0].sXmtName, row.xmt0) << row.text;
            for (int i = 0; i < 3; ++i) EXPECT_STREQ(r.Channel[i].sBroadcastAddress, row.broadcast[i]) << row.text;
            // Aliases are never written back.
            const std::string text = kernel_text("rtdisp_setup", &r, LIM_WRITE);
            EXPECT_EQ(text.find("irtd_port"), std::string::npos);
            // The prefix is part of the search because the channels have a member of the same
            // name; "rtdisp_setup.Channel[0].sBroadcastAddress" does not match this string.
            EXPECT_EQ(text.find("rtdisp_setup.sBroadcastAddress"), std::string::npos);
            EXPECT_EQ(text.find("rtdisp_setup.sXmtName"), std::string::npos);
        }
    }
    // A checked read tests the alias against its own range.
    auto r = defaults_of<rtdisp_setup>("rtdisp_setup");
    // 80 lies below the alias's minimum. The error names the alias as it stood in the text, not
    // the channel element behind it, and no channel is touched.
    const status_code s = read_text("rtdisp_setup.irtd_port = 80\n", "rtdisp_setup", &r, LIM_READ_CHECKED);
    EXPECT_EQ(status_number(s), status_number(LIM_OUT_OF_RANGE));
    EXPECT_EQ(argument_text(s), "rtdisp_setup.irtd_port");
    EXPECT_EQ(r.Channel[0].iPortNum, 30730u);
    // Modification names no element of these structures.
    const status_code m = read_text("rtdisp_setup.sXmtName = \"m\"\n", "rtdisp_setup", &r, LIM_MODIFY);
    // The old name is refused for modification as well, so it gives no way around the missing flag
    // of the element it sets.
    EXPECT_EQ(status_number(m), status_number(LIM_NOT_MODIFIABLE));
    EXPECT_STREQ(r.Channel[0].sXmtName, "rtd_v1_xmt");
}

// ---- time ------------------------------------------------------------------------------

TEST_F(RtdispSetup, FullTimeSpecRoundTripsAndChecksItsZone) {
    auto t = defaults_of<full_time_spec>("full_time_spec");
    EXPECT_EQ(t.Ymds.iyear, 2000) << "the ymds_time member takes its defaults";
    EXPECT_EQ(t.Ymds.imon, 1);
    // 45296 seconds are 12:34:56, as 12 * 3600 + 34 * 60 + 56. The other fields below describe the
    // same moment in their own units.
    t.Ymds.isec = 45296;
    // The flag shares the field with the milliseconds, so the round trip has to carry both as one
    // number.
    t.Ymds.imills = 789 | YMDS_DST;
    t.Ymds.iyear = 2024;
    t.Ymds.imon = 2;
    t.Ymds.iday = 29;
    std::strcpy(t.sLocalTZName, "CET");
    std::strcpy(t.sRecordTZName, "UTC");
    // Agrees with the fields around it: 19782 days of 86400 seconds plus 45296 give 1709210096.
    t.tv_sec = 1709210096;
    t.tv_usec = 789000;
    t.iRelDay = 19782;
    t.iMinutesWest = 0;
    // Minutes are counted towards the west, so CET, one hour east of UTC, is -60.
    t.iLocalWest = -60;
    // 31 days of January and 28 of February come before the 29th, which makes 59 when counting
    // from 0.
    t.iJulianDay = 59;
    const std::string text = kernel_text("full_time_spec", &t, LIM_WRITE);
    const auto lines = lines_of(text);
    // The ymds_time member gives the first five lines, the two zone names the next two, and the
    // six numbers the rest.
    ASSERT_EQ(lines.size(), 13u) << text;
    EXPECT_EQ(lines[0], "full_time_spec.Ymds.isec = 45296");
    EXPECT_EQ(lines[5], "full_time_spec.sLocalTZName = \"CET\"");
    EXPECT_EQ(lines[7], "full_time_spec.tv_sec = 1709210096");
    EXPECT_EQ(lines[11], "full_time_spec.iLocalWest = -60");
    EXPECT_EQ(lines[12], "full_time_spec.iJulianDay = 59");
    auto back = defaults_of<full_time_spec>("full_time_spec");
    // The checked read also proves that these values lie in range, the milliseconds with their
    // flag included.
    ASSERT_EQ(read_text(text, "full_time_spec", &back, LIM_READ_CHECKED), STATUS_OK);
    EXPECT_TRUE(same(back, t));

    struct row {
        const char* text;
        const char* report;
    };
    const row rows[] = {
        {"full_time_spec.iMinutesWest = 2000\n", "full_time_spec.iMinutesWest = 2000  (range -1080 to 1080)\n"},
        {"full_time_spec.tv_usec = 1000000\n", "full_time_spec.tv_usec = 1E+06  (range 0 to 999999)\n"},
        // Handled as signed: a day of the year read as -1 is reported as -1.
        {"full_time_spec.iJulianDay = -1\n", "full_time_spec.iJulianDay = -1  (range 0 to 366)\n"},
    };
    for (const row& row : rows) {
        auto r = defaults_of<full_time_spec>("full_time_spec");
        // The plain read lets values out of range into the record; otherwise the check below would
        // have nothing to report. The status is asserted first so that a failed read is not taken
        // for a bad report.
        ASSERT_EQ(read_text(row.text, "full_time_spec", &r), STATUS_OK) << row.text;
        status_code s = 0;
        EXPECT_EQ(kernel_text("full_time_spec", &r, LIM_CHECK, &s), row.report);
        EXPECT_EQ(status_number(s), status_number(LIM_OUT_OF_RANGE)) << row.text;
    }
}

// ---- gain calibrations ---------------------------------------------------------------------

TEST_F(RtdispSetup, GainCalibrationsDefaultAndRoundTrip) {
    auto agc = defaults_of<dsp_agc_cal>("dsp_agc_cal");
    EXPECT_EQ(agc.fiagc_hi, 5.0f);
    EXPECT_EQ(agc.fiagc_goal, 3.0f);
    EXPECT_EQ(agc.fiagc_low, 1.0f);
    for (std::uint16_t v : agc.iagctable) EXPECT_EQ(v, 0);
    auto gain = defaults_of<dsp_gain_cal>("dsp_gain_cal");
    for (std::uint16_t f : gain.idigital_flags) EXPECT_EQ(f, 1);
    for (float f : gain.fanalog_curve) EXPECT_EQ(f, 0.0f);

    // The values fall from 255 to 0, so no two entries are alike and an entry stored under the
    // wrong index is noticed. They also just fill the allowed range.
    for (int i = 0; i < AGC_TABLE_ENTRIES; ++i) agc.iagctable[i] = static_cast<std::uint16_t>(255 - i);
    agc.fsaturation = -12.25f;
    agc.fmargin = 0.35f;
    // Steps of two thirds give mostly values that a float can only approximate, such as -99.33 for
    // the second point, so too few digits in the text would show up as a difference.
    for (int i = 0; i < GAIN_ANALOG_POINTS; ++i) gain.fanalog_curve[i] = -100.0f + 2.0f * static_cast<float>(i) / 3.0f;
    for (int i = 0; i < GAIN_DIGITAL_STEPS; ++i) {
        gain.fdigital_nominal_gain[i] = static_cast<float>(i) * 1.5f;
        gain.fdigital_actual_gain[i] = static_cast<float>(i) * 1.5f - 0.01f;
        // Alternates 0 and 1, both valid for a switch; the odd index 63 ends with a 1.
        gain.idigital_flags[i] = static_cast<std::uint16_t>(i % 2);
    }
    const std::string agc_text = kernel_text("dsp_agc_cal", &agc, LIM_WRITE);
    const auto agc_lines = lines_of(agc_text);
    // 256 table entries come first, followed by five single values, so the table ends at index
    // 255.
    ASSERT_EQ(agc_lines.size(), 261u);
    EXPECT_EQ(agc_lines[255], "dsp_agc_cal.iagctable[255] = 0");
    // Nine significant digits are enough to restore any float exactly. The shorter 0.35 would look
    // nicer, but the rule is to write what the float holds.
    EXPECT_EQ(agc_lines[257], "dsp_agc_cal.fmargin = 0.349999994");
    const std::string gain_text = kernel_text("dsp_gain_cal", &gain, LIM_WRITE);
    const auto gain_lines = lines_of(gain_text);
    // 101 lines come before the three digital arrays of 64 entries each, so the first nominal gain
    // has index 101 and the total is 293.
    ASSERT_EQ(gain_lines.size(), 101u + 3u * 64u);
    EXPECT_EQ(gain_lines[101].rfind("dsp_gain_cal.fdigital_nominal_gain[0] = ", 0), 0u);
    EXPECT_EQ(gain_lines.back(), "dsp_gain_cal.idigital_flags[63] = 1");

    auto agc_back = defaults_of<dsp_agc_cal>("dsp_agc_cal");
    ASSERT_EQ(read_text(agc_text, "dsp_agc_cal", &agc_back, LIM_READ_CHECKED), STATUS_OK);
    EXPECT_TRUE(same(agc_back, agc));
    auto gain_back = defaults_of<dsp_gain_cal>("dsp_gain_cal");
    ASSERT_EQ(read_text(gain_text, "dsp_gain_cal", &gain_back, LIM_READ_CHECKED), STATUS_OK);
    EXPECT_TRUE(same(gain_back, gain));

    // Ranges: table entries 0 to 255, flags a switch.
    agc.iagctable[7] = 300;
    gain.idigital_flags[3] = 4;
    status_code s = 0;
    EXPECT_EQ(kernel_text("dsp_agc_cal", &agc, LIM_CHECK, &s), "dsp_agc_cal.iagctable[7] = 300  (range 0 to 255)\n");
    // The whole text is compared, so the clamp may change nothing else: a switch of 4 becomes 1,
    // and the curves and gains stay as they are.
    EXPECT_EQ(kernel_text("dsp_gain_cal", &gain, LIM_CLAMP, &s), "dsp_gain_cal.idigital_flags[3] changed from 4 to 1\n");
    EXPECT_EQ(gain.idigital_flags[3], 1);
}

}  // namespace
