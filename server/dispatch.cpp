// The RPC service routine of program 300644 version 1, on TCP and UDP.
//
// Procedures: 0 null, 1 packet (one-way), 2 hand out a call-back number,
// 3 slot of the caller, 5 overall system status; 4 and above 5 refused.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "server/callback.h"
#include "server/service_tcp.h"
#include "server/router.h"
#include "server/server.h"
#include "shared_state/status_area.h"

// Serves the calls of the program: arguments are decoded, the client table is asked or changed,
// and a result is sent before the decoded arguments are freed. A packet gets no RPC result; what
// it asks for is answered through route_packet over the client's call-back channel. g_caller is
// shared with the client table, whose find_client matches on it, so take_caller_address must run
// before any look-up that depends on the caller.
char g_caller[64];
volatile std::uint16_t g_in_dispatch = 0;

namespace {

// g_caller is emptied first, so a transport without an address, or with another address family,
// leaves an empty string and not the previous caller's address.
void take_caller_address(SVCXPRT* transport) {
    g_caller[0] = '\0';
    const netbuf* nb = svc_getrpccaller(transport);
    if (!nb || !nb->buf) return;
    const auto* sa = static_cast<const sockaddr*>(nb->buf);
    if (sa->sa_family == AF_INET) {
        const auto* sin = static_cast<const sockaddr_in*>(nb->buf);
        inet_ntop(AF_INET, &sin->sin_addr, g_caller, sizeof g_caller);
    } else if (sa->sa_family == AF_INET6) {
        const auto* sin6 = static_cast<const sockaddr_in6*>(nb->buf);
        // A mapped IPv4 address is written in its dotted form, from the last 4 of its 16 bytes.
        // The same client then has one spelling in the table, whichever kind of socket it came
        // through.
        if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr))
            inet_ntop(AF_INET, reinterpret_cast<const unsigned char*>(&sin6->sin6_addr) + 12, g_caller,
                      sizeof g_caller);
        else
            inet_ntop(AF_INET6, &sin6->sin6_addr, g_caller, sizeof g_caller);
    }
}

template <class T>
bool get_args(SVCXPRT* transport, xdrproc_t filter, T* args) {
    // XDR decoding allocates where it finds null pointers, so the struct must be zero before the
    // filter runs. Zeros also make the release after a failed decode possible.
    std::memset(args, 0, sizeof *args);
    if (svc_getargs(transport, filter, reinterpret_cast<caddr_t>(args))) return true;
    svcerr_decode(transport);
    std::printf("DEC\n");
    std::fflush(stdout);
    // Whatever the filter allocated before it failed is released again.
    svc_freeargs(transport, filter, reinterpret_cast<caddr_t>(args));
    return false;
}

template <class T>
void free_args(SVCXPRT* transport, xdrproc_t filter, T* args) {
    if (!svc_freeargs(transport, filter, reinterpret_cast<caddr_t>(args))) {
        std::printf("UNABLE TO FREE ARGS\n");
        std::fflush(stdout);
    }
}

template <class T>
void send_reply(SVCXPRT* transport, xdrproc_t filter, T* result) {
    if (!svc_sendreply(transport, filter, reinterpret_cast<caddr_t>(result))) {
        std::printf("ERROR \n");
        std::fflush(stdout);
        svcerr_systemerr(transport);
    }
}

void packet(SVCXPRT* transport) {
    const auto filter = reinterpret_cast<xdrproc_t>(xdr_nalo_data);
    nalo_data record;
    if (!get_args(transport, filter, &record)) return;
    take_caller_address(transport);
    int slot = -1;
    bool route = false;
    switch (record.type) {
        case NALO_PACKET_CONNECT: {
            drop_client(g_caller, record.prognum);
            // The look-up and connect finish from the service loop; answers
            // routed now wait in the channel's queue.
            callback_channel* handle = callback_open(g_caller, record.prognum);
            if (!handle) {
                clnt_pcreateerror(g_caller);
                std::printf("error\n");
                std::fflush(stdout);
                break;
            }
            slot = add_client(g_caller, record.prognum, handle);
            route = slot >= 0;
            break;
        }
        case NALO_PACKET_DATA:
            slot = find_client(record.prognum);
            route = slot >= 0;
            break;
        case NALO_PACKET_DISCONNECT:
            drop_client(g_caller, record.prognum);
            break;
        default:
            break;
    }
    if (route) {
        // The client is slowed through the connection its packets come on.
        std::uint64_t source = service_tcp_source(transport);
        note_client_source(slot, source);
        set_answering_slot(source ? slot : -1);
        // 4 x count - 128, in 64 bits: a short record gives a negative length.
        long long length = 4LL * record.count - PACKET_HEAD_BYTES;
        const std::uint32_t* words = record.data;
        static const std::uint32_t empty[PACKET_HEAD_WORDS] = {};
        if (record.count < PACKET_HEAD_WORDS) words = empty;
        route_packet(slot, words, words + 16, words + PACKET_HEAD_WORDS, static_cast<int>(length));
        set_answering_slot(-1);
    }
    free_args(transport, filter, &record);
}

}  // namespace

void server_dispatch(struct svc_req* request, SVCXPRT* transport) {
    g_in_dispatch = 1;
    const auto short_filter = reinterpret_cast<xdrproc_t>(xdr_nalo_short);
    switch (request->rq_proc) {
        case 0:
            send_reply(transport, reinterpret_cast<xdrproc_t>(xdr_void), static_cast<char*>(nullptr));
            break;
        case 1:
            packet(transport);
            break;
        case 2: {
            nalo_short arg;
            if (!get_args(transport, short_filter, &arg)) break;
            take_caller_address(transport);
            nalo_short result{};
            result.name = g_caller;
            result.number = hand_out_prognum(&result.value);
            send_reply(transport, short_filter, &result);
            free_args(transport, short_filter, &arg);
            break;
        }
        case 3: {
            nalo_short arg;
            if (!get_args(transport, short_filter, &arg)) break;
            take_caller_address(transport);
            int slot = find_client(arg.number);
            send_reply(transport, reinterpret_cast<xdrproc_t>(xdr_int), &slot);
            free_args(transport, short_filter, &arg);
            break;
        }
        case 5: {
            nalo_short arg;
            if (!get_args(transport, short_filter, &arg)) break;
            int status = system_status();
            send_reply(transport, reinterpret_cast<xdrproc_t>(xdr_int), &status);
            free_args(transport, short_filter, &arg);
            break;
        }
        default:
            svcerr_noproc(transport);
            std::printf("NO SEL\n");
            std::fflush(stdout);
            break;
    }
    g_in_dispatch = 0;
}
