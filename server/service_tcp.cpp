// Service connections of the TCP transport.
//
// The RPC library's own non-blocking record reader cannot be used: it takes
// the first fragment of a record of several fragments for the whole record
// (its last-fragment flag is never cleared in that mode), so every request
// the library's client splits at its buffer size would be lost. The server
// therefore reads records itself: each connection assembles the fragments
// of its record as they arrive (never more than the record bound, and only
// as much memory as has really arrived), decodes the call header and passes
// the call to the dispatcher with a transport whose operations decode the
// arguments from the record and queue the reply on the connection.
//
// What no peer may do to the loop is bounded here:
// - a connection is never read while a client whose packets come on it is
//   behind on its answers (flow control, see clients.cpp); its calls then
//   wait in the sockets;
// - a record past the bound ends its connection;
// - a connection that sends no call for a while is closed, so idle sockets
//   do not hold buffers;
// - a connection whose replies pile up unread is closed.
// Connections are known by a serial number that is never reused, so a
// descriptor given again within one poll round starts a fresh connection.
#include "server/service_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <type_traits>

#include "server/server.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr auto FIRST_CALL_WAIT = 15s;
// Unwritten reply bytes (beyond what the socket holds) that end a connection.
constexpr std::size_t UNREAD_REPLY_LIMIT = 64 * 1024;
// Inherited by every accepted connection.
constexpr int SERVICE_SNDBUF = 256 * 1024;
constexpr std::size_t READ_CHUNK = 64 * 1024;
// The call header with the largest credentials and verifier (400 bytes
// each), the name and fixed words, and the word array at its limit.
constexpr std::uint64_t MAX_RECORD = 1024 + 4ull * NALO_DATA_MAX_WORDS;
// An assembly buffer larger than this is given back after its record.
constexpr std::size_t KEEP_RECORD_BUFFER = 256 * 1024;
constexpr int ACCEPTS_PER_ROUND = 64;
constexpr std::size_t REPLY_BYTES_MAX = 8 * 1024;

struct connection {
    std::uint64_t serial = 0;
    int fd = -1;
    sockaddr_storage peer{};
    SVCXPRT transport{};
    clock_type::time_point opened{};
    bool called = false;  // a whole call came
    bool paused = false;  // not read: a client of it is behind
    bool ended = false;   // closed at the end of the round
    // Bytes read but not yet taken: a cut record mark, or calls held while
    // paused. Empty (no memory) in the usual case.
    std::vector<unsigned char> in;
    std::size_t in_at = 0;
    // The record being assembled from its fragments.
    std::vector<unsigned char> record;
    std::uint32_t fragment_left = 0;
    bool in_fragment = false, last_fragment = false;
    // Reply bytes the socket did not take yet.
    std::vector<unsigned char> out;
    std::size_t out_at = 0;
    // The call being dispatched.
    XDR* args = nullptr;
    std::uint32_t xid = 0;
};

std::vector<std::unique_ptr<connection>> g_by_fd;
std::size_t g_open = 0;
int g_listener = -1;
bool g_listener_held = false;  // out of descriptors: not polled until the next tick
std::uint64_t g_serial = 0;
unsigned char g_scratch[READ_CHUNK];
// What service_tcp_pollfds added, for service_tcp_serve.
struct polled_entry {
    int fd;
    std::uint64_t serial;  // 0 for the listener
};
std::vector<polled_entry> g_polled;

connection* of(SVCXPRT* t) { return static_cast<connection*>(t->xp_p1); }

// ---- the transport handed to the dispatcher ----

bool_t op_recv(SVCXPRT*, rpc_msg*) { return FALSE; }
xprt_stat op_stat(SVCXPRT*) { return XPRT_IDLE; }

bool_t op_getargs(SVCXPRT* t, xdrproc_t filter, void* args) {
    connection* c = of(t);
    return c->args && filter(c->args, args);
}

bool_t op_freeargs(SVCXPRT*, xdrproc_t filter, void* args) {
    XDR x{};
    x.x_op = XDR_FREE;
    return filter(&x, args);
}

void op_destroy(SVCXPRT*) {}

void write_reply(connection* c, const unsigned char* p, std::size_t n) {
    if (c->ended) return;
    if (c->out_at == c->out.size()) {
        ssize_t w = send(c->fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c->ended = true;
                return;
            }
            w = 0;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        if (n == 0) return;
        c->out.clear();
        c->out_at = 0;
    }
    // The caller does not read its replies.
    if (c->out.size() - c->out_at + n > UNREAD_REPLY_LIMIT) {
        c->ended = true;
        return;
    }
    c->out.insert(c->out.end(), p, p + n);
}

