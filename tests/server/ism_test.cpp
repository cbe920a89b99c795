// "ISM" over a real ingest inventory and real volume files in a temporary
// NALO_INGEST: finds by time and name, the hybrid walk's rules, GET's file
// chain and its failures, loops, tags, task lists and UPDATE's clamps.
// Lock 2 is free and no in-use bit is left after every packet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "devices/dsp/dsp_mask.h"
#include "server/server.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/ingest_inventory.h"
#include "shared_state/product_selection.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"
#include "tests/support/handler_fixture.h"

namespace {

namespace ih = ingest_header_fields;

// Copies the bytes out because a field need not be aligned in the payload. A field that passes the
// end gives a zero value instead of a read out of bounds, so a check for a non-zero value fails
// cleanly.
template <class T>
T at(const std::vector<unsigned char>& p, std::size_t offset) {
    T v{};
    if (offset + sizeof v <= p.size()) std::memcpy(&v, p.data() + offset, sizeof v);
    return v;
}

// Reads a fixed-width text field that ends at its first NUL or at its full width. A field past the
// end gives "<short>", which matches none of the expected names.
std::string text_at(const std::vector<unsigned char>& p, std::size_t offset, std::size_t size) {
    if (offset + size > p.size()) return "<short>";
    const char* t = reinterpret_cast<const char*>(p.data() + offset);
    return std::string(t, strnlen(t, size));
}

// A time on one fixed day, so that volumes differ by the seconds since midnight alone. when(10, 5)
// gives 36300, the number the answers are compared with.
ymds_time when(int hour, int minute, int second = 0) {
    ymds_time t{};
    t.isec = static_cast<std::uint32_t>(3600 * hour + 60 * minute + second);
    t.iyear = 2026;
    t.imon = 6;
    t.iday = 5;
    return t;
}

// One ingest volume, from which both the inventory entry and the files on disk are made. The
// defaults describe a complete SURV volume at BETA. Tests fill it by position, as in {"VOL",
// when(10, 5), "GAMMA"}, so the order of the first fields must not change.
struct volume {
    const char* task = "SURV";
    ymds_time time = when(10, 0);
    const char* site = "BETA";
    std::int16_t index = 0;
    std::uint16_t flags = 0x1;  // entry flags
    std::int16_t sweeps = 3;
    std::uint32_t bytes = 10000;
    std::uint32_t count_word = 0;  // header u32 at 2,160
    // GET sends type 10 if the mask has it and otherwise type 3. The default has both, so a test
    // can show which one wins.
    std::vector<int> types = {10, 3};  // data types in the header's mask

