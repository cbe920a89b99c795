// The simulator segment and its start (see ant_sim.h). Process-wide state:
// the one attachment.
#include "devices/antenna/ant_sim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "devices/antenna/ant_lib.h"
#include "devices/antenna/ant_link.h"
#include "devices/antenna/ant_link_bits.h"
#include "devices/antenna/ant_status.h"
#include "services/angles.h"
#include "services/shmem.h"
#include "services/times.h"

namespace {

// The process's one attachment to the simulator segment, used by each function below in place of a
// handle. A null segment means not attached. size and id are kept because unmapping needs them
// along with the address; borrowed marks a segment handed in through use_sim_segment, which
// AntSimDetach forgets without unmapping.
struct sim_state {
    AntSimCluster* segment = nullptr;
    std::uint32_t size = 0;
    int id = -1;
    bool borrowed = false;
};
sim_state g_sim;

constexpr struct {
    std::uint8_t control, length, id, analog;
} k_sim_units[4] = {{0, 13, 16, 0}, {0, 18, 17, 1}, {0, 13, 18, 0}, {0, 13, 19, 0}};
// Each entry's byte plus bytes gives the next entry's byte: 2+1=3, 3+2=5, 5+3=8, 8+4=12. The last
// ends at 12+5=17, the index of the closing 0xFF in an 18-byte packet, so a change to one entry
// shifts those after it.
constexpr struct {
    std::uint8_t disabled, unit, byte, bytes;
} k_sim_fields[5] = {{0, 1, 2, 1}, {0, 1, 3, 2}, {0, 1, 5, 3}, {0, 1, 8, 4}, {0, 1, 12, 5}};

// Needs s->setup filled beforehand, since position and height are taken from it.
void reset(AntSimCluster* s) {
    std::memset(s->words18, 0, sizeof s->words18);
    std::memset(s->words32, 0, sizeof s->words32);
    std::memset(s->words48, 0, sizeof s->words48);
    std::memset(s->words60, 0, sizeof s->words60);
    s->latitude = s->setup.ilat;
    s->longitude = s->setup.ilon;
    s->height = static_cast<float>(s->setup.ignd_hgt + s->setup.irad_hgt);
    std::memset(s->words84, 0, sizeof s->words84);
    std::memset(s->words124, 0, sizeof s->words124);
    s->word132 = 1;
    s->word134 = 7;
    s->word136 = 0;
    s->word138 = 4;
    s->word140 = 0;
    // One clock reading serves all three stamps, so they start out equal.
    const std::uint32_t now = msec_clock(nullptr);
    s->reset_clock = now;
    std::memset(s->words164, 0, sizeof s->words164);
    s->clock188 = now;
    s->clock192 = now;
    std::memset(s->words196, 0, sizeof s->words196);
}

}  // namespace

namespace ant_detail {
AntSimCluster* sim_segment() { return g_sim.segment; }
// Replaces the state without unmapping, so a mapped segment must be detached first. Passing null
// leaves the process unattached.
void use_sim_segment(AntSimCluster* segment) {
    g_sim = sim_state{};
    g_sim.segment = segment;
    g_sim.borrowed = segment != nullptr;
}
}  // namespace ant_detail

// *created is non-zero only when this very call made the segment; a repeated call succeeds with 0.
// AntSimStart relies on this to initialise once.
status_code AntSimAttach(std::uint16_t* created) {
    if (created) *created = 0;
    if (g_sim.segment) return STATUS_OK;
    void* address = nullptr;
    std::uint16_t made = 0;
    const status_code st =
        mvl_shmem_map(ANT_SIM_BYTES, ANT_SIM_SEGMENT_NAME, 1, &address, &g_sim.size, &g_sim.id, &made);
    if (st != STATUS_OK) return st;
    g_sim.segment = static_cast<AntSimCluster*>(address);
    if (created) *created = made;
    return STATUS_OK;
}

// The state is cleared even if unmapping fails, so a later attach maps afresh.
status_code AntSimDetach() {
    if (!g_sim.segment) return STATUS_OK;
    status_code st = STATUS_OK;
    if (!g_sim.borrowed) st = mvl_shmem_unmap(g_sim.segment, g_sim.size, g_sim.id);
    g_sim = sim_state{};
    return st;
}

