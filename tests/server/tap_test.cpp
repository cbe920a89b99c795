// "TAP" over a real archive list: device numbers and the device check, the
// command words, the filter test, UPDATE's head, clamps and records, and
// the retrieval marks of FTAG and TAG.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/setup_fields.h"
#include "config/site_setup.h"
#include "server/handle_tap.h"
#include "server/server.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/product_summary.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "tests/support/handler_fixture.h"

namespace {

// HandlerTest::SetUp has to yield exactly ARCHIVE + 1 devices, which SetUp asserts, so device 3 is
// the first number past the table's count.
constexpr int ARCHIVE = 2;  // a printer and a window come before it

// Reads a value by byte copy, since a payload offset need not be aligned for T. A read that would
// pass the end gives zero instead, so a short payload fails a comparison with a nonzero value;
// where zero is expected, the payload size has to be checked as well.
template <class T>
T at(const std::vector<unsigned char>& p, std::size_t offset) {
    T v{};
    if (offset + sizeof v <= p.size()) std::memcpy(&v, p.data() + offset, sizeof v);
    return v;
}

// Ends at the first NUL or after size bytes, so a full field without a terminator is read whole
// and trailing blanks are kept. The offset is not checked against the payload: assert the
// payload's size before calling.
std::string text_at(const std::vector<unsigned char>& p, std::size_t offset, std::size_t size) {
    const char* t = reinterpret_cast<const char*>(p.data() + offset);
    return std::string(t, strnlen(t, size));
}

// sec counts from midnight, so 12 * 3600 + 61 is 12:01:01. The milliseconds stay zero unless the
// caller sets them.
ymds_time make_time(int year, int mon, int day, std::uint32_t sec) {
    ymds_time t{};
    t.iyear = static_cast<std::uint16_t>(year);
    t.imon = static_cast<std::uint16_t>(mon);
    t.iday = static_cast<std::uint16_t>(day);
    t.isec = sec;
    return t;
}

// Clears the whole struct, padding included, because tests send its raw bytes as the payload. With
// no bits set it selects every entry; start counts from 1, and most is far enough above the lower
// clamp of 10 not to be raised.
tap_filter filter(std::uint32_t bits = 0) {
    tap_filter f;
    std::memset(&f, 0, sizeof f);
    f.bits = bits;
    f.most = 100;
    f.start = 1;
    return f;
}

// Gives each test an archive list in the shared set and raw access to its words, so tests can both
// check what the handler wrote and plant values that the list's own functions would not produce.
class Tap : public HandlerTest {
protected:
    // Set in the constructor because HandlerTest::SetUp runs later and must already know the
    // device; the first asserts in SetUp check that it took effect.
    Tap() { suite.archive_device = ARCHIVE; }
    void SetUp() override {
        HandlerTest::SetUp();
        auto* d = reinterpret_cast<device_setup*>(share_setup() + setup_layout::DEVICE_OFFSET);
        ASSERT_EQ(d->idevcount, ARCHIVE + 1);
        ASSERT_EQ(d->def[ARCHIVE].idev_type, DEVICE_ARCHIVE);
        // Devices 0 and 1 lie inside the device count, so only their type can keep TAP from
        // answering for them.
        d->def[0].idev_type = DEVICE_PRINTER;
        d->def[1].idev_type = DEVICE_WINDOW;
        d->def[ARCHIVE].dsi.archive.isub_type = ARCHIVE_DVD;
        list = suite_archive_list(ARCHIVE);
        ASSERT_NE(list, nullptr);
        // Starts with the flag down, so that finding it up later means that a packet raised it.
        mvl_clref(output_device_flag_id(ARCHIVE));
    }
    device_setup& devices() { return *reinterpret_cast<device_setup*>(share_setup() + setup_layout::DEVICE_OFFSET); }
    // Offsets are bytes from the start of the list. The tests rely on 4 for the offset of the
    // first entry, 8 for the command, 40 for whether the list may be searched, 100 for the used
    // count and 388 for the table of sorted positions.
    std::uint32_t word(std::size_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, list + offset, 4);
        return v;
    }
    void set_word(std::size_t offset, std::uint32_t v) { std::memcpy(list + offset, &v, 4); }
    // Goes through the position table: the word at 388 + 4 * sorted holds the entry's index, and
    // entries are 164 bytes each. sorted counts from 0, while positions on the wire count from 1.
    // Nothing is range checked, so do not call it for a position word that a test has spoiled. The
    // ull suffix makes the product 64 bits wide.
    unsigned char* entry_at(std::uint32_t sorted) {
        return list + word(4) + 164ull * word(388 + 4 * sorted);
    }
    // The flag word is the u16 at byte 46 of the entry, right after the type at 44; FTAG and TAG
    // set and clear TAP_TAGGED in it.
    std::uint16_t flags_at(std::uint32_t sorted) {
        std::uint16_t f;
        std::memcpy(&f, entry_at(sorted) + 46, 2);
        return f;
    }
    bool device_flag() { return mvl_readef(output_device_flag_id(ARCHIVE)) == 1; }
    // Sends and returns the answers; the locks are free after every packet.
    std::vector<sent_packet> send(const std::string& text, const void* payload = nullptr, int length = 0) {
        // Drops earlier answers first, so the result belongs to this packet alone and an empty
        // result means that the packet was not answered.
        clear_sent();
        route(text, "R", payload, length);
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a function
        // without a result.
        EXPECT_FALSE(lock_taken(ARCHIVE_SEM)) << text;
        EXPECT_FALSE(lock_taken(PROD_INV_SEM)) << text;
        return sent();
    }
    // A status goes into head, ahead of the version word: "R SIZE" gives "R SIZE", a blank and the
    // version.
    std::string answer(const std::string& head) { return head + " " + server_version_word(); }
    unsigned char* list = nullptr;
};