    // Builds the header record from zeros. The site and task fields are padded with spaces and
    // carry no NUL, so a site name may have at most 16 characters and a task name at most 12; a
    // longer one would run into the bytes behind the field.
    std::vector<unsigned char> header() const {
        std::vector<unsigned char> h(ih::SIZE, 0);
        // The width written is the width of the argument's type, which is why the constants below
        // are spelled as std::uint16_t. A plain int would write 4 bytes and overwrite the next
        // field.
        auto put = [&](std::size_t off, auto v) { std::memcpy(h.data() + off, &v, sizeof v); };
        put(ih::FILE_COUNT, std::uint16_t{3});
        put(ih::FILE_BYTES, bytes);
        put(ih::TIME, time);
        put(ih::INDEX, index);
        std::memset(h.data() + ih::SITE_NAME, ' ', 16);
        std::memcpy(h.data() + ih::SITE_NAME, site, std::strlen(site));
        dsp_data_mask m{};
        for (int t : types) dsp_mask_set(&m, static_cast<std::uint32_t>(t));
        m.word[1] = 0xABCD;  // not part of the set: kept as it is
        put(ih::BYTES628, m);
        put(ih::SCAN_MODE, std::uint16_t{4});
        put(ih::SWEEPS, sweeps);
        put(ih::FLAGS, flags);
        std::memset(h.data() + ih::TASK_NAME, ' ', 12);
        std::memcpy(h.data() + ih::TASK_NAME, task, std::strlen(task));
        put(ih::WORD2160, count_word);
        return h;
    }
};

// Request records as a client builds them.
struct summary_request {
    unsigned char b[88] = {};
    summary_request(const char* task, const ymds_time& t, std::uint32_t site, std::int16_t index = 0) {
        std::strncpy(reinterpret_cast<char*>(b + 4), task, 15);
        // The index travels in the upper half of the word. Going through the unsigned 16-bit type
        // first keeps a negative index from spreading its sign; index 150 becomes 0x00960000.
        const std::uint32_t is = static_cast<std::uint32_t>(static_cast<std::uint16_t>(index)) << 16;
        std::memcpy(b + 52, &is, 4);
        ymd_record y{};
        ymds_to_ymd(&y, &t);
        std::memcpy(b + 64, &y, sizeof y);
        std::memcpy(b + 84, &site, 4);
    }
    // Writes the year 10000 over the first four bytes of the date, which asks for a search by task
    // name instead of by time. The rest of the date stays but does not pick the volume: the newest
    // one of the task is the answer.
    void by_name() {
        const std::int32_t year = 10000;
        std::memcpy(b + 64, &year, 4);
    }
};

// Request for FIND_HYBRD: a base volume given by task and time, and the letters of the set it
// belongs to. The site is fixed at 2, which is BETA in the table SetUp fills and the default site
// of a volume. Flags of 1 ask for a plain find without the walk.
struct hybrid_request {
    unsigned char b[88] = {};
    hybrid_request(const char* task, const ymds_time& t, const char* letters, std::uint32_t flags = 0) {
        std::strncpy(reinterpret_cast<char*>(b), task, 15);
        const std::uint32_t site = 2;
        std::memcpy(b + 16, &site, 4);
        ymd_record y{};
        ymds_to_ymd(&y, &t);
        std::memcpy(b + 20, &y, sizeof y);
        std::strncpy(reinterpret_cast<char*>(b + 40), letters, 15);
        std::memcpy(b + 56, &flags, 4);
    }
};

// Selection record shared by FTAG and UPDATE: the criteria bits, the largest number of volumes
// wanted and a task pattern. The pattern counts only if SELECT_TASK is among the bits, so a test
// that calls task() has to pass that bit too.
struct selection_request {
    unsigned char b[92] = {};
    explicit selection_request(std::uint32_t bits = 0, std::uint32_t most = 0) {
        std::memcpy(b, &bits, 4);
        std::memcpy(b + 4, &most, 4);
    }
    void task(const char* pattern) { std::strncpy(reinterpret_cast<char*>(b + 36), pattern, 15); }
};

class Ism : public HandlerTest {
protected:
    // The base set-up comes first because the site table lives in the shared memory it prepares. A
    // site's place in the table is its number, so BETA is 2 and GAMMA is 3 in requests and file
    // names.
    void SetUp() override {
        HandlerTest::SetUp();
        auto* sites = reinterpret_cast<site_setup*>(share_site_table());
        const char* names[] = {"", "ALPHA", "BETA", "GAMMA"};
        const char* codes[] = {"", "ALP", "BET", "GAM"};
        for (int i = 1; i < 4; ++i) {
            std::strcpy(sites->sites[i].site_name16, names[i]);
            std::strcpy(sites->sites[i].site_name3, codes[i]);
        }
        char templ[] = "/tmp/nalo_ism_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        // The trailing slash is needed because file names are appended to this string as it
        // stands.
        dir_ = root_ + "/";
        setenv("NALO_INGEST", dir_.c_str(), 1);
        // The event flag outlives a single test, so it is cleared here. Otherwise a DELETE from an
        // earlier test could pass for one of this test.
        mvl_clref(NALO_EVENT_CLUSTER | 5);
    }
    // Undoes SetUp in reverse, with the base last. The error_code form of remove_all does not
    // throw, so a failed clean-up cannot skip the steps behind it.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        unsetenv("NALO_INGEST");
        HandlerTest::TearDown();
    }
    // Puts the volume into the inventory under lock 2 and returns its entry number, or 0 if none
    // was given. The lock has to be released here, because send() fails any test in which it is
    // still taken.
    std::uint32_t insert(const volume& v) {
        const auto h = v.header();
        const ymds_time inserted = when(12, 0);
        std::uint32_t out = 0;
        lock_sem(ING_INV_SEM);
        EXPECT_EQ(ingest_dir_insert(h.data(), &inserted, &out), STATUS_OK) << v.task;
        // The ingest process marks a volume complete (0x1) as it goes.
        if (out) ingest_dir_entry(out)->flags = v.flags;
        unlock_sem(ING_INV_SEM);
        return out;
    }
    // Entry numbers start at 1. The reference goes straight into the shared table, so a test can
    // change flags, users or times behind the server's back.
    ingest_entry& entry(std::uint32_t k) { return *ingest_dir_entry(k); }
    // Names the volume's header file. The site is passed as a number because the volume holds just
    // its name; sweep files add the sweep number and type to this, such as "01V2".
    std::string volume_name(const volume& v, std::int32_t site) {
        char name[PRODUCT_FILE_NAME_SIZE];
        ingest_file_name(name, site, &v.time, v.index);
        return name;
    }
    void write_file(const std::string& name, const std::vector<unsigned char>& bytes) {
        FILE* f = std::fopen((dir_ + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // The volume's header file and the given sweep files of a type.
    void write_volume(const volume& v, std::int32_t site, const std::vector<int>& sweeps, int type) {
        write_file(volume_name(v, site), v.header());
        for (int s : sweeps) write_file(volume_name(v, site) + number_and_type_name(type, s), sweep_bytes(s, type));
    }
    // Length and content depend on the sweep, and the length on the type too, so a mixed-up file
    // shows. Sweep 1 of type 10 has 111 bytes, which also makes the answer pad its data to a full
    // word.
    static std::vector<unsigned char> sweep_bytes(int s, int type) {
        std::vector<unsigned char> b(static_cast<std::size_t>(100 * s + type + 1));
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7 + s);
        return b;
    }
    // Sends one packet through the router with reply text "R" and returns the answers. After each
    // packet it checks that lock 2 is free and that no entry is still marked in use, so error
    // paths are covered as well. A test that sets a users word itself has to call route()
    // directly.
    std::vector<sent_packet> send(const std::string& text, const void* payload = nullptr, int length = 0) {
        clear_sent();
        route(text, "R", payload, length);
        EXPECT_FALSE(lock_taken(ING_INV_SEM)) << text;
        for (std::uint32_t k = 1; k <= ingest_layout::CAPACITY; ++k)
            if (ingest_dir_entry(k)->users) {
                ADD_FAILURE() << text << ": in-use word left on entry " << k;
                break;
            }
        return sent();
    }
    std::string reply(const std::string& head) { return head + " " + server_version_word(); }
    // For answers where the text alone matters. Any count other than one gives a text such as "<0
    // answers>", so a missing or doubled answer fails the comparison with a readable message.
    std::string answer_text(const std::string& text, const void* payload = nullptr, int length = 0) {
        const auto s = send(text, payload, length);
        return s.size() == 1 ? s[0].text : "<" + std::to_string(s.size()) + " answers>";
    }
    std::string root_, dir_;
};

TEST_F(Ism, FindByTimeAndByName) {
    insert({"SURV", when(10, 0)});
    insert({"SURV", when(10, 10)});
    insert({"VOL", when(10, 5), "GAMMA"});

    // An empty task name leaves time and site to decide. The volume at 10:05 at site 3 is the
    // GAMMA one, and 36300 below is its time in seconds.
    summary_request by_time("", when(10, 5), 3);
    auto s = send("ISM FIND", by_time.b, 88);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].payload.size(), 240u);
    EXPECT_EQ(s[0].text, reply("R"));
    EXPECT_EQ(text_at(s[0].payload, 0, 16), "VOL");
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 40), 4u);   // scan mode
    EXPECT_EQ(at<std::int32_t>(s[0].payload, 48), 3);     // sweeps
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 52), 1u);   // flags
    EXPECT_EQ(at<std::int32_t>(s[0].payload, 56), 2026);  // year
    EXPECT_EQ(at<std::int32_t>(s[0].payload, 68), 36300);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 76), 3u);

    summary_request by_name2("SURV", when(0, 0), 2);
    by_name2.by_name();
    s = send("ISM FIND", by_name2.b, 88);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(at<std::int32_t>(s[0].payload, 68), 36600) << "the newest of the task";

    // In use by another process shows as 0x10000.
    const std::uint32_t k = ingest_last_inserted();
    entry(k).users = 0x4;
    clear_sent();
    // Goes to route() directly, since send() would report the users word set above as left over.
    // The word is cleared again before the next send() for the same reason.
    route("ISM FIND", "R", by_time.b, 88);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(at<std::uint32_t>(sent()[0].payload, 52), 0x10001u);
    entry(k).users = 0;

    summary_request none("", when(9, 0), 2);
    // A well-formed request that finds nothing and a request one byte short get different status
    // words. The two packets below, without a known sub-command, get no answer at all.
    EXPECT_EQ(answer_text("ISM FIND", none.b, 88), reply("R MISSING"));
    EXPECT_EQ(answer_text("ISM FIND", none.b, 87), reply("R SIZE"));
    EXPECT_TRUE(send("ISM").empty());
    EXPECT_TRUE(send("ISM BOGUS").empty());
}

