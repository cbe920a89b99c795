// An operator client: gets a call-back number from the server, registers
// its call-back program under it (version 1, TCP), sends each packet given
// on the command line (the first as a connect, the rest as data packets),
// prints every answer, and disconnects at the end.
//
//   nalo_client [-h host] [-r reply-text] [-p payload-file] [-w seconds]
//               [-x] [-o prefix] [-s ms] [-n count [-a answers]] PACKET...
//   -x prints each answer's payload in hex; -o writes it to prefix.N.
//   -s pauses ms after taking each answer (a reader busy drawing).
//   -n sends each packet count times without waiting for answers and then
//   waits for every answer: count x answers (per packet, default 1) for
//   each packet, giving up when -w seconds pass without one; "ANSWERS got
//   OF expected" ends the output. While the server holds its packets back
//   (it does while this client is behind on its answers), answers are taken
//   until it reads again. -q prints only that line.
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "structures/nalo_rpc.h"

namespace {

std::string g_out_prefix;
bool g_hex = false;
bool g_quiet = false;
int g_pause_ms = 0;
int g_answers = 0;
std::uint32_t g_prognum = 0;

void print_answer(const nalo_data& d) {
    char text[PACKET_TEXT_BYTES + 1] = {};
    if (d.count >= 16) words_to_bytes(text, d.data, PACKET_TEXT_BYTES);
    text[63] = '\0';
    long long size = 4LL * d.count - PACKET_HEAD_BYTES;
    if (size < 0) size = 0;
    ++g_answers;
    if (g_quiet) return;
    std::printf("ANSWER %d \"%s\" SIZE %lld\n", g_answers, text, size);
    const auto* payload = reinterpret_cast<const unsigned char*>(d.data) + PACKET_HEAD_BYTES;
    if (g_hex && size > 0) {
        for (long long i = 0; i < size; ++i) std::printf("%02x%s", payload[i], (i % 32 == 31 || i + 1 == size) ? "\n" : " ");
    }
    if (!g_out_prefix.empty() && size > 0) {
        std::string name = g_out_prefix + "." + std::to_string(g_answers);
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(payload), size);
    }
    std::fflush(stdout);
}

void callback_dispatch(struct svc_req* request, SVCXPRT* transport) {
    switch (request->rq_proc) {
        case 0:
            svc_sendreply(transport, reinterpret_cast<xdrproc_t>(xdr_void), nullptr);
            break;
        case 1: {
            // One-way: the server does not wait for an answer, so none is sent.
            nalo_data d{};
            auto filter = reinterpret_cast<xdrproc_t>(xdr_nalo_data);
            if (!svc_getargs(transport, filter, reinterpret_cast<caddr_t>(&d))) {
                svcerr_decode(transport);
                break;
            }
            print_answer(d);
            svc_freeargs(transport, filter, reinterpret_cast<caddr_t>(&d));
            if (g_pause_ms > 0) usleep(static_cast<useconds_t>(g_pause_ms) * 1000);
            break;
        }
        default:
            svcerr_noproc(transport);
    }
}

// Answers already waiting, without blocking.
void serve_ready() {
    std::vector<pollfd> fds(svc_pollfd, svc_pollfd + svc_max_pollfd);
    int n = poll(fds.data(), fds.size(), 0);
    if (n > 0) svc_getreq_poll(fds.data(), n);
}

// Takes answers until the connection to the server takes bytes again, so a
// send never waits on a server that waits for this client to read.
void serve_until_writable(int server_fd) {
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
        fds.push_back({server_fd, POLLOUT, 0});
        int n = poll(fds.data(), fds.size(), 1000);
        if (n < 0 && errno != EINTR) return;
        if (n <= 0) continue;
        short out = fds.back().revents;
        fds.pop_back();
        int ready = n - (out ? 1 : 0);
        if (ready > 0) svc_getreq_poll(fds.data(), ready);
        if (out) return;
    }
}

// Serves until the answer count reaches target or quiet_ms pass without one.
void serve_until(int target, int quiet_ms) {
    int seen = g_answers;
    auto quiet_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(quiet_ms);
    std::vector<pollfd> fds;
    while (g_answers < target) {
        if (g_answers != seen) {
            seen = g_answers;
            quiet_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(quiet_ms);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quiet_end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
        int n = poll(fds.data(), fds.size(), static_cast<int>(left));
        if (n > 0) svc_getreq_poll(fds.data(), n);
    }
}

void serve_for(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<pollfd> fds;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
        int n = poll(fds.data(), fds.size(), static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        svc_getreq_poll(fds.data(), n);
    }
}

bool send_packet(CLIENT* server, std::uint32_t type, const std::string& text, const std::string& reply,
                 const std::vector<char>& payload) {
    std::vector<std::uint32_t> words(PACKET_HEAD_WORDS + (payload.size() + 3) / 4, 0);
    string_to_words(words.data(), text.c_str(), 63);
    string_to_words(words.data() + 16, reply.c_str(), 63);
    if (!payload.empty()) std::memcpy(words.data() + PACKET_HEAD_WORDS, payload.data(), payload.size());
    char name[] = "nalo_client";
    nalo_data d{name, g_prognum, type, static_cast<std::uint32_t>(words.size()), words.data()};
    timeval zero{0, 0};
    clnt_stat st = clnt_call(server, 1, reinterpret_cast<xdrproc_t>(xdr_nalo_data), reinterpret_cast<caddr_t>(&d),
                             reinterpret_cast<xdrproc_t>(xdr_void), nullptr, zero);
    if (st != RPC_SUCCESS && st != RPC_TIMEDOUT) {
        std::fprintf(stderr, "nalo_client: send: %s\n", clnt_sperrno(st));
        return false;
    }
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: nalo_client [-h host] [-r reply-text] [-p payload-file] [-w seconds] [-x] [-o prefix]"
                 " [-s ms] [-n count [-a answers] [-q]] PACKET...\n");
    return 2;
}

