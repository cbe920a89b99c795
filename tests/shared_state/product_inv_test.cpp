// The product inventory on a created shared set: order and header runs
// under random inserts and deletes, the statistics, the refusals and
// replace rules, the lock test, send marking seen by another process, the
// oldest-deletable choice, file removal and corrupt segment words.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <functional>
#include <tuple>
#include <utility>

#include "services/times.h"
#include "shared_state/product_lookups.h"
#include "tests/shared_state/product_inv_support.h"

namespace {

using inv_test::at;
using inv_test::key12;
using inv_test::product;
using nalo::ProductInvFile;
using nalo::ProductInvHeader;

// ASSERT macros in check_invariants return from that method alone, so the calling test carries on
// after such a failure. The method recomputes order, runs and statistics from the records, so it
// does not depend on the values the inventory updates as it goes.
class ProductInv : public inv_test::Inventory {
protected:
    // Sorted positions, consecutive header runs covering every file, each
    // file under its own header, distinct slots and statistics equal to
    // the sums of the records.
    void check_invariants() {
        // Positions count from 1 and the pos array from 0, so position p has its slot number in
        // pos[p - 1]. The records stay in their slots while the position array gives their order.
        const std::int32_t used = used_files();
        const std::uint32_t* pos = file_positions();
        std::set<std::uint32_t> slots;
        product_statistics all{}, kept{};
        for (std::int32_t p = 1; p <= used; ++p) {
            ASSERT_TRUE(slots.insert(pos[p - 1]).second) << "slot used twice at " << p;
            const product_file_record* r = product_record(p);
            ASSERT_NE(r, nullptr);
            if (p > 1) {
                const product_file_record* q = product_record(p - 1);
                // The handle at p is compared with the key of the file before it, and a negative
                // result means that key sorts first. Zero fails too, so two neighbours with the
                // same key are caught. Checking neighbours is enough, because a strict order
                // between them carries over to the whole sequence.
                const int c = ProductInvFile::at(static_cast<std::uint32_t>(p))
                                  .compare(q->iptype, q->spname, &q->product_time, static_cast<std::int32_t>(q->isite_num));
                EXPECT_LT(c, 0) << "positions " << p - 1 << " and " << p << " out of order";
            }
            // iptype counts from 1 and the per-type arrays from 0. A file adds its size and a
            // count of one both to its type and to the totals.
            auto add = [&](product_statistics& s) {
                add_to_size_pair(&s.type_size[r->iptype - 1], static_cast<std::int32_t>(r->size));
                add_to_size_pair(&s.total_size, static_cast<std::int32_t>(r->size));
                ++s.type_count[r->iptype - 1];
                ++s.total_count;
            };
            add(all);
            // The kept statistics are a subset: a kept file has already been added to the totals
            // of all files and is counted here a second time.
            if (r->flags & PRODUCT_FLAG_KEPT) add(kept);
        }
        EXPECT_EQ(std::memcmp(&all, inv().statistics(), sizeof all), 0) << "statistics of all files";
        EXPECT_EQ(std::memcmp(&kept, inv().keptStatistics(), sizeof kept), 0) << "statistics of kept files";

        // next is the position where the coming header's run must start. Runs are half open, so an
        // empty header has equal first and end words and leaves next unchanged. With runs of 2, 0
        // and 3 files the pairs are 1-3, 3-3 and 3-6, and next ends at 6, one past the five files.
        std::uint32_t next = 1;
        ProductInvHeader h = inv().firstProductHeader();
        for (; h.isValid(); inv().iterateForwards(h)) {
            const product_header_record* r = h.record();
            ASSERT_EQ(r->first_file_index1, next) << "header " << h.index1() << " starts its run";
            ASSERT_LE(r->first_file_index1, r->end_file_index1);
            for (std::uint32_t f = r->first_file_index1; f < r->end_file_index1; ++f) {
                const product_file_record* fr = product_record(static_cast<std::int32_t>(f));
                ASSERT_NE(fr, nullptr);
                EXPECT_EQ(fr->iptype, r->iptype);
                EXPECT_EQ(std::memcmp(fr->spname, r->spname, 12), 0);
            }
            next = r->end_file_index1;
        }
        EXPECT_EQ(next, static_cast<std::uint32_t>(used) + 1) << "the runs cover every file";
    }
};

TEST_F(ProductInv, RandomInsertsAndDeletesKeepOrderRunsAndStatistics) {
    // The fixed seed makes a run repeatable: a failing round comes back with the same sequence of
    // inserts and deletes.
    std::mt19937 rng(33);
    const std::uint16_t types[] = {PROD_PPI, PROD_RAIN1, PROD_RAW, PROD_STAT};
    const char* names[] = {"AA", "BB", "CC"};
    const char* sites[] = {"ALPHA", "BETA", "GAMMA"};
    // The model the inventory is checked against: from file name to the key under which the record
    // must be found. The site is kept as the number the record received, since the lookups take a
    // number and not a site name.
    std::map<std::string, std::tuple<std::uint16_t, std::string, ymds_time, std::int32_t>> live;
    int serial = 0;
    for (int round = 0; round < 600; ++round) {
        // About two rounds in three insert, so the set grows while deletes still hit arbitrary
        // places in it. An empty model forces an insert, which also keeps the modulo by
        // live.size() below from dividing by zero.
        if (live.empty() || rng() % 3 != 0) {
            product p;
            p.type = types[rng() % 4];
            p.name = names[rng() % 3];
            p.time = at(static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), 0, 1 + static_cast<int>(rng() % 3));
            p.site = sites[rng() % 3];
            p.size = 640 + rng() % 5000;
            p.flags = rng() % 4 == 0 ? PRODUCT_FLAG_KEPT : 0;
            const std::string file = "F" + std::to_string(++serial);
            status_code st = 0;
            ProductInvFile f = insert(p, file, &st);
            // Random keys may repeat. A refused duplicate does not enter the model, and its serial
            // number is not used again, so no two live products share a file name. The continue
            // also skips the periodic check for that round.
            if (st == PROD_INV_DUPLICATE) continue;
            ASSERT_EQ(st, STATUS_OK);
            ASSERT_TRUE(f.isValid());
            EXPECT_EQ(std::string(f.record()->file_name), file);
            live[file] = {p.type, p.name, p.time, f.site()};
        } else {
            auto it = live.begin();
            std::advance(it, static_cast<long>(rng() % live.size()));
            auto [type, name, time, site] = it->second;
            const std::string k = key12(name);
            // The full key of type, padded name, time and site must lead to exactly this record.
            // Older and newer products of the same header lie around it, so a wrong position would
            // delete another product's file and the exists check would fail.
            ProductInvFile f = inv().findProductFile(type, k.c_str(), &time, site, nullptr);
            ASSERT_TRUE(f.isValid()) << it->first;
            // The second argument is a lock to release after the delete. 0xFFFF is passed where
            // the test goes on using the inventory; passing PROD_INV_SEM instead gives that lock
            // up, as the archive delete test checks.
            ASSERT_EQ(inv().deleteProductFile(f, 0xFFFF), STATUS_OK);
            EXPECT_FALSE(exists(it->first)) << "the file goes with its record";
            live.erase(it);
        }
        // The full check walks every record, so it runs at rounds 0, 50, 100 and so on, and once
        // more after the loop.
        if (round % 50 == 0) check_invariants();
    }
    check_invariants();
    EXPECT_EQ(used_files(), static_cast<std::int32_t>(live.size()));
    // The invariants alone would not notice two records that had swapped their file names. Looking
    // up every survivor by key and comparing the file name ties each key to its own product.
    for (auto& [file, key] : live) {
        auto [type, name, time, site] = key;
        const std::string k = key12(name);
        ProductInvFile f = inv().findProductFile(type, k.c_str(), &time, site, nullptr);
        ASSERT_TRUE(f.isValid());
        EXPECT_EQ(std::string(f.record()->file_name), file);
    }
}

