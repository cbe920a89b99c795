// Task schedules and radar setups on a created shared set and a temporary
// NALO_MENU with ".TCO" fixtures: ".TSC" round trips, the running order,
// loads in each mode with a forked child answering as the ingest and
// product processes or not answering, "DEFAULT" without files, analysis
// mode, radar operation on a segment-sized antenna buffer, and each save's
// failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_lib.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/message_sink.h"
#include "shared_state/output_defaults.h"
#include "shared_state/product_schedule.h"
#include "shared_state/radar_setup.h"
#include "shared_state/schedule_handshake.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "shared_state/task_schedule.h"
#include "structures/index_lists.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/layout_fixture.h"
#include "tests/support/shared_set.h"
#include "tests/support/text_helpers.h"

namespace {

using namespace setup_layout;
using bytes = std::vector<std::uint8_t>;
using nalo_test::read_whole;
using nalo_test::write_whole;

// Reads through memcpy, so off needs no alignment and the buffer may be raw bytes of a file or of
// shared memory. T decides how many bytes are read and must match the field's width.
template <class T>
T at(const void* r, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(r) + off, sizeof v);
    return v;
}
// The writing counterpart of at. Where T is not spelled out it is deduced from v, so the
// argument's type decides how many bytes are overwritten.
template <class T>
void set(void* r, std::size_t off, T v) {
    std::memcpy(static_cast<unsigned char*>(r) + off, &v, sizeof v);
}

// A current-layout task configuration with a PPI scan.
bytes task_image(std::uint32_t seed, std::uint16_t scan_mode = 1) {
    using namespace layout_fixture;
    bytes b(TASK_CONFIGURATION_FILE_SIZE);
    // Scan mode 6 is filled with the field list of mode 1; the real mode is stored at 932 further
    // down.
    fill(b.data(), b.size(), 2, task_configuration_fields(scan_mode == 6 ? 1 : scan_mode, false), seed);
    // These writes must follow fill, which would otherwise overwrite the header and the scan mode
    // with seeded values. The length at offset 4 is the size of the whole file.
    put(b.data(), 0, 2, 22, false);
    put(b.data(), 2, 2, 5, false);
    put(b.data(), 4, 4, static_cast<std::uint32_t>(b.size()), false);
    put(b.data(), 8, 2, 0, false);
    put(b.data(), 10, 2, 0, false);
    put(b.data(), 132, 2, 3, false);
    put(b.data(), 932, 2, scan_mode, false);
    return b;
}

// One record of a ".TSC" file as the tests state it. The rows give only the first four members;
// the defaults for words and flags are what the tests later look for, such as 22 for the second
// word and 5 for the flags.
struct tsc_record {
    const char* name;
    std::uint32_t group, position, state;
    std::uint32_t words[3] = {11, 22, 33};
    std::uint32_t flags = 0x5;
};

