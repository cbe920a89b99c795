// Tasks brought into line with the live setup: the cleared byte ranges by
// processing and scan mode, the duration estimate, the processor's values
// from a started signal-processor library, the data-type cut, the INU flag
// from a heap antenna segment, and the 'All Fail' warnings in order.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_lib.h"
#include "devices/dsp/dsp_lib.h"
#include "devices/dsp/dsp_mask.h"
#include "services/angles.h"
#include "services/status.h"
#include "structures/misc_lib.h"
#include "structures/task_from_setup.h"
#include "tests/config/config_dir.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/text_helpers.h"

namespace {

// The cleared ranges as the system documents them, by member and offset
// within it (both ends included).
struct Range {
    // This is the member's start within the whole task, so {kSched, 26, 119} stands for bytes 38
    // to 131, the last one just before kDsp.
    std::size_t member;
    std::size_t from;
    std::size_t to;
};
constexpr std::size_t kSched = 12, kDsp = 132, kCalib = 452, kRange = 772, kScan = 932, kMisc = 1252, kEnd = 1572;
// The two variable parts start at 184 and 940. What is cleared in them depends on the processing
// and scan modes, while the ranges in kAlways do not.
constexpr std::size_t kMode = kDsp + 52, kPart = kScan + 8;

const std::vector<Range> kAlways = {
    {kSched, 26, 119}, {kDsp, 84, 135},   {kDsp, 224, 319},  {kCalib, 12, 15},  {kCalib, 16, 17},
    {kCalib, 30, 33},  {kCalib, 34, 35},  {kCalib, 38, 39},  {kCalib, 80, 319}, {kRange, 20, 21},
    {kRange, 26, 159}, {kScan, 208, 319}, {kMisc, 32, 61},   {kMisc, 112, 319}, {kEnd, 116, 319},
};

// Ranges within the 200-byte scan part. The full scans 4 and 7 clear what the sectors 1 and 2 do,
// plus bytes 0 to 3 and byte 199.
std::vector<Range> scan_ranges(int mode) {
    switch (mode) {
        case 1: return {{kPart, 84, 197}};
        case 2: return {{kPart, 84, 198}};
        // Byte 198 survives in modes 1 and 4 and is cleared in 2 and 7, which is why the ranges
        // end at 197 or 198.
        case 4: return {{kPart, 199, 199}, {kPart, 0, 3}, {kPart, 84, 197}};
        case 7: return {{kPart, 199, 199}, {kPart, 0, 3}, {kPart, 84, 198}};
        case 3: return {{kPart, 12, 199}};
        case 6: return {{kPart, 160, 199}};
        // Modes 0, 5 and 8 reach this case in the test, and their part must come through
        // untouched.
        default: return {};
    }
}

// A task of non-zero bytes with the modes given.
std::unique_ptr<task_configuration> patterned_task(std::int16_t processing_mode, std::int16_t scan_mode) {
    auto t = std::make_unique<task_configuration>();
    auto* bytes = reinterpret_cast<unsigned char*>(t.get());
    // The values run from 0x11 to 0xD8 (17 + 199), so no byte is zero or wraps, and a cleared byte
    // cannot be mistaken for pattern. The modes are set afterwards because this loop overwrites
    // them.
    for (std::size_t i = 0; i < sizeof *t; ++i) bytes[i] = static_cast<unsigned char>(0x11 + i % 200);
    t->dsp.processing_mode = processing_mode;
    t->scan.scan_mode = scan_mode;
    return t;
}

// memcpy lets these write at any offset without an alignment demand, in host byte order.
void put16(unsigned char* image, std::size_t at, std::int16_t v) { std::memcpy(image + at, &v, 2); }
void put32(unsigned char* image, std::size_t at, std::int32_t v) { std::memcpy(image + at, &v, 4); }

// The expected image is built from the same starting bytes, and then all 2612 bytes are compared.
// This catches a byte cleared by mistake as well as one left standing.
TEST(TaskFromSetup, ClearedRangesByProcessingAndScanMode) {
    for (std::int16_t processing : {std::int16_t{6}, std::int16_t{2}}) {
        for (std::int16_t scan = 0; scan <= 8; ++scan) {
            SCOPED_TRACE("processing " + std::to_string(processing) + " scan " + std::to_string(scan));
            auto task = patterned_task(processing, scan);
            std::vector<unsigned char> expected(sizeof *task);
            std::memcpy(expected.data(), task.get(), sizeof *task);

            std::vector<Range> ranges = kAlways;
            // A batch part uses seven words, so its bytes 0 to 13 are kept. For the other
            // processing mode all 32 bytes go.
            ranges.push_back(processing == 6 ? Range{kMode, 14, 31} : Range{kMode, 0, 31});
            for (const Range& r : scan_ranges(scan)) ranges.push_back(r);
            for (const Range& r : ranges)
                std::memset(expected.data() + r.member + r.from, 0, r.to - r.from + 1);
            // The fields every task gets.
            put16(expected.data(), 0, 22);
            put16(expected.data(), 2, 5);
            put32(expected.data(), 4, 2612);
            put16(expected.data(), 8, 0);
            put16(expected.data(), 10, 0);
            // A manual scan gets rate 0 and one sweep, which lie at +4 and +6 of the scan member,
            // ahead of the part.
            if (scan == 3) {
                put16(expected.data(), kScan + 4, 0);
                put16(expected.data(), kScan + 6, 1);
            }
            std::int16_t flags;
            std::memcpy(&flags, expected.data() + kCalib + 36, 2);
            // The mask clears bits 1, 3, 5 and 6. On a little-endian host the pattern word here is
            // 0x6A69 and becomes 0x6A01.
            put16(expected.data(), kCalib + 36, static_cast<std::int16_t>(flags & ~0x6A));
            std::int16_t w62;
            std::memcpy(&w62, expected.data() + kCalib + 62, 2);
            // Just the low seven bits are kept, so the pattern word 0x8483 becomes 3.
            put16(expected.data(), kCalib + 62, static_cast<std::int16_t>(w62 & 0x7F));

            // Both optional inputs are null, so no processor or setup values enter the image and
            // the expectation stays fixed.
            task_config_from_setup(task.get(), nullptr, nullptr);
            // The estimate varies with the scan mode, so the result is copied into the expectation
            // to let the byte comparison pass over it.
            put32(expected.data(), kSched + 16, task->sched.run_seconds);  // checked below
            const auto* got = reinterpret_cast<const unsigned char*>(task.get());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (got[i] != expected[i]) {
                    ADD_FAILURE() << "byte " << i << ": " << int(got[i]) << " expected " << int(expected[i]);
                    // One differing byte is enough to place a fault, and stopping here keeps a
                    // shifted image from giving thousands of failures.
                    break;
                }
            }
        }
    }
}

