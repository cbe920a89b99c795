// Call-back channels: portmapper look-up over UDP, non-blocking TCP connect
// and the queue of encoded one-way calls.
//
// Each queued call is one whole record (record mark, call header, nalo_data)
// in one fragment, with the bytes the RPC library's client would send; a
// record is never cut. How far behind a client may fall is the client
// table's rule (clients.cpp); here each record only says whether it counts
// against that client's bound.
#include "server/callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>

#include "server/server.h"

namespace {

using namespace std::chrono_literals;

constexpr auto PORTMAP_RETRY = 500ms;    // UDP look-up sent again after this
constexpr auto PORTMAP_TIMEOUT = 3000ms; // and given up after this
constexpr auto CONNECT_TIMEOUT = 5000ms;
// A queue this large is written at once instead of at the end of the
// request: small answers still leave in one write, large ones do not wait
// in memory for the rest of the request.
constexpr std::size_t WRITE_AT = 16 * 1024;
// Records handed to one write.
constexpr int WRITE_RECORDS = 64;

// Answers a client has not read yet wait in the kernel rather than in the
// server's memory, as far as the system's limit on send buffers allows.
constexpr int CALLBACK_SNDBUF = 1024 * 1024;

constexpr u_int CALL_HEADER_BYTES = 40;  // xid .. verifier with null credentials

std::uint32_t g_xid_seed = 0;

}  // namespace

struct callback_channel {
    callback_state state = callback_state::looking_up;
    int fd = -1;
    sockaddr_in addr{};
    std::uint32_t prognum = 0;
    // The look-up has its own number: calls queued meanwhile must not move
    // the one its reply is matched against.
    std::uint32_t lookup_xid = 0;
    std::uint32_t xid = 0;
    callback_clock::time_point started{}, resend{};
    // Whole records in order, each its own buffer, freed once written; the
    // front one may be partly written.
    struct record_bytes {
        std::unique_ptr<unsigned char[]> bytes;  // not cleared: encoding fills every byte
        std::size_t size;
        bool counted;  // against the client's bound
    };
    std::deque<record_bytes> queue;
    std::size_t head = 0;     // bytes of the front record already written
    std::size_t pending = 0;  // bytes not yet written
    std::size_t counted = 0;  // of those, in records that count against the bound
};

namespace {

void fail(callback_channel* c, clnt_stat st, int err) {
    rpc_createerr.cf_stat = st;
    rpc_createerr.cf_error.re_errno = err;
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
    c->state = callback_state::failed;
}

// The GETPORT call of (prognum, 1, TCP) as one datagram.
bool send_lookup(callback_channel* c) {
    unsigned char buf[128];
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(buf), sizeof buf, XDR_ENCODE);
    rpc_msg msg{};
    msg.rm_xid = c->lookup_xid;
    msg.rm_direction = CALL;
    msg.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    msg.rm_call.cb_prog = PMAPPROG;
    msg.rm_call.cb_vers = PMAPVERS;
    msg.rm_call.cb_proc = PMAPPROC_GETPORT;
    msg.rm_call.cb_cred = _null_auth;
    msg.rm_call.cb_verf = _null_auth;
    pmap parms{c->prognum, 1, IPPROTO_TCP, 0};
    bool ok = xdr_callmsg(&x, &msg) && xdr_pmap(&x, &parms);
    u_int len = xdr_getpos(&x);
    xdr_destroy(&x);
    if (!ok) return false;
    // A full socket buffer or a refused earlier datagram is retried later.
    (void)send(c->fd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    c->resend = callback_clock::now() + PORTMAP_RETRY;
    return true;
}

void start_connect(callback_channel* c, std::uint16_t port) {
    close(c->fd);
    c->addr.sin_port = htons(port);
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c->fd < 0) return fail(c, RPC_SYSTEMERROR, errno);
    int one = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int sndbuf = CALLBACK_SNDBUF;
    setsockopt(c->fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    c->started = callback_clock::now();
    if (connect(c->fd, reinterpret_cast<const sockaddr*>(&c->addr), sizeof c->addr) == 0) {
        c->state = callback_state::ready;
        return;
    }
    if (errno != EINPROGRESS) return fail(c, RPC_SYSTEMERROR, errno);
    c->state = callback_state::connecting;
}

// A datagram from the portmapper: the port, or the look-up failed.
void take_lookup_answer(callback_channel* c) {
    unsigned char buf[512];
    for (;;) {
        ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            // An unreachable portmapper answers with an ICMP error.
            return fail(c, RPC_PMAPFAILURE, errno);
        }
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char*>(buf), static_cast<u_int>(n), XDR_DECODE);
        u_short port = 0;
        rpc_msg reply{};
        reply.acpted_rply.ar_verf = _null_auth;
        reply.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(&port);
        reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_u_short);
        bool ok = xdr_replymsg(&x, &reply);
        xdr_destroy(&x);
        if (!ok || reply.rm_xid != c->lookup_xid) continue;  // not ours: keep waiting
        if (reply.rm_reply.rp_stat != MSG_ACCEPTED || reply.acpted_rply.ar_stat != SUCCESS)
            return fail(c, RPC_PMAPFAILURE, 0);
        if (port == 0) return fail(c, RPC_PROGNOTREGISTERED, 0);
        start_connect(c, port);
        return;
    }
}

