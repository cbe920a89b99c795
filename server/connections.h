// The service loop's watch over the TCP service connections (connections.cpp).
#pragma once

#include <poll.h>

#include <cstddef>

// The listening and datagram sockets, which are not connections: made
// non-blocking, and the listener's send buffer (which accepted connections
// inherit) set.
void set_service_sockets(int listener, int datagram);
// A call came on the descriptor (from the dispatcher).
void note_service_call(int fd);
// Before poll: connections not seen before start their wait for a call.
void track_service_connections(const pollfd* fds, std::size_t n);
// After poll, before the library reads: ends those with piled-up replies.
void check_ready_connections(const pollfd* fds, std::size_t n);
// After the library read: forgets the connections it destroyed.
void forget_ended_connections(const pollfd* fds, std::size_t n);
// At each tick: ends the connections that never sent a call.
void sweep_idle_connections();
