// Packet framing of the suite's TCP links (see socket_packet.h).
//
// Owns the send and receive loops, the header parse, the acknowledgement
// check, the trace line and the process's cached system name record. The
// socket belongs to the caller; nothing here keeps it.
#include "services/socket_packet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using steady = std::chrono::steady_clock;

// One deadline for the whole packet; unlimited for a time-out of 0.
struct packet_deadline {
    bool limited = false;
    steady::time_point at{};

    explicit packet_deadline(std::uint32_t timeout_ms) {
        if (timeout_ms == 0) return;
        limited = true;
        at = steady::now() + std::chrono::milliseconds(timeout_ms);
    }
    // Milliseconds left, rounded up; -1 once the deadline has passed.
    int remaining_ms() const {
        const auto left = at - steady::now();
        if (left <= steady::duration::zero()) return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
    }
};

enum class wait_result { ready, timed_out, failed };

// Waits until fd is ready for events or the deadline passes. Without a
// deadline a blocking socket needs no wait; must_poll asks for one anyway
// (a non-blocking socket that had nothing to give). An interrupted wait is
// repeated with the time that is left.
wait_result wait_ready(int fd, short events, const packet_deadline& deadline, bool must_poll, const char* where) {
    if (!deadline.limited && !must_poll) return wait_result::ready;
    for (;;) {
        int ms = -1;
        if (deadline.limited) {
            ms = deadline.remaining_ms();
            if (ms < 0) return wait_result::timed_out;
        }
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, ms);
        if (r > 0) return wait_result::ready;  // hang-up and errors show in the next call
        if (r == 0) {
            if (deadline.limited) return wait_result::timed_out;
            continue;
        }
        if (errno == EINTR) continue;
        signal_message0(errno_status(errno, 1, where));
        return wait_result::failed;
    }
}

// Sends all n bytes: a short send is continued, a non-blocking socket waits
// for room. Returns 0 or the errno of the failed send.
int send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err == EAGAIN || err == EWOULDBLOCK) {
                pollfd q{fd, POLLOUT, 0};
                int r;
                do {
                    r = poll(&q, 1, -1);
                } while (r < 0 && errno == EINTR);
                if (r < 0) return errno;
                continue;
            }
            return err;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

// Header and both parts of one packet; the lengths are checked in 64 bits
// so that the total always fits the eight digits.
status_code write_packet(int fd, const void* b1, std::int32_t l1, const void* b2, std::int32_t l2,
                         const char* where) {
    if (l1 < 0 || l2 < 0 || (l1 > 0 && !b1) || (l2 > 0 && !b2)) return errno_status(EINVAL, 1, where);
    const std::int64_t total = static_cast<std::int64_t>(l1) + l2;
    if (total > SOCKET_PACKET_MAX) return errno_status(EMSGSIZE, 1, where);

    char header[SOCKET_HEADER_BYTES + 1];
    std::snprintf(header, sizeof header, "%08d", static_cast<int>(total));
    int err = send_all(fd, header, SOCKET_HEADER_BYTES);
    if (!err && l1 > 0) err = send_all(fd, static_cast<const char*>(b1), static_cast<std::size_t>(l1));
    if (!err && l2 > 0) err = send_all(fd, static_cast<const char*>(b2), static_cast<std::size_t>(l2));
    return err ? errno_status(err, 1, where) : STATUS_OK;
}

void report_line(const char* line) { signal_message(SOCKET_TRACE, 1, line); }

// The peer's IPv4 address as s_addr holds it, the first four bytes of an
// IPv6 one, 0 for anything else.
std::uint32_t address_word(const sockaddr_storage& a, socklen_t len) {
    std::uint32_t word = 0;
    if (a.ss_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(&word, &reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr, 4);
    } else if (a.ss_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(&word, reinterpret_cast<const sockaddr_in6&>(a).sin6_addr.s6_addr, 4);
    }
    return word;
}

utsname g_uname{};
bool g_have_uname = false;

}  // namespace

// ---- writing ----------------------------------------------------------------

