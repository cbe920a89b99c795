// The packet path against misbehaving peers. Each peer is written here and
// misbehaves on purpose; while it does and after it is gone a fresh client
// must get its null call and its "TEST" answered, the server must keep its
// descriptors, and SIGTERM must end it through its exit handler.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "structures/nalo_rpc.h"
#include "tests/integration/harness.h"

namespace nalo_it {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

void pause_for(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

// Counts the entries of the process's descriptor directory, leaving out "." and "..". The
// descriptor opendir uses belongs to the test, so it does not add to the server's count. A process
// that is gone gives 0.
int open_fds(pid_t pid) {
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// A kB field of the process's status ("RssAnon:", "VmPeak:"), -1 when absent.
long status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == field) {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

// The server's private memory now.
long rss_anon_kb(pid_t pid) { return status_kb(pid, "RssAnon:"); }

// Peak virtual size: an allocation counts even when its pages are never touched.
long peak_memory_kb(pid_t pid) { return status_kb(pid, "VmPeak:"); }

sockaddr_in server_address(int protocol) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port mapper is asked at the address filled in above, so that must come first. A program
    // that is not registered gives port 0, which SetUp checks for.
    a.sin_port = htons(pmap_getport(&a, NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, protocol));
    return a;
}

// One RPC call message (procedure proc of the server's program) with a
// nalo_data argument, or none.
std::vector<char> call_message(std::uint32_t xid, std::uint32_t proc, nalo_data* record, std::size_t room = 1 << 16) {
    std::vector<char> buf(room);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    rpc_msg msg{};
    msg.rm_xid = xid;
    msg.rm_direction = CALL;
    msg.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    msg.rm_call.cb_prog = NALO_RPC_SERV_PROGNUM;
    msg.rm_call.cb_vers = NALO_RPC_VERSION;
    msg.rm_call.cb_proc = proc;
    msg.rm_call.cb_cred = _null_auth;
    msg.rm_call.cb_verf = _null_auth;
    EXPECT_TRUE(xdr_callmsg(&x, &msg));
    if (record) {
        EXPECT_TRUE(xdr_nalo_data(&x, record));
    }
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}

// The call of procedure 3 (the caller's slot) for the call-back number.
std::vector<char> slot_call(std::uint32_t xid, std::uint32_t prognum) {
    std::vector<char> buf(256);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    rpc_msg msg{};
    msg.rm_xid = xid;
    msg.rm_direction = CALL;
    msg.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    msg.rm_call.cb_prog = NALO_RPC_SERV_PROGNUM;
    msg.rm_call.cb_vers = NALO_RPC_VERSION;
    msg.rm_call.cb_proc = 3;
    msg.rm_call.cb_cred = _null_auth;
    msg.rm_call.cb_verf = _null_auth;
    char name[] = "peer";
    nalo_short arg{name, prognum, 0};
    EXPECT_TRUE(xdr_callmsg(&x, &msg) && xdr_nalo_short(&x, &arg));
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}

// The body as the RPC library's TCP client sends it: fragments of at most
// the given size, the last one marked.
std::vector<char> in_fragments(const std::vector<char>& body, std::size_t fragment) {
    std::vector<char> out;
    for (std::size_t at = 0; at < body.size() || at == 0;) {
        std::size_t n = std::min(fragment, body.size() - at);
        bool last = at + n == body.size();
        std::uint32_t mark = htonl((last ? 0x80000000u : 0) | static_cast<std::uint32_t>(n));
        out.insert(out.end(), reinterpret_cast<char*>(&mark), reinterpret_cast<char*>(&mark) + 4);
        out.insert(out.end(), body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n));
        at += n;
        if (last) break;
    }
    return out;
}

std::vector<char> with_record_mark(const std::vector<char>& body) {
    std::vector<char> out(4 + body.size());
    // RPC over TCP puts a four-byte mark before each fragment: the top bit says it is the last one
    // and the other 31 bits give its length. A 40-byte call gets 0x80000028 and goes out as 44
    // bytes.
    std::uint32_t mark = htonl(0x80000000u | static_cast<std::uint32_t>(body.size()));
    std::memcpy(out.data(), &mark, 4);
    std::memcpy(out.data() + 4, body.data(), body.size());
    return out;
}

// The record points into the name and words of the same object, so a packet must outlive each use
// of its record, and a copy would still point into the original.
struct packet {
    std::uint32_t words[PACKET_HEAD_WORDS] = {};
    char name[8] = "peer";
    nalo_data record{};
    packet(const char* text, std::uint32_t prognum, std::uint32_t type) {
        string_to_words(words, text, 63);
        string_to_words(words + 16, "PEER", 63);
        record = {name, prognum, type, PACKET_HEAD_WORDS, words};
    }
};

// Returns a connected blocking socket, or -1 with nothing left open.
int tcp_to(const sockaddr_in& a) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::vector<char>& bytes) {
    // The socket is blocking, so one send normally takes everything and a short count is a
    // failure. MSG_NOSIGNAL turns a connection the server has closed into an error instead of a
    // signal that would end the test.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// True when the peer of fd closed it within the time.
bool closed_by_peer(int fd, std::chrono::milliseconds within) {
    auto end = clock_type::now() + within;
    char sink[4096];
    while (clock_type::now() < end) {
        pollfd p{fd, POLLIN, 100};
        if (poll(&p, 1, 100) <= 0) continue;
        // Data still queued is read and thrown away, because the end of the stream shows only
        // after it. A reset counts as closed too, since a server that closes with unread input may
        // cause one.
        ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

// A call-back program of the test's own: a listening socket registered
// under a number the server handed out.
struct CallbackPeer {
    int listener = -1;
    std::uint32_t prognum = 0;
    explicit CallbackPeer(int backlog = 64, int receive_buffer = 0) {
        CLIENT* c = clnt_create("127.0.0.1", NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, "tcp");
        if (!c) return;
        char empty[] = "";
        nalo_short arg{empty, 0, 0}, result{};
        timeval t{5, 0};
        if (clnt_call(c, 2, reinterpret_cast<xdrproc_t>(xdr_nalo_short), reinterpret_cast<caddr_t>(&arg),
                      reinterpret_cast<xdrproc_t>(xdr_nalo_short), reinterpret_cast<caddr_t>(&result), t) == RPC_SUCCESS) {
            prognum = result.number;
            clnt_freeres(c, reinterpret_cast<xdrproc_t>(xdr_nalo_short), reinterpret_cast<caddr_t>(&result));
        }
        clnt_destroy(c);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        // Accepted connections inherit it: answers then wait at the server.
        if (receive_buffer > 0) setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, backlog);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        pmap_unset(prognum, 1);
        pmap_set(prognum, 1, IPPROTO_TCP, ntohs(a.sin_port));
    }
    ~CallbackPeer() {
        if (prognum) pmap_unset(prognum, 1);
        if (listener >= 0) close(listener);
    }
    sockaddr_in address() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    int accept_one(std::chrono::milliseconds within) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return -1;
        return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// Reads whole call records from a call-back connection and decodes them.
struct RecordReader {
    std::vector<char> bytes;
    std::vector<std::string> texts;  // of every whole answer, in order
    std::vector<long> sizes;         // their payload sizes
    int answers = 0;
    bool cut = false;  // a record that did not decode
    // Payload sizes of the answers but the tick's broadcasts.
    std::vector<long> reply_sizes() const {
        std::vector<long> out;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i].rfind("SITE UPDATE", 0) != 0) out.push_back(sizes[i]);
        return out;
    }
    bool closed = false;
    void read_for(int fd, std::chrono::milliseconds span, int until = 1 << 30) {
        auto end = clock_type::now() + span;
        char buf[1 << 16];
        while (!closed && answers < until && clock_type::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            bytes.insert(bytes.end(), buf, buf + n);
            take_records();
        }
    }
    void take_records() {
        for (;;) {
            if (bytes.size() < 4) return;
            std::uint32_t mark;
            std::memcpy(&mark, bytes.data(), 4);
            mark = ntohl(mark);
            std::size_t len = mark & 0x7FFFFFFF;
            if (!(mark & 0x80000000u) || bytes.size() < 4 + len) return;
            XDR x;
            xdrmem_create(&x, bytes.data() + 4, static_cast<u_int>(len), XDR_DECODE);
            rpc_msg msg{};
            nalo_data d{};
            bool ok = xdr_callmsg(&x, &msg) && msg.rm_call.cb_proc == 1 && xdr_nalo_data(&x, &d) &&
                      xdr_getpos(&x) == len;
            xdr_destroy(&x);
            if (ok) {
                ++answers;
                char text[PACKET_TEXT_BYTES + 1] = {};
                if (d.count >= 16) words_to_bytes(text, d.data, PACKET_TEXT_BYTES);
                text[63] = '\0';
                texts.emplace_back(text);
                sizes.push_back(4L * d.count - PACKET_HEAD_BYTES);
            } else {
                cut = true;
            }
            xdrmem_create(&x, nullptr, 0, XDR_FREE);
            xdr_nalo_data(&x, &d);
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(4 + len));
        }
    }
};

