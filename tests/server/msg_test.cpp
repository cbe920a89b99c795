// The "MSG" packets over a message ring filled through the real message
// sink: the head, the counts and clamps, newest-first order, the 244-byte
// record layout, an empty ring and a count word beyond the ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/handle_msg.h"
#include "server/server.h"
#include "services/sem.h"
#include "services/signals.h"
#include "services/status.h"
#include "shared_state/message_sink.h"
#include "shared_state/share_map.h"
#include "structures/nalo_rpc.h"
#include "tests/support/handler_fixture.h"

namespace {

// The report text is nothing but the argument, so a test decides exactly what a ring record's text
// field holds.
constexpr status_code PLAIN_TEXT = 0xD7002A;  // "%s"

// One reply taken apart by ask(). Head and records stay zero or empty when no packet came or the
// payload is shorter than a head; size counts the payload in bytes, not in records.
struct answer {
    std::string text;
    msg_reply_head head{};
    std::vector<msg_reply_record> records;
    std::size_t size = 0;
};

// Fixture that joins both ends of the ring: report() fills it through the installed message hook,
// and ask() sends one request word through the router and decodes the reply.
class Msg : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so its outcome has to be
        // asked for before its members are used.
        if (HasFatalFailure()) return;
        setenv("NALO_LOG", menu_dir.c_str(), 1);
        // The name given here is what RecordLayoutFollowsTheRingRecord later finds in a record's
        // process field.
        signal_setup_ex(server_message_hook, "MSGTEST", 0);
    }
    void TearDown() override {
        // The hook goes first, so nothing signalled during the rest of the teardown is passed to
        // it.
        set_message_hook(nullptr);
        unsetenv("NALO_LOG");
        for (unsigned n : {4u, 5u, 7u, 10u}) EXPECT_FALSE(lock_taken(n)) << "lock " << n;
        HandlerTest::TearDown();
    }
    // n reports "report 1" ... "report n" through the sink.
    void report(int n, int from = 1) {
        // The running number makes each text different. Equal reports in a row raise the repeat
        // count of one record, so n equal texts would not give n records.
        for (int i = from; i < from + n; ++i) {
            const std::string text = "report " + std::to_string(i);
            signal_message(PLAIN_TEXT, 1, text.c_str());
        }
    }
    message_ring& ring() { return *shared_message_ring(); }

    answer ask(const char* sub, std::int32_t word, int length = 4) {
        clear_sent();
        route(std::string("MSG ") + sub, "MSGR", &word, length);
        answer a;
        EXPECT_EQ(sent().size(), 1u);
        // EXPECT_EQ does not stop the function, so the missing packet is caught here before
        // sent()[0] is read.
        if (sent().empty()) return a;
        a.text = sent()[0].text;
        const std::vector<unsigned char>& p = sent()[0].payload;
        a.size = p.size();
        if (p.size() < sizeof a.head) return a;
        std::memcpy(&a.head, p.data(), sizeof a.head);
        // The rest behind the head must be whole records: a payload of 1248 bytes gives (1248 -
        // 28) / 244 = 5 with nothing over.
        EXPECT_EQ((p.size() - sizeof a.head) % sizeof(msg_reply_record), 0u);
        a.records.resize((p.size() - sizeof a.head) / sizeof(msg_reply_record));
        if (!a.records.empty()) std::memcpy(a.records.data(), p.data() + sizeof a.head, a.records.size() * sizeof(msg_reply_record));
        return a;
    }
    static std::vector<std::uint32_t> sequences(const answer& a) {
        std::vector<std::uint32_t> s;
        for (const auto& r : a.records) s.push_back(r.sequence);
        return s;
    }
    // Expected sequence numbers, falling from newest: run(25, 3) gives 25, 24, 23. With a count of
    // 0 newest is not used, so the tables put 0 there. The count must not exceed newest, or the
    // unsigned numbers wrap.
    static std::vector<std::uint32_t> run(std::uint32_t newest, std::uint32_t count) {
        std::vector<std::uint32_t> s;
        for (std::uint32_t i = 0; i < count; ++i) s.push_back(newest - i);
        return s;
    }
};

