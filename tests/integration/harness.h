// Runs the real server for a test: rpcbind (when none answers), the suite
// stand-in on a directory tree of the test's own, and nalo_server; the
// operator client runs as a program as a user would run it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ipc_fixture.h"

namespace nalo_it {

struct Child {
    pid_t pid = -1;
    std::string out;  // file of standard output
    std::string err;  // file of standard error
};

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& out, const std::string& err, bool clear_menu = false);
// Exit status (WEXITSTATUS) or 128 + signal; -1 when it had to be killed.
int wait_exit(pid_t pid, int timeout_ms);
std::string read_file(const std::string& path);
bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms);
bool portmapper_answers();
bool program_registered(unsigned long prog);
std::string run_capture(const std::string& command);
std::string nalo_test_server_path();

// One answer line of nalo_client: its number, reply text and payload size.
struct answer {
    int number;
    std::string text;
    long size;
};
std::vector<answer> answers_of(const std::string& out);
// The answers to the client's own packets: the tick's broadcasts ("SITE
// UPDATE") may come in between.
std::vector<answer> replies_of(const std::string& out);

class ServerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    ~ServerTest() override;

    void start_suite(const std::vector<std::string>& extra = {});
    void start_server(bool expect_running = true);
    // Runs nalo_client with the arguments; returns its standard output.
    std::string client(const std::vector<std::string>& args, int* status = nullptr);
    Child client_async(const std::vector<std::string>& args, const std::string& name);
    int suite(const std::vector<std::string>& args);
    int stop_server();

    std::unique_ptr<nalo_test::IpcKeysDir> keys_;
    std::map<std::string, std::string> env_;
    std::string dir_;
    Child suite_;
    Child server_;
    bool started_rpcbind_ = false;
    pid_t rpcbind_ = -1;
    int clients_ = 0;
    int rpc_lock_ = -1;  // held from set-up to tear-down
};

}  // namespace nalo_it