TEST(TaskFromSetup, DurationEstimate) {
    struct Case {
        const char* what;
        std::int16_t scan_mode;
        double rate_deg;  // per second
        std::int16_t sweeps;
        double first;
        double last;
        // The value -1 marks scans whose length cannot be estimated: manual, file, text and
        // unknown modes.
        std::int32_t seconds;
    };
    // The full PPI rows fit 360 / rate + 3 seconds per sweep: at 18 degrees per second 20 + 3 =
    // 23, times 3 sweeps = 69. Rates below 0.1, zero included, count as 0.1, giving 3603 per sweep
    // and avoiding a division by zero. The sector from 350 to 10 must be taken as 20 degrees,
    // since 340 degrees at 2 per second would last 170 seconds.
    const Case cases[] = {
        {"PPI sector", 1, 6.0, 4, 30.0, 90.0, 54},
        {"PPI sector across north", 1, 2.0, 1, 350.0, 10.0, 15},
        {"RHI", 2, 10.0, 2, 0.0, 90.0, 26},
        {"full PPI, slowest rate", 4, 0.05, 1, 0, 0, 3603},
        {"full PPI, no rate", 4, 0.0, 2, 0, 0, 7206},
        {"full PPI", 4, 18.0, 3, 0, 0, 69},
        {"RHI sector", 7, 18.0, 3, 0, 0, 72},
        {"manual", 3, 18.0, 3, 0, 0, -1},
        {"file", 5, 18.0, 3, 0, 0, -1},
        {"text", 6, 18.0, 3, 0, 0, -1},
        {"unknown", 0, 18.0, 3, 0, 0, -1},
    };
    for (const Case& c : cases) {
        auto task = std::make_unique<task_configuration>();
        task->scan.scan_mode = c.scan_mode;
        task->scan.scan_rate = static_cast<std::int16_t>(deg_to_bam16(c.rate_deg));
        task->scan.sweeps = c.sweeps;
        // The angles go in through the PPI view for RHI rows as well, which works as long as both
        // parts hold them in the same place. An angle of 350 degrees becomes negative in the
        // signed field, so differences must be taken with wrap-around.
        task->scan.part.ppi.first_angle = static_cast<std::int16_t>(deg_to_bam16(c.first));
        task->scan.part.ppi.last_angle = static_cast<std::int16_t>(deg_to_bam16(c.last));
        task_config_from_setup(task.get(), nullptr, nullptr);
        EXPECT_EQ(task->sched.run_seconds, c.seconds) << c.what;
    }
    // A manual scan always ends with one sweep and no rate.
    auto task = std::make_unique<task_configuration>();
    task->scan.scan_mode = 3;
    task->scan.scan_rate = 1000;
    task->scan.sweeps = 9;
    task_config_from_setup(task.get(), nullptr, nullptr);
    EXPECT_EQ(task->scan.scan_rate, 0);
    EXPECT_EQ(task->scan.sweeps, 1);
}

