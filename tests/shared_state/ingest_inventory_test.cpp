// The ingest inventory on a created shared set: order under random
// inserts, lookups, duplicates and a full list, the lock test, deletes
// with real files (clashing names, an over-long directory), flag changes
// on header files, selection and its start rule, sweep lookups with bad
// counts, user bits, and a child inserting while the parent walks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "services/sem.h"
#include "shared_state/ingest_inventory.h"
#include "shared_state/product_selection.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"

namespace {

namespace ih = ingest_header_fields;

// Builds a time on a June 2026 day with the clock folded into isec, the seconds since midnight:
// at(10, 50) gives 39000. The parts are not range checked, so at(0, 0, 2199) is a valid way to
// write 00:36:39, which the full-list test relies on.
ymds_time at(int hour, int minute, int second = 0, int day = 5) {
    ymds_time t{};
    t.isec = static_cast<std::uint32_t>(3600 * hour + 60 * minute + second);
    t.iyear = 2026;
    t.imon = 6;
    t.iday = static_cast<std::uint16_t>(day);
    return t;
}

// One volume as a plain aggregate, so a test names just the fields it cares about and the defaults
// supply the rest: 10:00:00, site BETA, index 0, task SURV. Two default volumes are therefore
// duplicates of each other.
struct volume {
    ymds_time time = at(10, 0);
    const char* site = "BETA";
    std::int16_t index = 0;
    const char* task = "SURV";
    std::uint32_t bytes = 10000;
    std::uint16_t files = 3;
    std::uint16_t flags = 0;
    std::int16_t sweeps = 4;