bool_t op_reply(SVCXPRT* t, rpc_msg* msg) {
    connection* c = of(t);
    unsigned char buf[REPLY_BYTES_MAX];
    msg->rm_xid = c->xid;
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(buf + 4), sizeof buf - 4, XDR_ENCODE);
    bool ok = xdr_replymsg(&x, msg);
    u_int len = xdr_getpos(&x);
    xdr_destroy(&x);
    if (!ok) return FALSE;
    std::uint32_t mark = htonl(0x80000000u | len);
    std::memcpy(buf, &mark, 4);
    write_reply(c, buf, 4 + len);
    return !c->ended;
}

using transport_ops = std::remove_const_t<std::remove_pointer_t<decltype(SVCXPRT::xp_ops)>>;
const transport_ops g_ops = {op_recv, op_stat, op_getargs, op_reply, op_freeargs, op_destroy};

// ---- calls ----

void run_call(connection* c, unsigned char* data, std::size_t len) {
    c->called = true;
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(data), static_cast<u_int>(len), XDR_DECODE);
    char cred_area[2 * MAX_AUTH_BYTES];
    rpc_msg msg{};
    msg.rm_call.cb_cred.oa_base = cred_area;
    msg.rm_call.cb_verf.oa_base = cred_area + MAX_AUTH_BYTES;
    // Not a call: nothing to answer.
    if (!xdr_callmsg(&x, &msg) || msg.rm_direction != CALL) {
        xdr_destroy(&x);
        return;
    }
    c->xid = msg.rm_xid;
    c->args = &x;
    SVCXPRT* t = &c->transport;
    t->xp_verf = _null_auth;
    svc_req r{};
    r.rq_prog = msg.rm_call.cb_prog;
    r.rq_vers = msg.rm_call.cb_vers;
    r.rq_proc = msg.rm_call.cb_proc;
    r.rq_cred = msg.rm_call.cb_cred;
    r.rq_xprt = t;
    auto flavor = msg.rm_call.cb_cred.oa_flavor;
    if (flavor != AUTH_NONE && flavor != AUTH_SYS) svcerr_auth(t, AUTH_REJECTEDCRED);
    else if (r.rq_prog != NALO_RPC_SERV_PROGNUM) svcerr_noprog(t);
    else if (r.rq_vers != NALO_RPC_VERSION) svcerr_progvers(t, NALO_RPC_VERSION, NALO_RPC_VERSION);
    else server_dispatch(&r, t);
    c->args = nullptr;
    xdr_destroy(&x);
    if (!c->ended && clients_behind(c->serial, CLIENT_QUEUE_HIGH)) c->paused = true;
}

// Takes the records in the bytes and runs their calls; returns how many
// bytes it took. Stops at a cut record mark, at the end of the bytes, or
// when the connection is paused or ended: the rest waits.
std::size_t take_calls(connection* c, unsigned char* p, std::size_t n) {
    std::size_t at = 0;
    while (!c->paused && !c->ended) {
        if (!c->in_fragment) {
            if (n - at < 4) break;
            std::uint32_t mark;
            std::memcpy(&mark, p + at, 4);
            mark = ntohl(mark);
            at += 4;
            c->fragment_left = mark & 0x7FFFFFFFu;
            c->last_fragment = (mark & 0x80000000u) != 0;
            c->in_fragment = true;
            if (c->record.size() + std::uint64_t{c->fragment_left} > MAX_RECORD) {
                c->ended = true;
                break;
            }
        }
        std::size_t have = n - at;
        if (c->record.empty() && c->last_fragment && have >= c->fragment_left) {
            // A whole record of one fragment: its call is decoded where it lies.
            std::size_t len = c->fragment_left;
            c->in_fragment = false;
            run_call(c, p + at, len);
            at += len;
            continue;
        }
        std::size_t take = have < c->fragment_left ? have : c->fragment_left;
        c->record.insert(c->record.end(), p + at, p + at + take);
        at += take;
        c->fragment_left -= static_cast<std::uint32_t>(take);
        if (c->fragment_left > 0) break;
        c->in_fragment = false;
        if (!c->last_fragment) continue;
        run_call(c, c->record.data(), c->record.size());
        c->record.clear();
        if (c->record.capacity() > KEEP_RECORD_BUFFER) std::vector<unsigned char>().swap(c->record);
    }
    return at;
}

// Runs the calls held in the connection's own buffer.
void take_held_calls(connection* c) {
    c->in_at += take_calls(c, c->in.data() + c->in_at, c->in.size() - c->in_at);
    if (c->in_at == c->in.size()) {
        std::vector<unsigned char>().swap(c->in);
        c->in_at = 0;
    }
}

void read_connection(connection* c) {
    bool held = c->in_at < c->in.size();
    unsigned char* into = g_scratch;
    if (held) {
        // Bytes after the held ones, so the records stay in order.
        if (c->in_at > 0) {
            c->in.erase(c->in.begin(), c->in.begin() + static_cast<long>(c->in_at));
            c->in_at = 0;
        }
        c->in.resize(c->in.size() + READ_CHUNK);
        into = c->in.data() + c->in.size() - READ_CHUNK;
    }
    ssize_t r = recv(c->fd, into, READ_CHUNK, MSG_DONTWAIT);
    if (held) c->in.resize(c->in.size() - READ_CHUNK + (r > 0 ? static_cast<std::size_t>(r) : 0));
    if (r <= 0) {
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c->ended = true;
        return;
    }
    if (held) return take_held_calls(c);
    auto n = static_cast<std::size_t>(r);
    std::size_t took = take_calls(c, g_scratch, n);
    if (took < n && !c->ended) c->in.assign(g_scratch + took, g_scratch + n);
}