class PacketPath : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        start_suite();
        if (HasFatalFailure()) return;
        start_server();
        if (HasFatalFailure()) return;
        tcp_ = server_address(IPPROTO_TCP);
        udp_ = server_address(IPPROTO_UDP);
        ASSERT_NE(tcp_.sin_port, 0);
        ASSERT_NE(udp_.sin_port, 0);
        // Taken after the suite and the server are up and before any client of the test connects.
        // The tests return to this count at their end.
        baseline_fds_ = settled_fds(-1);
    }

    // The descriptor count once it stops changing (or reaches want).
    int settled_fds(int want, std::chrono::milliseconds within = 5000ms) {
        auto end = clock_type::now() + within;
        int last = open_fds(server_.pid);
        for (;;) {
            pause_for(100ms);
            int now = open_fds(server_.pid);
            // With a negative want two equal counts 100 ms apart are enough; otherwise it waits
            // for that exact count. When time runs out the latest count is returned, so the
            // comparison in the caller shows the real number.
            if (want >= 0 ? now == want : now == last) return now;
            if (clock_type::now() >= end) return now;
            last = now;
        }
    }

    void expect_fresh_client_served(const std::string& when) {
        // The null call goes over a connection of its own, then the client program sends a whole
        // "TEST", so both the plain RPC path and the call-back path are tried.
        CLIENT* c = clnt_create("127.0.0.1", NALO_RPC_SERV_PROGNUM, NALO_RPC_VERSION, "tcp");
        ASSERT_NE(c, nullptr) << when;
        timeval t{5, 0};
        EXPECT_EQ(clnt_call(c, 0, reinterpret_cast<xdrproc_t>(xdr_void), nullptr, reinterpret_cast<xdrproc_t>(xdr_void),
                            nullptr, t),
                  RPC_SUCCESS)
            << "null call " << when;
        clnt_destroy(c);
        std::string out = client({"-w", "1", "TEST"});
        EXPECT_NE(out.find("ANSWER 2 \"CLIENT 9.00.0\" SIZE 20000\n"), std::string::npos) << "TEST " << when << "\n" << out;
    }

    void expect_descriptors_back() { EXPECT_EQ(settled_fds(baseline_fds_), baseline_fds_) << "server descriptors"; }

    void expect_clean_termination() {
        // The status 1 and the handler's line in the error output are checked together, which
        // tells an exit through the handler from a plain death by the signal.
        EXPECT_EQ(stop_server(), 1);
        EXPECT_NE(read_file(server_.err).find("nalo_exit_handler called, PID="), std::string::npos) << read_file(server_.err);
    }

    // Sends a packet to the server as a one-way call over UDP, from the
    // given source address.
    void send_udp_packet(packet& p, const char* source = "127.0.0.1") {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_aton(source, &from.sin_addr);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
        // Each packet gets a new transaction number, so none looks like a repeat of an earlier
        // one. No reply is read.
        auto msg = call_message(++xid_, 1, &p.record);
        EXPECT_EQ(sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&udp_), sizeof udp_),
                  static_cast<ssize_t>(msg.size()));
        close(fd);
    }

    void send_tcp_packet(int fd, packet& p) { EXPECT_TRUE(send_all(fd, with_record_mark(call_message(++xid_, 1, &p.record)))); }

    sockaddr_in tcp_{}, udp_{};
    int baseline_fds_ = 0;
    std::uint32_t xid_ = 0x1000;
};