const char* const k_cal = "dsp_refl_cal.sVersion = 9.0\ndsp_refl_cal.sCurrentSiggenId = \"GEN-7\"\n";

// The processor started from setup files of the test's own NALO_CONFIG,
// closed again after each start; a heap antenna segment answers AntHasInu.
class TaskFromLiveSetup : public nalo_test::ConfigDirTest {
protected:
    static void SetUpTestSuite() {
        ConfigDirTest::SetUpTestSuite();
        user_lib_init();
        DspLibMessagesInit();
        misc_lib_init();
    }
    void SetUp() override {
        ConfigDirTest::SetUp();
        antenna = std::make_unique<AntCluster>();
        // The library gets a plain pointer while the fixture keeps ownership, so the segment must
        // be detached before the cluster is freed.
        ant_detail::use_segment(antenna.get(), ANT_CLI);
    }
    // The order matters: the processor is closed first, then the segment detached, and the base
    // class cleans up its directory last. The cluster itself goes later, with the fixture.
    void TearDown() override {
        close();
        ant_detail::use_segment(nullptr, ANT_CLI);
        ConfigDirTest::TearDown();
    }
    // Closes a running processor first, so a test may call this again. Each line gets its prefix
    // here: "itype = 8" is written as "dsp_manual_setup.itype = 8".
    DspState* start(std::initializer_list<std::string> lines) {
        close();
        std::string text;
        for (const std::string& l : lines) text += "dsp_manual_setup." + l + "\n";
        // Both files must be complete before DspInit, which takes its values from them.
        nalo_test::write_whole(dir + "/setup_dsp.conf", text);
        nalo_test::write_whole(dir + "/zcalib.conf", k_cal);
        status_code s = 0;
        state = DspInit(&s);
        EXPECT_EQ(s, STATUS_OK);
        return state;
    }
    void close() {
        // The null check and the reset below let start() and TearDown() both call this without
        // closing a processor twice.
        if (state) {
            EXPECT_EQ(dsp_close(state), STATUS_OK);
        }
        state = nullptr;
    }
    // A PPI task recording dBZ (both widths), V, ZDR, dBZc and type 100.
    static std::unique_ptr<task_configuration> task(const char* name = "SURV") {
        auto t = std::make_unique<task_configuration>();
        t->scan.scan_mode = 4;
        t->dsp.pulse_width = 210;
        t->dsp.dsp_type = 5;
        // Types 2 and 9 are the two widths of dBZ, 3 is V, 5 is ZDR and 7 is dBZc.
        for (std::uint32_t d : {2u, 9u, 3u, 5u, 7u, 100u}) dsp_mask_set(&t->dsp.data_mask, d);
        // A threshold of 0 means 'All Fail'. V has 5 and so gives no warning, while T and W are 0
        // but not recorded, so they must stay silent too.
        t->calib.threshold_t = 0;
        t->calib.threshold_z = 0;
        t->calib.threshold_v = 5;
        t->calib.threshold_w = 0;
        t->calib.threshold_zdr = 0;
        // With every bit but the sign set, each flag the code clears becomes visible.
        t->calib.flags = 0x7FFF;
        t->misc.single_polarization = 7;
        // The name field is filled to exactly 12 characters with blanks and has no terminator. A
        // read past it would run into the 'D' bytes of the description and show up in the warning
        // text.
        const std::string padded = (std::string(name) + std::string(12, ' ')).substr(0, 12);
        std::memcpy(t->end.task_name, padded.data(), 12);
        std::memset(t->end.description, 'D', sizeof t->end.description);
        return t;
    }
    // Expands the captured reports to their final wording, in the order they were raised, so tests
    // can check text and order together.
    static std::vector<std::string> warnings(const nalo_test::ReportCapture& capture) {
        std::vector<std::string> out;
        for (const auto& r : capture.of_number(TASK_THRESHOLD_ALL_FAIL)) {
            std::vector<message_value> v;
            for (const auto& t : r.texts) v.push_back(make_message_value(t.c_str()));
            out.emplace_back(message_to_text(r.status, static_cast<int>(v.size()), v.data()));
        }
        return out;
    }

