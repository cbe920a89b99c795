// The packet path: a full nalo_data through XDR, route_packet up to the
// composed send, and through the running server: a "TEST" round trip next
// to a bare procedure-0 round trip (both processes pinned to one CPU, and
// unpinned) with their ratio, packets per second across 30 concurrent
// operator clients, and the server's peak resident memory. Each figure is
// reported next to its floor:
//   TEST / null call, pinned     at most 2.0
//   connect to first answer      beside a null call
//   30 clients x 200 pipelined   at least 20,000 packets/s
//   server peak private memory   at most 8 MB with 30 clients
//
// The live benchmarks start their own rpcbind (when none answers), suite
// stand-in and server, from the build tree, holding the machine-wide lock of
// the RPC program number as the integration tests do; set
// NALO_BENCH_NO_SERVER to skip them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/router.h"
#include "server/server.h"
#include "structures/nalo_rpc.h"

#ifndef NALO_BUILD_DIR
// With no path supplied by the build, the server and tools are looked for below the working
// directory, so the live benchmarks then have to be started from the top of the build tree.
#define NALO_BUILD_DIR "."
#endif

namespace {

void BM_EncodeDecodeFullPacket(benchmark::State& state) {
    const std::size_t words = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint32_t> data(words, 0x5A5A5A5A);
    char name[] = "192.168.100.200";
    nalo_data in{name, 0x40000001, 2, static_cast<std::uint32_t>(words), data.data()};
    // The 256 bytes beyond the data leave room for the name and the numbers encoded with it; at 32
    // words the buffer is 128 + 256 = 384 bytes.
    std::vector<char> buf(words * 4 + 256);
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        xdr_nalo_data(&x, &in);
        xdr_destroy(&x);
        // Zeroed on each pass because XDR decoders allocate where they find a null pointer and
        // write through any other.
        nalo_data out{};
        xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
        xdr_nalo_data(&x, &out);
        xdr_destroy(&x);
        benchmark::DoNotOptimize(out.data);
        // The free pass walks the structure and not a stream, so it needs no buffer. Without it
        // each iteration would leak what the decode allocated.
        xdrmem_create(&x, nullptr, 0, XDR_FREE);
        xdr_nalo_data(&x, &out);
    }
    state.SetItemsProcessed(state.iterations());
    // The data is counted once per iteration although it is both encoded and decoded: 2,532 words
    // count as 10,128 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<long>(words) * 4);
}
BENCHMARK(BM_EncodeDecodeFullPacket)->Arg(32)->Arg(32 + 2500)->Arg(32 + 30000);

