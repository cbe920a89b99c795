/*
 * Starts the programs a server test needs, in the order they depend on each other, and takes them
 * down in reverse. SetUp() takes a machine-wide lock, makes sure a portmapper answers and builds a
 * private directory, IPC keys and the environment; start_suite() must then create the shared state
 * before start_server() runs. Every program goes through spawn(), which sends its output to files,
 * and the tests learn about progress by polling those files, the process or the RPC port.
 * TearDown() copes with a set-up that stopped halfway, as it runs even then.
 */
#include "tests/integration/harness.h"

#include <fcntl.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "structures/nalo_rpc.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/test_env.h"

namespace nalo_it {

namespace {
using clock = std::chrono::steady_clock;

std::string program(const std::string& name) {
    if (name == "nalo_server") return nalo_test::build_dir() + "/server/nalo_server";
    return nalo_test::build_dir() + "/tools/" + name;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

std::string nalo_test_server_path() { return program("nalo_server"); }

// Returns at once; the caller must collect the child with wait_exit(). The variables are added to
// the inherited environment, and argv[0] must be a path, since execv() does not search PATH.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& out, const std::string& err, bool clear_menu) {
    Child c{-1, out, err};
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (clear_menu) unsetenv("NALO_MENU");
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit status 126 means an output file could not be opened and 127, below, that the
        // program could not be run. _exit() keeps the forked copy of the test from running exit
        // handlers or flushing buffers it shares with the parent.
        if (o < 0 || e < 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    c.pid = pid;
    return c;
}

// Polls every 20 ms, so that a hanging child cannot block the test for good. It gives -2 when
// waitpid() fails, for instance because the child was already collected.
int wait_exit(pid_t pid, int timeout_ms) {
    auto end = clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (clock::now() < end) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -2;
        sleep_ms(20);
    }
    kill(pid, SIGKILL);
    // The killed child is still collected, so no zombie remains.
    waitpid(pid, &status, 0);
    return -1;
}

// A file that is missing gives an empty string, so callers can poll for one not yet written.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms) {
    auto end = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (clock::now() < end) {
        if (read_file(path).find(text) != std::string::npos) return true;
        sleep_ms(20);
    }
    return false;
}

// Returns standard output only; the exit status of the command is dropped.
std::string run_capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool portmapper_answers() {
    return std::system("rpcinfo -p 127.0.0.1 >/dev/null 2>&1") == 0;
}

// False also when the portmapper cannot be reached, as pmap_getport() returns 0 in both cases.
// Only version 1 over TCP is asked for.
bool program_registered(unsigned long prog) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return pmap_getport(&addr, prog, 1, IPPROTO_TCP) != 0;
}

void ServerTest::SetUp() {
    signal(SIGPIPE, SIG_IGN);
    // The RPC program number is one per machine: test runs from other build
    // trees wait here until the server of this one is gone.
    rpc_lock_ = open("/tmp/nalo_rpc_300644.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(rpc_lock_, 0);
    // A signal may interrupt the wait, which is then taken up again.
    while (flock(rpc_lock_, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (!portmapper_answers()) {
        mkdir("/run/rpcbind", 0755);
        Child r = spawn({"/usr/sbin/rpcbind", "-f"}, {}, "/dev/null", "/dev/null");
        rpcbind_ = r.pid;
        // Only a portmapper started here is stopped in the tear-down; one that was already running
        // is left alone.
        started_rpcbind_ = true;
        auto end = clock::now() + std::chrono::seconds(10);
        while (!portmapper_answers() && clock::now() < end) sleep_ms(50);
        ASSERT_TRUE(portmapper_answers()) << "rpcbind did not come up";
    }
    char tmpl[] = "/tmp/nalo_it.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/menu").c_str(), 0770), 0);
    // Key files made here are claimed against other tests running at once.
    keys_ = std::make_unique<nalo_test::IpcKeysDir>();
    for (const char* name : {"NALO_SHARE", "nalo_archive", "nalo_products", "nalo_product_cfg_names", "nalo_antenna",
                             "nalo_sem_cluster", "nalo_outef_cluster", "nalo_event_cluster", "nalo_inputef_cluster",
                             "libs_antenna_cluster"})
        keys_->add_key(name);
    // One font, so that the server's start-up has nothing to report.
    ASSERT_EQ(mkdir((dir_ + "/init").c_str(), 0770), 0);
    std::FILE* font = std::fopen((dir_ + "/init/font0.bdf").c_str(), "w");
    ASSERT_NE(font, nullptr);
    std::fputs("STARTFONT 2.1\nFONTBOUNDINGBOX 8 8 0 0\nSTARTCHAR zero\nENCODING 48\nDWIDTH 8 0\n"
               "BBX 8 8 0 0\nBITMAP\n3C\n42\n42\n42\n42\n42\n42\n3C\nENDCHAR\nENDFONT\n",
               font);
    ASSERT_EQ(std::fclose(font), 0);
    // Tests may change these entries until they start a program; later changes reach only programs
    // spawned afterwards.
    env_ = {{"NALO_KEYS", keys_->path()}, {"NALO_MENU", dir_ + "/menu/"}, {"NALO_ROOT", dir_},
            {"NALO_LOG", dir_ + "/"}, {"NALO_INIT", dir_ + "/init/"}};
}

