// A scripted TCP peer on the loopback address, for tests of the suite's
// stream links.
//
// The peer listens on 127.0.0.1 with a port of the kernel's choosing (so
// tests running in parallel never share one), accepts one connection and
// runs a script on its own thread: what to send (whole, trickled in small
// pieces with gaps, or as socket packets), what to read (whole, slowly in
// small pieces, or as socket packets) and when to pause, half-close or
// close. The code under test connects to port() itself, or uses the socket
// that connect() returns.
//
// Every wait of the peer is bounded by a guard (30 s) and by the destructor,
// so a test that goes wrong fails instead of hanging; the guard is no timing
// check. What the peer read is available after finish().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nalo_test {

class LoopbackPeer {
public:
    // receive_buffer > 0 sets SO_RCVBUF of the accepted connection (a small
    // one makes the other side's sends come back short).
    explicit LoopbackPeer(int receive_buffer = 0);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // A blocking client socket connected to the peer; the caller closes it.
    // -1 when the connection failed.
    int connect();

    // ---- the script (built before start) ----
    LoopbackPeer& send(std::string bytes);
    // The eight-digit length header ("%08d") and the body.
    LoopbackPeer& send_packet(std::string body);
    // chunk bytes at a time with gap_ms between the pieces.
    LoopbackPeer& trickle(std::string bytes, std::size_t chunk, int gap_ms);
    LoopbackPeer& pause(int ms);
    // Exactly n bytes, appended to received().
    LoopbackPeer& read(std::size_t n);
    // n bytes, at most chunk per receive with gap_ms before each.
    LoopbackPeer& read_slowly(std::size_t n, std::size_t chunk, int gap_ms);
    // One socket packet: its body goes to packets(), header and body to
    // received().
    LoopbackPeer& read_packet();
    // Ends the peer's sending side (the other side reads end of file).
    LoopbackPeer& shutdown_write();
    LoopbackPeer& close();
    // Anything else, on the connected socket; false ends the script with
    // an error.
    LoopbackPeer& run(std::function<bool(int fd)> step);

    // Accepts and runs the script on the peer's thread.
    void start();
    // Waits until the script has ended (at most the guard). True when every
    // step went as scripted; the connection stays open until close() or the
    // destructor.
    bool finish();

    // Valid after finish().
    const std::string& received() const { return received_; }
    const std::vector<std::string>& packets() const { return packets_; }
    const std::string& error() const { return error_; }

private:
    using step = std::function<bool()>;

    // Waits for events on the connection; false on stop, guard or error.
    bool wait_for(short events);
    bool nap(int ms);
    bool send_all(const char* p, std::size_t n);
    bool read_exact(std::size_t n, std::size_t chunk, int gap_ms, std::string* into);
    bool fail(const std::string& what);
    void script_main();

    int listen_fd_ = -1;
    int conn_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    int receive_buffer_ = 0;
    std::vector<step> steps_;
    std::thread thread_;
    bool started_ = false;
    std::string received_;
    std::vector<std::string> packets_;
    std::string error_;
};

}  // namespace nalo_test

using nalo_test::LoopbackPeer;
