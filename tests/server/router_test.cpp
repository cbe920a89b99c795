// Word splitting, the version rule, reply composition and the router.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/router.h"
#include "server/server.h"

namespace {

// Leaves out the last slot, which repeats the version word. Empty slots are skipped, so a gap
// between words would not show in the result.
std::vector<std::string> listed(const packet_words& w) {
    std::vector<std::string> out;
    for (int i = 0; i < WORD_LIST_SIZE - 1; ++i)
        if (w.list[i]) out.emplace_back(w.list[i]);
    return out;
}

// The form counts, not the digits: "A.B.C" passes. The first dot must follow one or two
// characters, so "123.4.5" fails, and a single dot is not enough. Two dots alone do not suffice
// either, as "1.." shows.
TEST(Router, VersionWordRule) {
    struct Case {
        const char* word;
        bool version;
    };
    const Case cases[] = {
        {"8.12.3", true}, {"10.1.1", true}, {"9.0.0", true},   {"8.1.12", true}, {"10.12.1", true},
        {"1.2", false},   {"8.12", false},  {"LOAD", false},   {"", false},      {"1..", false},
        {"12.3", false},  {"1.23.", true},  {"123.4.5", false}, {"A.B.C", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_version_word(c.word), c.version) << c.word;
}

// At most nine words are kept, the first and eight more. A version word met before that limit is
// taken out without using up a place, so "8" still fits after "8.1.1"; one that follows the ninth
// kept word is not seen at all.
TEST(Router, SplitsWordsAndTakesTheVersionOut) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
        const char* version;
    };
    const Case cases[] = {
        {"PCF PPI LOAD 8.12.3", {"PCF", "PPI", "LOAD"}, "8.12.3"},
        {"  SITE   UPDATE  ", {"SITE", "UPDATE"}, ""},
        {"TSC 8.1.1 LOAD NAME 9.0.0", {"TSC", "LOAD", "NAME"}, "9.0.0"},  // the last one wins
        {"A 1 2 3 4 5 6 7 8 9 10 11 12", {"A", "1", "2", "3", "4", "5", "6", "7", "8"}, ""},
        {"A 1 2 3 4 5 6 7 8.1.1 8 9", {"A", "1", "2", "3", "4", "5", "6", "7", "8"}, "8.1.1"},
        {"A 1 2 3 4 5 6 7 8 9.1.1", {"A", "1", "2", "3", "4", "5", "6", "7", "8"}, ""},  // after the eighth
        {"", {}, ""},
        {"      ", {}, ""},
    };
    for (const auto& c : cases) {
        packet_words w;
        split_packet_text(c.text, w);
        EXPECT_EQ(listed(w), c.words) << c.text;
        EXPECT_STREQ(w.version, c.version) << c.text;
        // The version is also reachable through the last slot of the list, and is an empty string
        // there, not null, when the packet has none.
        EXPECT_STREQ(w.list[WORD_LIST_SIZE - 1], c.version);
    }
}

TEST(Reply, VersionWordIsWidened) { EXPECT_EQ(server_version_word(), "9.00.0"); }

// Turns the first 16 words of a packet back into text. The length is bounded because the text
// could fill all 64 bytes.
std::string packet_text(const std::vector<std::uint32_t>& words) {
    char text[64];
    words_to_bytes(text, words.data(), 64);
    return std::string(text, strnlen(text, 64));
}

