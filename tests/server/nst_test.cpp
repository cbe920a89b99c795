// "NST UPDATE" over STATUS products put into the real product inventory:
// the first file of each site in inventory order fills its entry, checked
// sites get their flag bits, and the attention byte decides the bit of a
// checked site that has not reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/site_setup.h"
#include "server/handle_nst.h"
#include "server/server.h"
#include "services/sem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"
#include "tests/support/handler_fixture.h"

namespace {

constexpr std::size_t HDR = 640;

struct product {
    std::uint16_t type;
    const char* config;
    const char* site;
    std::uint32_t second;  // of 2024-03-17
    std::uint16_t flags;
    const char* task;
    std::uint32_t size;
    std::uint16_t data_type;
};

std::string text_of(const std::uint32_t* words, int bytes) {
    char t[64] = {};
    words_to_bytes(t, words, bytes);
    return std::string(t, strnlen(t, static_cast<std::size_t>(bytes)));
}

class Nst : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        if (HasFatalFailure()) return;
        // 1 ALPHA, 2 BRAVO, 4 DELTA and 5 ECHO checked; 3 CHARLIE and
        // 6 FOXTROT not.
        auto* sites = reinterpret_cast<site_setup*>(share_site_table());
        const char* names[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT"};
        for (int s = 1; s <= 6; ++s) {
            std::memset(&sites->sites[s], 0, sizeof sites->sites[s]);
            std::memcpy(sites->sites[s].site_name16, names[s - 1], std::strlen(names[s - 1]));
            sites->sites[s].lChecked = (s == 3 || s == 6) ? 0 : 1;
        }
        // The inventory keeps its own copy of the site table.
        nalo::ProductInventory::instance().setSiteTable(sites);
    }
    void TearDown() override {
        for (unsigned n : {4u, 5u, 7u, 10u}) EXPECT_FALSE(lock_taken(n)) << "lock " << n;
        HandlerTest::TearDown();
    }
    nalo::ProductInvFile insert(const product& p) {
        unsigned char h[HDR] = {};
        std::memcpy(h + 4, &p.size, 4);
        std::memcpy(h + 24, &p.type, 2);
        ymds_time t{p.second, 0, 2024, 3, 17};
        std::memcpy(h + 44, &t, sizeof t);
        std::memset(h + 74, ' ', 12);
        std::memcpy(h + 74, p.config, std::strlen(p.config));
        std::memset(h + 86, ' ', 12);
        std::memcpy(h + 86, p.task, std::strlen(p.task));
        std::memcpy(h + 98, &p.flags, 2);
        std::memcpy(h + 142, &p.data_type, 2);
        std::memset(h + 422, ' ', 16);
        std::memcpy(h + 422, p.site, std::strlen(p.site));
        const std::string file = "F" + std::to_string(++files_);
        status_code st = 0;
        lock_sem(PROD_INV_SEM);
        nalo::ProductInvFile f = nalo::ProductInventory::instance().insertNewProductFile(h, file.c_str(), &t, &st);
        unlock_sem(PROD_INV_SEM);
        EXPECT_EQ(st, STATUS_OK) << p.config << " " << p.site;
        return f;
    }
    std::vector<product_entry> table() {
        clear_sent();
        route("NST UPDATE", "NSTR");
        EXPECT_EQ(sent().size(), 1u);
        if (sent().empty()) return {};
        EXPECT_EQ(sent()[0].text, "NSTR 9.00.0");
        EXPECT_EQ(sent()[0].payload.size(), 14848u);
        std::vector<product_entry> t(NST_SITES);
        std::memcpy(t.data(), sent()[0].payload.data(), std::min<std::size_t>(sent()[0].payload.size(), 14848));
        return t;
    }
    // The fixture inventory: two sites with two products each (one site's
    // under two names), an unchecked site's product, one whose site
    // number lies beyond the table, and other types on both sides.
    void fill() {
        insert({1, "PPIA", "ALPHA", 500, 0, "VOL", 9000, 2});
        insert({20, "NET", "ALPHA", 200, 0x0000, "CRITICAL", 5000, 7});
        insert({20, "NET", "ALPHA", 100, 0x0001, "FAULT", 5100, 7});
        insert({20, "NET", "ALPHA", 90, 0x0001, "OLD", 5200, 7});
        insert({20, "AAA", "BRAVO", 50, 0x0008, "FAULT", 4000, 3});
        insert({20, "NET", "BRAVO", 300, 0x0000, "NEWER", 4100, 3});
        insert({20, "NET", "CHARLIE", 150, 0x0201, "OTHER", 3000, 1});
        nalo::ProductInvFile far = insert({20, "NET", "ECHO", 120, 0, "FAR", 2000, 1});
        lock_sem(PROD_INV_SEM);
        far.record()->isite_num = 130;
        unlock_sem(PROD_INV_SEM);
        insert({21, "LINE", "DELTA", 10, 0, "LATER", 1000, 1});
    }
    int files_ = 0;
};