// FIND compares the task name with its case. FTAG and TASKSUM are looser: further down "su*" and
// "surv" both match SURV.
TEST_F(Ism, FindWithTheLowercaseNameIsMissing) {
    insert({"SURV", when(10, 0)});
    summary_request by_name("surv", when(0, 0), 2);
    by_name.by_name();
    EXPECT_EQ(answer_text("ISM FIND", by_name.b, 88), reply("R MISSING"));
}

// The hybrid walk over a table of lettered-task layouts at site BETA.
TEST_F(Ism, FindHybridRules) {
    // One volume of a case. Flags of 1 mean complete; count is the header's count word, which
    // matters when the letters are "*".
    struct vol {
        const char* task;
        int minute;
        std::uint16_t flags = 1;
        std::uint32_t count = 0;
    };
    // Volumes are listed in the order they are inserted. An answer that begins with a space is a
    // status word to append to "R", and its minute is then unused; any other answer is the task
    // name of the first volume of the set.
    struct Case {
        const char* what;
        std::vector<vol> volumes;
        const char* task;
        int minute;
        const char* letters;
        std::uint32_t flags;
        const char* answer;  // task name of the answer, or the status word
        int answer_minute;
    };
    // With base VOL_B and letters "ABC" the walk goes back to VOL_A, then forward through B and C,
    // and answers with VOL_A. Each later member must be present, complete and in order. A name
    // that sorts between two members is skipped, while one that sorts before the previous member
    // ends the walk with MISSING_H. With "*", a count word of 2 lets A and B make a full set.
    const Case cases[] = {
        {"base is the first", {{"VOL_A", 0}, {"VOL_B", 1}, {"VOL_C", 2}}, "VOL_A", 0, "ABC", 0, "VOL_A", 0},
        {"older walk to the first", {{"VOL_A", 0}, {"VOL_B", 1}, {"VOL_C", 2}}, "VOL_B", 1, "ABC", 0, "VOL_A", 0},
        {"from the last", {{"VOL_A", 0}, {"VOL_B", 1}, {"VOL_C", 2}}, "VOL_C", 2, "ABC", 0, "VOL_A", 0},
        {"a later one missing", {{"VOL_A", 0}, {"VOL_C", 2}}, "VOL_A", 0, "ABC", 0, " MISSING_H", 0},
        {"a later one incomplete", {{"VOL_A", 0}, {"VOL_B", 1, 0}, {"VOL_C", 2}}, "VOL_A", 0, "ABC", 0,
         " MISSING_H", 0},
        {"the first incomplete", {{"VOL_A", 0, 0}, {"VOL_B", 1}, {"VOL_C", 2}}, "VOL_B", 1, "ABC", 0,
         " MISSING_H", 0},
        {"older walk out of order", {{"VOL_A", 0}, {"VOL_C", 1}, {"VOL_B", 2}}, "VOL_B", 2, "ABC", 0,
         " MISSING_H", 0},
        {"older walk passes beyond the first", {{"ABC", 0}, {"VOL_B", 1}}, "VOL_B", 1, "ABC", 0, " MISSING_H", 0},
        {"older walk runs out", {{"VOL_B", 1}, {"VOL_C", 2}}, "VOL_B", 1, "ABC", 0, " MISSING_H", 0},
        {"newer walk", {{"VOL_B", 0}, {"VOL_C", 1}, {"VOL_D", 2}}, "VOL_B", 0, "CD", 0, "VOL_C", 1},
        {"newer walk beyond the first", {{"VOL_B", 0}, {"VOL_E", 1}, {"VOL_C", 2}}, "VOL_B", 0, "CD", 0,
         " MISSING_H", 0},
        {"a name between is passed over", {{"VOL_A", 0}, {"VOL_A1", 1}, {"VOL_B", 2}, {"VOL_C", 3}}, "VOL_A", 0,
         "ABC", 0, "VOL_A", 0},
        {"a name before the previous fails", {{"VOL_A", 0}, {"ABC", 1}, {"VOL_B", 2}, {"VOL_C", 3}}, "VOL_A", 0,
         "ABC", 0, " MISSING_H", 0},
        {"the newer volumes run out", {{"VOL_A", 0}, {"VOL_B", 1}}, "VOL_A", 0, "ABC", 0, " MISSING_H", 0},
        {"all letters without a count", {{"VOL_A", 0}, {"VOL_B", 1}}, "VOL_*", 0, "", 0, " MISSING_H", 0},
        {"plain find", {{"VOL_A", 0}, {"VOL_B", 1}, {"VOL_C", 2}}, "VOL_B", 1, "ABC", 1, "VOL_B", 1},
        {"no letters", {{"VOL_A", 0}, {"VOL_B", 1}}, "VOL_B", 1, "", 0, "VOL_B", 1},
        {"no base", {{"VOL_A", 0}}, "VOL_A", 5, "ABC", 0, " MISSING", 0},
        {"count word shortens the set", {{"VOL_A", 0, 1, 2}, {"VOL_B", 1}}, "VOL_A", 0, "*", 0, "VOL_A", 0},
        {"count word above the set is ignored", {{"VOL_A", 0, 1, 30}, {"VOL_B", 1}}, "VOL_A", 0, "*", 0,
         " MISSING_H", 0},
    };
    for (const auto& c : cases) {
        // Empties the inventory, so that volumes of the case before cannot complete or break this
        // set.
        ingest_inventory_init();
        for (const vol& v : c.volumes) {
            volume x;
            x.task = v.task;
            x.time = when(10, v.minute);
            x.flags = v.flags;
            x.count_word = v.count;
            insert(x);
        }
        hybrid_request r(c.task, when(10, c.minute), c.letters, c.flags);
        const auto s = send("ISM FIND_HYBRD", r.b, 88);
        ASSERT_EQ(s.size(), 1u) << c.what;
        if (c.answer[0] == ' ') {
            EXPECT_EQ(s[0].text, reply(std::string("R") + c.answer)) << c.what;
            EXPECT_TRUE(s[0].payload.empty()) << c.what;
        } else {
            EXPECT_EQ(s[0].text, reply("R")) << c.what;
            EXPECT_EQ(text_at(s[0].payload, 0, 16), c.answer) << c.what;
            EXPECT_EQ(at<std::int32_t>(s[0].payload, 68), 36000 + 60 * c.answer_minute) << c.what;
        }
    }
    hybrid_request r("VOL_A", when(10, 0), "ABC");
    // The copy really has 92 bytes, so the length passed is true. A request that is too long is
    // refused like a short one, not read by its first 88 bytes.
    std::vector<unsigned char> longer(r.b, r.b + 88);
    longer.resize(92);
    EXPECT_EQ(answer_text("ISM FIND_HYBRD", longer.data(), 92), reply("R SIZE"));
}

