// Cost of the semaphore primitives the server and its peers use on every
// request: one lock/unlock pair, and one event-flag hand-off between two
// processes (ping-pong on two flags). Each run makes its own key directory
// and removes the set and the directory again.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "services/sem.h"
#include "services/shmem.h"

namespace {

constexpr const char* CLUSTER = "bench_cluster";
constexpr sem_id CLUSTER_ID = 0;
constexpr sem_id LOCK = 0;
constexpr sem_id PING = 0, PONG = 1, STOP = 2;  // flags

// A private NALO_KEYS with the cluster's key file, created and initialised.
class BenchCluster {
public:
    BenchCluster() {
        char templ[] = "/tmp/nalo_bench_XXXXXX";
        if (!::mkdtemp(templ)) return;
        dir_ = std::string(templ) + "/";
        if (const char* old = std::getenv("NALO_KEYS")) old_keys_ = old;
        ::setenv("NALO_KEYS", dir_.c_str(), 1);
        int fd = ::open((dir_ + CLUSTER).c_str(), O_WRONLY | O_CREAT, 0666);
        if (fd >= 0) ::close(fd);
        ok_ = create_sem_set(CLUSTER, 1, 3, CLUSTER_ID) == STATUS_OK && init_sem_set(CLUSTER_ID) == STATUS_OK;
    }
    ~BenchCluster() {
        kill_sem_set(CLUSTER_ID);
        if (dir_.empty()) return;
        ::unlink((dir_ + CLUSTER).c_str());
        ::rmdir(dir_.c_str());
        if (old_keys_.empty())
            ::unsetenv("NALO_KEYS");
        else
            ::setenv("NALO_KEYS", old_keys_.c_str(), 1);
    }
    bool ok() const { return ok_; }

private:
    std::string dir_;
    std::string old_keys_;
    bool ok_ = false;
};

void BM_LockUnlock(benchmark::State& state) {
    BenchCluster cluster;
    if (!cluster.ok()) {
        state.SkipWithError("no semaphore cluster");
        return;
    }
    for (auto _ : state) {
        lock_sem(LOCK);
        unlock_sem(LOCK);
    }
}
BENCHMARK(BM_LockUnlock);

void BM_EventFlagPingPong(benchmark::State& state) {
    BenchCluster cluster;
    if (!cluster.ok()) {
        state.SkipWithError("no semaphore cluster");
        return;
    }
    pid_t child = ::fork();
    if (child == 0) {
        for (;;) {
            mvl_waitef(PING);
            mvl_clref(PING);
            if (mvl_readef(STOP)) ::_exit(0);
            mvl_setef(PONG);
        }
    }
    if (child < 0) {
        state.SkipWithError("fork failed");
        return;
    }
    for (auto _ : state) {
        mvl_setef(PING);
        mvl_waitef(PONG);
        mvl_clref(PONG);
    }
    mvl_setef(STOP);
    mvl_setef(PING);
    int status = 0;
    ::waitpid(child, &status, 0);
}
BENCHMARK(BM_EventFlagPingPong)->UseRealTime();

}  // namespace