    std::unique_ptr<AntCluster> antenna;
    DspState* state = nullptr;
};

// The widths and powers pair up by index, and the radar identifier is longer than the 16 bytes the
// task has for it.
const std::initializer_list<std::string> k_polar_setup = {
    "itype = 8",          "interface = 2",         "iwidcnt = 3",        "ipwidths[0] = 80",
    "ipwidths[1] = 200",  "ipwidths[2] = 450",     "itpower[0] = 10000", "itpower[1] = 20000",
    "itpower[2] = 30000", "iwavelength = 532",     "ihorizwidth = 95",   "ivertwidth = 105",
    "idspagcode = 3",     "idspdualdelay = 7",     "iGasAtten = 12000",  "ildr_bias = -150",
    "izdr_bias = 25",     "lPolarAvailable = 1",   "iSinglePolarization = 1",
    "iDataWidths = 2",    "strid = \"A-VERY-LONG-RADAR-IDENTIFIER\"",
};

TEST_F(TaskFromLiveSetup, TakesTheProcessorValuesAndCutsTheDataTypes) {
    DspState* st = start(k_polar_setup);
    ASSERT_NE(st, nullptr);
    auto setup = std::make_unique<nalo_setup>();
    setup->misc.itrunc = 4321;
    // A moving platform makes AntHasInu answer yes, which is what keeps flag 0x200 in the task.
    antenna->setup.bMovingPlatform = 1;

    nalo_test::ReportCapture capture;
    auto t = task();
    t->calib.word44[9] = 0x1234;  // +62
    task_config_from_setup(t.get(), setup.get(), st);

    EXPECT_EQ(t->dsp.dsp_type, 8);
    // The task asked for 210. Among 80, 200 and 450 the nearest is 200, at index 1, so the power
    // further down must be itpower[1] = 20000.
    EXPECT_EQ(t->dsp.pulse_width, 200);  // nearest to 2.10 us
    EXPECT_EQ(t->dsp.word146, 7);
    EXPECT_EQ(t->dsp.word148, 3);
    EXPECT_EQ(t->dsp.word170, 10200);    // 0.12 as a pulse-width code
    EXPECT_EQ(t->misc.word0, 532);
    EXPECT_EQ(t->misc.pulse_width_value, 20000);
    // The cut identifier fills the field with no terminator, so the length must be given when
    // reading it.
    EXPECT_EQ(std::string(t->misc.text4, 16), "A-VERY-LONG-RADA");
    EXPECT_EQ(t->misc.volume_flags, 0);
    EXPECT_EQ(t->misc.word28, 4321);
    EXPECT_EQ(t->misc.word62, 0);
    EXPECT_EQ(static_cast<bam32>(t->misc.angle64), deg_to_bam32(0.95));
    EXPECT_EQ(static_cast<bam32>(t->misc.angle68), deg_to_bam32(1.05));
    EXPECT_EQ(t->misc.single_polarization, 7);  // polar available: kept
    EXPECT_EQ(t->calib.word40, -150);
    EXPECT_EQ(t->calib.word42, 25);
    // 0x7FFF without 0x6A is 0x7F95, with the INU bit 0x200 still in it.
    EXPECT_EQ(t->calib.flags, 0x7FFF & ~0x6A);  // INU kept
    EXPECT_EQ(t->calib.word44[9], 0x34);

    // Types 7 and 100 are dropped from the six that the task recorded.
    dsp_data_mask want{};
    for (std::uint32_t d : {2u, 9u, 3u, 5u}) dsp_mask_set(&want, d);
    EXPECT_TRUE(dsp_mask_equal(&t->dsp.data_mask, &want));
    // ZDR is reported ahead of Z although Z was recorded first, so the order comes from the code
    // and not from the mask.
    EXPECT_EQ(warnings(capture), (std::vector<std::string>{"Task 'SURV' data ZDR has threshold set to 'All Fail'",
                                                           "Task 'SURV' data Z has threshold set to 'All Fail'"}));
}

