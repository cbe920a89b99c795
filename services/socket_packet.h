// Packet framing of the suite's TCP links.
//
// The signal-processor link and the antenna links carry socket_packets: the
// body length as eight ASCII decimal digits ("%08d"), then the body. This
// file writes and reads such packets, interprets acknowledgement bodies
// ("Ack" for success, the peer's error text after a '|' for failure) and
// keeps the host's system identification for the process.
//
// A packet is written and read whole or not at all: short sends and short
// receives are continued until the packet is complete, and a reader's
// time-out is one deadline for the whole packet, so a peer that trickles
// bytes cannot hold the caller for longer than the time-out. Sends never
// raise SIGPIPE; a gone peer is a failed send (EPIPE). The peer chooses the
// length, so every read is capped (SOCKET_PACKET_DEFAULT_LIMIT unless the
// link passes its own) and a longer packet is refused with 0x6B0041 before
// anything is allocated.
//
// A packet abandoned half way (time-out, refused length, closed peer) leaves
// the stream out of step; the link must be closed and opened again.
//
// One thread; a socket is used by one caller at a time. Process-wide state:
// the cached system name record only.
#pragma once

#include <sys/utsname.h>

#include <cstdint>

#include "services/status.h"

constexpr status_code SOCKET_NACK = 0x6B0003;      // "" with the peer's text as argument
constexpr status_code SOCKET_TIMEOUT = 0x6B001E;   // "Device Timeout"
constexpr status_code SOCKET_OVERSIZE = 0x6B0041;  // "Packet overflow '%s'"
constexpr status_code SOCKET_TRACE = 0x6B0066;     // "%s"

constexpr int SOCKET_HEADER_BYTES = 8;
// Largest length the header's eight digits can carry.
constexpr std::int32_t SOCKET_PACKET_MAX = 99999999;
// What one packet may allocate unless the link says otherwise. The links'
// real bodies (setup and calibration texts, greetings, antenna command
// batches) are tens of kilobytes at most.
constexpr std::int32_t SOCKET_PACKET_DEFAULT_LIMIT = 1 << 20;
// Bytes of the body shown by a trace line.
constexpr int SOCKET_TRACE_BYTES = 50;

static_assert(sizeof(utsname) == 390, "the system name record is 390 bytes");

// One packet of length bytes. With debug, the trace line goes first.
// Returns 1, or the errno status with "WriteSocketData1()" (EINVAL for a
// negative length or a null buffer, EMSGSIZE above SOCKET_PACKET_MAX).
status_code WriteSocketData1(int socket, const void* buffer, std::int32_t length, std::uint8_t debug);
// WriteSocketData1 of text and its terminating NUL.
status_code WriteSocketString(int socket, const char* text, std::uint8_t debug);
// One packet whose body is buffer 1 followed by buffer 2; the errno status
// carries "WriteSocketData2()".
status_code WriteSocketData2(int socket, const void* buffer1, std::int32_t length1, const void* buffer2,
                             std::int32_t length2, std::uint8_t debug);

// Reads one packet. timeout_ms 0 waits without limit; otherwise the whole
// packet must arrive within timeout_ms, else *timed_out is set. Returns the
// body in memory from malloc that the caller frees (one NUL byte follows the
// body, not counted in *length), or null: the failure is reported when a
// system call failed or the length is above limit, silently for a short or
// unreadable header. *peer receives the peer's IPv4 address as it stands in
// s_addr (network byte order; the first four address bytes for IPv6, 0 for
// other families). length, peer and timed_out may be null.
void* ReadSocketPacketUdp(int socket, std::int32_t* length, std::uint8_t debug, std::uint32_t* peer,
                          std::uint32_t timeout_ms, std::uint8_t* timed_out,
                          std::int32_t limit = SOCKET_PACKET_DEFAULT_LIMIT);
void* ReadSocketPacket(int socket, std::int32_t* length, std::uint8_t debug, std::uint32_t timeout_ms,
                       std::uint8_t* timed_out, std::int32_t limit = SOCKET_PACKET_DEFAULT_LIMIT);

// 1 for a body beginning "Ack"; SOCKET_NACK with the bytes after the first
// '|' as its argument text; SOCKET_TIMEOUT for a missing body, one of 2
// bytes or fewer, or one with neither.
status_code CheckSocketAck(const void* body, std::int32_t length);
// Reads one packet (a time-out gives SOCKET_TIMEOUT) and checks it.
status_code ReadSocketAck(int socket, std::uint8_t debug, std::uint32_t timeout_ms,
                          std::int32_t limit = SOCKET_PACKET_DEFAULT_LIMIT);

// Reports "NAME LENGTH bytes:" (or "NAME LENGTH/SECOND bytes:" when second
// is not -1) followed by at most SOCKET_TRACE_BYTES body bytes, those
// outside 32-126 shown as '.', as SOCKET_TRACE.
void socket_trace(const char* name, const void* body, std::int32_t length, std::int32_t second);

// The system name record, fetched once per process (a failed fetch is tried
// again on the next call). out (may be null) receives a copy, zeroed on
// failure. Returns 1 or the errno status with "uname()".
status_code cached_uname(utsname* out);
