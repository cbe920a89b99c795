// The "AMS" packets over the shared ams_record: entries, time of day, the
// enable flag, "DEFAULT.AMS" loads and saves, and the copy for the client,
// also while another process is in the middle of a change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/handle_ams.h"
#include "server/server.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"
#include "tests/support/handler_fixture.h"

namespace {

using namespace ams_layout;

// Reads the 16-bit change counter of one bit; bit 9 lies 18 bytes into COUNTERS. It wraps at
// 65536, which is why the tests cast "old value + 1" back to 16 bits before they compare.
std::uint16_t counter(int bit) {
    std::uint16_t c;
    std::memcpy(&c, share_status_area() + status_layout::COUNTERS + 2 * bit, sizeof c);
    return c;
}
constexpr int AMS_BIT = 9;        // 0x200
constexpr int PROCESSES_BIT = 7;  // 0x80

// Copies the word out in the machine's byte order, so the offset needs no alignment.
std::uint32_t word_at(const unsigned char* p, std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, p + at, sizeof w);
    return w;
}
// Writes without taking a lock. Where another process takes part, the caller has to hold AMS_SEM
// around it.
void put_word(unsigned char* p, std::size_t at, std::uint32_t w) { std::memcpy(p + at, &w, sizeof w); }

// Entries are numbered from 1 as in the packets, so entry(16) starts 15 entry sizes after ENTRIES.
unsigned char* entry(int k) { return share_ams() + ENTRIES + ENTRY_SIZE * static_cast<std::size_t>(k - 1); }

// Stops at the NUL or at the width, so a field filled to its last byte is read without running
// into the next one.
std::string field(const unsigned char* p, std::size_t width) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), width));
}

// A SETENTRY payload: 12 words, texts packed as the client packs them.
std::vector<std::uint32_t> entry_payload(std::uint32_t k, std::uint32_t value, const std::string& first,
                                         const std::string& second) {
    // Word 0 is the entry number, word 1 its value, words 2 to 6 the first text and 7 to 11 the
    // second, 48 bytes in all.
    std::vector<std::uint32_t> w(12, 0);
    w[0] = k;
    w[1] = value;
    // One byte more than is copied, so a text cut at 20 characters still ends in a NUL.
    char a[21] = {}, b[21] = {};
    std::memcpy(a, first.data(), std::min<std::size_t>(first.size(), 20));
    std::memcpy(b, second.data(), std::min<std::size_t>(second.size(), 20));
    string_to_words(&w[2], a, 20);
    string_to_words(&w[7], b, 20);
    return w;
}

// Runs each case against the shared record and, at the end, checks that no lock was left behind.
class Ams : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // A failed ASSERT in the base class leaves only the base function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure()) return;
        menu_dir_reset();  // the prefix of this test's own menu directory
    }
    void TearDown() override {
        // A handler that returns without unlocking would block the next process that needs the
        // lock. EXPECT is used so that the base class still cleans up after a failure.
        for (unsigned n : {4u, 5u, 7u, 10u}) EXPECT_FALSE(lock_taken(n)) << "lock " << n;
        HandlerTest::TearDown();
    }
    // The one text sent, or "(none)".
    std::string answer() {
        if (sent().empty()) return "(none)";
        // Replies pile up until clear_sent, so a test that routes several packets has to clear
        // between them.
        EXPECT_EQ(sent().size(), 1u);
        return sent().back().text;
    }
};