TEST_F(TaskFromLiveSetup, WithoutPolarisationOrAttitudeOrSetupRecord) {
    DspState* st = start({"itype = 8", "interface = 3", "iwidcnt = 2", "ipwidths[0] = 80", "ipwidths[1] = 200",
                          "itpower[0] = 111", "itpower[1] = 222", "lPolarAvailable = 0", "iSinglePolarization = 1",
                          "strid = \"SHORT\""});
    ASSERT_NE(st, nullptr);
    antenna->setup.bMovingPlatform = 0;

    nalo_test::ReportCapture capture;
    auto t = task("ABCDEFGHIJKL");  // full name, no terminator before the description
    // A width below the smallest one offered moves up to 80, at index 0, which selects the power
    // 111.
    t->dsp.pulse_width = 10;
    t->calib.threshold_v = 0;
    // The 'x' fill proves that the 11 bytes after SHORT are written as zeros and not merely left
    // as they were.
    std::memset(t->misc.text4, 'x', sizeof t->misc.text4);
    task_config_from_setup(t.get(), nullptr, st);

    EXPECT_EQ(t->dsp.pulse_width, 80);
    EXPECT_EQ(t->misc.pulse_width_value, 111);
    // Without a setup record this value stands in for itrunc.
    EXPECT_EQ(t->misc.word28, 100000000);
    // With no polarisation available, the setup's value 1 replaces the task's 7.
    EXPECT_EQ(t->misc.single_polarization, 1);
    // The platform does not move, so the INU bit goes too, leaving 0x7D95.
    EXPECT_EQ(t->calib.flags, 0x7FFF & ~0x6A & ~0x200);
    EXPECT_EQ(std::string(t->misc.text4, 16), std::string("SHORT") + std::string(11, '\0'));
    // ZDR is no longer recorded: no warning for it; the 2-byte dBZ went too.
    dsp_data_mask want{};
    for (std::uint32_t d : {2u, 3u}) dsp_mask_set(&want, d);
    EXPECT_TRUE(dsp_mask_equal(&t->dsp.data_mask, &want));
    // V is warned about here because its threshold was set to 0 above, and it comes after Z.
    EXPECT_EQ(warnings(capture),
              (std::vector<std::string>{"Task 'ABCDEFGHIJKL' data Z has threshold set to 'All Fail'",
                                        "Task 'ABCDEFGHIJKL' data V has threshold set to 'All Fail'"}));
}