TEST_F(Nst, EntriesComeFromTheFirstStatusProductOfEachSite) {
    fill();
    const std::vector<product_entry> t = table();
    ASSERT_EQ(t.size(), 128u);

    const product_entry& alpha = t[1];
    EXPECT_EQ(alpha.size, 5000u);
    EXPECT_EQ(text_of(alpha.config_name, 16), "NET");
    EXPECT_EQ(alpha.product_type, 20u);
    EXPECT_EQ(alpha.flags, NST_CHECKED) << "the record's flags with the checked bit";
    EXPECT_EQ(alpha.site, 1u);
    EXPECT_EQ(text_of(alpha.task_name, 16), "CRITICAL");
    EXPECT_EQ(text_of(alpha.summary, 28), " ");
    EXPECT_EQ(alpha.data_type, 7u);
    EXPECT_EQ(alpha.x_size | alpha.y_size | alpha.x_scale | alpha.send_state, 0u);
    EXPECT_EQ(alpha.time.iyear, 2024);
    EXPECT_EQ(alpha.time.imon, 3);
    EXPECT_EQ(alpha.time.iday, 17);
    EXPECT_EQ(alpha.time.isec, 200) << "the newest of the name";
    // The texts are NUL-padded to their fields.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&alpha);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 4), 16), std::string("NET\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 48), 28), std::string(" \0", 2) + std::string(26, '\0'));

    // BRAVO: the name first in inventory order gives its entry, though
    // another name holds a newer product.
    EXPECT_EQ(text_of(t[2].config_name, 16), "AAA");
    EXPECT_EQ(t[2].time.isec, 50);
    EXPECT_EQ(t[2].flags, 0x0008u | NST_CHECKED);
    EXPECT_EQ(t[2].size, 4000u);
    EXPECT_EQ(text_of(t[2].task_name, 16), "FAULT");
    // CHARLIE is not checked: its record's flags alone.
    EXPECT_EQ(t[3].flags, 0x0201u);
    EXPECT_EQ(t[3].size, 3000u);
    EXPECT_EQ(t[3].site, 3u);
    // DELTA (checked) has only a later type, ECHO's product is of a site
    // beyond the table: neither has reported.
    for (int s : {4, 5}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(t[s].size, 1u);
        EXPECT_EQ(t[s].flags, NST_CHECKED | NST_NO_REPORT);
        EXPECT_EQ(t[s].time.iyear, 0);
        EXPECT_EQ(t[s].product_type, 0u);
        EXPECT_EQ(t[s].site, static_cast<std::uint32_t>(s));
    }
    // Every other entry is zero but its site number.
    for (int s = 0; s < NST_SITES; ++s) {
        if (s >= 1 && s <= 5) continue;
        product_entry expect{};
        expect.site = static_cast<std::uint32_t>(s);
        EXPECT_EQ(std::memcmp(&t[s], &expect, sizeof expect), 0) << "site " << s;
    }
}

TEST_F(Nst, TheAttentionByteMarksCheckedSitesWithoutReport) {
    fill();
    share_status_area()[status_layout::ATTENTION] = 1;
    const std::vector<product_entry> t = table();
    ASSERT_EQ(t.size(), 128u);
    EXPECT_EQ(t[4].flags, NST_CHECKED | NST_NO_REPORT_ATTENTION);
    EXPECT_EQ(t[4].flags, 0x600u);
    EXPECT_EQ(t[4].size, 1u);
    EXPECT_EQ(t[1].flags, NST_CHECKED) << "a site that reported keeps its flags";
    EXPECT_EQ(t[6].flags, 0u) << "an unchecked site gets no bits";
}

TEST_F(Nst, AnEmptyInventoryAndTheSubCommands) {
    std::vector<product_entry> t = table();
    ASSERT_EQ(t.size(), 128u);
    EXPECT_EQ(t[1].size, 1u);
    EXPECT_EQ(t[1].flags, 0x401u);
    EXPECT_EQ(t[3].flags, 0u);
    EXPECT_EQ(t[3].size, 0u);
    EXPECT_EQ(t[127].site, 127u);

    // The payload is not examined.
    const std::uint32_t junk[3] = {1, 2, 3};
    clear_sent();
    route("NST UPDATE", "NSTR", junk, 12);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].payload.size(), 14848u);

    clear_sent();
    route("NST", "NSTR");
    route("NST LIST", "NSTR");
    route("NST UPDATE", "");
    EXPECT_TRUE(sent().empty());
}

}  // namespace
