// The server end to end: start-up, the procedures, answers through the
// client's call-back program, the tick's broadcasts and a clean end.
#include <rpc/rpc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "structures/nalo_rpc.h"
#include "tests/integration/harness.h"

namespace nalo_it {
namespace {

// Runs a real server on the suite's shared state and looks at it from three sides: raw RPC calls,
// the text printed by the operator client, and the process slot, logs and registration left
// behind. The Server fixture starts the suite and then the server, so its tests begin with a
// serving process; tests on plain ServerTest do their own start-up in order to vary or break it.
// Slot 8 belongs to the server, and its command word is both read and set here. Broadcast tests
// first get a listening client connected, then cause the event, then read what the client printed.
CLIENT* connect_tcp() { return clnt_create("127.0.0.1", NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, "tcp"); }

// Sends a nalo_short with an empty name and decodes an int reply. The return value is the RPC
// status, separate from the procedure's own result, so callers preset 99 to recognise a result
// that was not written.
clnt_stat call_int(CLIENT* c, unsigned long proc, int* result) {
    char empty[] = "";
    nalo_short arg{empty, 0x40000000, 0};
    timeval t{5, 0};
    return clnt_call(c, proc, reinterpret_cast<xdrproc_t>(xdr_nalo_short), reinterpret_cast<caddr_t>(&arg),
                     reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<caddr_t>(result), t);
}

// Encodes a nalo_short whose name is longer than the filter allows.
bool_t xdr_long_name(XDR* x, void*) {
    std::string name(60, 'n');
    char* p = name.data();
    u_int n = 0;
    int v = 0;
    // The limit of 100 here lets the 60 characters reach the wire, so the refusal comes from the
    // server's decoder and not from this encoder.
    return xdr_string(x, &p, 100) && xdr_u_int(x, &n) && xdr_int(x, &v);
}

class Server : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        // The suite goes first because it creates the shared state;
        // WithoutTheSharedStateStartUpFails shows the server exiting when that is absent.
        start_suite();
        if (HasFatalFailure()) return;
        start_server();
    }
};

TEST_F(Server, TestIsAnsweredWithTwoPayloads) {
    std::string out = client({"-r", "MYTEST", "TEST"});
    // One command brings two answers, numbered in order, with the -r name leading the text of
    // both.
    EXPECT_NE(out.find("ANSWER 1 \"MYTEST 9.00.0\" SIZE 10000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 2 \"MYTEST 9.00.0\" SIZE 20000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CALLBACK 0x40000000"), std::string::npos) << out;
    // TABLE shows the size of the client table, 30 by default here;
    // SiteSetupFileSizesTheClientTable gets 2 from its setup file.
    EXPECT_NE(out.find("TABLE 30"), std::string::npos) << out;
}

TEST_F(Server, ProcessSlotShowsRunningAndItsPid) {
    ASSERT_EQ(suite({"show-slot", "8"}), 0);
    // The three words are command word, state and pid; state 2 is running and 5, below, is
    // stopped.
    EXPECT_EQ(read_file(dir_ + "/suite_cmd.out"), "1 2 " + std::to_string(server_.pid) + "\n");
    // A termination signal ends the server with status 1, whereas a start-up stopped by the
    // command word ends with 0.
    EXPECT_EQ(stop_server(), 1);
    ASSERT_EQ(suite({"show-slot", "8"}), 0);
    EXPECT_EQ(read_file(dir_ + "/suite_cmd.out").substr(0, 4), "1 5 ") << "stopped at exit";
}

TEST_F(Server, RegisteredOnTcpAndUdp) {
    std::string out = run_capture("rpcinfo -p 127.0.0.1");
    // Number, version and transport are matched as one string, so they must stand on the same
    // rpcinfo line.
    EXPECT_NE(out.find("300644    1   tcp"), std::string::npos) << out;
    EXPECT_NE(out.find("300644    1   udp"), std::string::npos) << out;
}

