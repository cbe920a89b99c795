// The client table and the sending of answers to clients' call-back
// programs.
//
// A slot holds one operator client: its address as the server saw it on the
// connect, its call-back program number and a TCP handle to that program.
// Sends are one-way calls with a zero time-out; the handle's socket has a
// bounded connect and send time-out so that a client that stopped reading
// costs at most the time-out, never the server.
#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/server.h"
#include "services/strings.h"

int g_slot_count = 0;
int g_active_count = 0;
std::uint32_t g_next_prognum = FIRST_CALLBACK_PROGNUM;
ClientSlot g_clients[MAX_CLIENTS];

namespace {
int g_cursor = 0;
std::vector<std::uint32_t> g_outgoing;  // words of the last send, kept until the next

constexpr int CONNECT_TIMEOUT_MS = 2000;
constexpr int SEND_TIMEOUT_S = 1;
constexpr int PORTMAP_TIMEOUT_S = 2;

void free_slot(ClientSlot& s) {
    if (s.handle) clnt_destroy(s.handle);
    s = ClientSlot{};
}

// Replies a client sends to our one-way calls would pile up in the socket
// and at last stall the client; throw them away before each send.
void drain(CLIENT* handle) {
    int fd = -1;
    if (!clnt_control(handle, CLGET_FD, reinterpret_cast<char*>(&fd)) || fd < 0) return;
    char sink[4096];
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

bool connect_bounded(int fd, const sockaddr_in& addr) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc < 0 && errno != EINPROGRESS) return false;
    if (rc < 0) {
        pollfd p{fd, POLLOUT, 0};
        int n;
        do n = poll(&p, 1, CONNECT_TIMEOUT_MS);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) return false;
    }
    return fcntl(fd, F_SETFL, flags) == 0;
}
}  // namespace

// The built-in version with its minor part widened to two digits (only when
// the point is the second character), then ".0".
const std::string& server_version_word() {
    static const std::string word = [] {
        const char* built_in = "9.0";
        std::string v;
        for (const char* p = built_in; *p; ++p) {
            v += *p;
            if (p == built_in + 1 && *p == '.' && std::strlen(built_in) == 3) v += '0';
        }
        return v + ".0";
    }();
    return word;
}

void init_client_table(int imax_clients) {
    for (auto& s : g_clients) free_slot(s);
    g_slot_count = imax_clients < 1 ? 1 : imax_clients > MAX_CLIENTS ? MAX_CLIENTS : imax_clients;
    g_active_count = 0;
    g_cursor = 0;
}

int next_client() {
    while (g_cursor < g_slot_count) {
        int i = g_cursor++;
        if (g_clients[i].prognum != 0) return i;
    }
    g_cursor = 0;
    return -1;
}

int find_client(std::uint32_t prognum) {
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        if (s.prognum != 0 && s.prognum == prognum && std::strcmp(s.host, g_caller) == 0) {
            s.missed = 0;
            return i;
        }
    }
    return -1;
}

void drop_client(const char* host, std::uint32_t prognum) {
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        if (s.prognum != 0 && s.prognum == prognum && std::strcmp(s.host, host) == 0) {
            free_slot(s);
            --g_active_count;
            return;
        }
    }
}

void drop_all_clients() {
    g_active_count = 0;
    for (int i = 0; i < g_slot_count; ++i)
        if (g_clients[i].prognum != 0) free_slot(g_clients[i]);
}

int add_client(const char* host, std::uint32_t prognum, CLIENT* handle) {
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        if (s.prognum != 0) continue;
        std::snprintf(s.host, sizeof s.host, "%s", host);
        s.prognum = prognum;
        s.handle = handle;
        s.missed = 0;
        ++g_active_count;
        return i;
    }
    if (handle) clnt_destroy(handle);
    return -1;
}

std::uint32_t hand_out_prognum(std::int32_t* size_word) {
    *size_word = g_active_count < g_slot_count ? g_slot_count : -g_slot_count;
    std::uint32_t number = g_next_prognum;
    if (number > LAST_CALLBACK_PROGNUM) {
        number = FIRST_CALLBACK_PROGNUM;
        g_next_prognum = FIRST_CALLBACK_PROGNUM + 1;
    } else {
        g_next_prognum = number + 1;
    }
    return number;
}

