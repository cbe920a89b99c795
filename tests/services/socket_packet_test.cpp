// Socket packet framing: writers, the reader's header, length cap, deadline
// and closed-peer handling, acknowledgement bodies and the trace line, over
// a socketpair and over the loopback peer.
#include "services/socket_packet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ipc_fixture.h"
#include "tests/support/loopback_peer.h"

namespace {

using namespace std::string_literals;

// No values are passed along, so a detail such as " <bad setup>" can only appear in the text if it
// can be found through the status itself.
std::string text_of(status_code s) {
    char buf[200];
    message_to_text_r(s, buf, sizeof buf, 0, nullptr);
    return buf;
}

// The reader hands over a body that the caller must release with free(), so the default delete of
// unique_ptr would be wrong here. unique_ptr does not call the deleter for a null body.
struct body_deleter {
    void operator()(void* p) const { std::free(p); }
};
using body_ptr = std::unique_ptr<void, body_deleter>;

// The length comes from n and not from the first NUL, so a body such as "Ack\0" keeps its last
// byte in comparisons. A null body becomes "<null>", the mark the tables use for a refused packet.
std::string as_string(const body_ptr& b, std::int32_t n) {
    return b ? std::string(static_cast<const char*>(b.get()), static_cast<std::size_t>(n)) : "<null>";
}

// Texts of the trace reports (status 0x6B0066) captured so far.
std::vector<std::string> trace_lines(const nalo_test::ReportCapture& c) {
    std::vector<std::string> out;
    // A report without texts still yields an empty element, so the size of the result is the
    // number of trace reports and a comparison of whole vectors also catches surplus ones.
    for (const auto& r : c.of(SOCKET_TRACE))
        out.push_back(r.texts.empty() ? "" : r.texts[0]);
    return out;
}

// The code under test uses one end of a connected pair; the test plays the
// peer on the other.
class SocketPairTest : public ::testing::Test {
protected:
    // Some tests call this again in mid-test to get a fresh stream, so it has to work more than
    // once: the message facilities are emptied before user_lib_init() fills them anew.
    void SetUp() override {
        clear_message_facilities();
        user_lib_init();
        // A stream pair keeps no message boundaries, so packets are told apart by their header
        // alone. The kernel buffers what is sent, which lets one thread send as the peer first and
        // read afterwards.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    }
    // The descriptor numbers stay in fds after closing. A test that calls this itself must call
    // SetUp() next, which overwrites both; otherwise the final TearDown() would close the same
    // numbers a second time.
    void TearDown() override {
        for (int& fd : fds)
            if (fd >= 0) close(fd);
        clear_message_facilities();
    }
    int code() const { return fds[0]; }
    int peer() const { return fds[1]; }
    // The assertion leaves only this helper when it fails, and the calling test goes on. The bytes
    // must go out in one send, so they have to fit the socket buffer.
    void peer_sends(const std::string& bytes) {
        ASSERT_EQ(send(peer(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // The -1 keeps TearDown() from closing the number again, which by then could belong to another
    // descriptor.
    void close_peer() {
        close(fds[1]);
        fds[1] = -1;
    }
    // What has reached the peer so far, without waiting.
    std::string peer_received() {
        std::string out;
        char buf[4096];
        // The loop ends on -1 once the queue is empty, or on 0 after the other end has closed.
        // Reading also drains the queue, so a second call returns just what was sent in between.
        for (ssize_t n; (n = recv(peer(), buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    // Wraps the raw pointer at once, so a body is freed even when an expectation later in the test
    // fails.
    body_ptr read(std::int32_t* length, std::uint8_t debug, std::uint32_t timeout_ms, std::uint8_t* timed_out,
                  std::int32_t limit = SOCKET_PACKET_DEFAULT_LIMIT) {
        return body_ptr(ReadSocketPacket(code(), length, debug, timeout_ms, timed_out, limit));
    }

    // -1 means no open descriptor, so a SetUp() that fails in socketpair() leaves TearDown()
    // nothing to close.
    int fds[2] = {-1, -1};
    nalo_test::ReportCapture capture;
};

// ---- writing ------------------------------------------------------------------

TEST_F(SocketPairTest, WritersFrameHeaderAndBody) {
    struct row {
        const char* what;
        std::function<status_code(int)> write;
        std::string wire;
    };
    // The header is the body length as eight decimal digits padded with zeros. "Ack" goes out with
    // its NUL, so it counts 4 bytes, and "WCAL|" with "xyz" counts 5 + 3 = 8 under a single
    // header. The s suffix keeps the NUL in the expected bytes, where a plain literal would stop
    // before it.
    const std::vector<row> rows = {
        {"string with its NUL", [](int s) { return WriteSocketString(s, "Ack", 0); }, "00000004Ack\0"s},
        {"empty string", [](int s) { return WriteSocketString(s, "", 0); }, "00000001\0"s},
        {"one buffer", [](int s) { return WriteSocketData1(s, "abc", 3, 0); }, "00000003abc"},
        {"two buffers", [](int s) { return WriteSocketData2(s, "WCAL|", 5, "xyz", 3, 0); }, "00000008WCAL|xyz"},
        {"empty second part", [](int s) { return WriteSocketData2(s, "SETU|", 5, nullptr, 0, 0); }, "00000005SETU|"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.write(code()), STATUS_OK);
        EXPECT_EQ(peer_received(), r.wire);
    }
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(SocketPairTest, WritersRefuseLengthsTheHeaderCannotCarry) {
    struct row {
        const char* what;
        std::function<status_code(int)> write;
        int err;
        const char* where;
    };
    // One byte stands behind lengths of up to 0x7FFFFFFF, so these rows are valid only while a
    // writer refuses before it touches the buffer. Being static, it can be used in the lambdas
    // without a capture.
    static const char byte = 'x';
    // Bad arguments give EINVAL and lengths beyond eight digits give EMSGSIZE. In the last row the
    // sum is 4294967294, which would be -2 in a signed 32-bit integer; expecting EMSGSIZE there
    // shows that the sum must not wrap into the negative case. The null text is reported under
    // WriteSocketData1(), the function through which strings are written.
    const std::vector<row> rows = {
        {"negative", [](int s) { return WriteSocketData1(s, &byte, -1, 0); }, EINVAL, "WriteSocketData1()"},
        {"null buffer", [](int s) { return WriteSocketData1(s, nullptr, 4, 0); }, EINVAL, "WriteSocketData1()"},
        {"null text", [](int s) { return WriteSocketString(s, nullptr, 0); }, EINVAL, "WriteSocketData1()"},
        {"nine digits", [](int s) { return WriteSocketData1(s, &byte, SOCKET_PACKET_MAX + 1, 0); }, EMSGSIZE,
         "WriteSocketData1()"},
        {"sum of two above eight digits",
         [](int s) { return WriteSocketData2(s, &byte, SOCKET_PACKET_MAX, &byte, 1, 0); }, EMSGSIZE,
         "WriteSocketData2()"},
        {"sum above 32 bits",
         [](int s) { return WriteSocketData2(s, &byte, 0x7FFFFFFF, &byte, 0x7FFFFFFF, 0); }, EMSGSIZE,
         "WriteSocketData2()"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const status_code s = r.write(code());
        EXPECT_TRUE(is_errno_status(s, r.err)) << std::hex << s;
        EXPECT_NE(text_of(s).find(r.where), std::string::npos) << text_of(s);
        // A refusal must come before the first byte is sent: a header without its body would put
        // the peer out of step for the packets that follow.
        EXPECT_EQ(peer_received(), "");
    }
    EXPECT_TRUE(capture.reports().empty()) << "writers do not report";
}

// A send to a gone peer must come back as EPIPE, not kill the process.
TEST_F(SocketPairTest, SendToClosedPeerIsEpipeWithoutSigpipe) {
    struct sigaction old {};
    struct sigaction dfl {};
    // The default action of SIGPIPE ends the process. Setting it here makes the test independent
    // of a disposition left by earlier code, since an ignored signal would hide a send that raises
    // it.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGPIPE, &dfl, &old);
    close_peer();
    const status_code one = WriteSocketString(code(), "SETU|", 0);
    const status_code two = WriteSocketData2(code(), "WCAL|", 5, "data", 4, 0);
    // The old disposition is put back before the checks, so it is restored whatever they find.
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_TRUE(is_errno_status(one, EPIPE)) << std::hex << one;
    EXPECT_EQ(text_of(one), std::string(std::strerror(EPIPE)) + " <WriteSocketData1()>");
    EXPECT_TRUE(is_errno_status(two, EPIPE)) << std::hex << two;
    EXPECT_EQ(text_of(two), std::string(std::strerror(EPIPE)) + " <WriteSocketData2()>");
}

TEST_F(SocketPairTest, DebugWritersTraceFirst) {
    EXPECT_EQ(WriteSocketString(code(), "Ack", 1), STATUS_OK);
    EXPECT_EQ(WriteSocketData2(code(), "WCAL|", 5, "xyz", 3, 1), STATUS_OK);
    // The NUL of "Ack" is counted in the 4 bytes and shown as a dot. With two buffers both lengths
    // are printed, 5/3, but just the first buffer is shown.
    EXPECT_EQ(trace_lines(capture),
              (std::vector<std::string>{"WriteSocketData1 4 bytes:Ack.", "WriteSocketData2 5/3 bytes:WCAL|"}));
}

// ---- reading --------------------------------------------------------------------

TEST_F(SocketPairTest, ReaderParsesTheHeaderFromItsEightBytes) {
    struct row {
        std::string wire;
        std::string body;   // "<null>" when refused
        std::string trace;  // debug line, "" for none
    };
    // Exactly eight bytes form the header. In "3xyzwvutabc" these are "3xyzwvut", which convert to
    // 3, and "abc" is the body. Eight blanks or "Ack|xxxx" hold no leading number and fail as a
    // parse error, while "-0000001" and "00000000" do convert and are refused for their size.
    const std::vector<row> rows = {
        {"00000004Ack\0"s, "Ack\0"s, "ReadSocketPacketUdp 4 bytes:Ack."},
        // The body right after the header is no part of the length.
        {"0000000567890", "67890", "ReadSocketPacketUdp 5 bytes:67890"},
        // A decimal conversion: leading blanks and trailing non-digits.
        {"    12  abcdefghijkl", "abcdefghijkl", "ReadSocketPacketUdp 12 bytes:abcdefghijkl"},
        {"3xyzwvutabc", "abc", "ReadSocketPacketUdp 3 bytes:abc"},
        {"        ", "<null>", "Read1 Size parse '        '.\n"},
        {"Ack|xxxx", "<null>", "Read1 Size parse 'Ack|xxxx'.\n"},
        {"-0000001", "<null>", "Read1 Invalid size -1.\n"},
        {"00000000", "<null>", "Read1 Invalid size 0.\n"},
    };
    // The rows share one stream. A refused header is consumed and has no body behind it here, so
    // the next row starts at a packet boundary.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wire);
        capture.clear();
        peer_sends(r.wire);
        // Neither -7 nor 9 is a possible result, so the checks below prove that the reader sets
        // both outputs, also when it refuses the packet.
        std::int32_t n = -7;
        std::uint8_t timed_out = 9;
        const body_ptr b = read(&n, 1, 2000, &timed_out);
        EXPECT_EQ(as_string(b, n), r.body);
        EXPECT_EQ(n, b ? static_cast<std::int32_t>(r.body.size()) : 0);
        EXPECT_EQ(timed_out, 0);
        if (b) {
            // The byte at index n lies outside the reported length, so the buffer must have room
            // for n + 1 bytes. Callers can then treat a text body as a C string even if the peer
            // sent no NUL.
            EXPECT_EQ(static_cast<const char*>(b.get())[n], '\0') << "a NUL follows the body";
        }
        EXPECT_EQ(trace_lines(capture), std::vector<std::string>{r.trace});
        // Without debug a bad header is silent.
        peer_received();
    }
    capture.clear();
    peer_sends("        ");
    std::int32_t n = 0;
    // A null pointer for the time-out flag is accepted when the caller does not need it.
    EXPECT_FALSE(read(&n, 0, 2000, nullptr));
    EXPECT_TRUE(capture.reports().empty());
}

// The peer chooses the length: above the link's limit nothing is allocated
// and the refusal is reported, debug or not.
TEST_F(SocketPairTest, LengthAboveTheLimitIsRefused) {
    struct row {
        std::string header;
        std::int32_t limit;
        bool refused;
        std::string text;
    };
    // The limit itself is still allowed: 100 bytes pass with limit 100, and 1048577 is the first
    // length above the default of 1048576.
    const std::vector<row> rows = {
        {"99999999", SOCKET_PACKET_DEFAULT_LIMIT, true, "Packet overflow '99999999 bytes, limit 1048576'"},
        {"01048577", SOCKET_PACKET_DEFAULT_LIMIT, true, "Packet overflow '1048577 bytes, limit 1048576'"},
        {"00000100", 64, true, "Packet overflow '100 bytes, limit 64'"},
        {"00000100", 100, false, ""},
        {"00000100", 0, false, ""},  // below 1: the default limit
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.header + " limit " + std::to_string(r.limit));
        capture.clear();
        // For a refused row just the header is sent, so the refusal has to be made from the header
        // alone. A reader that waited for the body would run into the 2000 ms time-out without
        // this report.
        peer_sends(r.header + (r.refused ? "" : std::string(100, 'b')));
        std::int32_t n = 0;
        const body_ptr b = read(&n, 0, 2000, nullptr, r.limit);
        if (r.refused) {
            EXPECT_FALSE(b);
            const auto reports = capture.of(SOCKET_OVERSIZE);
            ASSERT_EQ(reports.size(), 1u);
            char buf[200];
            // The report carries just the variable part of the message. Formatting it again with
            // that one value checks the complete wording, including the quotes from the message
            // text.
            const auto v = make_message_value(reports[0].texts.at(0).c_str());
            message_to_text_r(SOCKET_OVERSIZE, buf, sizeof buf, 1, &v);
            EXPECT_EQ(std::string(buf), r.text);
        } else {
            EXPECT_EQ(as_string(b, n), std::string(100, 'b'));
            EXPECT_TRUE(capture.reports().empty());
        }
    }
}

TEST_F(SocketPairTest, TimeOutsGiveNullWithTimedOutSet) {
    struct row {
        const char* what;
        std::string wire;  // sent before the read, then the peer falls silent
    };
    const std::vector<row> rows = {
        {"silent peer", ""},
        {"half a header", "0000"},
        {"header without body", "00000010"},
        {"part of the body", "00000010abc"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (!r.wire.empty()) peer_sends(r.wire);
        std::int32_t n = -1;
        std::uint8_t timed_out = 0;
        // Debug is on, so the empty report list below also shows that a time-out writes no trace
        // line at this level. The flag is then the one thing that tells a time-out from other null
        // results.
        EXPECT_FALSE(read(&n, 1, 60, &timed_out));
        EXPECT_EQ(timed_out, 1);
        EXPECT_EQ(n, 0);
        EXPECT_TRUE(capture.reports().empty()) << "a time-out is no failure report";
        // The stream is out of step now; start the next case on a new pair.
        TearDown();
        SetUp();
    }
}

TEST_F(SocketPairTest, PeerClosingMidPacket) {
    {
        SCOPED_TRACE("closed after the header: reported");
        peer_sends("00000010abc");
        close_peer();
        std::uint8_t timed_out = 9;
        // The peer announced 10 bytes and sent 3. An orderly close reaches the receiver as an end
        // of stream without an errno, so ECONNRESET is the status the reader itself gives to a
        // body cut short. A null length pointer is accepted too.
        EXPECT_FALSE(read(nullptr, 0, 2000, &timed_out));
        EXPECT_EQ(timed_out, 0);
        const auto r = capture.of_number(errno_status0(ECONNRESET));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NE(text_of(r[0].status).find("<recvfrom()>"), std::string::npos) << text_of(r[0].status);
    }
    TearDown();
    SetUp();
    // Drops the ECONNRESET report of the first half, so the check for no reports below covers the
    // second half alone.
    capture.clear();
    {
        SCOPED_TRACE("closed within the header: no answer, silently");
        peer_sends("0000");
        close_peer();
        std::uint8_t timed_out = 9;
        // A time-out of 0 means no deadline, so this call can return only because the close is
        // noticed while the header is incomplete.
        EXPECT_FALSE(read(nullptr, 1, 0, &timed_out));
        EXPECT_EQ(timed_out, 0);
        EXPECT_TRUE(capture.reports().empty());
    }
}

TEST_F(SocketPairTest, ReaderOfAClosedSocketReportsRecv) {
    // The number is kept, but fds[0] becomes -1 so that TearDown() leaves it alone. No descriptor
    // may be opened before the read, or the number could become valid again and EBADF would not
    // occur.
    const int fd = code();
    close(fds[0]);
    fds[0] = -1;
    EXPECT_EQ(ReadSocketPacket(fd, nullptr, 0, 0, nullptr), nullptr);
    const auto r = capture.of_number(errno_status0(EBADF));
    ASSERT_EQ(r.size(), 1u);
    // The name tells the stages apart: a failure in the header is reported as recv(), one in the
    // body as recvfrom().
    EXPECT_NE(text_of(r[0].status).find("<recv()>"), std::string::npos);
}

// ---- acknowledgements ----------------------------------------------------------

TEST(SocketAck, BodiesAndTheirStatus) {
    clear_message_facilities();
    user_lib_init();
    struct row {
        std::string body;
        status_code status;  // facility and number, slot ignored
        std::string text;    // message text, "" to skip
    };
    // A body of fewer than three bytes counts as no answer. From three bytes on, "Ack" at the
    // start means success, and otherwise the text after the first '|' becomes the refusal reason,
    // so "Nak|a|b" gives "a|b" and "xx|" an empty reason. "Nak" without a '|' is again treated as
    // no answer. A final NUL is not part of the reason.
    const std::vector<row> rows = {
        {"Ack", STATUS_OK, ""},
        {"Ack\0"s, STATUS_OK, ""},
        {"Ack|the rest is ignored", STATUS_OK, ""},
        {"Nak|bad setup", SOCKET_NACK, " <bad setup>"},
        {"Nak|bad setup\0"s, SOCKET_NACK, " <bad setup>"},
        {"Nak|a|b", SOCKET_NACK, " <a|b>"},
        {"|x", SOCKET_TIMEOUT, ""},  // two bytes: no answer
        {"xx|", SOCKET_NACK, " <>"},
        // The peer's text is a value, never a format.
        {"Err|100% %s %d %n", SOCKET_NACK, " <100% %s %d %n>"},
        {"Nak", SOCKET_TIMEOUT, "Device Timeout"},
        {"Ac", SOCKET_TIMEOUT, "Device Timeout"},
        {"", SOCKET_TIMEOUT, "Device Timeout"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        const status_code s = CheckSocketAck(r.body.data(), static_cast<std::int32_t>(r.body.size()));
        // The mask clears bits 11 to 15, which hold the slot of the stored text and may differ
        // from one refusal to the next. Facility and number remain and can be compared with the
        // constants.
        EXPECT_EQ(s & 0xFF07FF, r.status) << std::hex << s;
        if (!r.text.empty()) {
            EXPECT_EQ(text_of(s), r.text);
        }
    }
    // A null body is no answer whatever length comes with it. The comparison needs no mask because
    // this status carries no slot.
    EXPECT_EQ(CheckSocketAck(nullptr, 10), SOCKET_TIMEOUT);
    // Only the length counts, not the bytes beyond it.
    EXPECT_EQ(CheckSocketAck("Ack", 2), SOCKET_TIMEOUT);
    clear_message_facilities();
}

TEST_F(SocketPairTest, ReadSocketAckReadsChecksAndTraces) {
    peer_sends("00000004Ack\0"s);
    EXPECT_EQ(ReadSocketAck(code(), 1, 2000), STATUS_OK);
    peer_sends("00000014Nak|bad setup\0"s);
    // Debug is off for this call, so of the three acknowledgements read here only the first and
    // the last appear in the trace below.
    const status_code nak = ReadSocketAck(code(), 0, 2000);
    EXPECT_EQ(nak & 0xFF07FF, SOCKET_NACK);
    EXPECT_EQ(text_of(nak), " <bad setup>");
    EXPECT_EQ(ReadSocketAck(code(), 1, 50), SOCKET_TIMEOUT);
    // The lines bear the name ReadSocketAck and no second line from the packet reader appears, so
    // the inner read runs without its own trace. A time-out is still traced here, with 0 bytes.
    EXPECT_EQ(trace_lines(capture),
              (std::vector<std::string>{"ReadSocketAck 4 bytes:Ack.", "ReadSocketAck 0 bytes:"}));
}

// ---- trace and identification --------------------------------------------------

TEST(SocketTrace, Lines) {
    struct row {
        const char* name;
        std::string body;
        std::int32_t length;
        std::int32_t second;
        std::string line;
    };
    // Bytes outside the printable ASCII range become dots: 0x01, 0x7f and 0xff do, while blank,
    // 'a' and '~' stay. At most 50 bytes of the body are shown, but the count is printed as given,
    // even -3. A second length of -1 selects the form with one number.
    const std::vector<row> rows = {
        {"ReadSocketPacketUdp", "Ack\0"s, 4, -1, "ReadSocketPacketUdp 4 bytes:Ack."},
        {"WriteSocketData2", "SETU|", 5, 12, "WriteSocketData2 5/12 bytes:SETU|"},
        {"X", "\x01\x7f\xff a~"s, 6, -1, "X 6 bytes:... a~"},
        {"X", std::string(60, 'q'), 60, -1, "X 60 bytes:" + std::string(50, 'q')},
        {"X", "", 0, -1, "X 0 bytes:"},
        {"X", "", -3, -1, "X -3 bytes:"},
    };
    nalo_test::ReportCapture capture;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        capture.clear();
        socket_trace(r.name, r.body.data(), r.length, r.second);
        EXPECT_EQ(trace_lines(capture), std::vector<std::string>{r.line});
    }
    capture.clear();
    socket_trace("X", nullptr, 5, -1);
    EXPECT_EQ(trace_lines(capture), std::vector<std::string>{"X 5 bytes:"});
}

TEST(SocketUname, CachedCopyMatchesTheSystem) {
    utsname expected{};
    ASSERT_EQ(uname(&expected), 0);
    utsname a{}, b{};
    EXPECT_EQ(cached_uname(&a), STATUS_OK);
    // A null target is allowed and must not disturb the cached copy, which the next call reads
    // again.
    EXPECT_EQ(cached_uname(nullptr), STATUS_OK);
    EXPECT_EQ(cached_uname(&b), STATUS_OK);
    EXPECT_STREQ(a.sysname, expected.sysname);
    EXPECT_STREQ(a.nodename, expected.nodename);
    EXPECT_STREQ(a.machine, expected.machine);
    // Compares the whole structures, including the bytes behind the end of each string, so both
    // calls must hand out the same complete copy.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// ---- over TCP with the loopback peer ---------------------------------------------

class LoopbackLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_message_facilities();
        user_lib_init();
    }
    void TearDown() override {
        if (fd >= 0) close(fd);
        clear_message_facilities();
    }
    // The peer must already have its script when this is called, and it is started before the
    // connection is made. A failed assertion leaves only this helper, not the calling test.
    void connect_to(LoopbackPeer& p) {
        p.start();
        fd = p.connect();
        ASSERT_GE(fd, 0);
    }
    int fd = -1;
};

// A header that arrives in pieces is assembled, not taken for no answer,
// with a deadline, without one, and on a non-blocking socket.
TEST_F(LoopbackLinkTest, PacketArrivingInPiecesIsAssembled) {
    struct row {
        std::size_t chunk;
        std::uint32_t timeout_ms;
        bool nonblocking;
    };
    // The chunk sizes cut the eight header bytes at different places: 3 splits them as 3, 3 and 2,
    // while 5 puts the end of the header and the start of the body into one piece. A time-out of 0
    // means no deadline.
    const std::vector<row> rows = {{3, 30000, false}, {1, 0, false}, {5, 0, true}, {2, 30000, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE("chunk " + std::to_string(r.chunk) + " timeout " + std::to_string(r.timeout_ms) +
                     (r.nonblocking ? " non-blocking" : ""));
        LoopbackPeer peer;
        peer.trickle("00000012Ack|Version=9\0"s, r.chunk, 5);
        connect_to(peer);
        // On this socket a receive between two pieces fails with EAGAIN instead of waiting, and
        // the reader has to wait for more data rather than take that for an error.
        if (r.nonblocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::int32_t n = 0;
        std::uint8_t timed_out = 0;
        const body_ptr b(ReadSocketPacket(fd, &n, 0, r.timeout_ms, &timed_out));
        // The peer sends 14 body bytes but announces 12, so the reader must stop after
        // "Ack|Version=" and leave the last two in the stream.
        EXPECT_EQ(as_string(b, n), "Ack|Version=9\0"s.substr(0, 12));
        EXPECT_EQ(timed_out, 0);
        EXPECT_TRUE(peer.finish()) << peer.error();
        close(fd);
        fd = -1;
    }
}

// Each gap is far shorter than the time-out, the whole packet is not: the
// time-out bounds the packet, not each wait.
TEST_F(LoopbackLinkTest, TricklingPeerMeetsOneDeadline) {
    LoopbackPeer peer;
    // 8 header bytes and 22 body bytes sent singly at 40 ms intervals need over a second, far
    // beyond the 300 ms allowed. A reader that restarted its clock at each byte would succeed and
    // fail this test.
    peer.trickle("00000022" + std::string(22, 't'), 1, 40);
    connect_to(peer);
    std::int32_t n = 0;
    std::uint8_t timed_out = 0;
    EXPECT_FALSE(body_ptr(ReadSocketPacket(fd, &n, 0, 300, &timed_out)));
    EXPECT_EQ(timed_out, 1);
    EXPECT_EQ(n, 0);
}

// A large packet through a small window: sends come back short and are
// continued (the socket is non-blocking, so they do not wait in the kernel).
TEST_F(LoopbackLinkTest, ShortSendsAreContinued) {
    const std::string one(600000, 'a');
    std::string two(300001, 'b');
    // The odd last byte shows whether the end of the body arrived in its place, which a run of
    // equal bytes would not reveal.
    two.back() = 'z';
    LoopbackPeer peer(4096);
    // The first packet is read as raw bytes, slowly, so that the sender meets a full buffer; 8 is
    // its header. The second is read as a packet and is compared without its header.
    peer.read_slowly(8 + one.size(), 8192, 1).read_packet();
    connect_to(peer);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(WriteSocketData1(fd, one.data(), static_cast<std::int32_t>(one.size()), 0), STATUS_OK);
    // The packet has two parts, 1000 and 300001 bytes. A short send can end inside either one, and
    // the writer has to resume at the right byte of the right part.
    EXPECT_EQ(WriteSocketData2(fd, one.data(), 1000, two.data(), static_cast<std::int32_t>(two.size()), 0), STATUS_OK);
    ASSERT_TRUE(peer.finish()) << peer.error();
    EXPECT_EQ(peer.received().substr(0, 8 + one.size()), "00600000" + one);
    ASSERT_EQ(peer.packets().size(), 1u);
    EXPECT_EQ(peer.packets()[0], one.substr(0, 1000) + two);
}

TEST_F(LoopbackLinkTest, RequestAndAcknowledgement) {
    LoopbackPeer peer;
    peer.read_packet().send_packet("Ack|ok\0"s).read_packet().send_packet("Nak|no calibration\0"s);
    connect_to(peer);
    EXPECT_EQ(WriteSocketString(fd, "SETU|", 0), STATUS_OK);
    EXPECT_EQ(ReadSocketAck(fd, 0, 30000), STATUS_OK);
    EXPECT_EQ(WriteSocketData2(fd, "WCAL|", 5, "cal", 3, 0), STATUS_OK);
    const status_code s = ReadSocketAck(fd, 0, 30000);
    EXPECT_EQ(s & 0xFF07FF, SOCKET_NACK);
    EXPECT_EQ(text_of(s), " <no calibration>");
    ASSERT_TRUE(peer.finish()) << peer.error();
    // WriteSocketString() sends the NUL of its text as part of the body, while WriteSocketData2()
    // sends just the bytes it is given.
    EXPECT_EQ(peer.packets(), (std::vector<std::string>{"SETU|\0"s, "WCAL|cal"}));
}

TEST_F(LoopbackLinkTest, ReaderHandsOutThePeerAddress) {
    LoopbackPeer peer;
    peer.send_packet("hello");
    connect_to(peer);
    std::int32_t n = 0;
    std::uint32_t address = 0;
    const body_ptr b(ReadSocketPacketUdp(fd, &n, 0, &address, 30000, nullptr));
    EXPECT_EQ(as_string(b, n), "hello");
    // The address is handed out in network byte order, as it stands in a socket address, so the
    // constant is converted before the comparison.
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
}

TEST_F(LoopbackLinkTest, PeerClosingAfterTheHeader) {
    nalo_test::ReportCapture capture;
    LoopbackPeer peer;
    // The header promises 100 bytes and 3 follow. The pause separates the data from the close, so
    // the reader can be waiting for the rest of the body when the connection ends.
    peer.send("00000100abc").pause(20).close();
    connect_to(peer);
    std::uint8_t timed_out = 9;
    EXPECT_FALSE(body_ptr(ReadSocketPacket(fd, nullptr, 0, 30000, &timed_out)));
    EXPECT_EQ(timed_out, 0);
    EXPECT_EQ(capture.of_number(errno_status0(ECONNRESET)).size(), 1u);
}

}  // namespace