void finish_connect(callback_channel* c) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err != 0) return fail(c, RPC_SYSTEMERROR, err);
    c->state = callback_state::ready;
}

}  // namespace

callback_channel* callback_open(const char* host, std::uint32_t prognum) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_aton(host, &addr.sin_addr) == 0) {
        rpc_createerr.cf_stat = RPC_UNKNOWNHOST;
        return nullptr;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        rpc_createerr.cf_stat = RPC_SYSTEMERROR;
        rpc_createerr.cf_error.re_errno = errno;
        return nullptr;
    }
    sockaddr_in pm = addr;
    pm.sin_port = htons(PMAPPORT);
    // Connected, so only the portmapper's answers (and its ICMP errors) come in.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&pm), sizeof pm) != 0) {
        rpc_createerr.cf_stat = RPC_SYSTEMERROR;
        rpc_createerr.cf_error.re_errno = errno;
        close(fd);
        return nullptr;
    }
    auto* c = new callback_channel;
    c->fd = fd;
    c->addr = addr;
    c->prognum = prognum;
    if (g_xid_seed == 0) g_xid_seed = static_cast<std::uint32_t>(std::time(nullptr)) ^ static_cast<std::uint32_t>(getpid()) << 16;
    c->lookup_xid = ++g_xid_seed;
    c->xid = c->lookup_xid;
    c->started = callback_clock::now();
    if (!send_lookup(c)) {
        rpc_createerr.cf_stat = RPC_CANTENCODEARGS;
        close(fd);
        delete c;
        return nullptr;
    }
    return c;
}

void callback_close(callback_channel* c) {
    if (!c) return;
    if (c->fd >= 0) close(c->fd);
    delete c;
}

callback_state callback_status(const callback_channel* c) { return c->state; }

pollfd callback_pollfd(const callback_channel* c) {
    switch (c->state) {
        case callback_state::looking_up: return {c->fd, POLLIN, 0};
        case callback_state::connecting: return {c->fd, POLLOUT, 0};
        case callback_state::ready:
            // Readable means closed (or bytes a client should not send).
            return {c->fd, static_cast<short>(POLLIN | (c->pending > 0 ? POLLOUT : 0)), 0};
        case callback_state::failed: break;
    }
    return {-1, 0, 0};
}

bool callback_deadline(const callback_channel* c, callback_clock::time_point* when) {
    if (c->state == callback_state::looking_up) {
        *when = std::min(c->resend, c->started + PORTMAP_TIMEOUT);
        return true;
    }
    if (c->state == callback_state::connecting) {
        *when = c->started + CONNECT_TIMEOUT;
        return true;
    }
    return false;
}

