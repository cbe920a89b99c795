// Antenna service start, link processes, export link, framed writes, frame
// checks and the log queue (see ant_link.h).
//
// Process-wide state: the export link's pending packet and the deadline
// setting. Everything else lives in the antenna segment.
#include "devices/antenna/ant_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <locale.h>
#include <string>

#include "config/setup_fields.h"
#include "config/setup_files.h"
#include "devices/antenna/ant_bite.h"
#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_lib.h"
#include "devices/antenna/ant_link_bits.h"
#include "devices/antenna/ant_sim.h"
#include "devices/antenna/ant_status.h"
#include "services/angles.h"
#include "services/processes.h"
#include "services/sem.h"
#include "services/socket_packet.h"
#include "services/timers.h"
#include "services/times.h"

namespace {

// Deadline in milliseconds for the connect to the export server and for each packet read from it;
// AntSetExportTimeout changes it.
int g_export_timeout_ms = ANT_EXPORT_TIMEOUT_MS_DEFAULT;

// The export link's last packet and what of it is still to deliver.
struct export_state {
    // Null when nothing is pending. The buffer comes from ReadSocketPacket and is owned here until
    // deliver_pending has handed out its last byte and frees it.
    std::uint8_t* packet = nullptr;
    std::int32_t length = 0;
    std::int32_t offset = 0;
    // Owned here between AntCollectCommands and the write. The texts count as taken once
    // collected, so this buffer has to be kept until the socket accepts them.
    std::uint8_t* unsent = nullptr;  // collected commands waiting for room
    int unsent_length = 0;
};
export_state g_export;

AntCluster* seg() { return ant_detail::segment(); }

// A negative descriptor is skipped, so error paths may call this without a socket. A failed close
// is only reported and does not change the caller's status.
void close_reported(int fd, const char* where) {
    if (fd >= 0 && close(fd) != 0) signal_message0(errno_status(errno, 2, "%s", where));
}

// Folds the common connect errors into two antenna statuses, unreachable or timed out against
// refused; other errors keep their errno text.
status_code connect_errno(int err) {
    switch (err) {
        case ENETDOWN:
        case ENETUNREACH:
        case ETIMEDOUT: return ANT_NET_DOWN;
        case ENOENT:
        case ECONNREFUSED: return ANT_CONNECT_REFUSED;
        default: return errno_status(err, 2, "%s", "iAntOpenSocket()");
    }
}

// A connect bounded by the export deadline.
int connect_bounded(int fd, const sockaddr* address, socklen_t length) {
    // The original flags are kept so that the socket is blocking again after the connect, as the
    // packet reads and writes expect.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    int err = 0;
    if (connect(fd, address, length) != 0) {
        err = errno;
        // A non-blocking connect normally ends here with EINPROGRESS. Writability only says that
        // the attempt is over; the result is then fetched with SO_ERROR, which overwrites err with
        // 0 on success or the connect's own error.
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int r;
            do r = poll(&p, 1, g_export_timeout_ms);
            while (r < 0 && errno == EINTR);
            if (r == 0) {
                // poll reports a timeout by returning 0 without setting errno, so the code is
                // supplied here; connect_errno turns it into ANT_NET_DOWN.
                err = ETIMEDOUT;
            } else if (r < 0) {
                err = errno;
            } else {
                socklen_t l = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) err = errno;
            }
        }
    }
    fcntl(fd, F_SETFL, flags);
    return err;
}