    // Renders the volume as the raw header block that ingest_dir_insert reads and write_files
    // stores. Fields not written here stay 0.
    std::vector<unsigned char> header() const {
        std::vector<unsigned char> h(ih::SIZE, 0);
        using setup_layout::write_field;
        write_field<std::uint16_t>(h.data(), ih::FILE_COUNT, files);
        write_field<std::uint32_t>(h.data(), ih::FILE_BYTES, bytes);
        write_field<ymds_time>(h.data(), ih::TIME, time);
        write_field<std::int16_t>(h.data(), ih::INDEX, index);
        // Site and task names are fixed-width fields padded with spaces and carry no terminator.
        // The copy is bounded by strlen alone, so a site must fit 16 characters and a task 12.
        std::memset(h.data() + ih::SITE_NAME, ' ', 16);
        std::memcpy(h.data() + ih::SITE_NAME, site, std::strlen(site));
        write_field<std::uint16_t>(h.data(), ih::SCAN_MODE, 4);
        write_field<std::int16_t>(h.data(), ih::SWEEPS, sweeps);
        write_field<std::uint16_t>(h.data(), ih::FLAGS, flags);
        std::memset(h.data() + ih::TASK_NAME, ' ', 12);
        std::memcpy(h.data() + ih::TASK_NAME, task, std::strlen(task));
        return h;
    }
};

// Creates the shared set, an empty inventory and a private ingest directory per test. A test body
// starts with ING_INV_SEM held, because the list calls report when it is not. A test that loses
// the lock, for instance through ingest_dir_delset, takes it again before the next list call.
class IngestInv : public IpcKeysTest {
protected:
    // The order matters: the setup block must be complete before share_map reads it, the inventory
    // can be initialised once the set is mapped, and the lock comes last because it belongs to the
    // same set.
    void SetUp() override {
        using namespace setup_layout;
        nalo_test::add_shared_keys(keys);
        std::vector<unsigned char> s(NALO_SETUP_SIZE, 0);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 10);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 10);
        auto* setup = reinterpret_cast<nalo_setup*>(s.data());
        const char* names[] = {"", "ALPHA", "BETA", "GAMMA", "DELTA", "EPSILON"};
        const char* codes[] = {"", "ALP", "BET", "GAM", "DEL", "EPS"};
        // Entry 0 stays blank, so site numbers start at 1: ALPHA is 1, BETA 2 and EPSILON 5. The
        // tests use these numbers both as filters and as the tie break in the list order.
        for (int i = 1; i < 6; ++i) {
            std::strcpy(setup->Site.sites[i].site_name16, names[i]);
            std::strcpy(setup->Site.sites[i].site_name3, codes[i]);
        }
        ASSERT_EQ(share_map(s.data()), STATUS_OK);
        ingest_inventory_init();
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char templ[] = "/tmp/nalo_ingest_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        // The trailing slash is needed because file names are appended to dir_ directly.
        dir_ = root_ + "/";
        setenv("NALO_INGEST", dir_.c_str(), 1);
        lock_sem(ING_INV_SEM);
    }
    void TearDown() override {
        // A test may end with the lock released, by a delete or by hand, so the state is checked
        // before unlocking. This has to come before the shared set is removed.
        if (sem_is_held(ING_INV_SEM)) unlock_sem(ING_INV_SEM);
        nalo_test::remove_shared_set();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        unsetenv("NALO_INGEST");
        IpcKeysTest::TearDown();
    }

    // Inserts the volume with a fixed insert time of 12:00 and returns its entry number. The
    // result is 0 when the list refuses it; for a duplicate it is the number of the entry already
    // there, so callers that need to tell the two apart pass st.
    std::uint32_t insert(const volume& v, status_code* st = nullptr) {
        const auto h = v.header();
        const ymds_time inserted = at(12, 0);
        std::uint32_t out = 0;
        const status_code s = ingest_dir_insert(h.data(), &inserted, &out);
        if (st) *st = s;
        return out;
    }
    // The volume's file name and a few data files beside its header file.
    std::string file_name(std::int32_t site, const ymds_time& t, std::int32_t index) {
        char name[PRODUCT_FILE_NAME_SIZE];
        ingest_file_name(name, site, &t, index);
        return name;
    }
    // Writes three files: the header file, whose name has no extension, and two empty data files.
    // A smaller header_bytes cuts the header file short for the damaged-file case; a larger one is
    // limited to the block's size.
    void write_files(const volume& v, std::int32_t site, std::size_t header_bytes = ih::SIZE) {
        const std::string n = file_name(site, v.time, v.index);
        const auto h = v.header();
        FILE* out = std::fopen((dir_ + n).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(h.data(), 1, std::min(header_bytes, h.size()), out);
        std::fclose(out);
        for (const char* ext : {"RAW1", "RAW2"}) {
            FILE* f = std::fopen((dir_ + n + ext).c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
    }
    // Counts by prefix, so the header file and its data files are counted together: a complete
    // volume gives 3 and a deleted one 0. Two volumes whose names clash would be counted as one.
    int files_of(std::int32_t site, const ymds_time& t, std::int32_t index) {
        const std::string n = file_name(site, t, index);
        int count = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind(n, 0) == 0) ++count;
        return count;
    }
    // Collects the entry numbers from newest to oldest. Passing 0 starts at the head, a returned 0
    // marks the end, and -1 accepts any site. The caller must hold the lock.
    std::vector<std::uint32_t> walk() {
        std::vector<std::uint32_t> v;
        for (std::uint32_t k = ingest_iterate_fwd(0, -1); k != 0; k = ingest_iterate_fwd(k, -1)) v.push_back(k);
        return v;
    }

    std::string root_, dir_;
};

// 6 minutes, 3 sites and 4 indexes allow 72 different volumes, so 400 draws produce many
// duplicates and many ties on time and on site. The fixed seed keeps a failure repeatable.
TEST_F(IngestInv, RandomInsertsListNewestFirstWithTies) {
    std::mt19937 rng(37);
    const char* sites[] = {"ALPHA", "BETA", "EPSILON"};
    unsigned long long bytes = 0;
    std::uint32_t files = 0;
    int inserted = 0;
    for (int i = 0; i < 400; ++i) {
        volume v;
        v.time = at(10, static_cast<int>(rng() % 6));
        v.site = sites[rng() % 3];
        v.index = static_cast<std::int16_t>(rng() % 4);
        v.bytes = 1000 + rng() % 100000;
        status_code st = 0;
        insert(v, &st);
        if (st == INGEST_DUPLICATE) continue;
        ASSERT_EQ(st, STATUS_OK);
        ++inserted;
        // The header file counts towards both totals: its size is added to the data bytes and one
        // file to the count, so a volume of 3 data files adds 4.
        bytes += v.bytes + ih::SIZE;
        files += v.files + 1u;
    }
    const auto order = walk();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(inserted));
    for (std::size_t i = 1; i < order.size(); ++i) {
        const ingest_entry* a = ingest_dir_entry(order[i - 1]);
        const ingest_entry* b = ingest_dir_entry(order[i]);
        // The list is ordered by time, then site number, then index, all descending. The index
        // comparison is strict because equal time, site and index would be a duplicate.
        const int c = ymds_compare(&a->volume_time, &b->volume_time);
        ASSERT_GE(c, 0);
        if (c == 0) {
            ASSERT_GE(a->site, b->site);
            if (a->site == b->site) {
                ASSERT_GT(a->index, b->index);
            }
        }
    }
    EXPECT_EQ(ingest_total_files(), files);
    EXPECT_EQ(1024ull * ingest_total_size()->kib + ingest_total_size()->bytes, bytes);
    // The backward links are separate from the forward ones, so the list is walked from the oldest
    // end as well and must give the same order reversed.
    std::vector<std::uint32_t> back;
    for (std::uint32_t k = ingest_iterate_rev(0, -1); k != 0; k = ingest_iterate_rev(k, -1)) back.push_back(k);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, order);
}

