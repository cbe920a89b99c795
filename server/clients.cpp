// The client table and the sending of answers to clients' call-back
// programs.
//
// A slot holds one operator client: its address as the server saw it on the
// connect, its call-back program number and its call-back channel
// (callback.cpp). A send encodes the whole call into the channel's queue and
// returns; the service loop writes the queues when their sockets take bytes
// and advances channels still being opened.
//
// A client that reads slowly is slowed, not dropped: while its queue is
// above the high mark the service connection its packets come on is not
// read (service_tcp.cpp), so the answers to its own packets never pile up
// further than one request's worth. What it cannot be slowed for counts
// against a bound: sends it did not ask for (broadcasts, answers to other
// clients' packets), and everything to a client whose packets come over
// UDP. A client is dropped when its channel fails or is closed, when the
// silence check drops it, or when a counted send would pass its bound.
// A client dropped in good order keeps its channel for a short while, so
// what was queued before (the "SITE DISCONNECT" of the disconnect sequence
// and of the exit) still reaches a reading client.
#include <rpc/rpc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/callback.h"
#include "server/server.h"
#include "services/strings.h"

int g_slot_count = 0;
int g_active_count = 0;
std::uint32_t g_next_prognum = FIRST_CALLBACK_PROGNUM;
ClientSlot g_clients[MAX_CLIENTS];

namespace {

using namespace std::chrono_literals;

// Counted bytes a client over TCP may have waiting: broadcasts for a reader
// that never reads. A client under flow control stays far below it.
constexpr std::size_t TCP_COUNTED_BOUND = 2 * 1024 * 1024;
// A client over UDP cannot be slowed: a few reply buffers.
constexpr std::size_t UDP_BOUND = 4 * (REPLY_BUFFER_SIZE + 256);
// How long a dropped client's channel may go on writing what was queued.
constexpr auto DRAIN_TIME = 1000ms;

int g_cursor = 0;
int g_answering = -1;  // the slot whose own TCP packet is being routed
std::vector<std::uint32_t> g_outgoing;  // words of the last send, kept until the next
packet_observer g_observer = nullptr;

struct draining_channel {
    callback_channel* channel;
    callback_clock::time_point until;
};
std::vector<draining_channel> g_draining;

// Channels of clients dropped in good order write out what they hold.
void release_channel(callback_channel* c) {
    if (!c) return;
    if (callback_status(c) == callback_state::failed || callback_pending(c) == 0) return callback_close(c);
    g_draining.push_back({c, callback_clock::now() + DRAIN_TIME});
}

void free_slot(ClientSlot& s) {
    release_channel(s.handle);
    s = ClientSlot{};
}

// For a client whose channel failed or that will not take its answers.
void close_slot(ClientSlot& s) {
    callback_close(s.handle);
    s = ClientSlot{};
    --g_active_count;
}


// A connect whose call-back could not be reached, as the handle creation
// would have reported it.
void report_unreachable(const ClientSlot& s) {
    clnt_pcreateerror(s.host);
    std::printf("error\n");
    std::fflush(stdout);
}

// Frees the slots whose call-back channel failed or was closed by its client.
void drop_dead_clients() {
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        if (s.prognum != 0 && s.handle && !callback_alive(s.handle)) close_slot(s);
    }
}
}  // namespace

// The built-in version with its minor part widened to two digits (only when
// the point is the second character), then ".0".
const std::string& server_version_word() {
    static const std::string word = [] {
        const char* built_in = "9.0";
        std::string v;
        for (const char* p = built_in; *p; ++p) {
            v += *p;
            if (p == built_in + 1 && *p == '.' && std::strlen(built_in) == 3) v += '0';
        }
        return v + ".0";
    }();
    return word;
}

void init_client_table(int imax_clients) {
    for (auto& s : g_clients) {
        callback_close(s.handle);
        s = ClientSlot{};
    }
    for (auto& d : g_draining) callback_close(d.channel);
    g_draining.clear();
    g_answering = -1;
    g_slot_count = imax_clients < 1 ? 1 : imax_clients > MAX_CLIENTS ? MAX_CLIENTS : imax_clients;
    g_active_count = 0;
    g_cursor = 0;
}

int next_client() {
    while (g_cursor < g_slot_count) {
        int i = g_cursor++;
        if (g_clients[i].prognum != 0) return i;
    }
    g_cursor = 0;
    return -1;
}