// A bad device number or command word is met with silence, not with an error answer, so the cases
// count packets. The number must be used up whole, in decimal or hex, and the command word is case
// sensitive. 010 names no device here whether it is taken as 8 or as 10.
TEST_F(Tap, DeviceNumbersAndTheDeviceCheck) {
    const tap_filter f = filter();
    struct Case {
        const char* text;
        bool answered;
    };
    const Case cases[] = {
        {"TAP 2 UPDATE", true},          {"TAP 0x2 UPDATE", true},  {"TAP 02 UPDATE", true},
        {"TAP 0X2 UPDATE", true},        {"TAP 0 UPDATE", false},   {"TAP 1 UPDATE", false},
        {"TAP 3 UPDATE", false},         {"TAP 010 UPDATE", false}, {"TAP -1 UPDATE", false},
        {"TAP 4294967298 UPDATE", false},  // 2^32 + 2 never wraps onto device 2
        {"TAP 2x UPDATE", false},        {"TAP 0x UPDATE", false},  {"TAP", false},
        {"TAP 2", false},                {"TAP 2 BOGUS", false},    {"TAP 2 update", false},
    };
    for (const auto& c : cases) EXPECT_EQ(send(c.text, &f, sizeof f).size(), c.answered ? 1u : 0u) << c.text;

    // The device count is clamped to the table: a huge count reaches a
    // device of no type, a negative one reaches none.
    devices().idevcount = 100000;
    EXPECT_EQ(send("TAP 2 UPDATE", &f, sizeof f).size(), 1u);
    // 199 and 200 are both silent but for different reasons: 199 is the last place of the table
    // and fails on its type, 200 is the first number outside it.
    EXPECT_TRUE(send("TAP 199 UPDATE", &f, sizeof f).empty());
    EXPECT_TRUE(send("TAP 200 UPDATE", &f, sizeof f).empty());
    devices().idevcount = -3;
    EXPECT_TRUE(send("TAP 2 UPDATE", &f, sizeof f).empty());
}

// These commands need no payload. Each one leaves its code in the list's word 8 and raises the
// device flag.
TEST_F(Tap, CommandWordsAndTheDeviceFlag) {
    struct Case {
        const char* command;
        std::uint32_t code;
    };
    const Case cases[] = {{"MOUNT", 1}, {"UNMOUNT", 2}, {"INVENTORY", 3}, {"RECORD", 4}, {"RETRIEVE", 5}, {"STOP", 6}};
    for (const auto& c : cases) {
        // Without this the flag raised by MOUNT would still be up, and the check would pass for
        // every later command whatever it did.
        mvl_clref(output_device_flag_id(ARCHIVE));
        auto s = send(std::string("TAP 2 ") + c.command);
        ASSERT_EQ(s.size(), 1u) << c.command;
        EXPECT_EQ(s[0].text, answer("R"));
        EXPECT_EQ(word(8), c.code) << c.command;
        EXPECT_TRUE(device_flag()) << c.command;
    }
}