void write_out(connection* c) {
    while (c->out_at < c->out.size()) {
        ssize_t w = send(c->fd, c->out.data() + c->out_at, c->out.size() - c->out_at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) c->ended = true;
            return;
        }
        c->out_at += static_cast<std::size_t>(w);
    }
    std::vector<unsigned char>().swap(c->out);
    c->out_at = 0;
}

void close_connection(int fd) {
    close(fd);
    g_by_fd[static_cast<std::size_t>(fd)].reset();
    --g_open;
    g_listener_held = false;
}

void close_ended() {
    for (auto& c : g_by_fd)
        if (c && c->ended) close_connection(c->fd);
}

void accept_connections() {
    for (int k = 0; k < ACCEPTS_PER_ROUND; ++k) {
        auto c = std::make_unique<connection>();
        socklen_t len = sizeof c->peer;
        int fd = accept4(g_listener, reinterpret_cast<sockaddr*>(&c->peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) g_listener_held = true;
            return;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c->serial = ++g_serial;
        c->fd = fd;
        c->opened = clock_type::now();
        SVCXPRT& t = c->transport;
        t.xp_fd = fd;
        t.xp_ops = &g_ops;
        t.xp_addrlen = static_cast<int>(len);
        std::memcpy(&t.xp_raddr, &c->peer, len < sizeof t.xp_raddr ? len : sizeof t.xp_raddr);
        t.xp_rtaddr.buf = &c->peer;
        t.xp_rtaddr.len = len;
        t.xp_rtaddr.maxlen = sizeof c->peer;
        t.xp_p1 = c.get();
        t.xp_verf = _null_auth;
        if (static_cast<std::size_t>(fd) >= g_by_fd.size()) g_by_fd.resize(static_cast<std::size_t>(fd) + 64);
        g_by_fd[static_cast<std::size_t>(fd)] = std::move(c);
        ++g_open;
    }
}

}  // namespace

int service_tcp_listen(std::uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int size = SERVICE_SNDBUF;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    g_listener = fd;
    return fd;
}

std::uint64_t service_tcp_source(const SVCXPRT* transport) {
    return transport && transport->xp_ops == &g_ops ? static_cast<const connection*>(transport->xp_p1)->serial : 0;
}

std::size_t service_tcp_pollfds(std::vector<pollfd>& fds) {
    g_polled.clear();
    for (auto& c : g_by_fd) {
        if (!c) continue;
        if (c->paused && !clients_behind(c->serial, CLIENT_QUEUE_LOW)) {
            c->paused = false;
            take_held_calls(c.get());
        }
        if (c->ended) continue;
        short events = c->paused ? 0 : POLLIN;
        if (c->out_at < c->out.size()) events |= POLLOUT;
        fds.push_back({c->fd, events, 0});
        g_polled.push_back({c->fd, c->serial});
    }
    close_ended();
    // Last, so that a descriptor closed in a round is given again only after
    // every entry of the round was served.
    if (g_listener >= 0 && !g_listener_held) {
        fds.push_back({g_listener, POLLIN, 0});
        g_polled.push_back({g_listener, 0});
    }
    return g_polled.size();
}

void service_tcp_serve(const pollfd* fds, std::size_t n) {
    bool accept = false;
    for (std::size_t i = 0; i < n && i < g_polled.size(); ++i) {
        if (!fds[i].revents) continue;
        const polled_entry& e = g_polled[i];
        if (e.serial == 0) {
            accept = true;
            continue;
        }
        connection* c = static_cast<std::size_t>(e.fd) < g_by_fd.size() ? g_by_fd[static_cast<std::size_t>(e.fd)].get() : nullptr;
        if (!c || c->serial != e.serial || c->ended) continue;
        if (fds[i].revents & POLLOUT) write_out(c);
        if (fds[i].revents & POLLNVAL) c->ended = true;
        else if (!c->paused && (fds[i].revents & (POLLIN | POLLERR | POLLHUP))) read_connection(c);
        // Gone while paused: poll would report it every round.
        else if (fds[i].revents & (POLLERR | POLLHUP)) c->ended = true;
    }
    close_ended();
    if (accept) accept_connections();
}

void service_tcp_tick() {
    auto now = clock_type::now();
    for (auto& c : g_by_fd)
        if (c && !c->called && now - c->opened > FIRST_CALL_WAIT) c->ended = true;
    close_ended();
    g_listener_held = false;
}

std::size_t service_tcp_connections() { return g_open; }