// A lookup returns the entry number on a match, the negated number of the entry after which the
// volume would go when there is none, and 0 when it would go to the front.
TEST_F(IngestInv, LookupsNewerOlderBetweenAndEmpty) {
    const ymds_time t10 = at(10, 0);
    EXPECT_EQ(ingest_dir_lookup(&t10, -1, -1), 0) << "empty list";
    const std::uint32_t k11 = insert({.time = at(11, 0), .site = "BETA"});
    const std::uint32_t k10b = insert({.time = at(10, 0), .site = "BETA"});
    const std::uint32_t k10e = insert({.time = at(10, 0), .site = "EPSILON", .index = 2});
    const std::uint32_t k9 = insert({.time = at(9, 0), .site = "ALPHA"});
    EXPECT_EQ(walk(), (std::vector<std::uint32_t>{k11, k10e, k10b, k9})) << "site 5 before site 2";
    const ymds_time t12 = at(12, 0), t8 = at(8, 0), t1030 = at(10, 30), t9 = at(9, 0);
    // With the order k11, k10e, k10b, k9, a time of 10:30 gives -k11. At 10:00, site 3 sorts below
    // site 5 and gives -k10e, while site 5 with index 3 sorts above k10e's index 2 and gives -k11.
    // A site or index of -1 matches the first entry that fits the rest.
    struct {
        const ymds_time* t;
        std::int32_t site, index, expected;
    } cases[] = {
        {&t12, -1, -1, 0},
        {&t8, -1, -1, -static_cast<std::int32_t>(k9)},
        {&t1030, -1, -1, -static_cast<std::int32_t>(k11)},
        {&t10, -1, -1, static_cast<std::int32_t>(k10e)},
        {&t10, 2, -1, static_cast<std::int32_t>(k10b)},
        {&t10, 5, 2, static_cast<std::int32_t>(k10e)},
        {&t10, 5, 1, -static_cast<std::int32_t>(k10e)},
        {&t10, 5, 3, -static_cast<std::int32_t>(k11)},
        {&t10, 3, -1, -static_cast<std::int32_t>(k10e)},
        {&t9, 1, 0, static_cast<std::int32_t>(k9)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ingest_dir_lookup(c.t, c.site, c.index), c.expected) << c.t->isec << " " << c.site << " " << c.index;
    // The site filter skips entries on the way: forward from k11 passes k10e to reach k10b, and
    // backward from k9 passes k10b to reach k10e. The starting entry itself is not returned.
    EXPECT_EQ(ingest_iterate_fwd(k11, 2), k10b);
    EXPECT_EQ(ingest_iterate_rev(k9, 5), k10e);
    EXPECT_EQ(ingest_iterate_fwd(k9, -1), 0u);
    // The task lookup gives the newest match, here k11 rather than k10b.
    EXPECT_EQ(ingest_task_lookup("SURV", 2), k11);
    EXPECT_EQ(ingest_task_lookup("SURV", 1), k9);
    EXPECT_EQ(ingest_task_lookup("VOL", -1), 0u);
}

TEST_F(IngestInv, DuplicatesAndAFullList) {
    const std::uint32_t first = insert({});
    status_code st = 0;
    EXPECT_EQ(insert({}, &st), first);
    EXPECT_EQ(st, INGEST_DUPLICATE);
    // The first insert plus these 2199 fill the 2200 entries. The times are 1 to 2199 seconds
    // after midnight, so they differ from each other and from the first volume's 10:00:00.
    for (int i = 1; i < 2200; ++i) {
        insert({.time = at(0, 0, i)}, &st);
        ASSERT_EQ(st, STATUS_OK) << i;
    }
    EXPECT_EQ(insert({.time = at(23, 0)}, &st), 0u);
    EXPECT_EQ(st, INGEST_FULL);
    EXPECT_EQ(walk().size(), 2200u);
}

TEST_F(IngestInv, WithoutLockTwoTheCallsReportAndStillAct) {
    unlock_sem(ING_INV_SEM);
    nalo_test::ReportCapture reports;
    const std::uint32_t k = insert({});
    EXPECT_NE(k, 0u);
    const ymds_time t = at(10, 0);
    EXPECT_EQ(ingest_dir_lookup(&t, -1, -1), static_cast<std::int32_t>(k));
    EXPECT_EQ(ingest_task_lookup("SURV", -1), k);
    EXPECT_EQ(ingest_iterate_fwd(0, -1), k);
    EXPECT_EQ(ingest_iterate_rev(0, -1), k);
    // The delete acts without the lock too; a size of 0 is what marks an entry as free.
    ingest_dir_delset(k, 0);
    EXPECT_EQ(ingest_dir_entry(k)->size, 0u);
    std::vector<std::string> names;
    // Each call reports once, naming itself and the semaphore, so the collected names must match
    // the calls in the order made above.
    for (const auto& r : reports.of(SEM_NOT_LOCKED_BY)) {
        ASSERT_EQ(r.texts.size(), 2u);
        EXPECT_EQ(r.texts[1], "ING_INV_SEM");
        names.push_back(r.texts[0]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ingest_dir_insert", "ingest_dir_lookup", "ingest_task_lookup",
                                               "ingest_iterate_fwd", "ingest_iterate_rev", "ingest_dir_delset"}));
    EXPECT_TRUE(reports.of_number(SEM_NOT_LOCKED).empty()) << "releasing a lock not held says nothing";
    lock_sem(ING_INV_SEM);
}