TEST_F(PacketPath, RepeatedPacketsGetEveryAnswer) {
    // 200 packets with two answers each make the 400 expected below.
    std::string out = client({"-n", "200", "-a", "2", "-w", "10", "TEST"});
    EXPECT_NE(out.find("ANSWERS 400 OF 400\n"), std::string::npos) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    EXPECT_NE(out.find("ANSWER 400 \"CLIENT 9.00.0\" SIZE 20000\n"), std::string::npos);
    expect_descriptors_back();
}

TEST_F(PacketPath, HalfRecordLeftOpenAndTrickledRecordsHoldNoOne) {
    // 24 bytes of a 40-byte null call, then nothing.
    auto null_call = with_record_mark(call_message(1, 0, nullptr));
    int half = tcp_to(tcp_);
    ASSERT_GE(half, 0);
    // The four bytes of the mark are among the 24, so the server holds 20 of the 40 bytes it was
    // promised.
    ASSERT_TRUE(send_all(half, std::vector<char>(null_call.begin(), null_call.begin() + 24)));
    // A whole record sent one byte at a time, the last byte held back.
    int trickle = tcp_to(tcp_);
    ASSERT_GE(trickle, 0);
    // 43 of the 44 bytes go out 20 ms apart, about 860 ms, so the fresh client below runs while
    // they are still coming in.
    std::thread slow([&] {
        for (std::size_t i = 0; i + 1 < null_call.size(); ++i) {
            send(trickle, &null_call[i], 1, MSG_NOSIGNAL);
            pause_for(20ms);
        }
    });
    expect_fresh_client_served("while a half record is open");
    // The join makes sure that all the earlier bytes are sent before the last one goes out from
    // this thread.
    slow.join();
    expect_fresh_client_served("while a trickled record waits for its last byte");
    // The trickled record completes and is answered.
    send(trickle, &null_call.back(), 1, MSG_NOSIGNAL);
    pollfd p{trickle, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1) << "the completed null call is answered";
    close(trickle);
    close(half);
    expect_fresh_client_served("after the peers are gone");
    expect_descriptors_back();

    // A half record is opened once more so that SIGTERM finds the server with an unfinished call
    // in hand.
    half = tcp_to(tcp_);
    ASSERT_TRUE(send_all(half, std::vector<char>(null_call.begin(), null_call.begin() + 24)));
    pause_for(200ms);
    expect_clean_termination();
    close(half);
}

