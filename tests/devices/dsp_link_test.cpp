// The networked signal processor's link against a scripted loopback peer:
// greetings plain and compressed, the INFO body byte for byte, the
// processor's setup and calibration texts (short, out of range, an unknown
// type), the urgent keep-alive, calibration transfers and their temporary
// file, and peers that refuse, close, stay silent, announce too much or
// never accept.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/dsp/dsp_lib.h"
#include "devices/dsp/dsp_link.h"
#include "services/socket_packet.h"
#include "tests/config/config_dir.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/text_helpers.h"

namespace {

using nalo_test::argument_text;
using nalo_test::kernel_text;
using nalo_test::read_whole;
using nalo_test::write_whole;

// Statuses seen by the hook, masked for comparison. It sits at file level because the hook is a
// plain function with no access to the fixture. SetUp clears it, and so do table tests that count
// reports per case.
std::vector<status_code> g_reports;

// The mask 0xFF07FF keeps bits 0 to 10 and 16 to 23, so a recorded value can be compared directly
// with a status constant. The tests mask returned statuses the same way.
int recording_hook(status_code status, report_flags, const message_value*) {
    g_reports.push_back(status & 0xFF07FF);
    return 0;
}

int reports_of(status_code s) {
    int n = 0;
    for (status_code r : g_reports)
        if (r == s) ++n;
    return n;
}

// Makes a zlib stream with no header of its own. compressBound() gives the worst-case size,
// compress() then puts the real size into n, and the final resize cuts the unused tail.
std::string compressed(const std::string& text) {
    uLongf n = compressBound(text.size());
    std::string out(n, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
                       text.size()),
              Z_OK);
    out.resize(n);
    return out;
}

// The closing NUL is part of the expected body. It is appended as a character because a NUL inside
// the literal would end the std::string early.
const std::string k_info0 = std::string("INFO|ByteOrder=LittleEndian,WillCompress=0,Version=9.0") + '\0';
const std::string k_info1 = std::string("INFO|ByteOrder=LittleEndian,WillCompress=1,Version=9.0") + '\0';
const std::string k_setu = std::string("SETU|") + '\0';
const std::string k_rcal = std::string("RCAL|") + '\0';

// Waits (within the peer's guard) until the other side has closed.
bool sees_close(int fd) {
    // Bytes that still arrive are read and dropped, and each one starts a new wait of 20 seconds.
    // An orderly close (0) and a reset both count as closed; a timeout or another error gives
    // false and so fails the script.
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return false;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 0) return true;
        if (n < 0 && errno != EINTR) return errno == ECONNRESET;
    }
}

// Keeps two sides apart: remote and remote_cal hold what the peer will send, while local_setup()
// writes what the client starts from. Their values differ on purpose (type 8 against 7, interface
// 2 against 4, idspprf 1234 against 900), so an assertion can tell whose value won.
class DspLinkTest : public nalo_test::ConfigDirTest {
protected:
    static void SetUpTestSuite() {
        ConfigDirTest::SetUpTestSuite();
        user_lib_init();
        DspLibMessagesInit();
    }

    void SetUp() override {
        ConfigDirTest::SetUp();
        // The trailing slash matters, since tests append file names directly to this path.
        temp = dir + "/temp/";
        ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
        const char* t = std::getenv("NALO_TEMP");
        // An unset variable and an empty one are different states, so a flag is kept beside the
        // text. The text is copied because the later setenv() may invalidate the pointer from
        // getenv().
        had_temp = t != nullptr;
        if (t) saved_temp = t;
        setenv("NALO_TEMP", temp.c_str(), 1);
        g_reports.clear();
        set_message_hook(recording_hook);

        // The processor's own setup and calibration, as it would send them.
        setup_lim("dsp_manual_setup", &remote, LIM_DEFAULT, nullptr);
        // None of these values matches the ones local_setup() writes.
        remote.itype = 8;
        remote.interface = 2;
        std::strcpy(remote.sdevice, "elsewhere");
        remote.iPortNumber = 4000;
        remote.idspprf = 1234;
        remote.lPolarAvailable = 1;
        setup_lim("dsp_refl_cal", &remote_cal, LIM_DEFAULT, nullptr);
        std::strcpy(remote_cal.sCurrentSiggenId, "PROCESSOR-GEN");
        remote_cal.Reference.Horiz.PW[1].fZCal = -25.5f;
    }

    void TearDown() override {
        // A test that closes state_ itself must set it to null, or the link would be closed a
        // second time here.
        if (state_) {
            EXPECT_EQ(dsp_close(state_), STATUS_OK);
        }
        // Removed after the close above, so that reports made while closing still reach the
        // recorder.
        set_message_hook(nullptr);
        if (had_temp)
            setenv("NALO_TEMP", saved_temp.c_str(), 1);
        else
            unsetenv("NALO_TEMP");
        ConfigDirTest::TearDown();
    }