status_code WriteSocketData1(int socket, const void* buffer, std::int32_t length, std::uint8_t debug) {
    if (debug) socket_trace("WriteSocketData1", buffer, length, -1);
    return write_packet(socket, buffer, length, nullptr, 0, "WriteSocketData1()");
}

status_code WriteSocketString(int socket, const char* text, std::uint8_t debug) {
    if (!text) return WriteSocketData1(socket, nullptr, -1, debug);
    const std::size_t n = std::strlen(text) + 1;
    if (n > static_cast<std::size_t>(SOCKET_PACKET_MAX)) return errno_status(EMSGSIZE, 1, "WriteSocketData1()");
    return WriteSocketData1(socket, text, static_cast<std::int32_t>(n), debug);
}

status_code WriteSocketData2(int socket, const void* buffer1, std::int32_t length1, const void* buffer2,
                             std::int32_t length2, std::uint8_t debug) {
    if (debug) socket_trace("WriteSocketData2", buffer1, length1, length2);
    return write_packet(socket, buffer1, length1, buffer2, length2, "WriteSocketData2()");
}

// ---- reading ----------------------------------------------------------------

void* ReadSocketPacketUdp(int socket, std::int32_t* length, std::uint8_t debug, std::uint32_t* peer,
                          std::uint32_t timeout_ms, std::uint8_t* timed_out, std::int32_t limit) {
    if (length) *length = 0;
    if (peer) *peer = 0;
    if (timed_out) *timed_out = 0;
    if (limit < 1 || limit > SOCKET_PACKET_MAX) limit = SOCKET_PACKET_DEFAULT_LIMIT;

    const packet_deadline deadline(timeout_ms);
    auto expired = [&] {
        if (timed_out) *timed_out = 1;
        return nullptr;
    };

    // The header into a terminated copy: the parse never runs past it.
    char header[SOCKET_HEADER_BYTES + 1] = {};
    int got = 0;
    bool again = false;
    while (got < SOCKET_HEADER_BYTES) {
        switch (wait_ready(socket, POLLIN, deadline, again, "poll1()")) {
            case wait_result::timed_out: return expired();
            case wait_result::failed: return nullptr;
            case wait_result::ready: break;
        }
        const ssize_t n = recv(socket, header + got, static_cast<std::size_t>(SOCKET_HEADER_BYTES - got), 0);
        again = false;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                again = true;
                continue;
            }
            signal_message0(errno_status(errno, 1, "recv()"));
            return nullptr;
        }
        if (n == 0) return nullptr;  // closed before a whole header: no answer
        got += static_cast<int>(n);
    }

    char* end = nullptr;
    const long size = std::strtol(header, &end, 10);
    if (end == header) {
        if (debug) {
            char line[64];
            std::snprintf(line, sizeof line, "Read1 Size parse '%s'.\n", header);
            report_line(line);
        }
        return nullptr;
    }
    if (size < 1) {
        if (debug) {
            char line[64];
            std::snprintf(line, sizeof line, "Read1 Invalid size %d.\n", static_cast<int>(size));
            report_line(line);
        }
        return nullptr;
    }
    if (size > limit) {
        char text[64];
        std::snprintf(text, sizeof text, "%ld bytes, limit %d", size, static_cast<int>(limit));
        signal_message(SOCKET_OVERSIZE, 1, text);
        return nullptr;
    }
    const std::size_t body_bytes = static_cast<std::size_t>(size);

    // One byte more than the body, zero, so that a text body is terminated
    // even when the peer left its NUL out.
    char* body = static_cast<char*>(std::malloc(body_bytes + 1));
    if (!body) {
        std::perror("malloc");
        return nullptr;
    }
    body[body_bytes] = '\0';

    sockaddr_storage from{};
    socklen_t from_len = 0;
    std::size_t have = 0;
    again = false;
    while (have < body_bytes) {
        switch (wait_ready(socket, POLLIN, deadline, again, "poll2()")) {
            case wait_result::timed_out:
                std::free(body);
                return expired();
            case wait_result::failed: std::free(body); return nullptr;
            case wait_result::ready: break;
        }
        sockaddr_storage a{};
        socklen_t alen = sizeof a;
        const ssize_t n = recvfrom(socket, body + have, body_bytes - have, 0, reinterpret_cast<sockaddr*>(&a), &alen);
        again = false;
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                again = true;
                continue;
            }
            // A closed peer sets no errno of its own.
            signal_message0(errno_status(n == 0 ? ECONNRESET : errno, 1, "recvfrom()"));
            std::free(body);
            return nullptr;
        }
        have += static_cast<std::size_t>(n);
        if (alen > 0) {
            from = a;
            from_len = alen;
        }
    }

    if (debug) socket_trace("ReadSocketPacketUdp", body, static_cast<std::int32_t>(size), -1);
    if (length) *length = static_cast<std::int32_t>(size);
    if (peer) {
        // A connected stream socket names no sender on each receive.
        if (from_len == 0) {
            from_len = sizeof from;
            if (getpeername(socket, reinterpret_cast<sockaddr*>(&from), &from_len) != 0) from_len = 0;
        }
        *peer = from_len > 0 ? address_word(from, from_len) : 0;
    }
    return body;
}

