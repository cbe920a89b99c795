// The site summary over STATUS products of several sites and times put
// into the real product inventory of a created shared set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "services/sem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/product_types.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"

namespace {

using namespace setup_layout;

constexpr std::size_t HDR = 640;

struct status_product {
    const char* config;  // configuration name
    const char* site;
    std::uint32_t second;  // of 2024-03-17
    std::uint16_t flags;
    const char* task;
};

class SiteSummaryInventory : public IpcKeysTest {
protected:
    // Sites 1 ALPHA, 2 BRAVO, 3 CHARLIE checked; 4 DELTA in the table but
    // not checked.
    void map(std::uint8_t scheme, std::uint8_t attention = 0) {
        nalo_test::add_shared_keys(keys);
        std::vector<unsigned char> setup(NALO_SETUP_SIZE, 0);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 40);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 20);
        setup[MISC_OFFSET + MISC_IWINDOW_FAULT_SCHEME] = scheme;
        const char* names[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA"};
        for (int s = 1; s <= 4; ++s) {
            // Entries are indexed by site number, so entry 0 stays empty and the names array is
            // read one lower.
            unsigned char* e = setup.data() + SITE_OFFSET + SITE_SITES + SITE_LIST_SIZE * s;
            std::memcpy(e + SITE_LIST_NAME16, names[s - 1], std::strlen(names[s - 1]));
            e[SITE_LIST_LCHECKED] = s <= 3 ? 1 : 0;
        }
        ASSERT_EQ(share_map(setup.data()), STATUS_OK);
        // The attention byte lies in the status area, which exists only once the set is mapped;
        // the scheme belongs to the setup and had to be written before.
        share_status_area()[status_layout::ATTENTION] = attention;
        // Set last, so that after a failed mapping TearDown does not try to remove a set that was
        // never made.
        mapped_ = true;
    }
    void TearDown() override {
        if (mapped_) nalo_test::remove_shared_set();
        IpcKeysTest::TearDown();
    }
    // The strings are copied without a length check: configuration and task names may have 12
    // characters, site names 16.
    void insert(const status_product& p, std::uint32_t type = PROD_STAT) {
        unsigned char h[HDR] = {};
        write_field<std::uint32_t>(h, 4, HDR);
        write_field<std::uint16_t>(h, 24, static_cast<std::uint16_t>(type));
        ymds_time t{p.second, 0, 2024, 3, 17};
        std::memcpy(h + 44, &t, sizeof t);
        // Names in the header are padded with blanks and carry no terminator, so the field is
        // blanked before the name is copied over it.
        std::memset(h + 74, ' ', 12);
        std::memcpy(h + 74, p.config, std::strlen(p.config));
        std::memset(h + 86, ' ', 12);
        std::memcpy(h + 86, p.task, std::strlen(p.task));
        write_field<std::uint16_t>(h, 98, p.flags);
        std::memset(h + 422, ' ', 16);
        std::memcpy(h + 422, p.site, std::strlen(p.site));
        // A running number gives each product its own file name.
        const std::string file = "F" + std::to_string(++files_);
        status_code st = 0;
        lock_sem(PROD_INV_SEM);
        nalo::ProductInventory::instance().insertNewProductFile(h, file.c_str(), &t, &st);
        unlock_sem(PROD_INV_SEM);
        // Checked after the unlock, because a failed assertion returns at once and would otherwise
        // leave the lock held.
        ASSERT_EQ(st, STATUS_OK) << p.config << " " << p.site;
    }
    bool mapped_ = false;
    int files_ = 0;
};

// Each site's newest STATUS record decides, whichever configuration name
// it came under; a site without one keeps its start level.
const status_product k_products[] = {
    {"AAA", "ALPHA", 3600, 0, "CRITICAL"},   // old: overridden by the newer OK
    {"ZZZ", "ALPHA", 7200, 0x0001, "CRITICAL"},
    {"AAA", "BRAVO", 7200, 0, "FAULT A"},
    {"ZZZ", "BRAVO", 3600, 0, "CRITICAL"},   // older than the fault
    {"AAA", "CHARLIE", 100, 0x0200, "x"},
    {"MMM", "DELTA", 9000, 0, "CRITICAL"},   // not checked: not counted
};

TEST_F(SiteSummaryInventory, WorstSiteSchemeOverTheInventory) {
    map(0);
    std::int32_t site = 7;
    EXPECT_EQ(site_status_summary(&site), 0);
    EXPECT_EQ(site, -1) << "an empty inventory: all sites normal";

    for (const status_product& p : k_products) insert(p);
    // Newer than CHARLIE's STATUS record and CRITICAL, so it would raise the result if the product
    // type were ignored.
    insert({"AAA", "CHARLIE", 50000, 0, "CRITICAL"}, PROD_PPI);  // not a STATUS product
    // ALPHA's newest record has flag 0x0001 and counts as 0 in spite of its task name, BRAVO's
    // gives 1 and CHARLIE's 2, so the worst is 2.
    EXPECT_EQ(site_status_summary(&site), STATUS_LEVEL_ATTENTION);
    EXPECT_EQ(site, 3) << "CHARLIE's 0x0200";

    // 8000 is later than ALPHA's 7200, and without flags the task name decides, which gives the
    // fault level.
    insert({"QQQ", "ALPHA", 8000, 0, "CRITICAL"});
    EXPECT_EQ(site_status_summary(&site), STATUS_LEVEL_FAULT);
    EXPECT_EQ(site, 1) << "ALPHA's newest now CRITICAL";
    int pid = 0;
    EXPECT_EQ(read_sem(PROD_INV_SEM, &pid), 0) << "lock 4 released";
}

TEST_F(SiteSummaryInventory, BestSiteSchemeAndAttention) {
    // Scheme 1 reports the best site. The attention byte raises the start level only of sites
    // without a record, and all three checked sites have one.
    map(1, 1);
    for (const status_product& p : k_products) insert(p);
    std::int32_t site = 7;
    EXPECT_EQ(site_status_summary(&site), STATUS_LEVEL_NORMAL);
    EXPECT_EQ(site, 1) << "ALPHA's newest is OK";

    insert({"QQQ", "ALPHA", 8000, 0, "FAULT"});
    EXPECT_EQ(site_status_summary(&site), STATUS_LEVEL_WARNING);
    EXPECT_EQ(site, 1) << "ALPHA 1, BRAVO 1, CHARLIE 2: the lowest site wins the tie";
}

}  // namespace
