// Service connections of the TCP transport as the service loop sees them in
// the RPC library's poll table: when each appeared and whether a call came
// on it. The library reads them without blocking (records bounded, see
// startup.cpp); what it cannot bound is kept here:
// - a connection that sends no call for a while is shut down, so idle
//   sockets do not hold buffers;
// - a connection whose replies pile up unread is shut down before the
//   library's reply write would wait on it.
// A shut-down connection reads as ended, and the library destroys it.
#include "server/connections.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "server/server.h"

namespace {

using clock = std::chrono::steady_clock;

constexpr auto FIRST_CALL_WAIT = std::chrono::seconds(15);
// Unread reply bytes that end a connection; the listener's send buffer
// (inherited by every connection) is well above it.
constexpr int UNREAD_REPLY_LIMIT = 64 * 1024;
constexpr int SERVICE_SNDBUF = 256 * 1024;

struct connection {
    bool known = false;
    bool called = false;
    clock::time_point seen{};
};

std::vector<connection> g_connections;  // by descriptor
int g_listener = -1, g_datagram = -1;

bool is_connection(int fd) { return fd >= 0 && fd != g_listener && fd != g_datagram; }

connection& at(int fd) {
    if (static_cast<std::size_t>(fd) >= g_connections.size()) g_connections.resize(static_cast<std::size_t>(fd) + 64);
    return g_connections[static_cast<std::size_t>(fd)];
}

}  // namespace

void set_service_sockets(int listener, int datagram) {
    g_listener = listener;
    g_datagram = datagram;
    // Poll may report a connection or datagram that is gone by the time the
    // library reads it (reset, bad checksum); a blocking read would wait.
    for (int fd : {listener, datagram}) {
        int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
        if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    if (listener >= 0) {
        int size = SERVICE_SNDBUF;
        setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
}

void note_service_call(int fd) {
    if (is_connection(fd)) at(fd).called = true;
}

void track_service_connections(const pollfd* fds, std::size_t n) {
    auto now = clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        int fd = fds[i].fd;
        if (!is_connection(fd)) continue;
        connection& c = at(fd);
        if (!c.known) c = {true, false, now};
    }
}

void check_ready_connections(const pollfd* fds, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!fds[i].revents || !is_connection(fds[i].fd)) continue;
        int unread = 0;
        if (ioctl(fds[i].fd, SIOCOUTQ, &unread) == 0 && unread > UNREAD_REPLY_LIMIT) shutdown(fds[i].fd, SHUT_RDWR);
    }
}

void forget_ended_connections(const pollfd* fds, std::size_t n) {
    // The library destroys a connection only after reading it, so only
    // descriptors that were ready can have gone.
    bool any = false;
    for (std::size_t i = 0; i < n && !any; ++i) any = fds[i].revents && is_connection(fds[i].fd);
    if (!any) return;
    std::vector<bool> present(g_connections.size(), false);
    for (int i = 0; i < svc_max_pollfd; ++i) {
        int fd = svc_pollfd[i].fd;
        if (fd >= 0 && static_cast<std::size_t>(fd) < present.size()) present[static_cast<std::size_t>(fd)] = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        int fd = fds[i].fd;
        if (fds[i].revents && is_connection(fd) && static_cast<std::size_t>(fd) < present.size() &&
            !present[static_cast<std::size_t>(fd)])
            g_connections[static_cast<std::size_t>(fd)] = connection{};
    }
}

void sweep_idle_connections() {
    auto now = clock::now();
    for (int i = 0; i < svc_max_pollfd; ++i) {
        int fd = svc_pollfd[i].fd;
        if (!is_connection(fd)) continue;
        connection& c = at(fd);
        if (c.known && !c.called && now - c.seen > FIRST_CALL_WAIT) {
            shutdown(fd, SHUT_RDWR);
            c.seen = now;  // shut down once; the library ends it at its next read
        }
    }
}