    // The text is built at each call, so a change to remote counts if it is made before the call,
    // as the loop over unknown types does.
    std::string setup_text() { return kernel_text("dsp_manual_setup", &remote, LIM_WRITE); }
    std::string cal_text() { return kernel_text("dsp_refl_cal", &remote_cal, LIM_WRITE); }

    // The local "setup_dsp.conf" naming the peer, and the active setup read
    // from it.
    void local_setup(std::uint16_t port, const char* host = "127.0.0.1", const std::string& more = "") {
        // Writes the file and then loads it into the active setup. It must run after the peer
        // exists, because the port comes from the peer, and before the link is opened. A failed
        // ASSERT here leaves this helper but not the calling test.
        write_whole(dir + "/setup_dsp.conf", "dsp_manual_setup.interface = 4\ndsp_manual_setup.itype = 7\n"
                                             "dsp_manual_setup.sdevice = \"" + std::string(host) +
                                                 "\"\ndsp_manual_setup.iPortNumber = " + std::to_string(port) +
                                                 "\ndsp_manual_setup.idspprf = 900\n" + more);
        ASSERT_EQ(setup_read("setup_dsp.conf", "dsp_manual_setup", DspGetSetup(), setup_lim), STATUS_OK);
    }

    // The whole opening from the peer's side, after the greeting.
    void dialogue(LoopbackPeer& peer, const std::string& greeting, const std::string& setu_reply,
                  const std::string& rcal_reply) {
        // Only queues the steps; they run after peer.start(). The three reads become packets 0, 1
        // and 2 of the peer: INFO, SETU and RCAL. Steps queued afterwards follow the calibration
        // reply.
        peer.send_packet(greeting).read_packet().send_packet("Ack").read_packet().send_packet(setu_reply);
        peer.read_packet().send_packet(rcal_reply);
    }

    // Remembers the state only on success, so close_opened() does nothing after a failed opening.
    // The pointer usually refers to a local of the test, and TearDown does not look at it, so
    // close_opened() must run before that local goes out of scope.
    status_code open(DspState* st, dsp_refl_cal* cal) {
        const status_code s = DspOpenSocket(st, cal);
        if (s == STATUS_OK) opened_ = st;
        return s;
    }
    void close_opened() {
        if (opened_) {
            EXPECT_EQ(DspCloseLink(opened_), STATUS_OK);
        }
        opened_ = nullptr;
    }