TEST_F(Ams, SetEntryChecksSizeAndNumberAndCutsTexts) {
    struct Case {
        int length;
        std::uint32_t k;
        const char* answer;
        bool stored;
    };
    // Only exactly 48 bytes are accepted; 44 and 52 are one word too few and too many. Entry
    // numbers run from 1 to 16, and 0xFFFFFFFF would be -1 if taken as signed.
    const Case cases[] = {
        {48, 1, "R 9.00.0", true},
        {48, 16, "R 9.00.0", true},
        {48, 0, "R INVALID_ENTRY 9.00.0", false},
        {48, 17, "R INVALID_ENTRY 9.00.0", false},
        {48, 0xFFFFFFFFu, "R INVALID_ENTRY 9.00.0", false},
        {44, 1, "R SIZE 9.00.0", false},
        {52, 1, "R SIZE 9.00.0", false},
        {0, 1, "R SIZE 9.00.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, entry " + std::to_string(c.k));
        // A filler other than zero tells bytes the handler cleared from bytes it never wrote.
        std::memset(share_ams() + ENTRIES, 0x5A, ENTRY_MAX * ENTRY_SIZE);
        const std::vector<unsigned char> before(share_ams(), share_ams() + SIZE);
        const std::uint16_t bumps = counter(AMS_BIT);
        clear_sent();
        auto payload = entry_payload(c.k, 4242, "FIRST TEXT", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        // Thirteen words, so that the 52-byte case does not read past the end of the payload.
        payload.resize(13, 0);
        route("AMS SETENTRY", "R", payload.data(), c.length);
        EXPECT_EQ(answer(), c.answer);
        if (!c.stored) {
            EXPECT_EQ(std::memcmp(before.data(), share_ams(), SIZE), 0) << "a refused entry changes nothing";
            EXPECT_EQ(counter(AMS_BIT), bumps);
            continue;
        }
        const unsigned char* e = entry(static_cast<int>(c.k));
        EXPECT_EQ(word_at(e, 0), 0u) << "first word cleared";
        EXPECT_EQ(word_at(e, 4), 4242u);
        EXPECT_EQ(field(e + 8, 20), "FIRST TEXT");
        // Compares all 20 bytes, since field() would stop at the first NUL and miss filler left
        // behind the text.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 8), 20), std::string("FIRST TEXT\0\0\0\0\0\0\0\0\0\0", 20));
        // The 26 letters are cut to 20 by the payload and to 19 by the handler, which keeps the
        // last byte, e[47], for the NUL.
        EXPECT_EQ(field(e + 28, 20), "ABCDEFGHIJKLMNOPQRS") << "at most 19 characters kept";
        EXPECT_EQ(e[47], 0);
        EXPECT_EQ(counter(AMS_BIT), static_cast<std::uint16_t>(bumps + 1));
        // Nothing else of the record moved.
        std::vector<unsigned char> after(share_ams(), share_ams() + SIZE);
        // Puts the old entry back into the copy, so the comparison of the whole record covers
        // everything outside that entry.
        std::memcpy(after.data() + ENTRIES + ENTRY_SIZE * (c.k - 1), before.data() + ENTRIES + ENTRY_SIZE * (c.k - 1),
                    ENTRY_SIZE);
        EXPECT_EQ(after, before);
    }
}

TEST_F(Ams, SetTimeClampsAndRaisesItsBitOnlyForAChange) {
    struct Case {
        std::int32_t sent;
        std::uint32_t stored;
    };
    // The range is 0 to 86400, both included. In this order INT32_MIN is stored as 0 over an
    // existing 0, which makes it the one row that must not raise the bit.
    const Case cases[] = {{-5, 0}, {90000, 86400}, {3600, 3600}, {86400, 86400}, {0, 0}, {INT32_MIN, 0},
                          {INT32_MAX, 86400}};
    // Differs from every stored value in the table, so the first row is a real change.
    put_word(share_ams(), TIME_OF_DAY, 12345);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const std::uint32_t old = word_at(share_ams(), TIME_OF_DAY);
        const std::uint16_t bumps = counter(AMS_BIT);
        clear_sent();
        route("AMS SETTIME", "R", &c.sent, 4);
        EXPECT_EQ(answer(), "R 9.00.0");
        EXPECT_EQ(word_at(share_ams(), TIME_OF_DAY), c.stored);
        EXPECT_EQ(counter(AMS_BIT), static_cast<std::uint16_t>(bumps + (old != c.stored ? 1 : 0)));
    }
    // The same value again: no change, no bit.
    const std::int32_t t = 7200;
    route("AMS SETTIME", "R", &t, 4);
    // Read after the first of the two equal packets, so only the second one is measured.
    const std::uint16_t bumps = counter(AMS_BIT);
    route("AMS SETTIME", "R", &t, 4);
    EXPECT_EQ(counter(AMS_BIT), bumps);

    clear_sent();
    const std::int32_t two[2] = {100, 200};
    route("AMS SETTIME", "R", two, 8);
    // Two words are refused as a whole; the first is not taken, and 7200 stays.
    EXPECT_EQ(answer(), "R SIZE 9.00.0");
    EXPECT_EQ(word_at(share_ams(), TIME_OF_DAY), 7200u);
    clear_sent();
    route("AMS SETTIME", "R", two, 3);
    EXPECT_EQ(answer(), "R SIZE 9.00.0");
}