// The file chain: records of the header and each sweep present, then the
// zero record.
struct chain_record {
    std::string name;
    std::vector<unsigned char> bytes;
};
// Splits a GET payload into its records. Each has three words, for the length of the record, of
// the data and of the head, then the name and the data, both padded. ok becomes true only if the
// zero record is reached and ends exactly at the end of the payload, so a cut chain and trailing
// bytes both fail.
std::vector<chain_record> parse_chain(const std::vector<unsigned char>& p, bool* ok) {
    std::vector<chain_record> out;
    std::size_t at_ = 0;
    *ok = false;
    while (at_ + 16 <= p.size()) {
        const auto record = at<std::uint32_t>(p, at_);
        const auto size = at<std::uint32_t>(p, at_ + 4);
        const auto head = at<std::uint32_t>(p, at_ + 8);
        if (record == 0 && size == 0 && head == 0) {
            *ok = at_ + 16 == p.size();
            return out;
        }
        chain_record r;
        // A head below 12 wraps to a huge size here. text_at() then returns "<short>", and the
        // length check that follows rejects the record.
        r.name = text_at(p, at_ + 12, head - 12);
        // The head is 16 bytes plus the name rounded up to a word, which leaves at least four NULs
        // behind the name: 20 characters give 39, masked to 36. With 111 bytes of data, padded to
        // 112, that record is 148 bytes long.
        if (head != ((r.name.size() + 19) & ~std::size_t{3}) || record != head + ((size + 3) & ~3u) ||
            at_ + record > p.size())
            return out;
        // Takes the data without its padding, so that it can be compared with the file byte for
        // byte.
        r.bytes.assign(p.begin() + static_cast<long>(at_ + head), p.begin() + static_cast<long>(at_ + head + size));
        out.push_back(r);
        at_ += record;
    }
    return out;
}

