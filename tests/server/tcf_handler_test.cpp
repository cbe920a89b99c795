// The "TCF" handler on a created shared set, a temporary menu directory and
// a signal processor started from fixture setup files: analysis mode, the
// list, loads of every layout the reader takes, load-then-save round trips
// of every scan mode, the trigger rule both ways, the name cross-check,
// saves of scheduled tasks, the delete guards and short payloads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_lib.h"
#include "devices/dsp/dsp_lib.h"
#include "server/router.h"
#include "server/server.h"
#include "server/tcf_wire.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "shared_state/task_schedule.h"
#include "structures/task_config.h"
#include "tests/support/handler_fixture.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/layout_fixture.h"
#include "tests/support/text_helpers.h"

namespace {

using bytes = std::vector<std::uint8_t>;
// A .TCO file written here is the bytes of the struct and nothing more, so this is both the file
// size and the length of every whole copy.
constexpr std::size_t TASK = sizeof(task_configuration);

// Starts with a blank, so it can be added straight to "R" or to a status word.
std::string version() { return " " + server_version_word(); }

// Four pulse widths whose values AND 3 are their places (the rule picks
// the minimum PRF by the width word AND 3); minimum PRFs by pulse width; custom trigger 0 has 1,000,000 ns (1,000
// Hz), trigger 1 none, trigger 2 a first period of 0, trigger 3 two.
const char* const k_setup =
    "dsp_manual_setup.itype = 8\n"
    "dsp_manual_setup.interface = 3\n"
    "dsp_manual_setup.iwidcnt = 4\n"
    "dsp_manual_setup.ipwidths[0] = 100\n"
    "dsp_manual_setup.ipwidths[1] = 201\n"
    "dsp_manual_setup.ipwidths[2] = 302\n"
    "dsp_manual_setup.ipwidths[3] = 403\n"
    "dsp_manual_setup.iminprf[0] = 250\n"
    "dsp_manual_setup.iminprf[1] = 300\n"
    "dsp_manual_setup.iminprf[2] = 350\n"
    "dsp_manual_setup.iminprf[3] = 400\n"
    "dsp_manual_setup.customTrig[0].iNumPeriods = 1\n"
    "dsp_manual_setup.customTrig[0].iPeriods[0] = 1000000\n"
    "dsp_manual_setup.customTrig[1].iNumPeriods = 0\n"
    "dsp_manual_setup.customTrig[2].iNumPeriods = 1\n"
    "dsp_manual_setup.customTrig[2].iPeriods[0] = 0\n"
    "dsp_manual_setup.customTrig[3].iNumPeriods = 2\n"
    "dsp_manual_setup.customTrig[3].iPeriods[0] = 400000\n"
    "dsp_manual_setup.customTrig[3].iPeriods[1] = 500000\n";

// Copies bytes, so any offset will do, but checks no bounds: assert the payload's size before
// reading from it.
template <class T>
T at(const void* r, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(r) + off, sizeof v);
    return v;
}
// The counterpart of at, for planting values in images and shared slots at unaligned offsets; the
// caller must stay inside the block.
template <class T>
void set(void* r, std::size_t off, T v) {
    std::memcpy(static_cast<unsigned char*>(r) + off, &v, sizeof v);
}