// Spaces and control characters fail. An empty text passes, so callers that need a name have to
// test the length themselves.
bool all_graphic(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isgraph(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Device names of a local link: at most 159 graphic characters naming a
// path that exists.
status_code check_device(const ant_manual_setup& s, int channel) {
    // Interface type 0 needs an existing path on either channel; an empty name fails there because
    // stat refuses it. Type 3 needs 1 to 159 graphic characters on channel 0 only, and the name
    // need not exist as a path. Other types are not checked.
    const char* name = channel == 0 ? s.schannel1 : s.schannel2;
    const std::size_t n = strnlen(name, sizeof s.schannel1);
    if (s.iInterfaceType == 0) {
        struct stat st {};
        // strnlen admits a field filled to its last byte, so stat gets a terminated copy.
        if (n > 159 || !all_graphic(name, n) || stat(std::string(name, n).c_str(), &st) != 0) return ANT_BAD_DEVICE;
    } else if (s.iInterfaceType == 3 && channel == 0) {
        if (n < 1 || n > 159 || !all_graphic(name, n)) return ANT_BAD_DEVICE;
    }
    return STATUS_OK;
}

// Control formats matter only on a controlling host and run from 2 to 6, status formats from 1 to
// 6. On the second channel 0 is also accepted and means unused. For example, a first control
// format of 1 is refused while a first status format of 1 passes. The values are held unsigned, so
// a negative one turns huge and fails the upper bound.
status_code check_formats(const ant_manual_setup& s) {
    if (s.iInterfaceType != 0 && s.iInterfaceType != 3) return STATUS_OK;
    const unsigned c1 = s.icontrol_format, s1 = s.istatus_format, c2 = s.icontrol2_format, s2 = s.istatus2_format;
    if (s.lControllingHost && (c1 < 2 || c1 > 6)) return ANT_BAD_XMT_FORMAT;
    if (s1 < 1 || s1 > 6) return ANT_BAD_RCV_FORMAT;
    if (s.lControllingHost && !(c2 == 0 || (c2 >= 2 && c2 <= 6))) return ANT_BAD_XMT_FORMAT;
    if (s2 > 6) return ANT_BAD_RCV_FORMAT;
    return STATUS_OK;
}

// "Setup" to the export server; its reply replaces the setup in force,
// but for the fields that say how this host reaches it.
status_code read_remote_setup(AntCluster* c) {
    // iAntOpenSocket has already consumed the server's greeting, so the next packet on this socket
    // is the answer to "Setup".
    int fd = -1;
    status_code st = iAntOpenSocket(&fd);
    if (st != STATUS_OK) return st;
    st = WriteSocketString(fd, "Setup", 0);
    std::uint8_t* body = nullptr;
    std::int32_t length = 0;
    if (st == STATUS_OK) {
        std::uint8_t timed_out = 0;
        body = static_cast<std::uint8_t*>(
            ReadSocketPacket(fd, &length, 0, static_cast<std::uint32_t>(g_export_timeout_ms), &timed_out,
                             ANT_EXPORT_PACKET_LIMIT));
        if (!body)
            st = SOCKET_TIMEOUT;
        else
            st = CheckSocketAck(body, length);
    }
    if (st == STATUS_OK) {
        // Parsed into a local first: a reply that cannot be read leaves the setup in the segment
        // as it was.
        ant_manual_setup remote;
        // The setup text follows the four acknowledgement bytes. The view points into body, so
        // body may be freed only after the parse; a reply shorter than four bytes gives an empty
        // text.
        setup_text_buffer text{reinterpret_cast<const char*>(body) + 4, std::max<std::int32_t>(length - 4, 0)};
        st = setup_read_buffer(&text, "ant_manual_setup", &remote, setup_lim);
        if (st == STATUS_OK) {
            // Saved before the overwrite. Without the local interface type the later steps of
            // AntStartService would act on the server's type instead of 2. Only setup changes;
            // file_setup keeps the local file's contents, which check_setup compares with the
            // client's own file.
            const ant_manual_setup local = c->setup;
            c->setup = remote;
            c->setup.iInterfaceType = local.iInterfaceType;
            c->setup.iAntExportPortNum = local.iAntExportPortNum;
            std::memcpy(c->setup.sAntExportHost, local.sAntExportHost, sizeof local.sAntExportHost);
            c->setup.iNetDelayMs = local.iNetDelayMs;
            c->setup.iAngleSource = local.iAngleSource;
        }
    }
    // Reached on success and failure alike; body is still null when the request could not be sent.
    std::free(body);
    close_reported(fd, "ReadRemoteSetup()");
    return st;
}

// Fills the segment's working state from the setup in force. It must run after the remote setup is
// merged and after init_sem_set, because the first history entry is added through a handle that
// has lock call-backs.
void initial_state(AntCluster* c) {
    const ant_manual_setup& s = c->setup;
    c->az_mode = static_cast<std::uint16_t>(s.iazmode_initial);
    c->el_mode = static_cast<std::uint16_t>(s.ielmode_initial);
    c->az_position = s.iazpos_initial;
    c->el_position = s.ielpos_initial;
    c->az_velocity = s.fazv_initial;
    c->el_velocity = s.felv_initial;

    tseries* angles = ant_history(c->angle_history);
    tseries_init(angles, ANT_ANGLE_SLOTS, ANT_ANGLE_VALUES);
    angles->period = 20;
    const std::uint8_t angle_wrap[6] = {1, 3, 0, 0, 1, 3};
    std::memcpy(angles->wrap, angle_wrap, sizeof angle_wrap);
    tseries* inu = ant_history(c->inu_history);
    tseries_init(inu, ANT_ANGLE_SLOTS, ANT_INU_VALUES);
    inu->period = 20;
    const std::uint8_t inu_wrap[12] = {2, 0, 2, 0, 1, 0, 2, 2, 0, 0, 0, 0};
    std::memcpy(inu->wrap, inu_wrap, sizeof inu_wrap);
    const std::uint32_t now = msec_clock(nullptr);
    // Only the position values are known at the start: ilat and ilon as signed degrees and the sum
    // of ignd_hgt and irad_hgt. The other values stay 0.
    double first[ANT_INU_VALUES] = {};
    first[6] = bam32_to_deg_signed(s.ilat);
    first[7] = bam32_to_deg_signed(s.ilon);
    first[8] = static_cast<double>(s.ignd_hgt) + s.irad_hgt;
    // Gives the history one entry, so a reader finds the configured position before the first
    // measurement arrives. The series must have been set up by tseries_init before this.
    tseries_add(ant_detail::inu_history(), now, first);

    // The start level of each control comes from its linitial_high flag; which controls may be
    // used is decided separately by control_mask.
    c->controls = ant_detail::control_bits(s, &qmt_bit_def::linitial_high);
    current_ymds(&c->radiate_on, 1);
    c->status = 0;
    // These two bits come from the setup. 0x1000 is set only together with 0x800, for a moving
    // platform with scan geometry 1.
    if (s.bMovingPlatform) {
        c->status |= 0x800;
        if (s.iScanGeometry == 1) c->status |= 0x1000;
    }
    c->reported_polar = 0;
    c->polar = 7;
    c->reported_pwbw = 0;
    c->pwbw_mode = 4;
    c->siggen_level = s.isiggen_value_initial;
    std::memset(c->rst_mode, 0, sizeof c->rst_mode);
    c->rst_index = 0;
    c->reported_mode = 0;
    // Equal lhigh and linitial_high, both 0 included, switch on all four low bits; different
    // values clear them.
    c->site_filter = s.cont_nst.lhigh == s.cont_nst.linitial_high ? 15 : 0;
    c->nstout = 120000;
    for (std::uint32_t& t : c->site_filter_clock) t = now;
    // One common reading of the clock, so ages measured from these words start at zero.
    c->packet_clock = c->angle_clock = c->inu_clock = now;
    std::memset(c->counters1, 0, sizeof c->counters1);
    std::memset(c->counters2, 0, sizeof c->counters2);
    c->toggle_running = 0;
    c->time_mode = c->time_fault = c->time_request = c->time_word = 0;
    c->time_offset = 0;
    c->time_clock = 0;
    c->time_packet = ymds_time{};
}

// Bytes still free after count; 0 rather than a negative size when the buffer is overfull.
int room(int count, int capacity) { return std::max(capacity - count, 0); }

// Hands out bytes of the export link's last packet.
int deliver_pending(std::uint8_t* buffer, int* count, int capacity) {
    // A packet larger than the room is handed out in pieces. With 100 bytes pending and an empty
    // buffer of 64, the first call copies 64 and the next 36, after which the packet is freed.
    // With no room the packet stays pending and the result is 0.
    const int n = std::min<int>(g_export.length - g_export.offset, room(*count, capacity));
    if (n <= 0) return 0;
    std::memcpy(buffer + *count, g_export.packet + g_export.offset, static_cast<std::size_t>(n));
    g_export.offset += n;
    *count += n;
    if (g_export.offset >= g_export.length) {
        std::free(g_export.packet);
        // Only the packet fields are cleared; commands still waiting to be sent are carried over.
        g_export = export_state{nullptr, 0, 0, g_export.unsent, g_export.unsent_length};
    }
    return n;
}

// Ends the whole process with exit code 1. Callers rely on it not returning and have no recovery
// path after it.
[[noreturn]] void link_lost() { std::exit(1); }

// Returns bytes of a pending packet first. Otherwise it loops, sending collected commands when the
// socket takes data, until a packet arrives, so the caller's read also keeps commands flowing to
// the server.
int export_read(int fd, std::uint8_t* buffer, int* count, int capacity) {
    if (g_export.packet) return deliver_pending(buffer, count, capacity);
    for (;;) {
        // The next batch is collected only when the previous one has been written, which keeps one
        // buffer in flight. A count of 0 comes without a buffer to free, and the null pointer then
        // marks nothing to send.
        if (!g_export.unsent) {
            g_export.unsent_length = AntCollectCommands(ANT_EXPORT_CONSUMER, ANT_COLLECT_NOT_RCV0, &g_export.unsent);
            if (g_export.unsent_length <= 0) g_export.unsent = nullptr;
        }
        // POLLOUT is asked for only when there is something to write. An idle socket is nearly
        // always writable, and poll would otherwise return at once and spin.
        pollfd p{fd, static_cast<short>(POLLIN | (g_export.unsent ? POLLOUT : 0)), 0};
        const int r = poll(&p, 1, 200);
        if (r < 0) {
            if (errno == EINTR) continue;
            signal_message0(errno_status(errno, 2, "%s", "iSocketReadAndKeepalive()"));
            link_lost();
        }
        // The 200 ms tick returns to the collection step, so a command recorded meanwhile goes out
        // even when the server is silent.
        if (r == 0) continue;
        // POLLHUP is left to the read below, since data sent before the hang-up may still be
        // waiting.
        if (p.revents & (POLLERR | POLLNVAL)) link_lost();
        if ((p.revents & POLLOUT) && g_export.unsent) {
            const status_code st = WriteSocketData1(fd, g_export.unsent, g_export.unsent_length, 0);
            // The batch is released whether or not the write succeeded; after a failure the
            // process ends, so there is no retry.
            std::free(g_export.unsent);
            g_export.unsent = nullptr;
            if (st != STATUS_OK) {
                signal_message0(st);
                link_lost();
            }
        }
        if (p.revents & (POLLIN | POLLHUP)) {
            std::int32_t length = 0;
            std::uint8_t timed_out = 0;
            // A packet begun must end within the deadline: a half-open
            // server is a lost link, not a hang.
            auto* body = static_cast<std::uint8_t*>(ReadSocketPacket(
                fd, &length, 0, static_cast<std::uint32_t>(g_export_timeout_ms), &timed_out, ANT_EXPORT_PACKET_LIMIT));
            // An empty packet counts as a lost link too, so deliver_pending starts with at least
            // one byte to hand out.
            if (!body || length <= 0) {
                std::free(body);
                link_lost();
            }
            g_export.packet = body;
            g_export.length = length;
            g_export.offset = 0;
            return deliver_pending(buffer, count, capacity);
        }
    }
}

}  // namespace

namespace ant_detail {

// The member pointer selects which flag of each control is tested, so one table serves both the
// start levels (linitial_high) and the permitted controls (lenabled).
std::uint32_t control_bits(const ant_manual_setup& s, std::uint8_t qmt_bit_def::*flag) {
    std::uint32_t m = 0;
    for (const ant_control_member& b : k_control_members)
        if ((s.*b.member).*flag) m |= b.bit;
    return m;
}

// Works like control_bits for the status table. members limits how many rows are used, and the
// table's own size bounds the loop if members is larger.
std::uint32_t status_bits(const ant_manual_setup& s, std::uint8_t qmt_status_def::*flag, int members) {
    std::uint32_t m = 0;
    for (int i = 0; i < members && i < static_cast<int>(std::size(k_status_members)); ++i)
        if ((s.*k_status_members[i].member).*flag) m |= k_status_members[i].bit;
    return m;
}

status_code program_path(const char* directory, const char* name, char* out, std::size_t size) {
    if (!directory || !*directory) return status_with_args(ANT_ENV_MISSING, 2, "%s", "NALO_BIN");
    const int n = std::snprintf(out, size, "%s/%s", directory, name);
    // snprintf returns the length it needed without the terminator, so a result equal to size is
    // already cut. "/a" and "bcdef" need 8 characters and fail with a size of 8. A cut path is
    // refused rather than run.
    if (n < 0 || static_cast<std::size_t>(n) >= size) return errno_status(ENAMETOOLONG, 2, "%s", name);
    return STATUS_OK;
}

// Starts a program and waits for its answer in a word of the shared segment: 0 means no answer
// yet, 1 means started, and another value is the status the program failed with. The word is
// volatile because a different process writes it.
status_code start_daemon(const char* directory, const char* program, const char* argument,
                         volatile std::int32_t* start) {
    char path[ANT_PROGRAM_PATH_MAX];
    status_code st = program_path(directory, program, path, sizeof path);
    if (st != STATUS_OK) return st;
    *start = 0;
    // The word was cleared before the fork; clearing it afterwards could erase the answer of a
    // quick child and end in a false timeout.
    st = mvl_fork_daemon(path, argument);
    if (st != STATUS_OK) return st;
    // At most 101 pauses of 50 ms, about 5 seconds.
    for (int pause = 0; *start == 0 && pause < 101; ++pause) mvl_microSleep(50000);
    // Read once, so the test and the returned status use the same value.
    const std::int32_t s = *start;
    if (s == 0) return status_with_args(DAEMON_NOT_STARTED, 2, "%s", program);
    return s == 1 ? STATUS_OK : static_cast<status_code>(s);
}

}  // namespace ant_detail

// At least 1 ms: a negative timeout would make poll wait without limit.
void AntSetExportTimeout(int milliseconds) { g_export_timeout_ms = std::max(milliseconds, 1); }

// Channel 0 has a receiver in any case and a transmitter only on a controlling host. Channel 1
// also needs a non-zero format for each direction: with istatus2_format 0 and icontrol2_format 3,
// a controlling host starts only the transmitter.
status_code AntStartLink(const char* directory, ant_link_start* record, int channel) {
    AntCluster* c = seg();
    if (!c || !record) return ANT_NOT_STARTED;
    const ant_manual_setup& s = c->setup;
    status_code st = check_device(s, channel);
    if (st != STATUS_OK) return st;
    bool receive = true, transmit = s.lControllingHost != 0;
    if (channel == 1) {
        receive = s.istatus2_format != 0;
        transmit = transmit && s.icontrol2_format != 0;
    }
    // Recorded before the starts. check_setup later reads these words to tell a link process that
    // is not wanted from one that should have registered its process id but did not.
    record->rcv_expected = receive;
    record->xmt_expected = transmit;
    if (receive) {
        st = ant_detail::start_daemon(directory, "ant_rcvd", channel == 1 ? "ANT_RCVD2" : "ANT_RCVD",
                                      &record->rcv_start);
        // If the receiver fails, the transmitter is not started.
        if (st != STATUS_OK) return st;
    }
    if (transmit) {
        st = ant_detail::start_daemon(directory, "ant_xmtd", channel == 1 ? "ANT_XMTD2" : "ANT_XMTD",
                                      &record->xmt_start);
        if (st != STATUS_OK) return st;
    }
    return STATUS_OK;
}

// Brings a mapped segment into service: setup, locks, masks, state and queues first, then the
// processes that use them. Child processes read the segment as soon as they start, so new
// initialisation belongs before the first start_daemon. A failure part way returns at once and
// does not stop processes already started.
status_code AntStartService(std::uint32_t flags) {
    AntCluster* c = seg();
    if (!c) return ANT_NOT_STARTED;
    status_code st = ant_setup_read(&c->file_setup);
    if (st != STATUS_OK) signal_message0(st);
    if (!c->file_setup.lAntAvailable) {
        // The exit unmaps the segment, so c must not be used after this call.
        AntLibExit();
        return ANT_NO_ANTENNA;
    }
    // file_setup stays as read from the file while setup may still be replaced by the export
    // server's answer.
    c->setup = c->file_setup;
    if (c->setup.iInterfaceType == 2) {
        st = read_remote_setup(c);
        if (st != STATUS_OK) return st;
    }
    st = init_sem_set(ANT_SEM_CLUSTER);
    if (st != STATUS_OK) return st;
    const ant_manual_setup& s = c->setup;
    // Checked after the remote merge, on the setup really in force; only interface types 0 and 3
    // are examined.
    st = check_formats(s);
    if (st != STATUS_OK) return st;

    // An empty mask permits no control at all. On a controlling host ANT_CONT_NALOMODE,
    // ANT_CONT_AUTORAD and ANT_CONT_ALWAYS are added whatever the setup enables.
    if (s.iInterfaceType == 1 || !s.lControllingHost)
        c->control_mask = 0;
    else
        c->control_mask = ant_detail::control_bits(s, &qmt_bit_def::lenabled) | 0x80000 | 0x200000 | 0x10000000;
    if (s.iInterfaceType == 1) {
        c->status_mask = 0;
        c->status2 = 0;
    } else {
        // 0x800 and 0x1000 are let through regardless of the enabled flags, because initial_state
        // sets them from the setup itself.
        c->status_mask = ant_detail::status_bits(s, &qmt_status_def::lenabled, 18) | 0x800 | 0x1000;
        c->status2 = ant_detail::status_bits(s, &qmt_status_def::lCritical, 18) & ANT_CRITICAL_BITS;
    }
    initial_state(c);

    // Not fatal: the failure is reported and the start goes on.
    st = AntBiteLoadSetup();
    if (st != STATUS_OK) signal_message0(st);
    std::memset(c->further_commands, 0, sizeof c->further_commands);
    c->link_log_length = 0;

    // The queues must be set up before any process is started, as the simulator, link and log
    // processes exchange their bytes through them.
    bfifo_init(c->chat_in, sizeof c->chat_in);
    bfifo_init(c->chat_out, sizeof c->chat_out);
    bfifo_init(c->sim_to_link, sizeof c->sim_to_link);
    bfifo_init(c->link_to_sim, sizeof c->link_to_sim);
    bfifo_init(c->log_queue, sizeof c->log_queue);

    if (flags & 1) c->service_running = 1;
    // Checked before the first start, so an unset directory is reported before any process is
    // running.
    const char* bin = std::getenv("NALO_BIN");
    if (!bin || !*bin) return status_with_args(ANT_ENV_MISSING, 2, "%s", "NALO_BIN");

    if (s.lLogToFile) {
        st = ant_detail::start_daemon(bin, "ant_logd", "ANT_LOGD", &c->logd_start);
        if (st != STATUS_OK) return st;
    }
    // The simulator runs only with interface type 0 and is started before the link processes.
    if (s.lStartSimulator && s.iInterfaceType == 0) {
        st = AntSimStartDefault();
        if (st != STATUS_OK) return st;
    }
    // Type 1 starts no link processes, and type 2 uses channel 0 alone. The second channel is
    // started when at least one of its directions would really run; a control format by itself is
    // not enough on a host that does not control.
    if (s.iInterfaceType != 1) {
        st = AntStartLink(bin, &c->channel1, 0);
        if (st != STATUS_OK) return st;
        if (s.iInterfaceType != 2 && (s.istatus2_format != 0 || (s.icontrol2_format != 0 && s.lControllingHost))) {
            st = AntStartLink(bin, &c->channel2, 1);
            if (st != STATUS_OK) return st;
        }
    }
    c->bite.sys_m = 1;
    return STATUS_OK;
}

// Connects to the export server and waits for its greeting. The caller gets a socket, and must
// close it, only on success; until then the output holds -1.
status_code iAntOpenSocket(int* socket_out) {
    if (socket_out) *socket_out = -1;
    AntCluster* c = seg();
    if (!c) return ANT_NOT_STARTED;
    // One byte longer than the field and zero-filled, so the name is terminated even when the
    // field is full.
    char host[sizeof c->setup.sAntExportHost + 1] = {};
    std::memcpy(host, c->setup.sAntExportHost, sizeof c->setup.sAntExportHost);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return status_with_args(ANT_HOST_UNKNOWN, 2, "%s", host);
    sockaddr_in address{};
    // The AF_INET hint limits the results to IPv4, so the address fits. It is copied out before
    // the list is freed, and the port is added afterwards because the lookup was made without a
    // service.
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<std::uint16_t>(c->setup.iAntExportPortNum));

    // Close-on-exec keeps the socket out of programs this process starts later.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno_status(errno, 2, "%s", "iAntOpenSocket()");
    const int one = 1;
    // Small packets go out at once instead of being held back to be merged. The link works without
    // the option, so a failure is only reported.
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        signal_message0(errno_status(errno, 2, "%s", "iAntOpenSocket()"));
    status_code st = STATUS_OK;
    const int err = connect_bounded(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (err != 0) {
        st = connect_errno(err);
    } else {
        std::int32_t length = 0;
        std::uint8_t timed_out = 0;
        // A connection at TCP level is not yet an acceptance: the server speaks first. The four
        // compared bytes include the terminating zero, so only exactly "Ack" or "Nak" matches; no
        // packet or an empty one means rejected, and other content means an unknown server.
        auto* body = static_cast<std::uint8_t*>(ReadSocketPacket(
            fd, &length, 0, static_cast<std::uint32_t>(g_export_timeout_ms), &timed_out, ANT_EXPORT_PACKET_LIMIT));
        if (!body || length <= 0)
            st = ANT_EXPORT_REJECTED;
        else if (length >= 4 && std::memcmp(body, "Ack", 4) == 0)
            st = STATUS_OK;
        else if (length >= 4 && std::memcmp(body, "Nak", 4) == 0)
            st = ANT_REMOTE_FAILED;
        else
            st = ANT_REMOTE_UNKNOWN;
        std::free(body);
    }
    if (st != STATUS_OK) {
        close_reported(fd, "iAntOpenSocket()");
        return st;
    }
    if (socket_out) *socket_out = fd;
    return STATUS_OK;
}

// Drops the bytes the caller has used and appends new ones, blocking until some arrive. With
// position 10, count 30 and capacity 64, the 20 unused bytes move to the front and up to 44 are
// added. The result counts only the new bytes; a lost connection ends the process.
int iSocketReadAndKeepalive(int socket, std::uint8_t* buffer, int* position, int* count, int capacity) {
    if (!buffer || !position || !count) return 0;
    // A position beyond count leaves nothing to keep, and a count beyond capacity is cut to it.
    const int keep = std::clamp(*count - *position, 0, std::max(capacity, 0));
    if (keep > 0 && *position > 0) std::memmove(buffer, buffer + *position, static_cast<std::size_t>(keep));
    *position = 0;
    *count = keep;
    AntCluster* c = seg();
    if (!c) return 0;
    // A negative socket means the simulator link through the shared queues. Each side reads the
    // queue the other side writes; AntLinkWrite makes the opposite choice and has to stay matched
    // to this one.
    if (socket < 0) {
        const bool simulator = AntIsSimulator() != 0;
        bfifo* from = ant_fifo(simulator ? c->link_to_sim : c->sim_to_link);
        const int pause_us = simulator ? 50000 : 20000;
        while (bfifo_count(from) <= 0) mvl_microSleep(pause_us);
        const int n = bfifo_read_array(from, buffer + *count, room(*count, capacity));
        if (n > 0) *count += n;
        return std::max(n, 0);
    }
    if (c->setup.iInterfaceType == 2) return export_read(socket, buffer, count, capacity);
    // The caller must leave room in the buffer, since a result of 0 is taken as the peer's close.
    const ssize_t n = read(socket, buffer + *count, static_cast<std::size_t>(room(*count, capacity)));
    if (n <= 0) {
        // An orderly close sets no errno, so ECONNRESET is supplied for the message.
        if (n == 0)
            signal_message0(errno_status(ECONNRESET, 2, "%s", "iSocketReadAndKeepalive()"));
        else
            signal_message0(errno_status(errno, 2, "%s", "iSocketReadAndKeepalive()"));
        link_lost();
    }
    *count += static_cast<int>(n);
    return static_cast<int>(n);
}

int AntWriteFramed(int socket, const std::uint8_t* bytes, int length, const char* name, std::uint32_t word) {
    // Four digits carry the length: a longer frame cannot be written.
    if (length < 0 || length > ANT_FRAME_MAX || (length > 0 && !bytes)) return 0;
    // Bytes 0-3 hold the decimal length, 4-11 the name, 12-15 the word in this host's byte order,
    // and the payload follows. A length of 37 is written as "0037".
    std::uint8_t frame[ANT_FRAME_HEADER_BYTES + ANT_FRAME_MAX];
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04d", length);
    std::memcpy(frame, digits, 4);
    // Zeros pad a short name; a name of eight characters fills the field without a terminator.
    std::memset(frame + 4, 0, 8);
    if (name) std::memcpy(frame + 4, name, strnlen(name, 8));
    std::memcpy(frame + 12, &word, 4);
    if (length > 0) std::memcpy(frame + ANT_FRAME_HEADER_BYTES, bytes, static_cast<std::size_t>(length));
    std::size_t left = ANT_FRAME_HEADER_BYTES + static_cast<std::size_t>(length);
    const std::uint8_t* p = frame;
    // send may take only part of the frame, so the loop continues from where it stopped.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    while (left > 0) {
        const ssize_t n = send(socket, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The payload length without the header, so callers can compare it with what they passed in.
    return length;
}

// Chooses the path by link: the shared queue for socket -1, a framed packet for interface type 3,
// plain bytes otherwise. The queue and the frame report the full length or 0; the plain path can
// report a partial count.
int AntLinkWrite(int socket, const std::uint8_t* bytes, int length, const char* name, std::uint32_t word) {
    AntCluster* c = seg();
    if (length <= 0 || !bytes) return 0;
    if (socket == -1) {
        if (!c) return 0;
        bfifo* to = ant_fifo(AntIsSimulator() ? c->sim_to_link : c->link_to_sim);
        // All or nothing: a message that does not fit is refused whole, so the reader does not see
        // half of one.
        if (bfifo_space(to) < length) return 0;
        return bfifo_write_array(to, bytes, length) < 0 ? 0 : length;
    }
    if (c && c->setup.iInterfaceType == 3) return AntWriteFramed(socket, bytes, length, name, word);
    int done = 0;
    while (done < length) {
        // Plain write, because the descriptor can be a device, on which send would fail.
        const ssize_t n = write(socket, bytes + done, static_cast<std::size_t>(length - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

// A frame ends in 0xFF and has only values below 0x80 between its first and last byte; the first
// byte itself is not tested. 02 10 7F FF passes and 02 90 FF does not.
int AntFrameIsBinary(const std::uint8_t* bytes, int length) {
    if (!bytes || length < 1 || bytes[length - 1] != 0xFF) return 0;
    for (int i = 1; i < length - 1; ++i)
        if (bytes[i] >= 0x80) return 0;
    return 1;
}

int AntFrameIsText(const std::uint8_t* bytes, int length) {
    // The minimum of four bytes keeps the two lead bytes and the line end from overlapping; 40 38
    // 0D 0A is the shortest match.
    return bytes && length >= 4 && bytes[0] == 0x40 && bytes[1] == 0x38 && bytes[length - 2] == '\r' &&
                   bytes[length - 1] == '\n'
               ? 1
               : 0;
}

std::uint32_t AntPacketWord14(const std::uint8_t* packet, int format) {
    if (!packet) return 0;
    // Two bytes of 7 bits each, the higher one second: 5 followed by 3 gives 3 * 128 + 5 = 389. No
    // length is passed, so the caller must supply at least 32 bytes for format 1 and 15 for
    // formats 2, 4 and 6. Other formats give 0.
    if (format == 1) return packet[31] * 128u + packet[30];
    if (format == 2 || format == 4 || format == 6) return packet[14] * 128u + packet[13];
    return 0;
}

void AntGetLinkLog(std::uint8_t* buffer, int capacity, int* length) {
    AntCluster* c = seg();
    int n = 0;
    if (c) {
        // The stored length is shared with other processes, so it is held to 0..128 before it
        // sizes a copy, and then to the caller's capacity.
        n = std::min(std::clamp<std::int32_t>(c->link_log_length, 0, 128), std::max(capacity, 0));
        if (buffer && n > 0) std::memcpy(buffer, c->link_log, static_cast<std::size_t>(n));
        // Reading empties the log, even when the caller passed no buffer or too small a one.
        c->link_log_length = 0;
    }
    if (length) *length = n;
}

// ---- log queue ------------------------------------------------------------------

void AntLogFormat(char* buffer, const char* text, ymds_time* time_out, std::uint32_t flags) {
    // The buffer must hold ANT_LOG_LINE_MAX + 1 bytes.
    if (!buffer) return;
    timeval now{};
    // The clock is read once, so the printed stamp and time_out describe the same moment.
    msec_clock(&now);
    std::tm tm{};
    const time_t seconds = now.tv_sec;
    gmtime_r(&seconds, &tm);
    // Created on the first call and kept for the life of the process. It keeps the month names
    // English whatever locale the process uses; if it cannot be created, the stamp stays empty.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char stamp[32] = {};
    if (c_locale)
        strftime_l(stamp, sizeof stamp, "%b %e %H:%M:%S ", &tm, c_locale);
    char host[256] = {};
    // The last byte of the zeroed array is withheld, so a cut name is still terminated. The domain
    // part is removed below.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    if (char* dot = std::strchr(host, '.')) *dot = '\0';
    char clean[ANT_LOG_LINE_MAX + 1] = {};
    if (text) {
        std::size_t i = 0;
        // Line breaks and other unprintable bytes become dots, so one text cannot spread over
        // several log lines.
        for (; text[i] && i < ANT_LOG_LINE_MAX; ++i)
            clean[i] = std::isprint(static_cast<unsigned char>(text[i])) ? text[i] : '.';
        clean[i] = '\0';
    }
    char year[24] = {};
    if (flags & 1) std::snprintf(year, sizeof year, "year=%d ", tm.tm_year + 1900);
    const int ms = static_cast<int>(now.tv_usec / 1000);
    // Any host-name length: the line is cut, never overrun.
    char ms_text[16];
    std::snprintf(ms_text, sizeof ms_text, "%d", ms);
    std::string line = std::string(stamp) + host + " " +
                       AntClientTypeName(static_cast<std::uint32_t>(ant_detail::client_type())) + ": ms=" + ms_text +
                       " " + year + clean + " \n";
    if (line.size() > ANT_LOG_LINE_MAX) line.resize(ANT_LOG_LINE_MAX);
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    if (time_out) time_t_to_ymds(time_out, seconds, static_cast<unsigned>(ms), 1);
}

// Queues the line whatever lLogToFile says; AntLog and AntLogPacket make that test first.
void AntLogQueue(const char* text) {
    AntCluster* c = seg();
    if (!c) return;
    char line[ANT_LOG_LINE_MAX + 1];
    ymds_time stamp{};
    // Formatted before the lock is taken, so other processes wait only for the short copy.
    AntLogFormat(line, text, &stamp, 0);
    const int n = static_cast<int>(std::strlen(line));
    // One lock covers the line and its time, so lines of different processes do not mix and
    // log_time belongs to the last line queued.
    lock_sem(ANT_LOCK_LOG);
    bfifo_write_array(ant_fifo(c->log_queue), reinterpret_cast<const std::uint8_t*>(line), n);
    c->log_time = stamp;
    unlock_sem(ANT_LOCK_LOG);
    // Set after the unlock, so the woken reader finds the line queued and does not run straight
    // into this process's lock.
    mvl_setef(ANT_FLAG_LOG);
}

void AntLog(const char* text) {
    AntCluster* c = seg();
    if (c && c->setup.lLogToFile) AntLogQueue(text);
}

void AntLogPacket(const char* label, const std::uint8_t* bytes, int count) {
    AntCluster* c = seg();
    // Tested here as well, to spare the hex formatting when logging is off.
    if (!c || !c->setup.lLogToFile) return;
    char text[177] = {};
    std::snprintf(text, sizeof text, "%s", label ? label : "");
    std::size_t used = std::strlen(text);
    // Only whole bytes are written, two digits each, up to 176 characters. After a label of 10
    // characters 83 bytes fit, and the rest of the packet is left out.
    for (int i = 0; bytes && i < count && used + 2 <= 176; ++i) {
        std::snprintf(text + used, sizeof text - used, "%2.2X", bytes[i]);
        used += 2;
    }
    AntLogQueue(text);
}

int AntLogStatus(status_code status, int count, const message_value* values) {
    char text[161];
    message_to_text_r(status, text, sizeof text, count, values);
    AntLog(text);
    return 1;
}

void AntLogLastTime(ymds_time* time) {
    if (!time) return;
    AntCluster* c = seg();
    if (!c) {
        *time = ymds_time{};
        return;
    }
    // The time has several fields; the lock keeps a writer from changing them halfway through the
    // copy.
    lock_sem(ANT_LOCK_LOG);
    *time = c->log_time;
    unlock_sem(ANT_LOCK_LOG);
}