bool callback_service(callback_channel* c, short revents) {
    auto now = callback_clock::now();
    switch (c->state) {
        case callback_state::looking_up:
            if (revents & (POLLIN | POLLERR)) take_lookup_answer(c);
            if (c->state == callback_state::ready) return callback_flush(c);
            if (c->state != callback_state::looking_up) break;
            if (now >= c->started + PORTMAP_TIMEOUT) fail(c, RPC_PMAPFAILURE, ETIMEDOUT);
            else if (now >= c->resend) send_lookup(c);
            break;
        case callback_state::connecting:
            if (revents & (POLLOUT | POLLERR | POLLHUP)) finish_connect(c);
            else if (now >= c->started + CONNECT_TIMEOUT) fail(c, RPC_SYSTEMERROR, ETIMEDOUT);
            // What waited for the connection leaves now, not a poll round later.
            if (c->state == callback_state::ready) return callback_flush(c);
            break;
        case callback_state::ready:
            if (revents & (POLLERR | POLLHUP)) return false;
            if (revents & POLLIN) {
                unsigned char sink[4096];
                ssize_t n = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
            }
            if (revents & POLLOUT) return callback_flush(c);
            return true;
        case callback_state::failed: break;
    }
    return c->state != callback_state::failed;
}

std::size_t callback_call_size(const nalo_data& record) {
    std::size_t name = record.name ? std::strlen(record.name) : 0;
    if (name > NALO_NAME_MAX) return 0;
    // Mark, call header, name, prognum, type, count, words: 64-bit sums.
    std::uint64_t body = CALL_HEADER_BYTES + 4 + ((name + 3) & ~std::size_t{3}) + 12 + 4ull * record.count;
    if (body > 0x7FFFFFFF) return 0;
    return static_cast<std::size_t>(4 + body);
}

bool callback_encode_call(unsigned char* out, std::size_t size, std::uint32_t xid, std::uint32_t prognum,
                          const nalo_data& record) {
    if (size < 4) return false;
    auto body = static_cast<u_int>(size - 4);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(out + 4), body, XDR_ENCODE);
    rpc_msg msg{};
    msg.rm_xid = xid;
    msg.rm_direction = CALL;
    msg.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    msg.rm_call.cb_prog = prognum;
    msg.rm_call.cb_vers = 1;
    msg.rm_call.cb_proc = 1;
    msg.rm_call.cb_cred = _null_auth;
    msg.rm_call.cb_verf = _null_auth;
    nalo_data copy = record;
    bool ok = xdr_callmsg(&x, &msg) && xdr_nalo_data(&x, &copy) && xdr_getpos(&x) == body;
    xdr_destroy(&x);
    std::uint32_t mark = htonl(0x80000000u | body);
    std::memcpy(out, &mark, 4);
    return ok;
}

bool callback_queue(callback_channel* c, const nalo_data& record, bool counted, std::size_t bound) {
    if (c->state == callback_state::failed) return false;
    std::size_t size = callback_call_size(record);
    if (size == 0) return false;
    if (counted && c->counted > 0 && c->counted + size > bound) return false;
    callback_channel::record_bytes out{std::unique_ptr<unsigned char[]>(new unsigned char[size]), size, counted};
    if (!callback_encode_call(out.bytes.get(), size, ++c->xid, c->prognum, record)) return false;
    c->pending += size;
    if (counted) c->counted += size;
    c->queue.push_back(std::move(out));
    if (c->state == callback_state::ready && c->pending >= WRITE_AT) return callback_flush(c);
    return true;
}

bool callback_flush(callback_channel* c) {
    if (c->state != callback_state::ready) return c->state != callback_state::failed;
    while (c->pending > 0) {
        iovec iov[WRITE_RECORDS];
        int n = 0;
        for (auto it = c->queue.begin(); it != c->queue.end() && n < WRITE_RECORDS; ++it, ++n) {
            std::size_t skip = n == 0 ? c->head : 0;
            iov[n] = {it->bytes.get() + skip, it->size - skip};
        }
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<std::size_t>(n);
        ssize_t w = sendmsg(c->fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        auto left = static_cast<std::size_t>(w);
        c->pending -= left;
        while (left > 0) {
            std::size_t rest = c->queue.front().size - c->head;
            if (left < rest) {
                c->head += left;
                break;
            }
            left -= rest;
            c->head = 0;
            if (c->queue.front().counted) c->counted -= c->queue.front().size;
            c->queue.pop_front();
        }
    }
    return true;
}

std::size_t callback_pending(const callback_channel* c) { return c->pending; }
std::size_t callback_counted(const callback_channel* c) { return c->counted; }

bool callback_alive(callback_channel* c) {
    if (c->state == callback_state::failed) return false;
    if (c->state != callback_state::ready) return true;
    pollfd p{c->fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    return callback_service(c, p.revents);
}