// Gives each test its own menu directory and IPC keys. A test calls map first, with the system
// mode it needs, and antenna only if it works in radar operation; tco and tsc then write the input
// files. The accessors look straight into the shared area, so results are checked there and not
// through the code under test.
class TaskSchedule : public IpcKeysTest {
protected:
    void SetUp() override {
        share_lib_init();
        user_lib_init();
        char templ[] = "/tmp/nalo_tsc_XXXXXX";
        // mkdtemp replaces the X characters in templ itself, so the array must be writable. The
        // slash is added because paths are built as dir_ + name.
        dir_ = ::mkdtemp(templ);
        dir_ += "/";
        setenv("NALO_MENU", dir_.c_str(), 1);
        // Follows the change of NALO_MENU here and again in TearDown, so that no directory from
        // another test stays in use.
        menu_dir_reset();
        nalo_test::add_shared_keys(keys);
        keys.add_key(ANT_CLUSTER_NAME);
    }
    // Creates the shared set for one system mode: the tests pass 0 for radar operation and 2 for
    // analysis mode. A failed ASSERT leaves only this helper, with mapped_ still false, so
    // TearDown does not try to remove a set that was not made.
    void map(std::uint16_t system_mode) {
        // A setup of zeros apart from the three limits, each set to 10.
        std::vector<unsigned char> setup(NALO_SETUP_SIZE, 0);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 10);
        ASSERT_EQ(share_map(setup.data()), STATUS_OK);
        ilist_init(reinterpret_cast<std::uint32_t*>(share_product_schedule() + psc_layout::LIST), psc_layout::ENTRIES);
        write_field<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD, system_mode);
        // Slots 1 and 3 start out as running processes. Slot 1 is the ingest process, whose
        // command and state the handshake tests watch.
        for (int slot : {1, 3}) *share_process_slot(slot) = {1, PROCESS_RUNNING, 0};
        mapped_ = true;
    }
    // Creates and initialises the semaphore set before the buffer is put into use. The buffer
    // starts zeroed, so any control bit found set later was set by the load, and control_mask has
    // every bit on.
    void antenna() {
        ASSERT_EQ(create_sem_set(ANT_CLUSTER_NAME, ANT_LOCKS, ANT_FLAGS, ANT_SEM_CLUSTER), STATUS_OK);
        ASSERT_EQ(init_sem_set(ANT_SEM_CLUSTER), STATUS_OK);
        ant_ = std::make_unique<AntCluster>();
        std::memset(ant_.get(), 0, sizeof(AntCluster));
        ant_->control_mask = 0xFFFFFFFF;
        ant_detail::use_segment(ant_.get(), ANT_CLI);
    }
    // Undoes only what the test got round to making, so it also works after a test that stopped
    // early.
    void TearDown() override {
        if (ant_) {
            // The antenna code must let go of the buffer before ant_ frees it.
            ant_detail::use_segment(nullptr, ANT_CLI);
            ant_detail::reset_state();
            kill_sem_set(ANT_SEM_CLUSTER);
        }
        if (mapped_) nalo_test::remove_shared_set();
        std::filesystem::remove_all(dir_);
        unsetenv("NALO_MENU");
        menu_dir_reset();
        // The timing outlives a single test, so the short polls some tests set are put back to the
        // defaults.
        set_schedule_handshake_timing({HANDSHAKE_POLLS, HANDSHAKE_SLEEP_US});
        IpcKeysTest::TearDown();
    }
    void tco(const char* name, std::uint32_t seed, std::uint16_t scan_mode = 1) {
        const bytes b = task_image(seed, scan_mode);
        write_whole(dir_ + name + ".TCO", std::string(b.begin(), b.end()));
    }
    // Writes 52-byte records from the start of the file and the mode at the trailer. The file
    // starts as zeros, so the places after the given records are empty. No more than 100 records
    // fit before the trailer at 5200.
    void tsc(const char* name, const std::vector<tsc_record>& records, std::uint32_t mode = 0) {
        std::string f(tsc_file_layout::SIZE, '\0');
        for (std::size_t i = 0; i < records.size(); ++i) {
            char* r = f.data() + 52 * i;
            // A name of 16 characters fills the field and leaves no terminator, as
            // FIFTEEN_CHARSXXY does.
            std::memcpy(r, records[i].name, std::min<std::size_t>(16, std::strlen(records[i].name)));
            set(r, 16, records[i].group);
            set(r, 20, records[i].position);
            set(r, 24, records[i].state);
            std::memcpy(r + 28, records[i].words, 12);
            set(r, 40, records[i].flags);
        }
        set(f.data(), tsc_file_layout::TRAILER, mode);
        write_whole(dir_ + name + ".TSC", f);
    }
    unsigned char* area() { return share_base(); }
    // k counts from 0, whereas order holds slot numbers from 1 with 0 as the end. order(0) == 1
    // thus means slot(0) runs first.
    unsigned char* slot(int k) { return area() + tsc_area_layout::SLOTS + tsc_area_layout::SLOT * k; }
    std::uint16_t order(int i) { return at<std::uint16_t>(area(), tsc_area_layout::ORDER + 2 * i); }
    // Takes all 12 bytes, so a comparison also covers the blanks behind a short name.
    std::string loaded_name() { return std::string(reinterpret_cast<const char*>(area() + tsc_area_layout::NAME), 12); }
    std::string dir_;
    bool mapped_ = false;
    std::unique_ptr<AntCluster> ant_;
};

// Relies on the name in the entry being terminated, which the reader has to ensure by cutting it
// to 15 characters.
std::string entry_name(const unsigned char* record, int k) {
    return reinterpret_cast<const char*>(record + tsc_record_layout::ENTRIES + tsc_record_layout::ENTRY * k);
}