// A configuration with values in every carried field of its scan mode:
// negative i16s, high u16 bits, texts, a mode-6 batch part.
task_configuration make_task(const char* name, int scan_mode, int processing_mode = 6) {
    task_configuration c{};
    c.hdr = {22, TASK_CONFIGURATION_VERSION, static_cast<std::int32_t>(TASK), 0, 0};
    for (int i = 0; i < 3; ++i) c.sched.sched_words[i] = 1000 * (i + 1);
    c.sched.flags = 0x46;
    // Decides whether the batch part travels: the round-trip test finds it again for mode 6 and
    // zero for mode 2.
    c.dsp.processing_mode = static_cast<std::int16_t>(processing_mode);
    c.dsp.dsp_type = 8;
    c.dsp.data_mask.word[0] = 0x0000001E;
    // The top bit is set to catch a mask word that is handled as a signed or shortened number on
    // the way.
    c.dsp.data_mask.word[2] = 0x80000001;
    // Gives -100 to -700, so words that change places or lose their sign are told apart.
    for (int i = 0; i < 7; ++i) c.dsp.mode.batch.word[i] = static_cast<std::int16_t>(-100 * (i + 1));
    c.dsp.word136 = 900;   // PRF
    // 201 AND 3 is 1, which leads the trigger rule to the second minimum PRF, 300.
    c.dsp.pulse_width = 201;
    c.dsp.word144 = 0;     // trigger mode
    c.dsp.word146 = -3;
    c.dsp.word148 = static_cast<std::int16_t>(0xFFF0);
    // Twelve characters without a terminator. Text fields like this have to be copied by length,
    // not as C strings.
    std::memcpy(c.dsp.text154, "FILTER 1234X", 12);
    c.dsp.byte166 = 0xF1;
    c.dsp.word180 = static_cast<std::int16_t>(0x8001);
    c.dsp.word168 = -7;
    c.calib.word0[0] = -1;
    c.calib.threshold_z = static_cast<std::int16_t>(0xC000);
    c.calib.flags = 0x1234;
    c.calib.word44[0] = -44;
    // Written by byte offset and read back the same way, through at, in the round-trip test.
    std::memcpy(reinterpret_cast<unsigned char*>(&c) + 514, "\xCD\xAB", 2);
    c.range.word0 = 100000;
    c.range.word8 = -8;
    c.scan.scan_mode = static_cast<std::int16_t>(scan_mode);
    c.scan.word2 = -2;
    c.scan.scan_rate = 0x0AAB;
    c.scan.sweeps = 3;
    // Fills the part that belongs to the scan mode and no other. Modes 1, 2, 4 and 7 all take the
    // default branch.
    switch (scan_mode) {
        case 3:
            c.scan.part.manual.word0 = 0x7FFF;
            c.scan.part.manual.word4 = -40;
            c.scan.part.manual.word8 = 48;
            break;
        case 5:
            c.scan.part.file.word0 = 5;
            std::memcpy(c.scan.part.file.file_name, "SCAN.FILE   ", 12);
            break;
        case 6:
            std::memcpy(c.scan.part.text, "an operator's scan text", 23);
            c.scan.part.text[190] = 0x5A;
            std::memcpy(reinterpret_cast<unsigned char*>(&c) + 1136, "\x01\x02\x03\x04", 4);
            break;
        default:
            c.scan.part.ppi.first_angle = 0x1000;
            c.scan.part.ppi.last_angle = static_cast<std::int16_t>(0xF000);
            // Runs from 0x0100 to 0x2800, each value different, so a shifted or cut angle list
            // cannot pass unseen.
            for (int i = 0; i < 40; ++i) c.scan.part.ppi.angles[i] = static_cast<std::int16_t>(0x0100 * (i + 1));
            c.scan.part.ppi.ppi_setting = 0xA1;
            c.scan.part.ppi.sector_setting = 0xB2;
    }
    c.misc.word0 = 7;
    std::memcpy(c.misc.text4, "MISC TEXT SIXTN.", 16);
    c.misc.volume_flags = 0x12;
    c.misc.word62 = -62;
    c.end.group = 1;
    c.end.position = 2;
    // Names are padded with blanks to 12 characters. The copy takes the whole length of name, so
    // callers must not pass more than 12.
    std::memset(c.end.task_name, ' ', 12);
    std::memcpy(c.end.task_name, name, std::strlen(name));
    std::memcpy(c.end.description, "A task of every carried field", 29);
    c.end.chain_length = 1;
    // Filler for a field that the form leaves out; the round trip must bring it back as zeros,
    // which it would not be if the old file leaked through.
    std::memset(c.comment, 'c', sizeof c.comment);  // not carried
    return c;
}

