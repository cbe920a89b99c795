// The signal-processor library's start on "setup_dsp.conf" and
// "zcalib.conf" fixtures: every way it fails (a clear status, the state
// left empty), what a good start copies, the available-data mask over
// types, flags and data widths, a second call, dsp_close, and the 0x65
// texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "devices/dsp/dsp_lib.h"
#include "tests/config/config_dir.h"
#include "tests/support/text_helpers.h"

namespace {

using nalo_test::write_whole;

// A calibration text that a good start accepts: a version and a generator name. The name is read
// back in the copy test.
const char* const k_good_cal = "dsp_refl_cal.sVersion = 9.0\ndsp_refl_cal.sCurrentSiggenId = \"GEN-7\"\n";

// Fixture with a configuration directory into which each test writes its own setup and calibration
// files. It remembers the last block that DspInit returned and closes it at the end, so no test
// leaves the library initialised for the next.
class DspInitTest : public nalo_test::ConfigDirTest {
protected:
    static void SetUpTestSuite() {
        ConfigDirTest::SetUpTestSuite();
        user_lib_init();
        DspLibMessagesInit();
    }

    void TearDown() override {
        // A test may already have closed the block itself; closing it again returns STATUS_OK, so
        // the pointer need not be cleared.
        if (state_) {
            EXPECT_EQ(dsp_close(state_), STATUS_OK);
        }
        ConfigDirTest::TearDown();
    }

    // The setup file from element lines ("itype = 8"), the rest defaults.
    void setup(std::initializer_list<std::string> lines) {
        std::string text;
        for (const std::string& l : lines) text += "dsp_manual_setup." + l + "\n";
        write_whole(dir + "/setup_dsp.conf", text);
    }
    void calibration(const std::string& text = k_good_cal) { write_whole(dir + "/zcalib.conf", text); }

    DspState* init(status_code* s) {
        DspState* st = DspInit(s);
        // Only a successful start replaces the pointer, so a failing call does not lose a block
        // that still has to be closed.
        if (st) state_ = st;
        return st;
    }