TEST_F(ProductInv, RecordTakesTheHeaderFields) {
    product p;
    p.type = PROD_RAW;
    p.site = "BETA";
    // The header bytes are edited by hand after they are built, so this test calls
    // insertProductFile directly and not through the insert helper.
    auto h = p.header();
    setup_layout::write_field<std::int16_t>(h.data(), 14, 1);
    setup_layout::write_field<std::uint32_t>(h.data(), 136, 0xABCD1234u);
    // The two halves of this word hold 5 and 7. The record's first half must be 7, the low 16
    // bits.
    setup_layout::write_field<std::uint32_t>(h.data(), 112, 0x00050007u);
    // The halfword at 404 decides where word414 comes from: with 0 there the record takes the
    // halfword at 438, so 99 must turn up in it.
    setup_layout::write_field<std::uint16_t>(h.data(), 404, 0);
    setup_layout::write_field<std::uint16_t>(h.data(), 438, 99);
    std::memcpy(h.data() + 86, "TASKNAME    ", 12);
    const ymds_time inserted = at(11, 30);
    status_code st = 0;
    ProductInvFile f = inv().insertProductFile(h.data(), "RAWFILE", &inserted, &st, false);
    ASSERT_EQ(st, STATUS_OK);
    const product_file_record* r = f.record();
    // No size was set on p, so 2000 is the default size of the product helper, carried through the
    // header into the record.
    EXPECT_EQ(r->size, 2000u);
    EXPECT_EQ(r->iptype, PROD_RAW);
    EXPECT_EQ(r->isite_num, 2u) << "BETA is site 2 of the private table";
    EXPECT_EQ(setup_layout::read_field<std::uint32_t>(r, 52), 0xABCD1234u) << "RAW of format version 1";
    EXPECT_EQ(r->half404[0], 7u);
    EXPECT_EQ(r->word414, 99u) << "the word at 438 when 404 is 0";
    EXPECT_EQ(std::memcmp(r->task_name, "TASKNAME", 8), 0);
    EXPECT_EQ(ymds_compare(&r->insert_time, &inserted), 0);
    // The name is stored blank-padded to 12 characters; configName gives it back without the
    // padding.
    EXPECT_EQ(std::string(f.configName()), "PPI_A");
}

TEST_F(ProductInv, InsertRefusalsChangeNothing) {
    insert(product{}, "KEEP1");
    struct refusal {
        product p;
        std::string file;
        status_code expected;
    };
    product t41, small, blank, track;
    t41.type = 41;
    // One byte below 640, the smallest size the random test inserts. Apart from its size this
    // product has the key of KEEP1, so the expected status also shows that the size is judged
    // before the search for a duplicate.
    small.size = 639;
    blank.name = " LEADING";
    // The cases with a bad file name have times of their own, 9:00 to 9:03. With the default time
    // they would share the key of KEEP1, and a duplicate refusal could hide whether the name was
    // checked. The 24-letter name is one too long, since file_name has 24 bytes and needs one for
    // the end.
    const refusal cases[] = {
        {t41, "A1", PROD_INV_BAD_TYPE},     {small, "A2", PROD_INV_BAD_SIZE},
        {blank, "A3", PROD_INV_BAD_NAME},   {product{.time = at(9, 0)}, "", PROD_INV_BAD_NAME},
        {product{.time = at(9, 1)}, "ABCDEFGHIJKLMNOPQRSTUVWX", PROD_INV_BAD_NAME},
        {product{.time = at(9, 2)}, "sub/file", PROD_INV_BAD_NAME},
        {product{.time = at(9, 3)}, "..", PROD_INV_BAD_NAME},
        {product{}, "DUP", PROD_INV_DUPLICATE},
    };
    for (const auto& c : cases) {
        status_code st = 0;
        ProductInvFile f = insert(c.p, c.file, &st);
        EXPECT_EQ(st, c.expected) << c.file;
        // A duplicate is the one refusal that returns a valid handle. It points at the product
        // already there, so a caller must look at the status and not at the handle to learn
        // whether its own product went in.
        if (c.expected == PROD_INV_DUPLICATE) {
            ASSERT_TRUE(f.isValid()) << "the existing file's handle";
            EXPECT_EQ(std::string(f.record()->file_name), "KEEP1");
        } else {
            EXPECT_FALSE(f.isValid()) << c.file;
        }
        EXPECT_EQ(used_files(), 1) << c.file;
        // The header count matters as well as the file count: type 41 and the blank-led name have
        // no header yet, and a refusal that came after the header was made would leave an empty
        // one behind.
        EXPECT_EQ(inv().headerCount(), 1u) << c.file;
    }
    // 23 characters is the longest name a record holds.
    status_code st = 0;
    EXPECT_TRUE(insert(product{.time = at(8, 0)}, "ABCDEFGHIJKLMNOPQRSTUVW", &st).isValid());
}

TEST_F(ProductInv, ReplaceRules) {
    // The same key is inserted again and again with the replace argument set. The old file's
    // in_use word refuses first, then its kept flag, and with both clear the replacement goes
    // through.
    ProductInvFile first = insert(product{}, "OLD");
    status_code st = 0;

    first.record()->in_use = 1;
    {
        nalo_test::ReportCapture reports;
        ProductInvFile f = insert(product{}, "NEW1", &st, true);
        EXPECT_EQ(st, PROD_INV_DUPLICATE);
        // On refusal the handle is that of the old product, as with a plain duplicate, and the old
        // file stays in the directory.
        EXPECT_EQ(f.index1(), first.index1());
        auto r = reports.of(PROD_INV_IN_USE);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].texts.at(0), "PPI PPI_A");
        EXPECT_TRUE(exists("OLD"));
    }
    first.record()->in_use = 0;
    first.record()->flags = PRODUCT_FLAG_KEPT;
    {
        // A fresh capture for this block, so the report for the kept file is counted apart from
        // the in-use report above.
        nalo_test::ReportCapture reports;
        insert(product{}, "NEW2", &st, true);
        EXPECT_EQ(st, PROD_INV_DUPLICATE);
        EXPECT_EQ(reports.of(PROD_INV_KEPT).size(), 1u);
    }
    // Both obstacles are now clear. The words are changed through the first handle, which still
    // fits because the refused inserts moved nothing.
    first.record()->flags = 0;

    ProductInvFile f = insert(product{}, "NEW3", &st, true);
    EXPECT_EQ(st, STATUS_OK);
    EXPECT_EQ(std::string(f.record()->file_name), "NEW3");
    EXPECT_FALSE(exists("OLD")) << "the replaced file is removed";
    EXPECT_EQ(used_files(), 1);

    // The new product was written over the old one's file: its record goes,
    // the file stays.
    f = insert(product{}, "NEW3", &st, true);
    EXPECT_EQ(st, STATUS_OK);
    EXPECT_TRUE(f.isValid());
    EXPECT_TRUE(exists("NEW3")) << "the new product's own file is never unlinked";
    EXPECT_EQ(used_files(), 1);
    check_invariants();
}