// Runs the match on a hand-made entry of 164 bytes, with no list or server behind it. Each case
// differs from a matching filter in as little as possible, so a failure points at one test of the
// filter.
TEST(TapFilter, MatchTable) {
    unsigned char e[164] = {};
    std::uint16_t type = 3;
    std::memcpy(e + 44, &type, 2);
    // Entry names are padded with blanks to 12 characters and have no terminator. The blanks must
    // be dropped before matching, or "VOL_?" would fail on the seven that follow VOL_A.
    std::memcpy(e + 8, "VOL_A       ", 12);
    // Fills all 12 bytes, so the type at byte 44 follows directly. A reader that looks for a
    // terminator would run on into it.
    std::memcpy(e + 32, "SURV_LONG_12", 12);
    e[4] = 7;
    // Exactly 06:00:00, or 21,600 seconds, the edge where both "from hour 6" and "through hour 6"
    // have to match.
    const ymds_time t = make_time(2026, 6, 28, 6 * 3600);
    std::memcpy(e + 20, &t, sizeof t);

    // Builds each filter in one expression: the test bits first, then change fills in just the
    // fields that the case is about.
    auto with = [](std::uint32_t bits, auto change) {
        tap_filter f = filter(bits);
        change(f);
        return f;
    };
    // strncpy fills the rest of the 16 bytes with zeros. It would leave no terminator for a text
    // of 16 characters or more; the texts here are shorter.
    auto pattern = [](char (&field)[16], const char* text) { std::strncpy(field, text, 16); };
    struct Case {
        const char* what;
        tap_filter f;
        bool match;
    };
    // The last hour is inclusive: 6 still takes 06:00:00, while 5 ends before it. Hour 2,000,000
    // is 7,200,000,000 seconds; cut to a signed 32-bit number that is -1,389,934,592, which would
    // lie before the entry's time and match wrongly.
    const Case cases[] = {
        {"no tests", filter(), true},
        {"type equal", with(TAP_TYPE, [](tap_filter& f) { f.type = 3; }), true},
        {"type other", with(TAP_TYPE, [](tap_filter& f) { f.type = 1; }), false},
        {"name pattern", with(TAP_NAME, [&](tap_filter& f) { pattern(f.name, "VOL_?"); }), true},
        {"name star", with(TAP_NAME, [&](tap_filter& f) { pattern(f.name, "V*"); }), true},
        {"name blanks are not part of it", with(TAP_NAME, [&](tap_filter& f) { pattern(f.name, "VOL_A"); }), true},
        {"name other", with(TAP_NAME, [&](tap_filter& f) { pattern(f.name, "VOL_B"); }), false},
        {"site equal", with(TAP_SITE, [](tap_filter& f) { f.site = 7; }), true},
        {"site other", with(TAP_SITE, [](tap_filter& f) { f.site = 8; }), false},
        {"date equal", with(TAP_YEAR | TAP_MONTH | TAP_DAY, [](tap_filter& f) { f.year = 2026, f.month = 6, f.day = 28; }), true},
        {"year other", with(TAP_YEAR, [](tap_filter& f) { f.year = 2025; }), false},
        {"month other", with(TAP_MONTH, [](tap_filter& f) { f.month = 5; }), false},
        {"day other", with(TAP_DAY, [](tap_filter& f) { f.day = 27; }), false},
        {"unselected fields do not count", with(TAP_TYPE, [](tap_filter& f) { f.type = 3, f.site = 99, f.year = 1; }), true},
        {"first hour 6 at 06:00:00", with(TAP_FIRST_HOUR, [](tap_filter& f) { f.first_hour = 6; }), true},
        {"first hour 7", with(TAP_FIRST_HOUR, [](tap_filter& f) { f.first_hour = 7; }), false},
        {"last hour 6", with(TAP_LAST_HOUR, [](tap_filter& f) { f.last_hour = 6; }), true},
        {"last hour 5", with(TAP_LAST_HOUR, [](tap_filter& f) { f.last_hour = 5; }), false},
        {"hour beyond 32 bits of seconds", with(TAP_FIRST_HOUR, [](tap_filter& f) { f.first_hour = 2000000; }), false},
        {"task pattern", with(TAP_TASK, [&](tap_filter& f) { pattern(f.task, "SURV*"); }), true},
        {"task other", with(TAP_TASK, [&](tap_filter& f) { pattern(f.task, "PPI*"); }), false},
        {"the first failing test decides", with(TAP_TYPE | TAP_TASK, [&](tap_filter& f) { f.type = 3, pattern(f.task, "X"); }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(tap_filter_match(e, c.f), c.match) << c.what;

    // 21,599 seconds, the last second of hour 5, must fall outside a filter that begins at hour 6.
    // This overwrites the entry's time, so it comes after the table.
    const ymds_time early = make_time(2026, 6, 28, 6 * 3600 - 1);
    std::memcpy(e + 20, &early, sizeof early);
    EXPECT_FALSE(tap_filter_match(e, with(TAP_FIRST_HOUR, [](tap_filter& f) { f.first_hour = 6; }))) << "05:59:59";
}

// The payload is untrusted text: patterns are upper-cased, and one that fills its field loses its
// last character to the terminator, so 16 characters come out as 15.
TEST(TapFilter, FromPayload) {
    tap_filter raw = filter(TAP_NAME | TAP_TASK | TAP_TIME_LIMITS);
    // memcpy because the text takes all 16 bytes; strcpy would write its terminator past the
    // field.
    std::memcpy(raw.name, "vol_a*XXXXXXXXXX", 16);  // 16 characters, no terminator
    std::strcpy(raw.task, "surv?");
    const tap_filter f = tap_filter_from_payload(&raw);
    EXPECT_EQ(std::string(f.name), "VOL_A*XXXXXXXXX");
    EXPECT_EQ(std::string(f.task), "SURV?");
    EXPECT_EQ(f.bits, TAP_NAME | TAP_TASK) << "no room for time limits in the filter";
}

// Follows two known entries through the answer: a head of 92 bytes, then 104 bytes for each
// record. Later steps narrow the filter, make the list unsearchable and send wrong lengths against
// the same two entries.
TEST_F(Tap, UpdateHeadAndRecords) {
    ASSERT_EQ(suite_archive_open(ARCHIVE, "DVD_0042"), STATUS_OK);
    suite_archive_entry e;
    e.size = 5000;
    e.site = 4;
    e.byte5 = 9;
    e.name = "CAPPI_LOW";
    e.task = "SURV";
    e.type = 3;
    e.flags = 0x0002;
    e.time = make_time(2026, 6, 28, 12 * 3600 + 61);
    e.time.imills = 250;
    ASSERT_TRUE(suite_archive_append(ARCHIVE, e));
    // The second entry keeps the first one's time, site, task and flags; only name, type and size
    // change.
    e.name = "PPI_1";
    e.type = 1;
    e.size = 2000;
    ASSERT_TRUE(suite_archive_append(ARCHIVE, e));
    // Head words copied as they stand.
    set_word(104, 0xA104);
    // Each value spells out its source, 0xA108 for the word at 108, so a head word copied from the
    // wrong place shows where it came from.
    set_word(108, 0xA108);
    set_word(44, 0xA044);
    set_word(20, 0xA020);
    set_word(124, 0xA124);
    // Same scheme for the 16-bit words. The six end at byte 19, just short of the word at 20 that
    // was set above, which is why the one at 24 is written separately.
    std::uint16_t h[] = {0x0B08, 0x0B0A, 0x0B0C, 0x0B0E, 0x0B10, 0x0B12};
    std::memcpy(list + 8, h, sizeof h);  // u16 at 8..18
    std::uint16_t h24 = 0x0B18;
    std::memcpy(list + 24, &h24, 2);

    tap_filter f = filter();
    f.most = 5;
    auto s = send("TAP 2 UPDATE", &f, sizeof f);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, answer("R"));
    const auto& b = s[0].payload;
    ASSERT_EQ(b.size(), 92u + 2 * 104);
    EXPECT_EQ(at<std::uint32_t>(b, 0), 0xA104u);
    EXPECT_EQ(at<std::uint32_t>(b, 4), 10u);  // 5 asked, at least 10
    // Word 8 counts the entries in the list and word 12 the records sent. They agree here and part
    // once the list may not be searched.
    EXPECT_EQ(at<std::uint32_t>(b, 8), 2u);
    EXPECT_EQ(at<std::uint32_t>(b, 12), 2u);
    EXPECT_EQ(at<std::uint32_t>(b, 16), 0xA108u);
    // The sizes are added before the division by 1,024: 7,000 / 1,024 gives 6. Dividing each one
    // first would give 4 + 1 = 5.
    EXPECT_EQ(at<std::uint32_t>(b, 20), 6u);  // 7,000 bytes
    // The 16-bit list words are widened to 32 bits in the head, so these checks also cover the
    // zero upper half.
    EXPECT_EQ(at<std::uint32_t>(b, 24), 0x0B08u);
    EXPECT_EQ(at<std::uint32_t>(b, 28), 0x0B0Au);
    EXPECT_EQ(at<std::uint32_t>(b, 32), 0x0B18u);
    EXPECT_EQ(at<std::uint32_t>(b, 36), 1u);
    EXPECT_EQ(at<std::uint32_t>(b, 40), 0xA044u);
    EXPECT_EQ(text_at(b, 44, 20), "DVD_0042");
    EXPECT_EQ(at<std::uint32_t>(b, 64), 0x0B0Cu);
    EXPECT_EQ(at<std::uint32_t>(b, 76), 0x0B12u);
    EXPECT_EQ(at<std::uint32_t>(b, 80), 0xA020u);
    EXPECT_EQ(at<std::uint32_t>(b, 84), 0xA124u);
    EXPECT_EQ(at<std::uint32_t>(b, 88), static_cast<std::uint32_t>(ARCHIVE_DVD));

    const std::size_t r = 92;
    EXPECT_EQ(at<std::int32_t>(b, r), 1);
    EXPECT_EQ(at<std::uint32_t>(b, r + 4), 5000u);
    EXPECT_EQ(text_at(b, r + 8, 16), "CAPPI_LOW");
    EXPECT_EQ(text_at(b, r + 24, 16), "SURV");
    EXPECT_EQ(at<std::uint32_t>(b, r + 40), 3u);
    // Compared with the summary function's own result, so this checks that the line reaches the
    // record, not how it is worded.
    EXPECT_EQ(text_at(b, r + 44, 28), std::string(product_summary_line_wrapper2(entry_at(0))));
    EXPECT_EQ(at<std::uint32_t>(b, r + 72), 9u);
    EXPECT_EQ(at<std::int32_t>(b, r + 76), 2026);
    EXPECT_EQ(at<std::int32_t>(b, r + 80), 6);
    EXPECT_EQ(at<std::int32_t>(b, r + 84), 28);
    EXPECT_EQ(at<std::int32_t>(b, r + 88), 12 * 3600 + 61);
    // The low 20 bits hold microseconds, 250 ms being 250,000. They can count to 1,048,575, enough
    // for a full second; the bits above are masked out of the check.
    EXPECT_EQ(at<std::uint32_t>(b, r + 92) & 0xFFFFF, 250000u);
    EXPECT_EQ(at<std::uint32_t>(b, r + 96), 2u);
    EXPECT_EQ(at<std::uint32_t>(b, r + 100), 4u);
    EXPECT_EQ(at<std::int32_t>(b, r + 104), 2);
    EXPECT_EQ(text_at(b, r + 104 + 8, 16), "PPI_1");

    // Filtered: only the PPI.
    f = filter(TAP_TYPE);
    f.type = 1;
    s = send("TAP 2 UPDATE", &f, sizeof f);
    ASSERT_EQ(s[0].payload.size(), 92u + 104);
    // The record keeps its position in the whole list, 2, although it is the first one sent.
    EXPECT_EQ(at<std::int32_t>(s[0].payload, 92), 2);
    // The size total covers matching entries only: 2,000 / 1,024 gives 1.
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 20), 1u);

    // A list that may not be searched: the head without name or records.
    set_word(40, 0);
    s = send("TAP 2 UPDATE", &f, sizeof f);
    ASSERT_EQ(s[0].payload.size(), 92u);
    EXPECT_EQ(text_at(s[0].payload, 44, 20), "");
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 8), 2u);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 12), 0u);

    // Wrong lengths: " SIZE" and no payload.
    for (int length : {0, 91, 93, 184}) {
        // Larger than the longest length tried, so the packet never reads past it. 184 is twice
        // the filter's 92 bytes: the length must be exact, not a multiple.
        std::vector<unsigned char> big(200, 0);
        s = send("TAP 2 UPDATE", big.data(), length);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].text, answer("R SIZE")) << length;
        EXPECT_TRUE(s[0].payload.empty());
    }
}