TEST_F(IngestInv, DeleteRemovesTheEntryItsFilesAndReleasesTheLock) {
    const volume v{.site = "BETA", .index = 3};
    const std::uint32_t k = insert(v);
    const volume other{.site = "BETA", .index = 4};
    insert(other);
    write_files(v, 2);
    write_files(other, 2);
    // Polling returns the changes since the previous poll. This one discards what the inserts
    // raised, so the poll after the delete shows the delete's change alone.
    poll_change_counters(0xFFFFFFFFu);
    ingest_dir_delset(k, CHANGE_INGEST_INVENTORY);
    EXPECT_FALSE(sem_is_held(ING_INV_SEM));
    EXPECT_EQ(poll_change_counters(0xFFFFFFFFu), CHANGE_INGEST_INVENTORY);
    EXPECT_EQ(files_of(2, v.time, 3), 0);
    EXPECT_EQ(files_of(2, v.time, 4), 3) << "another volume's files stay";
    // The totals come from the inventory, not from the disk: the remaining volume counts as 4
    // files although write_files made 3 for it.
    EXPECT_EQ(ingest_total_files(), other.files + 1u);
    lock_sem(ING_INV_SEM);
    EXPECT_EQ(walk().size(), 1u);
    // A free entry or one outside the list: nothing, and the lock is released.
    ingest_dir_delset(k, CHANGE_INGEST_INVENTORY);
    EXPECT_FALSE(sem_is_held(ING_INV_SEM));
    lock_sem(ING_INV_SEM);
    // Entries run from 1 to 2200, so this is the first number past the end.
    ingest_dir_delset(2201, 0);
    EXPECT_FALSE(sem_is_held(ING_INV_SEM));
    // A delete that removes nothing raises no change, even though the first of these two calls
    // passed a change mask.
    EXPECT_EQ(poll_change_counters(0xFFFFFFFFu), 0u);
}

