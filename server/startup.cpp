// Start-up of the server process and its service loop.
//
// The loop replaces the RPC library's own svc_run: it polls the service
// sockets, the clients' call-back channels and a wake pipe written by the
// timer and termination signals, and runs the due ticks and a requested
// termination between requests, so no RPC work ever happens inside a signal
// handler and no peer can hold the loop: service connections are read
// without blocking and call-backs are queued (callback.cpp).
#include <fcntl.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/config_lib.h"
#include "config/setup_layout.h"
#include "devices/antenna/ant_lib.h"
#include "devices/dsp/dsp_lib.h"
#include "maps/maps_messages.h"
#include "maps/mpj_projection.h"
#include "maps/rsg.h"
#include "server/service_tcp.h"
#include "server/server.h"
#include "services/processes.h"
#include "services/signals.h"
#include "services/timers.h"
#include "shared_state/menu_files.h"
#include "shared_state/message_sink.h"
#include "shared_state/share_map.h"
#include "structures/misc_lib.h"

char g_menu_dir[160];
DspState* g_dsp_state = nullptr;
unsigned char g_font_table[524];
unsigned char reply_buffer[REPLY_BUFFER_SIZE];

namespace {

int g_wake[2] = {-1, -1};

std::atomic<int> g_ticks_due{0};
static_assert(std::atomic<int>::is_always_lock_free);

// SIGALRM: only mark the tick due and wake the loop.
void server_alarm(int) {
    int saved = errno;
    g_ticks_due.fetch_add(1, std::memory_order_relaxed);
    char b = 't';
    ssize_t w = write(g_wake[1], &b, 1);
    (void)w;
    errno = saved;
}

bool make_wake_pipe() {
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    return true;
}

// One pass: due ticks and a termination request, then a poll of the wake
// pipe, the service sockets and the call-back channels, the requests, the
// channels, and at last the queues the requests and ticks filled. The TCP
// service connections are the server's own (service_tcp.cpp); the library
// serves only the UDP socket.
[[noreturn]] void service_loop() {
    std::vector<pollfd> fds;
    std::vector<client_poll> polled;
    for (;;) {
        int due = g_ticks_due.exchange(0);
        for (int i = 0; i < due; ++i) server_tick();
        if (due > 0) service_tcp_tick();
        if (int sig = take_pending_termination()) finish_termination(sig);
        flush_clients();

        fds.clear();
        polled.clear();
        fds.push_back({g_wake[0], POLLIN, 0});
        for (int i = 0; i < svc_max_pollfd; ++i)
            if (svc_pollfd[i].fd >= 0) fds.push_back({svc_pollfd[i].fd, svc_pollfd[i].events, 0});
        std::size_t library_end = fds.size();
        // Connections whose clients caught up run the calls they hold here.
        std::size_t tcp_count = service_tcp_pollfds(fds);
        flush_clients();
        std::size_t service_end = fds.size();
        add_client_pollfds(fds, polled);
        int n = poll(fds.data(), fds.size(), client_poll_timeout_ms());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            char sink[64];
            while (read(g_wake[0], sink, sizeof sink) > 0) {
            }
        }
        int ready = 0;
        for (std::size_t i = 1; i < library_end; ++i)
            if (fds[i].revents) ++ready;
        if (ready > 0) svc_getreq_poll(fds.data() + 1, ready);
        service_tcp_serve(fds.data() + library_end, tcp_count);
        serve_clients(fds.data() + service_end, polled);
        flush_clients();
    }
    std::fprintf(stderr, "svc_run returned\n");
    std::exit(1);
}

}  // namespace

void bind_library_domains() {
    AntLibMessagesInit();
    config_lib_init();
    DspLibMessagesInit();
    mpj_lib_init();
    MapsMessagesInit();
    misc_lib_init();
    share_lib_init();
    user_lib_init();
    RsgMessagesInit();
}

