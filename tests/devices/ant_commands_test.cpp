// Antenna commands: the keyword table on a heap segment (words changed,
// record, counters), elevation limits, bad arguments, waits through the
// sleep hook, and the collection of records from several processes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_status.h"
#include "tests/devices/ant_fixture.h"

namespace {

using ant_test::AntTest;
using ant_test::shared_words;

// Microseconds handed to the sleep hook, in call order. The hook is a plain function without
// context, so its results need a variable at namespace level. It outlives each test: SetUp clears
// it, and tests clear it again between steps.
std::vector<std::int64_t> g_sleeps;
void record_sleep(std::int64_t us) { g_sleeps.push_back(us); }

// Builds the string from the length field instead of looking for a NUL, since a 128-byte text
// fills the array. The clamp keeps a negative or oversized length from reading outside it.
std::string record_text(const ant_command_record& r) {
    return std::string(r.text, static_cast<std::size_t>(std::clamp(r.length, 0, 128)));
}

// Runs commands against a private heap segment in this process, with waits recorded instead of
// slept. Every test starts with a zeroed segment holding the setup, so counters can be compared
// with absolute values such as 0 or 2.
class AntCommands : public AntTest {
protected:
    void SetUp() override {
        AntTest::SetUp();
        c = heap_segment(ANT_CLI);
        g_sleeps.clear();
        // Installed once the segment is ready; the returned hook is kept for TearDown.
        previous_sleep = ant_detail::set_sleep_hook(record_sleep);
    }
    void TearDown() override {
        // The hook belongs to the process, not to the fixture. Left in place, it would turn the
        // waits of later tests into mere entries in g_sleeps.
        ant_detail::set_sleep_hook(previous_sleep);
        AntTest::TearDown();
    }
    AntCluster* c = nullptr;
    ant_detail::sleep_fn previous_sleep = nullptr;
};

// Each row is one command: slot is its index in keyword_commands, before prepares the segment, and
// after checks the words the command changed.
TEST_F(AntCommands, KeywordTable) {
    struct row {
        const char* text;
        int slot;
        std::function<void(AntCluster*)> before;
        std::function<bool(const AntCluster*)> after;
    };
    auto none = [](AntCluster*) {};
    // Out-of-range values show how each field narrows. Rates are clipped to 36 in azimuth and 18
    // in elevation, and the generator level to -100..10. Integers keep their low bits: 5000000000
    // - 4294967296 = 705032704, 70000 - 65536 = 4464, 300 - 256 = 44. Angles are 16-bit fractions
    // of a turn, so 90 degrees is 65536 / 4 = 16384.
    const row rows[] = {
        {"SERVO 1", 9, none, [](const AntCluster* s) { return (s->controls & ANT_CONT_SERVO) != 0; }},
        {"SERVO 256", 9, [](AntCluster* s) { s->controls = ANT_CONT_SERVO; },
         [](const AntCluster* s) { return s->controls == 0; }},  // low 8 bits: 0
        {"SERVO 1.9", 9, none, [](const AntCluster* s) { return s->controls == ANT_CONT_SERVO; }},
        {"AUTORAD 1", 2, none, [](const AntCluster* s) { return s->controls == ANT_CONT_AUTORAD; }},
        {"NALOMODE 3", 3, none, [](const AntCluster* s) { return s->controls == ANT_CONT_NALOMODE; }},
        {"NOISEGEN 1", 4, none, [](const AntCluster* s) { return s->controls == ANT_CONT_NOISEGEN; }},
        {"TRPOWER 1", 16, none, [](const AntCluster* s) { return s->controls == ANT_CONT_TRPOWER; }},
        {"SIGGENCW 1", 13, none, [](const AntCluster* s) { return s->controls == ANT_CONT_SIGGENCW; }},
        {"TRPOWER 0", 16, [](AntCluster* s) { s->controls = ANT_CONT_TRPOWER | ANT_CONT_SERVO; },
         [](const AntCluster* s) { return s->controls == ANT_CONT_SERVO; }},
        {"RESET", 17, none, [](const AntCluster* s) { return s->controls == ANT_CONT_RESET; }},
        {"AZCMD VEL 50", 0, none,
         [](const AntCluster* s) { return s->az_velocity == 36.0f && s->az_mode == 1; }},
        {"AZCMD VEL -50", 0, none, [](const AntCluster* s) { return s->az_velocity == -36.0f; }},
        {"AZCMD VEL 12.5", 0, none, [](const AntCluster* s) { return s->az_velocity == 12.5f; }},
        {"ELCMD VEL 50", 1, none,
         [](const AntCluster* s) { return s->el_velocity == 18.0f && s->el_mode == 1; }},
        {"AZCMD POS 90", 0, none,
         [](const AntCluster* s) { return s->az_position == 16384 && s->az_mode == 2; }},
        {"AZCMD STOP", 0, [](AntCluster* s) { s->az_mode = 2; }, [](const AntCluster* s) { return s->az_mode == 0; }},
        {"ELCMD STOP", 1, [](AntCluster* s) { s->el_mode = 1; }, [](const AntCluster* s) { return s->el_mode == 0; }},
        {"NSTOUT 5000000000", 6, none, [](const AntCluster* s) { return s->nstout == 705032704u; }},
        {"NSTOUT 1e300", 6, none, [](const AntCluster* s) { return s->nstout == 0xFFFFFFFFu; }},  // saturated
        {"NSTOUT -1e300", 6, none, [](const AntCluster* s) { return s->nstout == 0u; }},
        {"PWBW 7 1.5 2.5", 18, none,
         [](const AntCluster* s) { return s->pwbw_mode == 3 && s->pwbw_a == 1.5f && s->pwbw_b == 2.5f; }},
        {"POLAR 65537", 19, none, [](const AntCluster* s) { return s->polar == 1; }},
        {"DQMTMODE 70000", 22, none, [](const AntCluster* s) { return s->qmt_mode == 4464; }},
        {"DQMTRLNQ 300", 23, none, [](const AntCluster* s) { return s->qmt_rlnq == 44; }},
        {"DQMTWUSE 2", 24, none, [](const AntCluster* s) { return s->qmt_wuse == 2; }},
        {"SIGGENVAL 1000 0", 15, none, [](const AntCluster* s) { return s->siggen_level == 10; }},
        {"SIGGENVAL -1000 0", 15, none, [](const AntCluster* s) { return s->siggen_level == -100; }},
        {"SIGGENVAL -7 0", 15, none, [](const AntCluster* s) { return s->siggen_level == -7; }},
        {"SIGGENOUT 1 0", 14, none, [](const AntCluster* s) { return s->controls == ANT_CONT_SIGGENOUT; }},
        {"RADIATE 1", 10, none,
         [](const AntCluster* s) { return s->controls == ANT_CONT_RADIATE && s->radiate_on.iyear >= 2020; }},
        {"RADIATE 0", 10, [](AntCluster* s) { s->controls = ANT_CONT_RADIATE; },
         [](const AntCluster* s) { return s->controls == 0; }},
        {"CHAT 65", 21, [](AntCluster* s) { bfifo_init(s->chat_out, sizeof s->chat_out); },
         [](const AntCluster* s) { return bfifo_get(ant_fifo(const_cast<AntCluster*>(s)->chat_out)) == 65; }},
        {"TIME", 20, none, [](const AntCluster* s) { return s->time_request == 0; }},  // time not valid
        {"NOISETOG", 5, none, [](const AntCluster* s) { return s->controls == 0; }},   // toggle time 0
        {"BITESCMD 77", 26, none, [](const AntCluster*) { return true; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // Several rows share a slot, and the loop at the end expects all other slots to be empty,
        // so records of the previous row must go first.
        std::memset(c->keyword_commands, 0, sizeof c->keyword_commands);
        // Many rows compare controls for equality, so bits left by an earlier row would fail them.
        // Other words do carry over, which is why the STOP rows set a non-zero mode themselves
        // before expecting 0.
        c->controls = 0;
        // Runs after the clearing, so that its presets survive, and before the counters are read,
        // so that only the command itself is measured.
        r.before(c);
        const std::uint32_t commands = c->command_count;
        const std::uint32_t access = c->access_count;
        nalo_test::ReportCapture capture;
        AntSet(r.text);
        EXPECT_TRUE(capture.reports().empty());
        EXPECT_TRUE(r.after(c));
        EXPECT_EQ(record_text(c->keyword_commands[r.slot]), r.text);
        EXPECT_EQ(c->keyword_commands[r.slot].pid, getpid());
        EXPECT_EQ(c->keyword_commands[r.slot].consumers, 0u);
        // One command without a wait counts exactly once. The access counter is only required to
        // rise, which leaves open how often a command touches the segment.
        EXPECT_EQ(c->command_count, commands + 1);
        EXPECT_GT(c->access_count, access);
        // A keyword matched to the wrong slot, or recorded twice, shows up here as a non-zero
        // length elsewhere.
        for (int i = 0; i < ANT_KEYWORDS; ++i) {
            if (i != r.slot) {
                EXPECT_EQ(c->keyword_commands[i].length, 0) << AntKeywordName(i);
            }
        }
    }
}

// Covers unknown and lower-case keywords, missing arguments, non-numeric text and non-finite
// numbers. Each must give exactly one ANT_BAD_ARG report that quotes the text.
TEST_F(AntCommands, BadCommandsChangeAndRecordNothing) {
    const char* texts[] = {"BOGUS 1",     "SERVO",        "SERVO abc",    "SERVO nan",     "SERVO inf",
                           "SERVO -INF",  "AZCMD",        "AZCMD FAST 1", "AZCMD VEL",     "AZCMD VEL nan",
                           "ELCMD POS x", "PWBW 1 2",     "NSTFLT ABC",   "RSTMODE",       "servo 1",
                           "",            "SIGGENVAL 5",  "BITEBUTN 1",   "BITEUCMD 3"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        // A copy of the whole segment, compared byte by byte afterwards, catches a change in any
        // word without naming the fields.
        AntCluster before = *c;
        nalo_test::ReportCapture capture;
        AntSet(t);
        const auto bad = capture.of_number(ANT_BAD_ARG);
        // ASSERT rather than EXPECT, because the next line reads bad[0].
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_EQ(std::string(message_to_text(bad[0].status, 0, nullptr)).find(t) != std::string::npos, true);
        // The access counter may move even for a refused command, so it is the one word taken out
        // of the comparison.
        before.access_count = c->access_count;
        EXPECT_EQ(std::memcmp(&before, c, sizeof before), 0);
        EXPECT_EQ(c->command_count, 0u);
    }
}

TEST_F(AntCommands, LongTextParsedOnItsStartRecordedUpTo128Bytes) {
    // The 7 characters of the command and 112 blanks make 119, so the junk starts just behind what
    // the parser reads. The record is longer: its 128 bytes also hold the first 9 characters of
    // the junk.
    std::string text = "SERVO 1" + std::string(112, ' ') + "junk that the parser never sees" + std::string(40, 'x');
    AntSet(text.c_str());
    EXPECT_EQ(c->controls, ANT_CONT_SERVO);
    EXPECT_EQ(record_text(c->keyword_commands[9]), text.substr(0, 128));
    // A number cut by the 119th character is read as far as it got.
    std::string cut = "NSTOUT" + std::string(111, ' ') + "12345";
    // Keyword and blanks take 117 of the 119 characters parsed, so only the digits 1 and 2 are
    // left of 12345.
    AntSet(cut.c_str());
    EXPECT_EQ(c->nstout, 12u);
}

// A position outside the limits goes to the limit on its side of the middle of the forbidden arc.
// With -5..95 the arc is 95 to 355 and its middle (95 + 355) / 2 = 225, so 224 becomes 95 and 226
// becomes -5. Negative commands wrap: with 0..180, -30 is 330, past 270, and becomes 0. The
// full-elevation flag turns the limiting off.
TEST_F(AntCommands, ElevationPositionLimits) {
    struct row {
        double elmin, elmax;  // degrees
        int full;
        double command;
        double expected;
    };
    const row rows[] = {
        // Default limits -5..95: the forbidden arc runs 95 -> 355, its middle 225.
        {-5, 95, 0, 45, 45},   {-5, 95, 0, -5, -5},  {-5, 95, 0, 95, 95},  {-5, 95, 0, 100, 95},
        {-5, 95, 0, 224, 95},  {-5, 95, 0, 226, -5}, {-5, 95, 0, 260, -5}, {-5, 95, 0, -10, -5},
        {-5, 95, 1, 260, 260},
        // Limits -2..90: the middle is 224; 230 is nearer the minimum.
        {-2, 90, 0, 230, -2},  {-2, 90, 0, 200, 90},
        // Limits 0..180: the middle is 270.
        {0, 180, 0, 260, 180}, {0, 180, 0, 269, 180}, {0, 180, 0, 271, 0}, {0, 180, 0, -30, 0},
    };
    for (const row& r : rows) {
        // The minimum is signed, so -5 degrees is stored as -910. The maximum is unsigned because
        // 180 degrees is 32768, one more than a signed 16-bit word can hold.
        c->setup.ielmin = static_cast<std::int16_t>(deg_to_bam16(r.elmin));
        c->setup.ielmax = static_cast<std::uint16_t>(deg_to_bam16(r.elmax));
        c->setup.bElevationFull = static_cast<std::uint8_t>(r.full);
        char text[64];
        std::snprintf(text, sizeof text, "ELCMD POS %g", r.command);
        AntSet(text);
        // Both sides are 16-bit angles, so -5 and 355 degrees are the same value and the wrap
        // needs no special case.
        EXPECT_EQ(c->el_position, static_cast<bam16>(deg_to_bam16(r.expected)))
            << r.elmin << ".." << r.elmax << " full " << r.full << " command " << r.command;
        // A limited command still selects position mode.
        EXPECT_EQ(c->el_mode, 2);
    }
}

TEST_F(AntCommands, WaitsGoThroughTheSleepHook) {
    // 1.5 s is expected as 1500000 microseconds. The noise bit is off again at the end, so only
    // the recorded sleep and the second count show that the toggle took place.
    c->setup.fnoise_toggle_time = 1.5f;
    AntSet("NOISETOG");
    EXPECT_EQ(c->controls, 0u);
    EXPECT_EQ(c->command_count, 2u);  // the wait and the record
    ASSERT_EQ(g_sleeps.size(), 1u);
    EXPECT_EQ(g_sleeps[0], 1500000);

    g_sleeps.clear();
    c->setup.fsiggen_settle = 0.0016f;  // 1.6 ms rounds to 2 ms
    AntSet("SIGGENOUT 1 1");
    ASSERT_EQ(g_sleeps.size(), 1u);
    EXPECT_EQ(g_sleeps[0], 2000);

    g_sleeps.clear();
    // The name is put at index 3 so that the rst_index found can't be confused with the 0 given
    // for an unknown name.
    std::strcpy(c->setup.sreport_mode[3], "SURVEIL");
    c->setup.freport_mode_delay = 0.25f;
    // Earlier commands have already raised the counter, so the two counts of this one are measured
    // from here.
    const std::uint32_t before = c->command_count;
    AntSet("RSTMODE SURVEIL 1");
    EXPECT_STREQ(c->rst_mode, "SURVEIL");
    EXPECT_EQ(c->rst_index, 3u);
    EXPECT_EQ(c->command_count, before + 2);
    // The 0.25 s delay is slept twice.
    EXPECT_EQ(g_sleeps, (std::vector<std::int64_t>{250000, 250000}));
    g_sleeps.clear();
    AntSet("RSTMODE UNKNOWNMODE_WITH_A_LONG_NAME 0");
    EXPECT_STREQ(c->rst_mode, "UNKNOWNMODE_WITH_A_");  // 19 characters and the NUL
    EXPECT_EQ(c->rst_index, 0u);
    EXPECT_TRUE(g_sleeps.empty());

    // WAITRAD sleeps what remains of the time since radiate went on.
    g_sleeps.clear();
    c->control_mask = ANT_CONT_RADIATE;
    // Switching radiate on stamps the time from which WAITRAD counts.
    AntSet("RADIATE 1");
    AntSet("WAITRAD 90000");
    ASSERT_EQ(g_sleeps.size(), 1u);
    // The exact comparison holds although some time passes between the two commands: 90000 lies
    // 30000 above the cap, far more than that time uses up.
    EXPECT_EQ(g_sleeps[0], 60000 * 1000);  // at most a minute
    g_sleeps.clear();
    AntSet("WAITRAD 0");
    // With a wait of 0 nothing remains, and the hook isn't called even with zero.
    EXPECT_TRUE(g_sleeps.empty());
}

// The three steps run on one segment and build on each other: a toggle that happens, one that ends
// the sequence, and one that is ignored because the control mask lacks radiate.
TEST_F(AntCommands, RadiateToggle) {
    c->control_mask = ANT_CONT_RADIATE;
    c->status_mask = ANT_STATUS_RADIATE;
    c->setup.fRadiateTogglePeriod = 0.5f;
    c->setup.itoggle_time = 10;
    AntSet("RADIATE 1");
    c->status = 0;  // commanded on, not reported on
    AntSet("TOGGLE -1");
    EXPECT_EQ(c->toggle_running, 1);
    EXPECT_EQ(c->controls, ANT_CONT_RADIATE);  // back on after the pause
    // The single sleep is the 0.5 s pause between switching off and on again.
    EXPECT_EQ(g_sleeps, (std::vector<std::int64_t>{500000}));
    // Radiate reported on: no toggle, the sequence ends.
    g_sleeps.clear();
    c->status = ANT_STATUS_RADIATE;
    AntSet("TOGGLE -1");
    EXPECT_EQ(c->toggle_running, 0);
    EXPECT_TRUE(g_sleeps.empty());
    // Not offered: nothing at all.
    c->control_mask = 0;
    c->status = 0;
    // Preset to 1 because the step before left 0: an ignored command must leave it alone, while an
    // ended sequence would clear it.
    c->toggle_running = 1;
    AntSet("TOGGLE -1");
    EXPECT_EQ(c->toggle_running, 1);
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(AntCommands, SiteFilterOnlyWhenOffered) {
    // Four bytes are the three letters and the NUL. ABC stands at indexes 0 and 2 on purpose, so
    // one command has to change two bits.
    std::memcpy(c->setup.sreport_sites[0], "ABC", 4);
    std::memcpy(c->setup.sreport_sites[2], "ABC", 4);
    std::memcpy(c->setup.sreport_sites[3], "XYZ", 4);
    AntSet("NSTFLT ABC 1");
    EXPECT_EQ(c->site_filter, 0u);
    // The command is recorded even though the filter stayed unchanged.
    EXPECT_EQ(record_text(c->keyword_commands[7]), "NSTFLT ABC 1");
    c->control_mask = ANT_CONT_NST;
    AntSet("NSTFLT ABC 1");
    // Each matching site sets the bit of its index: 1 for index 0 plus 4 for index 2 gives 5.
    EXPECT_EQ(c->site_filter, 0x5u);
    AntSet("NSTFLT XYZ 1");
    AntSet("NSTFLT ABC 0");
    // XYZ at index 3 added 8, making 0xD; removing ABC takes the 5 away and leaves 8.
    EXPECT_EQ(c->site_filter, 0x8u);
    AntSet("NSTFLT AB 1");  // three characters compared
    // The third character of "AB" is the NUL, which differs from the C of "ABC", so no site
    // matches.
    EXPECT_EQ(c->site_filter, 0x8u);
}

// Each sender is checked by the text found in its keyword's record, so formatting and parsing are
// tested together.
TEST_F(AntCommands, SendersFormatInTheCLocale) {
    struct row {
        std::function<void()> send;
        int slot;
        const char* text;
    };
    // Numbers carry up to ten significant digits. -2.5 degrees becomes -455 steps of 360 / 65536,
    // printed as -2.499389648, and the float nearest to 1e-7 prints as 1.000000012E-07.
    const row rows[] = {
        {[] { AntSetServo(1); }, 9, "SERVO 1"},
        {[] { AntAzVelocity(12.25f); }, 0, "AZCMD VEL 12.25"},
        {[] { AntElPosition(static_cast<bam16>(deg_to_bam16(-2.5))); }, 1, "ELCMD POS -2.499389648"},
        {[] { AntAzPosition(16384); }, 0, "AZCMD POS 90"},
        {[] { AntAzStop(); }, 0, "AZCMD STOP"},
        {[] { AntSetPwbw(2, 0.5f, 1e-7f); }, 18, "PWBW 2 0.5 1.000000012E-07"},
        {[] { AntSetSiggenOut(1, 0); }, 14, "SIGGENOUT 1 0"},
        {[] { AntSetSiggenValue(-7, 0); }, 15, "SIGGENVAL -7 0"},
        {[] { AntSetNstOut(120000); }, 6, "NSTOUT 120000"},
        {[] { AntSetNstFilter("ABC", 1); }, 7, "NSTFLT ABC 1"},
        {[] { AntSetRstMode("SURV", 0); }, 8, "RSTMODE SURV 0"},
        {[] { AntReset(); }, 17, "RESET"},
        {[] { AntSetQmtRlnq(5); }, 23, "DQMTRLNQ 5"},
    };
    // A decimal comma in the process's locale must not reach the texts.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the next setlocale call may overwrite the string it returned.
    std::string saved = previous ? previous : "C";
    // The German locale may not be installed. The texts are then still checked, but under the
    // locale already set.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    for (const row& r : rows) {
        r.send();
        EXPECT_EQ(record_text(c->keyword_commands[r.slot]), r.text);
    }
    if (comma) {
        // Formatting must also leave the caller's locale as it was.
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8");
    }
    // The locale holds for the whole process. The checks above use EXPECT, so a failure still
    // reaches this line.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // Chat only from a chat client.
    AntChatSend(65);
    // The segment is in use as ANT_CLI, so the chat call must leave no record.
    EXPECT_EQ(c->keyword_commands[21].length, 0);
    EXPECT_EQ(AntChatReceive(), -1);
}

TEST_F(AntCommands, RecordsAreClampedAndAnnounced) {
    // Cleared first, so that a flag found set below was set by AntRecordCommand.
    for (sem_id f = 0; f < 9; ++f) mvl_clref(ANT_FLAG_COMMAND0 + f);
    ant_command_record r{};
    std::string big(300, 'q');
    // The source really has 300 characters, so the 128 comes from the clamp and not from the end
    // of the text.
    AntRecordCommand(big.c_str(), 300, 5, &r);
    EXPECT_EQ(r.length, 128);
    EXPECT_EQ(r.consumers, 5u);
    EXPECT_EQ(r.client_type, static_cast<std::uint32_t>(ANT_CLI));
    // A negative length counts as 0. The same record is reused, so the 128 from before must be
    // overwritten.
    AntRecordCommand("x", -4, 0, &r);
    EXPECT_EQ(r.length, 0);
    for (sem_id f = 0; f < 8; ++f) EXPECT_EQ(mvl_readef(ANT_FLAG_COMMAND0 + f), 1) << f;
    EXPECT_EQ(mvl_readef(ANT_FLAG_LOG), 0);
}

TEST_F(AntCommands, UnattachedGettersAnswerZero) {
    // Takes away the segment SetUp installed. The outputs below are preset to non-zero values, so
    // a getter that returns without writing them fails the test.
    ant_detail::use_segment(nullptr, ANT_CLI);
    EXPECT_EQ(AntGetControls(), 0u);
    EXPECT_EQ(AntGetStatusBits(), 0u);
    EXPECT_EQ(AntGetStatus2(), 0u);
    EXPECT_EQ(AntTimeValid(), 0);
    EXPECT_EQ(AntGetUpdateAge(), 0u);
    EXPECT_EQ(AntGetNstOut(), 0u);
    char text[16];
    // The result is 0, yet a text is still written.
    EXPECT_EQ(AntStatusText(text), 0);
    EXPECT_STREQ(text, "Computer");
    char name[8] = "x";
    std::uint32_t index = 9;
    AntGetReportMode(name, sizeof name, &index);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(index, 0u);
    double rss[9] = {1};
    AntGetRssRecord(rss);
    EXPECT_EQ(rss[0], 0.0);
    int length = 7;
    char msg[60];
    AntGetMessageB(msg, sizeof msg, &length);
    EXPECT_EQ(length, 0);
    bam16 az = 1, el = 1;
    AntGetAnglesNow(&az, &el);
    EXPECT_EQ(az, 0);
    std::uint8_t* buffer = nullptr;
    EXPECT_EQ(AntCollectCommands(1, 0, &buffer), 0);
    // The pointer stays null when nothing is collected, a case that collect() below has to handle.
    EXPECT_EQ(buffer, nullptr);
    // Passes if the call returns without touching a segment.
    AntSet("SERVO 1");  // nothing to apply it to
    std::uint32_t summary = 5, field = 5;
    AntBiteCounters(&summary, &field);
    EXPECT_EQ(summary, 0u);
    EXPECT_EQ(field, 0u);
}

// ---- collection -------------------------------------------------------------------

// A keyword record as the link processes receive it.
std::string framed(const std::string& text) {
    // A start byte, the length in one byte, the text and an end byte: "SERVO 1" becomes F2 07,
    // seven characters, FF. Recorded texts have at most 128 bytes, so the length fits.
    return std::string("\xF2") + static_cast<char>(text.size()) + text + "\xFF";
}

// Returns one collection as a string, built from the returned count because the frame bytes are
// binary. The buffer belongs to the caller and is freed here; a null one gives an empty string.
std::string collect(std::uint32_t bit, int mode) {
    std::uint8_t* buffer = nullptr;
    const int n = AntCollectCommands(bit, mode, &buffer);
    std::string out(reinterpret_cast<const char*>(buffer ? buffer : reinterpret_cast<const std::uint8_t*>("")),
                    static_cast<std::size_t>(n));
    std::free(buffer);
    return out;
}

// Uses the real shared segment, because a heap buffer would be copied by fork and the children's
// commands would never reach this process.
TEST_F(AntTest, CollectionInEveryModeAcrossProcesses) {
    AntCluster* c = make_old_segment();
    // One client and one receive process record a command each.
    auto record_as = [](ant_client_type type, const char* text) {
        // Each child attaches under its own type, so its record carries a different pid and client
        // type. A failed attach shows as exit code 1.
        return nalo_test::wait_child(nalo_test::fork_child([type, text] {
            if (AntLibInit(type) != STATUS_OK) return 1;
            AntSet(text);
            return 0;
        }));
    };
    ASSERT_EQ(record_as(ANT_CLI, "SERVO 1"), 0);
    ASSERT_EQ(record_as(ANT_RCV0, "RADIATE 1"), 0);
    EXPECT_EQ(c->controls, ANT_CONT_SERVO | ANT_CONT_RADIATE);
    // Records of other programs come first, bare.
    std::memcpy(c->further_commands[1].text, "second", 6);
    c->further_commands[1].length = 6;
    // Written after further_commands[1] but expected ahead of it: place, not time of writing, sets
    // the order.
    std::memcpy(c->first_command.text, "first", 5);
    c->first_command.length = 5;
    c->further_commands[3].length = 9999;  // written by another program: at most 128
    std::memset(c->further_commands[3].text, 'z', 128);
    // A negative length counts as empty and adds nothing to the output.
    c->further_commands[4].length = -3;

    ant_detail::use_segment(c, ANT_XMT0);
    const std::string others = "first" "second" + std::string(128, 'z');
    const std::string all = others + framed("SERVO 1") + framed("RADIATE 1");
    EXPECT_EQ(collect(0x1, ANT_COLLECT_ALL), all);
    EXPECT_EQ(collect(0x1, ANT_COLLECT_ALL), all);  // mode 0 takes them again
    // Mode 2 skips what a receive process wrote, and hands each text once.
    EXPECT_EQ(collect(0x2, ANT_COLLECT_NOT_RCV0), others + framed("SERVO 1"));
    // The bare records are gone as well, so they too remember which consumer has taken them.
    EXPECT_TRUE(collect(0x2, ANT_COLLECT_NOT_RCV0).empty());
    // The collection with mode 0 marked bit 1 although it ignores the mark, and mode 2 added bit
    // 2, which makes 3.
    EXPECT_EQ(c->keyword_commands[9].consumers, 0x3u);
    // Mode 1 in another process: never its own commands.
    shared_words out;
    // Results come back through shared memory, since a failed EXPECT in the child would be lost to
    // this process.
    ASSERT_EQ(nalo_test::wait_child(nalo_test::fork_child([&] {
        // The fork inherited the parent's attachment as ANT_XMT0; it has to be dropped before
        // attaching as another type.
        ant_detail::reset_state();
        if (AntLibInit(ANT_XMT1) != STATUS_OK) return 1;
        AntSet("TRPOWER 1");
        // Its own TRPOWER is left out, while the receive process's RADIATE is included, unlike in
        // mode 2.
        out[0] = collect(0x4, ANT_COLLECT_NOT_OWN) == all;
        out[1] = collect(0x4, ANT_COLLECT_NOT_OWN).empty();
        return 0;
    })), 0);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 1u);
    // Same consumer bit, other process: the child's marks hold here too, and the command it
    // skipped as its own was left unmarked, so only that one remains.
    EXPECT_EQ(collect(0x4, ANT_COLLECT_NOT_OWN), framed("TRPOWER 1"));
    EXPECT_TRUE(collect(0x8, 7).empty());  // unknown mode takes nothing
    for (sem_id f = 0; f < 8; ++f) EXPECT_EQ(mvl_readef(ANT_FLAG_COMMAND0 + f), 1);
    // TearDown unmaps the segment before it resets the library state, so the library has to let go
    // of it here.
    ant_detail::use_segment(nullptr, ANT_CLI);
}

}  // namespace
