// The client side of the networked signal processor's link (see
// dsp_link.h): connect, greeting, INFO, the processor's setup and
// calibration, the keep-alive and the calibration transfer.
//
// Everything the processor sends is read with the link's own packet limit
// and one deadline per packet, and its texts go through the setup reader
// into scratch records; the active setup and calibration change only when
// the whole opening succeeded. Processor texts (refusals, versions) are
// argument values, never formats.
//
// The SIGURG handler runs asynchronously: it touches only the remembered
// socket and two error words, all lock-free atomics, and reports nothing;
// the next link call reports what it recorded.
#include "devices/dsp/dsp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/setup_fields.h"
#include "config/setup_files.h"
#include "devices/dsp/dsp_lib.h"
#include "devices/dsp/dsp_types.h"
#include "services/imap.h"
#include "services/socket_packet.h"

namespace {

// The socket the SIGURG handler answers on (-1: none), and the errno of a
// failed urgent receive or send it recorded (0: none).
std::atomic<int> g_urgent_socket{-1};
std::atomic<int> g_urgent_recv_error{0};
std::atomic<int> g_urgent_send_error{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler's words must be lock-free");

// Set from the greeting's "CanCompress", cleared at every connect.
bool g_can_compress = false;

constexpr const char* k_version_format = "Wanted at least 8.05 Found:%s";

// What the handler recorded since the last call.
void report_urgent_failures() {
    if (const int e = g_urgent_recv_error.exchange(0)) signal_message0(errno_status(e, 1, "recv(OOB)"));
    if (const int e = g_urgent_send_error.exchange(0)) signal_message0(errno_status(e, 1, "send(OOB)"));
}

// A processor text as one argument value.
status_code with_text(status_code s, const char* begin, std::size_t n) {
    const std::string text(begin, n);
    return status_with_args(s, 2, "%s", text.c_str());
}

// Connects within DSP_LINK_TIMEOUT_MS; 0 or the errno of the failure
// (ETIMEDOUT for the deadline).
int connect_within(int fd, const sockaddr_in& to) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            using clock = std::chrono::steady_clock;
            const auto deadline = clock::now() + std::chrono::milliseconds(DSP_LINK_TIMEOUT_MS);
            for (;;) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
                if (left <= 0) {
                    err = ETIMEDOUT;
                    break;
                }
                pollfd p{fd, POLLOUT, 0};
                const int r = ::poll(&p, 1, static_cast<int>(left));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    err = errno;
                    break;
                }
                if (r == 0) continue;  // the deadline is checked above
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                break;
            }
        }
    }
    if (err == 0 && ::fcntl(fd, F_SETFL, flags) < 0) err = errno;
    return err;
}

status_code connect_status(int err, const char* host) {
    switch (err) {
    case ENETDOWN:
    case ENETUNREACH:
    case ETIMEDOUT: return status_with_args(0x6B002A, 2, "%s", host);
    case ENOENT:
    case ECONNREFUSED: return status_with_args(0x6B002B, 2, "%s", host);
    default: return errno_status(err, 1, "DspOpenSocket()");
    }
}

// The greeting's items: "CanCompress" and "Version". Runs of ',' separate
// items; a key runs to the first '=' (leading '=' skipped), its value to
// the next '=' or the end. Returns 1 or the version refusal.
status_code parse_greeting(char* text) {
    char* save = nullptr;
    for (char* item = ::strtok_r(text, ",", &save); item; item = ::strtok_r(nullptr, ",", &save)) {
        char* inner = nullptr;
        const char* key = ::strtok_r(item, "=", &inner);
        const char* value = key ? ::strtok_r(nullptr, "=", &inner) : nullptr;
        if (!value) continue;
        if (std::strcmp(key, "CanCompress") == 0) {
            // strtol saturates, so a huge number is still non-zero.
            g_can_compress = std::strtol(value, nullptr, 10) != 0;
        } else if (std::strcmp(key, "Version") == 0) {
            std::int32_t major = 0, minor = 0;
            DspVersionParse(value, &major, &minor);
            if (major != 0 && DspVersionCompare(major, minor, 8, 5) < 0) {
                const status_code s =
                    status_with_args(DSP_BAD_VERSION, 2, catalogue_text(DSP_LIB_DOMAIN, k_version_format), value);
                signal_message0(s);
                return s;
            }
        }
    }
    return STATUS_OK;
}

// A reply to "SETU|" or "RCAL|": an acknowledgement whose body begins
// "Ack|"; the text after the bar is read into data as structure.
status_code read_setup_reply(int fd, const char* structure, void* data) {
    std::int32_t length = 0;
    char* body = static_cast<char*>(ReadSocketPacket(fd, &length, 0, DSP_LINK_TIMEOUT_MS, nullptr,
                                                     DSP_LINK_PACKET_LIMIT));
    status_code s = CheckSocketAck(body, length);
    // A body of just "Ack", or "Ack" not followed by its bar, holds no text.
    if (s == STATUS_OK && (length < 4 || body[3] != '|')) s = SOCKET_TIMEOUT;
    if (s == STATUS_OK) {
        setup_text_buffer text{body + 4, length - 4};
        s = setup_read_buffer(&text, structure, data, setup_lim);
    }
    std::free(body);
    return s;
}