    DspState* state_ = nullptr;
};

TEST_F(DspInitTest, EveryFailureIsAClearStatusAndLeavesTheStateEmpty) {
    // A good start first, to hold the block's address.
    setup({"itype = 8"});
    calibration();
    status_code s = 0;
    DspState* block = init(&s);
    ASSERT_NE(block, nullptr);
    // Closing empties the block but its address stays usable, and later starts return the same
    // one. That lets the loop below look at the state after each failed start.
    ASSERT_EQ(dsp_close(block), STATUS_OK);

    struct Case {
        const char* name;
        std::vector<std::string> lines;  // nullopt-like: {"-"} for no setup file
        const char* cal;                 // null: no calibration file
        status_code status;              // masked of its argument slot
    };
    const status_code enoent = errno_status0(ENOENT);
    // The rows fix the order of the checks: processor available, interface, calibration file,
    // type. The first row has a bad interface and type but reports no processor; interface 5
    // without calibration reports the interface; type 4 without calibration reports the missing
    // file.
    const Case cases[] = {
        {"no processor", {"ldsp_available = 0", "interface = 1", "itype = 1"}, k_good_cal, DSP_NOT_CONFIGURED},
        {"interface 0", {"interface = 0"}, k_good_cal, DSP_BAD_INTERFACE},
        {"interface 1", {"interface = 1"}, k_good_cal, DSP_BAD_INTERFACE},
        {"interface 5", {"interface = 5"}, k_good_cal, DSP_BAD_INTERFACE},
        {"interface 255", {"interface = 255"}, k_good_cal, DSP_BAD_INTERFACE},
        {"interface 5 without calibration", {"interface = 5"}, nullptr, DSP_BAD_INTERFACE},
        {"type 4", {"itype = 4"}, k_good_cal, DSP_BAD_TYPE},
        {"type 10", {"itype = 10"}, k_good_cal, DSP_BAD_TYPE},
        {"type 0", {"interface = 3", "itype = 0"}, k_good_cal, DSP_BAD_TYPE},
        {"type 255", {"itype = 255"}, k_good_cal, DSP_BAD_TYPE},
        {"type 4, calibration first", {"itype = 4"}, nullptr, enoent},
        {"missing calibration", {}, nullptr, enoent},
        {"empty calibration", {}, "", LIM_NULL_INPUT},
        {"cut calibration", {}, "dsp_refl_cal.sVersion = 9.0\ndsp_refl_cal.sCurrentSiggenId = \"GE", LIM_BAD_INPUT},
        {"missing setup", {"-"}, k_good_cal, enoent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::remove((dir + "/setup_dsp.conf").c_str());
        ::remove((dir + "/zcalib.conf").c_str());
        // A single "-" leaves the setup file out. An empty list still writes an empty file, which
        // means all defaults and is no error.
        if (c.lines.size() != 1 || c.lines[0] != "-") {
            std::string text;
            for (const std::string& l : c.lines) text += "dsp_manual_setup." + l + "\n";
            write_whole(dir + "/setup_dsp.conf", text);
        }
        if (c.cal) calibration(c.cal);
        s = 0;
        EXPECT_EQ(DspInit(&s), nullptr);
        // The mask drops bits 11 to 15, the argument slot, whose value may differ from call to
        // call: 0x655837 becomes 0x650037.
        EXPECT_EQ(s & 0xFF07FF, c.status) << std::hex << s;
        // The text may not begin with the words for an unknown message, so every failure must have
        // a registered text.
        EXPECT_NE(std::string(message_to_text(s, 0, nullptr)).find("Signal string missing"), 0u);
        const DspState zero{};
        // Comparing the whole block catches any field that a failed start filled before it gave
        // up.
        EXPECT_EQ(std::memcmp(block, &zero, sizeof zero), 0);
    }

    // NALO_CONFIG unset.
    setup({});
    calibration();
    // Both files are in place, so the unset variable is the only thing wrong. Its name must come
    // back as the argument of the status.
    unsetenv("NALO_CONFIG");
    s = 0;
    EXPECT_EQ(DspInit(&s), nullptr);
    EXPECT_EQ(s & 0xFF07FF, SETUP_ENV_UNDEFINED);
    EXPECT_EQ(nalo_test::argument_text(s), "NALO_CONFIG");
    // A null status pointer is no crash.
    EXPECT_EQ(DspInit(nullptr), nullptr);

    // The failures kept nothing: the next call starts from the file again.
    setenv("NALO_CONFIG", (dir + "/").c_str(), 1);
    EXPECT_EQ(init(&s), block);
    EXPECT_EQ(s, STATUS_OK);
}

// Nearly every value differs from the others, so a field copied from the wrong element shows up.
TEST_F(DspInitTest, CopiesTheSetupIntoTheState) {
    setup({"itype = 8", "interface = 3", "iPwRadiateOffWait = 250", "ipw_wait = 3000", "iwidcnt = 3",
           "ipwidths[0] = 80", "ipwidths[1] = 200", "ipwidths[2] = 450", "ipwidths[3] = 10000",
           "iRangeMaskSpacing[0] = 12500", "iRangeMaskSpacing[1] = 25000", "iRangeMaskSpacing[2] = 500",
           "iRangeMaskSpacing[3] = 62500", "iaqclock = 20000000", "idspprf = 1250", "sdevice = \"rvp9\"",
           "iXmtTubeType = 2", "lXmtPhaseControl = 1", "lDualReceiver = 1", "sUserPModeNames[1] = \"Sea\"",
           "sUserPModeNames[3] = \"Rain\""});
    calibration();
    status_code s = 0;
    DspState* st = init(&s);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(s, STATUS_OK);
    EXPECT_EQ(st->type, 8u);
    EXPECT_EQ(st->interface, 3u);
    EXPECT_EQ(st->socket, 0);
    EXPECT_EQ(st->pw_radiate_off_wait, 250u);
    EXPECT_EQ(st->pw_wait, 3000u);
    EXPECT_EQ(st->flags, DSP_STATE_INITIALISED);
    EXPECT_EQ(DspOpenedForControl(st), 0u);
    const std::uint32_t spacing[4] = {12500, 25000, 500, 62500};
    const std::uint32_t widths[4] = {80, 200, 450, 10000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(st->range_mask_spacing[i], spacing[i]);
        EXPECT_EQ(st->pulse_widths[i], widths[i]);
    }
    // The count says three widths are in use, yet the fourth, 10000, is copied as well.
    EXPECT_EQ(st->pulse_width_count, 3u);
    EXPECT_EQ(st->aq_clock, 20000000u);
    // Dual receiver (type 8), phase control (tube not 1), user modes 2 and 4.
    EXPECT_EQ(st->options, 0x1u | 0x8u | 0x20u | 0x80u);

    EXPECT_STREQ(DspGetSetup()->sdevice, "rvp9");
    // The getter gives the same setup with the state passed or left out.
    EXPECT_EQ(DspGetSetup(st), DspGetSetup());
    EXPECT_FLOAT_EQ(DspGetPrf(), 1250.0f);
    EXPECT_STREQ(DspGetZcal()->sCurrentSiggenId, "GEN-7");
}

// Tube type 1 sets 0x4 whatever the phase control says; another tube sets 0x8, and only with phase
// control on. The dual receiver bit needs type 7 or above and the user mode bits type 8 or above,
// so lower types leave them clear even when the setup asks for them.
TEST_F(DspInitTest, OptionBits) {
    struct Case {
        std::vector<std::string> lines;
        std::uint32_t options;
    };
    const Case cases[] = {
        {{"itype = 7", "iXmtTubeType = 1", "lXmtPhaseControl = 1", "lDualReceiver = 1"}, 0x1 | 0x4},
        {{"itype = 6", "iXmtTubeType = 1", "lDualReceiver = 1"}, 0x4},  // no dual receiver below type 7
        {{"itype = 5", "iXmtTubeType = 3", "lXmtPhaseControl = 1", "lDualReceiver = 0"}, 0x8},
        {{"itype = 7", "iXmtTubeType = 2", "lXmtPhaseControl = 0", "lDualReceiver = 0",
          "sUserPModeNames[0] = \"A\""}, 0},  // user modes from type 8
        {{"itype = 9", "iXmtTubeType = 2", "lDualReceiver = 0", "sUserPModeNames[0] = \"A\"",
          "sUserPModeNames[1] = \"B\"", "sUserPModeNames[2] = \"C\"", "sUserPModeNames[3] = \"D\""}, 0xF0},
    };
    calibration();
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& l : c.lines) text += "dsp_manual_setup." + l + "\n";
        SCOPED_TRACE(text);
        write_whole(dir + "/setup_dsp.conf", text);
        status_code s = 0;
        DspState* st = init(&s);
        ASSERT_NE(st, nullptr) << std::hex << s;
        EXPECT_EQ(st->options, c.options);
        // Needed in each round: while the block is initialised, DspInit returns it without reading
        // the new file.
        EXPECT_EQ(dsp_close(st), STATUS_OK);
    }
}