TEST_F(ProductInv, NewestFirstWithinAHeaderAndEmptyHeaders) {
    status_code st = 0;
    // A header can exist before it has files. Its run is then empty, first and end both 1, and the
    // pending position is -1, meaning no send is pending.
    ProductInvHeader h0 = inv().insertProductHeader2(0, PROD_CAPPI, "CAP", &st);
    ASSERT_EQ(st, STATUS_OK);
    EXPECT_EQ(h0.record()->first_file_index1, 1u);
    EXPECT_EQ(h0.record()->end_file_index1, 1u);
    EXPECT_EQ(h0.pendingPosition(0), -1);
    EXPECT_FALSE(inv().headerHasFiles(h0));

    insert(product{.type = PROD_PPI, .name = "A", .time = at(12, 0)}, "A1");
    insert(product{.type = PROD_PPI, .name = "B", .time = at(10, 0)}, "B10");
    insert(product{.type = PROD_PPI, .name = "B", .time = at(11, 0)}, "B11");
    const std::string b = key12("B");
    ProductInvHeader hb = inv().findProductHeader(PROD_PPI, b.c_str(), nullptr);
    ASSERT_TRUE(hb.isValid());
    // Name A has one file at position 1, so B's run is 2 to 4 with the end excluded. Within it B11
    // comes before B10, because later times sort first, although B10 was inserted first.
    const std::uint32_t f = hb.getFirstFileIndex1();
    EXPECT_EQ(f, 2u);
    EXPECT_EQ(hb.getEndFileIndex1(), f + 2);
    EXPECT_EQ(std::string(product_record(static_cast<std::int32_t>(f))->file_name), "B11");
    EXPECT_EQ(std::string(product_record(static_cast<std::int32_t>(f + 1))->file_name), "B10");

    // Later times sort first, so a time beyond every product's lands on the first file of the run.
    // Site -1 accepts a product of any site.
    ymds_time any = at(0, 0);
    any.iyear = 10000;
    ProductInvFile newest = inv().findProductFile(PROD_PPI, b.c_str(), &any, -1, nullptr);
    EXPECT_EQ(newest.index1(), f) << "year 10,000 and any site: the newest";
    ProductInvFile walk = inv().getFirstFileForHeader(hb);
    inv().iterateForwards(walk);
    EXPECT_EQ(walk.index1(), f + 1);
    inv().iterateForwards(walk);
    EXPECT_FALSE(walk.isValid()) << "the walk ends at the next name";

    ProductInvHeader ha = inv().findProductHeader(PROD_PPI, key12("A").c_str(), nullptr);
    ProductInvFile only = inv().getFirstFileForHeader(ha);
    ASSERT_EQ(inv().deleteProductFile(only, 0xFFFF), STATUS_OK);
    // The header is looked up again, as the delete has changed its record. Losing its last file
    // does not remove the header.
    ha = inv().findProductHeader(PROD_PPI, key12("A").c_str(), nullptr);
    EXPECT_FALSE(inv().headerHasFiles(ha));
    // An empty header has two views: getFirstFileIndex1 answers 0 for no file, while the word in
    // the record still holds the position where a file would go.
    EXPECT_EQ(ha.getFirstFileIndex1(), 0u);
    EXPECT_EQ(ha.record()->first_file_index1, ha.record()->end_file_index1);
    // Starts at 99 so that the expected 2 must have been written by the call. It is the number of
    // headers that sort before RHI, here A and B.
    std::uint32_t insert_at = 99;
    EXPECT_FALSE(inv().findFirstProductHeader(PROD_RHI, &insert_at).isValid());
    EXPECT_EQ(insert_at, 2u) << "after both PPI headers";
    EXPECT_EQ(inv().findFirstProductHeader(PROD_CAPPI, nullptr).index1(), 3u);
    // This counts files, not headers. With A1 deleted, B11 and B10 stand at positions 1 and 2, so
    // a first RHI file would follow position 2 and the answer is -2. A type that is present gives
    // the position of its first file, 1 for PPI.
    EXPECT_EQ(iProductTypeLookup(PROD_RHI), -2) << "no RHI file: the negated insertion position";
    EXPECT_EQ(iProductTypeLookup(PROD_PPI), 1);
    EXPECT_EQ(find_product_position(PROD_PPI, b.c_str(), nullptr, -1) > 0, true);
    check_invariants();
}

TEST_F(ProductInv, WithoutLockFourEachCallReportsAndStillActs) {
    // The fixture's set-up leaves the lock held, so the test gives it up here and takes it back at
    // the end.
    unlock_sem(PROD_INV_SEM);
    nalo_test::ReportCapture reports;
    status_code st = 0;
    ProductInvFile f = insert(product{}, "NOLOCK", &st);
    EXPECT_EQ(st, STATUS_OK);
    EXPECT_TRUE(f.isValid());
    const std::string k = key12("PPI_A");
    EXPECT_TRUE(inv().findProductHeader(PROD_PPI, k.c_str(), nullptr).isValid());
    EXPECT_TRUE(inv().firstProductFile().isValid());
    EXPECT_EQ(iProductTypeLookup(PROD_PPI), 1);
    ASSERT_EQ(inv().deleteProductFile(f, 0xFFFF), STATUS_OK);
    EXPECT_EQ(used_files(), 0) << "the delete was done";
    std::vector<std::string> texts;
    // Each report carries two texts, the name of the function called and the name of the lock.
    // Collecting the first ones in order shows that every call reported once, under its own name,
    // and that the direct read by used_files reports nothing.
    for (const auto& r : reports.of(SEM_NOT_LOCKED_BY)) {
        ASSERT_EQ(r.texts.size(), 2u);
        EXPECT_EQ(r.texts[1], "PROD_INV_SEM");
        texts.push_back(r.texts[0]);
    }
    const std::vector<std::string> expected = {"insertProductFile", "ProductInventory::findProductHeader",
                                               "ProductInventory::firstProductFile", "iProductTypeLookup",
                                               "NaloProductInv::deleteProductFile"};
    EXPECT_EQ(texts, expected) << "one report per call";
    lock_sem(PROD_INV_SEM);
}