void BM_RoutePacketToComposedSend(benchmark::State& state) {
    init_client_table(1);
    std::snprintf(g_caller, sizeof g_caller, "127.0.0.1");
    // A slot without a handle: the send is composed in full, nothing leaves.
    add_client("127.0.0.1", 0x40000001, nullptr);
    std::uint32_t words[PACKET_HEAD_WORDS] = {};
    // Each string has 16 words, 64 bytes, to itself, and the limit of 63 leaves one byte over; the
    // second therefore starts at word 16.
    string_to_words(words, "TEST 8.12.3", 63);
    string_to_words(words + 16, "BENCH", 63);
    for (auto _ : state) {
        // The fourth argument points just past the array, which is legal to form but not to read.
        route_packet(0, words, words + 16, words + PACKET_HEAD_WORDS, 0);
        benchmark::DoNotOptimize(outgoing_words().data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("packets/s, TEST answer of 10,000 + 20,000 bytes");
    // Clears the slot with the null handle, so it does not outlast this benchmark in the
    // process-wide table.
    init_client_table(1);
}
BENCHMARK(BM_RoutePacketToComposedSend);

// ---- loopback round trips through a real server ---------------------------

struct LiveServer {
    // Set only once the whole start succeeded, up to the two answers to the first connect. Every
    // early return in start() leaves it false, and the live benchmarks skip themselves on it.
    bool ok = false;
    std::string dir;
    // -1 means not started, which is also what a failed fork returns. stop() signals only values
    // above 0; kill(-1) would reach every process this user may signal.
    pid_t rpcbind = -1, suite = -1, server = -1;
    CLIENT* to_server = nullptr;
    SVCXPRT* callback = nullptr;
    // The program number this process serves its call-back under, handed out by the server in
    // start(); 0 until then, and stop() withdraws nothing for 0.
    std::uint32_t prognum = 0;
    std::string why;
    int lock = -1;

    static pid_t spawn(const std::vector<std::string>& argv, const std::string& out) {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char*> a;
            // execv wants writable pointers but does not change the strings. They belong to argv,
            // which lives in the child until the exec replaces it.
            for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            // _exit and not exit: a child whose exec failed must not run the inherited atexit
            // hook, which would stop the parent's server and delete its directory.
            _exit(127);
        }
        return pid;
    }
    static bool portmapper() { return std::system("rpcinfo -p 127.0.0.1 >/dev/null 2>&1") == 0; }
    static void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    void start() {
        if (std::getenv("NALO_BENCH_NO_SERVER")) {
            why = "NALO_BENCH_NO_SERVER is set";
            return;
        }
        // A write to a connection the peer has closed then returns an error instead of killing the
        // benchmark. The setting is inherited by the spawned programs, since an ignored signal
        // stays ignored across exec.
        signal(SIGPIPE, SIG_IGN);
        // One server of program 300644 per machine: wait for other test runs.
        lock = open("/tmp/nalo_rpc_300644.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock >= 0) flock(lock, LOCK_EX);
        // A port mapper that already answers is left alone: rpcbind stays -1 and stop() passes
        // over it.
        if (!portmapper()) {
            mkdir("/run/rpcbind", 0755);
            // -f keeps rpcbind in the foreground, so the pid kept here is the daemon itself and
            // stop() can end it.
            rpcbind = spawn({"/usr/sbin/rpcbind", "-f"}, "/dev/null");
            for (int i = 0; i < 100 && !portmapper(); ++i) pause_ms(50);
        }
        char tmpl[] = "/tmp/nalo_bench.XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        mkdir((dir + "/keys").c_str(), 0770);
        mkdir((dir + "/menu").c_str(), 0770);
        // Both variables must be set before the spawns below, as a child gets its environment at
        // the fork.
        setenv("NALO_KEYS", (dir + "/keys/").c_str(), 1);
        setenv("NALO_MENU", (dir + "/menu/").c_str(), 1);
        suite = spawn({std::string(NALO_BUILD_DIR) + "/tools/nalo_suite", "run"}, dir + "/suite.log");
        // Waits up to 200 x 25 ms, 5 seconds, for the suite's log line before the server is
        // started; when the time runs out the start goes on regardless.
        for (int i = 0; i < 200; ++i) {
            std::ifstream log(dir + "/suite.log");
            std::string text((std::istreambuf_iterator<char>(log)), {});
            if (text.find("shared state created") != std::string::npos) break;
            pause_ms(25);
        }
        server = spawn({std::string(NALO_BUILD_DIR) + "/server/nalo_server"}, dir + "/server.log");
        for (int i = 0; i < 100 && !to_server; ++i) {
            pause_ms(50);
            // Fails until the server has registered with the port mapper, hence the retries, up to
            // 100 of them 50 ms apart.
            to_server = clnt_create("127.0.0.1", NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, "tcp");
        }
        if (!to_server) {
            why = "the server did not start (see " + dir + "/server.log)";
            return;
        }
        char empty[] = "";
        nalo_short arg{empty, 0, 0}, result{};
        timeval t{5, 0};
        if (clnt_call(to_server, 2, reinterpret_cast<xdrproc_t>(xdr_nalo_short), reinterpret_cast<caddr_t>(&arg),
                      reinterpret_cast<xdrproc_t>(xdr_nalo_short), reinterpret_cast<caddr_t>(&result), t) != RPC_SUCCESS)
            return;
        prognum = result.number;
        clnt_freeres(to_server, reinterpret_cast<xdrproc_t>(xdr_nalo_short), reinterpret_cast<caddr_t>(&result));
        // Registering fails while the number is still mapped to another port, so a mapping left
        // from an earlier process is dropped first.
        pmap_unset(prognum, 1);
        callback = svctcp_create(RPC_ANYSOCK, 0, 0);
        if (!callback || !svc_register(callback, prognum, 1, on_answer, IPPROTO_TCP)) return;
        ok = send("TEST", NALO_PACKET_CONNECT) && wait_answers(2);
    }

    // Static because svc_register takes a plain function, with no place for an object pointer.
    static int answers;
    // Runs inside wait_count(), on the same thread, when svc_getreq_poll dispatches a call.
    // Procedure 0 gets an empty reply; other calls are counted if they decode and get no reply.
    // The arguments are freed either way, since a failed decode may have allocated part of them.
    static void on_answer(svc_req* rq, SVCXPRT* x) {
        if (rq->rq_proc == 0) {
            svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_void), nullptr);
            return;
        }
        nalo_data d{};
        if (svc_getargs(x, reinterpret_cast<xdrproc_t>(xdr_nalo_data), reinterpret_cast<caddr_t>(&d))) ++answers;
        svc_freeargs(x, reinterpret_cast<xdrproc_t>(xdr_nalo_data), reinterpret_cast<caddr_t>(&d));
    }

    bool send(const char* text, std::uint32_t type) {
        std::uint32_t words[PACKET_HEAD_WORDS] = {};
        string_to_words(words, text, 63);
        string_to_words(words + 16, "B", 63);
        char name[] = "bench";
        nalo_data d{name, prognum, type, PACKET_HEAD_WORDS, words};
        timeval zero{0, 0};
        // With a zero timeout the call returns RPC_TIMEDOUT as soon as the packet is written, so
        // that status counts as sent; it does not say the server has handled it. Passing xdr_void
        // and not a null decoder matters: with a null one the library would hold the packet back
        // for batching.
        clnt_stat st = clnt_call(to_server, 1, reinterpret_cast<xdrproc_t>(xdr_nalo_data), reinterpret_cast<caddr_t>(&d),
                                 reinterpret_cast<xdrproc_t>(xdr_void), nullptr, zero);
        return st == RPC_SUCCESS || st == RPC_TIMEDOUT;
    }

    // Serves the call-back until n answers came (kept for the next wait).
    bool wait_count(int n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<pollfd> fds;
        while (answers < n && std::chrono::steady_clock::now() < end) {
            // Copied afresh each round, because dispatching can accept or close connections and so
            // change the library's set.
            fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
            int r = poll(fds.data(), fds.size(), 100);
            if (r > 0) svc_getreq_poll(fds.data(), r);
        }
        return answers >= n;
    }

    // As wait_count, then the count starts again.
    bool wait_answers(int n) {
        bool got = wait_count(n);
        // Cleared on failure as well, and any surplus goes too: after 3 answers to a wait for 2,
        // the next wait starts from 0.
        answers = 0;
        return got;
    }

    // Undoes whatever start() got done, in an order that matters: the disconnect needs a running
    // server, the directory goes after its users have been reaped, and the lock is released last
    // so that a waiting run finds the program number free.
    void stop() {
        if (to_server && prognum) send("", NALO_PACKET_DISCONNECT);
        if (prognum) pmap_unset(prognum, 1);
        if (to_server) clnt_destroy(to_server);
        for (pid_t* p : {&server, &suite, &rpcbind})
            if (*p > 0) {
                kill(*p, SIGTERM);
                waitpid(*p, nullptr, 0);
            }
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
        if (lock >= 0) close(lock);
    }
};
int LiveServer::answers = 0;

