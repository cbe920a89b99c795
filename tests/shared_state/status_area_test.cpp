// Change counters across processes, the fault bytes, the system status over
// the live shared state and over a STATUS body, and the site summary over
// a small inventory of STATUS file records.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "config/setup_layout.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"

namespace {

using namespace setup_layout;


// A created shared set with the stand-in's healthy processes (slots 1, 2,
// 3, 6 running, 11 commanded).
class StatusArea : public IpcKeysTest {
protected:
    void SetUp() override {
        nalo_test::add_shared_keys(keys);
        std::vector<unsigned char> setup(NALO_SETUP_SIZE, 0);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 10);
        ASSERT_EQ(share_map(setup.data()), STATUS_OK);
        healthy();
        poll_change_counters(0xFFFFFFFFu);  // this process's copy starts from what is there
    }
    // Also used between the rows of a table test to undo the changes of the row before.
    void healthy() {
        // The first field is nonzero for a process that is commanded, the second is its state.
        for (int slot : {1, 2, 3, 6, 11}) *share_process_slot(slot) = {1, PROCESS_RUNNING, 0};
        set_critical_fault(0);
        set_warning_fault(0);
        write_field<std::uint32_t>(share_device_status(), 0, 0);
    }
    void TearDown() override {
        nalo_test::remove_shared_set();
        IpcKeysTest::TearDown();
    }
    // The tables below use 0 for radar operation and 2 for analysis.
    void set_mode(std::uint16_t mode) { write_field<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD, mode); }
    // Writes straight into the mapped site table, so it works only after SetUp. The name field is
    // cleared first, so a shorter name leaves no remains of a longer one; the name must fit the
    // field.
    void add_site(int site, const char* name, bool checked) {
        unsigned char* e = share_site_table() + SITE_SITES + SITE_LIST_SIZE * site;
        std::memset(e + SITE_LIST_NAME16, 0, SITE_LIST_NAME16_SIZE);
        std::memcpy(e + SITE_LIST_NAME16, name, std::strlen(name));
        e[SITE_LIST_LCHECKED] = checked ? 1 : 0;
    }
};

TEST_F(StatusArea, PollReportsEachBumpOnceAndOnlyForItsMask) {
    EXPECT_EQ(poll_change_counters(0), 0u);
    bump_change_counters(2);
    // A poll must not mark counters outside its mask as seen, or the next line would miss this
    // bump.
    EXPECT_EQ(poll_change_counters(4), 0u) << "counter 1 is not in the mask";
    EXPECT_EQ(poll_change_counters(2), 2u);
    EXPECT_EQ(poll_change_counters(2), 0u) << "seen already";
    // Bits 0 and 31, the two ends of the mask.
    bump_change_counters(0x80000001u);
    EXPECT_EQ(poll_change_counters(0xFFFFFFFFu), 0x80000001u) << "counters above 11 are polled too";
}

TEST_F(StatusArea, CounterWrapsAfter65536Bumps) {
    // 1024 is bit 10. The counters hold 16 bits and a change is noticed by comparing with the
    // remembered value, so a full round looks like no bump at all.
    for (int i = 0; i < 65536; ++i) bump_change_counters(1024);
    EXPECT_EQ(poll_change_counters(1024), 0u) << "back where it was: no change to report";
    bump_change_counters(1024);
    EXPECT_EQ(poll_change_counters(1024), 1024u);
}

TEST_F(StatusArea, SecondProcessSeesTheBumpsOfTheFirst) {
    // The child keeps its own private copy: it sees this process's bump,
    // and this process sees the child's.
    bump_change_counters(8);
    int pid = nalo_test::fork_child([] {
        // The fork copied this process's remembered counters from before the bump, since no poll
        // came between, so the child reports exactly that one.
        if (poll_change_counters(0xFFFFFFFFu) != 8u) return 1;
        bump_change_counters(1 | 512);
        return 0;
    });
    EXPECT_EQ(nalo_test::wait_child(pid), 0) << "the child saw the bump of counter 3";
    // The parent has not polled since its own bump, so bit 3 comes up together with the child's
    // bits 0 and 9. Waiting for the child first makes sure its bumps are in.
    EXPECT_EQ(poll_change_counters(0xFFFFFFFFu), 8u | 1 | 512);
}

