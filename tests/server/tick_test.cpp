// The 2,500 ms tick driven directly over a real shared segment: the silence
// check, the broadcast of changes and the disconnect sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "server/server.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"

namespace {

// Gives each test a fresh segment, client table and set of server globals, since the globals
// outlive a single test.
class Tick : public IpcKeysTest {
protected:
    void SetUp() override {
        // The keys are registered before share_map uses the segment, and the process slot can be
        // filled only once that is mapped.
        nalo_test::add_shared_keys(keys);
        std::vector<unsigned char> setup(setup_layout::NALO_SETUP_SIZE, 0);
        ASSERT_EQ(share_map(setup.data()), STATUS_OK);
        *share_process_slot(share_layout::SERVER_SLOT) = {1, PROCESS_RUNNING, 0};
        // Reading all counters once uses up changes already there, so a first tick with nothing
        // bumped sends nothing.
        poll_change_counters(0xFFFFFFFFu);  // start from what is there
        init_client_table(4);
        g_tick_total = 0;
        g_in_dispatch = 0;
        g_debug = 1;  // every send prints a line we can count
    }
    void TearDown() override {
        g_debug = 0;
        init_client_table(1);
        nalo_test::remove_shared_set();
        // The base class goes last, after the shared set built on its keys has been removed.
        IpcKeysTest::TearDown();
    }
    // Runs the tick and returns the sends it printed.
    std::string tick() {
        // Standard output is captured only to keep it quiet. Captures of one stream can't be
        // nested, so a test must not call this inside its own.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        server_tick();
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Tick, SilentClientIsDroppedAtTheFourthCheck) {
    ASSERT_EQ(add_client("10.0.0.1", 0x40000001, nullptr), 0);
    ASSERT_EQ(add_client("10.0.0.2", 0x40000002, nullptr), 1);
    std::snprintf(g_caller, sizeof g_caller, "10.0.0.2");
    int checks = 0;
    // A check falls on every 13th tick, 32.5 seconds apart at 2,500 ms, so four checks take 52
    // ticks.
    for (int t = 1; t <= 13 * 4; ++t) {
        bool check = t % 13 == 0;
        if (check) {
            ++checks;
            // The second client makes contact just before every check.
            EXPECT_EQ(find_client(0x40000002), 1);
        }
        tick();
        if (check) {
            // Both clients survive checks 1 to 3, and the count falls to 1 at the fourth.
            EXPECT_EQ(g_active_count, checks < 4 ? 2 : 1) << "after check " << checks;
        }
    }
    EXPECT_EQ(checks, 4);
    // Dropping a client clears its slot without moving the others, so the second keeps index 1.
    EXPECT_EQ(g_clients[0].prognum, 0u) << "the silent one went";
    EXPECT_EQ(g_clients[1].prognum, 0x40000002u) << "the one in contact stays";
}

TEST_F(Tick, ChangesAreBroadcastToEveryClient) {
    add_client("10.0.0.1", 0x40000001, nullptr);
    add_client("10.0.0.2", 0x40000002, nullptr);
    EXPECT_EQ(tick(), "");
    // Two bits bumped together make one message per client, not two.
    bump_change_counters(4 | 128);
    std::string sent = tick();
    EXPECT_EQ(sent,
              "request_to_client called with 'SITE UPDATE', to client#0, size:4\n"
              "request_to_client called with 'SITE UPDATE', to client#1, size:4\n");
    const auto& words = outgoing_words();
    // The 4 bytes of payload are the single word at the end, behind 32 others. It holds the
    // combined mask, 132.
    ASSERT_EQ(words.size(), 33u);
    EXPECT_EQ(words[32], 4u | 128u);
    EXPECT_EQ(tick(), "") << "no change, no broadcast";
}

TEST_F(Tick, BusyDispatcherOnlyCountsTime) {
    add_client("10.0.0.1", 0x40000001, nullptr);
    bump_change_counters(2);
    // While the dispatcher is busy the tick adds its 2,500 ms but leaves the change pending.
    g_in_dispatch = 1;
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(g_tick_total, 2500);
    g_in_dispatch = 0;
    EXPECT_NE(tick(), "") << "the change is sent at the next free tick";
    EXPECT_EQ(g_tick_total, 5000);
}

TEST_F(Tick, CommandToStopDisconnectsEveryClient) {
    add_client("10.0.0.1", 0x40000001, nullptr);
    add_client("10.0.0.2", 0x40000002, nullptr);
    process_slot* self = share_process_slot(share_layout::SERVER_SLOT);
    // The next tick acts on a command of 0 in the server's own shared slot.
    self->command = 0;
    std::string sent = tick();
    EXPECT_EQ(sent,
              "request_to_client called with 'SITE DISCONNECT', to client#0, size:0\n"
              "request_to_client called with 'SITE DISCONNECT', to client#1, size:0\n");
    EXPECT_EQ(g_active_count, 0);
    EXPECT_EQ(self->state, PROCESS_DISCONNECTED);
    // Disconnected: new clients may come, and are not sent away again.
    add_client("10.0.0.3", 0x40000003, nullptr);
    // The command is still 0 here, so it is the disconnected state that keeps the sequence from
    // running twice.
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(g_active_count, 1);
}

}  // namespace