// Never destroyed: the atexit hook stops it after main returns.
LiveServer& live() {
    // Started on first use, so a run filtered to the offline benchmarks starts nothing. A failed
    // start is kept and not tried again.
    static LiveServer* s = [] {
        auto* l = new LiveServer;
        l->start();
        std::atexit([] { live().stop(); });
        return l;
    }();
    return *s;
}

// Both this process and the server on one CPU (the first this process may
// use) while alive; the masks come back at the end.
struct Pinned {
    bool on;
    pid_t server;
    cpu_set_t self_mask{}, server_mask{};
    Pinned(bool pin, pid_t server_pid) : on(pin), server(server_pid) {
        if (!on) return;
        // Pid 0 means the calling thread. Both masks are saved before either is changed, and the
        // destructor restores them on early returns too.
        sched_getaffinity(0, sizeof self_mask, &self_mask);
        sched_getaffinity(server, sizeof server_mask, &server_mask);
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &self_mask)) ++cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        // The CPU comes from this process's own mask since CPU 0 may be barred to it: with CPUs 4
        // and 5 allowed, 4 is taken.
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        sched_setaffinity(server, sizeof one, &one);
    }
    ~Pinned() {
        if (!on) return;
        sched_setaffinity(0, sizeof self_mask, &self_mask);
        sched_setaffinity(server, sizeof server_mask, &server_mask);
    }
};

