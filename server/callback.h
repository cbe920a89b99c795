// The call-back channel of one client: the look-up of its call-back program
// at the client's portmapper, a non-blocking TCP connect to it, and a queue
// of whole encoded one-way calls (procedure 1, nalo_data) that is written
// whenever the socket takes bytes; what was queued while the look-up and
// connect were under way leaves as soon as the connection is open.
//
// Nothing here waits: the service loop polls each channel's descriptor and
// advances it (callback_service), so a client that does not answer, does not
// accept or stops reading costs the server nothing but its queue. Owned by
// the client table (clients.cpp), which bounds the queues; one thread.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "structures/nalo_rpc.h"

struct callback_channel;

enum class callback_state { looking_up, connecting, ready, failed };

using callback_clock = std::chrono::steady_clock;

// Starts the look-up of (host, prognum, version 1, TCP). Null, with the RPC
// creation error set, when it cannot even start (bad address, no socket).
callback_channel* callback_open(const char* host, std::uint32_t prognum);
// Closes at once; what is still queued is lost.
void callback_close(callback_channel* channel);

callback_state callback_status(const callback_channel* channel);
// The descriptor and events to poll for; fd -1 when there is nothing to poll.
pollfd callback_pollfd(const callback_channel* channel);
// When the look-up or connect gives up, if one is under way.
bool callback_deadline(const callback_channel* channel, callback_clock::time_point* when);
// Advances the channel after poll (revents 0 when poll timed out). False when
// the channel has failed: while opening (the RPC creation error is set) or,
// once ready, because the client closed it or it is in error.
bool callback_service(callback_channel* channel, short revents);

// Encodes a call of procedure 1 with the record and appends it to the queue;
// a large queue is written at once. A counted record counts against the
// bound: it is refused when counted records already queued and it would
// pass the bound together (one record alone always goes). False when it is
// refused or the socket is in error: the client must be dropped.
bool callback_queue(callback_channel* channel, const nalo_data& record, bool counted, std::size_t bound);
// The bytes of one queued call: record mark, call header of procedure 1 of
// (prognum, 1) with null credentials, the record. The size is 0 when the
// record cannot be sent (name too long, over 2 GB).
std::size_t callback_call_size(const nalo_data& record);
bool callback_encode_call(unsigned char* out, std::size_t size, std::uint32_t xid, std::uint32_t prognum,
                          const nalo_data& record);
// Writes what the socket takes. False when the socket is in error.
bool callback_flush(callback_channel* channel);
// Bytes not yet written, all and those of counted records.
std::size_t callback_pending(const callback_channel* channel);
std::size_t callback_counted(const callback_channel* channel);
// False when the channel failed or its client closed it (checked at once).
bool callback_alive(callback_channel* channel);
