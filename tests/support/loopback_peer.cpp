// Scripted loopback TCP peer (see the header).
#include "tests/support/loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace nalo_test {

namespace {

// Runs a queue of closures against one accepted connection: the step methods only append to
// steps_, start() launches the thread, and script_main() accepts and runs the steps in order until
// one returns false. Sending, reading and pausing steps wait by polling the stop pipe as well, so
// the destructor can cut such a wait short. The script thread writes received_, packets_ and
// error_ without a lock; the join in finish() is what lets the test thread read them, and steps
// must be queued before start() for the same reason.
constexpr int GUARD_MS = 30000;

// Leaves -1 behind, so the destructor does nothing after a close() step instead of closing a
// number the process may have reused.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// The socket listens before the constructor returns, so a client may connect before start(); the
// kernel queues the connection until script_main() accepts it.
LoopbackPeer::LoopbackPeer(int receive_buffer) : receive_buffer_(receive_buffer) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    // Set before listen so the accepted connection starts with it (the
    // window is agreed during the handshake).
    if (receive_buffer_ > 0)
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error(std::string("loopback listen failed: ") + std::strerror(errno));
    // getsockname() has overwritten a with the bound address, which turns the requested port 0
    // into the real one.
    port_ = ntohs(a.sin_port);
}

// The stop byte is not read back by anyone, so the pipe stays readable and each later poll of the
// script sees the stop too.
LoopbackPeer::~LoopbackPeer() {
    if (stop_pipe_[1] >= 0) {
        const char c = 1;
        (void)!::write(stop_pipe_[1], &c, 1);
    }
    // The join comes before the closes because the script thread still uses these descriptors
    // until it ends.
    if (thread_.joinable()) thread_.join();
    close_fd(conn_fd_);
    close_fd(listen_fd_);
    close_fd(stop_pipe_[0]);
    close_fd(stop_pipe_[1]);
}

int LoopbackPeer::connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ---- script steps -------------------------------------------------------------

LoopbackPeer& LoopbackPeer::send(std::string bytes) {
    // The closure owns the bytes, since it runs later on another thread when the caller's string
    // may be gone.
    steps_.push_back([this, b = std::move(bytes)] { return send_all(b.data(), b.size()); });
    return *this;
}

LoopbackPeer& LoopbackPeer::send_packet(std::string body) {
    char header[16];
    // A body of "hello" goes out as "00000005hello".
    std::snprintf(header, sizeof header, "%08d", static_cast<int>(body.size()));
    return send(std::string(header) + body);
}

LoopbackPeer& LoopbackPeer::trickle(std::string bytes, std::size_t chunk, int gap_ms) {
    // A chunk of 0 would leave at unchanged and the loop below without an end.
    if (chunk == 0) chunk = 1;
    steps_.push_back([this, b = std::move(bytes), chunk, gap_ms] {
        for (std::size_t at = 0; at < b.size(); at += chunk) {
            // Gaps lie only between pieces: 10 bytes with chunk 4 go out as 4, 4 and 2 with two
            // naps.
            if (at > 0 && !nap(gap_ms)) return false;
            if (!send_all(b.data() + at, std::min(chunk, b.size() - at))) return false;
        }
        return true;
    });
    return *this;
}

LoopbackPeer& LoopbackPeer::pause(int ms) {
    steps_.push_back([this, ms] { return nap(ms); });
    return *this;
}

LoopbackPeer& LoopbackPeer::read(std::size_t n) {
    steps_.push_back([this, n] { return read_exact(n, n, 0, nullptr); });
    return *this;
}

LoopbackPeer& LoopbackPeer::read_slowly(std::size_t n, std::size_t chunk, int gap_ms) {
    steps_.push_back([this, n, chunk, gap_ms] { return read_exact(n, chunk == 0 ? 1 : chunk, gap_ms, nullptr); });
    return *this;
}

LoopbackPeer& LoopbackPeer::read_packet() {
    steps_.push_back([this] {
        std::string header;
        if (!read_exact(8, 8, 0, &header)) return false;
        char* end = nullptr;
        const long n = std::strtol(header.c_str(), &end, 10);
        // end still points at the first character when nothing could be parsed, and a leading
        // minus sign can make n negative, which the cast below would turn into a huge size. A
        // length of 0 is valid and stores an empty packet.
        if (end == header.c_str() || n < 0 || n > 100000000) return fail("bad packet header '" + header + "'");
        std::string body;
        if (!read_exact(static_cast<std::size_t>(n), static_cast<std::size_t>(n), 0, &body)) return false;
        packets_.push_back(std::move(body));
        return true;
    });
    return *this;
}