TEST_F(ProductInv, AFailingUnlinkIsReportedAndTheRecordIsGone) {
    ProductInvFile f = insert(product{}, "GONE");
    // The file is taken away behind the inventory's back so that the unlink must fail. The record
    // still goes and the status stays STATUS_OK, so the report is the one sign of the failure.
    std::filesystem::remove(dir_ + "GONE");
    nalo_test::ReportCapture reports;
    EXPECT_EQ(inv().deleteProductFile(f, 0xFFFF), STATUS_OK);
    auto r = reports.of(PROD_INV_DELETE_FAILED);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].texts.at(0), "GONE");
    EXPECT_EQ(used_files(), 0);
    // The delete takes the handle by reference and invalidates it. A handle that was never set is
    // refused with PROD_INV_BAD_INDEX, so a second delete through a used handle has no record to
    // act on.
    EXPECT_FALSE(f.isValid());
    ProductInvFile stale;
    EXPECT_EQ(inv().deleteProductFile(stale, 0xFFFF), PROD_INV_BAD_INDEX);
}

TEST_F(ProductInv, ARecordNamingAPathOutsideTheDirectoryIsNeverUnlinked) {
    ProductInvFile f = insert(product{}, "PLAIN");
    const std::string victim = root_ + "/victim";
    FILE* out = std::fopen(victim.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    // An insert refuses names with a slash, so the path has to be written straight into the
    // record. Clearing all 24 bytes first leaves a terminator after the nine characters copied in.
    std::memset(f.record()->file_name, 0, 24);
    std::memcpy(f.record()->file_name, "../victim", 9);
    nalo_test::ReportCapture reports;
    EXPECT_EQ(inv().deleteProductFile(f, 0xFFFF), STATUS_OK);
    EXPECT_EQ(reports.of(PROD_INV_DELETE_FAILED).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(victim));
    EXPECT_EQ(used_files(), 0);
}

TEST_F(ProductInv, AnUnsetProductDirectoryIsPassedOn) {
    ProductInvFile f = insert(product{}, "NODIR");
    unsetenv("NALO_PRODUCT");
    // Forgets the directory found earlier, so that the delete reads the environment again and
    // meets the unset variable.
    product_dir_reset();
    nalo_test::ReportCapture reports;
    // Unlike a failed unlink, which gives STATUS_OK, the status of the failed directory lookup
    // becomes the result of the delete. The record is gone either way, so a caller must not take
    // this status to mean that the product is still listed.
    EXPECT_EQ(inv().deleteProductFile(f, 0xFFFF), 0x6B004Au);
    EXPECT_EQ(used_files(), 0);
    EXPECT_TRUE(exists("NODIR")) << "no path from an empty prefix";
}

TEST_F(ProductInv, CorruptSegmentWordsAreReportedAndChangeNothing) {
    insert(product{}, "BASE");
    // A copy of the whole segment, so that the comparison after the loop also finds changes in
    // places no accessor would show.
    std::vector<unsigned char> before(products_base(), products_base() + products_size());
    struct corruption {
        const char* what;
        // undo has to put back exactly what apply changed. The constants in the cases rely on the
        // single insert above: one used file and one used header.
        std::function<void()> apply, undo;
    };
    order_head* fh = file_head();
    order_head* hh = header_head();
    // With one file in use, array index 1 is the first free position, from which the next insert
    // takes its slot.
    const std::uint32_t saved_slot = file_positions()[1];
    const corruption cases[] = {
        {"file count above capacity", [&] { fh->used = fh->capacity + 1; }, [&] { fh->used = 1; }},
        {"negative file count", [&] { fh->used = -3; }, [&] { fh->used = 1; }},
        {"file capacity past the segment", [&] { fh->capacity += 1000; }, [&] { fh->capacity -= 1000; }},
        {"free slot word past capacity", [&] { file_positions()[1] = 0x7FFFFFFF; },
         [&] { file_positions()[1] = saved_slot; }},
        {"header count above capacity", [&] { hh->used = hh->capacity + 1; }, [&] { hh->used = 1; }},
        {"header capacity past the search", [&] { hh->capacity = 20000; }, [&] { hh->capacity = k_headers; }},
    };
    for (const auto& c : cases) {
        c.apply();
        // Taken after the corruption, so the comparison allows for the bad word itself and for
        // nothing else.
        std::vector<unsigned char> corrupted(products_base(), products_base() + products_size());
        nalo_test::ReportCapture reports;
        status_code st = 0;
        // 7:00 is a free key, so the refusal cannot be a duplicate and must come from the bad
        // word.
        ProductInvFile f = insert(product{.time = at(7, 0)}, "MORE", &st);
        EXPECT_FALSE(f.isValid()) << c.what;
        EXPECT_EQ(st, PROD_INV_BAD_INDEX) << c.what;
        EXPECT_FALSE(reports.of_number(PROD_INV_BAD_INDEX).empty()) << c.what;
        EXPECT_TRUE(std::equal(corrupted.begin(), corrupted.end(), products_base())) << c.what << ": nothing changed";
        c.undo();
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), products_base()));
    check_invariants();

    // A bad slot word under a used position: the record is unreachable, the
    // delete refused.
    const std::uint32_t slot0 = file_positions()[0];
    file_positions()[0] = 5000000;
    nalo_test::ReportCapture reports;
    // No search can produce a handle for this record, so the handle is filled in by hand to look
    // valid. The delete must therefore check the slot word itself and not rely on the handle's
    // flag.
    ProductInvFile f;
    f.index1_ = 1;
    f.isValid_ = true;
    EXPECT_EQ(inv().deleteProductFile(f, 0xFFFF), PROD_INV_BAD_INDEX);
    EXPECT_EQ(used_files(), 1);
    file_positions()[0] = slot0;
}