// The record limit is held between 10 and 1,151 and the start is raised to at least 1. From 1,195
// of 1,200 entries, 6 remain. The start 0x7FFFFFFF would overflow a signed 32-bit sum of start and
// limit, and must give no records.
TEST_F(Tap, UpdateClampsAndStarts) {
    ASSERT_EQ(suite_archive_open(ARCHIVE, "ARCHIVE"), STATUS_OK);
    ASSERT_EQ(suite_archive_fill(ARCHIVE, 1200), STATUS_OK);
    struct Case {
        std::uint32_t most;
        std::int32_t start;
        std::uint32_t records;
        std::int32_t first_position;
    };
    const Case cases[] = {
        {5, 1, 10, 1},      {5000, 1, 1151, 1}, {20, 0, 20, 1},    {20, -7, 20, 1},
        {20, 1195, 6, 1195}, {20, 1200, 1, 1200}, {20, 1201, 0, 0}, {20, 0x7FFFFFFF, 0, 0},
    };
    for (const auto& c : cases) {
        tap_filter f = filter();
        f.most = c.most;
        f.start = c.start;
        auto s = send("TAP 2 UPDATE", &f, sizeof f);
        ASSERT_EQ(s.size(), 1u);
        const auto& b = s[0].payload;
        EXPECT_EQ(at<std::uint32_t>(b, 12), c.records) << c.most << " from " << c.start;
        EXPECT_EQ(b.size(), 92u + 104 * c.records);
        if (c.records) {
            EXPECT_EQ(at<std::int32_t>(b, 92), c.first_position);
        }
    }

    // A used count beyond the capacity and position words outside the list
    // never lead the walk out of it.
    const std::uint32_t capacity = (word(4) - 388) / 4;
    // Just past the last place, while the next word is the largest index possible; both entries
    // have to be passed over without being read.
    set_word(388 + 4 * 0, capacity + 10);
    set_word(388 + 4 * 1, 0xFFFFFFFF);
    set_word(100, 0xFFFFFFF0);
    tap_filter f = filter();
    f.most = 3;
    auto s = send("TAP 2 UPDATE", &f, sizeof f);
    ASSERT_EQ(s.size(), 1u);
    // Skipped positions do not use up the limit: 3 is raised to 10, and ten good records still
    // arrive.
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 12), 10u);
    EXPECT_EQ(at<std::int32_t>(s[0].payload, 92), 3);  // sorted positions 1 and 2 skipped
    // The used count is cut to the capacity, so a start at the last place leaves exactly one
    // position.
    f.start = static_cast<std::int32_t>(capacity);
    s = send("TAP 2 UPDATE", &f, sizeof f);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 12), 1u);
}