TEST_F(Ams, EnableAndDisableSetTheFlagAndRaiseBothBits) {
    // DISABLE comes twice in a row: unlike SETTIME, a packet that changes nothing still raises
    // both bits.
    for (const char* sub : {"ENABLE", "DISABLE", "DISABLE", "ENABLE"}) {
        SCOPED_TRACE(sub);
        const std::uint16_t ams = counter(AMS_BIT), processes = counter(PROCESSES_BIT);
        clear_sent();
        route(std::string("AMS ") + sub, "TEXT");
        EXPECT_EQ(answer(), "TEXT 9.00.0");
        EXPECT_EQ(word_at(share_ams(), ENABLE), sub[0] == 'E' ? 1u : 0u);
        EXPECT_EQ(counter(AMS_BIT), static_cast<std::uint16_t>(ams + 1));
        EXPECT_EQ(counter(PROCESSES_BIT), static_cast<std::uint16_t>(processes + 1));
    }
}

TEST_F(Ams, LoadReadsTheFileKeepingTheLiveWordsAndFailsWithError) {
    std::vector<unsigned char> file(SIZE);
    // Seven is odd, so the bytes repeat only after 256, and data loaded at a shifted place would
    // not match.
    for (std::size_t i = 0; i < SIZE; ++i) file[i] = static_cast<unsigned char>(i * 7 + 1);
    write_menu_file("DEFAULT.AMS", std::string(file.begin(), file.end()));
    // The two live areas get different fillers, so an exchange of one for the other would show as
    // well.
    std::memset(share_ams() + LIVE_1, 0xA1, LIVE_SIZE);
    std::memset(share_ams() + LIVE_2, 0xA2, LIVE_SIZE);

    std::uint16_t ams = counter(AMS_BIT), processes = counter(PROCESSES_BIT);
    route("AMS LOAD", "R");
    EXPECT_EQ(answer(), "R 9.00.0");
    EXPECT_EQ(counter(AMS_BIT), static_cast<std::uint16_t>(ams + 1));
    EXPECT_EQ(counter(PROCESSES_BIT), static_cast<std::uint16_t>(processes + 1));
    const unsigned char* r = share_ams();
    // From ENTRIES on, the record must equal the file. The live words are compared separately
    // because they must not come from it.
    EXPECT_EQ(std::memcmp(r + ENTRIES, file.data() + ENTRIES, SIZE - ENTRIES), 0);
    EXPECT_EQ(std::vector<unsigned char>(r + LIVE_1, r + LIVE_1 + LIVE_SIZE), std::vector<unsigned char>(LIVE_SIZE, 0xA1));
    EXPECT_EQ(std::vector<unsigned char>(r + LIVE_2, r + LIVE_2 + LIVE_SIZE), std::vector<unsigned char>(LIVE_SIZE, 0xA2));

    // A missing file: " ERROR", and the bits all the same.
    std::remove((menu_dir + "DEFAULT.AMS").c_str());
    clear_sent();
    ams = counter(AMS_BIT);
    processes = counter(PROCESSES_BIT);
    route("AMS LOAD", "R");
    // The bits rise on failure too, because the record has changed: it was cleared.
    EXPECT_EQ(answer(), "R ERROR 9.00.0");
    EXPECT_EQ(counter(AMS_BIT), static_cast<std::uint16_t>(ams + 1));
    EXPECT_EQ(counter(PROCESSES_BIT), static_cast<std::uint16_t>(processes + 1));
    EXPECT_EQ(word_at(share_ams(), ENTRIES + 4), 0u) << "the record is zero but for its live words";
}

TEST_F(Ams, SaveWritesTheRecordAndFailsWithError) {
    for (std::size_t i = 0; i < SIZE; ++i) share_ams()[i] = static_cast<unsigned char>(i * 13 + 5);
    route("AMS SAVE", "R");
    EXPECT_EQ(answer(), "R 9.00.0");
    std::ifstream in(menu_dir + "DEFAULT.AMS", std::ios::binary);
    const std::vector<unsigned char> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is the whole record byte for byte, live words included, although a load does not
    // take those back.
    EXPECT_EQ(saved, std::vector<unsigned char>(share_ams(), share_ams() + SIZE));

    // No menu directory to write into.
    std::remove((menu_dir + "DEFAULT.AMS").c_str());
    // rmdir removes only an empty directory, so the saved file has to go first.
    ASSERT_EQ(rmdir(menu_dir.c_str()), 0);
    clear_sent();
    route("AMS SAVE", "R");
    EXPECT_EQ(answer(), "R ERROR 9.00.0");
}

