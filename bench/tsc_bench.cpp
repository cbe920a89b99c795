// "TSC ADD" of a lettered group of 26 tasks into an empty schedule: the
// whole packet, and how long lock 1 is held during it (timed by a second
// thread that watches the semaphore), beside the floor of reading the 26
// configurations alone. The shared set is made in private key and menu
// directories and removed again.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/handlers.h"
#include "server/router.h"
#include "server/server.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/share_map.h"
#include "shared_state/task_schedule.h"
#include "structures/task_config.h"
#include "tools/suite_state.h"

namespace {

// Each benchmark builds its own set: temporary directories, 26 task files VOL_A to VOL_Z, then the
// shared area that the handler and the watch thread work on. The schedule is emptied before each
// add with the timer paused, so each pass starts from the same state. A set must outlive all use
// of share_base() and any LockWatch, and ok() has to be checked first.
class TscBenchSet {
public:
    TscBenchSet() {
        char keys[] = "/tmp/nalo_tsc_bench_keys_XXXXXX";
        char menu[] = "/tmp/nalo_tsc_bench_menu_XXXXXX";
        // mkdtemp fills in the X's in place, so both templates are writable arrays. An early
        // return leaves ok_ false and both paths empty.
        if (!mkdtemp(keys) || !mkdtemp(menu)) return;
        // The trailing slash matters: file names are appended straight to menu_ below.
        keys_ = std::string(keys) + "/";
        menu_ = std::string(menu) + "/";
        setenv("NALO_KEYS", keys_.c_str(), 1);
        setenv("NALO_MENU", menu_.c_str(), 1);
        menu_dir_reset();
        std::snprintf(g_menu_dir, sizeof g_menu_dir, "%s", menu_.c_str());
        for (char c = 'A'; c <= 'Z'; ++c) {
            task_configuration t{};
            t.hdr = {22, TASK_CONFIGURATION_VERSION, static_cast<std::int32_t>(sizeof t), 0, 0};
            // The name field is padded with blanks, not ended by a zero byte: "VOL_A" is followed
            // by spaces to the end of the field.
            std::memset(t.end.task_name, ' ', sizeof t.end.task_name);
            std::memcpy(t.end.task_name, "VOL_", 4);
            t.end.task_name[4] = c;
            std::ofstream(menu_ + "VOL_" + c + ".TCO", std::ios::binary)
                .write(reinterpret_cast<const char*>(&t), sizeof t);
        }
        suite_options options;
        ok_ = suite_create(options) == STATUS_OK;
    }
    // The shared set is removed only if it was created, and while its key directory still exists.
    // The error_code overloads keep a failed removal from throwing out of the destructor.
    ~TscBenchSet() {
        if (ok_) suite_remove();
        std::error_code ec;
        if (!keys_.empty()) std::filesystem::remove_all(keys_, ec);
        if (!menu_.empty()) std::filesystem::remove_all(menu_, ec);
        unsetenv("NALO_MENU");
        unsetenv("NALO_KEYS");
        menu_dir_reset();
        g_menu_dir[0] = '\0';
    }
    bool ok() const { return ok_; }

private:
    std::string keys_, menu_;
    bool ok_ = false;
};

// Frees each slot by zeroing its 2-byte state and empties the order table; other slot fields keep
// their old contents. It does not take lock 1, so it adds nothing to the watch's total.
void clear_schedule() {
    using namespace tsc_area_layout;
    unsigned char* area = share_base();
    for (int k = 0; k < TASK_SCHEDULE_TASKS; ++k) {
        const std::uint16_t free_state = 0;
        std::memcpy(area + SLOTS + SLOT * static_cast<std::size_t>(k) + S_STATE, &free_state, 2);
    }
    std::memset(area + ORDER, 0, 2 * TASK_SCHEDULE_TASKS);
}

// Adds up the time lock 1 is seen taken.
class LockWatch {
public:
    LockWatch() : thread_([this] { run(); }) {}
    ~LockWatch() {
        stop_ = true;
        thread_.join();
    }
    double held_us() const { return held_ns_.load() / 1000.0; }

private:
    // Polls without sleeping, to see short holds. A hold counts from the first poll that finds the
    // lock taken to the first that finds it free: seen at 10 us and gone at 250 us adds 240,000
    // ns. One still open when stop_ is set is not added.
    void run() {
        using clock = std::chrono::steady_clock;
        bool held = false;
        clock::time_point since;
        while (!stop_) {
            int pid = 0;
            const bool now = read_sem(TASK_SCHED_SEM, &pid) == 1;
            if (now && !held) since = clock::now();
            if (!now && held)
                held_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - since).count();
            held = now;
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<long long> held_ns_{0};
    // Declared last because members are initialised in this order: the thread starts at once and
    // uses both atomics.
    std::thread thread_;
};

void BM_TscAddGroup26(benchmark::State& state) {
    TscBenchSet set;
    if (!set.ok()) {
        state.SkipWithError("no shared set");
        return;
    }
    // 25 words are the 100 bytes passed to the handler; the name is followed by zeros.
    std::uint32_t entry[25] = {};
    std::memcpy(entry, "VOL_A", 5);
    const char* words[] = {"TSC", "ADD", "NONE", nullptr};
    char reply[REPLY_TEXT_ROOM] = "";
    std::vector<unsigned char> buffer(REPLY_BUFFER_SIZE);
    std::uint32_t added = 0;
    double held = 0;
    {
        LockWatch watch;
        for (auto _ : state) {
            state.PauseTiming();
            clear_schedule();
            state.ResumeTiming();
            handle_tsc_packet(0, words, reply, entry, 100, buffer.data());
        }
        // Read from the first slot after the last add, so the counter shows whether the whole
        // group went in.
        std::memcpy(&added, share_base() + tsc_area_layout::SLOTS + tsc_area_layout::S_CHAIN, 4);
        // Let the watch see the last release.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        held = watch.held_us();
    }
    state.counters["tasks"] = added;
    // The total covers all passes: 720 us over 3 iterations is reported as 240.
    state.counters["lock1_us"] = held / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TscAddGroup26)->Unit(benchmark::kMicrosecond);

// Floor: the 26 configurations read, as the add reads them into the slots.
void BM_TscAddFloorReadConfigurations(benchmark::State& state) {
    TscBenchSet set;
    if (!set.ok()) {
        state.SkipWithError("no shared set");
        return;
    }
    std::vector<unsigned char> config(TASK_CONFIGURATION_FILE_SIZE);
    for (auto _ : state) {
        for (char c = 'A'; c <= 'Z'; ++c) {
            const char name[] = {'V', 'O', 'L', '_', c, '\0'};
            benchmark::DoNotOptimize(read_task_configuration(name, config.data(), nullptr));
        }
    }
}
BENCHMARK(BM_TscAddFloorReadConfigurations)->Unit(benchmark::kMicrosecond);

}  // namespace
