// Radar status and setups end to end: the suite stand-in in radar
// operation, the antenna stand-in service from the test's own NALO_BIN
// (nothing real starts), the server, and the operator client reading the
// antenna and devices, switching the transmitter and radiation, commanding
// the ingest process and saving, listing and deleting a radar setup. A
// server in analysis mode answers the control processor's packets with
// " ANALYSIS".
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/integration/harness.h"

namespace nalo_it {
namespace {

// Fields are copied out with memcpy because their offsets needn't be aligned for T. Zero comes
// back when the field lies outside the payload, so checks against nonzero values also catch a
// short reply.
template <class T>
T at(const std::string& b, std::size_t offset) {
    T v{};
    if (offset + sizeof v <= b.size()) std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

class RadarStatus : public ServerTest {
protected:
    // This has to run before start_suite(), since it puts the directories into the environment of
    // the processes to come. A failed ASSERT leaves only this function, so the caller checks
    // HasFatalFailure().
    void radar_dirs() {
        const std::string bin = dir_ + "/bin", config = dir_ + "/config";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
        ASSERT_EQ(symlink((std::string(NALO_ANT_PROGS) + "/ant_fake_sant").c_str(), (bin + "/sant").c_str()), 0);
        std::ofstream(config + "/setup_ant.conf") << "# fixture\n";
        std::ofstream(config + "/setup_dsp.conf") << "dsp_manual_setup.interface = 3\n";
        std::ofstream(config + "/zcalib.conf") << "dsp_refl_cal.sVersion = 9.0\n";
        env_["NALO_BIN"] = bin;
        // NALO_CONFIG ends in a slash and NALO_BIN doesn't; keep the two forms as they are.
        env_["NALO_CONFIG"] = config + "/";
    }
    // The antenna service is stopped through its pid file before the base class tears down, while
    // keys_ and its path can still be used.
    void TearDown() override {
        if (keys_) {
            int pid = 0;
            std::ifstream(keys_->path() + "sant.pid") >> pid;
            // A missing or unreadable file leaves pid at 0, and kill() with 0 would signal the
            // test's own process group. The bound also keeps out process 1 and negative numbers,
            // which stand for groups.
            if (pid > 1) {
                kill(pid, SIGTERM);
                // Signal 0 only asks whether the process still exists. The wait ends as soon as it
                // is gone, or after 500 * 10 ms = 5 seconds.
                for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) usleep(10000);
            }
        }
        ServerTest::TearDown();
    }
    // A failed command is recorded with its error output, but the test goes on, as ASSERT can't be
    // used in a function that returns a value.
    std::string shown(const std::vector<std::string>& args) {
        EXPECT_EQ(suite(args), 0) << read_file(dir_ + "/suite_cmd.err");
        return read_file(dir_ + "/suite_cmd.out");
    }
};

TEST_F(RadarStatus, AntennaDevicesProcessesAndSetupsInRadarOperation) {
    radar_dirs();
    if (HasFatalFailure()) return;
    start_suite({"--mode", "0"});
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) {
        ADD_FAILURE() << read_file(dir_ + "/NALO_ERROR.LOG");
        return;
    }
    ASSERT_EQ(suite({"antenna-set", "90", "10", "0x40000", "0x30"}), 0) << read_file(dir_ + "/suite_cmd.err");
    const std::string ant = client({"-r", "ANT", "-o", dir_ + "/ant", "RST ANTINFO"});
    ASSERT_NE(ant.find("ANSWER 1 \"ANT 9.00.0\" SIZE 44\n"), std::string::npos) << ant;
    const std::string a = read_file(dir_ + "/ant.1");
    // 90 and 10 degrees, as binary angles of 16 bits (shifted) and 32 bits.
    EXPECT_EQ(at<std::uint32_t>(a, 0), 0x40000000u);
    // The 16-bit angle loses its fraction: 10 / 360 * 65536 = 1820.4 becomes 1820 and is moved to
    // the upper half. The 32-bit form below keeps it, 10 / 360 * 2^32 = 119304647.1, and is
    // allowed a difference of 1 for rounding. 90 degrees is exactly a quarter turn, so both forms
    // give 0x40000000.
    EXPECT_EQ(at<std::uint32_t>(a, 4), 1820u << 16);
    EXPECT_EQ(at<std::uint32_t>(a, 8), 0x40000000u);
    EXPECT_NEAR(at<std::uint32_t>(a, 12), 119304647.0, 1.0);
    EXPECT_EQ(at<std::uint32_t>(a, 16), 0x40000u);
    EXPECT_EQ(at<std::uint32_t>(a, 24), 0x30u);