// Which data numbers are offered depends on the type first, then on the flags. Types 5 and 6
// ignore all the flags but the polar one here, and types 8 and 9 add numbers of their own even
// with every flag off.
TEST_F(DspInitTest, AvailableDataOverTypesFlagsAndWidths) {
    const std::vector<std::string> polar = {"lPolarAvailable = 1", "lSqiAvailable = 0"};  // SQI defaults to 1
    const std::vector<std::string> all = {"lPolarAvailable = 1", "lPhidpAvailable = 1", "lRhohvAvailable = 1",
                                          "lHClassAvailable = 1", "lSqiAvailable = 1", "lSnrAvailable = 1",
                                          "lLdrAvailable = 1", "lPhiAvailable = 1", "lRhoAvailable = 1"};
    const std::vector<std::string> none = {"lPolarAvailable = 0", "lSqiAvailable = 0"};
    // Shows how much hangs on the polar flag: with it off and all others on, type 7 keeps just 18
    // beside the basic 1 to 4.
    std::vector<std::string> all_but_polar = all;
    all_but_polar[0] = "lPolarAvailable = 0";
    struct Case {
        const char* name;
        int type;
        int widths;
        std::vector<std::string> flags;
        std::vector<std::uint32_t> members;
    };
    // With two-byte widths each number is joined by its two-byte partner, not replaced by it: 1
    // brings 8 and 2 brings 9. The order inside a list does not matter, as each becomes a bit in
    // the mask.
    const Case cases[] = {
        {"type 5 polar 2-byte", 5, 2, polar, {1, 2, 3, 4, 5, 8, 9, 10, 11, 12}},
        {"type 6 polar 2-byte", 6, 2, polar, {1, 2, 3, 4, 5, 8, 9, 10, 11, 12}},
        {"type 6 everything 1-byte", 6, 1, all, {1, 2, 3, 4, 5}},
        {"type 7 nothing", 7, 1, none, {1, 2, 3, 4}},
        {"type 7 polar", 7, 1, polar, {1, 2, 3, 4, 5, 14}},
        {"type 7 everything", 7, 1, all, {1, 2, 3, 4, 5, 18, 14, 16, 19, 55, 25, 27, 52, 50, 46, 48}},
        {"type 7 everything 2-byte", 7, 2, all,
         {1, 8, 2, 9, 3, 10, 4, 11, 5, 12, 18, 23, 14, 15, 16, 24, 19, 20, 55, 56, 25, 26, 27, 28, 52, 53, 50, 51, 46,
          47, 48, 49}},
        {"type 7 everything but polar", 7, 1, all_but_polar, {1, 2, 3, 4, 18}},
        {"type 8 nothing", 8, 1, none, {1, 2, 3, 4, 29}},
        {"type 8 everything", 8, 1, all, {1, 2, 3, 4, 5, 18, 14, 16, 19, 55, 25, 27, 52, 50, 46, 48, 29, 65, 61, 63}},
        {"type 8 everything but polar 2-byte", 8, 2, all_but_polar, {1, 8, 2, 9, 3, 10, 4, 11, 18, 23, 29, 30, 65, 66}},
        {"type 9 nothing", 9, 1, none, {1, 2, 3, 4, 29, 77, 79, 87}},
        {"type 9 nothing 2-byte", 9, 2, none, {1, 8, 2, 9, 3, 10, 4, 11, 29, 30, 77, 78, 79, 80, 87, 88}},
        {"type 9 everything", 9, 1, all,
         {1, 2, 3, 4, 5, 18, 14, 16, 19, 55, 25, 27, 52, 50, 46, 48, 29, 65, 61, 63, 77, 79, 71, 73, 75, 81, 83, 85,
          87}},
    };
    calibration();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "dsp_manual_setup.itype = " + std::to_string(c.type) +
                           "\ndsp_manual_setup.iDataWidths = " + std::to_string(c.widths) + "\n";
        for (const std::string& l : c.flags) text += "dsp_manual_setup." + l + "\n";
        write_whole(dir + "/setup_dsp.conf", text);
        status_code s = 0;
        DspState* st = init(&s);
        ASSERT_NE(st, nullptr) << std::hex << s;
        dsp_data_mask expect{};
        for (std::uint32_t n : c.members) dsp_mask_set(&expect, n);
        EXPECT_EQ(std::memcmp(&st->data_mask, &expect, sizeof expect), 0);
        // The comparison above already covers the whole mask; this loop is there to name the
        // number that differs.
        for (std::uint32_t n = 0; n < 160; ++n)
            EXPECT_EQ(dsp_mask_test(&st->data_mask, n), dsp_mask_test(&expect, n)) << n;
        EXPECT_EQ(dsp_close(st), STATUS_OK);
    }
}