// The version word with its leading blank takes 7 characters, and 56 + 7 = 63 just fits. From 57
// on it loses its tail: 57 drops the final 0, and at 62 only the blank is left, which is then
// trimmed away.
TEST(Reply, ComposedTextIsCutToSixtyThreeCharacters) {
    struct Case {
        std::size_t length;
        std::string expect_tail;
    };
    // 63 characters lose the version word entirely; 56 keep a blank and all of it.
    const Case cases[] = {{63, ""}, {56, " 9.00.0"}, {57, " 9.00."}, {62, ""}, {0, " 9.00.0"}};
    for (const auto& c : cases) {
        std::string text(c.length, 'R');
        std::vector<std::uint32_t> words;
        compose_packet(text.c_str(), nullptr, 0, words);
        ASSERT_EQ(words.size(), 32u);
        std::string got = packet_text(words);
        EXPECT_EQ(got, text + c.expect_tail) << c.length;
        EXPECT_LE(got.size(), 63u);
        for (int i = 16; i < 32; ++i) EXPECT_EQ(words[i], 0u) << "reply-text area stays zero";
    }
}

// 60 letters, two blanks and the joining blank make 63 characters. The version word is cut off
// whole, and all three blanks go with it.
TEST(Reply, TrailingBlanksAfterTheCutAreRemoved) {
    std::string text(60, 'R');
    text += "  ";  // the cut falls on the blanks before the version word
    std::vector<std::uint32_t> words;
    compose_packet(text.c_str(), nullptr, 0, words);
    EXPECT_EQ(packet_text(words), std::string(60, 'R'));
}

// Six bytes need two words, so the packet has 32 + 2 = 34. The payload starts at byte 128, right
// after the head, with its bytes in their original order.
TEST(Reply, PayloadIsRoundedUpToWholeWordsWithZeroFill) {
    const unsigned char payload[6] = {1, 2, 3, 4, 5, 6};
    std::vector<std::uint32_t> words;
    compose_packet("X", payload, 6, words);
    ASSERT_EQ(words.size(), 34u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(words.data());
    EXPECT_EQ(0, std::memcmp(bytes + 128, payload, 6));
    EXPECT_EQ(bytes[134], 0);
    EXPECT_EQ(bytes[135], 0);
}

// One client sits in slot 0 with a null handle. With g_debug on, each send leaves a line on
// standard error, and the tests use those lines as their record of what was sent.
class RouterSends : public testing::Test {
protected:
    void SetUp() override {
        init_client_table(3);
        std::snprintf(g_caller, sizeof g_caller, "127.0.0.1");
        slot_ = add_client("127.0.0.1", 0x40000001, nullptr);
        ASSERT_EQ(slot_, 0);
        g_debug = 1;
    }
    void TearDown() override {
        g_debug = 0;
        init_client_table(1);
    }
    // Routes a packet and returns what the sends printed on standard error.
    std::string route(const std::string& text, const std::string& reply, int length = 0) {
        std::uint32_t words[PACKET_HEAD_WORDS] = {};
        string_to_words(words, text.c_str(), 63);
        string_to_words(words + 16, reply.c_str(), 63);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        route_packet(slot_, words, words + 16, words + PACKET_HEAD_WORDS, length);
        // Ends the capture of standard output and drops its text; only the lines of the sends
        // matter here.
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }
    int slot_ = -1;
};

TEST_F(RouterSends, TestIsAnsweredTwice) {
    std::string sent = route("TEST", "MYTEST");
    EXPECT_EQ(sent,
              "request_to_client called with 'MYTEST', to client#0, size:10000\n"
              "request_to_client called with 'MYTEST', to client#0, size:20000\n");
    // The buffer holds the last packet sent: 20000 bytes are 5000 words, after a head of 32.
    EXPECT_EQ(outgoing_words().size(), 32u + 5000);
    EXPECT_EQ(packet_text(outgoing_words()), "MYTEST 9.00.0");
}

TEST_F(RouterSends, UnansweredPackets) {
    struct Case {
        const char* text;
        const char* reply;
        int length;
    };
    const Case cases[] = {
        {"TES", "R", 0},     // prefixes match whole words only
        {"TESTX", "R", 0},
        {"SITEX", "R", 0},
        {"test", "R", 0},    // case-sensitive
        {"", "R", 0},        // empty packet
        {"   ", "R", 0},
        {"TEST", "R", -4},   // shorter than its head
        {"TEST", "", 0},     // an empty reply text suppresses the answer
    };
    // An empty capture means that no send took place.
    for (const auto& c : cases) EXPECT_EQ(route(c.text, c.reply, c.length), "") << "'" << c.text << "'";
}

// The table holds 1 to 30 clients, and a request outside that range is moved to the nearer end.
TEST(ClientTable, SizeIsClamped) {
    const std::pair<int, int> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {30, 30}, {31, 30}, {1000, 30}};
    for (auto [imax, expect] : cases) {
        init_client_table(imax);
        EXPECT_EQ(g_slot_count, expect) << imax;
    }
}