// Seven records go in and three come out, packed together in file order: the bad state, the
// missing ".TCO", the path and the empty record are dropped without leaving gaps. The result is
// then written, read again and compared as a whole.
TEST_F(TaskSchedule, ReadAndWriteTaskScheduleFiles) {
    map(0);
    tco("VOL_A", 1);
    tco("VOL_B", 2, 6);
    tco("FIFTEEN_CHARSXX", 3);
    tsc("DAY", {{"VOL_A", 1, 0, 4},
                {"VOL_B", 2, 0, 1},
                {"VOL_A", 3, 0, 5},            // above 4: empty
                {"NO_FILE", 4, 0, 2},          // no ".TCO"
                {"../VOL_A", 5, 0, 2},         // a path
                {"VOL_A", 6, 0, 0},            // empty
                {"FIFTEEN_CHARSXXY", 7, 0, 3}},  // cut to 15
        7);
    // The mode comes from the trailer when the setup's iIngestActPsv is 2.
    share_setup()[MISC_OFFSET + 249] = 2;
    auto record = std::make_unique<unsigned char[]>(tsc_record_layout::SIZE);
    // Room for one configuration per possible entry, 100 in all.
    auto configs = std::make_unique<unsigned char[]>(TASK_CONFIGURATION_FILE_SIZE * 100);
    nalo_test::ReportCapture capture;
    ASSERT_EQ(read_task_schedule("DAY", record.get(), configs.get(), nullptr), STATUS_OK);
    const unsigned char* r = record.get();
    using namespace tsc_record_layout;
    EXPECT_EQ(at<std::uint32_t>(r, CAPACITY), 100u);
    EXPECT_EQ(at<std::uint32_t>(r, COUNT), 3u);
    EXPECT_EQ(at<std::uint32_t>(r, FILLED), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r) + NAME), "DAY");
    EXPECT_EQ(at<std::uint32_t>(r, MODE), 7u);
    EXPECT_EQ(entry_name(r, 0), "VOL_A");
    EXPECT_EQ(entry_name(r, 1), "VOL_B");
    EXPECT_EQ(entry_name(r, 2), "FIFTEEN_CHARSXX");
    const unsigned char* e0 = r + ENTRIES;
    const unsigned char* e1 = e0 + ENTRY;
    EXPECT_EQ(at<std::uint32_t>(e0, E_STATE), 3u) << "4 reads as 3";
    EXPECT_EQ(at<std::uint32_t>(e1, E_STATE), 2u) << "1 reads as 2";
    EXPECT_EQ(at<std::uint32_t>(e0, E_GROUP), 1u);
    // The second of the three words, 22 from the defaults of tsc_record.
    EXPECT_EQ(at<std::uint32_t>(e0, E_WORDS + 4), 22u);
    EXPECT_EQ(at<std::uint32_t>(e0, E_FLAGS), 5u);
    // The first configuration belongs to entry 0, VOL_A. The checks below compare the entry with
    // the configuration it was taken from, so they do not depend on the seeded values.
    const unsigned char* c0 = configs.get();
    EXPECT_EQ(at<std::uint32_t>(e0, E_SCAN_MODE), 1u);
    EXPECT_EQ(std::memcmp(e0 + E_SCAN_TEXT, c0 + 136, 24), 0);
    EXPECT_EQ(at<std::uint32_t>(e0, E_WORD60), at<std::uint32_t>(c0, 776));
    // The field has 16 bits in the configuration and 32 in the entry, hence the two different
    // reads.
    EXPECT_EQ(at<std::uint32_t>(e0, E_WORD64), at<std::uint16_t>(c0, 276));
    EXPECT_EQ(at<std::uint32_t>(e0, E_WORD84), at<std::uint32_t>(c0, 28));
    EXPECT_EQ(at<std::uint32_t>(e1, E_SCAN_MODE), 6u);
    EXPECT_EQ(e1[E_SCAN_TEXT + 23], 0) << "a text of at most 23 characters";

    // Written back: the used entries, then empty records.
    ASSERT_EQ(write_task_schedule("COPY", record.get(), 3), STATUS_OK);
    const std::string copy = read_whole(dir_ + "COPY.TSC");
    // 100 records of 52 bytes make 5200, and the trailer adds 80.
    ASSERT_EQ(copy.size(), 5280u);
    EXPECT_EQ(std::string(copy.data()), "VOL_A");
    // The file now holds 3 where the source had 4: the state is saved as it was read, not as it
    // was first written.
    EXPECT_EQ(at<std::uint32_t>(copy.data(), 24), 3u);
    EXPECT_EQ(std::string(copy.data() + 104), "FIFTEEN_CHARSXX");
    // Three records end at 3 * 52 = 156, and the other 97 must be all zeros.
    EXPECT_EQ(copy.substr(156, 52 * 97), std::string(52 * 97, '\0'));
    EXPECT_EQ(at<std::uint32_t>(copy.data(), 5200), 7u);
    auto again = std::make_unique<unsigned char[]>(tsc_record_layout::SIZE);
    ASSERT_EQ(read_task_schedule("COPY", again.get(), nullptr, nullptr), STATUS_OK);
    // The name is the one expected difference. Copying four bytes covers COPY with DAY and its
    // terminator. The comparison then takes in the whole record, so it also shows that the scan
    // fields of the entries are filled when no configuration buffer is passed.
    std::memcpy(again.get() + NAME, "DAY\0", 4);
    EXPECT_EQ(std::memcmp(again.get(), record.get(), tsc_record_layout::SIZE), 0);

    EXPECT_EQ(read_task_schedule("NONE", record.get(), nullptr, nullptr), MENU_OPEN_ERROR);
    EXPECT_EQ(read_task_schedule("A/B", record.get(), nullptr, nullptr), MENU_OPEN_ERROR);
    EXPECT_EQ(write_task_schedule("A/B", record.get(), 3), MENU_OPEN_ERROR);
}