// Sets up a signal processor from its own configuration directory beside the shared set, with
// helpers to plant task files and schedule slots and to send packets. Tests write files directly,
// so the handler meets them as it would meet any file on disk.
class TcfTest : public HandlerTest {
protected:
    void SetUp() override {
        menu_dir_reset();
        HandlerTest::SetUp();
        config_lib_init();
        // A writable array, since mkdtemp puts the final name over the X characters.
        char templ[] = "/tmp/nalo_tcf_config_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        config_dir_ = templ;
        // The old value is copied, because the pointer from getenv may not outlast setenv. The
        // flag tells an unset variable from an empty one when TearDown restores it.
        if (const char* v = std::getenv("NALO_CONFIG")) {
            had_config_ = true;
            old_config_ = v;
        }
        // Has to come before DspInit, which takes its setup from this directory.
        setenv("NALO_CONFIG", (config_dir_ + "/").c_str(), 1);
        nalo_test::write_whole(config_dir_ + "/setup_dsp.conf", k_setup);
        nalo_test::write_whole(config_dir_ + "/zcalib.conf", "dsp_refl_cal.sVersion = 9.0\n");
        status_code s = 0;
        dsp_ = DspInit(&s);
        ASSERT_NE(dsp_, nullptr) << std::hex << s;
        // The handler goes by this global: when it is null, the server is in analysis mode.
        g_dsp_state = dsp_;
        // Makes sure that k_setup was really read; otherwise the trigger tests would run against
        // other values.
        ASSERT_EQ(DspGetSetup()->customTrig[2].iNumPeriods, 1);
    }
    void TearDown() override {
        EXPECT_FALSE(lock_taken(TASK_SCHED_SEM));
        // TearDown also runs when an assertion stops SetUp early, so there may be no processor to
        // close.
        if (dsp_) {
            EXPECT_EQ(dsp_close(dsp_), STATUS_OK);
        }
        if (had_config_)
            setenv("NALO_CONFIG", old_config_.c_str(), 1);
        else
            unsetenv("NALO_CONFIG");
        std::error_code ec;
        // The error_code form reports a failed removal instead of throwing out of TearDown.
        std::filesystem::remove_all(config_dir_, ec);
        HandlerTest::TearDown();
    }

    // Bypasses the handler, so neither the name check nor the trigger rule touches the file.
    void write_task(const std::string& name, const task_configuration& c) {
        write_menu_file(name + ".TCO", std::string(reinterpret_cast<const char*>(&c), TASK));
    }
    bool exists(const std::string& name) {
        struct stat st;
        return ::stat((menu_dir + name).c_str(), &st) == 0;
    }
    // Gives the raw bytes of the file, not completed from the live setup as
    // read_task_configuration would do. A short file fails the check, but the copy still stays
    // inside what was read.
    task_configuration file_task(const std::string& name) {
        task_configuration c{};
        const std::string b = nalo_test::read_whole(menu_dir + name + ".TCO");
        EXPECT_EQ(b.size(), TASK);
        std::memcpy(&c, b.data(), std::min(b.size(), TASK));
        return c;
    }
    // Null means that the handler kept silent. The pointer leads into the list of sent packets,
    // which the next call clears, so copy a payload that has to outlive it.
    const nalo_test::sent_packet* ask(const std::string& text, const void* payload = nullptr, int length = 0) {
        clear_sent();
        route(text, "R", payload, length);
        EXPECT_LE(sent().size(), 1u) << text;
        EXPECT_FALSE(lock_taken(TASK_SCHED_SEM)) << text;
        return sent().empty() ? nullptr : &sent()[0];
    }
    std::string answer(const std::string& text, const void* payload = nullptr, int length = 0) {
        const auto* p = ask(text, payload, length);
        return p ? p->text : std::string("(none)");
    }
    // Uses the conversion directly, with no trigger rule applied, so it serves as what a client
    // sends and as what LOAD should return.
    std::vector<std::uint32_t> wire_of(const task_configuration& c) {
        std::vector<std::uint32_t> w(TCF_WIRE_WORDS);
        tcf_config_to_wire(&c, w.data());
        return w;
    }
    // Always sends the full form length; tests of short payloads call answer themselves.
    std::string save(const std::string& name, const std::vector<std::uint32_t>& wire) {
        return answer("TCF SAVE " + name, wire.data(), TCF_WIRE_BYTES);
    }
    // Slot i of the installed schedule.
    unsigned char* slot(int i) {
        return share_base() + tsc_area_layout::SLOTS + tsc_area_layout::SLOT * static_cast<std::size_t>(i);
    }
    // The state goes in last, so the copied configuration cannot overwrite it. The tests use 0 for
    // a free slot, 2 for a task between runs and 4 for a running one.
    void install(int i, const task_configuration& c, std::uint16_t state) {
        std::memcpy(slot(i), &c, TASK);
        set<std::uint16_t>(slot(i), tsc_area_layout::S_STATE, state);
    }

