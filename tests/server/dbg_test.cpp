// The "DBG" packets switch the debug lines of every later packet; their own
// two lines are printed either way.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "server/server.h"
#include "tests/support/handler_fixture.h"

namespace {

class Dbg : public HandlerTest {
protected:
    void TearDown() override {
        // Neither debug state may leave a lock taken.
        for (unsigned n : {4u, 5u, 7u, 10u}) EXPECT_FALSE(lock_taken(n)) << "lock " << n;
        HandlerTest::TearDown();
    }
    // Standard output of one routed packet.
    std::string printed(const std::string& text, const void* payload = nullptr, int length = 0) {
        // Captures only while the packet is handled, so the test's own output stays out of the
        // comparison.
        testing::internal::CaptureStdout();
        route(text, "R", payload, length);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Dbg, LogonAndLogoffSwitchTheLinesOfLaterPackets) {
    // Four bytes, the size SETTIME accepts.
    const std::int32_t t = 60;
    EXPECT_EQ(printed("AMS SETTIME", &t, 4), "") << "debugging is off at start";

    // No empty line comes first: the router looks at g_debug before the handler switches it on.
    // For LOGOFF the order works the other way, and the router's line still appears.
    EXPECT_EQ(printed("DBG LOGON"), "DBG LOGON Packet received\n");
    EXPECT_EQ(g_debug, 1);
    // The router's empty line, then the handler's.
    EXPECT_EQ(printed("AMS SETTIME", &t, 4), "\nAMS SETTIME Packet received\n");
    EXPECT_EQ(printed("MSG INDEX", &t, 4), "\nMSG INDEX Packet received\n");
    EXPECT_EQ(printed("NST UPDATE"), "\nNST UPDATE packet received\n");
    EXPECT_EQ(printed("AMS NOPE"), "\nAMS Unrecognized Packet received:'NOPE'\n");
    EXPECT_EQ(printed("MSG"), "\nNULL MSG Packet received\n");
    // An unknown sub-command leaves debugging on, as the next line shows.
    EXPECT_EQ(printed("DBG OTHER"), "\nDBG Unrecognized Packet received:'OTHER'\n");
    EXPECT_EQ(printed("NST"), "\nNULL NST Packet received\n");

    EXPECT_EQ(printed("DBG LOGOFF"), "\nDBG LOGOFF Packet received\n");
    EXPECT_EQ(g_debug, 0);
    EXPECT_EQ(printed("AMS SETTIME", &t, 4), "");
    EXPECT_EQ(printed("DBG LOGOFF"), "DBG LOGOFF Packet received\n") << "printed while off as well";
    // Only LOGON and LOGOFF print while debugging is off; a bare DBG stays silent.
    EXPECT_EQ(printed("DBG"), "");
}

TEST_F(Dbg, BothSubCommandsAnswerWithTheReplyText) {
    route("DBG LOGON", "ON");
    // Sent last of the two, so the global g_debug ends at 0.
    route("DBG LOGOFF", "OFF");
    route("DBG", "NONE");
    route("DBG LOGIN", "NONE");
    // Four packets, two answers: the bare DBG and the near miss LOGIN get none.
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].text, "ON 9.00.0");
    EXPECT_EQ(sent()[1].text, "OFF 9.00.0");
    EXPECT_TRUE(sent()[0].payload.empty());
}

}  // namespace