TEST_F(PacketPath, OverLongRecordEndsItsConnectionOnly) {
    // Opened before the bad one, so it is an existing connection that has to survive the other's
    // end.
    int other = tcp_to(tcp_);
    int bad = tcp_to(tcp_);
    ASSERT_GE(bad, 0);
    // A record mark beyond any nalo_data the filter accepts.
    std::uint32_t mark = htonl(0x80000000u | 0x7FFFFFF0u);
    // Only the mark is sent. The server has to end the connection on the claimed length of
    // 2,147,483,632 bytes, without waiting for any of them.
    ASSERT_EQ(send(bad, &mark, 4, MSG_NOSIGNAL), 4);
    EXPECT_TRUE(closed_by_peer(bad, 5000ms));
    close(bad);
    ASSERT_TRUE(send_all(other, with_record_mark(call_message(2, 0, nullptr))));
    pollfd p{other, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1) << "the other connection is still served";
    close(other);
    expect_fresh_client_served("after the over-long record");
    expect_descriptors_back();
    expect_clean_termination();
}

TEST_F(PacketPath, CallerThatNeverReadsItsRepliesIsCutOff) {
    // Null calls back to back; the replies are never read.
    int fd = tcp_to(tcp_);
    ASSERT_GE(fd, 0);
    auto one = with_record_mark(call_message(3, 0, nullptr));
    std::vector<char> many;
    // 400,000 calls of 44 bytes are 17.6 MB.
    for (int i = 0; i < 400000; ++i) many.insert(many.end(), one.begin(), one.end());
    // The flood needs its own thread because send blocks once the server stops reading. It ends
    // when everything is sent or the connection fails.
    std::thread flood([&] {
        for (std::size_t at = 0; at < many.size();) {
            ssize_t n = send(fd, many.data() + at, many.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    });
    pause_for(500ms);
    expect_fresh_client_served("while a caller leaves its replies unread");
    // Closing the sending side wakes a send that is still blocked, so the join cannot hang. The
    // receiving side stays open for closed_by_peer to drain the replies.
    shutdown(fd, SHUT_WR);
    flood.join();
    EXPECT_TRUE(closed_by_peer(fd, 10000ms)) << "the server ends that connection";
    close(fd);
    expect_fresh_client_served("after the flood");
    expect_descriptors_back();
    expect_clean_termination();
}

TEST_F(PacketPath, CallBackThatNeverReadsHoldsNoOneAndKeepsItsSlot) {
    CallbackPeer peer(64, 4096);
    ASSERT_NE(peer.prognum, 0u);
    int to_server = tcp_to(tcp_);
    packet connect_p("SITE NOTHING", peer.prognum, NALO_PACKET_CONNECT);
    send_tcp_packet(to_server, connect_p);
    int callback = peer.accept_one(5000ms);
    ASSERT_GE(callback, 0) << "the server connects to the call-back";
    long before = rss_anon_kb(server_.pid);
    // 1,000 "TEST" packets (30 MB of answers) as fast as the server takes
    // them; it stops taking them while this client is behind.
    packet test_p("TEST", peer.prognum, NALO_PACKET_DATA);
    std::vector<char> all;
    for (int i = 0; i < 1000; ++i) {
        auto one = with_record_mark(call_message(++xid_, 1, &test_p.record));
        all.insert(all.end(), one.begin(), one.end());
    }
    std::atomic<std::size_t> sent{0};
    std::thread sender([&] {
        while (sent < all.size()) {
            ssize_t n = send(to_server, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    });
    pause_for(1000ms);
    expect_fresh_client_served("while a call-back does not read");
    long during = rss_anon_kb(server_.pid);
    EXPECT_LT(during - before, 4 * 1024) << "kB of private memory the non-reader holds";
    // It reads at last, and gets every answer whole and in order.
    RecordReader r;
    while (!r.closed && r.reply_sizes().size() < 2000) {
        int had = r.answers;
        r.read_for(callback, 10000ms, had + 1);
        if (r.answers == had) break;
    }
    sender.join();
    EXPECT_EQ(sent.load(), all.size());
    EXPECT_FALSE(r.closed) << "the slot was kept";
    EXPECT_FALSE(r.cut);
    auto sizes = r.reply_sizes();
    ASSERT_EQ(sizes.size(), 2000u);
    for (std::size_t i = 0; i < sizes.size(); ++i) ASSERT_EQ(sizes[i], i % 2 ? 20000 : 10000) << "answer " << i;
    close(callback);
    close(to_server);
    expect_fresh_client_served("after the non-reader is gone");
    expect_descriptors_back();
    expect_clean_termination();
}

// Every answer of a nalo_client run, whole and in order: "TEST" answers
// 10,000 then 20,000 bytes.
void expect_test_answers_in_order(const std::string& out, int packets) {
    auto got = replies_of(out);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * packets)) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].text, "CLIENT 9.00.0") << i;
        ASSERT_EQ(got[i].size, i % 2 ? 20000 : 10000) << "answer " << i;
    }
    EXPECT_NE(out.find("ANSWERS " + std::to_string(2 * packets) + " OF " + std::to_string(2 * packets) + "\n"),
              std::string::npos);
}

