// The antenna library's hot paths: a client's "SERVO" command (parse, set,
// record under the command lock, announce) next to a bare lock/unlock pair
// of the same cluster, a link process's collection of full command
// records, and the decoding and evaluation of all 256 built-in test fields
// that follows each unit packet. The segment is a heap buffer; the cluster
// has its own key directory, removed again.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devices/antenna/ant_bite.h"
#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_lib.h"
#include "services/sem.h"

namespace {

// Holds what one benchmark needs around its timing loop: a private key directory, the semaphore
// cluster created from it and a heap segment attached as ANT_CLI. The constructor cannot report
// failure, so a benchmark asks ok() before it locks or touches the segment.
class BenchAntenna {
public:
    BenchAntenna() {
        char templ[] = "/tmp/nalo_antbench_XXXXXX";
        if (!::mkdtemp(templ)) return;
        // The trailing slash lets file names be appended directly. A non-empty dir_ also tells the
        // destructor that NALO_KEYS was changed.
        dir_ = std::string(templ) + "/";
        if (const char* old = std::getenv("NALO_KEYS")) old_keys_ = old;
        ::setenv("NALO_KEYS", dir_.c_str(), 1);
        int fd = ::open((dir_ + ANT_CLUSTER_NAME).c_str(), O_WRONLY | O_CREAT, 0666);
        if (fd >= 0) ::close(fd);
        // The && keeps init_sem_set from running on a set that was not created.
        ok_ = create_sem_set(ANT_CLUSTER_NAME, ANT_LOCKS, ANT_FLAGS, ANT_SEM_CLUSTER) == STATUS_OK &&
              init_sem_set(ANT_SEM_CLUSTER) == STATUS_OK;
        segment = std::make_unique<AntCluster>();
        segment->setup.fazvelmax = 36;
        // Only the raw pointer is handed over; the unique_ptr stays the owner, which is why the
        // destructor detaches the segment before the member frees it.
        ant_detail::use_segment(segment.get(), ANT_CLI);
    }
    ~BenchAntenna() {
        ant_detail::use_segment(nullptr, ANT_CLI);
        kill_sem_set(ANT_SEM_CLUSTER);
        if (dir_.empty()) return;
        ::unlink((dir_ + ANT_CLUSTER_NAME).c_str());
        ::rmdir(dir_.c_str());
        // Empty old_keys_ stands for a variable that was not set, so one that was set but empty
        // comes back as unset.
        if (old_keys_.empty())
            ::unsetenv("NALO_KEYS");
        else
            ::setenv("NALO_KEYS", old_keys_.c_str(), 1);
    }
    bool ok() const { return ok_; }
    std::unique_ptr<AntCluster> segment;

private:
    std::string dir_, old_keys_;
    bool ok_ = false;
};

void BM_AntLockFloor(benchmark::State& state) {
    BenchAntenna a;
    if (!a.ok()) return state.SkipWithError("no semaphore cluster");
    // One thread takes and releases the lock, so no waiting is measured. What BM_AntServoCommand
    // costs beyond this is the command itself.
    for (auto _ : state) {
        lock_sem(ANT_LOCK_COMMANDS);
        unlock_sem(ANT_LOCK_COMMANDS);
    }
}
BENCHMARK(BM_AntLockFloor);

void BM_AntServoCommand(benchmark::State& state) {
    BenchAntenna a;
    if (!a.ok()) return state.SkipWithError("no semaphore cluster");
    int on = 0;
    for (auto _ : state) {
        // The argument alternates 1, 0, 1, 0, so each command asks for the opposite of the one
        // before.
        AntSetServo(static_cast<std::uint16_t>(on ^= 1));
        benchmark::DoNotOptimize(a.segment->controls);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AntServoCommand);

void BM_AntCollectFullRecords(benchmark::State& state) {
    BenchAntenna a;
    if (!a.ok()) return state.SkipWithError("no semaphore cluster");
    AntCluster* c = a.segment.get();
    auto fill = [](ant_command_record& r) {
        // The text is filled to its last byte with no terminating zero, so the length field has to
        // carry the size.
        r.length = 128;
        std::memset(r.text, 'c', sizeof r.text);
    };
    fill(c->first_command);
    for (auto& r : c->further_commands) fill(r);
    for (auto& r : c->keyword_commands) fill(r);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::uint8_t* buffer = nullptr;
        // The buffer comes back through the pointer and belongs to the caller. Freeing it each
        // pass is part of the measured time.
        bytes += static_cast<std::size_t>(AntCollectCommands(1, ANT_COLLECT_ALL, &buffer));
        std::free(buffer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_AntCollectFullRecords);

void BM_AntBiteDecodeAndEvaluate(benchmark::State& state) {
    BenchAntenna a;
    if (!a.ok()) return state.SkipWithError("no semaphore cluster");
    bitex_setup s{};
    s.iunit_cnt = 2;
    s.units[0] = {0, 128, 0x10, 0, "DIGITAL"};
    s.units[1] = {0, 128, 0x11, 1, "ANALOG"};
    for (int i = 0; i < 256; ++i) {
        bitex_field_def& f = s.fields[i];
        f.iunit = static_cast<std::uint8_t>(i & 1);
        // Offsets run from 2 to 121 and then repeat: i = 119 gives 121 and i = 120 gives 2 again,
        // inside the 128 given for each unit.
        f.ibyte = static_cast<std::uint8_t>(2 + i % 120);
        // Odd fields get 1 to 5 and even ones 0 to 6: i = 9 gives 1 + 4 = 5, i = 8 gives 1.
        f.ibit = static_cast<std::uint8_t>(i & 1 ? 1 + i % 5 : i % 7);
        if (i & 1) {
            f.cs.Q_Sts.fCalSlope = 0.5f;
            f.cs.Q_Sts.iFaultMask = 3;
            f.cs.Q_Sts.fFaultThreshold = 50;
            f.cs.Q_Sts.fCriticalThreshold = 90;
        } else {
            f.cs.sts.flag_state = 1;
        }
    }
    AntBiteNormaliseSetup(&s);
    AntBiteInstallSetup(&s);
    std::uint8_t n = 0;
    // The fill byte steps 1, 2, up to 127, then 0, so unit 1 holds new data on every pass while
    // unit 0 stays as it was. Evaluation follows decoding because it works on the decoded state.
    for (auto _ : state) {
        // One packet arrived: the link process decodes its unit and evaluates.
        std::memset(a.segment->bite.units[1].received, ++n & 0x7F, 127);
        AntBiteDecode(-1);
        AntBiteEvaluate();
        benchmark::DoNotOptimize(a.segment->bite.summary);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AntBiteDecodeAndEvaluate);

}  // namespace