// Both types have sweep files, and type 3 is even complete, yet type 10 is sent. The missing sweep
// 2 is passed over without an error, so the chain has the header and sweeps 1 and 3.
TEST_F(Ism, GetSendsTheVolumeFiles) {
    volume v;
    v.sweeps = 3;
    insert(v);
    const std::string name = volume_name(v, 2);
    write_volume(v, 2, {1, 3}, 10);  // sweep 2 is missing
    write_volume(v, 2, {1, 2, 3}, 3);
    summary_request r("", v.time, 2);
    auto s = send("ISM GET", r.b, 88);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, reply("R"));
    bool ok = false;
    auto chain = parse_chain(s[0].payload, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].name, name);
    auto expected = v.header();
    dsp_data_mask m;
    std::memcpy(&m, chain[0].bytes.data() + 628, sizeof m);
    EXPECT_TRUE(dsp_mask_test(&m, 10));
    EXPECT_FALSE(dsp_mask_test(&m, 3)) << "the mask is reduced to the type sent";
    EXPECT_EQ(m.word[1], 0xABCDu);
    // The mask is the one part of the header that may differ. Copying the received mask into the
    // expected header lets the next line prove that the other bytes arrived unchanged.
    std::memcpy(expected.data() + 628, &m, sizeof m);
    EXPECT_EQ(chain[0].bytes, expected);
    EXPECT_EQ(chain[1].name, name + "01V2");
    EXPECT_EQ(chain[1].bytes, sweep_bytes(1, 10));
    EXPECT_EQ(chain[2].name, name + "03V2");
    EXPECT_EQ(chain[2].bytes, sweep_bytes(3, 10));

    // One-byte velocity only.
    volume w;
    w.time = when(11, 0);
    w.types = {3, 1};
    insert(w);
    write_volume(w, 2, {1, 2, 3}, 3);
    summary_request r2("", w.time, 2);
    s = send("ISM GET", r2.b, 88);
    ASSERT_EQ(s.size(), 1u);
    chain = parse_chain(s[0].payload, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(chain.size(), 4u);
    std::memcpy(&m, chain[0].bytes.data() + 628, sizeof m);
    EXPECT_TRUE(dsp_mask_test(&m, 3));
    EXPECT_FALSE(dsp_mask_test(&m, 1));
    EXPECT_EQ(chain[3].name, volume_name(w, 2) + "03V");
}

// The inventory entry stays the same while the files on disk change, so each status word comes
// from the files. Each request goes through send(), which checks the in-use words after the
// failure.
TEST_F(Ism, GetFailuresLeaveTheInUseWordClear) {
    volume v;
    insert(v);
    summary_request r("", v.time, 2);
    EXPECT_EQ(answer_text("ISM GET", r.b, 88), reply("R NO_HEADER"));

    // 600 bytes end before the data mask at 628, and a whole header has 4,884.
    write_file(volume_name(v, 2), std::vector<unsigned char>(600, 0));
    EXPECT_EQ(answer_text("ISM GET", r.b, 88), reply("R NO_HEADER")) << "too short";

    volume none = v;
    // Neither of the two types that GET can send is in this mask, so the answer comes from the
    // header and no sweep file is needed.
    none.types = {1, 2};
    write_volume(none, 2, {}, 10);
    EXPECT_EQ(answer_text("ISM GET", r.b, 88), reply("R NO_VELOCITY"));

    write_volume(v, 2, {}, 10);
    EXPECT_EQ(answer_text("ISM GET", r.b, 88), reply("R NO_DATA"));

    // A bad sweep count is clamped to 40 before files are opened.
    volume big = v;
    // The entry was inserted with 3 sweeps, so finding sweep 40 shows that the count is taken from
    // the header file. Sweep 41 exists too and must stay out.
    big.sweeps = 30000;
    write_volume(big, 2, {40, 41}, 10);
    auto s = send("ISM GET", r.b, 88);
    ASSERT_EQ(s.size(), 1u);
    bool ok = false;
    const auto chain = parse_chain(s[0].payload, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].name, volume_name(v, 2) + "40V2");
    volume negative = v;
    // Files for sweeps 1 and 40 are on disk, yet a negative count means no sweeps, so nothing is
    // found to send.
    negative.sweeps = -5;
    write_volume(negative, 2, {1}, 10);
    EXPECT_EQ(answer_text("ISM GET", r.b, 88), reply("R NO_DATA"));

    summary_request missing("", when(3, 0), 2);
    EXPECT_EQ(answer_text("ISM GET", missing.b, 88), reply("R MISSING"));
    EXPECT_EQ(answer_text("ISM GET", r.b, 80), reply("R SIZE"));

    // Without the variable there is no directory to look in, and the status is ERROR, not
    // NO_HEADER. The 82-character value below is refused in the same way.
    unsetenv("NALO_INGEST");
    EXPECT_EQ(answer_text("ISM GET", r.b, 88), reply("R ERROR"));
    setenv("NALO_INGEST", (std::string(82, 'x')).c_str(), 1);
    EXPECT_EQ(answer_text("ISM GET", r.b, 88), reply("R ERROR")) << "never cut to another directory";
}