void ServerTest::start_suite(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {program("nalo_suite"), "run"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    suite_ = spawn(argv, env_, dir_ + "/suite.out", dir_ + "/suite.err");
    ASSERT_TRUE(wait_for_text(suite_.out, "shared state created", 10000)) << read_file(suite_.err);
}

// Without expect_running it returns right after the fork, and the caller waits for the exit.
// Otherwise it calls RPC procedure 0, which does no work, until the server answers or ten seconds
// have passed.
void ServerTest::start_server(bool expect_running) {
    server_ = spawn({program("nalo_server")}, env_, dir_ + "/server.out", dir_ + "/server.err");
    if (!expect_running) return;
    auto end = clock::now() + std::chrono::seconds(10);
    while (clock::now() < end) {
        CLIENT* c = clnt_create("127.0.0.1", NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, "tcp");
        if (c) {
            timeval t{1, 0};
            clnt_stat st = clnt_call(c, 0, reinterpret_cast<xdrproc_t>(xdr_void), nullptr,
                                     reinterpret_cast<xdrproc_t>(xdr_void), nullptr, t);
            clnt_destroy(c);
            if (st == RPC_SUCCESS) return;
        }
        int status = 0;
        if (waitpid(server_.pid, &status, WNOHANG) == server_.pid) {
            // The process is collected by now; -1 keeps TearDown() from signalling a pid that may
            // have been reused.
            server_.pid = -1;
            FAIL() << "server ended at start-up: " << read_file(server_.err);
        }
        sleep_ms(50);
    }
    FAIL() << "server did not answer: " << read_file(server_.err);
}

// The counter gives each run its own output files, client0.out, client1.out and so on. A run over
// 60 seconds is killed and sets the status to -1.
std::string ServerTest::client(const std::vector<std::string>& args, int* status) {
    Child c = client_async(args, "client" + std::to_string(clients_++));
    int rc = wait_exit(c.pid, 60000);
    if (status) *status = rc;
    return read_file(c.out);
}

Child ServerTest::client_async(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> argv = {program("nalo_client"), "-h", "127.0.0.1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, env_, dir_ + "/" + name + ".out", dir_ + "/" + name + ".err");
}

// The commands share one pair of output files, so read suite_cmd.out before the next call.
int ServerTest::suite(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program("nalo_suite")};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c = spawn(argv, env_, dir_ + "/suite_cmd.out", dir_ + "/suite_cmd.err");
    return wait_exit(c.pid, 10000);
}

ServerTest::~ServerTest() = default;

int ServerTest::stop_server() {
    // -3 says that no server was running, distinct from the -1 and -2 of wait_exit().
    if (server_.pid <= 0) return -3;
    kill(server_.pid, SIGTERM);
    int rc = wait_exit(server_.pid, 15000);
    server_.pid = -1;
    return rc;
}

void ServerTest::TearDown() {
    if (server_.pid > 0) stop_server();
    // A server ended by a fault leaves its registration behind.
    if (portmapper_answers()) pmap_unset(NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION);
    if (suite_.pid > 0) {
        kill(suite_.pid, SIGTERM);
        wait_exit(suite_.pid, 10000);
        suite_.pid = -1;
    }
    if (keys_) {
        // Whatever the server and the stand-in made must be gone.
        auto left = keys_->remove_all();
        EXPECT_TRUE(left.empty()) << "IPC objects left behind: " << (left.empty() ? "" : left[0]);
        keys_.reset();
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    if (started_rpcbind_ && rpcbind_ > 0) {
        kill(rpcbind_, SIGTERM);
        wait_exit(rpcbind_, 5000);
    }
    if (rpc_lock_ >= 0) {
        // Closing releases the lock. It comes last, so a waiting test run starts only when the
        // server and its registration are gone.
        close(rpc_lock_);
        rpc_lock_ = -1;
    }
}

// The line ANSWER 3 "CLIENT 9.00.0" SIZE 28 becomes number 3, that text and size 28. Other output
// is passed over.
std::vector<answer> answers_of(const std::string& out) {
    std::vector<answer> a;
    const std::regex line("ANSWER ([0-9]+) \"([^\"]*)\" SIZE ([0-9]+)");
    for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i)
        a.push_back({std::stoi((*i)[1]), (*i)[2], std::stol((*i)[3])});
    return a;
}

std::vector<answer> replies_of(const std::string& out) {
    std::vector<answer> a;
    for (const answer& x : answers_of(out))
        if (x.text.rfind("SITE ", 0) != 0) a.push_back(x);
    return a;
}

}  // namespace nalo_it