LoopbackPeer& LoopbackPeer::shutdown_write() {
    steps_.push_back([this] { return ::shutdown(conn_fd_, SHUT_WR) == 0 || fail("shutdown failed"); });
    return *this;
}

LoopbackPeer& LoopbackPeer::close() {
    steps_.push_back([this] {
        // conn_fd_ becomes -1, so a later step that waits on the connection fails in wait_for().
        close_fd(conn_fd_);
        return true;
    });
    return *this;
}

LoopbackPeer& LoopbackPeer::run(std::function<bool(int fd)> fn) {
    steps_.push_back([this, fn = std::move(fn)] { return fn(conn_fd_) || fail("scripted step failed"); });
    return *this;
}

// ---- running --------------------------------------------------------------------

void LoopbackPeer::start() {
    // Assigning a new thread over one still joinable would terminate the process, so a second call
    // does nothing.
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { script_main(); });
}

bool LoopbackPeer::finish() {
    if (thread_.joinable()) thread_.join();
    return error_.empty();
}

void LoopbackPeer::script_main() {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, 2, GUARD_MS);
    } while (r < 0 && errno == EINTR);
    // A stop takes precedence over a connection that is ready at the same moment.
    if (r <= 0 || (p[1].revents & POLLIN)) {
        fail(r == 0 ? "no connection within the guard" : "stopped before a connection");
        return;
    }
    conn_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn_fd_ < 0) {
        fail(std::string("accept failed: ") + std::strerror(errno));
        return;
    }
    if (receive_buffer_ > 0)
        ::setsockopt(conn_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_);
    for (auto& s : steps_)
        if (!s()) return;
}

// Keeps the first message only, so the generic one from run() can't hide an earlier cause.
// Returning false lets callers write "return fail(...)".
bool LoopbackPeer::fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    return false;
}

// Each call gets the full guard anew. poll also reports hang-ups and errors that were not asked
// for; these count as ready, and the send or recv that follows reports them.
bool LoopbackPeer::wait_for(short events) {
    if (conn_fd_ < 0) return fail("connection already closed");
    pollfd p[2] = {{conn_fd_, events, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, 2, GUARD_MS);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return fail("guard expired");
    if (r < 0) return fail(std::string("poll failed: ") + std::strerror(errno));
    if (p[1].revents & POLLIN) return fail("stopped");
    return true;
}

bool LoopbackPeer::nap(int ms) {
    if (ms <= 0) return true;
    pollfd p{stop_pipe_[0], POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    // Here the timeout is the good outcome; anything else means that the stop pipe woke the poll
    // or the poll failed.
    return r == 0 || fail("stopped");
}

bool LoopbackPeer::send_all(const char* p, std::size_t n) {
    while (n > 0) {
        if (!wait_for(POLLOUT)) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would kill the test. MSG_DONTWAIT keeps all waiting in wait_for(), where the stop
        // pipe is watched.
        const ssize_t w = ::send(conn_fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return fail(std::string("send failed: ") + std::strerror(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool LoopbackPeer::read_exact(std::size_t n, std::size_t chunk, int gap_ms, std::string* into) {
    std::string got;
    while (got.size() < n) {
        if (!nap(gap_ms) || !wait_for(POLLIN)) return false;
        char buf[65536];
        // Asking for no more than is still missing leaves the bytes of the next step in the
        // kernel's buffer.
        std::size_t want = std::min({n - got.size(), chunk, sizeof buf});
        const ssize_t r = ::recv(conn_fd_, buf, want, MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return fail(std::string("recv failed: ") + std::strerror(errno));
        }
        if (r == 0) {
            // Bytes that came before the early end are kept, so a test can look at them.
            received_ += got;
            return fail("end of file after " + std::to_string(got.size()) + " of " + std::to_string(n) + " bytes");
        }
        got.append(buf, static_cast<std::size_t>(r));
    }
    // Must precede the move below, which empties got.
    received_ += got;
    if (into) *into = std::move(got);
    return true;
}

}  // namespace nalo_test