// A file larger than one record can carry makes the whole answer " ERROR"
// with nothing sent, whether it is a sweep or the header: never passed over
// as a missing file. The files are sparse, so nothing large is written.
TEST_F(Ism, GetOfAFileTooLargeForTheAnswerSendsNothing) {
    // The payload words one record can carry, in bytes, plus one: the smallest size that cannot
    // fit even if nothing else is sent.
    const std::uint64_t too_large = (std::uint64_t{NALO_DATA_MAX_WORDS} - PACKET_HEAD_WORDS) * 4 + 1;
    // Setting the length with ftruncate gives the file its size without writing data. An existing
    // file of that name is emptied first.
    auto make_sparse = [&](const std::string& name) {
        const int fd = ::open((dir_ + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(too_large)), 0);
        ::close(fd);
    };
    volume v;
    v.sweeps = 3;
    insert(v);
    const std::string name = volume_name(v, 2);
    write_volume(v, 2, {1, 3}, 10);
    // The oversized sweep lies between two good ones, so an answer that left it out would look
    // like the missing-sweep case above.
    make_sparse(name + number_and_type_name(10, 2));
    summary_request r("", v.time, 2);
    auto s = send("ISM GET", r.b, 88);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, reply("R ERROR"));
    EXPECT_TRUE(s[0].payload.empty());

    // The last sweep, after the others were read.
    write_volume(v, 2, {1, 2}, 10);
    make_sparse(name + number_and_type_name(10, 3));
    s = send("ISM GET", r.b, 88);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, reply("R ERROR"));
    EXPECT_TRUE(s[0].payload.empty());

    make_sparse(name);
    EXPECT_EQ(answer_text("ISM GET", r.b, 88), reply("R ERROR")) << "an oversized header is no missing one";
}

// Index 150 and index 99 lead to the same file name. The file found there has 99 in its header, so
// it belongs to another volume and is treated as a missing header instead of being sent.
TEST_F(Ism, GetOfAClampedIndexSendsNoOtherVolume) {
    volume a;
    a.index = 150;  // the name's index field holds 99 at most
    insert(a);
    volume other = a;
    other.index = 99;  // another volume's files under the clamped name
    write_volume(other, 2, {1}, 10);
    summary_request r("", a.time, 2, 150);
    EXPECT_EQ(answer_text("ISM GET", r.b, 88), reply("R NO_HEADER"));
}

TEST_F(Ism, LoopListChoosesCompleteVolumes) {
    for (int m = 0; m < 6; ++m) {
        volume v;
        v.time = when(10, m);
        // Minute 2 is incomplete and minute 3 has flag 0x2 as well, so minutes 0, 1, 4 and 5
        // qualify. The OTHER volume is newer than these but fails the task name.
        v.flags = m == 2 ? 0 : m == 3 ? 0x3 : 0x1;
        insert(v);
    }
    insert({"OTHER", when(10, 7)});
    unsigned char q[92] = {};
    auto put = [&](std::size_t off, std::uint32_t v) { std::memcpy(q + off, &v, 4); };
    put(4, 5000);  // clamped to 1,000
    put(8, 1);     // from the newest
    std::strcpy(reinterpret_cast<char*>(q + 36), "SURV");
    put(80, 2);
    auto s = send("ISM LOOPLIST", q, 92);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].payload.size(), 4u * 88) << "the incomplete and flag-2 volumes are left out";
    EXPECT_EQ(text_at(s[0].payload, 4, 16), "SURV");
    // The newest comes first: 36300 is 10:05. The date begins at byte 64 of a record and its
    // seconds 12 bytes further on.
    EXPECT_EQ(at<std::int32_t>(s[0].payload, 64 + 12), 36000 + 300);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 52), 3u) << "index 0, 3 sweeps";
    // The size reported is the volume's bytes plus the 4,884 of its header, 14,884 here.
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 0), 10000u + 4884u);

    put(4, 2);
    s = send("ISM LOOPLIST", q, 92);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].payload.size(), 2u * 88);

    // From a start time, older volumes only.
    put(4, 10);
    // With this word at 0 the search starts at the time written below. From 10:01 backwards that
    // leaves 10:01 and 10:00, two records although ten were asked for.
    put(8, 0);
    ymd_record y{};
    const ymds_time t = when(10, 1);
    ymds_to_ymd(&y, &t);
    std::memcpy(q + 52, &y, sizeof y);
    s = send("ISM LOOPLIST", q, 92);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].payload.size(), 2u * 88);
    // The request is 92 bytes while each record of the answer is 88, so a request of the record's
    // size is refused.
    EXPECT_EQ(answer_text("ISM LOOPLIST", q, 88), reply("R SIZE"));
}