TEST_F(PacketPath, PipelinedSlowReadersGetEveryAnswer) {
    // One reader that pauses after every answer, then 30 at once.
    expect_test_answers_in_order(client({"-n", "200", "-a", "2", "-s", "3", "-w", "10", "TEST"}), 200);
    std::vector<Child> readers;
    for (int i = 0; i < 30; ++i)
        readers.push_back(client_async({"-n", "200", "-a", "2", "-s", "1", "-w", "20", "TEST"}, "reader" + std::to_string(i)));
    for (const Child& c : readers) EXPECT_EQ(wait_exit(c.pid, 120000), 0);
    for (const Child& c : readers) expect_test_answers_in_order(read_file(c.out), 200);
    expect_descriptors_back();
    expect_clean_termination();
}

TEST_F(PacketPath, StoppedReaderGetsEveryAnswerAfterItGoesOn) {
    Child c = client_async({"-n", "200", "-a", "2", "-w", "20", "TEST"}, "stopped");
    ASSERT_TRUE(wait_for_text(c.out, "ANSWER 10 ", 10000)) << read_file(c.out);
    kill(c.pid, SIGSTOP);
    pause_for(5000ms);
    expect_fresh_client_served("while a reader is stopped");
    kill(c.pid, SIGCONT);
    EXPECT_EQ(wait_exit(c.pid, 60000), 0);
    expect_test_answers_in_order(read_file(c.out), 200);
    expect_clean_termination();
}

// Look-ups the portmapper has answered (its own statistics).
long portmapper_lookups() {
    std::string out = run_capture("rpcinfo -m 127.0.0.1 2>/dev/null");
    auto at = out.find("PORTMAP (version 2) statistics");
    if (at == std::string::npos) return -1;
    std::istringstream in(out.substr(at));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);  // column names: NULL SET UNSET GETPORT ...
    long null_calls = 0;
    std::string set, unset, getport;
    if (!(in >> null_calls >> set >> unset >> getport)) return -1;
    return std::atol(getport.c_str());
}

TEST_F(PacketPath, FirstAnswerLeavesWithTheFirstLookUp) {
    CallbackPeer peer;
    ASSERT_NE(peer.prognum, 0u);
    long before = portmapper_lookups();
    if (before < 0) GTEST_SKIP() << "the portmapper keeps no statistics";
    // The connect is answered while its look-up is out.
    int to_server = tcp_to(tcp_);
    packet connect_p("TEST", peer.prognum, NALO_PACKET_CONNECT);
    send_tcp_packet(to_server, connect_p);
    int callback = peer.accept_one(5000ms);
    ASSERT_GE(callback, 0);
    RecordReader r;
    r.read_for(callback, 5000ms, 1);
    EXPECT_GE(r.answers, 1);
    // No second look-up went out before the first answer came.
    EXPECT_EQ(portmapper_lookups() - before, 1);
    close(callback);
    close(to_server);
    expect_clean_termination();
}