// Slots of (group, position) in slot order; the expected running order
// (slot numbers from 1), chain lengths and the deleted slots.
struct order_case {
    const char* what;
    std::vector<std::pair<int, int>> slots;
    std::vector<int> order;
    std::vector<int> chain;     // per slot
    std::vector<int> deleted;   // slot indexes
};

TEST(TaskRunOrder, GroupsAndChains) {
    // In a group of tasks at position 0, the first slot runs and a second is deleted. A chain
    // starts at position 1 and runs as far as the positions follow on: with 1, 2 and 4 the slot at
    // 4 is deleted, yet still carries the chain length 2. Without a position 1 nothing in the
    // group runs, and both slots get length 0.
    std::vector<order_case> cases = {
        {"alone in groups", {{2, 0}, {1, 0}, {3, 0}}, {2, 1, 3}, {1, 1, 1}, {}},
        {"two alone in a group", {{3, 0}, {3, 0}}, {1}, {1, 1}, {1}},
        {"a chain with a gap", {{1, 1}, {1, 2}, {1, 4}}, {1, 2}, {2, 2, 2}, {2}},
        {"a chain out of slot order", {{1, 3}, {1, 1}, {1, 2}}, {2, 3, 1}, {3, 3, 3}, {}},
        {"groups outside 1 to 8", {{0, 0}, {9, 0}, {8, 0}}, {3}, {0, 0, 1}, {0, 1}},
        {"a chain without a head", {{4, 2}, {4, 3}}, {}, {0, 0}, {0, 1}},
    };
    // Positions 1 to 27 in one group: the first 26 run, and the slot with index 26, at position
    // 27, is deleted. It is given the length 26 like the others.
    order_case limit{"the 26 limit", {}, {}, {}, {26}};
    for (int p = 1; p <= 27; ++p) {
        limit.slots.push_back({5, p});
        if (p <= 26) limit.order.push_back(p);
        limit.chain.push_back(26);
    }
    cases.push_back(limit);

    for (const order_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> slots(tsc_area_layout::SLOT * 100, 0);
        for (std::size_t k = 0; k < c.slots.size(); ++k) {
            unsigned char* s = slots.data() + tsc_area_layout::SLOT * k;
            // State 2 marks the slot as filled; the rest of the 100 slots stay at zero and must
            // not show up in the order.
            set<std::uint16_t>(s, tsc_area_layout::S_STATE, 2);
            set<std::int16_t>(s, tsc_area_layout::S_GROUP, static_cast<std::int16_t>(c.slots[k].first));
            set<std::int16_t>(s, tsc_area_layout::S_POSITION, static_cast<std::int16_t>(c.slots[k].second));
        }
        std::uint16_t order[100];
        // Filled with 0xFFFF, so the zero that ends the order can only have been written by
        // task_run_order.
        std::memset(order, 0xFF, sizeof order);
        nalo_test::ReportCapture capture;
        task_run_order(slots.data(), order);
        std::vector<int> got;
        for (int i = 0; i < 100 && order[i] != 0; ++i) got.push_back(order[i]);
        EXPECT_EQ(got, c.order);
        EXPECT_EQ(order[c.order.size()], 0);
        for (std::size_t k = 0; k < c.slots.size(); ++k) {
            const unsigned char* s = slots.data() + tsc_area_layout::SLOT * k;
            // Checked for deleted slots too, which keep a chain length although their state goes
            // to 0.
            EXPECT_EQ(at<std::uint32_t>(s, tsc_area_layout::S_CHAIN), static_cast<std::uint32_t>(c.chain[k])) << k;
            const bool deleted = std::find(c.deleted.begin(), c.deleted.end(), static_cast<int>(k)) != c.deleted.end();
            EXPECT_EQ(at<std::uint16_t>(s, tsc_area_layout::S_STATE), deleted ? 0 : 2) << k;
        }
        // One report per deleted slot, in slot order, with the group as its first number.
        const auto reports = capture.of(TSC_TASK_DELETED);
        ASSERT_EQ(reports.size(), c.deleted.size());
        for (std::size_t i = 0; i < reports.size(); ++i)
            EXPECT_EQ(reports[i].numbers.at(0), c.slots[static_cast<std::size_t>(c.deleted[i])].first);
    }
}