// The opening dialogue from the greeting on, over a connected socket.
status_code open_dialogue(int fd, dsp_manual_setup* setup, dsp_refl_cal* cal) {
    char greeting[160];
    status_code s = STATUS_OK;
    const std::int32_t n = DspReadReply(fd, greeting, sizeof greeting - 1, &s);
    if (n < 0) return s;
    greeting[n] = '\0';

    g_can_compress = false;
    s = parse_greeting(greeting);
    if (s != STATUS_OK) return s;

    char info[64];
    std::snprintf(info, sizeof info, "INFO|ByteOrder=LittleEndian,WillCompress=%d,Version=9.0",
                  g_can_compress ? 1 : 0);
    s = WriteSocketString(fd, info, 0);
    if (s == STATUS_OK) s = ReadSocketAck(fd, 0, DSP_LINK_TIMEOUT_MS, DSP_LINK_PACKET_LIMIT);
    if (s != STATUS_OK) return s;

    s = WriteSocketString(fd, "SETU|", 0);
    if (s == STATUS_OK) s = read_setup_reply(fd, "dsp_manual_setup", setup);
    if (s != STATUS_OK) return s;

    s = WriteSocketString(fd, "RCAL|", 0);
    if (s == STATUS_OK) s = read_setup_reply(fd, "dsp_refl_cal", cal);
    return s;
}

void install_urgent_handler(int fd) {
    g_urgent_socket.store(fd);
    struct sigaction sa {};
    sa.sa_handler = DspUrgentPing;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGURG, &sa, nullptr);
    if (::fcntl(fd, F_SETOWN, ::getpid()) != 0) signal_message0(errno_status(errno, 1, "fcntl(F_SETOWN)"));
}

}  // namespace

std::int32_t DspReadReply(int socket, void* buffer, std::int32_t capacity, status_code* status) {
    status_code ignored;
    if (!status) status = &ignored;
    report_urgent_failures();
    if (capacity < 0) capacity = 0;
    std::int32_t length = 0;
    std::uint8_t timed_out = 0;
    char* body = static_cast<char*>(
        ReadSocketPacket(socket, &length, 0, DSP_LINK_TIMEOUT_MS, &timed_out, DSP_LINK_PACKET_LIMIT));
    if (!body || length < 3) {
        std::free(body);
        *status = SOCKET_TIMEOUT;
        return -1;
    }
    const char* bar = static_cast<const char*>(std::memchr(body, '|', static_cast<std::size_t>(length)));
    const char* after = bar ? bar + 1 : nullptr;
    const std::size_t rest = bar ? static_cast<std::size_t>(body + length - after) : 0;
    std::int32_t result = -1;
    if (std::memcmp(body, "Ack", 3) == 0) {
        *status = STATUS_OK;
        result = 0;
        if (bar) {
            const std::size_t n = rest < static_cast<std::size_t>(capacity) ? rest : static_cast<std::size_t>(capacity);
            if (n) std::memcpy(buffer, after, n);
            result = static_cast<std::int32_t>(n);
        }
    } else if (std::memcmp(body, "AkC", 3) == 0) {
        *status = STATUS_OK;
        result = 0;
        if (bar) {
            uLongf out = static_cast<uLongf>(capacity);
            // uncompress wants a buffer even for an output limit of 0.
            unsigned char spare;
            const int r = ::uncompress(capacity ? static_cast<Bytef*>(buffer) : &spare, &out,
                                       reinterpret_cast<const Bytef*>(after), static_cast<uLong>(rest));
            if (r != Z_OK) {
                *status = status_with_args(DSP_REMOTE_TEXT, 2, "uncompress() returned %d", r);
                result = -1;
            } else {
                result = static_cast<std::int32_t>(out);
            }
        }
    } else if (bar) {
        *status = with_text(DSP_REMOTE_TEXT, after, rest);
    } else {
        *status = SOCKET_TIMEOUT;
    }
    std::free(body);
    return result;
}

