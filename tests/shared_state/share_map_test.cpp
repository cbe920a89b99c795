// Creating and attaching the shared set across processes, the area
// accessors, the archive device arithmetic and the event-flag numbers.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "config/setup_layout.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "shared_state/share_map.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"

namespace {

using namespace setup_layout;


// Checks how one process creates the shared set and others attach to it, and where the areas
// inside it begin. Tests start from a zeroed setup with small table limits, add devices or site
// values, and hand it to share_map, which creates with a setup and attaches with null. For the
// two-process cases a forked child creates the set and stays alive until the test closes a pipe.
// Segment sizes are read from the system itself, so they confirm what was really allocated. The
// device index tests need no shared memory and work on the setup bytes alone.
std::vector<unsigned char> small_setup() {
    std::vector<unsigned char> s(NALO_SETUP_SIZE, 0);
    write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 1000);
    write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 1000);
    write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 100);
    return s;
}

// Appends at the current count and then raises it, so the first device added sits at index 0 but
// is device number 1. Nothing stops a caller from passing the end of the table.
void add_device(std::vector<unsigned char>& s, std::uint8_t type) {
    auto n = read_field<std::int32_t>(s.data(), DEVICE_OFFSET + DEVICE_IDEVCOUNT);
    s[DEVICE_OFFSET + DEVICE_DEFS + DEVICE_DEF_SIZE * static_cast<std::size_t>(n)] = type;
    write_field<std::int32_t>(s.data(), DEVICE_OFFSET + DEVICE_IDEVCOUNT, n + 1);
}

// Returns 0 when the segment does not exist, which lets tests use 0 as proof that nothing was left
// behind.
std::uint32_t segment_size(const char* name) {
    int key = 0;
    if (mvl_ftok(name, &key) != STATUS_OK) return 0;
    // Size 0 without the create flag only looks up an existing segment, so asking never makes one.
    int id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return 0;
    return static_cast<std::uint32_t>(ds.shm_segsz);
}

class SharedSet : public IpcKeysTest {
protected:
    void SetUp() override {
        nalo_test::add_shared_keys(keys);
    }
    void TearDown() override {
        nalo_test::remove_shared_set();
        IpcKeysTest::TearDown();
    }
    // A child creates the set and holds it until the pipe closes.
    int creator(const std::vector<unsigned char>& setup, int* release_fd) {
        // One pipe tells the parent that the set is up, the other keeps the child alive until the
        // parent lets go.
        int ready[2], hold[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(hold), 0);
        int pid = nalo_test::fork_child([&] {
            close(ready[0]);
            // The child must drop its own copy of the write end, or the read below would never see
            // the end of the pipe when the parent closes its copy.
            close(hold[1]);
            if (share_map(setup.data()) != STATUS_OK) return 1;
            // A mark for the attaching process to find; it also shows whether a refused second
            // creation wiped the slots.
            share_process_slot(3)->pid = 4242;
            char b = 1;
            if (write(ready[1], &b, 1) != 1) return 2;
            // The parent closes the pipe without writing, so the normal return here is 0 and only
            // a negative one is an error.
            if (read(hold[0], &b, 1) < 0) return 3;
            share_unmap();
            return 0;
        });
        // With the parent's write end closed, a child that dies early ends the read below with 0
        // bytes instead of leaving it waiting.
        close(ready[1]);
        close(hold[0]);
        char b = 0;
        EXPECT_EQ(read(ready[0], &b, 1), 1) << "creator did not come up";
        close(ready[0]);
        *release_fd = hold[1];
        // The caller must close the descriptor it was given before waiting for this pid, or both
        // processes wait forever.
        return pid;
    }
};