TEST_F(Ism, TagActionsFlagsAndTheDeleteEvent) {
    const std::uint32_t k1 = insert({"SURV", when(10, 0)});
    const std::uint32_t k2 = insert({"SURV", when(10, 5)});
    const std::uint32_t k3 = insert({"VOL", when(10, 10)});
    for (const volume& v : {volume{"SURV", when(10, 0)}, volume{"SURV", when(10, 5)}, volume{"VOL", when(10, 10)}})
        write_file(volume_name(v, 2), v.header());
    // The inserts have already raised the change counter. Polling once here uses that up, so the
    // poll after KEEP shows the change made by the tag.
    poll_change_counters(CHANGE_INGEST_INVENTORY);

    selection_request sel(SELECT_TASK);
    // The pattern is lower case and still matches both SURV volumes; the VOL volume shows that it
    // does not match everything.
    sel.task("su*");
    EXPECT_EQ(answer_text("ISM FTAG KEEP", sel.b, 92), reply("R"));
    EXPECT_TRUE(entry(k1).flags & 0x80);
    EXPECT_TRUE(entry(k2).flags & 0x80);
    EXPECT_FALSE(entry(k3).flags & 0x80);
    EXPECT_EQ(poll_change_counters(CHANGE_INGEST_INVENTORY), CHANGE_INGEST_INVENTORY);
    std::vector<unsigned char> file(4884);
    {
        FILE* f = std::fopen((dir_ + volume_name({"SURV", when(10, 0)}, 2)).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
        std::fclose(f);
    }
    // The bits differ between the two places: kept is 0x80 in the entry and 0x10 in the header's
    // flag word.
    EXPECT_TRUE(at<std::uint16_t>(file, 1768) & 0x10) << "kept is mirrored into the header file";

    EXPECT_EQ(answer_text("ISM FTAG CLUTMAP", sel.b, 92), reply("R"));
    EXPECT_TRUE(entry(k1).flags & 0x100);
    // KEEP and CLUTMAP leave the event alone. This has to be checked before DELETE, which sets it.
    EXPECT_EQ(mvl_readef(NALO_EVENT_CLUSTER | 5), 0);
    EXPECT_EQ(answer_text("ISM FTAG DELETE", sel.b, 92), reply("R"));
    EXPECT_TRUE(entry(k1).flags & 0x40);
    EXPECT_FALSE(entry(k3).flags & 0x40);
    EXPECT_EQ(mvl_readef(NALO_EVENT_CLUSTER | 5), 1);
    EXPECT_EQ(at<std::uint16_t>(std::vector<unsigned char>(share_ingest_inventory() + 20, share_ingest_inventory() + 22), 0), 1u);
    EXPECT_EQ(answer_text("ISM FTAG CLEAR", sel.b, 92), reply("R"));
    // 0x1C0 is 0x40, 0x80 and 0x100 together, so CLEAR takes back delete, keep and the clutter map
    // mark in one step.
    EXPECT_EQ(entry(k1).flags & 0x1C0, 0);
    EXPECT_EQ(entry(k2).flags & 0x1C0, 0);

    // Time bounds lie past the 92 bytes: their bits select nothing away.
    selection_request bounds(SELECT_NOT_BEFORE | SELECT_NOT_AFTER);
    EXPECT_EQ(answer_text("ISM FTAG KEEP", bounds.b, 92), reply("R"));
    EXPECT_TRUE(entry(k3).flags & 0x80);

    EXPECT_EQ(answer_text("ISM FTAG", sel.b, 92), reply("R SYNTAX"));
    EXPECT_EQ(answer_text("ISM FTAG PURGE", sel.b, 92), reply("R UNKNOWN"));
    EXPECT_EQ(answer_text("ISM FTAG KEEP", sel.b, 91), reply("R SIZE"));

    // TAG by time, site and index.
    mvl_clref(NALO_EVENT_CLUSTER | 5);
    // TAG takes a row of 88-byte summaries instead of a selection. The second one names a time
    // without a volume; the ones before and after it must be tagged all the same, and the volume
    // at 10:05 is not named and stays as it is.
    std::vector<unsigned char> tags;
    for (const auto& r : {summary_request("", when(10, 0), 2), summary_request("", when(9, 0), 2),
                          summary_request("", when(10, 10), 2)})
        tags.insert(tags.end(), r.b, r.b + 88);
    EXPECT_EQ(answer_text("ISM TAG DELETE", tags.data(), static_cast<int>(tags.size())), reply("R MISSING MISSING"));
    EXPECT_TRUE(entry(k1).flags & 0x40);
    EXPECT_FALSE(entry(k2).flags & 0x40);
    EXPECT_TRUE(entry(k3).flags & 0x40);
    EXPECT_EQ(mvl_readef(NALO_EVENT_CLUSTER | 5), 1);
    // The length covers the first summary alone, so one entry is cleared. The payload must hold at
    // least one summary and no part of one, which is why 0 and 100 bytes are refused below.
    EXPECT_EQ(answer_text("ISM TAG CLEAR", tags.data(), 88), reply("R"));
    EXPECT_FALSE(entry(k1).flags & 0x40);
    EXPECT_EQ(answer_text("ISM TAG KEEP", tags.data(), 0), reply("R SIZE"));
    EXPECT_EQ(answer_text("ISM TAG KEEP", tags.data(), 100), reply("R SIZE"));
    EXPECT_EQ(answer_text("ISM TAG SAVE", tags.data(), 88), reply("R UNKNOWN"));
    EXPECT_EQ(answer_text("ISM TAG", tags.data(), 88), reply("R SYNTAX"));
}

TEST_F(Ism, TagOfManyMissingSummariesStaysInTheReply) {
    std::vector<unsigned char> tags;
    // No volume exists at any of these times, so 3,000 status words would be due. With 200
    // characters already in the reply they cannot all fit, and the answer must still be one packet
    // that begins with the given text.
    for (int i = 0; i < 3000; ++i) {
        summary_request r("", when(1, 0, i % 60), 2);
        tags.insert(tags.end(), r.b, r.b + 88);
    }
    const std::string before(200, 'x');
    // The reply text here is not "R", so send() cannot be used, and the clearing and the lock
    // check are done by hand.
    clear_sent();
    route("ISM TAG KEEP", before, tags.data(), static_cast<int>(tags.size()));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].text.rfind(before.substr(0, 50), 0), 0u);
    EXPECT_FALSE(lock_taken(ING_INV_SEM));
}