// Index 100 produces the same file name as index 99. Deleting by that name would take the files of
// a volume that is still listed, so the delete must free the entry and leave the disk alone.
TEST_F(IngestInv, AClampedNameDeletesNothing) {
    const volume v99{.site = "BETA", .index = 99};
    const volume v100{.site = "BETA", .index = 100};
    insert(v99);
    const std::uint32_t k100 = insert(v100);
    write_files(v99, 2);
    ASSERT_EQ(file_name(2, v99.time, 100), file_name(2, v99.time, 99)) << "the two names clash";
    // Capturing starts after the name comparison above, so the one report counted below comes from
    // the delete.
    nalo_test::ReportCapture reports;
    ingest_dir_delset(k100, 0);
    EXPECT_EQ(reports.of(SHARE_BAD_NAME_TIME).size(), 1u);
    EXPECT_EQ(files_of(2, v99.time, 99), 3) << "volume 99's files are not volume 100's";
    lock_sem(ING_INV_SEM);
    EXPECT_EQ(ingest_dir_entry(k100)->size, 0u) << "the entry itself is gone";
}

TEST_F(IngestInv, AnOverLongDirectoryIsRefusedNotCut) {
    const volume v{};
    insert(v);
    write_files(v, 2);
    // The first 80 characters name the test's own directory's parent path
    // padded: cut, it would be another directory.
    std::string longer = dir_ + std::string(90 - std::min<std::size_t>(dir_.size(), 89), 'x') + "/";
    // With a dir_ of 24 characters, 66 are added and then a slash, 91 in total. The limit of 89 in
    // the padding keeps the unsigned subtraction from wrapping and leaves at least one x.
    setenv("NALO_INGEST", longer.c_str(), 1);
    nalo_test::ReportCapture reports;
    EXPECT_TRUE(is_errno_status(ingest_delete_files(2, &v.time, 0), ENAMETOOLONG));
    EXPECT_EQ(reports.of_number(errno_status0(ENAMETOOLONG)).size(), 1u);
    // The first insert into a fresh inventory gets entry 1. The flag change has to open the header
    // file, so it meets the same directory limit, and a failure must leave the entry's flags as
    // they were.
    EXPECT_TRUE(is_errno_status(INGEST_DIR_SETCLR_FLAG(ingest_dir_entry(1), INGEST_ENTRY_KEPT, 0), ENAMETOOLONG));
    EXPECT_EQ(ingest_dir_entry(1)->flags & INGEST_ENTRY_KEPT, 0);
    // Without a directory setting the delete returns a different status and again removes nothing.
    unsetenv("NALO_INGEST");
    EXPECT_EQ(ingest_delete_files(2, &v.time, 0), 0x6B004Au);
    EXPECT_EQ(files_of(2, v.time, 0), 3);
}

// Reads the flags field back from a header file. A file that is absent or ends before both bytes
// of the field gives 0xFFFF, which matches none of the expected flag sets.
std::uint16_t header_flags(const std::string& path) {
    std::vector<unsigned char> b(ih::SIZE);
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return 0xFFFF;
    const std::size_t n = std::fread(b.data(), 1, b.size(), in);
    std::fclose(in);
    return n >= ih::FLAGS + 2 ? setup_layout::read_field<std::uint16_t>(b.data(), ih::FLAGS) : 0xFFFF;
}