TEST_F(SharedSet, SecondProcessAttachesWhatTheCreatorMade) {
    auto setup = small_setup();
    write_field<std::int32_t>(setup.data(), SITE_OFFSET + SITE_IMAX_CLIENTS, 7);
    int release = -1;
    int pid = creator(setup, &release);
    ASSERT_EQ(share_map(nullptr), STATUS_OK);
    EXPECT_EQ(read_field<std::int32_t>(share_setup(), SITE_OFFSET + SITE_IMAX_CLIENTS), 7);
    EXPECT_EQ(share_process_slot(3)->pid, 4242) << "the creator's write is seen";
    EXPECT_EQ(share_site_table(), share_setup() + SITE_OFFSET);
    EXPECT_EQ(share_status_area() - share_base(), 1694536);
    EXPECT_EQ(product_records_base() - products_base(), 4 * 1000 + 1239732);
    const unsigned char* headers = product_headers_base();
    EXPECT_EQ(read_field<std::uint32_t>(headers, 0), 4u * 100 + 20);
    EXPECT_EQ(read_field<std::uint32_t>(headers, 8), 28u) << "record size with no devices";
    EXPECT_EQ(read_field<std::uint32_t>(headers, 16), 100u);
    // The last of the 100 entries, at byte 416 of the area.
    EXPECT_EQ(read_field<std::uint32_t>(headers, 20 + 4 * 99), 99u) << "positions 0..H-1";
    EXPECT_EQ(segment_size("nalo_archive"), 168u * 1000 + 388) << "one area without archive devices";
    // 1128 records of 416 bytes, 128 more than configured, plus 4000 and the fixed part: 1,712,980
    // bytes.
    EXPECT_EQ(segment_size("nalo_products"), (1000u + 128) * 416 + 4 * 1000 + 1239732);
    EXPECT_EQ(sem_cluster_defined(NALO_SEM_CLUSTER), 1);
    close(release);
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
}

TEST_F(SharedSet, AttachingBeforeAnyCreatorFindsNothingAndLeavesNothing) {
    nalo_test::ReportCapture reports;
    EXPECT_EQ(share_map(nullptr), SHARE_NOT_FOUND);
    EXPECT_FALSE(share_is_mapped());
    EXPECT_EQ(segment_size("NALO_SHARE"), 0u) << "the segment it had to make is gone again";
    EXPECT_EQ(share_status_area(), nullptr) << "an accessor before attaching answers null";
    EXPECT_EQ(share_process_slot(8), nullptr);
    EXPECT_FALSE(reports.of(SHARE_NOT_FOUND).empty()) << "and reports";
}

TEST_F(SharedSet, CreatingWhileAnotherHoldsItIsRefused) {
    auto setup = small_setup();
    int release = -1;
    int pid = creator(setup, &release);
    EXPECT_EQ(share_map(setup.data()), SHARE_ALREADY_THERE);
    share_unmap();
    ASSERT_EQ(share_map(nullptr), STATUS_OK);
    EXPECT_EQ(share_process_slot(3)->pid, 4242) << "nothing was zeroed";
    close(release);
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
}

TEST_F(SharedSet, ArchiveSizeThatCannotBeMappedIsRefused) {
    auto setup = small_setup();
    write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10000000);
    // Three is the smallest count that overflows: two areas need 3,360,000,776 bytes, which still
    // fits, three need 5,040,001,164.
    for (int i = 0; i < 3; ++i) add_device(setup, DEVICE_TYPE_ARCHIVE);
    // 3 x (168 x 10,000,000 + 388) bytes is past what a 32-bit size holds.
    status_code st = share_map(setup.data());
    EXPECT_TRUE(is_errno_status(st, EOVERFLOW)) << std::hex << st;
    EXPECT_EQ(segment_size("nalo_archive"), 0u);
}

TEST(ArchiveDevices, TypeIndexCountsEarlierDevicesOfTheSameType) {
    auto setup = small_setup();
    const std::uint8_t types[] = {3, 6, 2, 6, 7, 6};
    for (auto t : types) add_device(setup, t);
    const unsigned char* table = setup.data() + DEVICE_OFFSET;
    // Pairs of device number, counted from 1, and expected index. Device 4 has type 6 and only
    // device 2 before it shares that, giving 1; device 6 has two such, giving 2. Numbers 0, -1 and
    // 201 lie outside the table and give 0.
    const std::pair<int, int> cases[] = {{0, 0}, {-1, 0}, {1, 0}, {2, 0}, {4, 1}, {6, 2}, {5, 0}, {201, 0}};
    for (auto [device, index] : cases) EXPECT_EQ(device_type_index(device, table), index) << device;
}