CLIENT* create_client_handle(const char* host, std::uint32_t prognum) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_aton(host, &addr.sin_addr) == 0) {
        rpc_createerr.cf_stat = RPC_UNKNOWNHOST;
        return nullptr;
    }
    // Ask the client's portmapper for the call-back program, with a bound.
    sockaddr_in pm = addr;
    pm.sin_port = htons(PMAPPORT);
    int usock = RPC_ANYSOCK;
    timeval wait{1, 0};
    CLIENT* pmc = clntudp_create(&pm, PMAPPROG, PMAPVERS, wait, &usock);
    if (!pmc) return nullptr;
    pmap parms{prognum, 1, IPPROTO_TCP, 0};
    u_short port = 0;
    timeval total{PORTMAP_TIMEOUT_S, 0};
    clnt_stat st = clnt_call(pmc, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap),
                             reinterpret_cast<caddr_t>(&parms), reinterpret_cast<xdrproc_t>(xdr_u_short),
                             reinterpret_cast<caddr_t>(&port), total);
    clnt_destroy(pmc);
    if (usock >= 0) close(usock);
    if (st != RPC_SUCCESS || port == 0) {
        rpc_createerr.cf_stat = st != RPC_SUCCESS ? RPC_PMAPFAILURE : RPC_PROGNOTREGISTERED;
        return nullptr;
    }
    addr.sin_port = htons(port);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        rpc_createerr.cf_stat = RPC_SYSTEMERROR;
        rpc_createerr.cf_error.re_errno = errno;
        return nullptr;
    }
    if (!connect_bounded(fd, addr)) {
        rpc_createerr.cf_stat = RPC_SYSTEMERROR;
        rpc_createerr.cf_error.re_errno = errno ? errno : ETIMEDOUT;
        close(fd);
        return nullptr;
    }
    timeval send_timeout{SEND_TIMEOUT_S, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int sock = fd;
    CLIENT* h = clnttcp_create(&addr, prognum, 1, &sock, 0, 0);
    if (!h) {
        close(fd);
        return nullptr;
    }
    clnt_control(h, CLSET_FD_CLOSE, nullptr);
    return h;
}

void compose_packet(const char* text, const void* payload, int size, std::vector<std::uint32_t>& words) {
    std::string composed = std::string(text) + " " + server_version_word();
    if (size < 0) size = 0;
    std::size_t count = ((static_cast<std::size_t>(size) + 131) & ~std::size_t{3}) / 4;
    words.assign(count, 0);
    const char* cut = trim_copy_static(composed.c_str(), REPLY_TEXT_MAX);
    string_to_words(words.data(), cut, REPLY_TEXT_MAX);
    if (size > 0 && payload)
        std::memcpy(reinterpret_cast<unsigned char*>(words.data()) + PACKET_HEAD_BYTES, payload,
                    static_cast<std::size_t>(size));
}

const std::vector<std::uint32_t>& outgoing_words() { return g_outgoing; }

int request_to_client(int slot, const char* text, const char*, const void* payload, int size) {
    if (!text || !*text || slot < 0 || slot >= g_slot_count || g_clients[slot].prognum == 0) return 0;
    ClientSlot& s = g_clients[slot];
    g_outgoing.clear();
    g_outgoing.shrink_to_fit();
    if (g_debug)
        std::fprintf(stderr, "request_to_client called with '%s', to client#%d, size:%d\n", text, slot, size);
    if (size % 4 != 0) std::fprintf(stderr, "Warning: request_to_client called with size not divisible by 4.\n");
    compose_packet(text, payload, size, g_outgoing);
    if (!s.handle) return 0;
    nalo_data out{};
    out.name = s.host;
    out.prognum = s.prognum;
    out.type = NALO_PACKET_SERVER;
    out.count = static_cast<std::uint32_t>(g_outgoing.size());
    out.data = g_outgoing.data();
    drain(s.handle);
    timeval zero{0, 0};
    return clnt_call(s.handle, 1, reinterpret_cast<xdrproc_t>(xdr_nalo_data), reinterpret_cast<caddr_t>(&out),
                     reinterpret_cast<xdrproc_t>(xdr_void), nullptr, zero);
}

int reply_to_client(int slot, const char* text) { return request_to_client(slot, text, "", nullptr, 0); }