status_code DspOpenSocket(DspState* state, dsp_refl_cal* cal) {
    std::memset(cal, 0, sizeof *cal);
    dsp_manual_setup* active = DspGetSetup();

    // sdevice need not be terminated within its 40 characters.
    char host[sizeof active->sdevice + 1];
    std::memcpy(host, active->sdevice, sizeof active->sdevice);
    host[sizeof active->sdevice] = '\0';
    const hostent* he = ::gethostbyname(host);
    if (!he || he->h_addrtype != AF_INET || !he->h_addr_list || !he->h_addr_list[0] ||
        he->h_length != static_cast<int>(sizeof(in_addr)))
        return status_with_args(0x6B0029, 2, "%s", host);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr, he->h_addr_list[0], sizeof to.sin_addr);
    to.sin_port = htons(static_cast<std::uint16_t>(active->iPortNumber & 0xFFFF));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno_status(errno, 1, "DspOpenSocket()");
    state->socket = fd;
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        signal_message0(errno_status(errno, 1, "setsockopt()"));

    // Every failure from here on closes the socket, the connect's included.
    const auto fail = [&](status_code s) {
        if (::close(fd) != 0) signal_message0(errno_status(errno, 1, "DspOpenSocket()"));
        state->socket = 0;
        return s;
    };
    if (const int err = connect_within(fd, to)) return fail(connect_status(err, host));

    // The processor's copies go to scratch records first: a refused text
    // leaves the active setup as it was.
    dsp_manual_setup remote;
    dsp_refl_cal remote_cal;
    const status_code s = open_dialogue(fd, &remote, &remote_cal);
    if (s == STATUS_OK) {
        // Where and whether the processor is are the local file's to say.
        remote.ldsp_available = active->ldsp_available;
        remote.interface = active->interface;
        std::memcpy(remote.sdevice, active->sdevice, sizeof remote.sdevice);
        remote.iPortNumber = active->iPortNumber;
        std::memcpy(active, &remote, sizeof *active);
        std::memcpy(cal, &remote_cal, sizeof *cal);
    }
    if (s != STATUS_OK) return fail(s);

    install_urgent_handler(fd);
    return STATUS_OK;
}

void DspUrgentPing(int) {
    const int saved = errno;
    const int fd = g_urgent_socket.load();
    if (fd >= 0) {
        char byte;
        if (::recv(fd, &byte, 1, MSG_OOB) < 0 && errno != EAGAIN) g_urgent_recv_error.store(errno);
        if (::send(fd, "Y", 1, MSG_OOB | MSG_NOSIGNAL) < 0) g_urgent_send_error.store(errno);
    }
    errno = saved;
}

status_code DspSetZcal(DspState* state, const dsp_refl_cal* cal) {
    if (!state || !(state->flags & DSP_STATE_CONTROL)) return status_with_args(DSP_INFO_ONLY, 2, "%s", "DspSetZcal()");
    report_urgent_failures();
    status_code s;
    if (state->interface != 4) {
        // What DspWriteZcal would write once the new calibration is active.
        s = zcalib_write(cal);
    } else {
        s = DspSendSetupText(state, "WCAL|", cal, "dsp_lib", state->socket);
        if (s == STATUS_OK) s = ReadSocketAck(state->socket, 0, DSP_LINK_TIMEOUT_MS, DSP_LINK_PACKET_LIMIT);
    }
    if (s == STATUS_OK) std::memmove(DspGetZcal(), cal, sizeof(dsp_refl_cal));
    return s;
}

status_code DspWriteZcal() { return zcalib_write(DspGetZcal()); }

status_code DspSendSetupText(DspState*, const char* command, const dsp_refl_cal* cal, const char* tag, int socket) {
    report_urgent_failures();
    const char* dir = std::getenv("NALO_TEMP");
    if (!dir || !*dir) return status_with_args(SETUP_ENV_UNDEFINED, 2, "%s", "NALO_TEMP");
    // NALO_TEMP holds its trailing '/'; one is added when it does not.
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += "dsp_zcal.";
    path += tag ? tag : "";
    path += std::to_string(::getpid());
    path += "XXXXXX";  // made unique and exclusive by mkstemp
    if (path.size() >= DSP_TEMP_PATH_SIZE) return errno_status(ENAMETOOLONG, 2, "%s", dir);

    const int fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600, never an existing file or link
    if (fd < 0) return errno_status(errno, 2, "%s", path.c_str());
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return errno_status(err, 2, "%s", path.c_str());
    }
    errno = 0;
    status_code s = setup_lim("dsp_refl_cal", const_cast<dsp_refl_cal*>(cal), LIM_WRITE, f);
    int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    if (s == STATUS_OK && err) s = errno_status(err, 2, "%s", path.c_str());

    if (s == STATUS_OK) {
        void* address = nullptr;
        std::uint32_t size = 0;
        int descriptor = -1;
        s = imap_open(path.c_str(), 0, &address, &size, &descriptor);
        if (s == STATUS_OK) {
            const std::size_t command_length = command ? std::strlen(command) : 0;
            s = WriteSocketData2(socket, command, static_cast<std::int32_t>(command_length), address,
                                 static_cast<std::int32_t>(size), 0);
            const status_code closed = imapclose(address, static_cast<std::int32_t>(size), descriptor);
            if (closed != STATUS_OK) {
                signal_message0(closed);
                if (s == STATUS_OK) s = closed;
            }
        }
    }
    if (::unlink(path.c_str()) != 0) {
        const status_code removed = errno_status(errno, 2, "%s", path.c_str());
        signal_message0(removed);
        if (s == STATUS_OK) s = removed;
    }
    return s;
}

status_code DspCloseLink(DspState* state) {
    report_urgent_failures();
    // Forget the socket first: the handler must never answer on a number
    // that close makes free for reuse.
    int expected = state->socket;
    g_urgent_socket.compare_exchange_strong(expected, -1);
    if (::close(state->socket) != 0) return errno_status(errno, 1, "dsp_close()");
    return STATUS_OK;
}