TEST_F(SharedSet, ArchiveDeviceCountAndAreas) {
    auto setup = small_setup();
    const std::uint8_t types[] = {3, 6, 2, 6};
    for (auto t : types) add_device(setup, t);
    // A count past the table is clamped before anything indexes with it.
    ASSERT_EQ(share_map(setup.data()), STATUS_OK);
    EXPECT_EQ(archive_device_count(), 2);
    // One area is 168,388 bytes, and the segment holds one for each of the two type 6 devices.
    const std::uint32_t a = 168 * 1000 + 388;
    EXPECT_EQ(segment_size("nalo_archive"), 2 * a);
    unsigned char* first = archive_area(0);
    // archive_area counts archive areas from 0, whereas this one takes a device number: device 4
    // is the second archive device, so it gets area 1.
    unsigned char* second = archive_device_area(4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second - first, a);
    EXPECT_EQ(read_field<std::uint32_t>(second, 0), a);
    EXPECT_EQ(archive_entries(second) - second, 4 * 1000 + 388);
    EXPECT_EQ(archive_area(2), nullptr) << "past the segment";
}

TEST(ArchiveDevices, DeviceCountIsClampedToTheTable) {
    auto setup = small_setup();
    // The count claims 5000 devices, yet device 200 must find only the 199 entries before it.
    write_field<std::int32_t>(setup.data(), DEVICE_OFFSET + DEVICE_IDEVCOUNT, 5000);
    const unsigned char* table = setup.data() + DEVICE_OFFSET;
    EXPECT_EQ(device_type_index(200, table), 199) << "all 200 entries are type 0";
}

TEST_F(SharedSet, EventFlagNumbers) {
    // The temporary setup lives until the end of this full expression, long enough for share_map
    // to read it.
    ASSERT_EQ(share_map(small_setup().data()), STATUS_OK);
    EXPECT_EQ(output_device_flag_id(0), 0x10000u);
    EXPECT_EQ(output_device_flag_id(199), 0x100C7u);
    EXPECT_EQ(input_flag_id(15), 0x4000Fu);
    // This form counts children from 1 and the one ending in 0 counts from 0, so child 18 here and
    // child 17 there share flag 0x2001B.
    EXPECT_EQ(network_child_flag_id(1), 0x2000Au);
    EXPECT_EQ(network_child_flag_id(18), 0x2001Bu);
    EXPECT_EQ(network_child_flag_id0(0), 0x2000Au);
    EXPECT_EQ(network_child_flag_id0(17), 0x2001Bu);

    nalo_test::ReportCapture reports;
    set_output_device_flag(200);
    EXPECT_EQ(mvl_readef(0x10000), 0) << "device 0's flag is not touched";
    wait_output_device_flag(-1);  // returns at once
    wait_output_device_flag(200);
    set_network_child_flag(0);
    EXPECT_EQ(mvl_readef(0x2000A), 0);
    // One report each from the set with 200 and the waits with -1 and 200.
    EXPECT_EQ(reports.of(SHARE_BAD_OUTPUT_DEVICE).size(), 3u);
    EXPECT_EQ(reports.of(SHARE_BAD_NETWORK_CHILD).size(), 1u);
    input_flag_id(16);
    ASSERT_EQ(reports.of(SHARE_BAD_INPUT).size(), 1u);
    EXPECT_EQ(reports.of(SHARE_BAD_INPUT)[0].numbers, (std::vector<long long>{16}));

    set_output_device_flag(5);
    EXPECT_EQ(mvl_readef(0x10005), 1);
    // The flag is set beforehand because nothing else in the test would set it, and the wait would
    // not end.
    wait_output_device_flag(5);
    EXPECT_EQ(mvl_readef(0x10005), 0) << "waiting clears the flag";
}

}  // namespace
