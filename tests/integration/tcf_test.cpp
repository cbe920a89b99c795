// TCF end to end: the server in radar operation (the antenna stand-in in
// the test's NALO_BIN, the signal processor's setup files in NALO_CONFIG)
// and the operator client listing, loading, saving back and deleting a
// task configuration; in analysis mode every packet answers " ERROR".
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "structures/task_config.h"
#include "tests/integration/harness.h"
#include "tests/support/text_helpers.h"

namespace nalo_it {
namespace {

// Puts task configurations into the menu directory, takes one through listing, loading, saving and
// deleting, and checks the client's answers as well as the files on disk. The file holds the bytes
// of the structure, while the client gets a 1416-byte wire form with fields widened to 32-bit
// words; a save turns that back into the file form. In the radar test, radar_dirs() must come
// before the suite and server start, because it fills directories and sets variables that they are
// started with. The last test leaves that out and expects a refusal.
constexpr std::size_t TASK = sizeof(task_configuration);

task_configuration make_task(const char* name) {
    // Value-initialised, so fields not set below are zero.
    task_configuration c{};
    c.hdr = {22, TASK_CONFIGURATION_VERSION, static_cast<std::int32_t>(TASK), 0, 0};
    c.dsp.processing_mode = 2;
    c.dsp.pulse_width = 100;
    c.scan.scan_mode = TASK_SCAN_PPI;
    // The rate and the angles are 16-bit values; on the wire the rate moves to the upper half of
    // its word.
    c.scan.scan_rate = 0x0AAB;
    c.scan.sweeps = 2;
    c.scan.part.ppi.angles[0] = 0x0100;
    c.scan.part.ppi.angles[1] = 0x0200;
    // Negative on purpose of the check below: widening must give 0xFFFFFFF8, where a plain zero
    // extension would not.
    c.range.word8 = -8;
    // Blanks fill the 12 bytes and the letters go over them without a terminator, so a name may
    // have at most 12 characters.
    std::memset(c.end.task_name, ' ', 12);
    std::memcpy(c.end.task_name, name, std::strlen(name));
    std::memcpy(c.end.description, "Surveillance", 12);
    c.end.chain_length = 1;
    return c;
}

class Tcf : public ServerTest {
protected:
    // NALO_BIN with the antenna stand-in, NALO_CONFIG with the device
    // setups: a local signal processor.
    void radar_dirs() {
        const std::string bin = dir_ + "/bin", config = dir_ + "/config";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
        ASSERT_EQ(symlink((std::string(NALO_ANT_PROGS) + "/ant_fake_sant").c_str(), (bin + "/sant").c_str()), 0);
        std::ofstream(config + "/setup_ant.conf") << "# fixture\n";
        // Two pulse widths are declared, 100 and 200; make_task uses the first.
        std::ofstream(config + "/setup_dsp.conf") << "dsp_manual_setup.itype = 8\n"
                                                     "dsp_manual_setup.interface = 3\n"
                                                     "dsp_manual_setup.iwidcnt = 2\n"
                                                     "dsp_manual_setup.ipwidths[0] = 100\n"
                                                     "dsp_manual_setup.ipwidths[1] = 200\n";
        std::ofstream(config + "/zcalib.conf") << "dsp_refl_cal.sVersion = 9.0\n";
        // This path has no trailing slash, while NALO_CONFIG below has one.
        env_["NALO_BIN"] = bin;
        env_["NALO_CONFIG"] = config + "/";
    }
    void TearDown() override {
        // The stand-in's daemon is ended by its pid, as an operator would.
        if (keys_) {
            int pid = 0;
            std::ifstream(keys_->path() + "sant.pid") >> pid;
            // An absent or unreadable pid file leaves the value at 0, and the test keeps kill away
            // from 0, the test's own process group, and from pid 1.
            if (pid > 1) {
                kill(pid, SIGTERM);
                // Signal 0 sends nothing and just asks whether the process exists; 500 turns of 10
                // ms allow it about five seconds.
                for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) usleep(10000);
            }
        }
        // Comes last, because the steps above need keys_ to find the pid file.
        ServerTest::TearDown();
    }
    void write_task(const std::string& name, const task_configuration& c) {
        nalo_test::write_whole(dir_ + "/menu/" + name + ".TCO", std::string(reinterpret_cast<const char*>(&c), TASK));
    }
    std::string payload(const std::string& prefix, int n = 1) { return read_file(prefix + "." + std::to_string(n)); }
};

TEST_F(Tcf, ListLoadSaveBackAndDeleteInRadarOperation) {
    radar_dirs();
    write_task("VOL_A", make_task("VOL_A"));
    write_task("VOL_B", make_task("VOL_B"));
    start_suite({"--mode", "0"});
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) {
        ADD_FAILURE() << read_file(dir_ + "/NALO_ERROR.LOG");
        return;
    }