void server_main() {
    std::setlocale(LC_ALL, "");
    bind_library_domains();
    g_registered = 0;
    g_in_dispatch = 0;

    status_code st = share_map_with_callbacks(nullptr);
    if (st != STATUS_OK) {
        signal_message0(st);
        std::exit(1);
    }
    const unsigned char* setup = share_setup();
    process_slot* self = share_process_slot(share_layout::SERVER_SLOT);

    signal_setup(server_message_hook, "NALO_SERVER");
    set_fatal_signal_cleanup(nalo_fatal_cleanup);
    set_exit_signal_speak(setup[setup_layout::MISC_OFFSET + setup_layout::MISC_LSAY_FATAL_ERRORS]);
    if (!make_wake_pipe()) {
        signal_message0(errno_status(errno, 1, "main(pipe())"));
        std::exit(1);
    }
    signal_defer_termination(g_wake[1]);

    self->pid = static_cast<std::int32_t>(getpid());
    if (std::atexit(server_exit_handler) != 0) signal_message0(errno_status(errno, 1, "main(atexit())"));

    const char* menu = std::getenv("NALO_MENU");
    if (!menu) {
        signal_message(0x6B004A, 1, "NALO_MENU");
        std::exit(1);
    }
    // Never a cut prefix: no handler may build a path in another directory.
    if (menu_dir(g_menu_dir) != STATUS_OK) std::exit(1);

    auto priority = setup_layout::read_field<std::int16_t>(setup, setup_layout::MISC_OFFSET + setup_layout::MISC_IPRI_SERVER);
    st = mvl_setpriority(priority);
    if (st != STATUS_OK) signal_message0(st);

    if (share_system_mode() == 0) {
        st = AntLibInit(ANT_CLI);
        if (st != STATUS_OK) {
            signal_message0(st);
            self->state = PROCESS_STOPPED;
            std::exit(0);
        }
        g_dsp_state = DspInit(&st);
        if (!g_dsp_state) {
            signal_message0(st);
            self->state = PROCESS_STOPPED;
            std::exit(0);
        }
    }

    if (self->command != 1) {
        self->state = PROCESS_STOPPED;
        std::exit(0);
    }
    self->state = PROCESS_RUNNING;

    // A scratch screen loads the fonts; their table is what "SITE FONTLIST" sends.
    int unit = 0;
    st = rsg_create_image(0, nullptr, 10, 10, &unit);
    if (st == STATUS_OK) {
        RsgFontTable table;
        RsgGetFontTable(unit, &table);
        std::memcpy(g_font_table, &table, sizeof g_font_table);
        RsgDeleteScreen(unit);
    } else {
        signal_message0(st);
        std::memset(g_font_table, 0, sizeof g_font_table);
    }

    init_client_table(setup_layout::read_field<std::int32_t>(setup, setup_layout::SITE_OFFSET + setup_layout::SITE_IMAX_CLIENTS));

    pmap_unset(NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION);
    // Service connections are read without blocking, records of any number
    // of fragments up to the largest nalo_data (service_tcp.cpp).
    std::uint16_t tcp_port = 0;
    int tcp = service_tcp_listen(&tcp_port);
    if (tcp < 0) {
        std::fprintf(stderr, "cannot create tcp service.\n");
        std::exit(1);
    }
    if (!pmap_set(NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, IPPROTO_TCP, tcp_port)) {
        std::fprintf(stderr, "unable to register (NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, tcp).\n");
        std::exit(1);
    }
    SVCXPRT* udp = svcudp_create(RPC_ANYSOCK);
    if (!udp) {
        std::fprintf(stderr, "cannot create udp service.\n");
    } else if (!svc_register(udp, NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, server_dispatch, IPPROTO_UDP)) {
        std::fprintf(stderr, "unable to register (NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, udp).\n");
    }
    // Poll may report a datagram that is gone by the time the library reads
    // it (bad checksum); a blocking read would wait.
    if (udp) {
        int flags = fcntl(udp->xp_fd, F_GETFL);
        if (flags >= 0) fcntl(udp->xp_fd, F_SETFL, flags | O_NONBLOCK);
    }
    g_registered = 1;
    schedule_cbf(server_alarm, TICK_MS);
    service_loop();
}
