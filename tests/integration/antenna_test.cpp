// The server in radar operation as an antenna client: the antenna library
// starts the service from the test's own NALO_BIN, and a service that fails
// or is missing ends start-up cleanly with nothing left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "structures/nalo_rpc.h"
#include "tests/integration/harness.h"

namespace nalo_it {
namespace {

class AntennaServerTest : public ServerTest {
protected:
    // NALO_BIN with the stand-in service as "sant" (left out when program
    // is empty) and NALO_CONFIG with the device setup files.
    void antenna_dirs(const std::string& program, const std::string& mode = "") {
        const std::string bin = dir_ + "/bin", config = dir_ + "/config";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
        if (!program.empty()) {
            const std::string target = program[0] == '/' ? program : std::string(NALO_ANT_PROGS) + "/" + program;
            ASSERT_EQ(symlink(target.c_str(), (bin + "/sant").c_str()), 0);
        }
        if (!mode.empty()) std::ofstream(bin + "/sant.mode") << mode;
        for (const char* f : {"setup_ant.conf", "setup_dsp.conf", "zcalib.conf"}) std::ofstream(config + "/" + f) << "# fixture\n";
        env_["NALO_BIN"] = bin;
        env_["NALO_CONFIG"] = config + "/";
    }

    void TearDown() override {
        // The service's daemon is ended by its pid, as an operator would.
        if (keys_) {
            int pid = 0;
            std::ifstream(keys_->path() + "sant.pid") >> pid;
            if (pid > 1) {
                kill(pid, SIGTERM);
                for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) usleep(10000);
            }
        }
        ServerTest::TearDown();
    }

    void expect_stopped_start_up() {
        start_server(false);
        EXPECT_EQ(wait_exit(server_.pid, 20000), 0);
        server_.pid = -1;
        ASSERT_EQ(suite({"show-slot", "8"}), 0);
        EXPECT_EQ(read_file(dir_ + "/suite_cmd.out").substr(0, 4), "1 5 ");
        EXPECT_FALSE(program_registered(NALO_RPC_SERV_PROGNUM));
    }
};

TEST_F(AntennaServerTest, ServerStartsTheServiceAndRuns) {
    antenna_dirs("ant_fake_sant");
    start_suite({"--mode", "0"});
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) {
        ADD_FAILURE() << read_file(dir_ + "/NALO_ERROR.LOG");
        return;
    }
    ASSERT_EQ(suite({"show-slot", "8"}), 0);
    EXPECT_EQ(read_file(dir_ + "/suite_cmd.out").substr(0, 4), "1 2 ");
    int pid = 0;
    std::ifstream(keys_->path() + "sant.pid") >> pid;
    EXPECT_GT(pid, 1);
    EXPECT_EQ(stop_server(), 1);
}

TEST_F(AntennaServerTest, ServiceStandInStartsTheAntennaForTheServer) {
    antenna_dirs(NALO_ANT_SERVICE);
    std::ofstream(dir_ + "/config/setup_ant.conf") << "ant_manual_setup.iInterfaceType = 1\n"
                                                      "ant_manual_setup.lLogToFile = 0\n";
    start_suite({"--mode", "0"});
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) {
        ADD_FAILURE() << read_file(dir_ + "/NALO_ERROR.LOG");
        return;
    }
    ASSERT_EQ(suite({"show-slot", "8"}), 0);
    EXPECT_EQ(read_file(dir_ + "/suite_cmd.out").substr(0, 4), "1 2 ");
    EXPECT_EQ(stop_server(), 1);
    // Ended by its pid in the tear-down; every IPC object must be gone then.
}

TEST_F(AntennaServerTest, FailingServiceEndsStartUp) {
    antenna_dirs("ant_fake_sant", "fail");
    start_suite({"--mode", "0"});
    if (HasFatalFailure()) return;
    expect_stopped_start_up();
    EXPECT_NE(read_file(dir_ + "/NALO_ERROR.LOG").find("Error trying to launch the antenna daemon"),
              std::string::npos)
        << read_file(dir_ + "/NALO_ERROR.LOG") << read_file(server_.err);
}

TEST_F(AntennaServerTest, MissingServiceEndsStartUp) {
    antenna_dirs("");
    start_suite({"--mode", "0"});
    if (HasFatalFailure()) return;
    expect_stopped_start_up();
}

TEST_F(AntennaServerTest, ServiceThatKeepsNoSegmentEndsStartUp) {
    antenna_dirs("ant_fake_sant", "nokeep");
    start_suite({"--mode", "0"});
    if (HasFatalFailure()) return;
    expect_stopped_start_up();
    EXPECT_NE(read_file(dir_ + "/NALO_ERROR.LOG").find("Antenna daemon not started"), std::string::npos)
        << read_file(dir_ + "/NALO_ERROR.LOG") << read_file(server_.err);
}

}  // namespace
}  // namespace nalo_it