// Words met part-way through a call: a bad one is reported and the call
// leaves the segments and the product directory as they were; with the word
// put back the same call succeeds and the runs still reach every product.
TEST_F(ProductInv, ABadWordMetOnTheWayRefusesTheWholeCall) {
    enum class call { remove, insert, replace };
    struct corruption {
        const char* what;
        call action;
        std::function<void()> apply, undo;
    };
    // Shared by the file and the header corruption. One value is enough, because each case undoes
    // its change before the next one is applied.
    std::uint32_t saved = 0;
    // The addresses are worked out at each call and not kept in a variable, because recreate runs
    // again for every case.
    auto header_positions = [] {
        return reinterpret_cast<std::uint32_t*>(product_headers_base() + product_headers_layout::POSITIONS);
    };
    // Eight files under AA, BB and CC: every file search tries position 8
    // first, and the runs of AA and BB move CC's pointers.
    auto bad_file_slot = [&] { saved = std::exchange(file_positions()[7], 0x7FFFFFFF); };
    auto good_file_slot = [&] { file_positions()[7] = saved; };
    auto bad_header_slot = [&] { saved = std::exchange(header_positions()[2], 0x7FFFFFFF); };
    auto good_header_slot = [&] { header_positions()[2] = saved; };
    auto bad_header_count = [&] { header_head()->used = header_head()->capacity + 1; };
    // Three is the number of headers the eight files make: AA, BB and CC.
    auto good_header_count = [&] { header_head()->used = 3; };
    const corruption cases[] = {
        {"delete, header count above capacity", call::remove, bad_header_count, good_header_count},
        {"delete, slot word of a later header", call::remove, bad_header_slot, good_header_slot},
        {"insert, file slot word met by the search", call::insert, bad_file_slot, good_file_slot},
        {"insert, slot word of a later header", call::insert, bad_header_slot, good_header_slot},
        {"insert with replace, file slot word met by the search", call::replace, bad_file_slot, good_file_slot},
    };
    // A set has its own order, so two listings compare equal whatever order the directory returns
    // its entries in.
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename());
        return names;
    };
    // Each header's walk reaches its own files, and each file is found by
    // its key where it stands.
    auto check_walks = [&] {
        // Counts the files met on the walks. A run that is too short or skips files makes the
        // total fall below used_files, even when every file that was reached is correct.
        std::uint32_t reached = 0;
        for (ProductInvHeader h = inv().firstProductHeader(); h.isValid(); inv().iterateForwards(h))
            for (ProductInvFile f = inv().getFirstFileForHeader(h); f.isValid(); inv().iterateForwards(f)) {
                ++reached;
                const product_file_record* r = f.record();
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(std::memcmp(r->spname, h.spname(), 12), 0);
                EXPECT_EQ(inv().findProductFile(r->iptype, r->spname, &r->product_time,
                                                static_cast<std::int32_t>(r->isite_num), nullptr)
                              .index1(),
                          f.index1());
            }
        EXPECT_EQ(reached, static_cast<std::uint32_t>(used_files())) << "every product reached from its header";
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty inventory, so products added or removed by the case
        // before do not change the positions.
        recreate({});
        const std::pair<const char*, int> files[] = {{"AA", 10}, {"AA", 11}, {"BB", 10}, {"BB", 11},
                                                     {"BB", 12}, {"CC", 10}, {"CC", 11}, {"CC", 12}};
        // Newest first, the positions become AA11, AA10, BB12, BB11, BB10, CC12, CC11, CC10, with
        // runs 1-3, 3-6 and 6-9. Deleting AA10 must turn the last two runs into 2-5 and 5-8;
        // inserting AA13 must turn them into 4-7 and 7-10. So either call has to touch the slot
        // word of CC's header.
        for (const auto& [name, hour] : files)
            ASSERT_TRUE(insert(product{.name = name, .time = at(hour, 0)}, name + std::to_string(hour)).isValid());
        ASSERT_EQ(used_files(), 8);
        const ymds_time ten = at(10, 0);
        // The handle is fetched before the corruption, as a search could fail on the bad word. The
        // same handle serves both the refused and the repeated delete.
        ProductInvFile victim = inv().findProductFile(PROD_PPI, "AA", &ten, -1, nullptr);
        ASSERT_TRUE(victim.isValid());

        // Runs the case's action and is called twice, once with the bad word and once with it put
        // back. It returns whether the action succeeded; the status goes to the caller separately.
        auto act = [&](status_code* st) {
            if (c.action == call::remove) {
                *st = inv().deleteProductFile(victim, 0xFFFF);
                return *st == STATUS_OK;
            }
            const bool replace = c.action == call::replace;
            // A replace uses the time and file name of the existing AA10, so its search must find
            // the old product. A plain insert uses 13:00, which no file has.
            const product p{.name = "AA", .time = replace ? at(10, 0) : at(13, 0)};
            return insert(p, replace ? "AA10" : "AA13", st, replace).isValid();
        };

        c.apply();
        // Both segments are copied, since an action that stopped half-way could leave the file
        // order changed and the header runs not, or the other way round.
        const std::vector<unsigned char> files_before(products_base(), products_base() + products_size());
        const std::vector<unsigned char> headers_before(product_headers_base(),
                                                        product_headers_base() + product_headers_size());
        // The product's file must be present before the directory is listed, so that a refused
        // insert is seen to leave it there.
        if (c.action == call::insert) touch("AA13");
        const auto dir_before = listing();
        {
            nalo_test::ReportCapture reports;
            status_code st = 0;
            EXPECT_FALSE(act(&st));
            EXPECT_EQ(st, PROD_INV_BAD_INDEX);
            EXPECT_FALSE(reports.of_number(PROD_INV_BAD_INDEX).empty()) << "the bad word is reported";
        }
        EXPECT_TRUE(std::equal(files_before.begin(), files_before.end(), products_base())) << "file records";
        EXPECT_TRUE(std::equal(headers_before.begin(), headers_before.end(), product_headers_base()))
            << "header records and runs";
        EXPECT_EQ(listing(), dir_before) << "product directory";
        if (c.action == call::remove) {
            EXPECT_TRUE(victim.isValid()) << "the handle is left as it was";
        }

        // The word is put back and the set checked before the action is tried again. This
        // separates damage done by the refused call from damage done by the successful one.
        c.undo();
        check_invariants();
        check_walks();
        status_code st = 0;
        EXPECT_TRUE(act(&st)) << "with the word put back";
        // From eight files a delete leaves 7, an insert 9, and a replace 8, since one record goes
        // and one comes.
        EXPECT_EQ(used_files(), c.action == call::remove ? 7 : c.action == call::insert ? 9 : 8);
        check_invariants();
        check_walks();
    }
}

// The last argument of the insert helper is the insert time, and the choice goes by it and not by
// the product time. The insert times are L1 4:00, K1 5:00, R1 9:00 and P1 10:00. K1 and L1 have
// product times of their own because they share P1's type, name and site and would be duplicates
// otherwise.
TEST_F(ProductInv, OldestDeletableChoice) {
    product rain{.type = PROD_RAIN1, .name = "R"};
    product ppi{.type = PROD_PPI, .name = "P"};
    insert(ppi, "P1", nullptr, false, at(10, 0));
    insert(rain, "R1", nullptr, false, at(9, 0));
    product keep = ppi;
    keep.flags = PRODUCT_FLAG_KEPT;
    keep.time = at(1, 0);
    insert(keep, "K1", nullptr, false, at(5, 0));
    product last = ppi;
    last.flags = PRODUCT_FLAG_LAST_RESORT;
    last.time = at(2, 0);
    insert(last, "L1", nullptr, false, at(4, 0));

    // One byte per product type, indexed by type minus one; a zero byte takes that type out of the
    // choice.
    std::uint8_t all[40];
    std::memset(all, 1, sizeof all);
    auto name = [&](ProductInvFile f) { return f.isValid() ? std::string(f.record()->file_name) : std::string(); };
    // L1 and K1 are older but are passed over, the one as a last resort and the other as kept, so
    // R1 at 9:00 is the oldest left.
    EXPECT_EQ(name(inv().oldestDeletableFile(false, 0, all)), "R1");
    // 7200 seconds make R1 count as inserted at 11:00, which is later than P1 at 10:00.
    EXPECT_EQ(name(inv().oldestDeletableFile(false, 7200, all)), "P1") << "rain gets the extra seconds";
    // With true the kept files join the choice, and K1 at 5:00 comes before R1. L1 is older still
    // but waits as long as another file can go.
    EXPECT_EQ(name(inv().oldestDeletableFile(true, 0, all)), "K1");
    std::uint8_t only_rhi[40] = {};
    only_rhi[PROD_RHI - 1] = 1;
    EXPECT_EQ(name(inv().oldestDeletableFile(false, 0, only_rhi)), "");

    // In use or last-resort: the last-resort file only when nothing else.
    const std::string p = key12("P"), r = key12("R");
    ymds_time any = at(0, 0);
    any.iyear = 10000;
    inv().findProductFile(PROD_RAIN1, r.c_str(), &any, -1, nullptr).record()->in_use = 1;
    // The exact product time is needed here, because the header P also holds K1 and L1.
    ProductInvFile p1 = inv().findProductFile(PROD_PPI, p.c_str(), &ppi.time, -1, nullptr);
    p1.record()->in_use = 1;
    EXPECT_EQ(name(inv().oldestDeletableFile(false, 0, all)), "L1");
}