    // Kept apart from g_dsp_state, so a test may set the global to null and TearDown can still
    // close the processor.
    DspState* dsp_ = nullptr;
    std::string config_dir_, old_config_;
    bool had_config_ = false;
};

// Without a processor even a bare "TCF" or an unknown word gets "R ERROR", though both go
// unanswered otherwise.
TEST_F(TcfTest, AnalysisModeAnswersEveryPacketWithError) {
    write_task("ABC", make_task("ABC", 1));
    g_dsp_state = nullptr;
    for (const char* text : {"TCF LIST", "TCF LOAD ABC", "TCF DELETE ABC", "TCF", "TCF FROB"})
        EXPECT_EQ(answer(text), "R ERROR" + version()) << text;
    const auto w = wire_of(make_task("ABC", 1));
    EXPECT_EQ(save("ABC", w), "R ERROR" + version());
    // The refused DELETE and SAVE came before this, so the file shows that DELETE did not act.
    EXPECT_TRUE(exists("ABC.TCO"));
}

TEST_F(TcfTest, ListAndUnknownPackets) {
    EXPECT_EQ(ask("TCF"), nullptr);
    EXPECT_EQ(ask("TCF FROB"), nullptr);
    const auto* p = ask("TCF LIST");
    ASSERT_NE(p, nullptr);
    // An empty list is sent as four zero bytes, not as an empty payload.
    EXPECT_EQ(p->payload, bytes(4, 0));
    write_task("VOL_B", make_task("VOL_B", 1));
    write_task("VOL_A", make_task("VOL_A", 1));
    // Another extension, which must stay out of the list.
    write_menu_file("X.PCOPPI", "x");
    p = ask("TCF LIST");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, "R" + version());
    // Each name has a blank before it. They come out sorted, although VOL_B was written first.
    // Reading the payload as a C string also relies on its terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->payload.data())), " VOL_A VOL_B");
}