// Unlike send(), this waits for the reply, up to 5 seconds, so it measures a real round trip.
bool null_call(LiveServer& s) {
    timeval t{5, 0};
    return clnt_call(s.to_server, 0, reinterpret_cast<xdrproc_t>(xdr_void), nullptr,
                     reinterpret_cast<xdrproc_t>(xdr_void), nullptr, t) == RPC_SUCCESS;
}

void BM_LoopbackTestPacketRoundTrip(benchmark::State& state) {
    LiveServer& s = live();
    if (!s.ok) {
        state.SkipWithError(("no live server: " + s.why).c_str());
        return;
    }
    Pinned pin(state.range(0) != 0, s.server);
    for (auto _ : state) {
        // Both answers have to be taken here, or the second would be counted in the next iteration
        // and shorten it.
        if (!s.send("TEST", NALO_PACKET_DATA) || !s.wait_answers(2)) {
            state.SkipWithError("an answer did not come back");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "pinned: TEST out, its two answers back" : "TEST out, its two answers back");
}
// Real time, because much of the work happens in the server process and this one's CPU time would
// leave it out.
BENCHMARK(BM_LoopbackTestPacketRoundTrip)->ArgName("pinned")->Arg(1)->Arg(0)->UseRealTime();

void BM_LoopbackNullProcedure(benchmark::State& state) {
    LiveServer& s = live();
    if (!s.ok) {
        state.SkipWithError(("no live server: " + s.why).c_str());
        return;
    }
    Pinned pin(state.range(0) != 0, s.server);
    for (auto _ : state)
        if (!null_call(s)) {
            state.SkipWithError("the null call failed");
            return;
        }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "pinned: bare procedure 0" : "bare procedure 0");
}
BENCHMARK(BM_LoopbackNullProcedure)->ArgName("pinned")->Arg(1)->Arg(0)->UseRealTime();

// The two round trips taken in turn, so both see the same machine; the
// ratio is reported next to its floor.
void BM_TestOverNullCall(benchmark::State& state) {
    LiveServer& s = live();
    if (!s.ok) {
        state.SkipWithError(("no live server: " + s.why).c_str());
        return;
    }
    Pinned pin(state.range(0) != 0, s.server);
    using clk = std::chrono::steady_clock;
    clk::duration test{}, null{};
    for (auto _ : state) {
        auto t0 = clk::now();
        if (!s.send("TEST", NALO_PACKET_DATA) || !s.wait_answers(2)) {
            state.SkipWithError("an answer did not come back");
            return;
        }
        auto t1 = clk::now();
        if (!null_call(s)) {
            state.SkipWithError("the null call failed");
            return;
        }
        auto t2 = clk::now();
        test += t1 - t0;
        null += t2 - t1;
    }
    double n = static_cast<double>(state.iterations());
    double test_us = std::chrono::duration<double, std::micro>(test).count() / n;
    double null_us = std::chrono::duration<double, std::micro>(null).count() / n;
    state.counters["test_us"] = test_us;
    state.counters["null_us"] = null_us;
    state.counters["ratio"] = test_us / null_us;
    // Reported for comparison only; a higher ratio does not fail the run.
    state.counters["ratio_max"] = 2.0;
    state.SetLabel(state.range(0) ? "pinned: TEST round trip / null call (floor: at most 2.0)"
                                  : "unpinned: TEST round trip / null call");
}
BENCHMARK(BM_TestOverNullCall)->ArgName("pinned")->Arg(1)->Arg(0)->UseRealTime();