    // The order is whatever readdir() yields, so callers compare against an empty list or a single
    // name. A directory that cannot be opened also gives an empty list.
    std::vector<std::string> temp_files() {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(temp.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }

    std::string temp;
    bool had_temp = false;
    std::string saved_temp;
    dsp_manual_setup remote;
    dsp_refl_cal remote_cal;
    DspState* state_ = nullptr;
    DspState* opened_ = nullptr;
};

// Each case gets its own peer. An accepted greeting is followed by the full dialogue, and the
// first packet shows what the client made of it; after a refused one the peer waits to see the
// client hang up.
TEST_F(DspLinkTest, Greetings) {
    struct Case {
        const char* name;
        std::string greeting;
        status_code status;  // 1: the dialogue goes on to the end
        // The expected first packet, or null where the client is not expected to get as far as
        // INFO.
        const std::string* info;
        // Left empty where the status text is not checked.
        std::string argument;
    };
    // 204 characters in all. The greeting is still accepted, with the same INFO as a bare "Ack".
    const std::string over_long = "Ack|" + std::string(200, 'x');
    // The version cases fit a minor number compared as a whole number: "05" and "5" both count as
    // 5, so 8.05 and 8.5 pass, while 8.4 and a plain 8 fail. Major 0 passes. Texts with % signs
    // must come back unchanged. In zlib, -5 is Z_BUF_ERROR, here from 400 characters that do not
    // fit once inflated, and -3 is Z_DATA_ERROR.
    const Case cases[] = {
        {"bare", "Ack", STATUS_OK, &k_info0, ""},
        {"empty", "Ack|", STATUS_OK, &k_info0, ""},
        {"only commas", "Ack|,,,,", STATUS_OK, &k_info0, ""},
        {"compress and new version", "Ack|CanCompress=1,Version=9.0", STATUS_OK, &k_info1, ""},
        {"8.05", "Ack|CanCompress=0,Version=8.05", STATUS_OK, &k_info0, ""},
        {"8.5 among others", "Ack|Name=rvp,,Version=8.5,Other", STATUS_OK, &k_info0, ""},
        {"major 0", "Ack|Version=0.1", STATUS_OK, &k_info0, ""},
        {"leading dots", "Ack|Version=..9", STATUS_OK, &k_info0, ""},
        {"leading equals", "Ack|==CanCompress==1", STATUS_OK, &k_info1, ""},
        {"keys are case-sensitive", "Ack|cancompress=1", STATUS_OK, &k_info0, ""},
        {"no value", "Ack|CanCompress,Version", STATUS_OK, &k_info0, ""},
        {"last CanCompress wins", "Ack|CanCompress=1,CanCompress=0", STATUS_OK, &k_info0, ""},
        {"huge numbers",
         "Ack|CanCompress=999999999999999999999999999,Version=99999999999999999999999.9999999999999999999",
         STATUS_OK, &k_info1, ""},
        {"a longer greeting is cut", over_long, STATUS_OK, &k_info0, ""},
        {"compressed", "AkC|" + compressed("CanCompress=1,Version=9.0"), STATUS_OK, &k_info1, ""},
        {"compressed bare", "AkC", STATUS_OK, &k_info0, ""},
        {"old version", "Ack|Version=8.4", DSP_BAD_VERSION, nullptr, "Wanted at least 8.05 Found:8.4"},
        {"major alone", "Ack|CanCompress=1,Version=8", DSP_BAD_VERSION, nullptr, "Wanted at least 8.05 Found:8"},
        {"version text is no format", "Ack|Version=7.%n%s%s", DSP_BAD_VERSION, nullptr,
         "Wanted at least 8.05 Found:7.%n%s%s"},
        {"compressed too long", "AkC|" + compressed(std::string(400, 'C')), DSP_REMOTE_TEXT, nullptr,
         "uncompress() returned -5"},
        {"compressed garbage", "AkC|not a zlib stream", DSP_REMOTE_TEXT, nullptr, "uncompress() returned -3"},
        {"refusal", "Nak|Processor busy %s", DSP_REMOTE_TEXT, nullptr, "Processor busy %s"},
        {"refusal without bar", "Nak", SOCKET_TIMEOUT, nullptr, ""},
        {"short", "Ak", SOCKET_TIMEOUT, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the count of version reports below would include those of earlier cases.
        g_reports.clear();
        LoopbackPeer peer;
        local_setup(peer.port());
        if (c.status == STATUS_OK) {
            dialogue(peer, c.greeting, "Ack|" + setup_text(), "Ack|" + cal_text());
        } else {
            // The script succeeds only if the client closes its socket after refusing the
            // greeting.
            peer.send_packet(c.greeting).run(sees_close);
        }
        peer.start();
        DspState st{};
        dsp_refl_cal cal;
        const status_code s = open(&st, &cal);
        // Masked because a status with an argument carries more bits than the plain constant.
        EXPECT_EQ(s & 0xFF07FF, c.status) << std::hex << s;
        if (!c.argument.empty()) {
            EXPECT_EQ(argument_text(s), c.argument);
        }
        // Only the version refusal is reported here.
        EXPECT_EQ(reports_of(DSP_BAD_VERSION), c.status == DSP_BAD_VERSION ? 1 : 0);
        close_opened();
        ASSERT_TRUE(peer.finish()) << peer.error();
        if (c.info) {
            // Guards the index on the next line: an ASSERT stops the test where an EXPECT would go
            // on to read an empty vector.
            ASSERT_GE(peer.packets().size(), 1u);
            EXPECT_EQ(peer.packets()[0], *c.info);
        }
    }
}

TEST_F(DspLinkTest, TheProcessorsSetupAndCalibrationReplaceTheLocalOnes) {
    LoopbackPeer peer;
    local_setup(peer.port());
    // A local calibration that must lose: the name checked at the end is the processor's.
    write_whole(dir + "/zcalib.conf", "dsp_refl_cal.sCurrentSiggenId = \"LOCAL\"\n");
    dialogue(peer, "Ack|CanCompress=1,Version=9.0", "Ack|" + setup_text(), "Ack|" + cal_text());
    peer.start();

    status_code s = 0;
    state_ = DspInit(&s);
    ASSERT_NE(state_, nullptr) << std::hex << s;
    ASSERT_TRUE(peer.finish()) << peer.error();
    ASSERT_EQ(peer.packets().size(), 3u);
    // WillCompress=1 answers the CanCompress=1 of the greeting.
    EXPECT_EQ(peer.packets()[0], k_info1);
    EXPECT_EQ(peer.packets()[1], k_setu);
    EXPECT_EQ(peer.packets()[2], k_rcal);

    // The processor's type and values; where and whether it is stay local.
    EXPECT_EQ(state_->type, 8u);
    EXPECT_EQ(state_->interface, 4u);
    // Above the three standard descriptors, so the state holds a real socket.
    EXPECT_GT(state_->socket, 2);
    const dsp_manual_setup* active = DspGetSetup();
    EXPECT_EQ(active->itype, 8);
    EXPECT_EQ(active->interface, 4);
    EXPECT_EQ(active->ldsp_available, 1);
    EXPECT_STREQ(active->sdevice, "127.0.0.1");
    EXPECT_EQ(active->iPortNumber, peer.port());
    // The processor's value; the local file said 900.
    EXPECT_EQ(active->idspprf, 1234);
    EXPECT_FLOAT_EQ(DspGetPrf(), 1234.0f);
    EXPECT_TRUE(dsp_mask_test(&state_->data_mask, 61));  // polar type 8
    EXPECT_STREQ(DspGetZcal()->sCurrentSiggenId, "PROCESSOR-GEN");
    EXPECT_FLOAT_EQ(DspGetZcal()->Reference.Horiz.PW[1].fZCal, -25.5f);
    EXPECT_TRUE(g_reports.empty());
}

// The bar decides between the two failures. A reply without one ("Ack", "AckSETU", "Xyz") ends as
// a timeout, while a reply with a bar whose prefix is not "Ack" is a refusal, and the text after
// the bar becomes the argument. "AkC|" counts as a refusal here, although the greeting may use it.
TEST_F(DspLinkTest, RepliesToSetupAndCalibrationRequests) {
    struct Case {
        const char* name;
        std::string setu;  // empty: the dialogue ends at the SETU reply
        std::string rcal;
        status_code status;
        std::string argument;
    };
    const Case cases[] = {
        {"bare Ack", "Ack", "", SOCKET_TIMEOUT, ""},
        {"Ack without bar", "AckSETU", "", SOCKET_TIMEOUT, ""},
        {"refused", "Nak|No setup here", "", SOCKET_NACK, "No setup here"},
        {"no answer form", "Xyz", "", SOCKET_TIMEOUT, ""},
        {"compressed", "AkC|" + compressed("dsp_manual_setup.itype = 8\n"), "", SOCKET_NACK, ""},
        {"calibration bare Ack", "Ack|dsp_manual_setup.itype = 9\n", "Ack", SOCKET_TIMEOUT, ""},
        {"calibration refused", "Ack|dsp_manual_setup.itype = 9\n", "Bad|no cal", SOCKET_NACK, "no cal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        local_setup(peer.port());
        peer.send_packet("Ack").read_packet().send_packet("Ack").read_packet().send_packet(c.setu);
        // With an empty rcal the script stops after the SETU reply, and the peer goes straight to
        // waiting for the close.
        if (!c.rcal.empty()) peer.read_packet().send_packet(c.rcal);
        peer.run(sees_close);
        peer.start();
        DspState st{};
        dsp_refl_cal cal;
        const status_code s = open(&st, &cal);
        EXPECT_EQ(s & 0xFF07FF, c.status) << std::hex << s;
        if (!c.argument.empty()) {
            EXPECT_EQ(argument_text(s), c.argument);
        }
        // A failed opening changes nothing of the active setup.
        EXPECT_EQ(DspGetSetup()->itype, 7);
        // Two cases answer SETU with itype 9 and fail only at the calibration. Finding 7 and 900
        // here shows that the received setup takes effect only after the whole opening has
        // succeeded.
        EXPECT_EQ(DspGetSetup()->idspprf, 900);
        close_opened();
        ASSERT_TRUE(peer.finish()) << peer.error();
    }
}

TEST_F(DspLinkTest, RemoteCountsAreClampedAndAnUnknownTypeRefused) {
    {
        LoopbackPeer peer;
        local_setup(peer.port());
        // The extra lines come after the full setup text, so they override the values it already
        // gave. Two of them exceed their limits (99 becomes 4, 100000 becomes 64); the other three
        // try to change fields that stay local.
        const std::string text = setup_text() +
                                 "dsp_manual_setup.iwidcnt = 99\n"
                                 "dsp_manual_setup.customTrig[2].iNumPeriods = 100000\n"
                                 "dsp_manual_setup.ldsp_available = 0\n"
                                 "dsp_manual_setup.interface = 9\n"
                                 "dsp_manual_setup.sdevice = \"other\"\n";
        dialogue(peer, "Ack", "Ack|" + text, "Ack|" + cal_text());
        peer.start();
        status_code s = 0;
        state_ = DspInit(&s);
        ASSERT_NE(state_, nullptr) << std::hex << s;
        ASSERT_TRUE(peer.finish()) << peer.error();
        EXPECT_EQ(DspGetSetup()->iwidcnt, 4);
        EXPECT_EQ(state_->pulse_width_count, 4u);
        EXPECT_EQ(DspGetSetup()->customTrig[2].iNumPeriods, 64);
        EXPECT_EQ(DspGetSetup()->ldsp_available, 1);
        EXPECT_EQ(DspGetSetup()->interface, 4);
        EXPECT_STREQ(DspGetSetup()->sdevice, "127.0.0.1");
        EXPECT_EQ(dsp_close(state_), STATUS_OK);
        // The next block opens links of its own, and TearDown must not close this one again.
        state_ = nullptr;
    }
    for (int type : {4, 10, 200}) {
        SCOPED_TRACE(type);
        LoopbackPeer peer;
        local_setup(peer.port());
        // Must precede the setup_text() call on the next line, which reads remote. All three
        // values fit the eight-bit field.
        remote.itype = static_cast<std::uint8_t>(type);
        dialogue(peer, "Ack", "Ack|" + setup_text(), "Ack|" + cal_text());
        peer.run(sees_close);  // the refused processor's link is closed
        peer.start();
        status_code s = 0;
        EXPECT_EQ(DspInit(&s), nullptr);
        // Compared without the mask: this refusal is expected to carry no argument.
        EXPECT_EQ(s, DSP_BAD_TYPE);
        ASSERT_TRUE(peer.finish()) << peer.error();
    }
}

// The pipe makes the order certain. The peer holds back its urgent byte until the test has seen
// DspInit() return and written to the pipe, so the byte cannot arrive in the middle of the
// opening.
TEST_F(DspLinkTest, AnUrgentByteIsAnsweredWithOneUrgentY) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The script fills these three through references, so they are read only after finish().
    char answer = 0;
    int second_errno = 0;
    ssize_t inband = 0;
    LoopbackPeer peer;
    local_setup(peer.port());
    dialogue(peer, "Ack", "Ack|" + setup_text(), "Ack|" + cal_text());
    // Returning false at any step makes the script fail, which finish() then reports.
    peer.run([&](int fd) {
        // Only once the client says the link is open.
        pollfd w{ready[0], POLLIN, 0};
        char c;
        if (::poll(&w, 1, 20000) != 1 || ::read(ready[0], &c, 1) != 1) return false;
        // MSG_OOB sends the byte as TCP urgent data, outside the normal stream. The answer is
        // awaited with POLLPRI, which signals urgent data, where POLLIN would wait for ordinary
        // bytes.
        if (::send(fd, "k", 1, MSG_OOB) != 1) return false;
        pollfd p{fd, POLLPRI, 0};
        if (::poll(&p, 1, 20000) != 1) return false;
        if (::recv(fd, &answer, 1, MSG_OOB) != 1) return false;
        // Nothing more: no second urgent byte, nothing in the stream.
        ::usleep(100000);
        // With no further urgent byte this call fails, giving EINVAL or EAGAIN. If one were there,
        // second_errno would stay 0 and the check below would fail.
        if (::recv(fd, &c, 1, MSG_OOB | MSG_DONTWAIT) < 0) second_errno = errno;
        inband = ::recv(fd, &c, 1, MSG_DONTWAIT);
        return true;
    });
    peer.start();
    status_code s = 0;
    state_ = DspInit(&s);
    ASSERT_NE(state_, nullptr) << std::hex << s;
    // Releases the peer; until this byte arrives the script waits in its first poll().
    ASSERT_EQ(::write(ready[1], "g", 1), 1);
    ASSERT_TRUE(peer.finish()) << peer.error();
    EXPECT_EQ(answer, 'Y');
    EXPECT_TRUE(second_errno == EINVAL || second_errno == EAGAIN) << second_errno;
    // -1 means that nothing was waiting. A 1 would be a stray byte in the stream, and a 0 would
    // mean that the client had closed.
    EXPECT_EQ(inband, -1);
    EXPECT_TRUE(g_reports.empty());
    ::close(ready[0]);
    ::close(ready[1]);
}

// A link opened through DspInit, with the control flag no operation sets.
class DspTransferTest : public DspLinkTest {
protected:
    // Queues the opening only. The test adds its transfer steps, starts the peer and then calls
    // init(), in that order, because DspInit() needs the peer's answers to return.
    void open_link(LoopbackPeer& peer) {
        local_setup(peer.port());
        dialogue(peer, "Ack", "Ack|" + setup_text(), "Ack|" + cal_text());
    }
    void init() {
        status_code s = 0;
        state_ = DspInit(&s);
        ASSERT_NE(state_, nullptr) << std::hex << s;
        // Without this flag DspSetZcal() answers DSP_INFO_ONLY and sends nothing, as
        // TheTemporaryFile shows.
        state_->flags |= DSP_STATE_CONTROL;
        setup_lim("dsp_refl_cal", &fresh, LIM_DEFAULT, nullptr);
        // Differs from the processor's "PROCESSOR-GEN", so a replaced calibration can be told from
        // a kept one.
        std::strcpy(fresh.sCurrentSiggenId, "NEW-GEN");
        fresh.Stored.Vert.PW[3].fZCal = -31.25f;
    }
    dsp_refl_cal fresh;
};

TEST_F(DspTransferTest, WcalCarriesTheCalibrationFileText) {
    LoopbackPeer peer;
    open_link(peer);
    peer.read_packet().send_packet("Ack");
    peer.start();
    init();
    ASSERT_EQ(DspSetZcal(state_, &fresh), STATUS_OK);
    ASSERT_TRUE(peer.finish()) << peer.error();
    // Three packets from the opening and one for the transfer, which is therefore packet 3.
    ASSERT_EQ(peer.packets().size(), 4u);

    // The body is the command and the very text "zcalib.conf" would hold.
    ASSERT_EQ(zcalib_write(&fresh), STATUS_OK);
    const std::string file = read_whole(dir + "/zcalib.conf");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(peer.packets()[3], "WCAL|" + file);
    // Compares every byte of the structure, so a field left out of the update would show.
    EXPECT_EQ(std::memcmp(DspGetZcal(), &fresh, sizeof fresh), 0);
    EXPECT_TRUE(temp_files().empty());
}

// The active calibration may change only once the processor has acknowledged the new one. The
// temporary file must be gone on each failing path too.
TEST_F(DspTransferTest, AFailedTransferLeavesTheCalibration) {
    struct Case {
        const char* name;
        int peer_step;  // 0 refuses, 1 closes, 2 answers nothing clear
        status_code status;
    };
    const Case cases[] = {
        {"refused", 0, SOCKET_NACK},
        {"closed", 1, SOCKET_TIMEOUT},
        {"no Ack", 2, SOCKET_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        open_link(peer);
        peer.read_packet();
        if (c.peer_step == 0) peer.send_packet("Nak|Calibration locked");
        if (c.peer_step == 1) peer.close();
        // "Done" has no bar, so it counts as no answer and not as a refusal.
        if (c.peer_step == 2) peer.send_packet("Done");
        peer.start();
        init();
        // A copy, because DspGetZcal() returns a pointer to the active calibration itself.
        const dsp_refl_cal before = *DspGetZcal();
        const status_code s = DspSetZcal(state_, &fresh);
        EXPECT_EQ(s & 0xFF07FF, c.status) << std::hex << s;
        if (c.peer_step == 0) {
            EXPECT_EQ(argument_text(s), "Calibration locked");
        }
        EXPECT_EQ(std::memcmp(DspGetZcal(), &before, sizeof before), 0);
        EXPECT_TRUE(temp_files().empty());
        ASSERT_TRUE(peer.finish()) << peer.error();
        // Each case opens a link of its own, so this one is closed here, even where the peer hung
        // up first.
        EXPECT_EQ(dsp_close(state_), STATUS_OK);
        state_ = nullptr;
    }
}

TEST_F(DspTransferTest, TheTemporaryFile) {
    LoopbackPeer peer;
    open_link(peer);
    // One transfer is scripted although DspSetZcal() is called several times. The attempts refused
    // below must send nothing, and the count of four packets at the end confirms it.
    peer.read_packet().send_packet("Ack");
    peer.start();
    init();
    const dsp_refl_cal before = *DspGetZcal();

    // Not opened for control.
    state_->flags &= ~DSP_STATE_CONTROL;
    status_code s = DspSetZcal(state_, &fresh);
    EXPECT_EQ(s & 0xFF07FF, DSP_INFO_ONLY);
    EXPECT_EQ(argument_text(s), "DspSetZcal()");
    state_->flags |= DSP_STATE_CONTROL;

    // NALO_TEMP unset, empty, too long for the path: refused, nothing sent.
    unsetenv("NALO_TEMP");
    s = DspSetZcal(state_, &fresh);
    EXPECT_EQ(s & 0xFF07FF, SETUP_ENV_UNDEFINED);
    EXPECT_EQ(argument_text(s), "NALO_TEMP");
    setenv("NALO_TEMP", "", 1);
    EXPECT_EQ(DspSetZcal(state_, &fresh) & 0xFF07FF, SETUP_ENV_UNDEFINED);
    // A directory name of 180 letters is within the 255 that Linux file systems usually allow, so
    // ENAMETOOLONG comes from a limit on the whole path. That it is not ENOENT shows that the
    // length is checked before the file is opened.
    const std::string deep = temp + std::string(180, 'd') + "/";
    setenv("NALO_TEMP", deep.c_str(), 1);
    EXPECT_TRUE(is_errno_status(DspSetZcal(state_, &fresh), ENAMETOOLONG));
    // A directory that is not there.
    setenv("NALO_TEMP", (temp + "missing/").c_str(), 1);
    EXPECT_TRUE(is_errno_status(DspSetZcal(state_, &fresh), ENOENT));
    EXPECT_EQ(std::memcmp(DspGetZcal(), &before, sizeof before), 0);

    // A link planted at the old predictable name is neither followed nor
    // removed; the text goes to a file of its own.
    setenv("NALO_TEMP", temp.c_str(), 1);
    const std::string target = dir + "/precious";
    write_whole(target, "keep me\n");
    const std::string planted = "dsp_zcal.dsp_lib" + std::to_string(::getpid());
    ASSERT_EQ(::symlink(target.c_str(), (temp + planted).c_str()), 0);
    ASSERT_EQ(DspSetZcal(state_, &fresh), STATUS_OK);
    EXPECT_EQ(read_whole(target), "keep me\n");
    // Exactly one name is left: the planted link survived, and the transfer's own file was
    // removed.
    EXPECT_EQ(temp_files(), std::vector<std::string>{planted});
    ASSERT_TRUE(peer.finish()) << peer.error();
    ASSERT_EQ(peer.packets().size(), 4u);
    EXPECT_EQ(peer.packets()[3].substr(0, 5), "WCAL|");
    EXPECT_NE(peer.packets()[3].find("NEW-GEN"), std::string::npos);
    EXPECT_EQ(std::memcmp(DspGetZcal(), &fresh, sizeof fresh), 0);
}

// Interface 3 opens without a peer. The calibration then comes from "zcalib.conf", and
// DspSetZcal() writes it back there.
TEST_F(DspLinkTest, ALocalProcessorsCalibrationGoesToTheFile) {
    write_whole(dir + "/setup_dsp.conf", "dsp_manual_setup.interface = 3\n");
    write_whole(dir + "/zcalib.conf", "dsp_refl_cal.sCurrentSiggenId = \"OLD\"\n");
    status_code s = 0;
    state_ = DspInit(&s);
    ASSERT_NE(state_, nullptr) << std::hex << s;
    state_->flags |= DSP_STATE_CONTROL;
    dsp_refl_cal fresh;
    setup_lim("dsp_refl_cal", &fresh, LIM_DEFAULT, nullptr);
    std::strcpy(fresh.sCurrentSiggenId, "NEW");
    // Set to something other than "9.0", so that the stamp put on when saving can be seen.
    std::strcpy(fresh.sVersion, "1.0");

    // A save that fails leaves the active calibration.
    setenv("NALO_CONFIG", (dir + "/missing/").c_str(), 1);
    EXPECT_NE(DspSetZcal(state_, &fresh), STATUS_OK);
    EXPECT_STREQ(DspGetZcal()->sCurrentSiggenId, "OLD");
    // Points back to the real directory; the saves and the read below depend on it.
    setenv("NALO_CONFIG", (dir + "/").c_str(), 1);

    ASSERT_EQ(DspSetZcal(state_, &fresh), STATUS_OK);
    EXPECT_STREQ(DspGetZcal()->sCurrentSiggenId, "NEW");
    const std::string file = read_whole(dir + "/zcalib.conf");
    EXPECT_NE(file.find("dsp_refl_cal.sCurrentSiggenId = \"NEW\"\n"), std::string::npos);
    EXPECT_NE(file.find("dsp_refl_cal.sVersion = \"9.0\"\n"), std::string::npos);

    // DspWriteZcal saves the active one, stamped "9.0".
    std::strcpy(DspGetZcal()->sCurrentSiggenId, "AGAIN");
    ASSERT_EQ(DspWriteZcal(), STATUS_OK);
    dsp_refl_cal back;
    ASSERT_EQ(zcalib_read(&back, nullptr), STATUS_OK);
    EXPECT_STREQ(back.sCurrentSiggenId, "AGAIN");
    EXPECT_STREQ(back.sVersion, "9.0");
    // The stamp goes into the written text only: the file says "9.0" while the active calibration
    // keeps its "1.0".
    EXPECT_STREQ(DspGetZcal()->sVersion, "1.0");
}

// Every kind of failure must end the opening in bounded time with the socket closed. The silent
// peer never sends a byte, so that case relies entirely on the client's own read deadline.
TEST_F(DspLinkTest, PeersThatFail) {
    struct Case {
        const char* name;
        int kind;  // 0 closes after the greeting, 1 silent, 2 announces too much, 3 refuses INFO
        status_code status;
    };
    const Case cases[] = {
        {"closes", 0, SOCKET_TIMEOUT},
        {"silent", 1, SOCKET_TIMEOUT},
        {"over-long length", 2, SOCKET_TIMEOUT},
        {"refuses INFO", 3, SOCKET_NACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        LoopbackPeer peer;
        local_setup(peer.port());
        // Kind 2 uses send() to write raw bytes: eight digits announcing a length of 999999,
        // followed by only four characters. The other kinds let send_packet() do the framing.
        switch (c.kind) {
        case 0: peer.send_packet("Ack").read_packet().close(); break;
        case 1: peer.run(sees_close); break;
        case 2: peer.send("00999999Ack|").run(sees_close); break;
        case 3: peer.send_packet("Ack").read_packet().send_packet("Nak|Old client").run(sees_close); break;
        }
        peer.start();
        DspState st{};
        dsp_refl_cal cal;
        const status_code s = open(&st, &cal);
        EXPECT_EQ(s & 0xFF07FF, c.status) << std::hex << s;
        if (c.kind == 2) {
            // The returned status is an ordinary SOCKET_TIMEOUT, so the message hook is the only
            // place where the oversize refusal shows.
            EXPECT_EQ(reports_of(SOCKET_OVERSIZE), 1);  // refused before any allocation
        }
        if (c.kind == 3) {
            EXPECT_EQ(argument_text(s), "Old client");
        }
        close_opened();
        ASSERT_TRUE(peer.finish()) << peer.error();
    }
}

TEST_F(DspLinkTest, HostsThatCannotBeReached) {
    // A closed port: take one from a listener that is gone.
    std::uint16_t closed_port;
    {
        // The inner scope ends the listener, leaving a port number on which nobody listens, so the
        // connection is refused at once.
        LoopbackPeer gone;
        closed_port = gone.port();
    }
    local_setup(closed_port);
    DspState st{};
    dsp_refl_cal cal;
    status_code s = open(&st, &cal);
    // The three ways of not reaching a host have separate statuses: 0x6B002B when refused,
    // 0x6B0029 when the name does not resolve, and 0x6B002A when the deadline passes. Each carries
    // the host as its argument.
    EXPECT_EQ(s & 0xFF07FF, 0x6B002Bu) << std::hex << s;
    EXPECT_EQ(argument_text(s), "127.0.0.1");

    // A name that never resolves, without a query leaving the machine
    // (all digits and dots, no valid address).
    local_setup(closed_port, "999.999.999.999");
    s = open(&st, &cal);
    EXPECT_EQ(s & 0xFF07FF, 0x6B0029u) << std::hex << s;
    EXPECT_EQ(argument_text(s), "999.999.999.999");
    close_opened();
}

// The listener never accepts. Once its queue is full, Linux drops further connection requests
// without an answer, so the client's connect hangs until its own deadline ends it.
TEST_F(DspLinkTest, AListenerWithAFullBacklogMeetsTheConnectDeadline) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one; getsockname() below fetches it.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // With a backlog of 0 Linux still queues one connection, so three fillers are more than
    // enough.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    // Fill the queue that is never accepted from.
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because a filler that finds the queue full would otherwise hang the test
        // itself. The results of connect() do not matter.
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(f, 0);
        (void)::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Kept open until the end so that the queue stays full while the client tries.
        fillers.push_back(f);
    }
    ::usleep(200000);
    local_setup(ntohs(a.sin_port));
    DspState st{};
    dsp_refl_cal cal;
    const status_code s = open(&st, &cal);
    EXPECT_EQ(s & 0xFF07FF, 0x6B002Au) << std::hex << s;
    EXPECT_EQ(argument_text(s), "127.0.0.1");
    close_opened();
    for (int f : fillers) ::close(f);
    ::close(listener);
}

TEST_F(DspLinkTest, ReadReplyCopiesAtMostTheCapacity) {
    LoopbackPeer peer;
    // Three replies for three calls. "Ack|abcdefgh" is longer than its capacity, "Ack|abc" meets a
    // capacity of 0, and "inflated" fills its capacity exactly.
    peer.send_packet("Ack|abcdefgh").send_packet("Ack|abc").send_packet("AkC|" + compressed("inflated"));
    peer.start();
    // A plain socket to the peer with no opening dialogue, so the replies are read directly.
    const int fd = peer.connect();
    ASSERT_GE(fd, 0);
    char buffer[16] = {};
    status_code s = 0;
    // Returns the number of bytes copied, 4 of the 8. The remaining "efgh" is dropped and does not
    // turn up in a later call.
    EXPECT_EQ(DspReadReply(fd, buffer, 4, &s), 4);
    EXPECT_EQ(s, STATUS_OK);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // The buffer began as zeros, so this shows that nothing was written past the capacity.
    EXPECT_EQ(buffer[4], '\0');
    // A capacity of 0 copies nothing but still consumes the packet; otherwise the next call would
    // return "abc".
    EXPECT_EQ(DspReadReply(fd, buffer, 0, &s), 0);
    EXPECT_EQ(DspReadReply(fd, buffer, 8, &s), 8);
    // The capacity counts the inflated bytes. All 8 are taken up by the text, so the length is
    // given explicitly and no terminator is relied on.
    EXPECT_EQ(std::string(buffer, 8), "inflated");
    ::close(fd);
    ASSERT_TRUE(peer.finish()) << peer.error();
}

}  // namespace