TEST_F(ProductInv, SendMarking) {
    // Three devices, each given by its type and its key interval in seconds: device 0 groups its
    // sends by 600 seconds. The last argument is the queue length of 2 that device 1 is tested
    // against.
    recreate({{2, 600}, {7, 0}, {2, 0}}, 2);
    status_code st = 0;
    const std::string name = key12("PPI_A");
    ProductInvHeader h = inv().insertProductHeader1(PROD_PPI, name.c_str(), &st);
    ASSERT_EQ(h.numberOfDevices(), 3u);
    // A device has four words of site bits, and bit n of the first word stands for site n. ALPHA
    // is site 1, so bit 1 is set. Device 2 gets no bits, and its send state must stay SEND_NONE
    // until it is made active.
    const std::uint32_t alpha[4] = {1u << 1, 0, 0, 0};
    h.setDeviceBits(0, alpha);
    h.setDeviceBits(1, alpha);
    h.setDevicePending(0);  // the output process still waits on its first key

    // A child of another process waits for device 0's flag.
    const int pid = nalo_test::fork_child([] {
        // Blocks until the insert in the parent process sets the flag. The child then exits with
        // 0, which the parent collects after the insert.
        wait_output_device_flag(0);
        return 0;
    });
    ProductInvFile a = insert(product{.time = at(10, 0)}, "A", &st, false, at(10, 3));
    EXPECT_EQ(nalo_test::wait_child(pid), 0) << "the device's flag woke the child";
    EXPECT_EQ(a.record()->send_state[0], SEND_PENDING);
    h = inv().findProductHeader(PROD_PPI, name.c_str(), nullptr);
    // The key comes from the insert time, not the product time. 10:03 is second 36180, which
    // rounds down to 36000 in steps of 600, and this becomes the header's pending position for
    // device 0.
    EXPECT_EQ(h.pendingPosition(0),
              static_cast<std::int32_t>(nalo::ProductInventory::timeKey(&a.record()->insert_time, 600)));
    EXPECT_EQ(a.record()->send_state[2], SEND_NONE) << "no site bit";

    ProductInvFile b = insert(product{.time = at(10, 5)}, "B", &st, false, at(10, 8));
    // 10:08 is second 36480 and also rounds down to 36000. While that key is pending a second
    // product under it is not sent, so B is skipped.
    EXPECT_EQ(b.record()->send_state[0], SEND_SKIPPED) << "the same 600-second key while pending";

    // Device 1 (type 7, queue of 2): only the newest two of the site stay.
    insert(product{.time = at(10, 10)}, "C", &st, false, at(10, 12));
    const ymds_time ten = at(10, 0);
    a = inv().findProductFile(PROD_PPI, name.c_str(), &ten, 1, nullptr);
    ASSERT_TRUE(a.isValid());
    // A, B and C are all products of site 1. With a queue of 2, the arrival of C pushes out the
    // oldest, A.
    EXPECT_EQ(a.record()->send_state[1], SEND_SKIPPED);
    // Active device: marked, and the active bit clears.
    h = inv().findProductHeader(PROD_PPI, name.c_str(), nullptr);
    // An active device receives the next product even without site bits, and only once: marking D
    // uses the active bit up.
    h.setDeviceActive(2);
    ProductInvFile d = insert(product{.time = at(10, 20)}, "D", &st, false, at(10, 20));
    EXPECT_EQ(d.record()->send_state[2], SEND_PENDING);
    h = inv().findProductHeader(PROD_PPI, name.c_str(), nullptr);
    EXPECT_FALSE(h.isDeviceActive(2));
    // The options word at 6,020 stops all automatic sends.
    setup_layout::write_field<std::uint32_t>(products_base(), 6144 * 1 + 6020, 1);
    ProductInvFile e = insert(product{.time = at(10, 30)}, "E", &st, false, at(10, 30));
    // Device 1 has the bit of this site, so without the options word E would be marked as the
    // earlier products were.
    EXPECT_EQ(e.record()->send_state[1], SEND_NONE);

    // Cancelling has two parts: it clears the device's site bits in the header, which stops later
    // products, and its send states in the records, which withdraws those already marked.
    inv().cancelSendsForDevice(1);
    h = inv().findProductHeader(PROD_PPI, name.c_str(), nullptr);
    EXPECT_FALSE(h.anyDeviceBits(1));
    // iterateForwardsAll goes on from one header to the next, where iterateForwards stops at the
    // end of the name.
    for (ProductInvFile f = inv().firstProductFile(); f.isValid(); inv().iterateForwardsAll(f))
        EXPECT_EQ(f.record()->send_state[1], SEND_NONE);
    EXPECT_TRUE(h.anyDeviceBits(0)) << "other devices keep theirs";
}

TEST_F(ProductInv, TimeKeysAndNames) {
    ymds_time t = at(10, 3, 17, 9);
    const std::uint32_t key = nalo::ProductInventory::timeKey(&t, 600);
    // 10:03:17 is second 36197, rounded down to 36000. Seconds take 17 bits, enough for 86399; the
    // day starts at bit 17, the month at 22 and the year at 26. Six bits are left for the year in
    // 32, so 2026 is kept as 2026 mod 64 = 42 and keys repeat after 64 years.
    EXPECT_EQ(key, (9u << 17) | 36000u | (6u << 22) | (2026u << 26));
    // An interval of 0 means no rounding: the low 17 bits hold the exact second.
    EXPECT_EQ(nalo::ProductInventory::timeKey(&t, 0) & 0x1FFFF, t.isec);
    // Names have 12 characters, so a zero byte inside them counts as a bad character and not as
    // the end. In the last case the literal is split because B and C are hexadecimal digits and
    // would otherwise be read as part of the escape.
    struct {
        const char* name;
        bool valid;
    } names[] = {{"ABC         ", true}, {" ABC        ", false}, {"ABC\0        ", false}, {"A~~~~~~~~~~~", true},
                 {"\x7f" "BC         ", false}};
    for (auto& c : names) EXPECT_EQ(nalo::ProductInventory::isValidName(c.name), c.valid) << c.name;
}

// ---- archive lists -------------------------------------------------------------------

struct entry {
    std::uint16_t type;
    const char* name;
    ymds_time time;
    std::uint8_t site;
    // Bit 2 is the disk mark that archive_clear_product takes away; the remaining bits must
    // survive it.
    std::uint16_t flags;
};