// A unit below 16 gets one bit flipped, so the same call again restores it; a bad byte or bit is
// ignored. Any unit from 16 up rebuilds the packets of the configured units instead: length 18, id
// 17 and lQBite set give 0xAF, 17, zeros, and 0xFF at index 17.
void AntSimBiteToggle(std::uint8_t unit, std::uint8_t byte, std::uint8_t bit) {
    AntSimCluster* s = g_sim.segment;
    if (!s) return;
    if (unit < 16) {
        if (byte > 127 || bit > 7) return;
        s->units[unit].packet[byte] ^= static_cast<std::uint8_t>(1u << bit);
        s->units[unit].changed = 1;
        return;
    }
    const int count = std::min<int>(s->bitex.iunit_cnt, 16);
    for (int u = 0; u < count; ++u) {
        const bitex_unit_info& info = s->bitex.units[u];
        ant_sim_unit& p = s->units[u];
        const int length = std::min<int>(info.iunit_length, 128);
        std::memset(p.packet, 0, sizeof p.packet);
        p.packet[0] = info.lQBite ? 0xAF : 0xC0;
        p.packet[1] = info.iunit_id;
        // A unit of no length has no last byte.
        if (length > 0) p.packet[length - 1] = 0xFF;
        p.changed = 1;
    }
    std::memset(s->field_values, 0, sizeof s->field_values);
}

// Fills up to min(n, 16) entries but returns no more than the configured unit count: with n 4 and
// two units, four entries are written and 2 is returned. Either array may be null.
int AntSimUnitCounters(std::uint32_t first[], std::uint32_t second[], int n) {
    AntSimCluster* s = g_sim.segment;
    if (!s || n <= 0) return 0;
    const int m = std::min(n, 16);
    for (int u = 0; u < m; ++u) {
        if (first) first[u] = s->units[u].count1;
        if (second) second[u] = s->units[u].count2;
    }
    return std::min<int>(m, s->bitex.iunit_cnt);
}

status_code AntSimStart(std::uint16_t flag) {
    std::uint16_t created = 0;
    status_code st = AntSimAttach(&created);
    if (st != STATUS_OK) return st;
    AntSimCluster* s = g_sim.segment;
    st = ant_setup_read(&s->setup);
    if (st != STATUS_OK) return st;
    const unsigned cf = s->setup.icontrol_format, sf = s->setup.istatus_format;
    if (!(cf == 0 || cf == 2 || cf == 3 || cf == 4 || cf == 6)) return ANT_BAD_XMT_FORMAT;
    if (!(sf <= 4 || sf == 6)) return ANT_BAD_RCV_FORMAT;
    s->controls = ant_detail::control_bits(s->setup, &qmt_bit_def::lenabled) | 0x80000 | 0x200000;
    // The limit of 16 leaves out the last two table entries, status_calib_az and status_calib_el.
    s->status = ant_detail::status_bits(s->setup, &qmt_status_def::lenabled, 16);
    s->words196[1] = 0;  // the word at 200
    s->bitex.ifield_cnt = 4;
    s->bitex.iunit_cnt = 2;
    for (int u = 0; u < 4; ++u) {
        s->bitex.units[u].lcontrol_unit = k_sim_units[u].control;
        s->bitex.units[u].iunit_length = k_sim_units[u].length;
        s->bitex.units[u].iunit_id = k_sim_units[u].id;
        s->bitex.units[u].lQBite = k_sim_units[u].analog;
    }
    for (int f = 0; f < 5; ++f) {
        s->bitex.fields[f].ldisabled = k_sim_fields[f].disabled;
        s->bitex.fields[f].iunit = k_sim_fields[f].unit;
        s->bitex.fields[f].ibyte = k_sim_fields[f].byte;
        s->bitex.fields[f].ibit = k_sim_fields[f].bytes;
    }
    // The limits are widened in the segment's copy of the setup, which was read again above: 20
    // becomes 24.
    s->setup.fazvelmax *= 1.2f;
    s->setup.felvelmax *= 1.2f;
    if (!s->setup.bElevationFull) {
        const std::int32_t five = deg_to_bam16(5.0);
        // Five degrees is about 910 in 16-bit binary angles. The subtraction wraps modulo 65536
        // before it is read as signed, so 0 becomes about -910.
        s->setup.ielmin = static_cast<std::int16_t>(static_cast<std::uint16_t>(s->setup.ielmin - five));
        s->setup.ielmax = static_cast<std::uint16_t>(s->setup.ielmax + five);
    }
    s->format6 = sf == 6 ? 1 : 0;
    // Joining an existing segment ends here, leaving its packets, counters and daemons as they
    // are.
    if (!created) return STATUS_OK;
    reset(s);
    // 255 selects the rebuild branch, which reads the unit table and count and so must follow
    // their setup above.
    AntSimBiteToggle(255, 0, 0);
    s->flag = flag;
    const char* bin = std::getenv("NALO_BIN");
    if (!bin || !*bin) return status_with_args(ANT_ENV_MISSING, 2, "%s", "NALO_BIN");
    // Blocks until the daemon reports in rcv_start, for about five seconds at most (101 pauses of
    // 50 ms). If it fails, the second daemon is not started.
    st = ant_detail::start_daemon(bin, "antsim_rcvd", "ANTSIM_RCVD", &s->rcv_start);
    if (st != STATUS_OK) return st;
    return ant_detail::start_daemon(bin, "antsim_xmtd", "ANTSIM_XMTD", &s->xmt_start);
}

status_code AntSimStartDefault() { return AntSimStart(0); }
