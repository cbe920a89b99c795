// The TCP transport of the server's RPC program: the listening socket and
// the service connections, read and written by the server itself without
// blocking (service_tcp.cpp). The UDP transport stays the RPC library's.
//
// The service loop polls what service_tcp_pollfds adds and hands the
// answers to service_tcp_serve; each whole call is passed to the dispatcher
// with a transport of this file's own, so the dispatcher's argument
// decoding and replies work as on the library's transports.
#pragma once

#include <poll.h>
#include <rpc/rpc.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The listening socket on any port; -1 when it cannot be made.
int service_tcp_listen(std::uint16_t* port);
// The connection a transport stands for (never reused); 0 for a transport
// that is not one of these (UDP).
std::uint64_t service_tcp_source(const SVCXPRT* transport);
// Before poll: reads again the connections whose clients have caught up
// (and runs the calls they hold), then adds the listener and the
// connections to poll. Returns how many entries it added.
std::size_t service_tcp_pollfds(std::vector<pollfd>& fds);
// After poll: the entries service_tcp_pollfds added, in the same order.
void service_tcp_serve(const pollfd* fds, std::size_t n);
// At each tick: ends the connections that never sent a call.
void service_tcp_tick();
// The number of open service connections.
std::size_t service_tcp_connections();
