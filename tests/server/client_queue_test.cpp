// How far behind a client may fall. The channels here never get past their
// look-up (nothing serves them), so every answer stays queued and the
// table's rule alone decides: answers to a TCP client's own packets are
// slowed by flow control and never refused; sends it did not ask for, and
// everything to a client over UDP, count against a bound.
#include <gtest/gtest.h>

#include <vector>

#include "server/callback.h"
#include "server/server.h"

namespace {

constexpr int ANSWER = 100000;  // bytes of payload a send

class ClientQueue : public testing::Test {
protected:
    void SetUp() override {
        init_client_table(4);
        payload_.assign(ANSWER, 0x5A);
    }
    void TearDown() override { init_client_table(1); }

    int connect_client(std::uint64_t source) {
        callback_channel* channel = callback_open("127.0.0.1", 0x40000007);
        EXPECT_NE(channel, nullptr);
        int slot = add_client("127.0.0.1", 0x40000007, channel);
        note_client_source(slot, source);
        return slot;
    }
    // Sends until the client is dropped or count sends went; returns how many went.
    int send_answers(int slot, int count, bool own) {
        set_answering_slot(own ? slot : -1);
        int sent = 0;
        for (; sent < count && g_clients[slot].prognum != 0; ++sent)
            request_to_client(slot, "TEST", "", payload_.data(), ANSWER);
        set_answering_slot(-1);
        return g_clients[slot].prognum != 0 ? sent : sent - 1;
    }

    std::vector<unsigned char> payload_;
};

TEST_F(ClientQueue, OwnAnswersOfATcpClientAreSlowedNotRefused) {
    int slot = connect_client(7);
    ASSERT_EQ(send_answers(slot, 60, true), 60) << "6 MB of its own answers stay queued";
    EXPECT_EQ(g_active_count, 1);
    EXPECT_TRUE(clients_behind(7, CLIENT_QUEUE_HIGH)) << "its connection is not read";
    EXPECT_FALSE(clients_behind(8, 0)) << "another connection's clients are not behind";
}

TEST_F(ClientQueue, SendsAClientDidNotAskForCountAgainstItsBound) {
    struct row {
        const char* what;
        std::uint64_t source;
        bool own;
        int kept;  // sends of 100 KB that fit before the client is dropped
    };
    for (row r : {row{"broadcasts to a TCP client", 7, false, 20}, row{"own answers of a UDP client", 0, true, 4},
                  row{"broadcasts to a UDP client", 0, false, 4}}) {
        init_client_table(4);
        int slot = connect_client(r.source);
        EXPECT_EQ(send_answers(slot, 100, r.own), r.kept) << r.what;
        EXPECT_EQ(g_active_count, 0) << r.what << ": dropped past its bound";
    }
}

TEST_F(ClientQueue, OneSendLargerThanTheBoundStillGoesWhole) {
    int slot = connect_client(0);
    std::vector<unsigned char> big(3 * 1024 * 1024, 1);
    EXPECT_EQ(request_to_client(slot, "TEST", "", big.data(), static_cast<int>(big.size())), RPC_SUCCESS);
    EXPECT_EQ(g_active_count, 1);
    EXPECT_GT(callback_pending(g_clients[slot].handle), big.size());
}

}  // namespace