int find_client(std::uint32_t prognum) {
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        if (s.prognum != 0 && s.prognum == prognum && std::strcmp(s.host, g_caller) == 0) {
            s.missed = 0;
            return i;
        }
    }
    return -1;
}

void drop_client(const char* host, std::uint32_t prognum) {
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        if (s.prognum != 0 && s.prognum == prognum && std::strcmp(s.host, host) == 0) {
            free_slot(s);
            --g_active_count;
            return;
        }
    }
}

void drop_all_clients() {
    g_active_count = 0;
    for (int i = 0; i < g_slot_count; ++i)
        if (g_clients[i].prognum != 0) free_slot(g_clients[i]);
}

int add_client(const char* host, std::uint32_t prognum, callback_channel* handle) {
    // A full table first gives up the slots of clients that are gone.
    if (g_active_count >= g_slot_count) drop_dead_clients();
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        if (s.prognum != 0) continue;
        std::snprintf(s.host, sizeof s.host, "%s", host);
        s.prognum = prognum;
        s.handle = handle;
        s.missed = 0;
        ++g_active_count;
        return i;
    }
    callback_close(handle);
    return -1;
}

std::uint32_t hand_out_prognum(std::int32_t* size_word) {
    *size_word = g_active_count < g_slot_count ? g_slot_count : -g_slot_count;
    std::uint32_t number = g_next_prognum;
    if (number > LAST_CALLBACK_PROGNUM) {
        number = FIRST_CALLBACK_PROGNUM;
        g_next_prognum = FIRST_CALLBACK_PROGNUM + 1;
    } else {
        g_next_prognum = number + 1;
    }
    return number;
}

void compose_packet(const char* text, const void* payload, int size, std::vector<std::uint32_t>& words) {
    std::string composed = std::string(text) + " " + server_version_word();
    if (size < 0) size = 0;
    std::size_t count = ((static_cast<std::size_t>(size) + 131) & ~std::size_t{3}) / 4;
    words.assign(count, 0);
    const char* cut = trim_copy_static(composed.c_str(), REPLY_TEXT_MAX);
    string_to_words(words.data(), cut, REPLY_TEXT_MAX);
    if (size > 0 && payload)
        std::memcpy(reinterpret_cast<unsigned char*>(words.data()) + PACKET_HEAD_BYTES, payload,
                    static_cast<std::size_t>(size));
}

const std::vector<std::uint32_t>& outgoing_words() { return g_outgoing; }

void set_packet_observer(packet_observer observer) { g_observer = observer; }

int request_to_client(int slot, const char* text, const char*, const void* payload, int size) {
    if (!text || !*text || slot < 0 || slot >= g_slot_count || g_clients[slot].prognum == 0) return 0;
    ClientSlot& s = g_clients[slot];
    g_outgoing.clear();
    g_outgoing.shrink_to_fit();
    if (g_debug)
        std::fprintf(stderr, "request_to_client called with '%s', to client#%d, size:%d\n", text, slot, size);
    if (size % 4 != 0) std::fprintf(stderr, "Warning: request_to_client called with size not divisible by 4.\n");
    compose_packet(text, payload, size, g_outgoing);
    if (g_observer) g_observer(slot, g_outgoing);
    if (!s.handle) return 0;
    nalo_data out{};
    out.name = s.host;
    out.prognum = s.prognum;
    out.type = NALO_PACKET_SERVER;
    out.count = static_cast<std::uint32_t>(g_outgoing.size());
    out.data = g_outgoing.data();
    bool counted = slot != g_answering || s.source == 0;
    if (callback_queue(s.handle, out, counted, s.source ? TCP_COUNTED_BOUND : UDP_BOUND)) return RPC_SUCCESS;
    // Past its bound, or its channel is in error.
    close_slot(s);
    return RPC_CANTSEND;
}

int reply_to_client(int slot, const char* text) { return request_to_client(slot, text, "", nullptr, 0); }

void note_client_source(int slot, std::uint64_t source) {
    if (slot >= 0 && slot < g_slot_count && g_clients[slot].prognum != 0) g_clients[slot].source = source;
}

void set_answering_slot(int slot) { g_answering = slot; }

bool clients_behind(std::uint64_t source, std::size_t mark) {
    for (int i = 0; i < g_slot_count; ++i) {
        const ClientSlot& s = g_clients[i];
        if (s.prognum != 0 && s.source == source && s.handle && callback_pending(s.handle) > mark) return true;
    }
    return false;
}