TEST_F(Ism, TaskListLimitAndOrder) {
    for (int i = 0; i < 150; ++i) {
        char name[13];
        // Age and name run against each other: the last one inserted is the newest and is T000.
        // That separates the choice of names from their order in the answer. Of 150 volumes the
        // newest 100 are those from i = 50 on, named T099 down to T000, and the list shows them
        // sorted upwards.
        std::snprintf(name, sizeof name, "T%03d", 149 - i);  // the newest have the smallest names
        insert({name, when(1, 0, 0) , "BETA"});
        // The insert gave each volume the same time. The entry's time is changed afterwards to
        // make i = 149 the newest.
        entry(ingest_last_inserted()).volume_time.isec = static_cast<std::uint32_t>(i);
    }
    insert({"ZED", when(2, 0), "GAMMA"});
    auto s = send("ISM TASKLIST 2");
    ASSERT_EQ(s.size(), 1u);
    const std::string list = text_at(s[0].payload, 0, s[0].payload.size());
    // Each name takes 13 characters, a space and 12 padded ones, and the list stops at 100 names.
    // ZED at GAMMA is not among them, as the packet asks for site 2.
    EXPECT_EQ(list.size(), 100u * 13);
    EXPECT_EQ(s[0].payload.size() % 4, 0u);
    std::vector<std::string> names;
    for (std::size_t i = 0; i + 13 <= list.size(); i += 13) {
        EXPECT_EQ(list[i], ' ');
        names.push_back(list.substr(i + 1, 12));
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "T000        ");
    EXPECT_EQ(names.back(), "T099        ") << "the first 100 met, newest first";

    // Without a site number the volumes of each site count, so ZED appears. A site without volumes
    // gives an empty list of one zero word, not an error.
    s = send("ISM TASKLIST");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NE(text_at(s[0].payload, 0, s[0].payload.size()).find(" ZED"), std::string::npos);
    s = send("ISM TASKLIST 9");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].payload, std::vector<unsigned char>(4, 0));
    EXPECT_EQ(answer_text("ISM TASKLIST x2"), reply("R SYNTAX"));
}

TEST_F(Ism, TaskSummary) {
    insert({"SURV", when(10, 0), "ALPHA"});
    insert({"SURV", when(11, 0), "GAMMA"});
    // The name is given in lower case and without a site. The volume at 11:00 at GAMMA, site 3, is
    // newer than the one at ALPHA and is the answer.
    auto s = send("ISM TASKSUM surv");
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].payload.size(), 240u);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 76), 3u) << "the newest at any site";
    EXPECT_EQ(answer_text("ISM TASKSUM"), reply("R NOFILE"));
    EXPECT_EQ(answer_text("ISM TASKSUM NONE"), reply("R MISSING"));
}

TEST_F(Ism, UpdateClampsAndHead) {
    for (int i = 0; i < 30; ++i) {
        volume v;
        v.time = when(10, i);
        // One volume carries the keep bit 0x80, so the kept size in the answer's head differs from
        // the total size.
        v.flags = i == 3 ? 0x81 : 0x1;
        v.bytes = 1024 * 1024;
        insert(v);
    }
    // Asks for 3 volumes and gets the lower limit of 10. The payload is the head of 28 bytes and
    // ten records of 88, 908 together; further down 5,000 is brought down to 1,361.
    selection_request sel(0, 3);
    auto s = send("ISM UPDATE", sel.b, 92);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].payload.size(), 28u + 10 * 88);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 0), 2200u);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 4), 10u);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 8), 30u);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 12), 10u);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 16), ingest_total_size()->kib);
    // The expected size is added up volume by volume with the same helper type as the inventory's
    // totals, each with the header's 4,884 bytes on top of its data.
    size_pair returned{};
    for (int i = 0; i < 10; ++i) add_to_size_pair(&returned, 1024 * 1024 + 4884);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 20), returned.kib);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 24), ingest_kept_size()->kib);
    // Skips the 28-byte head, then reads the seconds of the first record's date. 36000 + 1740 is
    // 10:29, the last volume inserted.
    EXPECT_EQ(at<std::int32_t>(s[0].payload, 28 + 64 + 12), 36000 + 29 * 60) << "newest first";

    selection_request many(0, 5000);
    s = send("ISM UPDATE", many.b, 92);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 4), 1361u);
    EXPECT_EQ(at<std::uint32_t>(s[0].payload, 12), 30u);
    selection_request task(SELECT_TASK, 100);
    // A pattern that matches nothing is no error: the answer is the head alone, without records.
    task.task("none*");
    s = send("ISM UPDATE", task.b, 92);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].payload.size(), 28u);
    std::vector<unsigned char> longer(sel.b, sel.b + 92);
    longer.resize(100);
    EXPECT_EQ(answer_text("ISM UPDATE", longer.data(), 100), reply("R SIZE"));
}

}  // namespace