TEST_F(Server, ProceduresAndRefusals) {
    CLIENT* c = connect_tcp();
    ASSERT_NE(c, nullptr);
    int result = 99;
    EXPECT_EQ(call_int(c, 4, &result), RPC_PROCUNAVAIL);
    EXPECT_EQ(call_int(c, 6, &result), RPC_PROCUNAVAIL);
    // Reset before the call, so that a 0 afterwards must have come from the reply.
    result = 99;
    EXPECT_EQ(call_int(c, 5, &result), RPC_SUCCESS);
    EXPECT_EQ(result, 0) << "the stand-in's processes are all running";
    result = 99;
    EXPECT_EQ(call_int(c, 3, &result), RPC_SUCCESS);
    // The call itself succeeds; the refusal travels in the result as -1.
    EXPECT_EQ(result, -1) << "no slot for a caller that never connected";
    timeval t{5, 0};
    EXPECT_EQ(clnt_call(c, 2, reinterpret_cast<xdrproc_t>(xdr_long_name), nullptr,
                        reinterpret_cast<xdrproc_t>(xdr_void), nullptr, t),
              RPC_CANTDECODEARGS);
    // Still serving after the bad record.
    EXPECT_EQ(call_int(c, 5, &result), RPC_SUCCESS);
    clnt_destroy(c);

    // The same procedure over UDP, since the program is registered on both transports.
    CLIENT* u = clnt_create("127.0.0.1", NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, "udp");
    ASSERT_NE(u, nullptr);
    result = 99;
    EXPECT_EQ(call_int(u, 5, &result), RPC_SUCCESS);
    EXPECT_EQ(result, 0);
    clnt_destroy(u);
    EXPECT_TRUE(std::string(read_file(server_.out)).find("NO SEL") != std::string::npos);
}

TEST_F(Server, ShortAndStrayPacketsAreDroppedQuietly) {
    CLIENT* c = connect_tcp();
    ASSERT_NE(c, nullptr);
    std::uint32_t words[40] = {};
    string_to_words(words, "TEST", 63);
    // Word 16 is byte 64, which leaves the first text its 63 characters and a terminator.
    string_to_words(words + 16, "R", 63);
    char name[] = "x";
    timeval zero{0, 0}, t{5, 0};
    // A data packet from a caller without a slot, and a short connect whose
    // call-back program does not exist.
    nalo_data stray{name, 0x40000007, NALO_PACKET_DATA, 40, words};
    // With a count of 5, the packet ends before the second text at word 16.
    nalo_data short_connect{name, 0x40000008, NALO_PACKET_CONNECT, 5, words};
    nalo_data bad_type{name, 0x40000009, 7, 40, words};
    // With a zero timeout and a non-null result filter, the TCP client sends the record at once
    // and returns without waiting, so the status says nothing and is ignored.
    for (nalo_data* d : {&stray, &short_connect, &bad_type})
        clnt_call(c, 1, reinterpret_cast<xdrproc_t>(xdr_nalo_data), reinterpret_cast<caddr_t>(d),
                  reinterpret_cast<xdrproc_t>(xdr_void), nullptr, zero);
    int result = 99;
    // This call uses the same connection, so it is read after the three packets; a reply shows
    // that they broke neither the stream nor the server.
    EXPECT_EQ(call_int(c, 5, &result), RPC_SUCCESS) << "the server keeps serving";
    (void)t;
    clnt_destroy(c);
}