// Builds a list in memory: head words, slot numbers from byte 388, then entries of 164 bytes. For
// capacity 8 the entries start at 4 * 8 + 388 = 420 and the list is 1732 bytes long. There must be
// no more entries than the capacity, and names may have at most 12 characters.
std::vector<unsigned char> archive_list(const std::vector<entry>& entries, std::uint32_t capacity = 8) {
    const std::uint32_t offset = 4 * capacity + 388;
    std::vector<unsigned char> l(offset + 164 * capacity, 0);
    setup_layout::write_field<std::uint32_t>(l.data(), 0, static_cast<std::uint32_t>(l.size()));
    setup_layout::write_field<std::uint32_t>(l.data(), 4, offset);
    setup_layout::write_field<std::uint32_t>(l.data(), 40, 1);
    setup_layout::write_field<std::uint32_t>(l.data(), 100, static_cast<std::uint32_t>(entries.size()));
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        // The first entry goes to slot 7, the second to slot 6 and so on, so code that read
        // entries in storage order and ignored the slot numbers would give wrong answers.
        const std::uint32_t slot = capacity - 1 - i;  // slots need not follow the order
        setup_layout::write_field<std::uint32_t>(l.data(), 388 + 4 * i, slot);
        unsigned char* e = l.data() + offset + 164 * slot;
        e[4] = entries[i].site;
        std::memset(e + 8, ' ', 12);
        std::memcpy(e + 8, entries[i].name, std::strlen(entries[i].name));
        setup_layout::write_field<ymds_time>(e, 20, entries[i].time);
        setup_layout::write_field<std::uint16_t>(e, 44, entries[i].type);
        setup_layout::write_field<std::uint16_t>(e, 46, entries[i].flags);
    }
    return l;
}

// i counts from 0 in list order. The slot number is followed without a range check, so the list's
// head and slot words must be intact when this is called.
std::uint16_t entry_flags(const std::vector<unsigned char>& l, std::uint32_t i) {
    const std::uint32_t offset = setup_layout::read_field<std::uint32_t>(l.data(), 4);
    const std::uint32_t slot = setup_layout::read_field<std::uint32_t>(l.data(), 388 + 4 * i);
    return setup_layout::read_field<std::uint16_t>(l.data(), offset + 164 * slot + 46);
}

TEST(ArchiveLists, FindWalksTheOrder) {
    const auto list = archive_list({{1, "A", at(11, 0), 2, 2},
                                    {1, "A", at(11, 0), 1, 2},
                                    {1, "A", at(10, 0), 3, 2},
                                    {1, "B", at(9, 0), 1, 2},
                                    {3, "A", at(9, 0), 1, 2}});
    const ymds_time t11 = at(11, 0), t10 = at(10, 0), t12 = at(12, 0), t1030 = at(10, 30);
    // A match returns its position from 1; otherwise the result is minus the number of entries
    // that sort before the key. Type and name ascend, while time and site descend, so A at 10:30
    // falls after the two 11:00 entries and gives -2. A null time is left out of the comparison:
    // site 3 then sorts before the first A entry, of site 2, and gives 0.
    struct {
        std::uint32_t type;
        const char* name;
        const ymds_time* time;
        std::int32_t site;
        std::int32_t expected;
    } cases[] = {
        {1, "A", &t11, 2, 1},  {1, "A", &t11, 1, 2},  {1, "A", &t10, 3, 3},   {1, "A", nullptr, 3, 0},
        {1, "B", &t10, 1, -3}, {1, "A", &t12, 1, 0},  {1, "A", &t1030, 1, -2}, {1, "A", &t11, 0, -2},
        {2, "A", &t10, 1, -4}, {3, "A", nullptr, 1, 5}, {4, "A", nullptr, 1, -5}, {1, "AA", &t11, 1, -3},
    };
    for (auto& c : cases)
        EXPECT_EQ(find_archive_product(list.data(), 0, c.type, c.name, c.time, c.site), c.expected)
            << c.type << " " << c.name << " " << c.site;
    // 0 is also the answer for an empty list, so it means nothing sorts before the key and not
    // that an error occurred.
    EXPECT_EQ(find_archive_product(archive_list({}).data(), 0, 1, "A", nullptr, 1), 0);

    auto by_position = list;
    // With word 120 set, the position argument is used and the key ignored, which is why a key
    // that is not in the list is passed. Positions 1 and 5 come back as they are; 0 and 6 lie
    // outside the five entries and give -5.
    setup_layout::write_field<std::uint32_t>(by_position.data(), 120, 1);
    for (auto [p, expected] : {std::pair{0, -5}, {1, 1}, {5, 5}, {6, -5}})
        EXPECT_EQ(find_archive_product(by_position.data(), p, 9, "Z", nullptr, 0), expected) << p;
}

TEST(ArchiveLists, ClearTakesTheDiskMarkOfTheProductOnly) {
    // The second entry differs from the record in site and the third in time. Only the first
    // matches on the whole key, and its flags go from 3 to 1: the disk mark goes and the other bit
    // stays.
    auto list = archive_list({{1, "A", at(11, 0), 2, 3}, {1, "A", at(11, 0), 1, 2}, {1, "A", at(10, 0), 2, 2}});
    product_file_record r{};
    r.iptype = 1;
    std::memcpy(r.spname, "A           ", 12);
    r.product_time = at(11, 0);
    r.isite_num = 2;
    archive_clear_product(list.data(), &r);
    EXPECT_EQ(entry_flags(list, 0), 1u);
    EXPECT_EQ(entry_flags(list, 1), 2u);
    EXPECT_EQ(entry_flags(list, 2), 2u);

    auto unsearched = archive_list({{1, "A", at(11, 0), 2, 2}});
    setup_layout::write_field<std::uint32_t>(unsearched.data(), 40, 0);
    archive_clear_product(unsearched.data(), &r);
    EXPECT_EQ(entry_flags(unsearched, 0), 2u) << "a list with word 40 clear is left alone";

    // Corrupt head words: reported, nothing read or written past the list.
    auto bad = archive_list({{1, "A", at(11, 0), 2, 2}});
    // Nine entries in a list with room for eight. The clear must leave the flags alone and the
    // search must answer 0.
    setup_layout::write_field<std::uint32_t>(bad.data(), 100, 9);
    nalo_test::ReportCapture reports;
    archive_clear_product(bad.data(), &r);
    EXPECT_EQ(find_archive_product(bad.data(), 0, 1, "A", nullptr, 2), 0);
    EXPECT_EQ(entry_flags(bad, 0), 2u);
    setup_layout::write_field<std::uint32_t>(bad.data(), 100, 1);
    // The count is valid again and the slot number is now the bad word. No flags are read after
    // this, because entry_flags would follow the same slot number past the end of the list.
    setup_layout::write_field<std::uint32_t>(bad.data(), 388, 1000);
    archive_clear_product(bad.data(), &r);
    EXPECT_GE(reports.of_number(PROD_INV_BAD_INDEX).size(), 2u);
}