TEST_F(StatusArea, FaultBytesSitAtTheirOffsets) {
    set_critical_fault(1);
    // 7 shows that the byte is stored as given and not reduced to 0 or 1.
    set_warning_fault(7);
    EXPECT_EQ(share_status_area()[200], 1);
    EXPECT_EQ(share_status_area()[201], 7);
    EXPECT_EQ(critical_fault(), 1);
    EXPECT_EQ(warning_fault(), 7);
    set_critical_fault(0);
    EXPECT_EQ(critical_fault(), 0);
}

TEST_F(StatusArea, SystemStatusLevels) {
    // One change to an otherwise healthy state and the level it must give.
    struct row {
        const char* what;
        std::uint16_t mode;
        int slot;  // 0: none changed
        process_slot value;
        std::uint8_t critical, warning;
        std::uint32_t devices;
        std::int32_t expected;
    };
    // Slots 1 and 2 and the device word matter only in radar operation: the same stopped ingest
    // gives 4 in mode 0 and 0 in mode 2. For slot 11 only the commanded field counts, so a stopped
    // state there still gives 0. When both fault bytes are set, the critical one decides.
    const row rows[] = {
        {"all in order, radar operation", 0, 0, {}, 0, 0, 0, 0},
        {"all in order, analysis", 2, 0, {}, 0, 0, 0, 0},
        {"warning byte", 0, 0, {}, 0, 1, 0, 1},
        {"both fault bytes", 0, 0, {}, 1, 1, 0, 4},
        {"critical byte in analysis", 2, 0, {}, 1, 0, 0, 4},
        {"ingest stopped in radar operation", 0, 1, {1, PROCESS_STOPPED, 0}, 0, 0, 0, 4},
        {"slot 2 not commanded in radar operation", 0, 2, {0, PROCESS_RUNNING, 0}, 0, 0, 0, 4},
        {"ingest stopped in analysis", 2, 1, {1, PROCESS_STOPPED, 0}, 0, 0, 0, 0},
        {"slot 2 not commanded in analysis", 2, 2, {0, 0, 0}, 0, 0, 0, 0},
        {"product process stopped in analysis", 2, 3, {1, PROCESS_STOPPED, 0}, 0, 0, 0, 4},
        {"output processes not commanded", 2, 11, {0, PROCESS_RUNNING, 0}, 0, 0, 0, 4},
        {"output processes commanded, any state", 2, 11, {1, PROCESS_STOPPED, 0}, 0, 0, 0, 0},
        {"network process stopped", 0, 6, {1, PROCESS_STOPPED, 0}, 0, 0, 0, 4},
        {"device fault in radar operation", 0, 0, {}, 0, 0, 2, 4},
        {"device attention in radar operation", 0, 0, {}, 0, 0, 3, 1},
        {"device fault in analysis", 2, 0, {}, 0, 0, 2, 0},
    };
    for (const row& r : rows) {
        // The shared state outlives the row, so without this reset one fault would carry over into
        // all later rows.
        healthy();
        set_mode(r.mode);
        if (r.slot) *share_process_slot(r.slot) = r.value;
        set_critical_fault(r.critical);
        set_warning_fault(r.warning);
        write_field<std::uint32_t>(share_device_status(), 0, r.devices);
        EXPECT_EQ(system_status(), r.expected) << r.what;
    }
}

// No fixture here, so nothing is mapped. The answer is the fault level and not normal, so a lost
// shared set cannot pass for a healthy system.
TEST(SystemStatus, WithoutTheSharedStateIsAFault) { EXPECT_EQ(system_status(), 4); }

// A status_results body whose every check passes.
std::vector<unsigned char> healthy_results() {
    using namespace status_results_layout;
    std::vector<unsigned char> r(SIZE, 0);
    // Each of these processes has two words, the commanded flag and, four bytes on, the state.
    for (std::size_t at : {INGEST, SLOT_2, PRODUCT, NETWORK}) {
        write_field<std::uint32_t>(r.data(), at, 1);
        write_field<std::uint32_t>(r.data(), at + 4, PROCESS_RUNNING);
    }
    // For the output processes only the commanded word is filled, as their state does not count.
    write_field<std::uint32_t>(r.data(), OUTPUT, 1);
    return r;
}