TEST(ClientTable, NumbersAreHandedOutInTurnAndWrap) {
    init_client_table(2);
    // The counter is global and other tests may have moved it on, so it is put back to the start
    // of the range.
    g_next_prognum = FIRST_CALLBACK_PROGNUM;
    std::int32_t size = 0;
    for (std::uint32_t i = 0; i < 33; ++i) EXPECT_EQ(hand_out_prognum(&size), FIRST_CALLBACK_PROGNUM + i);
    EXPECT_EQ(hand_out_prognum(&size), FIRST_CALLBACK_PROGNUM) << "the 34th starts again";
    EXPECT_EQ(hand_out_prognum(&size), FIRST_CALLBACK_PROGNUM + 1);
    // Handing out numbers takes no slot: after 35 of them the table of two is still reported as
    // having room.
    EXPECT_EQ(size, 2);
}

TEST(ClientTable, FullTableGivesNegativeSizeAndNoSlot) {
    init_client_table(2);
    std::int32_t size = 0;
    hand_out_prognum(&size);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(add_client("10.0.0.1", 0x40000001, nullptr), 0);
    EXPECT_EQ(add_client("10.0.0.2", 0x40000002, nullptr), 1);
    // A number is handed out even when the table is full. The sign of size tells the caller: 2
    // means that there is room, -2 that both slots are taken.
    std::uint32_t n = hand_out_prognum(&size);
    EXPECT_GE(n, FIRST_CALLBACK_PROGNUM);
    EXPECT_EQ(size, -2);
    EXPECT_EQ(add_client("10.0.0.3", 0x40000003, nullptr), -1);
    EXPECT_EQ(g_active_count, 2);
    init_client_table(1);
}

TEST(ClientTable, ClientsAreKnownByAddressAndNumber) {
    init_client_table(4);
    ASSERT_EQ(add_client("10.0.0.1", 0x40000001, nullptr), 0);
    // find_client takes the address from g_caller, so changing that global changes who is asking.
    std::snprintf(g_caller, sizeof g_caller, "10.0.0.2");
    EXPECT_EQ(find_client(0x40000001), -1) << "another address with the right number";
    // A second client with the same number from another address does not evict the first.
    drop_client(g_caller, 0x40000001);
    EXPECT_EQ(add_client(g_caller, 0x40000001, nullptr), 1);
    EXPECT_EQ(g_active_count, 2);
    EXPECT_EQ(find_client(0x40000001), 1);
    std::snprintf(g_caller, sizeof g_caller, "10.0.0.1");
    EXPECT_EQ(find_client(0x40000001), 0);
    // A reconnect from the same address and number replaces its slot.
    drop_client(g_caller, 0x40000001);
    // The drop frees slot 0 and the add takes it again, so the count stays at 2. Without the drop
    // the same client would hold two slots.
    EXPECT_EQ(add_client(g_caller, 0x40000001, nullptr), 0);
    EXPECT_EQ(g_active_count, 2);
    std::vector<int> used;
    // next_client gives the used slots one after another and then -1, which ends the loop.
    for (int s = next_client(); s >= 0; s = next_client()) used.push_back(s);
    EXPECT_EQ(used, (std::vector<int>{0, 1}));
    drop_all_clients();
    EXPECT_EQ(g_active_count, 0);
    EXPECT_EQ(next_client(), -1);
}

}  // namespace
