// Antenna link processes: frame checks and framed writes, the link log,
// log lines and the log queue, simulated queues, the export link against a
// scripted loopback server, the service start per interface type with
// stand-in link programs, and the simulator segment.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include "devices/antenna/ant_bite.h"
#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_link.h"
#include "devices/antenna/ant_sim.h"
#include "devices/antenna/ant_status.h"
#include "tests/devices/ant_fixture.h"
#include "services/socket_packet.h"
#include "tests/support/loopback_peer.h"

namespace {

using ant_test::AntTest;
using ant_test::shared_words;
using nalo_test::fork_child;
using nalo_test::wait_child;

// The list takes int so that values such as 0xFF and characters such as 'a' can be mixed without
// casts. Each is cut to one byte here, so entries should lie between 0 and 255.
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(AntFrames, BinaryAndTextFramesAndWord14) {
    struct row {
        std::vector<std::uint8_t> frame;
        int binary, text;
    };
    const row rows[] = {
        {bytes({0xF2, 0x05, 0x41, 0xFF}), 1, 0},
        {bytes({0xF2, 0x80, 0x41, 0xFF}), 0, 0},
        {bytes({0x80, 0x05, 0xFF}), 1, 0},  // the first byte is not looked at
        {bytes({0xFF}), 1, 0},
        {bytes({0x90, 0xFF}), 1, 0},
        {bytes({0xF2, 0x05, 0x41}), 0, 0},
        {bytes({}), 0, 0},
        {bytes({0x40, 0x38, 'a', 'b', '\r', '\n'}), 0, 1},
        {bytes({0x40, 0x38, '\r', '\n'}), 0, 1},
        {bytes({0x40, 0x38, '\n'}), 0, 0},
        {bytes({0x40, 0x39, 'a', '\r', '\n'}), 0, 0},
    };
    // Both checks run on each frame, so a row also shows that the two kinds do not overlap. A
    // binary frame ends in FF and has no byte of 0x80 or more between the first and the last; a
    // text frame starts with 40 38 and ends with CR LF.
    for (const row& r : rows) {
        EXPECT_EQ(AntFrameIsBinary(r.frame.data(), static_cast<int>(r.frame.size())), r.binary);
        EXPECT_EQ(AntFrameIsText(r.frame.data(), static_cast<int>(r.frame.size())), r.text);
    }
    std::uint8_t p[32] = {};
    p[13] = 5;
    p[14] = 2;
    p[30] = 7;
    p[31] = 3;
    // The lower byte comes first and each byte carries seven bits, so bytes 30 and 31 give 3 * 128
    // + 7 = 391. Formats 2, 4 and 6 take bytes 13 and 14 instead, which gives 2 * 128 + 5 = 261;
    // the remaining formats tried here yield 0.
    EXPECT_EQ(AntPacketWord14(p, 1), 3u * 128 + 7);
    for (int f : {2, 4, 6}) EXPECT_EQ(AntPacketWord14(p, f), 2u * 128 + 5);
    for (int f : {0, 3, 5, 7}) EXPECT_EQ(AntPacketWord14(p, f), 0u);
}

TEST(AntFrames, FramedWritesUpToFourDigits) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Writer and reader are the same thread, so the whole frame of 10015 bytes has to fit into the
    // socket buffers. With smaller buffers the write could block for good, because the read comes
    // only after it.
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    std::vector<std::uint8_t> data(10000, 'd');
    EXPECT_EQ(AntWriteFramed(sv[0], data.data(), 9999, "ANTENNA-LONGNAME", 0x01020304), 9999);
    // The header is 16 bytes: four decimal digits for the length, eight for the name and four for
    // the word. The return value counts the data alone, 9999 and not 10015.
    std::vector<char> got(16 + 9999);
    std::size_t have = 0;
    // A stream socket may deliver the frame in pieces, so reading goes on until the expected size
    // is there. A result of 0 or less ends the test instead of looping forever.
    while (have < got.size()) {
        const ssize_t n = read(sv[1], got.data() + have, got.size() - have);
        ASSERT_GT(n, 0);
        have += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(std::string(got.data(), 4), "9999");
    // The name is 16 characters long and is cut to the eight that fit, without a terminator.
    EXPECT_EQ(std::string(got.data() + 4, 8), "ANTENNA-");
    std::uint32_t word;
    // The word is copied out in the machine's own byte order. memcpy is used because the bytes lie
    // in a char buffer that need not be aligned for a 32-bit value.
    std::memcpy(&word, got.data() + 12, 4);
    EXPECT_EQ(word, 0x01020304u);
    EXPECT_EQ(got[16], 'd');
    // Beyond four digits, or negative: nothing at all is written.
    EXPECT_EQ(AntWriteFramed(sv[0], data.data(), 10000, "X", 0), 0);
    // That nothing was written is proved by the next read: had either call left even a header
    // behind, the 19 bytes below would not start with "0003".
    EXPECT_EQ(AntWriteFramed(sv[0], data.data(), -1, "X", 0), 0);
    EXPECT_EQ(AntWriteFramed(sv[0], data.data(), 3, "AB", 9), 3);
    char small[19];
    ASSERT_EQ(read(sv[1], small, sizeof small), 19);
    EXPECT_EQ(std::string(small, 4), "0003");
    // The short name is filled up with zero bytes. The explicit length 8 is needed because a
    // string built from the literal alone would stop at the first NUL.
    EXPECT_EQ(std::string(small + 4, 8), std::string("AB\0\0\0\0\0\0", 8));
    close(sv[0]);
    close(sv[1]);
}

class AntLink : public AntTest {
protected:
    // The base set-up runs first, then a heap segment is put in place for the STRT type, so these
    // tests can change the cluster directly. The queues must be initialised before a test reads or
    // writes them.
    void SetUp() override {
        AntTest::SetUp();
        c = heap_segment(ANT_STRT);
        for (int i = 0; i < 5; ++i) {
            bfifo_init(c->chat_in, sizeof c->chat_in);
            bfifo_init(c->sim_to_link, sizeof c->sim_to_link);
            bfifo_init(c->link_to_sim, sizeof c->link_to_sim);
            bfifo_init(c->log_queue, sizeof c->log_queue);
        }
    }
    // The export timeout belongs to the process and not to the fixture. Tests that shorten it
    // would otherwise pass the short value on to those that follow.
    void TearDown() override {
        AntSetExportTimeout(ANT_EXPORT_TIMEOUT_MS_DEFAULT);
        AntTest::TearDown();
    }
    // Interface type 2 selects the export link. Host and port must name the same peer the test
    // scripts, and the port is copied, so this has to be repeated for each new peer.
    void use_export(LoopbackPeer& peer) {
        c->setup.iInterfaceType = 2;
        std::strcpy(c->setup.sAntExportHost, "127.0.0.1");
        c->setup.iAntExportPortNum = peer.port();
    }
    AntCluster* c = nullptr;
};

TEST_F(AntLink, LinkLogLengthIsBounded) {
    std::memset(c->link_log, 'L', sizeof c->link_log);
    struct row {
        std::int32_t stored;
        int capacity, expected;
    };
    // The stored length comes from shared memory and is not taken as it stands. 500 is cut to 128
    // even though the caller has room for 200, -9 becomes 0, and 100 is cut to the caller's 16.
    for (const row& r : {row{10, 64, 10}, row{500, 200, 128}, row{-9, 64, 0}, row{100, 16, 16}}) {
        c->link_log_length = r.stored;
        std::uint8_t out[200];
        // Starting at -1 shows that the call writes the length even when the result is 0.
        int length = -1;
        AntGetLinkLog(out, r.capacity, &length);
        EXPECT_EQ(length, r.expected) << r.stored;
        // Reading also empties the log: the length goes back to 0, including the cases where part
        // of the text did not fit.
        EXPECT_EQ(c->link_log_length, 0);
    }
}

TEST_F(AntLink, LogLinesAndTheQueue) {
    char line[ANT_LOG_LINE_MAX + 1];
    ymds_time t{};
    AntLogFormat(line, "angle\tupdate\x01 ok", &t, 0);
    // The tab and the 0x01 byte each become a dot, which keeps an entry on one line. The text is
    // followed by a blank and a newline, and STRT is the client type that the fixture chose.
    const std::regex form(R"(^[A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [^ .]+ STRT: ms=[0-9]+ angle\.update\. ok \n$)");
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_GE(t.iyear, 2020);
    // The time pointer may be null when the caller does not want the time back. The last argument
    // adds the year, which the ordinary line leaves out.
    AntLogFormat(line, "x", nullptr, 1);
    EXPECT_TRUE(std::regex_search(line, std::regex(" ms=[0-9]+ year=20[0-9]{2} x \n$"))) << line;
    const std::string long_text(400, 'q');
    AntLogFormat(line, long_text.c_str(), nullptr, 0);
    // The 400 characters are cut so that the whole line is exactly ANT_LOG_LINE_MAX long. The
    // terminator comes on top of that, hence the extra byte in the declaration of line.
    EXPECT_EQ(std::strlen(line), static_cast<std::size_t>(ANT_LOG_LINE_MAX));
    // Queued: the line, its time and flag 8.
    mvl_clref(ANT_FLAG_LOG);
    c->setup.lLogToFile = 0;
    AntLog("not logged");
    EXPECT_EQ(bfifo_count(ant_fifo(c->log_queue)), 0);
    c->setup.lLogToFile = 1;
    AntLog("logged");
    std::uint8_t got[256];
    // Each read takes out what has been queued so far. The searches that follow therefore see only
    // the line written just before them.
    const int n = bfifo_read_array(ant_fifo(c->log_queue), got, sizeof got);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(reinterpret_cast<char*>(got), static_cast<std::size_t>(n)).find(" logged \n"),
              std::string::npos);
    EXPECT_EQ(mvl_readef(ANT_FLAG_LOG), 1);
    ymds_time last{};
    AntLogLastTime(&last);
    EXPECT_GE(last.iyear, 2020);
    // The bytes are printed as two upper-case hex digits each with nothing between them, so 0A FF
    // 00 becomes 0AFF00. The leading zero is kept, which lets the text be split back into bytes.
    AntLogPacket("PKT ", bytes({0x0A, 0xFF, 0x00}).data(), 3);
    const int m = bfifo_read_array(ant_fifo(c->log_queue), got, sizeof got);
    EXPECT_NE(std::string(reinterpret_cast<char*>(got), static_cast<std::size_t>(m)).find("PKT 0AFF00 \n"),
              std::string::npos);
    EXPECT_EQ(AntLogStatus(ANT_NO_ANTENNA, 0, nullptr), 1);
    const int k = bfifo_read_array(ant_fifo(c->log_queue), got, sizeof got);
    EXPECT_NE(std::string(reinterpret_cast<char*>(got), static_cast<std::size_t>(k)).find("System has no antenna"),
              std::string::npos);
}