TEST(StatusResults, LevelsFromTheBody) {
    using namespace status_results_layout;
    // Offset, value and expected level of a single word changed in a healthy body; the mode is
    // written separately for every row.
    struct row {
        const char* what;
        std::uint32_t mode;
        std::size_t at;  // 0: nothing changed
        std::uint32_t value;
        std::int32_t expected;
    };
    // The same rules as for the live state, plus the BITE and antenna words. A BITE summary of 2
    // gives 4 in radar operation but 0 in analysis. Of the antenna bits, 0x04 raises a warning,
    // while 0x01 alone changes nothing.
    const row rows[] = {
        {"healthy", 0, 0, 0, 0},
        {"warning flag", 0, FLAGS, FLAG_WARNING, 1},
        {"critical flag", 2, FLAGS, FLAG_CRITICAL, 4},
        {"ingest stopped, radar operation", 0, INGEST + 4, PROCESS_STOPPED, 4},
        {"ingest stopped, analysis", 2, INGEST + 4, PROCESS_STOPPED, 0},
        {"second process not commanded", 0, SLOT_2, 0, 4},
        {"product process stopped", 2, PRODUCT + 4, PROCESS_STOPPED, 4},
        {"output processes not commanded", 2, OUTPUT, 0, 4},
        {"network process stopped", 2, NETWORK + 4, PROCESS_STOPPED, 4},
        {"BITE fault", 0, BITE_SUMMARY, 2, 4},
        {"BITE warning", 0, BITE_SUMMARY, 1, 1},
        {"BITE fault in analysis", 2, BITE_SUMMARY, 2, 0},
        {"antenna dead", 0, ANTENNA_TEXT, 2, 4},
        {"device fault", 0, DEVICE_STATUS, 2, 4},
        {"device attention", 0, DEVICE_STATUS, 3, 1},
        {"antenna warning bit", 0, ANTENNA_BITS, 0x04, 1},
        {"antenna bit outside the warning set", 0, ANTENNA_BITS, 0x01, 0},
    };
    for (const row& r : rows) {
        auto body = healthy_results();
        write_field<std::uint32_t>(body.data(), MODE, r.mode);
        if (r.at) write_field<std::uint32_t>(body.data(), r.at, r.value);
        EXPECT_EQ(status_results_level(body.data(), body.size()), r.expected) << r.what;
    }
    auto body = healthy_results();
    // Bit 0x001 alone gives level 0, as the table shows, so the 4 comes from 0x100, which is set
    // in both words.
    write_field<std::uint32_t>(body.data(), ANTENNA_BITS, 0x101);
    write_field<std::uint32_t>(body.data(), ANTENNA_CRITICAL, 0x100);
    EXPECT_EQ(status_results_level(body.data(), body.size()), 4) << "a critical antenna bit";
}

TEST(StatusResults, ShortBodyIsNotRead) {
    auto body = healthy_results();
    // One missing byte is enough for -1, a value outside the levels, so a caller can tell an
    // unreadable body from a healthy one.
    EXPECT_EQ(status_results_level(body.data(), body.size() - 1), -1);
    EXPECT_EQ(status_results_level(body.data(), 0), -1);
    // The length claims a body, so the null pointer has to be caught by itself.
    EXPECT_EQ(status_results_level(nullptr, 1700), -1);
}

// ---- site summary ----------------------------------------------------------

struct status_file {
    std::uint32_t site;
    std::int64_t time;  // seconds since 1970
    const char* task;
    std::uint16_t flags;
};

// The file records of an inventory: a record of another type first and
// last, so the walk must start at the lookup's position and stop at type 20's end.
std::vector<std::vector<unsigned char>> g_records;

