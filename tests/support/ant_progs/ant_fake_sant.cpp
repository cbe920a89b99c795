// Test stand-in of the antenna service "sant", put into a test's NALO_BIN
// under that name. It attaches the antenna segment as "STRT", writes the
// setup copies from NALO_CONFIG's "setup_ant.conf" and leaves a daemon that
// holds the segment until SIGTERM (pid file NALO_KEYS "sant.pid"); the
// starter exits 0.
//
// The file "sant.mode" beside the program picks a failing variant for the
// test: "fail" exits 3 at once, "nokeep" fills the segment and lets it go,
// "slow" outlasts any short bound, "noexpect" marks a receive process
// expected that never registers.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_lib.h"
#include "services/sem.h"

namespace {

std::string dir_of(const char* program) {
    std::string p = program;
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

}  // namespace

int main(int, char** argv) {
    AntLibInitAll();
    std::string mode;
    std::ifstream(dir_of(argv[0]) + "/sant.mode") >> mode;
    if (mode == "fail") return 3;
    if (mode == "slow") {
        sleep(30);
        return 0;
    }
    status_code st = AntLibInit(ANT_STRT);
    if (st != STATUS_OK) {
        signal_message0(st);
        return 2;
    }
    init_sem_set(ANT_SEM_CLUSTER);
    AntCluster* c = ant_detail::segment();
    st = ant_setup_read(&c->file_setup);
    if (st != STATUS_OK) signal_message0(st);
    c->setup = c->file_setup;
    if (mode == "noexpect") c->channel1.rcv_expected = 1;
    if (mode == "nokeep") {
        kill_sem_set(ANT_SEM_CLUSTER);
        AntLibExit();
        return 0;
    }
    const char* keys = std::getenv("NALO_KEYS");
    const std::string pid_file = std::string(keys ? keys : "/tmp/") + "sant.pid";
    signal(SIGTERM, on_term);
    const pid_t daemon = fork();
    if (daemon < 0) return 1;
    if (daemon > 0) {
        // The pid file is there before the starter reports success.
        FILE* f = std::fopen(pid_file.c_str(), "w");
        if (f) {
            std::fprintf(f, "%d\n", static_cast<int>(daemon));
            std::fclose(f);
        }
        _exit(f ? 0 : 1);
    }
    setsid();
    while (!g_stop) usleep(20000);
    kill_sem_set(ANT_SEM_CLUSTER);
    AntLibExit();
    return 0;
}