// A name that is absent or holds a path gives NOFILE, while a proper name without a file gives
// ERROR. The images then cover both header generations in both byte orders.
TEST_F(TcfTest, LoadOfEveryLayoutTheReaderTakes) {
    EXPECT_EQ(answer("TCF LOAD"), "R NOFILE" + version());
    EXPECT_EQ(answer("TCF LOAD ../ABC"), "R NOFILE" + version());
    const auto* p = ask("TCF LOAD MISSING");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, "R ERROR" + version());
    EXPECT_TRUE(p->payload.empty());

    using namespace layout_fixture;
    for (int gen : {1, 2}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << "gen " << gen << " big " << big);
            bytes b(TASK);
            // The seed differs in each round, 7 and 8 for the first generation, 9 and 10 for the
            // second, so no image can pass on what an earlier one left behind.
            fill(b.data(), b.size(), gen, task_configuration_fields(1, false), 5u + gen * 2 + big);
            // From here on, the fields that the reader goes by are written over the filler: the
            // header first, then the modes, each in the byte order of the image.
            put(b.data(), 0, 2, gen == 2 ? 22 : 2, big);
            put(b.data(), gen == 2 ? 2 : 6, 2, 5, big);
            put(b.data(), gen == 2 ? 4 : 2, 4, static_cast<std::uint32_t>(TASK), big);
            put(b.data(), 8, 2, 0, big);
            put(b.data(), 10, 2, 0, big);
            put(b.data(), 132, 2, 3, big);
            put(b.data(), 932, 2, 1, big);
            put(b.data(), 276, 2, 0, big);  // trigger mode 0: the rule stays out
            write_menu_file("IMG.TCO", std::string(b.begin(), b.end()));
            task_configuration expected;
            // Reads the same file without the handler; with the trigger rule out of play, LOAD
            // must send exactly this.
            ASSERT_EQ(read_task_configuration("IMG", &expected, dsp_), STATUS_OK);
            p = ask("TCF LOAD img");
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->text, "R" + version());
            ASSERT_EQ(p->payload.size(), static_cast<std::size_t>(TCF_WIRE_BYTES));
            EXPECT_EQ(std::memcmp(p->payload.data(), wire_of(expected).data(), TCF_WIRE_BYTES), 0);
            // A fixed number beside the comparison above, which alone would miss a mistake shared
            // by both sides.
            EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 4 * TCF_WORD_SCAN_MODE), 1u);
        }
    }
}

// Sends a loaded form back unchanged and expects the saved file to yield the same form, for each
// scan mode with and without the batch part.
TEST_F(TcfTest, LoadThenSaveOfEveryScanModeKeepsTheCarriedFields) {
    for (int scan_mode = 1; scan_mode <= 7; ++scan_mode) {
        for (int processing : {6, 2}) {
            SCOPED_TRACE(testing::Message() << "scan mode " << scan_mode << " processing " << processing);
            write_task("TRIP", make_task("TRIP", scan_mode, processing));
            const auto* p = ask("TCF LOAD trip");
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->payload.size(), static_cast<std::size_t>(TCF_WIRE_BYTES));
            // Copied, because the SAVE that follows clears the packet that p points to.
            const bytes payload = p->payload;
            ASSERT_EQ(answer("TCF SAVE trip", payload.data(), TCF_WIRE_BYTES), "R" + version());
            const task_configuration saved = file_task("TRIP");
            // The saved file gives the same form back; what the form does
            // not carry is zero.
            EXPECT_EQ(std::memcmp(wire_of(saved).data(), payload.data(), TCF_WIRE_BYTES), 0);
            for (std::size_t i = 0; i < sizeof saved.comment; ++i) ASSERT_EQ(saved.comment[i], 0) << i;
            EXPECT_EQ(saved.dsp.word170, 0);
            EXPECT_EQ(saved.end.slot_state, 0);
            // Fields by name against what LOAD read (the reader completes the
            // task from the live setup): sign, texts, split words, angle.
            task_configuration loaded;
            ASSERT_EQ(read_task_configuration("TRIP", &loaded, dsp_), STATUS_OK);
            EXPECT_EQ(saved.dsp.word146, loaded.dsp.word146);
            EXPECT_EQ(saved.range.word8, -8);
            EXPECT_EQ(saved.misc.word62, loaded.misc.word62);
            EXPECT_EQ(std::memcmp(saved.dsp.text154, loaded.dsp.text154, 12), 0);
            EXPECT_EQ(std::memcmp(saved.end.description, "A task of every carried field", 29), 0);
            EXPECT_EQ(std::memcmp(saved.misc.text4, loaded.misc.text4, 16), 0);
            EXPECT_EQ(saved.calib.flags, loaded.calib.flags);
            EXPECT_EQ(at<std::uint16_t>(&saved, 514), at<std::uint16_t>(&loaded, 514));
            EXPECT_EQ(saved.scan.scan_rate, loaded.scan.scan_rate);
            if (processing == 6) {
                // The second batch word of make_task, -100 * 2.
                EXPECT_EQ(saved.dsp.mode.batch.word[1], -200);
            } else {
                EXPECT_EQ(saved.dsp.mode.batch.word[1], 0);
            }
            if (scan_mode == 5) {
                EXPECT_EQ(std::memcmp(saved.scan.part.file.file_name, "SCAN.FILE   ", 12), 0);
            }
            if (scan_mode == 6) {
                EXPECT_EQ(std::memcmp(saved.scan.part.text, "an operator's scan text", 23), 0);
                EXPECT_EQ(saved.scan.part.text[190], loaded.scan.part.text[190]);
            }
            // Only scan mode 1 is shown to carry this setting; make_task gives mode 2 the same
            // 0xA1, and it must come back as zero.
            if (scan_mode == 1) {
                EXPECT_EQ(saved.scan.part.ppi.ppi_setting, 0xA1);
            }
            if (scan_mode == 2) {
                EXPECT_EQ(saved.scan.part.ppi.ppi_setting, 0);
            }
        }
    }
    // The angle word rounds to the nearest bam16.
    auto w = wire_of(make_task("ANGLE", 1));
    // One bam16 step is 0x10000 on the wire, so 0xC000 is three quarters of a step. It rounds to
    // 1, where cutting it off would give 0, and loads again as 0x00010000.
    w[85] = 0x0000C000;
    EXPECT_EQ(save("angle", w), "R" + version());
    EXPECT_EQ(file_task("ANGLE").scan.scan_rate, 1);
    const auto* p = ask("TCF LOAD ANGLE");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 4 * 85), 0x00010000u);
}