// Replaces the whole inventory. The records keep the order given, so a test decides itself in
// which order the walk meets them.
void set_inventory(const std::vector<status_file>& files) {
    using namespace file_record_layout;
    g_records.clear();
    auto make = [](std::uint32_t type) {
        std::vector<unsigned char> r(SIZE, 0);
        write_field<std::uint32_t>(r.data(), PRODUCT_TYPE, type);
        return r;
    };
    // This record takes position 1, so the STATUS records start at position 2.
    g_records.push_back(make(19));
    for (const auto& f : files) {
        auto r = make(STATUS_PRODUCT_TYPE);
        write_field<std::uint32_t>(r.data(), SITE, f.site);
        write_field<std::uint16_t>(r.data(), FLAGS, f.flags);
        ymds_time t{};
        time_t_to_ymds(&t, f.time, 0, 1);
        write_field<ymds_time>(r.data(), PRODUCT_TIME, t);
        std::memcpy(r.data() + TASK_NAME, f.task, std::strlen(f.task));
        g_records.push_back(r);
    }
    // This record names site 3 and CRITICAL, so a walk that runs on past type 20 meets a record
    // that could change the result.
    auto last = make(21);
    write_field<std::uint32_t>(last.data(), SITE, 3);
    std::memcpy(last.data() + TASK_NAME, "CRITICAL", 8);
    g_records.push_back(last);
}

// Positions count from 1. More than two records means at least one STATUS record between the outer
// two, and the first of them is at 2; otherwise the answer is -1 for not found.
std::int32_t fake_lookup(std::uint32_t type) { return type == STATUS_PRODUCT_TYPE && g_records.size() > 2 ? 2 : -1; }
// Null on both sides of the valid range lets the walk run off the end without reading outside the
// vector.
const unsigned char* fake_record(std::int32_t position) {
    return position >= 1 && static_cast<std::size_t>(position) <= g_records.size() ? g_records[position - 1].data()
                                                                                   : nullptr;
}
// The view holds plain functions, which cannot carry data of their own; that is why the records
// are kept in a global.
constexpr product_inventory_view k_fake{fake_lookup, fake_record};

class SiteSummary : public StatusArea {
protected:
    std::pair<std::int32_t, std::int32_t> summary() {
        // No test expects 99, so a summary that forgets to store a site is noticed.
        std::int32_t site = 99;
        std::int32_t level = site_status_summary_in(k_fake, &site);
        EXPECT_FALSE(sem_is_held(PROD_INV_SEM)) << "lock 4 is released again";
        return {level, site};
    }
    // The scheme is changed in the mapped setup and takes effect at the next summary.
    void best_site_scheme() { share_setup()[MISC_OFFSET + MISC_IWINDOW_FAULT_SCHEME] = 1; }
};

using level_site = std::pair<std::int32_t, std::int32_t>;

TEST_F(SiteSummary, NoCheckedSiteGivesNormalAndNoSite) {
    add_site(3, "Alpha", false);
    set_inventory({{3, 100, "CRITICAL", 0}});
    EXPECT_EQ(summary(), level_site(0, -1));
}

TEST_F(SiteSummary, WorstSiteSchemePicksTheCriticalSite) {
    add_site(2, "Alpha", true);
    add_site(3, "Beta", true);
    add_site(5, "Gamma", true);
    set_inventory({{2, 100, "FAULT", 0}, {3, 100, "CRITICAL", 0}, {5, 100, "", 0}});
    // The three sites come to 1, 4 and 0, and the worst of them names site 3.
    EXPECT_EQ(summary(), level_site(4, 3));
}

TEST_F(SiteSummary, EachSiteTakesItsNewestRecord) {
    add_site(1, "Alpha", true);
    add_site(3, "Beta", true);
    // Inventory order under one name: newest first, then site. Site 3's
    // newest record is healthy; its older critical one must not count.
    set_inventory({{1, 200, "", 0}, {3, 200, "", 0}, {1, 100, "FAULT", 0}, {3, 100, "CRITICAL", 0}});
    // Both sites are at 0 by their records of time 200, and with all sites normal no site is
    // named.
    EXPECT_EQ(summary(), level_site(0, -1));
    // Under a second name, site 3's record is newer than anything above.
    set_inventory({{3, 200, "", 0}, {3, 300, "CRITICAL", 0}});
    // The record of time 300 comes after that of time 200, so the walk must compare times and not
    // simply keep the first record of a site.
    EXPECT_EQ(summary(), level_site(4, 3));
}