TEST_F(AntLink, SimulatedQueuesWithoutASocket) {
    // A link process writes towards the simulator only whole.
    ant_detail::use_segment(c, ANT_RCV0);
    const std::uint8_t msg[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(AntLinkWrite(-1, msg, 5, "n", 0), 5);
    std::vector<std::uint8_t> big(200, 7);  // the queue holds 101 words
    // A message that does not fit is refused whole and returns 0. The count stays at the 5 of the
    // first message, so a reader never meets half a message.
    EXPECT_EQ(AntLinkWrite(-1, big.data(), 200, "n", 0), 0);
    EXPECT_EQ(bfifo_count(ant_fifo(c->link_to_sim)), 5);
    // The simulator reads it.
    ant_detail::use_segment(c, ANT_SIMR);
    // Position 2 of count 3 means that one byte, 42, has not been used yet. The call moves it to
    // the front, appends the five new bytes and leaves position 0 and count 6; the return value
    // counts only the new ones.
    std::uint8_t buffer[16] = {9, 9, 42};
    int position = 2, count = 3;
    EXPECT_EQ(iSocketReadAndKeepalive(-1, buffer, &position, &count, sizeof buffer), 5);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(buffer[0], 42);  // the unread byte moved to the front
    EXPECT_EQ(buffer[5], 5);
    // And answers; the link process reads with a small buffer.
    EXPECT_EQ(AntLinkWrite(-1, msg, 5, "n", 0), 5);
    ant_detail::use_segment(c, ANT_RCV0);
    position = count = 0;
    // The last argument is the room in the buffer. With 3 the first three bytes arrive and the
    // other two stay queued; the second call offers 5, three of which are still occupied, so it
    // adds 2.
    EXPECT_EQ(iSocketReadAndKeepalive(-1, buffer, &position, &count, 3), 3);
    EXPECT_EQ(iSocketReadAndKeepalive(-1, buffer, &position, &count, 5), 2);
    EXPECT_EQ(count, 5);
}

// Each row is one answer of the server after the connection is made. The NUL is part of the
// greeting, so the literals carry an explicit length, and "Ack" without it is treated as unknown.
TEST_F(AntLink, ExportGreetings) {
    struct row {
        const char* what;
        std::string greeting;  // empty with silent: nothing sent
        bool silent;
        status_code expected;
    };
    const row rows[] = {
        {"ack", std::string("Ack\0", 4), false, STATUS_OK},
        {"nak", std::string("Nak\0", 4), false, ANT_REMOTE_FAILED},
        {"empty", "", false, ANT_EXPORT_REJECTED},
        {"other", std::string("Hello\0", 6), false, ANT_REMOTE_UNKNOWN},
        {"ack without NUL", "Ack", false, ANT_REMOTE_UNKNOWN},
        {"silent", "", true, ANT_EXPORT_REJECTED},
        {"oversized", "", false, ANT_EXPORT_REJECTED},  // refused by its header alone
    };
    // The short bound must stay below the 1000 ms pause of the silent peer, so that the timeout
    // ends the wait and not the peer closing the connection.
    AntSetExportTimeout(300);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        LoopbackPeer peer;
        nalo_test::ReportCapture capture;
        // For this row only the eight header digits are sent. They announce 99999999 bytes, and
        // the reader has to give up on that number without waiting for data, with one
        // SOCKET_OVERSIZE report.
        const bool oversized = std::string(r.what) == "oversized";
        if (r.silent)
            peer.pause(1000);
        else if (oversized)
            peer.send("99999999").pause(200);
        else
            peer.send_packet(r.greeting).pause(200);
        peer.start();
        use_export(peer);
        // The start value -2 is neither a valid descriptor nor the failure value, so the -1
        // expected below must have been written by the call.
        int fd = -2;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(iAntOpenSocket(&fd), r.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        if (oversized) {
            EXPECT_EQ(capture.of_number(SOCKET_OVERSIZE).size(), 1u);
        }
        if (r.expected == STATUS_OK) {
            EXPECT_GE(fd, 0);
            // On success the descriptor belongs to the caller, who has to close it.
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
        }
        peer.finish();
    }
    // Nobody listening, or a host that does not resolve.
    c->setup.iAntExportPortNum = 1;
    std::strcpy(c->setup.sAntExportHost, "127.0.0.1");
    int fd = -1;
    EXPECT_EQ(iAntOpenSocket(&fd), ANT_CONNECT_REFUSED);
    std::strcpy(c->setup.sAntExportHost, "no-such-host.invalid");
    // Names under .invalid are reserved and do not resolve. The mask removes the argument slot
    // from the status before the comparison.
    EXPECT_EQ(iAntOpenSocket(&fd) & 0xFF07FF, ANT_HOST_UNKNOWN);
}

TEST_F(AntLink, KeepAliveReadsPacketsAndSendsCommands) {
    LoopbackPeer peer;
    // The second packet is sent only after the peer has read one. If the command were not sent
    // from inside the read call, "x" would never arrive and the last read would fail.
    peer.send_packet("hello").read_packet().send_packet("x").pause(100);
    peer.start();
    use_export(peer);
    int fd = peer.connect();
    ASSERT_GE(fd, 0);
    std::uint8_t buffer[8];
    int position = 0, count = 0;
    AntSet("SERVO 1");  // collected and sent before the next packet
    // The packet has five bytes but the room is 3, so "hel" is handed out and "lo" is kept for the
    // next call.
    EXPECT_EQ(iSocketReadAndKeepalive(fd, buffer, &position, &count, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "hel");
    // Setting position to the number of bytes consumed is the caller's part of the agreement. It
    // tells the next call that the front of the buffer may be overwritten.
    position = 3;
    EXPECT_EQ(iSocketReadAndKeepalive(fd, buffer, &position, &count, 8), 2);  // the rest, no read
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "lo");
    position = 2;
    EXPECT_EQ(iSocketReadAndKeepalive(fd, buffer, &position, &count, 8), 1);
    EXPECT_EQ(buffer[0], 'x');
    ASSERT_TRUE(peer.finish()) << peer.error();
    ASSERT_EQ(peer.packets().size(), 1u);
    // The command travels as a binary frame with F2 07 in front of the text and FF behind it, and
    // it arrives as one packet.
    EXPECT_EQ(peer.packets()[0], std::string("\xF2\x07SERVO 1\xFF"));
    close(fd);
}

// On a lost link the read call does not return an error but ends the process with exit code 1. It
// therefore runs in a child; called here directly it would end the test program.
TEST_F(AntLink, KeepAliveEndsTheProcessOnALostLink) {
    struct row {
        const char* what;
        std::function<void(LoopbackPeer&)> script;
    };
    const row rows[] = {
        {"closed", [](LoopbackPeer& p) { p.close(); }},
        {"stopped half-way", [](LoopbackPeer& p) { p.send("00000010abc").pause(3000); }},
        {"empty packet", [](LoopbackPeer& p) { p.send_packet("").pause(1000); }},
    };
    // The bound is set before the fork and is inherited by the child. The half-way row announces
    // ten bytes and sends three, so it ends through this timeout, well before the peer's pause of
    // 3000 ms.
    AntSetExportTimeout(300);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        LoopbackPeer peer;
        r.script(peer);
        peer.start();
        use_export(peer);
        const int fd = peer.connect();
        ASSERT_GE(fd, 0);
        // Fork only once the peer's thread has sent and sits in its pause,
        // so the child inherits no lock that thread held.
        pollfd ready{fd, POLLIN, 0};
        // A closed connection also counts as readable, so the same wait serves the row in which
        // the peer only closes.
        ASSERT_EQ(poll(&ready, 1, 5000), 1);
        usleep(50000);
        const auto t0 = std::chrono::steady_clock::now();
        const int pid = fork_child([&] {
            std::uint8_t buffer[64];
            int position = 0, count = 0;
            iSocketReadAndKeepalive(fd, buffer, &position, &count, sizeof buffer);
            // This line is reached only if the call came back. The parent would then see 0 instead
            // of the expected 1.
            return 0;
        });
        EXPECT_EQ(wait_child(pid), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        close(fd);
    }
}

// Formats that do not suit the interface and devices that cannot be used must stop the service
// start with a status that tells the two apart. Format 0 is accepted for the second channel and
// refused for the first, as the row with status 0 shows.
TEST_F(AntLink, FormatAndDeviceChecks) {
    struct row {
        // A row fills one setup file: interface type and controlling flag, then the control and
        // status format of the first channel and those of the second. Interface 3 takes host and
        // port in place of a device path.
        std::uint8_t interface, controlling;
        std::uint16_t control, status, control2, status2;
        const char* device;
        status_code expected;
    };
    const row rows[] = {
        {0, 1, 1, 2, 0, 0, "/dev/null", ANT_BAD_XMT_FORMAT},
        {0, 1, 7, 2, 0, 0, "/dev/null", ANT_BAD_XMT_FORMAT},
        {0, 0, 1, 2, 0, 0, "/no/dev", ANT_BAD_DEVICE},  // no control format without control; device next
        {0, 1, 2, 0, 0, 0, "/dev/null", ANT_BAD_RCV_FORMAT},
        {3, 1, 2, 2, 1, 0, "host:1", ANT_BAD_XMT_FORMAT},
        {3, 1, 2, 2, 0, 7, "host:1", ANT_BAD_RCV_FORMAT},
        {0, 1, 2, 2, 0, 0, "/no/such/device", ANT_BAD_DEVICE},
        {0, 1, 2, 2, 0, 0, "/dev/ null", ANT_BAD_DEVICE},
        {3, 1, 2, 2, 0, 0, "", ANT_BAD_DEVICE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.device);
        std::string text = "ant_manual_setup.iInterfaceType = " + std::to_string(r.interface) +
                           "\nant_manual_setup.lControllingHost = " + std::to_string(r.controlling) +
                           "\nant_manual_setup.icontrol_format = " + std::to_string(r.control) +
                           "\nant_manual_setup.istatus_format = " + std::to_string(r.status) +
                           "\nant_manual_setup.icontrol2_format = " + std::to_string(r.control2) +
                           "\nant_manual_setup.istatus2_format = " + std::to_string(r.status2) +
                           "\nant_manual_setup.lLogToFile = 0\nant_manual_setup.schannel1 = \"" + r.device + "\"\n";
        write_setup_text(text);
        // The segment is set again for each row, so that every start begins as the STRT client on
        // the same heap cluster.
        ant_detail::use_segment(c, ANT_STRT);
        EXPECT_EQ(AntStartService(0), r.expected) << text;
    }
    // With the antenna declared unavailable the start ends with a status of its own.
    write_setup_text("ant_manual_setup.lAntAvailable = 0\n");
    EXPECT_EQ(AntStartService(0), ANT_NO_ANTENNA);
}

// Runs the service start in a child that created the real segment; the
// stand-in link programs report into it.
struct service_run {
    shared_words out;
    AntCluster seen{};
};

// One program is installed under three names and records its arguments in a file next to it. The
// files show which links the service started, and the copied cluster shows the state it left.
TEST_F(AntTest, ServiceStartPerInterfaceType) {
    install_program("ant_fake_daemon", "ant_rcvd");
    install_program("ant_fake_daemon", "ant_xmtd");
    install_program("ant_fake_daemon", "ant_logd");
    struct row {
        const char* setup;
        status_code expected;
        // Each start adds one line, so two lines mean that the program ran once per channel. A
        // second receiver appears when istatus2_format is set and a second transmitter when
        // icontrol2_format is; without control of the antenna no transmitter is started.
        const char* rcvd_args;  // what ant_rcvd was started with
        const char* xmtd_args;
        bool logd;
    };
    const row rows[] = {
        {"ant_manual_setup.iInterfaceType = 1\nant_manual_setup.lLogToFile = 0\n", STATUS_OK, "", "", false},
        {"ant_manual_setup.iInterfaceType = 0\nant_manual_setup.schannel1 = \"/dev/null\"\n", STATUS_OK,
         "ANT_RCVD\n", "ANT_XMTD\n", true},
        {"ant_manual_setup.iInterfaceType = 0\nant_manual_setup.lControllingHost = 0\nant_manual_setup.lLogToFile = "
         "0\nant_manual_setup.schannel1 = \"/dev/null\"\nant_manual_setup.schannel2 = \"/dev/zero\"\n"
         "ant_manual_setup.istatus2_format = 3\n",
         STATUS_OK, "ANT_RCVD\nANT_RCVD2\n", "", false},
        {"ant_manual_setup.iInterfaceType = 3\nant_manual_setup.lLogToFile = 0\nant_manual_setup.schannel1 = "
         "\"radar:4000\"\nant_manual_setup.icontrol2_format = 2\nant_manual_setup.schannel2 = \"x\"\n",
         STATUS_OK, "ANT_RCVD\n", "ANT_XMTD\nANT_XMTD2\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.setup);
        write_setup_text(r.setup);
        // The argument files are removed before each row, since lines left by the row before would
        // be taken for starts of this one.
        for (const char* n : {"ant_rcvd", "ant_xmtd", "ant_logd"}) ::unlink((bin + "/" + n + ".args").c_str());
        shared_words out;
        // The real segment is gone once the child has cleaned up, so the child copies it into this
        // mapping. It must be shared and made before the fork, or the copy would stay invisible to
        // the parent.
        auto* seen = static_cast<AntCluster*>(mmap(nullptr, sizeof(AntCluster), PROT_READ | PROT_WRITE,
                                                   MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(seen, MAP_FAILED);
        ASSERT_EQ(wait_child(fork_child([&] {
            if (AntLibInit(ANT_STRT) != STATUS_OK) return 1;
            out[0] = AntStartService(1);
            std::memcpy(seen, ant_detail::segment(), sizeof *seen);
            // The semaphore set outlives the processes that use it, so it is removed explicitly.
            // Without this the check for leftovers at the end of the row would fail.
            kill_sem_set(ANT_SEM_CLUSTER);
            AntLibExit();
            return 0;
        })), 0);
        EXPECT_EQ(out[0], r.expected);
        auto args = [&](const char* n) {
            std::ifstream f(bin + "/" + n + ".args");
            // A file that does not exist gives an empty string here, so a program that was never
            // started compares equal to the empty entry in the row.
            return std::string(std::istreambuf_iterator<char>(f), {});
        };
        EXPECT_EQ(args("ant_rcvd"), r.rcvd_args);
        EXPECT_EQ(args("ant_xmtd"), r.xmtd_args);
        EXPECT_EQ(args("ant_logd"), r.logd ? "ANT_LOGD\n" : "");
        // The state every service start leaves.
        const tseries* angles = reinterpret_cast<const tseries*>(seen->angle_history);
        const tseries* inu = reinterpret_cast<const tseries*>(seen->inu_history);
        EXPECT_EQ(angles->period, 20u);
        EXPECT_EQ(angles->slots, 200u);
        EXPECT_EQ(angles->values, 6u);
        EXPECT_EQ(angles->wrap[1], 3);
        EXPECT_EQ(inu->values, 12u);
        EXPECT_EQ(inu->wrap[4], 1);
        EXPECT_EQ(reinterpret_cast<const bfifo*>(seen->chat_in)->size, 20001);
        EXPECT_EQ(reinterpret_cast<const bfifo*>(seen->chat_out)->size, 81);
        EXPECT_EQ(reinterpret_cast<const bfifo*>(seen->sim_to_link)->size, 401);
        EXPECT_EQ(reinterpret_cast<const bfifo*>(seen->link_to_sim)->size, 101);
        EXPECT_EQ(reinterpret_cast<const bfifo*>(seen->log_queue)->size, 12001);
        EXPECT_EQ(seen->nstout, 120000u);
        EXPECT_EQ(seen->polar, 7);
        EXPECT_EQ(seen->pwbw_mode, 4);
        EXPECT_EQ(seen->bite.sys_m, 1);
        EXPECT_EQ(seen->service_running, 1);
        // Both copies of the setup must agree byte for byte after a start from a local file.
        // memcmp also compares padding, so this holds only when the structure is copied as a
        // whole.
        EXPECT_EQ(std::memcmp(&seen->file_setup, &seen->setup, sizeof seen->setup), 0);
        if (std::strstr(r.setup, "iInterfaceType = 1")) {
            EXPECT_EQ(seen->control_mask, 0u);
            EXPECT_EQ(seen->status_mask, 0u);
        } else {
            // At least one of bits 11 and 12 must be set once a real link is configured, whereas
            // interface type 1 leaves both masks at 0.
            EXPECT_NE(seen->status_mask & 0x1800, 0u);
        }
        munmap(seen, sizeof(AntCluster));
        EXPECT_TRUE(keys.leftovers().empty());
    }
}

// One link program exits with an error and the other starts but never reports. The first must be
// noticed at once, while the second can only be noticed by waiting.
TEST_F(AntTest, LinkProgramsThatFailOrStaySilent) {
    install_program("ant_fake_daemon", "ant_rcvd");
    install_program("ant_fake_daemon", "ant_xmtd");
    write_setup_text("ant_manual_setup.iInterfaceType = 0\nant_manual_setup.lLogToFile = 0\n"
                     "ant_manual_setup.schannel1 = \"/dev/null\"\n");
    struct row {
        const char* program;
        const char* mode;
        status_code expected;
        // 101 pauses of 50 ms are 5050 ms. The limit of 4500 leaves some slack for the clock and
        // still shows that the start did wait for the silent program.
        int min_ms;
    };
    const row rows[] = {
        {"ant_xmtd", "fail", 0x640019, 0},
        {"ant_rcvd", "silent", DAEMON_NOT_STARTED, 4500},  // 101 pauses of 50 ms
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.program);
        set_mode(r.program, r.mode);
        shared_words out;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(wait_child(fork_child([&] {
            if (AntLibInit(ANT_STRT) != STATUS_OK) return 1;
            out[0] = AntStartService(0);
            // The message is built in the child that got the status, and it must contain the
            // program's name, so that the operator can see which of the links did not come up.
            out[1] = std::string(message_to_text(out[0], 0, nullptr)).find(r.program) != std::string::npos;
            kill_sem_set(ANT_SEM_CLUSTER);
            AntLibExit();
            return 0;
        })), 0);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(out[0] & 0xFF07FF, r.expected);
        if (r.expected == DAEMON_NOT_STARTED) {
            EXPECT_EQ(out[1], 1u);
        }
        EXPECT_GE(ms.count(), r.min_ms);
        // The program goes back to its normal mode, so the next row fails only because of the
        // program it names itself.
        set_mode(r.program, "ok");
        EXPECT_TRUE(keys.leftovers().empty());
    }
    // Without NALO_BIN the start names it.
    unsetenv("NALO_BIN");
    shared_words out;
    ASSERT_EQ(wait_child(fork_child([&] {
        if (AntLibInit(ANT_STRT) != STATUS_OK) return 1;
        out[0] = AntStartService(0);
        kill_sem_set(ANT_SEM_CLUSTER);
        AntLibExit();
        return 0;
    })), 0);
    EXPECT_EQ(out[0] & 0xFF07FF, ANT_ENV_MISSING);
}

// With interface type 2 the setup comes from the remote host, but fields that describe the local
// side must survive. The remote text tries to replace the interface type, the port and the angle
// source, and only fazvelmax may get through.
TEST_F(AntTest, RemoteSetupKeepsTheLocalFields) {
    install_program("ant_fake_daemon", "ant_rcvd");
    install_program("ant_fake_daemon", "ant_xmtd");
    LoopbackPeer peer;
    // The reply starts with the same four bytes as the greeting and the setup text follows
    // directly. The explicit length keeps the NUL, which would otherwise be lost when the two
    // strings are joined.
    const std::string remote = std::string("Ack\0", 4) +
                               "ant_manual_setup.fazvelmax = 21\n"
                               "ant_manual_setup.iInterfaceType = 0\n"
                               "ant_manual_setup.iAntExportPortNum = 9\n"
                               "ant_manual_setup.iAngleSource = 2\n"
                               "ant_manual_setup.lLogToFile = 0\n";
    // The script fixes the order on one connection: greeting, request from the client, then the
    // setup.
    peer.send_packet(std::string("Ack\0", 4)).read_packet().send_packet(remote).pause(200);
    peer.start();
    write_setup_text("ant_manual_setup.iInterfaceType = 2\nant_manual_setup.sAntExportHost = \"127.0.0.1\"\n"
                     "ant_manual_setup.iAntExportPortNum = " + std::to_string(peer.port()) +
                     "\nant_manual_setup.lLogToFile = 0\n");
    shared_words out;
    ASSERT_EQ(wait_child(fork_child([&] {
        if (AntLibInit(ANT_STRT) != STATUS_OK) return 1;
        out[0] = AntStartService(0);
        const ant_manual_setup* s = AntGetSetup();
        out[1] = static_cast<std::uint32_t>(s->fazvelmax);
        out[2] = s->iInterfaceType;
        out[3] = s->iAntExportPortNum;
        out[4] = s->iAngleSource;
        kill_sem_set(ANT_SEM_CLUSTER);
        AntLibExit();
        return 0;
    })), 0);
    EXPECT_EQ(out[0], STATUS_OK);
    EXPECT_EQ(out[1], 21u);
    EXPECT_EQ(out[2], 2u);
    EXPECT_EQ(out[3], peer.port());
    // The local file does not mention the angle source, yet the remote 2 is not taken over either.
    EXPECT_EQ(out[4], 0u);
    // The script is brought to its end before the recorded packets are looked at, so the request
    // is complete by then.
    ASSERT_TRUE(peer.finish()) << peer.error();
    ASSERT_EQ(peer.packets().size(), 1u);
    // The request is the word with its terminating NUL, six bytes in total.
    EXPECT_EQ(peer.packets()[0], std::string("Setup\0", 6));
}

TEST_F(AntTest, SilentRemoteSetupTimesOut) {
    LoopbackPeer peer;
    // The peer greets and takes the request but then stays silent for 2000 ms, longer than the
    // client's 300 ms. The failure thus falls on the setup reply and not on the greeting.
    peer.send_packet(std::string("Ack\0", 4)).read_packet().pause(2000);
    peer.start();
    write_setup_text("ant_manual_setup.iInterfaceType = 2\nant_manual_setup.sAntExportHost = \"127.0.0.1\"\n"
                     "ant_manual_setup.iAntExportPortNum = " + std::to_string(peer.port()) + "\n");
    shared_words out;
    ASSERT_EQ(wait_child(fork_child([&] {
        // Setting the bound inside the child keeps it out of the test process, so no reset is
        // needed afterwards.
        AntSetExportTimeout(300);
        if (AntLibInit(ANT_STRT) != STATUS_OK) return 1;
        out[0] = AntStartService(0);
        // The start may fail before or after it creates the semaphore set, so the set is removed
        // only if it exists.
        if (sem_cluster_defined(ANT_SEM_CLUSTER)) kill_sem_set(ANT_SEM_CLUSTER);
        AntLibExit();
        return 0;
    })), 0);
    EXPECT_EQ(out[0], SOCKET_TIMEOUT);
    peer.finish();
}

TEST_F(AntTest, SimulatorStartNewAndOldSegment) {
    install_program("ant_fake_daemon", "antsim_rcvd");
    install_program("ant_fake_daemon", "antsim_xmtd");
    write_setup_text("ant_manual_setup.fazvelmax = 20\nant_manual_setup.istatus_format = 6\n"
                     "ant_manual_setup.cont_radiate.lenabled = 1\nant_manual_setup.status_calib_az.lenabled = 1\n"
                     "ant_manual_setup.status_shutdown.lenabled = 1\n");
    shared_words out;
    auto* seen = static_cast<AntSimCluster*>(
        mmap(nullptr, sizeof(AntSimCluster), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(seen, MAP_FAILED);
    ASSERT_EQ(wait_child(fork_child([&] {
        // The first start creates the simulator segment and the second one finds it. The copy is
        // taken between the two, before word132 is changed, so seen shows the fresh state.
        out[0] = AntSimStart(3);
        std::memcpy(seen, ant_detail::sim_segment(), sizeof *seen);
        ant_detail::sim_segment()->word132 = 99;  // an old segment is not reset
        out[1] = AntSimStart(5);
        out[2] = ant_detail::sim_segment()->word132;
        // The 99 written above survives and the flag is still 3 from the first call. The argument
        // 5 of the second start has no effect on an existing segment.
        out[3] = ant_detail::sim_segment()->flag;
        AntSimDetach();
        return 0;
    })), 0);
    EXPECT_EQ(out[0], STATUS_OK);
    EXPECT_EQ(out[1], STATUS_OK);
    EXPECT_EQ(out[2], 99u);
    EXPECT_EQ(out[3], 3u);
    EXPECT_EQ(seen->rcv_start, 1);
    EXPECT_EQ(seen->xmt_start, 1);
    // The three bits together give 0x2A0000.
    EXPECT_EQ(seen->controls, 0x20000u | 0x80000 | 0x200000);
    EXPECT_EQ(seen->status, 0x80u);  // calibration members are not read
    // The file says 20 but the simulator's own setup holds 24, so the start raises this limit and
    // does not just copy it.
    EXPECT_FLOAT_EQ(seen->setup.fazvelmax, 24.0f);
    EXPECT_EQ(seen->format6, 1u);
    EXPECT_EQ(seen->word132, 1);
    EXPECT_EQ(seen->word134, 7);
    EXPECT_EQ(seen->word138, 4);
    EXPECT_EQ(seen->bitex.ifield_cnt, 4);
    EXPECT_EQ(seen->bitex.iunit_cnt, 2);
    EXPECT_EQ(seen->bitex.units[1].iunit_length, 18);
    EXPECT_EQ(seen->bitex.fields[4].ibit, 5);
    EXPECT_EQ(seen->units[1].packet[0], 0xAF);
    EXPECT_EQ(seen->units[1].packet[1], 17);
    // Unit 1 is 18 bytes long, so index 17 is its last byte and holds the closing FF.
    EXPECT_EQ(seen->units[1].packet[17], 0xFF);
    EXPECT_EQ(seen->units[0].packet[0], 0xC0);
    EXPECT_EQ(seen->units[2].packet[0], 0);  // beyond the simulated unit count
    munmap(seen, sizeof(AntSimCluster));
    EXPECT_TRUE(keys.leftovers().empty());
}

// The toggle is tried with lengths outside the packet: 0 must not write a closing byte at all, and
// 200 must be cut to the 128 bytes that a packet holds.
TEST(AntSim, BiteToggleAndUnitsOfNoLength) {
    auto s = std::make_unique<AntSimCluster>();
    ant_detail::use_sim_segment(s.get());
    s->bitex.iunit_cnt = 2;
    s->bitex.units[0].iunit_length = 0;
    s->bitex.units[1].iunit_length = 200;
    // Old values are put in first, so the zeros read afterwards show that the call with 16 clears
    // both the packet and the field values.
    s->units[0].packet[127] = 0x11;
    s->field_values[9] = 5;
    AntSimBiteToggle(16, 0, 0);
    EXPECT_EQ(s->units[0].packet[127], 0);  // no last byte for no length
    EXPECT_EQ(s->units[1].packet[127], 0xFF);
    EXPECT_EQ(s->field_values[9], 0u);
    AntSimBiteToggle(1, 5, 3);
    // Bit 3 of byte 5 in unit 1 is flipped from 0, which gives 1 << 3 = 8.
    EXPECT_EQ(s->units[1].packet[5], 8);
    // The mark is cleared here so that it could only be set again by the next two calls. Byte 128
    // and bit 8 each lie one past the end, and both calls must leave the unit unmarked.
    s->units[1].changed = 0;
    AntSimBiteToggle(1, 128, 0);
    AntSimBiteToggle(1, 5, 8);
    EXPECT_EQ(s->units[1].changed, 0);
    s->units[1].count1 = 4;
    std::uint32_t a[20], b[20];
    // The result is the number of units, 2, and not the 20 places offered. The arrays are filled
    // by unit index, so the 4 of unit 1 is found in a[1].
    EXPECT_EQ(AntSimUnitCounters(a, b, 20), 2);
    EXPECT_EQ(a[1], 4u);
    // The library must let go of the pointer before s is destroyed at the end of the test.
    ant_detail::use_sim_segment(nullptr);
}

}  // namespace