// A client's connect packet ("TEST") to its first answer: the look-up of
// its call-back program and the connect to it lie in between. Next to it
// a bare null call.
void BM_ConnectToFirstAnswer(benchmark::State& state) {
    LiveServer& s = live();
    if (!s.ok) {
        state.SkipWithError(("no live server: " + s.why).c_str());
        return;
    }
    using clk = std::chrono::steady_clock;
    clk::duration first{}, null{};
    for (auto _ : state) {
        // Gives up the slot, so that the connect below is a new one each time.
        s.send("", NALO_PACKET_DISCONNECT);
        LiveServer::answers = 0;
        auto t0 = clk::now();
        if (!s.send("TEST", NALO_PACKET_CONNECT) || !s.wait_count(1)) {
            state.SkipWithError("the first answer did not come");
            return;
        }
        auto t1 = clk::now();
        // The count is cumulative, as one poll may already have taken both answers. The null call
        // here is untimed: once it returns, the server is done with the connect, and the timed one
        // after it does not queue behind that work.
        if (!s.wait_count(2) || !null_call(s)) {
            state.SkipWithError("the second answer or the null call failed");
            return;
        }
        auto t2 = clk::now();
        if (!null_call(s)) return;
        auto t3 = clk::now();
        first += t1 - t0;
        null += t3 - t2;
        LiveServer::answers = 0;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["first_answer_us"] = std::chrono::duration<double, std::micro>(first).count() / n;
    state.counters["null_us"] = std::chrono::duration<double, std::micro>(null).count() / n;
    state.SetLabel("connect packet to its first answer, beside a bare null call");
}
BENCHMARK(BM_ConnectToFirstAnswer)->Iterations(200)->UseRealTime();

// The server's private memory (RssAnon), in kB.
long server_anon_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
    return -1;
}

// 30 operator clients at once, each sending its "TEST" packets without
// waiting for answers and taking both answers of every one; the server's
// private memory is sampled throughout for its peak.
void BM_ThirtyClients(benchmark::State& state) {
    LiveServer& s = live();
    if (!s.ok) {
        state.SkipWithError(("no live server: " + s.why).c_str());
        return;
    }
    constexpr int CLIENTS = 30;
    const long per_client = state.range(0);
    // The table holds 30: this process's own client gives up its slot.
    s.send("", NALO_PACKET_DISCONNECT);
    long long answered = 0, expected = 0;
    double seconds = 0;
    std::atomic<long> peak_kb{server_anon_kb(s.server)};
    for (auto _ : state) {
        std::atomic<bool> running{true};
        std::thread sampler([&] {
            while (running) {
                long kb = server_anon_kb(s.server);
                // Comparing and then storing in two steps is enough, as the sampler is the only
                // writer while it runs and the peak is read after the join.
                if (kb > peak_kb) peak_kb = kb;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::vector<pid_t> pids;
        std::vector<std::string> outs;
        // Taken before the first fork, so the clients' start-up counts in the rate.
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < CLIENTS; ++i) {
            outs.push_back(s.dir + "/client" + std::to_string(i) + ".out");
            pids.push_back(LiveServer::spawn({std::string(NALO_BUILD_DIR) + "/tools/nalo_client", "-h", "127.0.0.1",
                                              "-q", "-n", std::to_string(per_client), "-a", "2", "-w", "10", "TEST"},
                                             outs.back()));
        }
        for (pid_t p : pids) waitpid(p, nullptr, 0);
        auto t1 = std::chrono::steady_clock::now();
        running = false;
        sampler.join();
        seconds += std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        for (const auto& o : outs) {
            std::ifstream in(o);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            long got = 0, want = 0;
            auto at = text.rfind("ANSWERS ");
            if (at != std::string::npos) std::sscanf(text.c_str() + at, "ANSWERS %ld OF %ld", &got, &want);
            // Each packet has two answers, so 400 answers make 200 packets.
            answered += got / 2;
            // Added from the benchmark's own figure and not the client's: a client that printed no
            // result counts as 0 of 200 and fails the check below.
            expected += per_client;
        }
    }
    // Takes this process's slot back, as the round-trip benchmarks expect a connected client.
    s.send("TEST", NALO_PACKET_CONNECT);
    s.wait_answers(2);
    if (answered < expected) state.SkipWithError("a client did not get every answer");
    // Over all iterations together: 3 x 30 x 200 = 18,000 packets in 0.6 s would give 30,000 per
    // second.
    state.counters["packets_per_s"] = static_cast<double>(answered) / seconds;
    state.counters["packets_per_s_min"] = 20000;
    state.counters["server_peak_anon_MB"] = static_cast<double>(peak_kb) / 1024.0;
    state.counters["server_peak_anon_MB_max"] = 8;
    state.SetLabel("30 clients x 200 pipelined TEST, packets answered per second including client start-up; "
                   "server peak private memory");
}
BENCHMARK(BM_ThirtyClients)->Arg(200)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