TEST_F(TaskFromLiveSetup, WarningsByPairAndOrder) {
    DspState* st = start(k_polar_setup);
    ASSERT_NE(st, nullptr);
    struct Case {
        std::vector<std::uint32_t> recorded;
        std::vector<std::string> names;  // with threshold 0 everywhere
    };
    // The names come out as ZDR, T, Z, V, W whatever order the types are listed in. Types 11 and
    // 12 are the second widths of W and ZDR and share their thresholds, and 7 and 14 have none
    // that warns.
    const Case cases[] = {
        {{2}, {"Z"}},
        {{2, 9}, {"Z"}},       // both widths: one warning
        {{9}, {"Z"}},
        {{11, 1, 12}, {"ZDR", "T", "W"}},
        {{4, 3, 2, 1, 5}, {"ZDR", "T", "Z", "V", "W"}},
        {{7, 14}, {}},
    };
    for (const Case& c : cases) {
        auto t = task("PAIRS");
        // task() has already recorded six types, which would add warnings of their own to the
        // case.
        dsp_mask_clear_all(&t->dsp.data_mask);
        for (std::uint32_t d : c.recorded) dsp_mask_set(&t->dsp.data_mask, d);
        t->calib.threshold_v = 0;
        // A new capture for each case, set up before the call, holds just that case's reports.
        nalo_test::ReportCapture capture;
        task_config_from_setup(t.get(), nullptr, st);
        std::vector<std::string> names;
        for (const auto& r : capture.of_number(TASK_THRESHOLD_ALL_FAIL)) {
            // This must be an assertion that stops the test, since the next lines index both
            // texts.
            ASSERT_EQ(r.texts.size(), 2u);
            EXPECT_EQ(r.texts[0], "PAIRS");
            names.push_back(r.texts[1]);
        }
        EXPECT_EQ(names, c.names) << c.recorded.size();
    }
    // A non-zero control is no warning.
    auto t = task();
    // Z and ZDR are the two recorded types whose threshold task() leaves at 0, so raising them
    // silences all warnings.
    t->calib.threshold_z = 1;
    t->calib.threshold_zdr = 2;
    nalo_test::ReportCapture capture;
    task_config_from_setup(t.get(), nullptr, st);
    EXPECT_TRUE(capture.of_number(TASK_THRESHOLD_ALL_FAIL).empty());
}

TEST_F(TaskFromLiveSetup, TextScanAndAnalysisModeKeepTheTasksValues) {
    DspState* st = start(k_polar_setup);
    ASSERT_NE(st, nullptr);
    // Two ways to skip the processor's values: a text scan with the processor running, and a PPI
    // scan with no processor given.
    for (const DspState* given : {static_cast<const DspState*>(st), static_cast<const DspState*>(nullptr)}) {
        auto t = task();
        if (given) t->scan.scan_mode = 6;
        t->scan.scan_rate = static_cast<std::int16_t>(deg_to_bam16(18.0));
        t->scan.sweeps = 3;
        const auto before = *t;
        nalo_test::ReportCapture capture;
        task_config_from_setup(t.get(), nullptr, given);
        EXPECT_TRUE(capture.reports().empty());
        // With the processor's values applied this would have become 200, as in the first test of
        // this fixture.
        EXPECT_EQ(t->dsp.pulse_width, 210);
        EXPECT_EQ(t->dsp.dsp_type, 5);
        EXPECT_TRUE(dsp_mask_equal(&t->dsp.data_mask, &before.dsp.data_mask));
        EXPECT_EQ(t->misc.single_polarization, 7);
        // The flag bits and the duration still apply.
        EXPECT_EQ(t->calib.flags, 0x7FFF & ~0x6A);
        // The text scan has no estimate. The full PPI takes 3 * (20 + 3) = 69 seconds, worked out
        // without a processor.
        EXPECT_EQ(t->sched.run_seconds, given ? -1 : 69);
        EXPECT_EQ(t->hdr.id, 22);
    }
}

}  // namespace