// A child playing the ingest process: it lets go (state 1) while its
// command is 0, and runs again once the command is back.
int answering_child() {
    return nalo_test::fork_child([] {
        process_slot* p = share_process_slot(1);
        // Makes the child answer in order: it lets go once, and only then does a non-zero command
        // count as the return. Without it the command still standing at the start would end the
        // child at once.
        bool let_go = false;
        // 40000 rounds of 250 microseconds are at least 10 seconds. After that the child exits
        // with 1, so a handshake that never comes fails the test and does not hang it.
        for (int i = 0; i < 40000; ++i) {
            // The acquire loads and release stores order this exchange with the parent, which
            // works on the same slot from another process.
            const std::uint32_t command = __atomic_load_n(&p->command, __ATOMIC_ACQUIRE);
            if (command == 0 && !let_go) {
                __atomic_store_n(&p->state, PROCESS_DISCONNECTED, __ATOMIC_RELEASE);
                let_go = true;
            } else if (command != 0 && let_go) {
                __atomic_store_n(&p->state, PROCESS_RUNNING, __ATOMIC_RELEASE);
                return 0;
            }
            ::usleep(250);
        }
        return 1;
    });
}

// The steps build on each other: each load starts from the schedule, slots and commands the one
// before left, so they cannot be reordered freely.
TEST_F(TaskSchedule, LoadInEachModeWithAndWithoutTheIngestProcess) {
    map(0);
    tco("VOL_A", 1);
    tco("VOL_B", 2);
    tsc("DAY", {{"VOL_A", 1, 1, 2}, {"VOL_B", 1, 2, 3}});

    // Mode 0: no handshake; the command stays.
    share_process_slot(1)->command = 7;
    nalo_test::ReportCapture capture;
    ASSERT_EQ(load_task_schedule("DAY", 0, nullptr), STATUS_OK);
    EXPECT_EQ(share_process_slot(1)->command, 7u);
    EXPECT_EQ(loaded_name(), "DAY         ");
    EXPECT_EQ(at<std::uint16_t>(slot(0), tsc_area_layout::S_STATE), 2);
    EXPECT_EQ(at<std::uint16_t>(slot(1), tsc_area_layout::S_STATE), 3);
    EXPECT_EQ(at<std::int16_t>(slot(1), tsc_area_layout::S_POSITION), 2);
    EXPECT_EQ(at<std::int32_t>(slot(0), tsc_area_layout::S_MINUS_ONE), -1);
    EXPECT_EQ(at<std::uint32_t>(slot(0), tsc_area_layout::S_WORDS), 11u);
    // Both tasks are in group 1 at positions 1 and 2, so the chain length is 2 even in the first
    // slot.
    EXPECT_EQ(at<std::uint32_t>(slot(0), tsc_area_layout::S_CHAIN), 2u);
    EXPECT_EQ(order(0), 1);
    EXPECT_EQ(order(1), 2);
    EXPECT_EQ(order(2), 0);
    EXPECT_EQ(mvl_readef(NALO_EVENT_CLUSTER | 1), 1) << "the ingest process is woken";

    // Mode 2 with the name loaded: no slot changes.
    std::memset(slot(5), 0x3C, 16);
    ASSERT_EQ(load_task_schedule("DAY", 2, nullptr), STATUS_OK);
    EXPECT_EQ(slot(5)[0], 0x3C);

    // Mode 1 with the ingest process answering.
    tsc("NIGHT", {{"VOL_B", 2, 0, 2}});
    share_process_slot(1)->command = 1;
    // 400 polls of 5000 microseconds allow the child about 2 seconds to answer.
    set_schedule_handshake_timing({400, 5000});
    // The child is forked before the load, since the load itself waits for the answer.
    const int pid = answering_child();
    ASSERT_EQ(load_task_schedule("NIGHT", 1, nullptr), STATUS_OK);
    // An exit status of 0 means the child saw the command fall to 0 and come back.
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
    EXPECT_TRUE(capture.of(TSC_INGEST_NOT_STOPPED).empty());
    EXPECT_EQ(share_process_slot(1)->command, 1u);
    EXPECT_EQ(loaded_name(), "NIGHT       ");
    EXPECT_EQ(slot(5)[0], 0) << "slots beyond the schedule cleared";
    EXPECT_EQ(at<std::uint16_t>(slot(1), tsc_area_layout::S_STATE), 0);

    // Mode 2 with another name, nobody answering: a short poll, reported,
    // the load goes on and the command is put back.
    share_process_slot(1)->state = PROCESS_RUNNING;
    // Three polls of 1 ms, as nobody will answer.
    set_schedule_handshake_timing({3, 1000});
    ASSERT_EQ(load_task_schedule("DAY", 2, nullptr), STATUS_OK);
    // capture has been collecting since the start of the test, so this counts the reports of all
    // loads so far.
    EXPECT_EQ(capture.of(TSC_INGEST_NOT_STOPPED).size(), 1u);
    EXPECT_EQ(share_process_slot(1)->command, 1u);
    EXPECT_EQ(loaded_name(), "DAY         ");
    int last = 0;
    // Each lock must read 0, after the load that timed out as well as after those that went
    // through.
    for (sem_id lock : {SETUP_SEM, TASK_SCHED_SEM, HANDSHAKE_SEM}) EXPECT_EQ(read_sem(lock, &last), 0) << lock;

    // A missing schedule other than DEFAULT changes nothing; DEFAULT
    // without a file empties the slots.
    EXPECT_EQ(load_task_schedule("NONE", 0, nullptr), MENU_OPEN_ERROR);
    EXPECT_EQ(loaded_name(), "DAY         ");
    ASSERT_EQ(load_task_schedule("DEFAULT", 0, nullptr), STATUS_OK);
    EXPECT_EQ(loaded_name(), "DEFAULT     ");
    EXPECT_EQ(at<std::uint16_t>(slot(0), tsc_area_layout::S_STATE), 0);
    EXPECT_EQ(order(0), 0);

    // Saved from the slots and read back.
    ASSERT_EQ(load_task_schedule("DAY", 0, nullptr), STATUS_OK);
    // Saving under a new name also renames the loaded schedule, as the next check shows.
    ASSERT_EQ(save_task_schedule("SAVED"), STATUS_OK);
    EXPECT_EQ(loaded_name(), "SAVED       ");
    const std::string saved = read_whole(dir_ + "SAVED.TSC");
    ASSERT_EQ(saved.size(), 5280u);
    // Offset 52 is the second record, VOL_B, with its state 3 and position 2.
    EXPECT_EQ(at<std::uint32_t>(saved.data(), 52 + 24), 3u);
    EXPECT_EQ(at<std::uint32_t>(saved.data(), 52 + 20), 2u);
}