// LOAD and SAVE share the fallback to mode 0 but differ on the PRF: LOAD keeps the file's 900 when
// the trigger has periods, while SAVE replaces it with the rate of the first period.
TEST_F(TcfTest, TriggerRuleOnLoadAndSave) {
    struct Case {
        std::int16_t mode;
        std::int32_t pulse_width;
        std::uint32_t load_mode, load_prf;
        std::int16_t save_mode;
        std::int32_t save_prf;
    };
    // The mode less 4 is the custom trigger's place in k_setup, so mode 7 is trigger 3. Only its
    // first period counts: 400,000 ns gives 2,500 Hz, and the second, 500,000 ns, has no effect.
    const Case cases[] = {
        {4, 0, 4, 900, 4, 1000},   // periods: 1e9 / 1,000,000 ns
        {5, 1, 0, 300, 0, 300},    // no periods: mode 0, the pulse width's minimum
        {5, 2, 0, 350, 0, 350},
        {5, 3, 0, 400, 0, 400},
        {6, 3, 0, 400, 0, 400},    // a zero first period: as no periods, no division
        {7, 0, 7, 900, 7, 2500},   // 1e9 / 400,000 ns
        {2, 1, 2, 900, 2, 900},    // other modes keep the PRF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        task_configuration t = make_task("TRIG", 1);
        t.dsp.word144 = c.mode;
        // Turns the place into the width of k_setup: 0 to 3 give 100, 201, 302 and 403.
        t.dsp.pulse_width = 100 + 101 * c.pulse_width;  // the width of that place
        write_task("TRIG", t);
        const auto* p = ask("TCF LOAD TRIG");
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->payload.size(), static_cast<std::size_t>(TCF_WIRE_BYTES));
        EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 4 * TCF_WORD_TRIGGER_MODE), c.load_mode);
        EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 4 * TCF_WORD_PRF), c.load_prf);

        auto w = wire_of(t);  // as sent, before the load rule
        // The form still holds the custom mode and PRF 900, so what the file shows is the work of
        // SAVE alone.
        ASSERT_EQ(save("TRIG", w), "R" + version());
        const task_configuration saved = file_task("TRIG");
        EXPECT_EQ(saved.dsp.word144, c.save_mode);
        EXPECT_EQ(saved.dsp.word136, c.save_prf);
    }
}

