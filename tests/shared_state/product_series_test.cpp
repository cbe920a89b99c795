// Lookups, the keep flag and the inventory call-backs over a created
// shared set: stepping, nearest, newest of a type, next file to send,
// series with quantum, span and site; keep set and cleared against the
// limit with the file's flag word; composite inputs superseded and linked
// products marked for devices.
#include <gtest/gtest.h>

#include <fstream>

#include "shared_state/menu_files.h"
#include "shared_state/pom_options.h"
#include "shared_state/product_callbacks.h"
#include "shared_state/product_keep.h"
#include "shared_state/product_lookups.h"
#include "shared_state/product_schedule.h"
#include "shared_state/product_series.h"
#include "shared_state/status_area.h"
#include "structures/product_config.h"
#include "tests/shared_state/product_inv_support.h"
#include "tests/support/product_fixture.h"

namespace {

using inv_test::at;
using inv_test::key12;
using inv_test::product;
using nalo::ProductInvFile;

// Fixture for the lookup, keep and call-back tests. Each body starts with PROD_INV_SEM held; a
// body that needs the schedule gives it up first and takes it back afterwards. Files of one
// product stand newest first in the inventory and positions count from 1, so an insert can move
// those behind it: look a position up again after every insert.
class Series : public inv_test::Inventory {
protected:
    // Views the live shared bytes, not a copy: a limit or window written through this pointer
    // applies to the next library call.
    nalo_setup* setup() { return reinterpret_cast<nalo_setup*>(share_setup()); }