TEST_F(Msg, IndexSendsUpToTenRecordsNewerThanTheSequenceNumber) {
    report(25);
    ASSERT_EQ(ring().count, 25u);
    // In a fresh ring slot i holds sequence i + 1. The case table rests on this: 25 - s records
    // are newer than s.
    ASSERT_EQ(ring().records[24].sequence, 25u);
    struct Case {
        std::int32_t s;
        std::uint32_t newest, count;
    };
    // With s = 14 eleven records are newer and the limit cuts them to 10; with 15 exactly ten are
    // newer, with 20 five. From 25 on nothing is newer, and a negative s counts as older than
    // everything.
    const Case cases[] = {{-1, 25, 10}, {-100000, 25, 10}, {0, 25, 10}, {14, 25, 10}, {15, 25, 10},
                          {20, 25, 5},  {24, 25, 1},       {25, 0, 0},  {26, 0, 0},  {INT32_MAX, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        const answer a = ask("INDEX", c.s);
        EXPECT_EQ(a.text, "MSGR 9.00.0");
        EXPECT_EQ(a.head.capacity, 200u);
        EXPECT_EQ(a.head.most, 10u);
        EXPECT_EQ(a.head.in_ring, 25u);
        EXPECT_EQ(a.head.following, c.count);
        EXPECT_EQ(a.head.zero[0] | a.head.zero[1] | a.head.zero[2], 0u);
        // A 28-byte head and 244 bytes for each record: five records make 1248 bytes, none leaves
        // the head alone.
        EXPECT_EQ(a.size, 28 + 244 * c.count);
        EXPECT_EQ(sequences(a), run(c.newest, c.count));
    }
}

TEST_F(Msg, UpdateClampsTheCountAndSendsTheNewestFirst) {
    // Sequence numbers keep rising while old records are replaced, so the ring now holds 31 to 230
    // and the newest is 230, not 200.
    report(230);  // 30 more than the ring holds: the oldest are gone
    ASSERT_EQ(ring().count, 200u);
    struct Case {
        std::int32_t m;
        std::uint32_t most, count;
    };
    // The word is held between 10 and 200: 3, -7 and INT32_MIN become 10, 201 and 1000 become 200,
    // and 15 passes unchanged.
    const Case cases[] = {{3, 10, 10},     {-7, 10, 10},     {10, 10, 10},     {15, 15, 15},
                          {200, 200, 200}, {201, 200, 200},  {1000, 200, 200}, {INT32_MIN, 10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m);
        const answer a = ask("UPDATE", c.m);
        EXPECT_EQ(a.head.capacity, 200u);
        EXPECT_EQ(a.head.most, c.most);
        EXPECT_EQ(a.head.in_ring, 200u);
        EXPECT_EQ(a.head.following, c.count);
        EXPECT_EQ(sequences(a), run(230, c.count));
    }
}

TEST_F(Msg, FewerRecordsThanAskedForAndAnEmptyRing) {
    for (const char* sub : {"INDEX", "UPDATE"}) {
        SCOPED_TRACE(sub);
        // Sequence -1 would let any record through and 50 is within the limits, so only the empty
        // ring can explain a reply without records.
        const answer a = ask(sub, sub[0] == 'I' ? -1 : 50);
        EXPECT_EQ(a.size, 28u);
        EXPECT_EQ(a.head.capacity, 200u);
        EXPECT_EQ(a.head.most, sub[0] == 'I' ? 10u : 50u);
        EXPECT_EQ(a.head.in_ring, 0u);
        EXPECT_EQ(a.head.following, 0u);
    }
    report(4);
    const answer a = ask("UPDATE", 50);
    EXPECT_EQ(a.head.in_ring, 4u);
    EXPECT_EQ(sequences(a), run(4, 4));
}

TEST_F(Msg, ACountWordBeyondTheRingIsClampedToItsRecords) {
    report(200);
    // One past the end, far past it, and all bits set, which a signed reading would take for -1.
    for (std::uint32_t bad : {201u, 5000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        // The count is changed under the ring's semaphore, which is released again before ask() so
        // that the handler finds it free.
        lock_sem(MESSAGE_SEM);
        ring().count = bad;
        unlock_sem(MESSAGE_SEM);
        const answer u = ask("UPDATE", 491);
        EXPECT_EQ(u.head.in_ring, 200u);
        EXPECT_EQ(u.head.following, 200u);
        EXPECT_EQ(sequences(u), run(200, 200));
        // The clamped count must also give the right newest record: 200 - 195 leaves five, from
        // 200 down to 196.
        const answer i = ask("INDEX", 195);
        EXPECT_EQ(i.head.in_ring, 200u);
        EXPECT_EQ(sequences(i), run(200, 5));
    }
}

TEST_F(Msg, RecordLayoutFollowsTheRingRecord) {
    report(1);
    signal_message(PLAIN_TEXT, REPORT_INFO | 1, "second");
    signal_message(PLAIN_TEXT, REPORT_INFO | 1, "second");  // a repeat: its count rises
    ASSERT_EQ(ring().count, 2u);
    message_record& first = ring().records[0];
    const message_record& second = ring().records[1];
    ASSERT_EQ(second.repeat, 2u);
    // Fields filled to their width, with no NUL of their own.
    std::memset(first.process, 'P', sizeof first.process);
    std::memset(first.text, 'T', sizeof first.text);
    std::memset(first.summary, 'S', sizeof first.summary);

    // The reply runs newest first, so records[0] is "second" and records[1] is the one whose
    // fields were just filled.
    const answer a = ask("UPDATE", 10);
    ASSERT_EQ(a.records.size(), 2u);
    const msg_reply_record& r = a.records[0];
    EXPECT_EQ(r.sequence, second.sequence);
    EXPECT_EQ(r.status, PLAIN_TEXT);
    EXPECT_EQ(r.repeat, 2u);
    EXPECT_EQ(r.type, 1u) << "info";
    // One byte more than the longest field, so the text always ends in a NUL. It is cleared
    // between fields to keep the tail of a longer one out of the next comparison.
    char text[161] = {};
    words_to_bytes(text, r.process, 16);
    // Both strings are built with an explicit length of 16, so the nine padding NULs behind the
    // seven letters are compared too.
    EXPECT_EQ(std::string(text, 16), std::string("MSGTEST\0\0\0\0\0\0\0\0\0", 16));
    std::memset(text, 0, sizeof text);
    words_to_bytes(text, r.text, 160);
    EXPECT_STREQ(text, "second");
    std::memset(text, 0, sizeof text);
    words_to_bytes(text, r.summary, 32);
    EXPECT_EQ(std::string(text), std::string(second.summary, strnlen(second.summary, 32)));
    ymd_record t;
    ymds_to_ymd(&t, &second.time);
    EXPECT_EQ(std::memcmp(&r.time, &t, sizeof t), 0);
    // The comparison above would also hold if both times were zero; this shows that a real time
    // was stored.
    EXPECT_GE(r.time.iyear, 2024);

    const msg_reply_record& o = a.records[1];
    EXPECT_EQ(o.sequence, 1u);
    EXPECT_EQ(o.type, 2u) << "normal";
    // No room for a NUL is needed, as the strings are built by length. A conversion that kept the
    // last byte for a terminator would fail here.
    char full[32];
    words_to_bytes(full, o.process, 16);
    EXPECT_EQ(std::string(full, 16), std::string(16, 'P'));
    words_to_bytes(full, o.summary, 32);
    EXPECT_EQ(std::string(full, 32), std::string(32, 'S'));
    char body[160];
    words_to_bytes(body, o.text, 160);
    EXPECT_EQ(std::string(body, 160), std::string(160, 'T'));
}

TEST_F(Msg, PayloadOtherThanOneWordIsASizeErrorWithoutPayload) {
    report(3);
    // No payload, one byte short of a word, and two words: the length must be exactly 4.
    for (int length : {0, 3, 8}) {
        for (const char* sub : {"INDEX", "UPDATE"}) {
            SCOPED_TRACE(std::string(sub) + " " + std::to_string(length));
            const std::int32_t words[2] = {0, 0};
            clear_sent();
            route(std::string("MSG ") + sub, "MSGR", words, length);
            ASSERT_EQ(sent().size(), 1u);
            EXPECT_EQ(sent()[0].text, "MSGR SIZE 9.00.0");
            EXPECT_TRUE(sent()[0].payload.empty());
        }
    }
    clear_sent();
    const std::int32_t s = 0;
    // The payload is valid here, so the silence comes from the unknown or absent sub-command. A
    // wrong size, in contrast, is answered.
    route("MSG NEWEST", "MSGR", &s, 4);
    route("MSG", "MSGR", &s, 4);
    EXPECT_TRUE(sent().empty());
}

}  // namespace
