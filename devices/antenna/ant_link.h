// Antenna service start, link processes, export link, framed writes and
// the antenna log queue.
//
// The antenna service ("sant", a "STRT" client on a new segment) fills the
// antenna segment with AntStartService and starts the processes that talk
// to the antenna, each from NALO_BIN by absolute path as a daemon, never
// through a shell; each reports its start status in the segment. The link
// is a local device or line (interface type 0), none (1), the export link
// to a remote antenna export server (2) or a framed network link (3).
//
// Per process: the export link's last packet and what of it is still
// undelivered. The log queue is guarded by lock 0x50004, the command
// records by 0x50002; the simulated queues need no lock.
#pragma once

#include <cstdint>

#include "devices/antenna/ant_cluster.h"
#include "services/status.h"

constexpr status_code ANT_HOST_UNKNOWN = 0x6B0029;      // resolution of the export host
constexpr status_code ANT_NET_DOWN = 0x6B002A;          // network down or unreachable, time-out
constexpr status_code ANT_CONNECT_REFUSED = 0x6B002B;   // no server
constexpr status_code ANT_ENV_MISSING = 0x6B004A;       // "Environment variable '%s' not defined"

// Frames of the framed network link: a 16-byte header, then the data.
constexpr int ANT_FRAME_HEADER_BYTES = 16;
constexpr int ANT_FRAME_MAX = 9999;  // the header's four digits
// Longest log line, and of a program path built from NALO_BIN.
constexpr int ANT_LOG_LINE_MAX = 180;
constexpr int ANT_PROGRAM_PATH_MAX = 256;
// Longest packet the export server may send (setup texts and command
// batches are a few kilobytes).
constexpr std::int32_t ANT_EXPORT_PACKET_LIMIT = 256 * 1024;
constexpr int ANT_EXPORT_TIMEOUT_MS_DEFAULT = 5000;
// Bit of the export link among the command consumers.
constexpr std::uint32_t ANT_EXPORT_CONSUMER = 0x80000000u;

status_code AntStartService(std::uint32_t flags);
status_code AntStartLink(const char* directory, ant_link_start* record, int channel);
status_code iAntOpenSocket(int* socket);
// Moves the unread bytes to the front and appends new link bytes; returns
// the number appended. A lost link ends the process with status 1.
int iSocketReadAndKeepalive(int socket, std::uint8_t* buffer, int* position, int* count, int capacity);
int AntLinkWrite(int socket, const std::uint8_t* bytes, int length, const char* name, std::uint32_t word);
int AntWriteFramed(int socket, const std::uint8_t* bytes, int length, const char* name, std::uint32_t word);
int AntFrameIsBinary(const std::uint8_t* bytes, int length);
int AntFrameIsText(const std::uint8_t* bytes, int length);
std::uint32_t AntPacketWord14(const std::uint8_t* packet, int format);
void AntGetLinkLog(std::uint8_t* buffer, int capacity, int* length);

// buffer holds ANT_LOG_LINE_MAX + 1 bytes; time (may be null) receives the
// stamp of the line.
void AntLogFormat(char* buffer, const char* text, ymds_time* time, std::uint32_t flags);
void AntLogQueue(const char* text);
void AntLog(const char* text);
void AntLogPacket(const char* label, const std::uint8_t* bytes, int count);
int AntLogStatus(status_code status, int count, const message_value* values);
void AntLogLastTime(ymds_time* time);

// Deadline of the export greeting, the "Setup" reply, a packet begun in
// the keep-alive loop, and of the connect.
void AntSetExportTimeout(int milliseconds);

namespace ant_detail {
// The program path NALO_BIN/name; 1, or the failure (unset variable, too
// long a path).
status_code program_path(const char* directory, const char* name, char* out, std::size_t size);
// Starts directory/program as a daemon with the argument after clearing
// *start, and waits for *start to turn non-zero: 101 pauses of 50 ms.
status_code start_daemon(const char* directory, const char* program, const char* argument,
                         volatile std::int32_t* start);
}  // namespace ant_detail