    // Inserts with a product file holding the 640-byte header, so that the
    // flag rewrite finds it.
    ProductInvFile put(const product& p, const std::string& file) {
        const auto h = p.header();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the whole header is on disk before the insert runs.
        std::ofstream(dir_ + file, std::ios::binary).write(reinterpret_cast<const char*>(h.data()), 640);
        status_code st = 0;
        // One insertion time for all files, so that order in the tests follows from the product
        // times alone.
        const ymds_time inserted = at(12, 0);
        ProductInvFile f = inv().insertProductFile(h.data(), file.c_str(), &inserted, &st, false);
        EXPECT_EQ(st, STATUS_OK) << file;
        return f;
    }
    // Reads the 16-bit flag word at bytes 98 and 99 from the disk file, independent of the shared
    // record. The buffer starts zeroed, so a file that is absent or ends before byte 98 yields 0.
    std::uint16_t file_flags(const std::string& file) {
        std::ifstream in(dir_ + file, std::ios::binary);
        unsigned char b[100] = {};
        in.read(reinterpret_cast<char*>(b), sizeof b);
        return setup_layout::read_field<std::uint16_t>(b, 98);
    }
    // Returns the 1-based position for an exact product time and site number; a miss comes back
    // negative, which the tests check with EXPECT_LT.
    std::int32_t pos(std::uint32_t type, const std::string& name, const ymds_time& t, std::int32_t site) {
        return find_product_position(type, key12(name).c_str(), &t, site);
    }
};


TEST_F(Series, SteppingAndNearest) {
    // The PPI files land at positions 1 to 4 in this order and the CAPPI file at 5. The numbers
    // expected below are these positions; ALPHA is site 1 and BETA site 2.
    put({.time = at(10, 50), .site = "ALPHA"}, "F1");
    put({.time = at(10, 20), .site = "BETA"}, "F2");
    put({.time = at(9, 40), .site = "ALPHA"}, "F3");
    put({.time = at(9, 10), .site = "ALPHA"}, "F4");
    put({.type = PROD_CAPPI, .name = "CAP", .time = at(11, 0)}, "F5");
    const std::string k = key12("PPI_A");
    // Neither a position nor the 0 of a failed search, so a call that left the output untouched
    // would show.
    std::int32_t out = -5;
    // The last argument is the direction: 0 steps backward to newer files, 1 forward to older
    // ones. Site -1 accepts any site.
    EXPECT_NE(iNextProduct(2, PROD_PPI, k.c_str(), -1, &out, 0), nullptr);
    EXPECT_EQ(out, 2) << "backward includes the start";
    // Forward leaves out the start: F1 at position 1 is itself an ALPHA file, yet the answer is 3,
    // after BETA at 2 is passed over.
    EXPECT_NE(iNextProduct(1, PROD_PPI, k.c_str(), 1, &out, 1), nullptr);
    EXPECT_EQ(out, 3) << "forward passes the other site";
    EXPECT_NE(iNextProduct(3, PROD_PPI, k.c_str(), 2, &out, 0), nullptr);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(iNextProduct(4, PROD_PPI, k.c_str(), -1, &out, 1), nullptr) << "another type ends it";
    EXPECT_EQ(out, 0);
    // Starts of 0, below 0 and far past the end must give null and not index the records.
    EXPECT_EQ(iNextProduct(0, PROD_PPI, k.c_str(), -1, &out, 0), nullptr);
    EXPECT_EQ(iNextProduct(-7, PROD_PPI, k.c_str(), -1, &out, 0), nullptr);
    EXPECT_EQ(iNextProduct(2000000000, PROD_PPI, k.c_str(), -1, &out, 1), nullptr);
    EXPECT_EQ(iNextProduct(1, PROD_PPI, key12("OTHER").c_str(), -1, &out, 1), nullptr);

    // Each row gives start, target time, site (-1 for any), window in seconds and the position
    // wanted. A window of 0 sets no limit: the fifth row accepts 09:10 for a target of 08:00. At
    // 10:35, position 1 (10:50) and position 2 (10:20) are both 900 seconds away, so 899 refuses
    // both and 900 admits them. When nothing fits, the position becomes 0.
    struct {
        std::int32_t start;
        ymds_time t;
        std::int32_t site, window, want;
    } cases[] = {
        {2, at(10, 0), 1, 0, 3},      // 10:50 (50 min) or 9:40 (20 min): 9:40
        {1, at(10, 35), -1, 0, 2},    // 15 min either way: the older (forward) one
        {1, at(10, 35), -1, 899, 0},  // beyond the window
        {1, at(10, 35), -1, 900, 2},
        {4, at(8, 0), -1, 0, 4},
        {9, at(8, 0), -1, 0, 0},      // outside: nothing either way
    };
    for (const auto& c : cases) {
        // The position is both input and output, so each row works on its own copy.
        std::int32_t p = c.start;
        nearest_product(&p, PROD_PPI, k.c_str(), &c.t, c.site, c.window);
        EXPECT_EQ(p, c.want) << "from " << c.start << " window " << c.window;
    }
    // Without the semaphore the lookups report the fault but still answer. The wanted list holds
    // the direct call, then nearest_product, then the two iNextProduct calls it makes, one for
    // each direction.
    unlock_sem(PROD_INV_SEM);
    nalo_test::ReportCapture reports;
    iNextProduct(1, PROD_PPI, k.c_str(), -1, &out, 1);
    std::int32_t p = 1;
    nearest_product(&p, PROD_PPI, k.c_str(), &cases[0].t, -1, 0);
    std::vector<std::string> texts;
    for (const auto& r : reports.of(SEM_NOT_LOCKED_BY)) texts.push_back(r.texts[0]);
    const std::vector<std::string> want = {"iNextProduct", "nearest_product", "iNextProduct", "iNextProduct"};
    EXPECT_EQ(texts, want) << "reported, and the lookups went on";
    // From position 1 with a target of 10:00, backward offers 10:50 (50 minutes) and forward 10:20
    // (20 minutes), so 2 wins. Position 3 at 09:40 is just as near, but one step each way does not
    // reach it.
    EXPECT_EQ(p, 2);
    // Restores the state in which the body received the semaphore.
    lock_sem(PROD_INV_SEM);
}

TEST_F(Series, NewestOfTypeAndNextToSend) {
    // Two PPI names over two sites: a search by type has to compare across names. For ALPHA the
    // newest is B1 at 10:30, not A1 at 10:00, and for BETA it is A2.
    put({.name = "PPI_A", .time = at(10, 0), .site = "ALPHA"}, "A1");
    put({.name = "PPI_A", .time = at(11, 0), .site = "BETA"}, "A2");
    put({.name = "PPI_B", .time = at(10, 30), .site = "ALPHA"}, "B1");
    put({.type = PROD_CAPPI, .name = "CAP", .time = at(12, 0)}, "C1");
    product_file_record r{};
    char name[NEWEST_FILE_NAME_SIZE];
    EXPECT_EQ(newest_product_of_type(PROD_PPI, 1, nullptr, &r, name), 1);
    EXPECT_STREQ(name, "B1");
    EXPECT_EQ(newest_product_of_type(PROD_PPI, 2, nullptr, &r, name), 1);
    EXPECT_STREQ(name, "A2");
    // The time is a lower bound: B1 at 10:30 is older than 10:45, so the count is 0 and the name
    // buffer receives NONE.
    const ymds_time late = at(10, 45);
    EXPECT_EQ(newest_product_of_type(PROD_PPI, 1, &late, &r, name), 0);
    EXPECT_STREQ(name, "NONE");
    // The record pointer may be null when just the count and name are wanted.
    EXPECT_EQ(newest_product_of_type(PROD_RHI, 1, nullptr, nullptr, name), 0);

    EXPECT_EQ(next_file_to_send(0, 1, nullptr), 0) << "nothing waits";
    // Marks every file as waiting for device index 5. All carry the same insertion time, so the
    // choice between them below rests on product time.
    for (ProductInvFile f = inv().firstProductFile(); f.isValid(); inv().iterateForwardsAll(f))
        f.record()->send_state[5] = SEND_PENDING;
    auto name_at = [](std::int32_t p) { return std::string(product_record(p)->file_name); };
    // A second argument of 1 picks the oldest waiting file (A1, 10:00), 0 the newest (C1, 12:00).
    EXPECT_EQ(name_at(next_file_to_send(5, 1, nullptr)), "A1");
    EXPECT_EQ(name_at(next_file_to_send(5, 0, nullptr)), "C1");
    // The filter has one byte per product type, indexed by type minus 1. With PPI alone set, C1
    // drops out and A2 at 11:00 is the newest left.
    std::uint8_t ppi_only[40] = {};
    ppi_only[PROD_PPI - 1] = 1;
    EXPECT_EQ(name_at(next_file_to_send(5, 0, ppi_only)), "A2");
    // Device indexes outside the table find nothing, on either side of the range.
    EXPECT_EQ(next_file_to_send(200, 1, nullptr), 0);
    EXPECT_EQ(next_file_to_send(-1, 1, nullptr), 0);
}

TEST_F(Series, ListWithQuantumSpanAndSite) {
    put({.time = at(10, 50)}, "L1");
    put({.time = at(10, 20)}, "L2");
    put({.time = at(9, 40), .site = "BETA"}, "L3");
    put({.time = at(9, 10)}, "L4");
    put({.time = at(8, 5)}, "L5");
    // Runs a query and joins the file names in list order. The query is taken by value, so a case
    // changes just the fields it sets in the outer one; those stay set until reset.
    auto run = [](product_list_query q) {
        // At least one element, so that the output pointer is valid when max_count is 0 and the
        // call must write nothing.
        std::vector<product_file_record> out(static_cast<std::size_t>(std::max(q.max_count, 1)));
        const std::int32_t n = list_products(q, out.data());
        std::string names;
        for (std::int32_t i = 0; i < n; ++i) names += std::string(out[static_cast<std::size_t>(i)].file_name) + " ";
        return names;
    };
    product_list_query q{};
    q.product_type = PROD_PPI;
    q.site = PRODUCT_ANY_SITE;
    q.max_count = 10;
    // Five letters are copied and the rest of the field stays zero from q{}; the lookup finds the
    // product all the same.
    std::memcpy(q.name, "PPI_A", 5);
    // A start later than any product time, so the list begins at the newest file.
    q.start.iyear = 10000;
    EXPECT_EQ(run(q), "L1 L2 L3 L4 L5 ");
    q.site = 1;
    EXPECT_EQ(run(q), "L1 L2 L4 L5 ");
    // Groups of one hour: 10:50 and 10:20 share one and its older file L2 stands for it, then L4
    // at 09:10. A candidate is listed when the next group begins, so L5 at 08:05, with nothing
    // after it, is left out.
    q.quantum = 3600;
    EXPECT_EQ(run(q), "L2 L4 ") << "the last group's candidate is not chosen";
    q.quantum = 0;
    // The span is counted back from the first listed file: 10:20 is 30 minutes from 10:50 and
    // stays in.
    q.max_span = 3600;
    EXPECT_EQ(run(q), "L1 L2 ") << "09:10 is 100 minutes from 10:50";
    q.max_span = 0;
    q.max_count = 2;
    EXPECT_EQ(run(q), "L1 L2 ");
    q.max_count = 0;
    EXPECT_EQ(run(q), "");
    q.max_count = 10;
    // No product has this exact time. The list starts at the first older file, and since the site
    // is still 1, L3 of BETA at 09:40 is passed over.
    q.start = at(10, 0);
    EXPECT_EQ(run(q), "L4 L5 ") << "start after the insertion place";
    // Older than every file, so there is nothing from which to start.
    q.start = at(7, 0);
    EXPECT_EQ(run(q), "");
    std::memcpy(q.name, "PPI_X", 5);
    q.start.iyear = 10000;
    EXPECT_EQ(run(q), "");
}

TEST_F(Series, KeepFlagLimitAndFileWord) {
    // The numbers are chosen so that one file fits and two do not: 50 % of 10 KiB is 5120 bytes,
    // one file takes 3000, both would take 6000.
    setup()->misc.ifkbytes_product = 10;       // 10 KiB quota
    setup()->misc.ikept_product_percent = 50;  // 5 KiB kept at most
    ProductInvFile a = put({.time = at(10, 0), .size = 3000}, "K1");
    ProductInvFile b = put({.time = at(9, 0), .size = 3000}, "K2");
    product_file_record* ra = a.record();
    nalo_test::ReportCapture reports;
    // The second argument holds the bits to set, the third those to clear. One call has to bring
    // three places into line: the shared record, the flag word in the disk file and the kept
    // statistics.
    ASSERT_EQ(PRODUCT_FILE_SETCLR_FLAG(ra, PRODUCT_FLAG_KEPT, 0), STATUS_OK);
    EXPECT_EQ(ra->flags & PRODUCT_FLAG_KEPT, PRODUCT_FLAG_KEPT);
    EXPECT_EQ(file_flags("K1"), PRODUCT_FLAG_KEPT);
    EXPECT_EQ(inv().keptStatistics()->type_count[PROD_PPI - 1], 1u);
    // The total is held as KiB plus remaining bytes: 3000 is 2 KiB and 952 bytes, so both parts
    // are needed to compare.
    EXPECT_EQ(inv().keptStatistics()->type_size[PROD_PPI - 1].kib * 1024 + inv().keptStatistics()->type_size[PROD_PPI - 1].bytes, 3000u);

    // Takes up the changes left by the inserts and the first keep, so that the poll after the
    // refused call shows what that call alone raised.
    const change_mask before = poll_change_counters(CHANGE_PRODUCT_INVENTORY);
    (void)before;
    // K2 is the older file and so stands at position 2, behind K1.
    product_file_record* rb = ProductInvFile::at(2).record();
    // 3000 bytes already kept plus 3000 more exceed 5120. The refusal must leave record and file
    // word untouched, make one report, and still count as an inventory change.
    EXPECT_EQ(PRODUCT_FILE_SETCLR_FLAG(rb, PRODUCT_FLAG_KEPT, 0), PROD_KEEP_FULL);
    EXPECT_EQ(rb->flags & PRODUCT_FLAG_KEPT, 0);
    EXPECT_EQ(file_flags("K2"), 0);
    EXPECT_EQ(reports.of(PROD_KEEP_FULL).size(), 1u);
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_INVENTORY), CHANGE_PRODUCT_INVENTORY) << "change bit 8";

    // Clearing frees the space; set and clear of one bit are refused.
    EXPECT_EQ(PRODUCT_FILE_SETCLR_FLAG(ra, 0x10, PRODUCT_FLAG_KEPT | 0x10), PROD_SETCLR_OVERLAP);
    EXPECT_NE(ra->flags & PRODUCT_FLAG_KEPT, 0);
    // Sets one bit and clears another in the same call. The result is exactly 0x100, in the record
    // and in the file, and the kept count falls back to 0.
    ASSERT_EQ(PRODUCT_FILE_SETCLR_FLAG(ra, 0x100, PRODUCT_FLAG_KEPT), STATUS_OK);
    EXPECT_EQ(ra->flags, 0x100);
    EXPECT_EQ(file_flags("K1"), 0x100);
    EXPECT_EQ(inv().keptStatistics()->type_count[PROD_PPI - 1], 0u);
    // The same request that was refused before: with K1 released, 3000 bytes fit under 5120.
    EXPECT_EQ(PRODUCT_FILE_SETCLR_FLAG(rb, PRODUCT_FLAG_KEPT, 0), STATUS_OK);

    // A limit beyond 32 bits: 3e9 KiB x 90 %.
    setup()->misc.ifkbytes_product = 2000000000;
    setup()->misc.ikept_product_percent = 90;
    // The product before the division, 2,000,000,000 x 90, needs more than 32 bits, although the
    // result, 1,800,000,000, would fit.
    EXPECT_EQ(product_keep_limit_kib(PROD_PPI), 1800000000ull);
    // RAW has a quota and a percentage of its own. Here the result itself passes 32 bits:
    // 4,000,000,000 x 65535 / 100 = 2,621,400,000,000. A percentage above 100 is applied as it
    // stands.
    setup()->misc.ifkbytes_product_raw = 4000000000u;
    setup()->misc.ikept_product_raw_percent = 65535;
    EXPECT_EQ(product_keep_limit_kib(PROD_RAW), 2621400000000ull);
    EXPECT_EQ(PRODUCT_FILE_SETCLR_FLAG(ra, PRODUCT_FLAG_KEPT, 0), STATUS_OK);

    // A short file, a bad type and a name with '/' change nothing.
    std::ofstream(dir_ + "K2", std::ios::trunc | std::ios::binary).write("short", 5);
    // Drops the earlier reports so that the count below belongs to the short file alone: five
    // bytes do not reach the flag word at 98, so the update fails and the record keeps its old
    // flags.
    reports.clear();
    EXPECT_EQ(PRODUCT_FILE_SETCLR_FLAG(rb, 0x10, 0), PROD_SETCLR_FAILED);
    EXPECT_EQ(rb->flags & 0x10, 0);
    EXPECT_EQ(reports.of(PROD_SETCLR_FAILED).size(), 1u);
    // The bad values go into a local copy, so the record in the shared set stays intact for the
    // later checks.
    product_file_record odd = *rb;
    odd.iptype = 41;
    EXPECT_EQ(PRODUCT_FILE_SETCLR_FLAG(&odd, 0x10, 0), PROD_INV_BAD_TYPE);
    EXPECT_EQ(odd.flags, rb->flags);
    odd = *rb;
    std::strcpy(odd.file_name, "../K1");
    EXPECT_EQ(PRODUCT_FILE_SETCLR_FLAG(&odd, 0x10, 0), PROD_SETCLR_FAILED);
    EXPECT_EQ(odd.flags & 0x10, 0);
    (void)b;
}

