// The client table and the sending of answers to clients' call-back
// programs.
//
// A slot holds one operator client: its address as the server saw it on the
// connect, its call-back program number and its call-back channel
// (callback.cpp). A send encodes the whole call into the channel's queue and
// returns; the service loop writes the queues when their sockets take bytes
// and advances channels still being opened. A client whose channel fails,
// is closed by the client or falls more than its bound behind is dropped.
#include <rpc/rpc.h>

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
int g_cursor = 0;
std::vector<std::uint32_t> g_outgoing;  // words of the last send, kept until the next
packet_observer g_observer = nullptr;

void free_slot(ClientSlot& s) {
    callback_close(s.handle);
    s = ClientSlot{};
}

// drop_client for the slot itself (its host copied first: the drop clears it).
void drop_slot(const ClientSlot& s) {
    char host[sizeof s.host];
    std::memcpy(host, s.host, sizeof host);
    drop_client(host, s.prognum);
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
        if (s.prognum != 0 && s.handle && !callback_alive(s.handle)) {
            free_slot(s);
            --g_active_count;
        }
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
    for (auto& s : g_clients) free_slot(s);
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
    if (callback_queue(s.handle, out)) return RPC_SUCCESS;
    // Too far behind, or its channel is in error: dropped as a silent client.
    drop_slot(s);
    return RPC_CANTSEND;
}

int reply_to_client(int slot, const char* text) { return request_to_client(slot, text, "", nullptr, 0); }

void add_client_pollfds(std::vector<pollfd>& fds, std::vector<client_poll>& polled) {
    for (int i = 0; i < g_slot_count; ++i) {
        const ClientSlot& s = g_clients[i];
        if (s.prognum == 0 || !s.handle) continue;
        pollfd p = callback_pollfd(s.handle);
        if (p.fd < 0) continue;
        fds.push_back(p);
        polled.push_back({i, s.handle});
    }
}

int client_poll_timeout_ms() {
    bool any = false;
    callback_clock::time_point first{};
    for (int i = 0; i < g_slot_count; ++i) {
        const ClientSlot& s = g_clients[i];
        callback_clock::time_point when;
        if (s.prognum == 0 || !s.handle || !callback_deadline(s.handle, &when)) continue;
        if (!any || when < first) first = when;
        any = true;
    }
    if (!any) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(first - callback_clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

void serve_clients(const pollfd* fds, const std::vector<client_poll>& polled) {
    for (std::size_t k = 0; k < polled.size(); ++k) {
        ClientSlot& s = g_clients[polled[k].slot];
        // The request just served may have dropped or replaced the slot.
        if (s.prognum == 0 || s.handle != polled[k].channel) continue;
        if (callback_service(s.handle, fds[k].revents)) continue;
        if (callback_status(s.handle) == callback_state::failed) report_unreachable(s);
        drop_slot(s);
    }
    // Channels whose look-up or connect ran out of time without an event.
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        callback_clock::time_point when;
        if (s.prognum == 0 || !s.handle || !callback_deadline(s.handle, &when) || callback_clock::now() < when) continue;
        if (callback_service(s.handle, 0)) continue;
        report_unreachable(s);
        drop_slot(s);
    }
}

void flush_clients() {
    for (int i = 0; i < g_slot_count; ++i) {
        ClientSlot& s = g_clients[i];
        if (s.prognum == 0 || !s.handle || callback_pending(s.handle) == 0) continue;
        if (callback_flush(s.handle)) continue;
        drop_slot(s);
    }
}