// Names go up by one every 100 entries, so VOL_00001 covers indexes 100 to 199; the lower-case
// pattern must still find it.
TEST_F(Tap, FilterTags) {
    ASSERT_EQ(suite_archive_fill(ARCHIVE, 250), STATUS_OK);  // VOL_00000 .. VOL_00002
    tap_filter f = filter(TAP_NAME);
    std::strcpy(f.name, "vol_00001");
    struct Refusal {
        const char* text;
        int length;
        const char* answer;
    };
    // Not searchable yet: refused, nothing changes.
    const Refusal refusals[] = {
        {"TAP 2 FTAG RETRIEVE", 92, "R NOT_VALID"}, {"TAP 2 FTAG RETRIEVE", 91, "R SIZE"},
        {"TAP 2 FTAG", 92, "R SYNTAX"},             {"TAP 2 FTAG KEEP", 92, "R UNKNOWN"},
    };
    // The list is unsearchable in all four cases, yet only the first reports it, so length, syntax
    // and the action word are checked earlier.
    for (const auto& c : refusals) {
        auto s = send(c.text, &f, c.length);
        ASSERT_EQ(s.size(), 1u) << c.text;
        EXPECT_EQ(s[0].text, answer(c.answer)) << c.text;
        EXPECT_FALSE(device_flag()) << c.text;
    }
    for (std::uint32_t i = 0; i < 250; ++i) ASSERT_EQ(flags_at(i), 0) << i;

    ASSERT_EQ(suite_archive_open(ARCHIVE, "ARCHIVE"), STATUS_OK);
    // Start 150 is index 149. Together with the name's 100 to 199 that leaves 149 to 199, or 51
    // entries.
    f.start = 150;
    auto s = send("TAP 2 FTAG RETRIEVE", &f, sizeof f);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, answer("R"));
    EXPECT_TRUE(device_flag());
    for (std::uint32_t i = 0; i < 250; ++i)
        EXPECT_EQ(flags_at(i), (i >= 149 && i < 200) ? TAP_TAGGED : 0) << i;

    // most is still 100, yet the marks at indexes 149 to 199 are cleared, so the record limit does
    // not bound tagging.
    f.start = 1;
    f.bits = 0;
    send("TAP 2 FTAG CANCEL", &f, sizeof f);
    for (std::uint32_t i = 0; i < 250; ++i) EXPECT_EQ(flags_at(i), 0) << i;
}

