// The server process: its client table, the sending of answers, the
// 2,500 ms tick and the exit handler. Every handler answers through
// request_to_client / reply_to_client; nothing else writes to clients.
//
// All of this is process-global and used by one thread. The tick never runs
// while a request is being handled: the timer signal only marks it due and
// the service loop runs it between requests (startup.cpp).
#pragma once

#include <poll.h>
#include <rpc/rpc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/status.h"
#include "structures/nalo_rpc.h"

struct DspState;
struct callback_channel;
struct RsgFontTable;

constexpr int MAX_CLIENTS = 30;
constexpr std::uint32_t FIRST_CALLBACK_PROGNUM = 0x40000000;
constexpr std::uint32_t LAST_CALLBACK_PROGNUM = 0x40000020;
constexpr int TICK_MS = 2500;
constexpr int SILENCE_CHECK_MS = 30000;
constexpr int MAX_MISSED_CHECKS = 3;
constexpr std::size_t REPLY_BUFFER_SIZE = 120000;
constexpr int REPLY_TEXT_MAX = 63;

struct ClientSlot {
    char host[52];          // dotted-decimal address; first byte 0 when free
    std::uint32_t prognum;  // call-back program number; 0 when free
    callback_channel* handle;  // call-back channel to (host, prognum, 1, TCP)
    std::uint16_t missed;   // missed silence checks
    std::uint64_t source;   // service connection its packets come on; 0: UDP, cannot be slowed
};

// Flow control: a service connection is no longer read while a client whose
// packets come on it has more unwritten answer bytes than the high mark, and
// is read again once every such client is below the low mark.
constexpr std::size_t CLIENT_QUEUE_HIGH = 128 * 1024;
constexpr std::size_t CLIENT_QUEUE_LOW = 32 * 1024;

// Server-wide state (one instance).
extern int g_slot_count;
extern int g_active_count;
extern std::uint32_t g_next_prognum;
extern int g_tick_total;
extern volatile std::uint16_t g_in_dispatch;
extern std::uint16_t g_registered;
extern std::uint16_t g_debug;
extern char g_menu_dir[160];
extern char g_caller[64];
extern DspState* g_dsp_state;
extern unsigned char g_font_table[524];
extern unsigned char reply_buffer[REPLY_BUFFER_SIZE];
extern ClientSlot g_clients[MAX_CLIENTS];

// The version word that ends every text the server sends ("9.00.0").
const std::string& server_version_word();

// Client table.
void init_client_table(int imax_clients);
int next_client();
int find_client(std::uint32_t prognum);
void drop_client(const char* host, std::uint32_t prognum);
void drop_all_clients();
// Puts a connecting client into the lowest free slot; a full table first
// frees the slots of clients that are gone. Closes the channel and returns
// -1 when no slot is free. A null channel makes a slot that sends nothing.
int add_client(const char* host, std::uint32_t prognum, callback_channel* handle);
// Procedure 2: the number handed out and the size word (negative when full).
std::uint32_t hand_out_prognum(std::int32_t* size_word);
// Sending.
// Builds the words of an outgoing packet: the text with the version word,
// cut to 63 characters, then the payload rounded up to whole words.
void compose_packet(const char* text, const void* payload, int size, std::vector<std::uint32_t>& words);
// The words of the last send; they stay allocated until the next send.
const std::vector<std::uint32_t>& outgoing_words();
// Called with the slot and words of every composed packet (tests record
// them); null for none.
using packet_observer = void (*)(int slot, const std::vector<std::uint32_t>& words);
void set_packet_observer(packet_observer observer);
int request_to_client(int slot, const char* text, const char* text2, const void* payload, int size);
int reply_to_client(int slot, const char* text);

// The service loop's side of the call-back channels: what to poll, how long
// until a look-up or connect gives up, what to do with poll's answer, and
// the writing of queues filled by a request or the tick.
struct client_poll {
    int slot;
    const callback_channel* channel;
};
void add_client_pollfds(std::vector<pollfd>& fds, std::vector<client_poll>& polled);
int client_poll_timeout_ms();
void serve_clients(const pollfd* fds, const std::vector<client_poll>& polled);
void flush_clients();
// Writes what dropped clients' channels still hold, for at most the short
// time each is given (at exit).
void drain_clients();

// The service connection (0 for UDP) the slot's packets come on.
void note_client_source(int slot, std::uint64_t source);
// The slot whose own packet is being routed (-1: none): its answers are
// slowed by flow control instead of counting against its bound.
void set_answering_slot(int slot);
// True when a client whose packets come on the source has more than mark
// bytes of answers unwritten.
bool clients_behind(std::uint64_t source, std::size_t mark);

// RPC service routine of program 300644 version 1.
void server_dispatch(struct svc_req* request, SVCXPRT* transport);

void server_tick();
void server_exit_handler();
void bind_library_domains();

// main() of the server; never returns.
[[noreturn]] void server_main();