void* ReadSocketPacket(int socket, std::int32_t* length, std::uint8_t debug, std::uint32_t timeout_ms,
                       std::uint8_t* timed_out, std::int32_t limit) {
    return ReadSocketPacketUdp(socket, length, debug, nullptr, timeout_ms, timed_out, limit);
}

// ---- acknowledgements ---------------------------------------------------------

status_code CheckSocketAck(const void* body, std::int32_t length) {
    if (!body || length <= 2) return SOCKET_TIMEOUT;
    const char* p = static_cast<const char*>(body);
    if (std::memcmp(p, "Ack", 3) == 0) return STATUS_OK;
    const void* bar = std::memchr(p, '|', static_cast<std::size_t>(length));
    if (!bar) return SOCKET_TIMEOUT;
    // A terminated copy of the peer's text, passed as a value under "%s":
    // the peer's text is never a format.
    const char* from = static_cast<const char*>(bar) + 1;
    const std::string text(from, static_cast<std::size_t>(p + length - from));
    return status_with_args(SOCKET_NACK, 2, "%s", text.c_str());
}

status_code ReadSocketAck(int socket, std::uint8_t debug, std::uint32_t timeout_ms, std::int32_t limit) {
    std::int32_t length = 0;
    void* body = ReadSocketPacket(socket, &length, 0, timeout_ms, nullptr, limit);
    if (debug) socket_trace("ReadSocketAck", body, length, -1);
    const status_code s = CheckSocketAck(body, length);
    std::free(body);
    return s;
}

// ---- trace and identification ---------------------------------------------------

void socket_trace(const char* name, const void* body, std::int32_t length, std::int32_t second) {
    char line[160];
    int at = second == -1
                 ? std::snprintf(line, sizeof line, "%s %d bytes:", name ? name : "", static_cast<int>(length))
                 : std::snprintf(line, sizeof line, "%s %d/%d bytes:", name ? name : "", static_cast<int>(length),
                                 static_cast<int>(second));
    if (at < 0) at = 0;
    if (at > static_cast<int>(sizeof line) - 1) at = static_cast<int>(sizeof line) - 1;
    const unsigned char* p = static_cast<const unsigned char*>(body);
    int shown = p && length > 0 ? (length < SOCKET_TRACE_BYTES ? length : SOCKET_TRACE_BYTES) : 0;
    if (shown > static_cast<int>(sizeof line) - 1 - at) shown = static_cast<int>(sizeof line) - 1 - at;
    for (int i = 0; i < shown; ++i) line[at++] = (p[i] >= 32 && p[i] <= 126) ? static_cast<char>(p[i]) : '.';
    line[at] = '\0';
    report_line(line);
}

status_code cached_uname(utsname* out) {
    if (!g_have_uname) {
        utsname u{};
        if (uname(&u) != 0) {
            const status_code s = errno_status(errno, 1, "uname()");
            if (out) std::memset(out, 0, sizeof *out);
            return s;
        }
        g_uname = u;
        g_have_uname = true;
    }
    if (out) *out = g_uname;
    return STATUS_OK;
}