// TAG takes back records as UPDATE lists them. It marks those it finds even when another record of
// the same packet has no entry.
TEST_F(Tap, TagsListedRecords) {
    ASSERT_EQ(suite_archive_open(ARCHIVE, "ARCHIVE"), STATUS_OK);
    ASSERT_EQ(suite_archive_fill(ARCHIVE, 40), STATUS_OK);
    tap_filter f = filter();
    auto listed = send("TAP 2 UPDATE", &f, sizeof f);
    ASSERT_EQ(listed.size(), 1u);
    // Records 3 and 7 as UPDATE sent them (names as packed words), and one
    // whose time is not in the list.
    std::vector<unsigned char> records(3 * 104);
    std::memcpy(records.data(), listed[0].payload.data() + 92 + 2 * 104, 104);
    std::memcpy(records.data() + 104, listed[0].payload.data() + 92 + 6 * 104, 104);
    std::memcpy(records.data() + 208, listed[0].payload.data() + 92 + 9 * 104, 104);
    // Spoils the second of the day at byte 88 of the third record, so that no entry agrees with it
    // while its name and position stay right.
    std::int32_t odd_second = 17;
    std::memcpy(records.data() + 208 + 88, &odd_second, 4);

    // Polling uses up changes counted so far, so the poll after TAG reports only what TAG did.
    poll_change_counters(CHANGE_ARCHIVE);
    auto s = send("TAP 2 TAG RETRIEVE", records.data(), 3 * 104);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, answer("R MISSING"));
    EXPECT_TRUE(device_flag());
    EXPECT_EQ(poll_change_counters(CHANGE_ARCHIVE), CHANGE_ARCHIVE);
    for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(flags_at(i), (i == 2 || i == 6) ? TAP_TAGGED : 0) << i;

    // The position hint is only a hint: a wrong one still finds the entry.
    std::int32_t wrong = 30;
    std::memcpy(records.data(), &wrong, 4);
    s = send("TAP 2 TAG CANCEL", records.data(), 2 * 104);
    EXPECT_EQ(s[0].text, answer("R"));
    for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(flags_at(i), 0) << i;

    // Flag and counters are reset here, so the checks at the end cover all the refusals that
    // follow at once.
    mvl_clref(output_device_flag_id(ARCHIVE));
    poll_change_counters(CHANGE_ARCHIVE);
    struct Refusal {
        const char* text;
        int length;
        const char* answer;
    };
    // The length must be a nonzero multiple of 104, the size of a record.
    const Refusal refusals[] = {
        {"TAP 2 TAG RETRIEVE", 100, "R SIZE"}, {"TAP 2 TAG RETRIEVE", 0, "R SIZE"},
        {"TAP 2 TAG", 104, "R SYNTAX"},        {"TAP 2 TAG ALL", 104, "R UNKNOWN"},
    };
    for (const auto& c : refusals) {
        s = send(c.text, records.data(), c.length);
        ASSERT_EQ(s.size(), 1u) << c.text;
        EXPECT_EQ(s[0].text, answer(c.answer)) << c.text;
    }
    set_word(40, 0);
    s = send("TAP 2 TAG RETRIEVE", records.data(), 104);
    EXPECT_EQ(s[0].text, answer("R NOT_VALID"));
    EXPECT_FALSE(device_flag());
    EXPECT_EQ(poll_change_counters(CHANGE_ARCHIVE), 0u);
    for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(flags_at(i), 0) << i;
}

}  // namespace