TEST_F(DspInitTest, SecondCallAndClose) {
    // Never initialised: nothing to close, the block untouched.
    DspState other{};
    // Non-zero values, so that a close which cleared the block would be seen. The flags are zero,
    // which marks the block as not initialised.
    other.interface = 4;
    other.socket = -1;
    EXPECT_EQ(dsp_close(&other), STATUS_OK);
    EXPECT_EQ(other.interface, 4u);
    EXPECT_EQ(dsp_close(nullptr), STATUS_OK);

    setup({"itype = 7"});
    calibration();
    status_code s = 0;
    DspState* st = init(&s);
    ASSERT_NE(st, nullptr);
    // A second call reads nothing: the files may be gone.
    ::remove((dir + "/setup_dsp.conf").c_str());
    ::remove((dir + "/zcalib.conf").c_str());
    // The status is cleared first, so the STATUS_OK below comes from the second call or from a
    // status it left alone, never from an old error.
    s = 0;
    EXPECT_EQ(DspInit(&s), st);
    EXPECT_EQ(s, STATUS_OK);
    EXPECT_EQ(st->type, 7u);

    EXPECT_EQ(dsp_close(st), STATUS_OK);
    const DspState zero{};
    // Close clears the initialised flag together with everything else, which is why closing again
    // finds nothing to do.
    EXPECT_EQ(std::memcmp(st, &zero, sizeof zero), 0);
    EXPECT_EQ(dsp_close(st), STATUS_OK);  // again: nothing to do
    // Closed, the next call starts from the file again.
    s = 0;
    // The files are gone by now, so a missing-file error proves that the closed library tries to
    // read them again.
    EXPECT_EQ(DspInit(&s), nullptr);
    EXPECT_TRUE(is_errno_status(s, ENOENT));
    setup({"itype = 9"});
    calibration();
    // The same block is used again, now with the values of the new file.
    EXPECT_EQ(init(&s), st);
    EXPECT_EQ(st->type, 9u);
}