// Entry and header file use different bits for the same flags: INGEST_ENTRY_FLAG_2 pairs with
// FLAG_02 and INGEST_ENTRY_FLAG_100 with FLAG_20. The insert translates one way and the flag
// change the other.
TEST_F(IngestInv, FlagChangesMirrorIntoTheHeaderFile) {
    const volume v{.flags = ih::FLAG_02};
    const std::uint32_t k = insert(v);
    write_files(v, 2);
    ingest_entry* e = ingest_dir_entry(k);
    const std::string path = dir_ + file_name(2, v.time, 0);
    EXPECT_EQ(e->flags, INGEST_ENTRY_FLAG_2);
    // Adds a second size to the entry before it is kept, so the kept total must include size and
    // more_size, and must drop both again when the flag is cleared.
    ingest_add_sizes(k, 0, 1000, 0, 1);
    EXPECT_EQ(e->more_size, 1000u);

    ymds_time before{};
    current_ymds(&before, 1);
    ASSERT_EQ(INGEST_DIR_SETCLR_FLAG(e, INGEST_ENTRY_KEPT | INGEST_ENTRY_FLAG_100, 0), STATUS_OK);
    EXPECT_EQ(e->flags, INGEST_ENTRY_FLAG_2 | INGEST_ENTRY_KEPT | INGEST_ENTRY_FLAG_100);
    EXPECT_EQ(header_flags(path), ih::FLAG_02 | ih::KEPT | ih::FLAG_20);
    EXPECT_EQ(1024ull * ingest_kept_size()->kib + ingest_kept_size()->bytes, e->size + 1000ull)
        << "both sizes are kept";
    EXPECT_GE(ymds_compare(&e->insert_time, &before), 0) << "stamped with the current time";

    // Already kept: nothing changes and no file is mapped.
    std::filesystem::remove(path);
    // The header file has just been removed, so an attempt to open it would show up as a report.
    nalo_test::ReportCapture reports;
    EXPECT_EQ(INGEST_DIR_SETCLR_FLAG(e, INGEST_ENTRY_KEPT, 0), STATUS_OK);
    EXPECT_TRUE(reports.reports().empty());
    // Bit 0x80 is in both the set mask and the clear mask, so the request is refused.
    EXPECT_EQ(INGEST_DIR_SETCLR_FLAG(e, 0x80, 0x10080), INGEST_SETCLR_OVERLAP);
    EXPECT_EQ(reports.of(INGEST_SETCLR_OVERLAP).size(), 1u);

    // A short header file: reported, nothing changes.
    write_files(v, 2, ih::FLAGS + 1);
    reports.clear();
    // The header file now ends one byte into the two-byte flags field. The copy lets the test
    // compare the whole entry, so a partly applied change would be noticed in any field.
    const ingest_entry copy = *e;
    EXPECT_EQ(INGEST_DIR_SETCLR_FLAG(e, 0, INGEST_ENTRY_KEPT), INGEST_SETCLR_FAILED);
    EXPECT_EQ(reports.of(INGEST_SETCLR_FAILED).size(), 1u);
    EXPECT_EQ(std::memcmp(&copy, e, sizeof copy), 0);
    EXPECT_EQ(std::filesystem::file_size(path), ih::FLAGS + 1);
    EXPECT_NE(ingest_kept_size()->kib, 0u);

    // A complete header lets the same clear succeed. It is written with the volume's first flags,
    // so KEPT is already absent from the file and the entry alone decides what is subtracted from
    // the kept total.
    write_files(v, 2);
    ASSERT_EQ(INGEST_DIR_SETCLR_FLAG(e, 0, INGEST_ENTRY_KEPT | INGEST_ENTRY_FLAG_100), STATUS_OK);
    EXPECT_EQ(e->flags, INGEST_ENTRY_FLAG_2);
    EXPECT_EQ(header_flags(path), ih::FLAG_02);
    EXPECT_EQ(ingest_kept_size()->kib, 0u);
    EXPECT_EQ(ingest_kept_size()->bytes, 0u);
}