void on_signal(int) {
    if (g_prognum) pmap_unset(g_prognum, 1);
    _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "localhost", reply = "CLIENT", payload_file;
    double wait_s = 2.0;
    long repeat = 0, per_packet = 1;
    int opt;
    while ((opt = getopt(argc, argv, "h:r:p:w:xo:n:a:qs:")) != -1) {
        switch (opt) {
            case 'h': host = optarg; break;
            case 'r': reply = optarg; break;
            case 'p': payload_file = optarg; break;
            case 'w': wait_s = std::atof(optarg); break;
            case 'x': g_hex = true; break;
            case 'o': g_out_prefix = optarg; break;
            case 'q': g_quiet = true; break;
            case 's': g_pause_ms = std::atoi(optarg); if (g_pause_ms < 0 || g_pause_ms > 60000) return usage(); break;
            case 'n': repeat = std::strtol(optarg, nullptr, 10); if (repeat < 1 || repeat > 10000000) return usage(); break;
            case 'a': per_packet = std::strtol(optarg, nullptr, 10); if (per_packet < 0 || per_packet > 1000) return usage(); break;
            default: return usage();
        }
    }
    if (optind >= argc) return usage();
    std::vector<char> payload;
    if (!payload_file.empty()) {
        std::ifstream in(payload_file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "nalo_client: cannot read %s\n", payload_file.c_str());
            return 1;
        }
        payload.assign(std::istreambuf_iterator<char>(in), {});
    }
    signal(SIGPIPE, SIG_IGN);

    CLIENT* server = clnt_create(host.c_str(), NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, "tcp");
    if (!server) {
        clnt_pcreateerror(host.c_str());
        return 1;
    }
    char empty[] = "";
    nalo_short arg{empty, 0, 0}, result{};
    timeval timeout{10, 0};
    clnt_stat st = clnt_call(server, 2, reinterpret_cast<xdrproc_t>(xdr_nalo_short), reinterpret_cast<caddr_t>(&arg),
                             reinterpret_cast<xdrproc_t>(xdr_nalo_short), reinterpret_cast<caddr_t>(&result), timeout);
    if (st != RPC_SUCCESS) {
        std::fprintf(stderr, "nalo_client: procedure 2: %s\n", clnt_sperrno(st));
        return 1;
    }
    g_prognum = result.number;
    std::printf("CALLBACK 0x%x ADDRESS %s TABLE %d\n", g_prognum, result.name ? result.name : "", result.value);
    std::fflush(stdout);
    clnt_freeres(server, reinterpret_cast<xdrproc_t>(xdr_nalo_short), reinterpret_cast<caddr_t>(&result));

    pmap_unset(g_prognum, 1);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    SVCXPRT* cb = svctcp_create(RPC_ANYSOCK, 0, 0);
    if (cb) {
        // Room for bursts of answers, so they wait here rather than at the server.
        int rcvbuf = 1 << 20;
        setsockopt(cb->xp_fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    }
    if (!cb || !svc_register(cb, g_prognum, 1, callback_dispatch, IPPROTO_TCP)) {
        std::fprintf(stderr, "nalo_client: cannot register call-back program 0x%x\n", g_prognum);
        pmap_unset(g_prognum, 1);
        return 1;
    }
    int rc = 0;
    if (repeat == 0) {
        for (int i = optind; i < argc; ++i) {
            std::uint32_t type = i == optind ? NALO_PACKET_CONNECT : NALO_PACKET_DATA;
            if (!send_packet(server, type, argv[i], reply, payload)) rc = 1;
            serve_for(100);
        }
        serve_for(static_cast<int>(wait_s * 1000));
    } else {
        // Only the very first copy connects.
        int server_fd = -1;
        clnt_control(server, CLGET_FD, reinterpret_cast<char*>(&server_fd));
        long long sent = 0;
        for (int i = optind; i < argc; ++i)
            for (long k = 0; k < repeat; ++k) {
                if (server_fd >= 0) serve_until_writable(server_fd);
                std::uint32_t type = sent == 0 ? NALO_PACKET_CONNECT : NALO_PACKET_DATA;
                if (!send_packet(server, type, argv[i], reply, payload)) rc = 1;
                ++sent;
                serve_ready();
            }
        long long expected = sent * per_packet;
        int target = expected > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(expected);
        serve_until(target, static_cast<int>(wait_s * 1000));
        std::printf("ANSWERS %d OF %lld\n", g_answers, expected);
        std::fflush(stdout);
        if (g_answers < expected) rc = 1;
    }
    send_packet(server, NALO_PACKET_DISCONNECT, "", "", {});
    pmap_unset(g_prognum, 1);
    clnt_destroy(server);
    return rc;
}