// The setup names a task schedule that exists and asks for slot 1 and the servo, so their absence
// after the load is due to analysis mode and not to missing input.
TEST_F(TaskSchedule, AnalysisModeRadarSetupLoadAndSave) {
    map(2);
    tco("VOL_A", 1);
    tsc("DAY", {{"VOL_A", 1, 0, 2}});
    bytes rst(rst_layout::SIZE, 0);
    std::memcpy(rst.data(), "DAY", 3);
    std::memcpy(rst.data() + 20, "DEFAULT", 7);
    std::memcpy(rst.data() + 40, "DEFAULT", 7);
    // The switches differ in width: 32 bits for slots 1, 3 and 6, 16 bits for slot 7 and a single
    // byte for slot 11.
    set<std::uint32_t>(rst.data(), rst_layout::SLOT_1, 1);
    set<std::uint32_t>(rst.data(), rst_layout::SLOT_3, 1);
    set<std::uint32_t>(rst.data(), rst_layout::SLOT_6, 1);
    set<std::uint16_t>(rst.data(), rst_layout::SLOT_7, 1);
    rst[rst_layout::SLOT_11] = 1;
    rst[rst_layout::INPUTS] = 3;
    set<std::uint32_t>(rst.data(), rst_layout::SERVO, 1);
    write_whole(dir_ + "SITE.RST", std::string(rst.begin(), rst.end()));
    // Takes up the changes made so far, so that the poll after the load shows only what the load
    // itself changed.
    poll_change_counters(0xFFFFFFFFu);

    nalo_test::ReportCapture capture;
    ASSERT_EQ(load_radar_setup("SITE", 0, nullptr), STATUS_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(share_process_table()), 12), "SITE        ");
    // The name was never written, so it is still 12 zero bytes and not blanks.
    EXPECT_EQ(loaded_name(), std::string(12, '\0')) << "no task schedule in analysis mode";
    EXPECT_EQ(share_process_slot(1)->command, 0u) << "slot 1 is off in analysis mode";
    EXPECT_EQ(share_process_slot(3)->command, 1u);
    EXPECT_EQ(share_process_slot(7)->command, 1u);
    EXPECT_EQ(share_process_slot(11)->command, 1u);
    // The byte 3 at INPUTS arrives as a 32-bit word in the 32-byte record with index 15, the same
    // index whose flag is checked below.
    EXPECT_EQ(at<std::uint32_t>(share_device_status(), INPUT_COMMANDED_STATE + 32 * 15), 3u);
    EXPECT_EQ(share_status_area()[status_layout::SETUP_LOADED], 1);
    EXPECT_EQ(poll_change_counters(0xFFFFFFFFu), CHANGE_AMS | CHANGE_SETUP_LOADED | CHANGE_SITE_OVERLAYS |
                                                     CHANGE_PROCESSES | CHANGE_PRODUCT_INVENTORY |
                                                     CHANGE_PRODUCT_SCHEDULE);
    EXPECT_EQ(mvl_readef(NALO_EVENT_CLUSTER | 0x1D), 1);
    EXPECT_EQ(mvl_readef(input_flag_id(15)), 1);
    EXPECT_EQ(mvl_readef(output_device_flag_id(199)), 1);

    // Saved: the record has no antenna words in analysis mode, and no
    // ".TSC" is written.
    ASSERT_EQ(save_radar_setup("COPY"), STATUS_OK);
    const std::string copy = read_whole(dir_ + "COPY.RST");
    ASSERT_EQ(copy.size(), 100u);
    EXPECT_EQ(std::string(copy.data() + 20), "DEFAULT");
    EXPECT_EQ(at<std::uint32_t>(copy.data(), rst_layout::SLOT_3), 1u);
    EXPECT_EQ(copy[rst_layout::INPUTS], 3);
    // The loaded file had a 1 here, so the 0 shows that the value is not carried over from it.
    EXPECT_EQ(at<std::uint32_t>(copy.data(), rst_layout::SERVO), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "DEFAULT.PSC"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "DEFAULT.AMS"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "DEFAULT.OVR"));

    // A missing ".RST" other than DEFAULT: its status, nothing changed.
    const status_code missing = load_radar_setup("NONE", 0, nullptr);
    EXPECT_TRUE(is_errno_status(missing, ENOENT));
    // The save before renamed the setup to COPY, and the failed load must leave that name
    // standing.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(share_process_table()), 12), "COPY        ");
    int last = 0;
    EXPECT_EQ(read_sem(SETUP_SEM, &last), 0);
}

