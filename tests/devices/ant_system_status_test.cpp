// The system status in radar operation sees the antenna: a critical status
// bit, a dead or shut-down antenna and a critical built-in test field each
// make it a fault; in analysis operation the antenna is not looked at.
#include <gtest/gtest.h>

#include <vector>

#include "config/setup_layout.h"
#include "devices/antenna/ant_bite.h"
#include "devices/antenna/ant_status.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "tests/devices/ant_fixture.h"
#include "tests/support/shared_set.h"

namespace {

using namespace setup_layout;

// Fixture that joins the heap antenna segment with a mapped shared set, so that system_status()
// can be run whole and only the antenna fields change its result.
class AntSystemStatus : public ant_test::AntTest {
protected:
    void SetUp() override {
        AntTest::SetUp();
        nalo_test::add_shared_keys(keys);
        std::vector<unsigned char> setup(NALO_SETUP_SIZE, 0);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 10);
        ASSERT_EQ(share_map(setup.data()), STATUS_OK);
        // These process slots are marked as running so that a healthy antenna gives 0; otherwise
        // the rows could not tell what the antenna adds.
        for (int slot : {1, 2, 3, 6, 11}) *share_process_slot(slot) = {1, PROCESS_RUNNING, 0};
        c = heap_segment(ANT_CLI);
        c->setup.lAntAvailable = 1;
        c->setup.iInterfaceType = 1;  // no link: no stream ages watched
        c->setup.iAngleSource = 0;
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp: the shared set first, then the antenna
        // segment.
        nalo_test::remove_shared_set();
        AntTest::TearDown();
    }
    void set_mode(std::uint16_t mode) { write_field<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD, mode); }
    AntCluster* c = nullptr;
};

// In mode 0 a status bit counts only if it is in the mask. It then gives 4 if status2 marks it
// critical and 1 if not. A built-in test summary of 2 gives 4 and of 1 gives 1. The last row has
// both faults in mode 2 and still gives 0.
TEST_F(AntSystemStatus, RadarOperationSeesTheAntenna) {
    struct row {
        const char* what;
        std::uint16_t mode;
        std::uint32_t status, mask, critical;
        std::uint32_t bite_summary;
        std::int32_t expected;
    };
    const row rows[] = {
        {"healthy antenna", 0, 0, 0xFFFF, 0xDC, 0, 0},
        {"critical status bit", 0, ANT_STATUS_LOW_AIRFLOW, 0xFFFF, ANT_STATUS_LOW_AIRFLOW, 0, 4},
        {"status bit not critical: a warning", 0, ANT_STATUS_LOW_AIRFLOW, 0xFFFF, 0, 0, 1},
        {"status bit outside the mask", 0, ANT_STATUS_LOW_AIRFLOW, 0, ANT_STATUS_LOW_AIRFLOW, 0, 0},
        {"critical shutdown", 0, ANT_STATUS_SHUTDOWN, 0xFFFF, ANT_STATUS_SHUTDOWN, 0, 4},
        {"critical built-in test field", 0, 0, 0xFFFF, 0, 2, 4},
        {"built-in test warning", 0, 0, 0xFFFF, 0, 1, 1},
        {"critical status bit in analysis", 2, ANT_STATUS_LOW_AIRFLOW, 0xFFFF, ANT_STATUS_LOW_AIRFLOW, 2, 0},
    };
    // Every row sets all five inputs, so nothing is left over from the row before.
    for (const row& r : rows) {
        set_mode(r.mode);
        c->status = r.status;
        c->status_mask = r.mask;
        c->status2 = r.critical;
        c->bite.summary = r.bite_summary;
        EXPECT_EQ(system_status(), r.expected) << r.what;
    }
}

TEST_F(AntSystemStatus, DeadAntennaIsAFault) {
    set_mode(0);
    c->setup.iInterfaceType = 0;  // packets watched
    // An age of 6000 ms makes the packet stream dead. With angle source 0 it is the only stream
    // watched.
    c->packet_clock = msec_clock(nullptr) - 6000;
    EXPECT_EQ(system_status(), 4);
    // A fresh packet clears the fault at once; the dead state is not held.
    c->packet_clock = msec_clock(nullptr);
    EXPECT_EQ(system_status(), 0);
}

}  // namespace