TEST_F(Server, ChangeCounterIsBroadcast) {
    Child waiting = client_async({"-x", "-w", "7", "SITE NOTHING"}, "listener");
    // CALLBACK shows that the client's own program is up. The further 500 ms give its connect time
    // to be handled, since a broadcast sent before that would miss it.
    ASSERT_TRUE(wait_for_text(waiting.out, "CALLBACK", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(suite({"change", "4"}), 0);
    EXPECT_EQ(wait_exit(waiting.pid, 20000), 0);
    std::string out = read_file(waiting.out);
    // The value 4 from the change command arrives as four bytes, lowest first; -x makes the client
    // print them.
    EXPECT_NE(out.find("\"SITE UPDATE 9.00.0\" SIZE 4\n04 00 00 00\n"), std::string::npos) << out;
}

TEST_F(Server, CommandWordZeroDisconnectsClients) {
    Child waiting = client_async({"-w", "7", "SITE NOTHING"}, "listener");
    ASSERT_TRUE(wait_for_text(waiting.out, "CALLBACK", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Slot 8 is the server's own, so a zero command word there is the request to let its clients
    // go.
    EXPECT_EQ(suite({"set-command", "8", "0"}), 0);
    EXPECT_EQ(wait_exit(waiting.pid, 20000), 0);
    std::string out = read_file(waiting.out);
    EXPECT_NE(out.find("\"SITE DISCONNECT 9.00.0\" SIZE 0\n"), std::string::npos) << out;
}

TEST_F(Server, TerminationTellsClientsAndUnregisters) {
    Child waiting = client_async({"-w", "6", "SITE NOTHING"}, "listener");
    ASSERT_TRUE(wait_for_text(waiting.out, "CALLBACK", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(stop_server(), 1);
    // The client is waited for after the server has ended, so the message it printed must have
    // been sent on the way out.
    EXPECT_EQ(wait_exit(waiting.pid, 20000), 0);
    EXPECT_NE(read_file(waiting.out).find("\"SITE DISCONNECT 9.00.0\" SIZE 0\n"), std::string::npos);
    EXPECT_FALSE(program_registered(NALO_RPC_SERV_PROGNUM));
    std::string err = read_file(server_.err);
    EXPECT_NE(err.find("nalo_exit_handler called, PID="), std::string::npos) << err;
}

TEST_F(Server, FaultSignalClearsTheProcessId) {
    kill(server_.pid, SIGSEGV);
    // Status 1 means the server's handler caught the signal and exited; the signal did not kill it
    // directly.
    EXPECT_EQ(wait_exit(server_.pid, 10000), 1);
    server_.pid = -1;
    ASSERT_EQ(suite({"show-slot", "8"}), 0);
    std::string slot = read_file(dir_ + "/suite_cmd.out");
    // Takes the text after the last blank, so "1 2 -1" gives "-1"; command word and state are left
    // open here.
    EXPECT_EQ(slot.substr(slot.rfind(' ') + 1), "-1\n") << slot;
    EXPECT_NE(read_file(server_.err).find("Segmentation Violation"), std::string::npos) << read_file(server_.err);
}

TEST_F(ServerTest, MissingMenuDirectoryEndsStartUp) {
    start_suite();
    if (HasFatalFailure()) return;
    // Removed after the suite has started, so the change reaches the server alone.
    env_.erase("NALO_MENU");
    server_ = spawn({nalo_test_server_path()}, env_, dir_ + "/server.out", dir_ + "/server.err", true);
    EXPECT_EQ(wait_exit(server_.pid, 10000), 1);
    server_.pid = -1;
    // Reported through the message sink, into the log.
    std::string log = read_file(dir_ + "/NALO_ERROR.LOG");
    EXPECT_NE(log.find("NALO_SERVER: "), std::string::npos) << log;
    EXPECT_NE(log.find("Environment variable 'NALO_MENU' not defined"), std::string::npos) << log;
}

TEST_F(ServerTest, SiteSetupFileSizesTheClientTable) {
    std::FILE* f = std::fopen((dir_ + "/site.conf").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("# a site with room for two clients\nnalo_setup.Site.imax_clients = 2\n", f);
    // Closing flushes the text, which must be on disk before the suite reads it.
    std::fclose(f);
    start_suite({"--setup", dir_ + "/site.conf"});
    if (HasFatalFailure()) return;
    start_server();
    if (HasFatalFailure()) return;
    std::string out = client({"-w", "0", "TEST"});
    EXPECT_NE(out.find("TABLE 2\n"), std::string::npos) << out;
}

TEST_F(ServerTest, RadarOperationWithoutTheDevicesStopsCleanly) {
    start_suite({"--mode", "0"});
    if (HasFatalFailure()) return;
    start_server(false);
    EXPECT_EQ(wait_exit(server_.pid, 10000), 0);
    server_.pid = -1;
    ASSERT_EQ(suite({"show-slot", "8"}), 0);
    // The command word is still 1: the server stopped by itself and was not told to.
    EXPECT_EQ(read_file(dir_ + "/suite_cmd.out").substr(0, 4), "1 5 ");
    EXPECT_FALSE(program_registered(NALO_RPC_SERV_PROGNUM));
}

TEST_F(ServerTest, CommandWordNotOneStopsStartUp) {
    start_suite();
    if (HasFatalFailure()) return;
    ASSERT_EQ(suite({"set-command", "8", "0"}), 0);
    start_server(false);
    EXPECT_EQ(wait_exit(server_.pid, 10000), 0);
    server_.pid = -1;
    ASSERT_EQ(suite({"show-slot", "8"}), 0);
    // The leading 0 shows that the server leaves the command word as it found it and changes just
    // the state.
    EXPECT_EQ(read_file(dir_ + "/suite_cmd.out").substr(0, 4), "0 5 ");
}

TEST_F(ServerTest, WithoutTheSharedStateStartUpFails) {
    // Key files as the installation leaves them, but no creating process ran.
    server_ = spawn({nalo_test_server_path()}, env_, dir_ + "/server.out", dir_ + "/server.err");
    EXPECT_EQ(wait_exit(server_.pid, 10000), 1);
    server_.pid = -1;
    // Looked for on standard error, unlike the NALO_MENU report, which is read from the log.
    EXPECT_NE(read_file(server_.err).find("Shared Global Section not found"), std::string::npos)
        << read_file(server_.err);
}

}  // namespace
}  // namespace nalo_it