TEST_F(TaskSchedule, ASetupNamingAMissingOptionsSetKeepsTheOptionsInForce) {
    map(2);
    bytes rst(rst_layout::SIZE, 0);
    std::memcpy(rst.data() + rst_layout::PRODUCT_SCHEDULE, "DEFAULT", 7);
    std::memcpy(rst.data() + rst_layout::OPTIONS, "GONE", 4);
    write_whole(dir_ + "SITE.RST", std::string(rst.begin(), rst.end()));
    // The operators' live options: anything but what a reader would leave.
    unsigned char* options = products_base() + products_layout::OUTPUT_OPTIONS;
    const std::size_t size = products_layout::OVERLAY_MASK - products_layout::OUTPUT_OPTIONS;
    // The step of 7 runs through all 256 byte values before it repeats, so a cleared, shifted or
    // partly overwritten block shows up in the comparison.
    for (std::size_t i = 0; i < size; ++i) options[i] = static_cast<unsigned char>(i * 7 + 1);
    std::memcpy(products_base() + products_layout::OPTIONS_NAME, "KEPT        ", 12);
    // A copy, because options points into the shared area that the load may write to.
    const bytes before(options, options + size);

    nalo_test::ReportCapture capture;
    ASSERT_EQ(load_radar_setup("SITE", 0, nullptr), STATUS_OK) << "the setup itself loads";
    // The report is found by the file name in its arguments, so its place among other reports does
    // not matter.
    bool reported = false;
    for (const auto& r : capture.reports())
        reported = reported || nalo_test::argument_text(r.status).find("GONE.pom_options") != std::string::npos;
    EXPECT_TRUE(reported) << "the missing set is reported";
    EXPECT_EQ(std::memcmp(options, before.data(), size), 0) << "the options in force stay";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(products_base() + products_layout::OPTIONS_NAME), 12),
              "KEPT        ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(share_process_table()), 12), "SITE        ");
}

// Without any file the load still succeeds, turns the listed processes off and names the product
// schedule and the options DEFAULT.
TEST_F(TaskSchedule, DefaultRadarSetupWithoutFiles) {
    map(2);
    // Switched on first, so the zeros below come from the load. Slot 1 was already set up by map.
    for (int slot : {3, 6, 7, 9, 10, 11}) share_process_slot(slot)->command = 1;
    nalo_test::ReportCapture capture;
    ASSERT_EQ(load_radar_setup("DEFAULT", 0, nullptr), STATUS_OK);
    for (int slot : {1, 3, 6, 7, 9, 10, 11}) EXPECT_EQ(share_process_slot(slot)->command, 0u) << slot;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(share_product_schedule() + psc_layout::NAME), 12),
              "DEFAULT     ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(products_base() + products_layout::OPTIONS_NAME), 12),
              "DEFAULT     ");
    EXPECT_EQ(mvl_readef(NALO_EVENT_CLUSTER | 7), 1) << "every process woken";
    EXPECT_EQ(share_status_area()[status_layout::SETUP_LOADED], 1);
}