// Each refusal must leave the menu directory empty. The accepted saves at the end mark the other
// side of the same limits.
TEST_F(TcfTest, SaveRefusalsWriteNothing) {
    const auto abc = wire_of(make_task("ABC", 1));
    auto lower = wire_of(make_task("abc", 1));
    struct Case {
        const char* what;
        const char* packet;
        std::vector<std::uint32_t> wire;
        int length;
        const char* status;
    };
    // A short payload without a name gives SIZE, so the length is checked first. The 13-character
    // name agrees with the form's task name in all 12 characters that the field can hold, and must
    // be refused rather than cut to fit.
    const Case cases[] = {
        {"no name", "TCF SAVE", abc, TCF_WIRE_BYTES, " SYNTAX"},
        {"a '/'", "TCF SAVE ../ABC", abc, TCF_WIRE_BYTES, " SYNTAX"},
        {"173 words", "TCF SAVE ABC", abc, 4 * 173, " SIZE"},
        {"no payload", "TCF SAVE ABC", abc, 0, " SIZE"},
        {"short and no name", "TCF SAVE", abc, 8, " SIZE"},
        {"another name", "TCF SAVE ABCD", abc, TCF_WIRE_BYTES, " CROSSCHECK"},
        {"13 characters", "TCF SAVE ABCDEFGHIJKLM", wire_of(make_task("ABCDEFGHIJKL", 1)), TCF_WIRE_BYTES,
         " CROSSCHECK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answer(c.packet, c.wire.data(), c.length), std::string("R") + c.status + version());
        EXPECT_TRUE(std::filesystem::is_empty(menu_dir));
    }
    // Accepted: the name is upper-cased, the task name too; 174 words suffice.
    EXPECT_EQ(answer("TCF SAVE abc", abc.data(), 4 * 174), "R" + version());
    EXPECT_TRUE(exists("ABC.TCO"));
    EXPECT_EQ(answer("TCF SAVE Abc", lower.data(), TCF_WIRE_BYTES), "R" + version());
    EXPECT_EQ(std::memcmp(file_task("ABC").end.task_name, "ABC         ", 12), 0);
    // Twelve characters fill the task name completely and leave no blank, the longest name shown
    // to be accepted.
    EXPECT_EQ(answer("TCF SAVE ABCDEFGHIJKL", wire_of(make_task("ABCDEFGHIJKL", 1)).data(), TCF_WIRE_BYTES),
              "R" + version());
}

// SAVE treats three cases apart: a running task is refused, a task waiting in a slot is updated
// both in its file and in the slot, and an unscheduled task changes its file only.
TEST_F(TcfTest, SaveOfScheduledTasks) {
    // Slot 3 runs RUN; slot 5 holds IDLE between runs.
    task_configuration running = make_task("RUN", 1);
    install(3, running, 4);
    task_configuration idle = make_task("IDLE", 1);
    idle.sched.sched_words[0] = 111;
    idle.sched.sched_words[1] = 222;
    idle.sched.sched_words[2] = 333;
    idle.sched.flags = 0x47;   // request bit 0x01 and options 0x46
    idle.end.group = 4;
    idle.end.position = 2;
    idle.end.chain_length = 3;
    idle.sched.load_second = 4000;
    install(5, idle, 2);

    // The form asks for scan mode 2 where the slot has 1, so a slot changed in spite of the
    // refusal would show up in the comparison below.
    EXPECT_EQ(save("run", wire_of(make_task("RUN", 2))), "R SCHEDULED" + version());
    EXPECT_FALSE(exists("RUN.TCO"));
    EXPECT_EQ(std::memcmp(slot(3), &running, 1672), 0) << "the running slot is untouched";

    // Clears earlier changes, so the next poll shows whether SAVE announced the new slot.
    poll_change_counters(CHANGE_TASK_SCHEDULE);
    // The scheduling values checked below differ from those in the slot, so each check can tell
    // which side won.
    task_configuration edited = make_task("IDLE", 2);
    edited.sched.sched_words[0] = 9;
    edited.sched.flags = 0x02;
    edited.end.group = 7;
    edited.end.position = 7;
    edited.end.chain_length = 9;
    edited.scan.sweeps = 12;
    EXPECT_EQ(save("idle", wire_of(edited)), "R" + version());
    EXPECT_TRUE(exists("IDLE.TCO"));
    EXPECT_EQ(poll_change_counters(CHANGE_TASK_SCHEDULE), CHANGE_TASK_SCHEDULE);
    const unsigned char* s = slot(5);
    // Sweeps and scan mode come from the form, while the times, options, state, group, position
    // and chain length that follow stay as the schedule had them.
    EXPECT_EQ(at<std::int16_t>(s, 938), 12) << "the new configuration";
    EXPECT_EQ(at<std::uint16_t>(s, 932), 2);
    EXPECT_EQ(at<std::int32_t>(s, 12), 111) << "the slot's scheduling words";
    EXPECT_EQ(at<std::int32_t>(s, 16), 222);
    EXPECT_EQ(at<std::int32_t>(s, 20), 333);
    // The mask leaves out request bit 0x01, so this says nothing about what becomes of it.
    EXPECT_EQ(at<std::uint16_t>(s, 36) & 0x46, 0x46) << "the slot's options";
    EXPECT_EQ(at<std::uint16_t>(s, tsc_area_layout::S_STATE), 2);
    EXPECT_EQ(at<std::int16_t>(s, tsc_area_layout::S_GROUP), 4);
    EXPECT_EQ(at<std::int16_t>(s, tsc_area_layout::S_POSITION), 2);
    EXPECT_EQ(at<std::uint32_t>(s, tsc_area_layout::S_CHAIN), 3u);
    // The file keeps what was sent.
    EXPECT_EQ(file_task("IDLE").sched.sched_words[0], 9);

    // Not scheduled: the file alone, no change bit.
    EXPECT_EQ(save("free", wire_of(make_task("FREE", 1))), "R" + version());
    EXPECT_EQ(poll_change_counters(CHANGE_TASK_SCHEDULE), 0u);
}

// The guards are tried one at a time, each with a name that would get past the ones before it.
TEST_F(TcfTest, DeleteGuardsInTheirOrder) {
    write_task("ABC", make_task("ABC", 1));
    write_task("DEFAULT", make_task("DEFAULT", 1));
    write_task("BUSY", make_task("BUSY", 1));
    // State 2 is enough to block a delete; the task need not be running.
    install(0, make_task("BUSY", 1), 2);
    install(1, make_task("DEFAULT", 1), 3);

    EXPECT_EQ(answer("TCF DELETE"), "R NOFILE" + version());
    EXPECT_EQ(answer("TCF DELETE ../ABC"), "R NOFILE" + version());
    EXPECT_EQ(answer("TCF DELETE busy"), "R SCHEDULED" + version());
    EXPECT_EQ(answer("TCF DELETE DEFAULT"), "R SCHEDULED" + version()) << "the schedule is asked first";
    set<std::uint16_t>(slot(1), tsc_area_layout::S_STATE, 0);  // a free slot counts as none
    // With its slot free, DEFAULT gets past the schedule check and meets the guard on its own
    // name, here in lower case.
    EXPECT_EQ(answer("TCF DELETE default"), "R DEFAULT" + version());
    EXPECT_TRUE(exists("DEFAULT.TCO"));
    EXPECT_TRUE(exists("BUSY.TCO"));

    EXPECT_EQ(answer("TCF DELETE abc"), "R" + version());
    EXPECT_FALSE(exists("ABC.TCO"));
    // Created only now, so it collects just the reports of the failing delete.
    nalo_test::ReportCapture reports;
    EXPECT_EQ(answer("TCF DELETE abc"), "R ERROR" + version());
    // The low part of the number is the errno value, here ENOENT because the file has just been
    // deleted; the report also names the full path.
    const auto failed = reports.of_number(0x6A0000 | ENOENT);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(nalo_test::argument_text(failed[0].status), menu_dir + "ABC.TCO");
}

}  // namespace