TEST_F(IngestInv, SelectionStartRuleQuantumSpanSiteAndTask) {
    // One task at one site at 10:50, 10:20, 09:40, 09:10; another site and
    // another task in between.
    const std::uint32_t a = insert({.time = at(10, 50)});
    const std::uint32_t b = insert({.time = at(10, 20)});
    const std::uint32_t c = insert({.time = at(9, 40)});
    const std::uint32_t d = insert({.time = at(9, 10)});
    insert({.time = at(10, 0), .site = "ALPHA"});
    insert({.time = at(10, 30), .task = "OTHER"});
    auto query = [](ymds_time start, std::int32_t quantum = 0, std::int32_t span = 0, std::uint32_t site = 2,
                    std::int32_t max = 10) {
        // The name is padded to 12 characters like the one in the header. The default maximum of
        // 10 stays below the 16 slots that run provides for the result.
        ingest_query q{};
        q.site = site;
        q.max_count = max;
        q.max_span = span;
        q.quantum = quantum;
        std::memset(q.task_name, ' ', 12);
        std::memcpy(q.task_name, "SURV", 4);
        q.start = start;
        return q;
    };
    auto run = [](const ingest_query& q) {
        std::uint32_t out[16] = {};
        const int n = ingest_select(&q, out);
        return std::vector<std::uint32_t>(out, out + n);
    };
    ymds_time newest = at(0, 0);
    // Year 10000 lies after any volume and asks for a start at the newest one, unlike 11:00 on the
    // same day, which selects nothing.
    newest.iyear = 10000;
    struct {
        const char* what;
        ingest_query q;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {"newest start", query(newest), {a, b, c, d}},
        {"start on a volume", query(at(10, 20)), {b, c, d}},
        {"start between: the one after which it would go", query(at(10, 10)), {b, c, d}},
        {"newer than every volume: none", query(at(11, 0)), {}},
        {"older than every volume: the last", query(at(9, 0)), {d}},
        {"quantum 3,600: the last of each hour but the last hour", query(newest, 3600), {b}},
        {"span of 30 minutes", query(newest, 0, 1800), {a, b}},
        {"max count", query(newest, 0, 0, 2, 3), {a, b, c}},
        {"max below 1", query(newest, 0, 0, 2, 0), {}},
        {"any site", query(newest, 0, 0, 0xFFFFFFFFu), {a, b, 5, c, d}},
    };
    // For the quantum of 3,600, b at 10:20 is the last of hour 10 and is closed by c at 09:40; d
    // has nothing older to close its hour, so it is left out. The span of 1,800 seconds is
    // inclusive: 10:50 to 10:20 is exactly that. The 5 in the last case is the fifth insert, ALPHA
    // at 10:00.
    for (const auto& cs : cases) EXPECT_EQ(run(cs.q), cs.expected) << cs.what;
}

// Sweep offsets are seconds after the volume time, and the result is the slot number plus 1: 10:01
// is offset 60 in slot 2, so sweep 3. sweeps_arrived limits the search, so a count of 2 hides that
// slot, and -5 hides even offset 0.
TEST_F(IngestInv, SweepLookupsWithBadCounts) {
    const volume v{};
    const std::uint32_t k = insert(v);
    ingest_entry* e = ingest_dir_entry(k);
    e->sweep_offsets[0] = 0;
    e->sweep_offsets[1] = 0xFFFF;
    e->sweep_offsets[2] = 60;
    e->sweep_offsets[39] = 600;
    const ymds_time s60 = at(10, 1), s600 = at(10, 10), s0 = at(10, 0);
    std::uint32_t out = 0;
    struct {
        std::int16_t arrived;
        const ymds_time* sweep;
        int expected;
    } cases[] = {{3, &s60, 3}, {2, &s60, 0}, {3, &s0, 1}, {-5, &s0, 0}, {300, &s600, 40}, {32767, &s60, 3}};
    for (const auto& c : cases) {
        // The count is shared memory and can hold anything. With 300 the lookup still reaches slot
        // 39 and gives 40.
        e->sweeps_arrived = c.arrived;
        EXPECT_EQ(ingest_sweep_lookup(&v.time, c.sweep, 2, &out), c.expected) << c.arrived;
    }
    EXPECT_EQ(out, k);
    const ymds_time t9 = at(9, 0);
    EXPECT_EQ(ingest_sweep_lookup(&t9, &s60, 2, &out), 0) << "no such volume";
}