// The counterpart of the analysis mode test: the same kind of setup now switches slot 1 on, loads
// the task schedule and drives the antenna controls.
TEST_F(TaskSchedule, RadarOperationSetsTheAntennaAndLoadsTheTaskSchedule) {
    map(0);
    // Must come before the load, which sets the controls in this buffer.
    antenna();
    tco("VOL_A", 1);
    tsc("DAY", {{"VOL_A", 1, 0, 2}});
    bytes rst(rst_layout::SIZE, 0);
    std::memcpy(rst.data(), "DAY", 3);
    std::memcpy(rst.data() + 20, "DEFAULT", 7);
    std::memcpy(rst.data() + 40, "DEFAULT", 7);
    set<std::uint32_t>(rst.data(), rst_layout::SLOT_1, 1);
    set<std::uint32_t>(rst.data(), rst_layout::SERVO, 1);
    // Only the low half counts: 0x10001 gives 1 and switches the power on, while 0x10000 gives 0
    // and leaves radiate off although the word is not zero.
    set<std::uint32_t>(rst.data(), rst_layout::TRPOWER, 0x10001);  // the low 16 bits
    set<std::uint32_t>(rst.data(), rst_layout::RADIATE, 0x10000);
    write_whole(dir_ + "OPS.RST", std::string(rst.begin(), rst.end()));

    nalo_test::ReportCapture capture;
    ASSERT_EQ(load_radar_setup("OPS", 0, nullptr), STATUS_OK);
    EXPECT_EQ(loaded_name(), "DAY         ");
    EXPECT_EQ(share_process_slot(1)->command, 1u);
    EXPECT_TRUE(ant_->controls & ANT_CONT_SERVO);
    EXPECT_TRUE(ant_->controls & ANT_CONT_TRPOWER);
    EXPECT_FALSE(ant_->controls & ANT_CONT_RADIATE);

    ASSERT_EQ(save_radar_setup("OPS2"), STATUS_OK);
    const std::string copy = read_whole(dir_ + "OPS2.RST");
    EXPECT_EQ(at<std::uint32_t>(copy.data(), rst_layout::SERVO), 1u);
    // Saved as a plain 1, read back from the antenna controls, so the high bits of the loaded word
    // are gone.
    EXPECT_EQ(at<std::uint32_t>(copy.data(), rst_layout::TRPOWER), 1u);
    EXPECT_EQ(at<std::uint32_t>(copy.data(), rst_layout::RADIATE), 0u);
    EXPECT_EQ(std::string(copy.data()), "DAY");
    EXPECT_TRUE(std::filesystem::exists(dir_ + "DAY.TSC")) << "the task schedule is saved too";
}

// The setup is saved as SAVE, but its parts go out under the names they were loaded with. That is
// why the blocked targets are all called DEFAULT.
TEST_F(TaskSchedule, EachSaveFailureIsTheAnswer) {
    map(0);
    ASSERT_EQ(load_radar_setup("DEFAULT", 0, nullptr), STATUS_OK);
    // A directory where a file should go: its save fails after writing,
    // and the old state stays.
    for (const char* target : {"DEFAULT.TSC", "DEFAULT.PSC", "DEFAULT.pom_options", "DEFAULT.AMS"}) {
        SCOPED_TRACE(target);
        // The successful save at the end of the previous round has already written this file, and
        // create_directory would throw on a path taken by a file.
        std::filesystem::remove(dir_ + target);
        std::filesystem::create_directory(dir_ + target);
        nalo_test::ReportCapture capture;
        const status_code s = save_radar_setup("SAVE");
        EXPECT_NE(s, STATUS_OK);
        EXPECT_TRUE(std::filesystem::is_directory(dir_ + target));
        std::filesystem::remove(dir_ + target);
        // With the obstacle gone the same save must succeed, so a failed attempt may not leave a
        // lock or half-done state that blocks the next one. It also writes the files again for the
        // next round.
        EXPECT_EQ(save_radar_setup("SAVE"), STATUS_OK);
    }
    // The ".RST" itself.
    std::filesystem::create_directory(dir_ + "BAD.RST");
    nalo_test::ReportCapture capture;
    EXPECT_EQ(save_radar_setup("BAD"), MENU_IO_ERROR);
    // The name in the shared area changes only with a successful save, so it is still that of the
    // last round and not BAD.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(share_process_table()), 12), "SAVE        ");
}

}  // namespace