TEST_F(ProductInv, DeletingAFileClearsItsArchiveEntries) {
    product p{.site = "BETA"};
    ProductInvFile f = insert(p, "ARCH");
    unsigned char* list = archive_area(0);
    ASSERT_NE(list, nullptr);
    setup_layout::write_field<std::uint32_t>(list, 40, 1);
    setup_layout::write_field<std::uint32_t>(list, 100, 1);
    // Order position 0 already has a slot number in the shared list. The entry is filled in at
    // that slot so that the clear finds it by the same route.
    unsigned char* e = archive_entries(list) + 164 * setup_layout::read_field<std::uint32_t>(list, 388);
    // Site 2 is BETA. Together with the name, time and type below it makes up the whole key; an
    // entry that differed in one of them would keep its disk mark.
    e[4] = 2;
    std::memcpy(e + 8, f.record()->spname, 12);
    setup_layout::write_field<ymds_time>(e, 20, p.time);
    setup_layout::write_field<std::uint16_t>(e, 44, PROD_PPI);
    setup_layout::write_field<std::uint16_t>(e, 46, 0x0002);
    EXPECT_EQ(inv().deleteProductFile(f, PROD_INV_SEM), STATUS_OK);
    EXPECT_FALSE(sem_is_held(PROD_INV_SEM)) << "the given lock is released";
    EXPECT_FALSE(sem_is_held(ARCHIVE_SEM));
    EXPECT_EQ(setup_layout::read_field<std::uint16_t>(e, 46), 0u);
    // The delete gave up the lock, so it is taken again to leave the test in the state in which
    // the fixture started it.
    lock_sem(PROD_INV_SEM);
}

}  // namespace

namespace {

// Call-backs of the next test: the insert call-back deletes the oldest
// file of an earlier header, which shifts the new file's position.
std::vector<std::string> g_seen_by_file_callback;

void delete_first_file(const void*) {
    auto& inv = nalo::ProductInventory::instance();
    nalo::ProductInvFile first = inv.firstProductFile();
    // The type test keeps the call-back from deleting the new CAPPI file itself. 0xFFFF leaves the
    // lock held, since this runs in the middle of an insert that still needs it.
    if (first.isValid() && first.productType() == PROD_PPI) inv.deleteProductFile(first, 0xFFFF);
}

void remember_file(const nalo::ProductInvFile& f) {
    g_seen_by_file_callback.emplace_back(f.isValid() ? f.record()->file_name : "(invalid)");
}

TEST_F(ProductInv, CallBacksThatShiftPositionsDoNotMisnameTheNewFile) {
    insert(product{.type = PROD_PPI, .name = "EARLY"}, "EARLY");
    g_seen_by_file_callback.clear();
    inv().setInsertCallback(delete_first_file);
    inv().setFileCallback(remember_file);
    status_code st = 0;
    ProductInvFile f = insert(product{.type = PROD_CAPPI, .name = "LATER"}, "LATER", &st);
    // The call-backs belong to the inventory and not to this test, so they are removed before the
    // first ASSERT, which could otherwise end the test and leave them set.
    inv().setInsertCallback(nullptr);
    inv().setFileCallback(nullptr);
    ASSERT_TRUE(f.isValid());
    // LATER goes in at position 2, behind the PPI file, and moves to 1 when the insert call-back
    // deletes EARLY. Both the returned handle and the one given to the file call-back must follow
    // the move; one that still held 2 would point past the last file.
    EXPECT_EQ(f.index1(), 1u) << "one file before it went";
    EXPECT_EQ(std::string(f.record()->file_name), "LATER");
    EXPECT_EQ(g_seen_by_file_callback, std::vector<std::string>{"LATER"}) << "CAPPI is a list type";
    check_invariants();
}

}  // namespace

#include "tests/support/product_fixture.h"

namespace {

// Whole product files from the fixture generator: the record takes their
// own headers, and the delete removes the file.
TEST_F(ProductInv, ProductFilesFromTheGenerator) {
    for (int type : {PROD_PPI, PROD_RAIN1, PROD_CAPPI}) {
        product_fixture::options o;
        o.type = type;
        auto bytes = product_fixture::make_product(o);
        ASSERT_GE(bytes.size(), 640u);
        std::memcpy(bytes.data() + 74, "GENERATED   ", 12);  // a configuration name the inventory takes
        const std::string file = "GEN" + std::to_string(type);
        // The file is written before the insert, so the deletes at the end have something real to
        // remove.
        FILE* out = std::fopen((dir_ + file).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        const ymds_time inserted = at(12, 0);
        status_code st = 0;
        ProductInvFile f = inv().insertProductFile(bytes.data(), file.c_str(), &inserted, &st, false);
        ASSERT_EQ(st, STATUS_OK) << type;
        const product_file_record* r = f.record();
        EXPECT_EQ(r->iptype, static_cast<std::uint32_t>(type));
        // The size is read from the product's own word at byte 4, so the check follows the
        // generator and needs no fixed number.
        EXPECT_EQ(r->size, setup_layout::read_field<std::uint32_t>(bytes.data(), 4));
        EXPECT_EQ(r->product_time.isec, static_cast<std::uint32_t>(o.second));
        EXPECT_EQ(std::memcmp(r->spname, bytes.data() + 74, 12), 0);
    }
    check_invariants();
    // The first file is fetched anew each time, because a delete invalidates the handle and moves
    // the later files down. The loop ends when the inventory is empty.
    for (ProductInvFile f = inv().firstProductFile(); f.isValid(); f = inv().firstProductFile())
        ASSERT_EQ(inv().deleteProductFile(f, 0xFFFF), STATUS_OK);
    for (int type : {PROD_PPI, PROD_RAIN1, PROD_CAPPI}) EXPECT_FALSE(exists("GEN" + std::to_string(type)));
}

}  // namespace

#include "shared_state/status_area.h"

namespace {

// The site summary walks the real inventory: a CRITICAL status product of
// a checked site makes the summary a fault naming that site.
TEST_F(ProductInv, SiteSummaryReadsTheInventory) {
    using namespace setup_layout;
    unsigned char* table = share_site_table();
    // The table is indexed by the site number itself, so entry 2 is BETA. The mark makes it a
    // checked site, without which its status product would not count in the summary.
    table[SITE_SITES + SITE_LIST_SIZE * 2 + SITE_LIST_LCHECKED] = 1;  // BETA
    product status{.type = PROD_STAT, .name = "STATUS", .site = "BETA"};
    auto h = status.header();
    // The 12 bytes at 86 are the field that other products use for their task name. In a status
    // product the summary reads the level from it.
    std::memcpy(h.data() + 86, "CRITICAL    ", 12);
    const ymds_time inserted = at(12, 0);
    status_code st = 0;
    touch("STAT1");
    inv().insertProductFile(h.data(), "STAT1", &inserted, &st, false);
    ASSERT_EQ(st, STATUS_OK);
    unlock_sem(PROD_INV_SEM);
    // Starts at -1 so that the 2 must come from the summary.
    std::int32_t site = -1;
    EXPECT_EQ(site_status_summary(&site), STATUS_LEVEL_FAULT);
    EXPECT_EQ(site, 2);
    lock_sem(PROD_INV_SEM);
}

}  // namespace