TEST_F(IngestInv, UserBits) {
    EXPECT_EQ(ingest_user_bit(), -1);
    // The shift uses the low five bits of the number: -1 becomes 31, and bit 5 further down gives
    // 0x20.
    EXPECT_EQ(ingest_user_mask(), 0x80000000u) << "-1 is bit 31";
    const std::uint32_t k = insert({});
    ingest_dir_entry(k)->users = 0xFFFFFFFFu;
    ingest_dir_entry(2200)->users = 0x8u;
    // 32 and -1 must be refused rather than masked, since masking would clear bit 0 or bit 31.
    clear_ingest_user_bit(32);
    clear_ingest_user_bit(-1);
    EXPECT_EQ(ingest_dir_entry(k)->users, 0xFFFFFFFFu);
    // Clearing covers the entries outside the list too: 2200 was not inserted and still loses bit
    // 3, the 8 stored above.
    clear_ingest_user_bit(3);
    EXPECT_EQ(ingest_dir_entry(k)->users, 0xFFFFFFF7u);
    EXPECT_EQ(ingest_dir_entry(2200)->users, 0u);
    EXPECT_TRUE(sem_is_held(ING_INV_SEM)) << "a held lock stays held";
    EXPECT_EQ(set_ingest_user_bit(5), 1);
    EXPECT_EQ(ingest_user_mask(), 0x20u);
    EXPECT_EQ(ingest_dir_entry(0), nullptr);
    EXPECT_EQ(ingest_dir_entry(2201), nullptr);
}

TEST_F(IngestInv, CorruptListWordsChangeNothing) {
    insert({});
    // Word 0 is the head, and node n takes four words from 4 * n, with the next link in the third.
    // A head of 1 has its link at list[6].
    auto* list = reinterpret_cast<std::uint32_t*>(share_ingest_inventory() + ingest_layout::LIST);
    nalo_test::ReportCapture reports;
    const std::uint32_t saved = list[0];
    list[0] = 5000;  // head past the nodes
    status_code st = 0;
    EXPECT_EQ(insert({.time = at(8, 0)}, &st), 0u);
    const ymds_time t = at(10, 0);
    EXPECT_EQ(ingest_dir_lookup(&t, -1, -1), 0);
    // The head is put back before the link is damaged, so that each check meets one fault at a
    // time.
    list[0] = saved;
    list[4 * saved + 2] = 9999;  // a next link past the nodes
    EXPECT_EQ(ingest_iterate_fwd(saved, -1), 0u);
    // A link of 0 ends the list, which is right for a single entry. The final walk then shows that
    // the refused insert added nothing.
    list[4 * saved + 2] = 0;
    EXPECT_FALSE(reports.of_number(0x6B0035).empty());
    EXPECT_EQ(walk().size(), 1u);
}

TEST_F(IngestInv, AChildInsertsUnderTheLockWhileTheParentWalks) {
    // The parent gives up the lock before the fork, as the child has to take it for its first
    // insert.
    unlock_sem(ING_INV_SEM);
    const int pid = nalo_test::fork_child([] {
        for (int i = 0; i < 300; ++i) {
            lock_sem(ING_INV_SEM);
            // The hour runs through 0 to 23 while the minute rises once per 24 inserts, so i = 299
            // is 11:12. The 300 times are distinct, and most land in the middle of the list, where
            // a half-made link would show in the parent's walk.
            volume v{.time = at(static_cast<int>(i % 24), i / 24)};
            const auto h = v.header();
            std::uint32_t out = 0;
            const status_code st = ingest_dir_insert(h.data(), &v.time, &out);
            unlock_sem(ING_INV_SEM);
            if (st != STATUS_OK) return 1;
        }
        return 0;
    });
    // The parent checks the order of whatever the child has inserted so far and goes on until it
    // sees 300 entries. Releasing the lock after each walk is what lets the child continue.
    std::size_t seen = 0;
    while (seen < 300) {
        lock_sem(ING_INV_SEM);
        const auto order = walk();
        for (std::size_t i = 1; i < order.size(); ++i)
            ASSERT_GE(ymds_compare(&ingest_dir_entry(order[i - 1])->volume_time,
                                   &ingest_dir_entry(order[i])->volume_time),
                      0);
        seen = order.size();
        unlock_sem(ING_INV_SEM);
    }
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
    lock_sem(ING_INV_SEM);
}

}  // namespace