    const std::string dev = client({"-r", "DEV", "-o", dir_ + "/dev", "RST DEVINFO"});
    ASSERT_NE(dev.find("ANSWER 1 \"DEV 9.00.0\" SIZE 5240\n"), std::string::npos) << dev;
    // The text runs from byte 28 to its first NUL. Any text but "N/A" passes, so the check doesn't
    // depend on the exact wording.
    EXPECT_NE(std::string(read_file(dir_ + "/dev.1").data() + 28), "N/A");

    const std::string sw = client({"-r", "SW", "RST POWER ON", "RST RADIATE AUTO"});
    EXPECT_NE(sw.find("ANSWER 2 \"SW 9.00.0\" SIZE 0\n"), std::string::npos) << sw;
    const std::string commands = shown({"antenna-commands"});
    EXPECT_NE(commands.find("TRPOWER 1\n"), std::string::npos) << commands;
    EXPECT_NE(commands.find("AUTORAD 1\n"), std::string::npos) << commands;

    // The command and the event flag are reset first, so that the values read after PROCESS ON
    // come from that packet. The old flag may have either value; the size of 2 checks only for one
    // digit and a newline.
    ASSERT_EQ(suite({"set-command", "1", "0"}), 0);
    EXPECT_EQ(shown({"event-flag", "1", "clear"}).size(), 2u);
    const std::uint32_t ingest = 0;
    const std::string code = dir_ + "/code";
    std::ofstream(code, std::ios::binary).write(reinterpret_cast<const char*>(&ingest), 4);
    const std::string proc = client({"-r", "PROC", "-p", code, "RST PROCESS ON"});
    EXPECT_NE(proc.find("ANSWER 1 \"PROC 9.00.0\" SIZE 0\n"), std::string::npos) << proc;
    // Only the first field of the slot is compared, with its blank, so that a value such as 10
    // wouldn't pass.
    EXPECT_EQ(shown({"show-slot", "1"}).substr(0, 2), "1 ");
    EXPECT_EQ(shown({"event-flag", "1"}), "1\n");

    const std::string save = client({"-r", "SAVE", "RST SAVE night"});
    // The closing quote is left out on purpose of the match, so an answer with a further word
    // after SAVE passes too; the file check below decides whether the setup was written.
    EXPECT_NE(save.find("ANSWER 1 \"SAVE"), std::string::npos) << save;
    struct stat st;
    EXPECT_EQ(stat((dir_ + "/menu/NIGHT.RST").c_str(), &st), 0) << save;
    const std::string list = client({"-r", "LIST", "-x", "RST LIST"});
    // The two NULs straight after the name show that no other setup follows NIGHT in the list, and
    // they pad the seven characters to eight bytes.
    EXPECT_NE(list.find("20 4e 49 47 48 54 00 00"), std::string::npos) << list;  // " NIGHT"
    // The saved setup is the loaded one now: deleting it is refused.
    const std::string current = client({"-r", "DEL", "RST DELETE night"});
    EXPECT_NE(current.find("\"DEL CURRENT 9.00.0\""), std::string::npos) << current;
    // This setup is not the loaded one, so DELETE accepts it, and the lower-case name in the
    // command still finds OLD.RST.
    std::ofstream(dir_ + "/menu/OLD.RST") << std::string(100, '\0');
    const std::string del = client({"-r", "DEL", "RST DELETE old"});
    EXPECT_NE(del.find("ANSWER 1 \"DEL 9.00.0\" SIZE 0\n"), std::string::npos) << del;
    EXPECT_NE(stat((dir_ + "/menu/OLD.RST").c_str(), &st), 0);
    EXPECT_EQ(stop_server(), 1);
}

// The suite starts without "--mode 0" and without radar_dirs(), so no antenna service is needed.
// The refusal is an empty answer with ANALYSIS after the client's tag, so the client isn't left
// waiting.
TEST_F(ServerTest, ControlProcessorIsNotAskedInAnalysisMode) {
    start_suite();
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) return;
    const std::string out = client({"-r", "RSS", "RSS UPDATE"});
    EXPECT_NE(out.find("ANSWER 1 \"RSS ANALYSIS 9.00.0\" SIZE 0\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace nalo_it