TEST_F(PacketPath, TerminationDeliversWhatIsQueuedAndTheDisconnect) {
    CallbackPeer peer(64, 4096);
    int to_server = tcp_to(tcp_);
    packet connect_p("SITE NOTHING", peer.prognum, NALO_PACKET_CONNECT);
    send_tcp_packet(to_server, connect_p);
    int callback = peer.accept_one(5000ms);
    ASSERT_GE(callback, 0);
    packet test_p("TEST", peer.prognum, NALO_PACKET_DATA);
    for (int i = 0; i < 16; ++i) send_tcp_packet(to_server, test_p);
    // A call with a reply after them: once it is answered, all were served.
    ASSERT_TRUE(send_all(to_server, with_record_mark(slot_call(++xid_, peer.prognum))));
    pollfd p{to_server, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the packets were served";
    kill(server_.pid, SIGTERM);
    RecordReader r;
    r.read_for(callback, 10000ms);
    EXPECT_TRUE(r.closed);
    EXPECT_FALSE(r.cut);
    auto sizes = r.reply_sizes();
    ASSERT_EQ(sizes.size(), 33u) << "16 x 2 answers and the disconnect";
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(sizes[i], i % 2 ? 20000 : 10000) << "answer " << i;
    EXPECT_EQ(r.texts.back(), "SITE DISCONNECT 9.00.0");
    EXPECT_EQ(wait_exit(server_.pid, 10000), 1);
    server_.pid = -1;
    close(callback);
    close(to_server);
}

TEST_F(PacketPath, DescriptorGivenAgainInOneRoundStartsAFreshRecord) {
    auto null_call = with_record_mark(call_message(7, 0, nullptr));
    std::vector<char> half(null_call.begin(), null_call.begin() + 24);
    for (int i = 0; i < 50; ++i) {
        // A connection left with half a record, and a new one at once.
        int left = tcp_to(tcp_);
        ASSERT_GE(left, 0);
        ASSERT_TRUE(send_all(left, half));
        pause_for(5ms);
        close(left);
        int fresh = tcp_to(tcp_);
        ASSERT_GE(fresh, 0);
        ASSERT_TRUE(send_all(fresh, null_call));
        pollfd p{fresh, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "round " << i;
        char reply[64];
        ASSERT_EQ(recv(fresh, reply, sizeof reply, 0), 28) << "round " << i << ": the whole null reply";
        close(fresh);
    }
    expect_descriptors_back();
    expect_clean_termination();
}

// A "TEST" packet with a payload of the given size, through the RPC
// library's own TCP client with its default buffers (records of several
// fragments beyond 64 KB).
TEST_F(PacketPath, LargePacketsThroughTheLibraryClientAreAnswered) {
    for (long size : {66000L, 1000000L, 4L * NALO_DATA_MAX_WORDS - PACKET_HEAD_BYTES}) {
        std::string file = dir_ + "/payload";
        {
            std::ofstream out(file, std::ios::binary);
            std::vector<char> bytes(static_cast<std::size_t>(size), 'x');
            out.write(bytes.data(), size);
        }
        std::string out = client({"-p", file, "-w", "1", "TEST"});
        EXPECT_NE(out.find("ANSWER 2 \"CLIENT 9.00.0\" SIZE 20000\n"), std::string::npos) << size << "\n" << out;
        std::remove(file.c_str());
    }
    expect_descriptors_back();
    expect_clean_termination();
}

TEST_F(PacketPath, LargeRecordsTrickledInFragmentsAreAnswered) {
    CallbackPeer peer;
    int to_server = tcp_to(tcp_);
    packet connect_p("SITE NOTHING", peer.prognum, NALO_PACKET_CONNECT);
    send_tcp_packet(to_server, connect_p);
    int callback = peer.accept_one(5000ms);
    ASSERT_GE(callback, 0);
    RecordReader r;
    r.read_for(callback, 1000ms, 1);
    struct trickle {
        std::size_t payload, fragment, piece;
    };
    int expected = r.answers;
    const std::size_t largest = 4 * NALO_DATA_MAX_WORDS - PACKET_HEAD_BYTES;
    for (trickle t : {trickle{66000, 65536, 100}, trickle{1000000, 65536, 4096}, trickle{300000, 1000, 7},
                      trickle{largest, 65536, 1000}}) {
        std::vector<std::uint32_t> words(PACKET_HEAD_WORDS + t.payload / 4, 0x01020304);
        string_to_words(words.data(), "TEST", 63);
        string_to_words(words.data() + 16, "PEER", 63);
        char name[] = "peer";
        nalo_data d{name, peer.prognum, NALO_PACKET_DATA, static_cast<std::uint32_t>(words.size()), words.data()};
        auto record = in_fragments(call_message(++xid_, 1, &d, 4 * words.size() + 256), t.fragment);
        for (std::size_t at = 0; at < record.size(); at += t.piece) {
            std::size_t n = std::min(t.piece, record.size() - at);
            ASSERT_EQ(send(to_server, record.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
            if (at / t.piece % 64 == 0) pause_for(1ms);
        }
        expected += 2;
        r.read_for(callback, 10000ms, expected);
        EXPECT_EQ(r.answers, expected) << t.payload << " bytes in fragments of " << t.fragment;
    }
    EXPECT_FALSE(r.cut);
    close(callback);
    close(to_server);
    expect_fresh_client_served("after the trickled records");
    expect_descriptors_back();
    expect_clean_termination();
}

TEST_F(PacketPath, LateReaderGetsWholeRecordsOrIsDropped) {
    CallbackPeer peer;
    int to_server = tcp_to(tcp_);
    packet connect_p("SITE NOTHING", peer.prognum, NALO_PACKET_CONNECT);
    send_tcp_packet(to_server, connect_p);
    int callback = peer.accept_one(5000ms);
    ASSERT_GE(callback, 0);
    packet test_p("TEST", peer.prognum, NALO_PACKET_DATA);
    // Each "TEST" brings two answers, so 600 of them give the 1200 read below.
    for (int i = 0; i < 600; ++i) send_tcp_packet(to_server, test_p);
    pause_for(2500ms);  // reads late
    RecordReader r;
    r.read_for(callback, 15000ms, 1200);
    // Two outcomes are accepted: all 1200 answers on an open connection, or fewer followed by a
    // close. Bytes left over are allowed only after a close, and a complete record that does not
    // decode is wrong in both cases.
    EXPECT_FALSE(r.cut) << "no record is cut";
    EXPECT_TRUE(r.bytes.empty() || r.closed) << "nothing but whole records";
    EXPECT_TRUE(r.answers == 1200 || r.closed) << r.answers << " answers, and the slot was kept";
    if (!r.closed) {
        // Still a client: it is answered again.
        send_tcp_packet(to_server, test_p);
        // One more "TEST" raises the total from 1200 to 1202.
        r.read_for(callback, 5000ms, 1202);
        EXPECT_EQ(r.answers, 1202);
    }
    close(callback);
    close(to_server);
    expect_fresh_client_served("after the late reader");
    expect_descriptors_back();
    expect_clean_termination();
}

TEST_F(PacketPath, CallBackThatNeverAcceptsHoldsNoOne) {
    // A listener whose queue is full: further connects are never accepted.
    CallbackPeer peer(0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hold up the
        // test itself.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a = peer.address();
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    pause_for(200ms);
    int to_server = tcp_to(tcp_);
    packet connect_p("TEST", peer.prognum, NALO_PACKET_CONNECT);
    for (int i = 0; i < 5; ++i) send_tcp_packet(to_server, connect_p);
    expect_fresh_client_served("while a call-back never accepts");
    close(to_server);
    // The connect gives up and its slot is freed with the creation error.
    EXPECT_TRUE(wait_for_text(server_.out, "error\n", 15000)) << read_file(server_.out);
    // The fillers are closed only now that the server has given up on the call-back.
    for (int fd : fillers) close(fd);
    expect_fresh_client_served("after the call-back gave up");
    expect_descriptors_back();
    expect_clean_termination();
}

// The UDP/IP header of a datagram with a forged source address.
std::vector<char> forged_datagram(const char* source, const sockaddr_in& to, const std::vector<char>& payload) {
    std::vector<char> d(sizeof(iphdr) + sizeof(udphdr) + payload.size());
    auto* ip = reinterpret_cast<iphdr*>(d.data());
    auto* udp = reinterpret_cast<udphdr*>(d.data() + sizeof(iphdr));
    ip->version = 4;
    // The header length is counted in four-byte words: 5 are the 20 bytes of an IP header without
    // options. The kernel fills in its checksum on a raw socket, so that field stays zero.
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<std::uint16_t>(d.size()));
    inet_aton(source, reinterpret_cast<in_addr*>(&ip->saddr));
    ip->daddr = to.sin_addr.s_addr;
    udp->source = htons(40000);
    // Already in network order, as server_address stored it, so it is not converted again.
    udp->dest = to.sin_port;
    udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
    // Over IPv4 a zero here tells the receiver that the sender computed none.
    udp->check = 0;  // no checksum
    std::memcpy(d.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
    return d;
}

TEST_F(PacketPath, ConnectsFromForgedSourcesHoldNoOne) {
    // With IPPROTO_RAW the caller supplies the IP header, which is what lets the source differ
    // from the real one. Opening such a socket needs privileges, so the test is skipped without
    // them.
    int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (raw < 0) GTEST_SKIP() << "no raw socket here";
    // Connects from an address where no host answers (its look-up can only
    // time out; on a network that refuses at once it fails fast instead).
    for (int i = 0; i < 10; ++i) {
        // Ten different program numbers keep the packets from counting as repeats of one client.
        packet p("TEST", 0x40000000 + static_cast<std::uint32_t>(i), NALO_PACKET_CONNECT);
        auto d = forged_datagram("192.0.2.200", udp_, call_message(++xid_, 1, &p.record));
        sendto(raw, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&udp_), sizeof udp_);
    }
    close(raw);
    expect_fresh_client_served("while forged connects are looked up");
    EXPECT_TRUE(wait_for_text(server_.out, "error\n", 15000));
    expect_fresh_client_served("after the look-ups gave up");
    expect_descriptors_back();
    expect_clean_termination();
}

TEST_F(PacketPath, VanishedClientsFreeTheTableAtOnce) {
    // 200 clients from 200 addresses, all with the same call-back program.
    CallbackPeer peer(256);
    for (int i = 0; i < 200; ++i) {
        packet p("SITE NOTHING", peer.prognum, NALO_PACKET_CONNECT);
        std::string source = "127.0.1." + std::to_string(i + 1);
        send_udp_packet(p, source.c_str());
    }
    std::vector<int> accepted;
    // Collects connections until two seconds pass without a new one.
    for (int fd; (fd = peer.accept_one(2000ms)) >= 0;) accepted.push_back(fd);
    EXPECT_GE(accepted.size(), 30u) << "every slot taken";
    std::string full = client({"-w", "0", "SITE NOTHING"});
    // A full table is reported as -30, and the same line reads 30 once there is room again.
    EXPECT_NE(full.find("TABLE -30\n"), std::string::npos) << full;
    // They all vanish.
    for (int fd : accepted) close(fd);
    // The slots have to be free after this half second, with no packet sent to the vanished
    // clients in between.
    pause_for(500ms);
    std::string after = client({"-w", "1", "TEST"});
    EXPECT_NE(after.find("TABLE 30\n"), std::string::npos) << after;
    EXPECT_NE(after.find("ANSWER 2 \"CLIENT 9.00.0\" SIZE 20000\n"), std::string::npos) << after;
    expect_fresh_client_served("after the vanished clients");
    expect_descriptors_back();
    expect_clean_termination();
}

TEST_F(PacketPath, IdleConnectionsAreClosed) {
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        int fd = tcp_to(tcp_);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    expect_fresh_client_served("with 1,000 idle connections");
    // Connections that never send a call are closed after a while.
    int closed = 0;
    // Until one has closed, each connection may take 30 seconds. The rest were opened at about the
    // same time, so after the first they are due as well and get only 100 ms.
    for (int fd : idle) closed += closed_by_peer(fd, closed == 0 ? 30000ms : 100ms);
    EXPECT_EQ(closed, 1000);
    for (int fd : idle) close(fd);
    expect_descriptors_back();
    expect_clean_termination();
}

TEST_F(PacketPath, WordCountBeyondTheDatagramCostsNoAllocation) {
    // An 88-byte call whose nalo_data claims 10,000,000 words.
    packet p("TEST", 0x40000001, NALO_PACKET_DATA);
    // Seven words are encoded to make a well-formed message, whose count is overwritten
    // afterwards.
    p.record.count = 7;
    auto msg = call_message(++xid_, 1, &p.record);
    ASSERT_EQ(msg.size(), 88u) << "call header 40, name 8, prognum, type, count, 7 words";
    const std::uint32_t claimed = htonl(NALO_DATA_MAX_WORDS);
    // The count follows the 40-byte header, 8 bytes of name, prognum and type, so it lies at byte
    // 56. The size check above guards this offset.
    std::memcpy(msg.data() + 40 + 8 + 8, &claimed, 4);
    // The peak does not go down again, so it has to be read before the datagrams are sent for the
    // difference to show what they cost.
    long before = peak_memory_kb(server_.pid);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (int i = 0; i < 3; ++i)
        sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&udp_), sizeof udp_);
    close(fd);
    // Waiting for this line makes sure a datagram has been handled before the memory is compared.
    EXPECT_TRUE(wait_for_text(server_.out, "iDataLen 10000000 Max 10000000\n", 5000)) << read_file(server_.out);
    expect_fresh_client_served("after the claimed count");
    // 10,000,000 words would take 40,000,000 bytes, about 39,000 kB, so even one allocation of the
    // claimed size would go well beyond the 8192 kB allowed.
    EXPECT_LT(peak_memory_kb(server_.pid) - before, 8 * 1024) << "kB of peak memory added";
    expect_descriptors_back();
    expect_clean_termination();
}

}  // namespace
}  // namespace nalo_it
