// Radar-setup loads and saves across processes: the suite stand-in answers
// the schedule-load handshakes as the ingest and product processes would,
// while the load-serving stand-in loads and saves radar setups on the
// segments the suite made and the test's own menu files.
#include <signal.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "structures/nalo_rpc.h"
#include "tests/integration/harness.h"
#include "tests/support/layout_fixture.h"
#include "tests/support/test_env.h"

namespace nalo_it {
namespace {

// Builds menu files that refer to each other by name, runs loads and saves against them, and
// checks the process slots, the error text and the files written. SITE.RST names DAY and SCHED,
// DAY.TSC names VOL_A, and SCHED.PSC names PPI_A, so a load follows that chain. SetUp writes the
// files; a ScheduleLoads test then starts the suite, sets slot 1's command word and starts the
// answering child before it runs a loader. The last test needs none of this and checks a refused
// start-up.
template <class T>
void set(std::string& b, std::size_t off, T v) {
    // Copying bytes allows an unaligned offset; the string must already hold off + sizeof v bytes,
    // because nothing here grows it.
    std::memcpy(b.data() + off, &v, sizeof v);
}

class ScheduleLoads : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A fatal assertion leaves just the function it is in, so a failed base set-up has to be
        // tested for here.
        if (HasFatalFailure()) return;
        menu_ = dir_ + "/menu/";
        write_menu_files();
    }
    void TearDown() override {
        // A pid of zero or below would make kill address a process group or more, so a child that
        // was not started is skipped.
        if (answer_.pid > 0) {
            kill(answer_.pid, SIGTERM);
            wait_exit(answer_.pid, 10000);
        }
        ServerTest::TearDown();
    }
    void file(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the file is complete when
        // the next process opens it.
        std::ofstream(menu_ + name, std::ios::binary) << bytes;
    }
    void write_menu_files() {
        // A task configuration from the layout tables, a product
        // configuration, and the schedules and setup that name them.
        using namespace layout_fixture;
        std::string task(2612, '\0');
        auto* t = reinterpret_cast<std::uint8_t*>(task.data());
        fill(t, task.size(), 2, task_configuration_fields(1, false), 5);
        put(t, 0, 2, 22, false);
        put(t, 2, 2, 5, false);
        // The length in the header equals the buffer's 2612 bytes; change both together.
        put(t, 4, 4, 2612, false);
        put(t, 8, 4, 0, false);
        put(t, 932, 2, 1, false);
        // Clearing all 12 bytes first removes what fill left behind the five letters.
        std::memset(t + 1576, 0, 12);  // the task's own name
        std::memcpy(t + 1576, "VOL_A", 5);
        file("VOL_A.TCO", task);

        std::string pco(320, '\0');
        set<std::int16_t>(pco, 0, 26);
        set<std::int16_t>(pco, 2, 6);
        set<std::int32_t>(pco, 4, 320);
        set<std::uint16_t>(pco, 12, 1);
        std::memcpy(pco.data() + 62, "PPI_A       ", 12);
        file("PPI_A.PCOPPI", pco);

        std::string tsc(5280, '\0');
        std::memcpy(tsc.data(), "VOL_A", 5);
        set<std::uint32_t>(tsc, 16, 1);
        set<std::uint32_t>(tsc, 24, 2);
        file("DAY.TSC", tsc);

        // A 100-byte head and one 32-byte entry: the name opens the entry, and offsets 116 and 120
        // lie 16 and 20 bytes into it.
        std::string psc(100 + 32, '\0');
        std::memcpy(psc.data() + 100, "PPI_A", 5);
        set<std::uint32_t>(psc, 116, 1);
        set<std::uint32_t>(psc, 120, 1);
        file("SCHED.PSC", psc);

        // The names stand 20 bytes apart, and the zero fill ends each one, which lets the test
        // read them back as C strings.
        std::string rst(100, '\0');
        std::memcpy(rst.data(), "DAY", 3);
        std::memcpy(rst.data() + 20, "SCHED", 5);
        std::memcpy(rst.data() + 40, "DEFAULT", 7);
        set<std::uint32_t>(rst, 60, 1);
        set<std::uint32_t>(rst, 68, 1);
        file("SITE.RST", rst);
    }
    // Returns once the child has printed "answering", so a loader started afterwards finds it
    // ready; with never set, the child gets --never.
    void answer(bool never) {
        std::vector<std::string> argv = {nalo_test::build_dir() + "/tools/nalo_suite", "answer-loads"};
        if (never) argv.push_back("--never");
        answer_ = spawn(argv, env_, dir_ + "/answer.out", dir_ + "/answer.err");
        ASSERT_TRUE(wait_for_text(answer_.out, "answering", 10000)) << read_file(answer_.err);
    }
    int loader(const std::vector<std::string>& args, std::string* err) {
        std::vector<std::string> argv = {nalo_test::build_dir() + "/tools/nalo_loader"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = dir_ + "/loader.out", error = dir_ + "/loader.err";
        Child c = spawn(argv, env_, out, error);
        // The exit is awaited before the error file is read, so the text handed back is complete.
        const int rc = wait_exit(c.pid, 60000);
        *err = read_file(error);
        return rc;
    }
    std::string slot(int n) {
        suite({"show-slot", std::to_string(n)});
        return read_file(dir_ + "/suite_cmd.out");
    }
    std::string menu_;
    Child answer_;
};

TEST_F(ScheduleLoads, LoadAndSaveWithTheProcessesAnswering) {
    start_suite({"--mode", "0"});
    ASSERT_EQ(suite({"set-command", "1", "1"}), 0);
    answer(false);
    std::string err;
    ASSERT_EQ(loader({"load", "SITE", "1"}, &err), 0) << err;
    // Exit status 0 does not prove the handshake, since NobodyAnswering gets 0 as well; the
    // absence of this message does.
    EXPECT_EQ(err.find("failed to stop"), std::string::npos) << err;
    // A slot prints command word, state and pid; four characters compare the first two and leave
    // the pid out.
    EXPECT_EQ(slot(1).substr(0, 4), "1 2 ") << "the ingest process runs again";
    EXPECT_EQ(slot(3).substr(0, 4), "1 2 ") << "and the product process";

    ASSERT_EQ(loader({"save", "COPY"}, &err), 0) << err;
    const std::string copy = read_file(menu_ + "COPY.RST");
    ASSERT_EQ(copy.size(), 100u);
    EXPECT_EQ(std::string(copy.data()), "DAY");
    EXPECT_EQ(std::string(copy.data() + 20), "SCHED");
    const std::string tsc = read_file(menu_ + "DAY.TSC");
    ASSERT_EQ(tsc.size(), 5280u);
    EXPECT_EQ(std::string(tsc.data()), "VOL_A") << "the installed task schedule saved back";
    // 132 is the 100-byte head plus the single 32-byte entry written in SetUp.
    EXPECT_EQ(read_file(menu_ + "SCHED.PSC").size(), 132u);

    // Mode 2 with everything loaded: no handshake is needed.
    ASSERT_EQ(loader({"load", "COPY", "2"}, &err), 0) << err;
    EXPECT_EQ(err.find("failed to stop"), std::string::npos) << err;
}

TEST_F(ScheduleLoads, NobodyAnswering) {
    start_suite({"--mode", "0"});
    ASSERT_EQ(suite({"set-command", "1", "1"}), 0);
    answer(true);
    std::string err;
    // Three polls bound the wait, as no answer will come; the load still ends with status 0.
    ASSERT_EQ(loader({"--polls", "3", "--sleep", "1000", "load", "SITE", "1"}, &err), 0) << err;
    EXPECT_NE(err.find("Product process failed to stop for PSC load"), std::string::npos) << err;
    EXPECT_NE(err.find("Ingest process failed to stop for TSC load"), std::string::npos) << err;
    EXPECT_EQ(slot(1).substr(0, 2), "1 ") << "the command is back";
    EXPECT_EQ(slot(3).substr(0, 2), "1 ");

    // A missing radar setup is reported and answered.
    EXPECT_EQ(loader({"load", "NONE", "0"}, &err), 1);
    EXPECT_NE(err.find("NONE.RST"), std::string::npos) << err;
}

// The server keeps no cut menu prefix: with NALO_MENU over 159 characters
// it reports the length and does not start.
TEST_F(ServerTest, OverlongMenuDirectoryStopsStartUp) {
    start_suite();
    if (HasFatalFailure()) return;
    std::string menu = dir_ + "/menu/";
    // Pads to exactly 160, one over the limit: a 30-character prefix gets 129 letters and a slash.
    // The prefix must not exceed 159, or the unsigned subtraction wraps.
    menu += std::string(160 - menu.size() - 1, 'm') + "/";
    ASSERT_EQ(menu.size(), 160u);
    env_["NALO_MENU"] = menu;
    start_server(false);
    EXPECT_EQ(wait_exit(server_.pid, 10000), 1);
    // The process has been waited for, so its pid is cleared and later clean-up cannot signal a
    // reused number.
    server_.pid = -1;
    // Reported through the message sink into the error log.
    const std::string log = read_file(dir_ + "/NALO_ERROR.LOG") + read_file(dir_ + "/server.err");
    EXPECT_NE(log.find("NALO_MENU"), std::string::npos) << log;
    EXPECT_FALSE(program_registered(NALO_RPC_SERV_PROGNUM));
}

}  // namespace
}  // namespace nalo_it