TEST_F(Series, GeneratedProductFileTakesTheFlagWord) {
    product_fixture::options o;
    o.type = PROD_PPI;
    // A complete generated product, longer than the bare headers that put() writes, shows that the
    // update leaves the data behind the header alone.
    const auto bytes = product_fixture::make_product(o);
    ASSERT_GE(bytes.size(), 640u);
    std::ofstream(dir_ + "GEN", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
    // Name and site are changed just in this copy, which is what the inventory sees. The file on
    // disk keeps its generated header, so it can be compared with the original bytes at the end.
    std::vector<unsigned char> h(bytes.begin(), bytes.begin() + 640);
    std::memcpy(h.data() + 74, "GEN_PPI     ", 12);
    std::memcpy(h.data() + 422, "ALPHA           ", 16);
    status_code st = 0;
    const ymds_time now = at(12, 0);
    ProductInvFile f = inv().insertProductFile(h.data(), "GEN", &now, &st, false);
    ASSERT_TRUE(f.isValid()) << std::hex << st;
    // The generated header may already carry flags, so the result is checked as the old word with
    // 0x10 added.
    const std::uint16_t old = file_flags("GEN");
    ASSERT_EQ(PRODUCT_FILE_SETCLR_FLAG(f.record(), 0x10, 0), STATUS_OK);
    EXPECT_EQ(file_flags("GEN"), old | 0x10);
    std::ifstream in(dir_ + "GEN", std::ios::binary);
    std::vector<unsigned char> back((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(back.size(), bytes.size());
    // Puts the original two bytes of the flag word back; after that any other difference in the
    // file makes the comparison fail.
    back[98] = bytes[98], back[99] = bytes[99];
    EXPECT_TRUE(back == bytes) << "only the flag word changed";
}

TEST_F(Series, OverlayStringsMatchWindowsAndTaskTypes) {
    // The overlay names lie in slots of 16 bytes. Slot 0 holds ANY, and slot 5 is filled to the
    // brim with 15 letters and the terminating zero.
    char* s = reinterpret_cast<char*>(products_base() + products_layout::SITE_OVERLAYS);
    std::strcpy(s, "ANY");
    std::memcpy(s + 16 * 5, "FIFTEEN_CHARS_X", 16);
    char out[12];
    // The output is exactly 12 characters with no terminator, hence the explicit length in each
    // comparison. Longer names are cut, shorter ones padded with blanks.
    site_overlay_string(5, out);
    EXPECT_EQ(std::string(out, 12), "FIFTEEN_CHAR");
    // Indexes outside the table, 128 and -3, fall back to slot 0.
    site_overlay_string(128, out);
    EXPECT_EQ(std::string(out, 12), "ANY         ");
    site_overlay_string(-3, out);
    EXPECT_EQ(std::string(out, 12), "ANY         ");

    // Four different values, so that a type reading the wrong field shows. WARN, FCAST and TRACK
    // have windows of their own; PPI takes the default.
    setup()->misc.iMaxWarnDiff = 11;
    setup()->misc.iMaxFcastDiff = 22;
    setup()->misc.iMaxTrackDiff = 33;
    setup()->misc.iMaxDefaultDiff = 44;
    EXPECT_EQ(product_match_window(PROD_WARN), 11);
    EXPECT_EQ(product_match_window(PROD_FCAST), 22);
    EXPECT_EQ(product_match_window(PROD_TRACK), 33);
    EXPECT_EQ(product_match_window(PROD_PPI), 44);

    // Scheduled configurations: a lettered task name, a plain one, one that
    // is not scheduled, one kept and one RAW.
    auto conf = [](std::uint16_t type, const char* name, const char* task, const char* letters, int data,
                   std::int16_t word, std::int16_t flags) {
        // Builds a configuration from zeroed bytes. Names are blank-padded to 12 characters
        // without a terminator, while the letters are copied over zeros and so end at the first
        // zero byte.
        std::vector<unsigned char> c(PRODUCT_CONFIGURATION_FILE_SIZE, 0);
        auto* p = reinterpret_cast<product_configuration*>(c.data());
        p->hdr.id = 26;
        p->hdr.version = 6;
        p->hdr.bytes = 320;
        p->product_type = type;
        p->schedule_word = word;
        std::memset(p->name, ' ', 12);
        std::memcpy(p->name, name, std::strlen(name));
        std::memset(p->task_name, ' ', 12);
        std::memcpy(p->task_name, task, std::strlen(task));
        std::memcpy(p->text244, letters, std::strlen(letters));
        p->flags = flags;
        p->data_type2 = static_cast<std::int16_t>(data);
        return c;
    };
    // The inventory semaphore is given up before the schedule one is taken, so the two are never
    // held together here.
    unlock_sem(PROD_INV_SEM);
    // The list must be initialised before the first psc_insert links an entry into it.
    ilist_init(reinterpret_cast<std::uint32_t*>(share_product_schedule() + psc_layout::LIST), psc_layout::ENTRIES);
    lock_sem(PROD_SCHED_SEM);
    // Each entry has its own data type, so the resulting mask tells which entries were counted. Of
    // the four SURV entries just C1 (type 9) qualifies: C2 has schedule word 0, C3 carries the
    // keep flag and R1 is RAW.
    ASSERT_EQ(psc_insert(conf(PROD_PPI, "P1", "VOL_A", "AC", 2, 1, 0).data(), 0, nullptr), STATUS_OK);
    ASSERT_EQ(psc_insert(conf(PROD_CAPPI, "C1", "SURV", "", 9, 1, 0).data(), 0, nullptr), STATUS_OK);
    ASSERT_EQ(psc_insert(conf(PROD_CAPPI, "C2", "SURV", "", 10, 0, 0).data(), 0, nullptr), STATUS_OK);
    ASSERT_EQ(psc_insert(conf(PROD_CAPPI, "C3", "SURV", "", 11, 1, PSC_FLAG_KEEP).data(), 0, nullptr), STATUS_OK);
    ASSERT_EQ(psc_insert(conf(PROD_RAW, "R1", "SURV", "", 12, 1, 0).data(), 0, nullptr), STATUS_OK);
    unlock_sem(PROD_SCHED_SEM);
    lock_sem(PROD_INV_SEM);
    struct {
        const char* task;
        std::vector<int> types;
    } cases[] = {{"VOL_C", {2}}, {"VOL_A", {2}}, {"VOL_B", {}}, {"SURV", {9}}, {"OTHER", {}}};
    // The letters AC let P1 serve VOL_A and VOL_C but not VOL_B: the task's last character is
    // matched against the letters.
    for (const auto& c : cases) {
        dsp_data_mask m;
        // Starts with every bit set. Tasks that expect an empty list therefore also prove that the
        // function clears the mask before adding types.
        std::memset(&m, 0xFF, sizeof m);
        task_data_types(c.task, &m);
        std::vector<int> got;
        for (int t = 0; t < 192; ++t)
            if (dsp_mask_test(&m, static_cast<std::uint32_t>(t))) got.push_back(t);
        EXPECT_EQ(got, c.types) << c.task;
    }
}

// A composite COMP1 at GAMMA made from PPI_A of ALPHA and BETA.
std::vector<unsigned char> composite_entry(std::int32_t period) {
    std::vector<unsigned char> c(PRODUCT_CONFIGURATION_FILE_SIZE, 0);
    auto* p = reinterpret_cast<product_configuration*>(c.data());
    p->hdr.id = 26;
    p->hdr.version = 6;
    p->hdr.bytes = 320;
    p->product_type = PROD_COMP;
    p->schedule_word = 1;
    p->schedule_time = period;
    std::memset(p->name, ' ', 12);
    std::memcpy(p->name, "PPI_A", 5);  // the composite's inputs are stored under its name
    c[164] = PROD_PPI;
    setup_layout::write_field<std::uint16_t>(c.data(), 166, 600);
    std::memset(c.data() + 168, ' ', 12);
    std::memcpy(c.data() + 168, "PPI_A", 5);
    // Site codes are three bytes without a terminator. Those at 184 and 187 touch each other, so
    // just the letters are copied. In the site table these codes are site 3 (GAMMA), 2 (BETA) and
    // 1 (ALPHA).
    std::memcpy(c.data() + 180, "GAM", 3);
    std::memcpy(c.data() + 184, "BET", 3);
    std::memcpy(c.data() + 187, "ALP", 3);
    c[243] = 1;
    return c;
}

TEST_F(Series, SupersededCompositeInputs) {
    recreate({{2, 0}});
    // The call-back runs inside insertProductFile, so a single put() may also delete another file
    // and shift positions before it returns.
    inv().setInsertCallback(product_insert_callback);
    unlock_sem(PROD_INV_SEM);
    ilist_init(reinterpret_cast<std::uint32_t*>(share_product_schedule() + psc_layout::LIST), psc_layout::ENTRIES);
    lock_sem(PROD_SCHED_SEM);
    ASSERT_EQ(psc_insert(composite_entry(0).data(), 0, nullptr), STATUS_OK);
    unlock_sem(PROD_SCHED_SEM);
    lock_sem(PROD_INV_SEM);

    // The composite's input at GAMMA: made at 09:58, product time 10:00.
    product input{.time = at(10, 0), .site = "GAMMA", .flags = 0x0800};
    auto h = input.header();
    setup_layout::write_field<ymds_time>(h.data(), 364, at(9, 58));
    // Written and inserted by hand because put() would build its own header and lose the changed
    // time at offset 364.
    std::ofstream(dir_ + "IN1", std::ios::binary).write(reinterpret_cast<const char*>(h.data()), 640);
    status_code st = 0;
    const ymds_time now = at(12, 0);
    ASSERT_TRUE(inv().insertProductFile(h.data(), "IN1", &now, &st, false).isValid());

    // An in-use input is reported and stays.
    ProductInvFile::at(1).record()->in_use = 1;
    nalo_test::ReportCapture reports;
    // The insert itself must succeed even though the deletion it sets off is refused.
    ProductInvFile alpha = put({.time = at(10, 2), .site = "ALPHA"}, "ALP1");
    ASSERT_TRUE(alpha.isValid());
    EXPECT_TRUE(exists("IN1"));
    ASSERT_EQ(reports.of(PROD_INV_DELETE_FAILED).size(), 1u);
    EXPECT_EQ(reports.of(PROD_INV_DELETE_FAILED)[0].texts[0], "File IN1 in use");
    const unsigned char* e = share_product_schedule();
    EXPECT_EQ(ymds_compare(reinterpret_cast<const ymds_time*>(e + 44), reinterpret_cast<const ymds_time*>(h.data() + 364)), 0)
        << "the entry's time is the earlier of the two";

    // Free again: a product of BETA supersedes it; the new file is found
    // again after the delete.
    reports.clear();
    // ALP1 at 10:02 is newer and now stands before IN1, so the old position 1 no longer names the
    // input.
    const std::int32_t p_in = pos(PROD_PPI, "PPI_A", at(10, 0), 3);
    ASSERT_GT(p_in, 0);
    ProductInvFile::at(static_cast<std::uint32_t>(p_in)).record()->in_use = 0;
    ProductInvFile beta = put({.time = at(10, 3), .site = "BETA"}, "BET1");
    ASSERT_TRUE(beta.isValid());
    // The deletion of IN1 happens during this insert; the returned handle must still name the new
    // file and not a neighbour.
    EXPECT_STREQ(beta.record()->file_name, "BET1");
    EXPECT_FALSE(exists("IN1"));
    EXPECT_LT(pos(PROD_PPI, "PPI_A", at(10, 0), 3), 0);
    EXPECT_GT(pos(PROD_PPI, "PPI_A", at(10, 2), 1), 0) << "the ALPHA product stays";

    // The inserted product itself is never taken for its input.
    ProductInvFile self = put({.time = at(10, 30), .site = "GAMMA", .flags = 0x0800}, "GAM1");
    EXPECT_TRUE(self.isValid());
    EXPECT_TRUE(exists("GAM1"));
    // Too far apart: stays.
    put({.time = at(11, 30), .site = "ALPHA"}, "ALP2");
    EXPECT_TRUE(exists("GAM1"));
}

TEST_F(Series, LinkedProductsAreMarkedForTheirDevices) {
    // Three devices of types 2, 7 and 5, at indexes 0, 1 and 2.
    recreate({{2, 0}, {7, 0}, {5, 0}});
    reinterpret_cast<unsigned char*>(&setup()->device.def[1])[24] = 9;  // a type-7 device of sub-type 9
    // The default match window in seconds: linked products may lie up to 30 minutes apart.
    setup()->misc.iMaxDefaultDiff = 1800;
    // All three devices link CAPPI to PPI_A in the same way, so any difference between them below
    // comes from the device itself.
    auto* opts = reinterpret_cast<device_output_options*>(products_base());
    for (int d = 0; d < 3; ++d) {
        apo_spec& a = opts[d].ptype[PROD_CAPPI - 1].apo[1];
        a.iptype = PROD_PPI;
        std::memcpy(a.spname, "PPI_A   ", 8);
    }
    inv().setFileCallback(product_file_callback);
    // Two CAPPI files of one name, to show that a link marks the newest and leaves the one from
    // 09:00 alone.
    put({.type = PROD_CAPPI, .name = "CAP", .time = at(10, 0)}, "C1");
    put({.type = PROD_CAPPI, .name = "CAP", .time = at(9, 0)}, "C0");
    // The site mask has one bit per site number, 32 to a word: bit 1 of word 0 is ALPHA.
    const std::uint32_t alpha[4] = {1u << 1, 0, 0, 0};
    nalo::ProductInvHeader hc = inv().findProductHeader(PROD_CAPPI, key12("CAP").c_str(), nullptr);
    for (int d = 0; d < 3; ++d) hc.setDeviceBits(d, alpha);

    // The child blocks on the device flag while the parent inserts. Its exit code 0 proves that
    // the insert raised the flag across processes and did not just change the record.
    const int pid = nalo_test::fork_child([] {
        wait_output_device_flag(1);
        return 0;
    });
    // 20 minutes after the CAPPI of 10:00, inside the window of 30.
    put({.time = at(10, 20), .site = "ALPHA"}, "P1");
    EXPECT_EQ(nalo_test::wait_child(pid), 0) << "device 1's flag woke the child";
    // Looks the record up afresh on each call, because every PPI insert moves the CAPPI records.
    auto cap = [&](int hour) { return ProductInvFile::at(static_cast<std::uint32_t>(pos(PROD_CAPPI, "CAP", at(hour, 0), 1))).record(); };
    EXPECT_EQ(cap(10)->send_state[0], SEND_PENDING);
    EXPECT_EQ(cap(10)->send_state[1], SEND_PENDING);
    EXPECT_EQ(cap(10)->send_state[2], SEND_NONE) << "device type 5 takes no links";
    EXPECT_EQ(cap(9)->send_state[0], SEND_NONE) << "only the newest file";

    // Beyond the window, another name, a stopped device: nothing.
    cap(10)->send_state[0] = SEND_NONE;
    // The marks of the first insert are removed, or a state left pending would hide whether a
    // later insert set it.
    cap(10)->send_state[1] = SEND_NONE;
    opts[1].run_time[POM_STOP_SENDS_WORD] = 1;
    put({.time = at(11, 0), .site = "ALPHA"}, "P2");
    EXPECT_EQ(cap(10)->send_state[0], SEND_NONE) << "60 minutes apart";
    put({.name = "PPI_B", .time = at(10, 5), .site = "ALPHA"}, "P3");
    EXPECT_EQ(cap(10)->send_state[0], SEND_NONE);
    // Right name and 5 minutes apart: device 0 is marked again, which shows that the cases before
    // it failed for their own reasons. Device 1 stays unmarked because its stop word is set.
    put({.time = at(10, 5), .site = "ALPHA"}, "P4");
    EXPECT_EQ(cap(10)->send_state[0], SEND_PENDING);
    EXPECT_EQ(cap(10)->send_state[1], SEND_NONE) << "sends stopped";
}


// The server's start-up form: the set made through share_map_with_callbacks
// runs both call-backs in every insert.
TEST_F(Series, TheServersAttachInstallsBothCallbacks) {
    // The fixture's own set has to go first, so that the attach below creates a new one from the
    // setup bytes.
    teardown_set();
    nalo_test::add_shared_keys(keys);
    std::vector<unsigned char> s(setup_layout::NALO_SETUP_SIZE, 0);
    using namespace setup_layout;
    // The setup is otherwise zero, so the inventory's capacities have to be given before the set
    // is created.
    write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 20);
    write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 100);
    write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 20);
    auto* st = reinterpret_cast<nalo_setup*>(s.data());
    st->device.idevcount = 1;
    st->device.def[0].idev_type = 2;
    const char* names[] = {"ALPHA", "BETA", "GAMMA"};
    const char* codes[] = {"ALP", "BET", "GAM"};
    for (int i = 0; i < 3; ++i) {
        // Sites are numbered from 1; entry 0 stays empty.
        std::strcpy(st->Site.sites[i + 1].site_name16, names[i]);
        std::strcpy(st->Site.sites[i + 1].site_name3, codes[i]);
    }
    ASSERT_EQ(share_map_with_callbacks(s.data()), STATUS_OK);
    created_ = true;
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/nalo_prod_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    dir_ = root_ + "/product/";
    std::filesystem::create_directory(dir_);
    // The product directory is taken from the environment, so the variable is set before the reset
    // and both come before the first insert.
    setenv("NALO_PRODUCT", dir_.c_str(), 1);
    product_dir_reset();
    ilist_init(reinterpret_cast<std::uint32_t*>(share_product_schedule() + psc_layout::LIST), psc_layout::ENTRIES);
    lock_sem(PROD_SCHED_SEM);
    ASSERT_EQ(psc_insert(composite_entry(0).data(), 0, nullptr), STATUS_OK);
    unlock_sem(PROD_SCHED_SEM);
    lock_sem(PROD_INV_SEM);

    auto* opts = reinterpret_cast<device_output_options*>(products_base());
    opts[0].ptype[PROD_CAPPI - 1].apo[0].iptype = PROD_PPI;
    std::memcpy(opts[0].ptype[PROD_CAPPI - 1].apo[0].spname, "PPI_A", 5);
    put({.type = PROD_CAPPI, .name = "CAP", .time = at(10, 0)}, "C1");
    const std::uint32_t alpha[4] = {1u << 1, 0, 0, 0};
    // The device bits belong to the product's header, which exists only once C1 has been inserted.
    inv().findProductHeader(PROD_CAPPI, key12("CAP").c_str(), nullptr).setDeviceBits(0, alpha);
    product input{.time = at(10, 0), .site = "GAMMA", .flags = 0x0800};
    auto h = input.header();
    setup_layout::write_field<ymds_time>(h.data(), 364, at(9, 58));
    std::ofstream(dir_ + "IN1", std::ios::binary).write(reinterpret_cast<const char*>(h.data()), 640);
    status_code ist = 0;
    const ymds_time now = at(12, 0);
    ASSERT_TRUE(inv().insertProductFile(h.data(), "IN1", &now, &ist, false).isValid());
    // One insert must have both effects: delete the superseded input and mark the linked CAPPI. No
    // call-back was set by hand in this test, so both come from the attach.
    put({.time = at(10, 1), .site = "ALPHA"}, "ALP1");
    EXPECT_FALSE(exists("IN1")) << "the insert call-back deleted the superseded input";
    EXPECT_EQ(ProductInvFile::at(static_cast<std::uint32_t>(pos(PROD_CAPPI, "CAP", at(10, 0), 1))).record()->send_state[0],
              SEND_PENDING)
        << "the file call-back marked the linked product";
}

}  // namespace