void add_client_pollfds(std::vector<pollfd>& fds, std::vector<client_poll>& polled) {
    for (int i = 0; i < g_slot_count; ++i) {
        const ClientSlot& s = g_clients[i];
        if (s.prognum == 0 || !s.handle) continue;
        pollfd p = callback_pollfd(s.handle);
        if (p.fd < 0) continue;
        fds.push_back(p);
        polled.push_back({i, s.handle});
    }
    for (const auto& d : g_draining) {
        pollfd p = callback_pollfd(d.channel);
        if (p.fd < 0) continue;
        fds.push_back(p);
        polled.push_back({-1, d.channel});
    }
}

int client_poll_timeout_ms() {
    bool any = false;
    callback_clock::time_point first{};
    auto consider = [&](callback_clock::time_point when) {
        if (!any || when < first) first = when;
        any = true;
    };
    for (int i = 0; i < g_slot_count; ++i) {
        const ClientSlot& s = g_clients[i];
        callback_clock::time_point when;
        if (s.prognum == 0 || !s.handle || !callback_deadline(s.handle, &when)) continue;
        consider(when);
    }
    for (const auto& d : g_draining) {
        callback_clock::time_point when;
        consider(callback_deadline(d.channel, &when) ? std::min(when, d.until) : d.until);
    }
    if (!any) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(first - callback_clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

namespace {
// Advances the draining channel; true when it is done (written out, failed
// or out of time) and has been closed.
bool drain_step(draining_channel& d, short revents, callback_clock::time_point now) {
    bool alive = callback_service(d.channel, revents);
    bool done = !alive || (callback_status(d.channel) == callback_state::ready && callback_pending(d.channel) == 0) ||
                now >= d.until;
    if (done) callback_close(d.channel);
    return done;
}

void serve_draining(const pollfd* fds, const std::vector<client_poll>& polled) {
    auto now = callback_clock::now();
    for (std::size_t k = 0; k < polled.size(); ++k) {
        if (polled[k].slot >= 0) continue;
        auto it = std::find_if(g_draining.begin(), g_draining.end(),
                               [&](const draining_channel& d) { return d.channel == polled[k].channel; });
        if (it == g_draining.end() || callback_pollfd(it->channel).fd != fds[k].fd) continue;
        if (drain_step(*it, fds[k].revents, now)) g_draining.erase(it);
    }
    // Those that ran out of time without an event.
    std::erase_if(g_draining, [&](draining_channel& d) { return now >= d.until && drain_step(d, 0, now); });
}
}  // namespace

void serve_clients(const pollfd* fds, const std::vector<client_poll>& polled) {
    for (std::size_t k = 0; k < polled.size(); ++k) {
        if (polled[k].slot < 0) continue;
        ClientSlot& s = g_clients[polled[k].slot];
        // The request just served may have dropped or replaced the slot.
        if (s.prognum == 0 || s.handle != polled[k].channel || callback_pollfd(s.handle).fd != fds[k].fd) continue;
        if (callback_service(s.handle, fds[k].revents)) continue;
        if (callback_status(s.handle) == callback_state::failed) report_unreachable(s);
        close_slot(s);
    }
    // Channels whose look-up or connect ran out of time without an event.
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        callback_clock::time_point when;
        if (s.prognum == 0 || !s.handle || !callback_deadline(s.handle, &when) || callback_clock::now() < when) continue;
        if (callback_service(s.handle, 0)) continue;
        report_unreachable(s);
        close_slot(s);
    }
    serve_draining(fds, polled);
}

void flush_clients() {
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        if (s.prognum == 0 || !s.handle || callback_pending(s.handle) == 0) continue;
        if (callback_flush(s.handle)) continue;
        close_slot(s);
    }
    auto now = callback_clock::now();
    std::erase_if(g_draining, [now](draining_channel& d) {
        if (!callback_flush(d.channel)) {
            callback_close(d.channel);
            return true;
        }
        return drain_step(d, 0, now);
    });
}

void drain_clients() {
    std::vector<pollfd> fds;
    std::vector<client_poll> polled;
    flush_clients();
    while (!g_draining.empty()) {
        fds.clear();
        polled.clear();
        for (const auto& d : g_draining) {
            pollfd p = callback_pollfd(d.channel);
            fds.push_back(p.fd >= 0 ? p : pollfd{-1, 0, 0});
            polled.push_back({-1, d.channel});
        }
        int n = poll(fds.data(), fds.size(), std::max(client_poll_timeout_ms(), 0));
        if (n < 0 && errno != EINTR) break;
        serve_draining(fds.data(), polled);
        flush_clients();
    }
}