    std::string out = client({"-r", "TL", "-o", dir_ + "/list", "TCF LIST"});
    ASSERT_NE(out.find("ANSWER 1 \"TL 9.00.0\" SIZE 16\n"), std::string::npos) << out;
    // The names take 12 characters, each led by a blank; c_str() stops at the first zero, so
    // padding up to the 16 bytes does not count.
    EXPECT_EQ(std::string(payload(dir_ + "/list").c_str()), " VOL_A VOL_B");

    // The name is given in lower case and must still find VOL_A.TCO.
    out = client({"-r", "LD", "-o", dir_ + "/vol", "TCF LOAD vol_a"});
    ASSERT_NE(out.find("ANSWER 1 \"LD 9.00.0\" SIZE 1416\n"), std::string::npos) << out;
    const std::string wire = payload(dir_ + "/vol");
    ASSERT_EQ(wire.size(), 1416u);
    std::uint32_t word = 0;
    // Word 85 of the wire form, at byte 340.
    std::memcpy(&word, wire.data() + 4 * 85, 4);
    // 0x0AAB shifted up by 16 bits.
    EXPECT_EQ(word, 0x0AAB0000u) << "the scan rate widened";
    std::memcpy(&word, wire.data() + 4 * 73, 4);
    EXPECT_EQ(word, 0xFFFFFFF8u) << "sign-extended";

    // Back unchanged: the file keeps its carried fields and loads the same.
    nalo_test::write_whole(dir_ + "/vol.wire", wire);
    // Both commands send the record loaded as VOL_A: saving under that name succeeds, while OTHER
    // is answered with CROSSCHECK.
    out = client({"-r", "SV", "-p", dir_ + "/vol.wire", "TCF SAVE vol_a", "TCF SAVE OTHER"});
    EXPECT_NE(out.find("ANSWER 1 \"SV 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 2 \"SV CROSSCHECK 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    const std::string file = read_file(dir_ + "/menu/VOL_A.TCO");
    ASSERT_EQ(file.size(), TASK);
    task_configuration saved;
    std::memcpy(&saved, file.data(), TASK);
    // Compares all 12 bytes, so the blank padding must survive the save too.
    EXPECT_EQ(std::memcmp(saved.end.task_name, "VOL_A       ", 12), 0);
    EXPECT_EQ(std::memcmp(saved.end.description, "Surveillance", 12), 0);
    EXPECT_EQ(saved.scan.part.ppi.angles[1], 0x0200);
    EXPECT_EQ(saved.range.word8, -8);
    out = client({"-r", "LD", "-o", dir_ + "/again", "TCF LOAD VOL_A"});
    ASSERT_NE(out.find("SIZE 1416\n"), std::string::npos) << out;
    // Byte for byte the first payload, so a load, save and load again change nothing the client
    // can see.
    EXPECT_EQ(payload(dir_ + "/again"), wire);

    // The first delete removes the file, the second finds none and answers ERROR, and DEFAULT gets
    // an answer of its own.
    out = client({"-r", "DL", "TCF DELETE vol_a", "TCF DELETE vol_a", "TCF DELETE DEFAULT"});
    EXPECT_NE(out.find("ANSWER 1 \"DL 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 2 \"DL ERROR 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 3 \"DL DEFAULT 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    struct stat st;
    // A nonzero result from stat means that the file is gone.
    EXPECT_NE(stat((dir_ + "/menu/VOL_A.TCO").c_str(), &st), 0);
    EXPECT_EQ(stop_server(), 1);
}

TEST_F(Tcf, AnalysisModeAnswersError) {
    // The task exists, so the errors below cannot come from a missing file.
    write_task("VOL_A", make_task("VOL_A"));
    start_suite();
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) return;
    const std::string out = client({"-r", "T", "TCF LIST", "TCF LOAD VOL_A", "TCF DELETE VOL_A"});
    EXPECT_NE(out.find("ANSWER 1 \"T ERROR 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 2 \"T ERROR 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 3 \"T ERROR 9.00.0\" SIZE 0\n"), std::string::npos) << out;
    struct stat st;
    // The file is still there, so the refused delete did not touch it.
    EXPECT_EQ(stat((dir_ + "/menu/VOL_A.TCO").c_str(), &st), 0);
}

}  // namespace
}  // namespace nalo_it
