// The server's reports through the real message sink: rules loaded by the
// suite's creating process (and reloaded later) act on them, and each
// lands in "NALO_ERROR.LOG" as one line of the fixed form.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/integration/harness.h"

namespace nalo_it {
namespace {

// Gives the server separate log and configuration directories, puts rule files in place and
// matches the log lines that result. Rules take effect when the suite starts or when load-rules is
// run, so a call to rules() does nothing until one of these follows. The tests then stop the
// server, or let its start-up fail, and compare the log with patterns built by line(), whose
// sequence number counts that server's reports from 1.
class SinkEndToEnd : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(mkdir((dir_ + "/log").c_str(), 0770), 0);
        ASSERT_EQ(mkdir((dir_ + "/config").c_str(), 0770), 0);
        env_["NALO_LOG"] = dir_ + "/log/";
        env_["NALO_CONFIG"] = dir_ + "/config/";
    }
    // Replaces the whole file, and the stream closes with the statement, so the next load sees the
    // finished text.
    void rules(const std::string& text) { std::ofstream(dir_ + "/config/SIGNALS.DAT") << text; }
    std::string log() { return read_file(dir_ + "/log/NALO_ERROR.LOG"); }
    std::string host() {
        // Zero fill and a length one short keep the name terminated even when gethostname cuts it.
        char h[256] = {};
        gethostname(h, sizeof h - 1);
        std::string s = h;
        // Keeps the part before the first dot, "node" from "node.lan"; without a dot, find gives
        // npos and the whole name stays.
        return s.substr(0, s.find('.'));
    }
    // One log line of the server, anchored at both ends.
    std::regex line(int sequence, const std::string& text_and_summary) {
        char seq[16];
        // Seven digits with leading zeros: report 1 becomes "#0000001".
        std::snprintf(seq, sizeof seq, "#%07d", sequence);
        // The text goes into the pattern unescaped, so callers must pass characters without a
        // special meaning in a regex.
        return std::regex("(^|\n)[A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] " + host() +
                          " NALO_SERVER: " + seq + " ms=[0-9]{1,3} " + text_and_summary + "\n");
    }
};

TEST_F(SinkEndToEnd, SuiteRulesActOnTheServersReports) {
    // The termination report goes to a command's standard input; the exit
    // report sets the critical fault.
    rules("facility:107 msgnum:105 stdinexec:\"cat > " + dir_ + "/stdin.out\"\n"
          "text:\"exit handler called*\" setfault:critical\n");
    start_suite();
    if (HasFatalFailure()) return;
    EXPECT_NE(read_file(dir_ + "/suite.err").find("Loaded 2 signal handler rules from SIGNALS.DAT"),
              std::string::npos)
        << read_file(dir_ + "/suite.err");
    start_server();
    if (HasFatalFailure()) return;
    // Taken while the server runs, because the exit report is matched with this pid after the
    // stop.
    const std::string pid = std::to_string(server_.pid);
    EXPECT_EQ(stop_server(), 1);

    const std::string text = log();
    // F=107 M=105 are the facility and msgnum of the first rule, which sets no fault, so no Set:
    // part follows.
    EXPECT_TRUE(std::regex_search(text, line(1, "UNIX Signal: Software Termination F=107 M=105 "))) << text;
    // The second rule is written in lower case and still matches; its star covers the pid, and
    // setfault:critical shows as Set:Crit.
    EXPECT_TRUE(std::regex_search(text, line(2, "Exit handler called, PID=" + pid + " F=107 M=32 Set:Crit ")))
        << text;
    // Polled, because the command writing this file runs apart from the server and may finish
    // after it.
    EXPECT_TRUE(wait_for_text(dir_ + "/stdin.out", "UNIX Signal: Software Termination\n", 10000))
        << read_file(dir_ + "/stdin.out");
}

TEST_F(SinkEndToEnd, ReloadedRulesReplaceTheTable) {
    start_suite();  // no rule file: nothing in force
    if (HasFatalFailure()) return;
    EXPECT_NE(read_file(dir_ + "/suite.err").find("SIGNALS.DAT missing, no ruleset loaded"), std::string::npos);
    start_server();
    if (HasFatalFailure()) return;

    rules("settype:ignore bogus\n");
    EXPECT_EQ(suite({"load-rules"}), 1);
    // The accepted settype word is not mentioned; the message names the line and the word that was
    // refused.
    EXPECT_EQ(read_file(dir_ + "/suite_cmd.out"), "nalo_suite: SIGNALS.DAT Error: Line 1 Syntax 'bogus'\n");

    // The count below is 1, so the comment line is not taken as a rule.
    rules("# the exit report is not worth a line\ntext:\"exit handler*\" settype:ignore\n");
    EXPECT_EQ(suite({"load-rules"}), 0);
    EXPECT_EQ(read_file(dir_ + "/suite_cmd.out"), "nalo_suite: Loaded 1 signal handler rules from SIGNALS.DAT\n");

    EXPECT_EQ(stop_server(), 1);
    const std::string text = log();
    EXPECT_TRUE(std::regex_search(text, line(1, "UNIX Signal: Software Termination F=107 M=105 "))) << text;
    // The ignored report leaves no line, while the termination report, which no rule matches, is
    // still logged.
    EXPECT_EQ(text.find("Exit handler called"), std::string::npos) << text;
}

TEST_F(SinkEndToEnd, StartUpFailureAfterTheHookIsLogged) {
    start_suite();
    if (HasFatalFailure()) return;
    server_ = spawn({nalo_test_server_path()}, env_, dir_ + "/server.out", dir_ + "/server.err", true);
    EXPECT_EQ(wait_exit(server_.pid, 10000), 1);
    server_.pid = -1;
    // Number 1 makes this the first report of the process, logged although start-up did not
    // finish.
    EXPECT_TRUE(std::regex_search(log(), line(1, "Environment variable 'NALO_MENU' not defined F=107 M=74 ")))
        << log();
}

}  // namespace
}  // namespace nalo_it