TEST_F(SiteSummary, FlagsAndTaskNamesGiveTheLevels) {
    add_site(1, "Alpha", true);
    struct row {
        status_file file;
        std::int32_t level;
    };
    // The flags come before the task name: 0x0001 gives 0 and 0x0200 gives 2 although the task
    // says CRITICAL. Without flags the name decides, and FAULTY counts as 1 because it begins with
    // FAULT.
    const row rows[] = {
        {{1, 1, "CRITICAL", 0x0001}, 0}, {{1, 1, "CRITICAL", 0x0200}, 2}, {{1, 1, "FAULTY", 0}, 1},
        {{1, 1, "CRITICAL", 0}, 4},      {{1, 1, "OK", 0}, 0},
    };
    for (const row& r : rows) {
        set_inventory({r.file});
        EXPECT_EQ(summary().first, r.level) << r.file.task << " flags " << r.file.flags;
    }
}

TEST_F(SiteSummary, AttentionAndTheBestSiteScheme) {
    add_site(1, "Alpha", true);
    add_site(4, "Beta", true);
    set_inventory({{4, 100, "FAULT", 0}});
    share_status_area()[status_layout::ATTENTION] = 1;
    // With attention set, a site without a record starts at 2. Site 4 has a FAULT and stands at 1,
    // so the worst is site 1.
    EXPECT_EQ(summary(), level_site(2, 1)) << "site 1 has no STATUS product";
    best_site_scheme();
    // The same two levels, but the best site counts now, so the result is 1 at site 4.
    EXPECT_EQ(summary(), level_site(1, 4));
    set_inventory({{1, 100, "CRITICAL", 0}, {4, 100, "CRITICAL", 0}});
    EXPECT_EQ(summary(), level_site(4, -1)) << "all at 4 names no site";
}

TEST_F(SiteSummary, RecordsOfUncountedOrImpossibleSitesAreSkipped) {
    add_site(1, "Alpha", true);
    // Checked but nameless, so its CRITICAL record below must not count.
    add_site(2, "", true);  // no name: not counted
    // Site 200 must be dropped before its number is used as an index. That leaves the FAULT of
    // site 1.
    set_inventory({{2, 100, "CRITICAL", 0}, {200, 100, "CRITICAL", 0}, {1, 100, "FAULT", 0}});
    EXPECT_EQ(summary(), level_site(1, 1));
}

TEST_F(SiteSummary, AnEmptyRealInventoryGivesNormalAndNoSite) {
    add_site(1, "Alpha", true);
    std::int32_t site = 99;
    // Goes through the real inventory rather than the fake view, with nothing inserted.
    EXPECT_EQ(site_status_summary(&site), 0);
    EXPECT_EQ(site, -1);
}

TEST_F(StatusArea, StatusProductSiteChanged) {
    using namespace file_record_layout;
    std::vector<unsigned char> r(SIZE, 0);
    write_field<std::uint32_t>(r.data(), PRODUCT_TYPE, STATUS_PRODUCT_TYPE);
    write_field<std::uint32_t>(r.data(), SITE, 5);
    // -1 is no site number, so the first STATUS record counts as a change.
    std::int32_t remembered = -1;
    EXPECT_EQ(status_product_site_changed(r.data(), &remembered), 1);
    EXPECT_EQ(remembered, 5);
    EXPECT_EQ(status_product_site_changed(r.data(), &remembered), 0);
    write_field<std::uint32_t>(r.data(), PRODUCT_TYPE, 1);
    write_field<std::uint32_t>(r.data(), SITE, 6);
    EXPECT_EQ(status_product_site_changed(r.data(), &remembered), 0) << "not a STATUS product";
    // A record of another type must leave the remembered site alone, or the next STATUS record of
    // site 5 would be reported as a change.
    EXPECT_EQ(remembered, 5);
}

TEST_F(StatusArea, SiteNumberOfAName) {
    add_site(0, "Zero", true);
    add_site(3, "Beta", false);
    add_site(7, "Beta", false);
    // The lowest number wins when a name occurs twice, and unchecked sites are found as well. The
    // comparison is exact in case and length. 0 is the answer for an unknown name and also for
    // site 0, so a caller cannot tell these two apart.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"Beta", 3}, {"Zero", 0}, {"beta", 0}, {"Bet", 0}, {"", 0}, {"Nowhere", 0}};
    for (auto [name, number] : cases) EXPECT_EQ(site_number(name), number) << name;
}

}  // namespace