// Looks texts up by number, first straight from the table and then through message_to_text, which
// also adds the argument.
TEST(DspMessages, Texts) {
    user_lib_init();
    DspLibMessagesInit();
    DspLibMessagesInit();  // a second call changes nothing
    struct Case {
        status_code status;
        const char* text;
    };
    const Case cases[] = {
        {0x650002, "Error loading ROM file"},
        {0x650010, "This system is configured for no DSP"},
        {0x650036, "Unknown DSP interface set in setup"},
        {0x650037, "Unknown DSP type set in setup"},
        {0x650038, "Remote version not compatible"},
        {0x650044, "Open for Info only"},
        {0x650045, "Attempt to write too many Angle Sync Table words"},
        {0x650040, ""},
    };
    for (const Case& c : cases) {
        ASSERT_NE(dsp_message_text(c.status), nullptr) << std::hex << c.status;
        EXPECT_STREQ(dsp_message_text(c.status), c.text);
        // Bits 11 to 15 are ignored in the lookup, so 0x655802 finds the text of 0x650002.
        EXPECT_STREQ(dsp_message_text(c.status | 0x5800), c.text);  // a slot is no other number
    }
    // Numbers between and after the known ones give a null pointer. That differs from 0x650040,
    // which is known but has an empty text.
    for (status_code none : {0x650000u, 0x650001u, 0x650006u, 0x650030u, 0x650046u, 0x6507FFu})
        EXPECT_EQ(dsp_message_text(none), nullptr) << std::hex << none;

    // 0x650040 shows only its argument text.
    const status_code s = status_with_args(DSP_REMOTE_TEXT, 2, "%s", "Busy, try later");
    EXPECT_STREQ(message_to_text(s, 0, nullptr), " <Busy, try later>");
    EXPECT_STREQ(message_to_text(DSP_BAD_TYPE, 0, nullptr), "Unknown DSP type set in setup");
}

}  // namespace