TEST_F(Ams, UpdateSendsTheHeadAndEntriesWithSixteenEntries) {
    unsigned char* r = share_ams();
    // Values run from 1 to 251 and never reach 0, so the only NULs in the texts are those placed
    // below.
    for (std::size_t i = 0; i < SIZE; ++i) r[i] = static_cast<unsigned char>(i % 251 + 1);  // no NUL
    put_word(r, ENTRY_COUNT, 3);
    // The NUL is the fourth byte of its word, so nothing behind it in that word needs clearing,
    // and the later words go out unchanged.
    std::memcpy(entry(1) + 8, "ONE\0garbage-behind", 19);  // whole words behind the NUL stay as they are
    // The first word is 'A', 'B', NUL, 'C'. Only the 'C' is cleared in the copy; the next word,
    // "DEFG", is sent as it is.
    std::memcpy(entry(2) + 8, "AB\0CDEFG", 8);             // the NUL's word is zero behind it
    std::memcpy(entry(16) + 28, "TWENTY-CHARACTERS-XY", 20);  // no NUL: sent whole
    std::vector<unsigned char> expect(r, r + SIZE);
    // The copy always announces 16 entries, whatever count the record holds, here 3.
    put_word(expect.data(), 0, 16);
    expect[ENTRIES + ENTRY_SIZE + 8 + 3] = 0;

    route("AMS UPDATE", "AMSCOPY");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].text, "AMSCOPY 9.00.0");
    const std::vector<unsigned char>& p = sent()[0].payload;
    ASSERT_EQ(p.size(), 924u);
    // The payload is the front of the record, so the expected bytes are cut to the same 924.
    expect.resize(924);
    EXPECT_EQ(p, expect);
    EXPECT_EQ(word_at(share_ams(), ENTRY_COUNT), 3u) << "the shared record keeps its count";
    EXPECT_EQ(entry(2)[8 + 3], 'C') << "the shared record keeps its texts";

    // An empty reply text: no answer at all.
    clear_sent();
    route("AMS UPDATE", "");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Ams, UpdateDuringAnotherProcesssChangeSendsTheChangeWhole) {
    // Cleared so that the texts found later can only come from the child.
    std::memset(entry(5), 0, ENTRY_SIZE);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another process of the suite: half a change, a pause, the rest.
        lock_sem(AMS_SEM);
        put_word(entry(5), 4, 777);
        std::memcpy(entry(5) + 8, "HALF", 5);
        const char c = 'x';
        // _exit leaves without running the test program's own exit handlers in the child.
        if (write(ready[1], &c, 1) != 1) _exit(2);
        // Long enough for the parent's UPDATE to arrive in the middle of the change. A copy made
        // without the lock would have "HALF" but not "WHOLE".
        usleep(300000);
        std::memcpy(entry(5) + 28, "WHOLE", 6);
        put_word(share_ams(), TIME_OF_DAY, 999);
        unlock_sem(AMS_SEM);
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives end of file instead of a
    // read that waits forever.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // Has to wait for AMS_SEM until the child has finished.
    route("AMS UPDATE", "R");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(sent().size(), 1u);
    const unsigned char* p = sent()[0].payload.data();
    // Entry 5 of the copy, four entry sizes after the first.
    const unsigned char* e = p + ENTRIES + 4 * ENTRY_SIZE;
    EXPECT_EQ(word_at(e, 4), 777u);
    EXPECT_EQ(field(e + 8, 20), "HALF");
    EXPECT_EQ(field(e + 28, 20), "WHOLE") << "the copy waited for the change to end";
    EXPECT_EQ(word_at(p, TIME_OF_DAY), 999u);
}

TEST_F(Ams, NoOrUnknownSubCommandIsNotAnswered) {
    // Not even an error text goes back, so the client cannot tell a wrong sub-command from a lost
    // packet.
    route("AMS", "R");
    route("AMS BOGUS", "R");
    route("AMS update", "R");  // compared exactly
    EXPECT_TRUE(sent().empty());
}

}  // namespace
