// Stand-in of the antenna service "sant", built under that name into the
// build's tools/bin, so a NALO_BIN holding it is what the antenna library
// runs when the antenna segment is new.
//
// It attaches the segment as "STRT", runs the service start (setup copies,
// masks, initial state, queues, link processes), then leaves a daemon that
// holds the segment until SIGTERM; its pid is in NALO_KEYS "sant.pid".
// The starter exits 0, or 1 after reporting a failed start (nothing is
// left behind then).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "devices/antenna/ant_lib.h"
#include "devices/antenna/ant_link.h"
#include "services/sem.h"

namespace {
volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }
}  // namespace

int main() {
    AntLibInitAll();
    status_code st = AntLibInit(ANT_STRT);
    if (st != STATUS_OK) {
        signal_message0(st);
        return 1;
    }
    st = AntStartService(1);
    if (st != STATUS_OK) {
        signal_message0(st);
        if (sem_cluster_defined(ANT_SEM_CLUSTER)) kill_sem_set(ANT_SEM_CLUSTER);
        AntLibExit();
        return 1;
    }
    const char* keys = std::getenv("NALO_KEYS");
    const std::string pid_file = std::string(keys ? keys : "/tmp/") + "sant.pid";
    signal(SIGTERM, on_term);
    const pid_t daemon = fork();
    if (daemon < 0) {
        std::perror("sant: fork");
        return 1;
    }
    if (daemon > 0) {
        // The pid file is written before the starter reports success.
        std::FILE* f = std::fopen(pid_file.c_str(), "w");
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
