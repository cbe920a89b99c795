// Antenna status getters, time validity, ages, status text, angles and
// attitude maths (see ant_status.h). Reads the segment the library is
// attached to; no state of its own.
#include "devices/antenna/ant_status.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>

#include "devices/antenna/ant_lib.h"
#include "services/sem.h"

namespace {

using ant_detail::count_access;

// Fetched anew on each call and null until a segment is attached, so callers test it before
// reading and otherwise hand back zeros.
AntCluster* seg() { return ant_detail::segment(); }

std::uint32_t now_ms() { return msec_clock(nullptr); }

// The unsigned difference wraps with the millisecond clock, so an age stays right across a
// rollover: clock 0xFFFFFFF0 and now 0x10 give 32 ms.
std::uint32_t age_of(std::uint32_t clock, std::uint32_t now) { return msec_elapsed_guard(now - clock); }

// The field may fill its whole width without a terminator, so the scan stops at the first null or
// at the width. One byte of capacity is kept for the null: "ABCDEF" into a capacity of 4 gives
// "ABC". A null out or a capacity of 0 or less leaves the buffer alone.
void copy_name(char* out, int capacity, const char* field, std::size_t width) {
    if (!out || capacity <= 0) return;
    std::size_t n = 0;
    const std::size_t limit = std::min<std::size_t>(width, static_cast<std::size_t>(capacity) - 1);
    while (n < limit && field[n]) ++n;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

const char* tr(const char* text) { return catalogue_text(ANT_LIB_DOMAIN, text); }

// The callers pass null for area and stored when no segment is attached; both are touched only
// inside the seg() test. The copy adds no terminator, so the reader must go by length.
void copy_message(const char* area, std::int32_t* stored, char* buffer, int capacity, int* length, bool clear) {
    int n = 0;
    if (seg()) {
        // Other programs write the length: never copy past the 60-byte area.
        n = std::clamp<std::int32_t>(*stored, 0, 60);
        // A negative capacity counts as 0. A stored length of 80 with a capacity of 40 is first
        // cut to 60, then to 40.
        n = std::min(n, std::max(capacity, 0));
        if (buffer && n > 0) std::memcpy(buffer, area, static_cast<std::size_t>(n));
        // The whole stored length is dropped even when the capacity let only part of the message
        // through, or buffer was null.
        if (clear) *stored = 0;
    }
    if (length) *length = n;
}

// Gives count interpolated values of one history for the given clock. last_update is the segment's
// clock for that stream and bounds how far past the newest data the lookup may go.
void history_at(tseries_handle* h, std::uint32_t last_update, std::uint32_t clock, double* out, int count) {
    // Zeroed first, so a detached library or a handle without a history leaves defined values for
    // the callers to convert.
    std::fill(out, out + count, 0.0);
    // The handle is looked into only once the segment is known to be attached.
    if (!seg() || !h->history) return;
    // Past the last update the history is not extrapolated far.
    if (static_cast<std::int32_t>(clock - last_update) > 1000) clock = last_update;
    // With a last update at 10,000, a clock of 10,800 is looked up as given and 11,500 is looked
    // up as 10,000. The signed difference lets clocks before the update through unchanged.
    tseries_value_at(h, clock, out);
}

}  // namespace

std::uint32_t AntGetControls() {
    if (!seg()) return 0;
    count_access();
    // A control bit outside the mask reads as 0 even when it is set in the segment.
    return seg()->controls & seg()->control_mask;
}

std::uint32_t AntGetControlMask() {
    if (!seg()) return 0;
    count_access();
    return seg()->control_mask;
}

std::uint32_t AntGetStatusBits() {
    if (!seg()) return 0;
    count_access();
    // Masked like the controls; code that needs the raw word must read the segment's status
    // itself.
    return seg()->status & seg()->status_mask;
}

std::uint32_t AntGetStatusMask() {
    if (!seg()) return 0;
    count_access();
    return seg()->status_mask;
}

std::uint32_t AntGetStatus2() {
    if (!seg()) return 0;
    count_access();
    return seg()->status2;
}

int AntHasInu() { return seg() && seg()->setup.bMovingPlatform ? 1 : 0; }

// Valid needs time mode 1, no time fault, an offset inside the week limit and a time packet less
// than an hour old; failing one of these answers 0.
int AntTimeValid() {
    AntCluster* c = seg();
    if (!c) return 0;
    count_access();
    if (c->time_mode != 1 || c->time_fault != 0) return 0;
    // The limit is one millisecond short of seven days (604,800,000 ms). Comparing with both ends
    // also works for the smallest int32, which has no positive counterpart.
    if (c->time_offset < -604799999 || c->time_offset > 604799999) return 0;
    return age_of(c->time_clock, now_ms()) < 3600000 ? 1 : 0;
}

std::uint32_t AntGetTimeRequest(std::uint32_t* time_word) {
    // Written before the detached return, so the caller's word becomes 0 rather than staying
    // unset.
    if (time_word) *time_word = seg() ? seg()->time_word : 0;
    if (!seg()) return 0;
    count_access();
    return seg()->time_request;
}

void AntGetRssRecord(double out[9]) {
    if (!out) return;
    if (!seg()) {
        std::fill(out, out + 9, 0.0);
        return;
    }
    // The length comes from the segment's field, so that field must stay as large as the nine
    // doubles of out.
    std::memcpy(out, seg()->rss_record, sizeof seg()->rss_record);
}

std::uint16_t AntGetReportedPolar(std::uint8_t* status_bit27) {
    // This is ANT_STATUS_POLAR, taken from the raw status: unlike AntGetStatusBits, the status
    // mask does not hide it.
    if (status_bit27) *status_bit27 = seg() && (seg()->status & 0x8000000) ? 1 : 0;
    if (!seg()) return 0;
    count_access();
    return seg()->reported_polar;
}

std::uint16_t AntGetPolar() {
    if (!seg()) return 0;
    count_access();
    return seg()->polar;
}

std::uint16_t AntGetReportedPwbw() {
    if (!seg()) return 0;
    count_access();
    return seg()->reported_pwbw;
}

void AntGetPwbw(std::uint16_t* mode, float* first, float* second) {
    AntCluster* c = seg();
    if (c) count_access();
    if (mode) *mode = c ? c->pwbw_mode : 0;
    if (first) *first = c ? c->pwbw_a : 0.0f;
    if (second) *second = c ? c->pwbw_b : 0.0f;
}

std::uint32_t AntGetLinkWord1() {
    if (!seg()) return 0;
    count_access();
    return seg()->link_word1;
}

std::int32_t AntGetSiggenValue() {
    if (!seg()) return 0;
    count_access();
    return seg()->siggen_level;
}

std::uint16_t AntGetLinkWord2() {
    if (!seg()) return 0;
    count_access();
    return seg()->link_word2;
}

float AntGetGroundHeight() {
    if (!seg()) return 0.0f;
    count_access();
    return static_cast<float>(seg()->setup.ignd_hgt);
}

void AntGetSiggenLimits(std::int32_t* minimum, std::int32_t* maximum) {
    AntCluster* c = seg();
    if (c) count_access();
    if (minimum) *minimum = c ? c->setup.isiggen_min : 0;
    if (maximum) *maximum = c ? c->setup.isiggen_max : 0;
}

void AntGetCounters1(std::uint32_t out[4]) {
    if (!out) return;
    if (seg()) count_access();
    for (int i = 0; i < 4; ++i) out[i] = seg() ? seg()->counters1[i] : 0;
}

void AntGetCounters2(std::uint32_t out[4]) {
    if (!out) return;
    if (seg()) count_access();
    for (int i = 0; i < 4; ++i) out[i] = seg() ? seg()->counters2[i] : 0;
}

void AntGetMessageA(char* buffer, int capacity, int* length) {
    AntCluster* c = seg();
    copy_message(c ? c->message_a : nullptr, c ? &c->message_a_length : nullptr, buffer, capacity, length, false);
}

void AntGetMessageB(char* buffer, int capacity, int* length) {
    AntCluster* c = seg();
    copy_message(c ? c->message_b : nullptr, c ? &c->message_b_length : nullptr, buffer, capacity, length, true);
}

void AntGetSiteFilter(char names[4][4], std::uint32_t* bits) {
    AntCluster* c = seg();
    if (c) count_access();
    if (names) {
        for (int i = 0; i < 4; ++i) {
            std::memset(names[i], 0, 4);
            // Three bytes go into a cleared row of four, so each name ends in a null even when all
            // three characters are used.
            if (c) std::memcpy(names[i], c->setup.sreport_sites[i], 3);
        }
    }
    if (bits) *bits = c ? c->site_filter : 0;
}

void AntGetLinkPids(std::int32_t receive[2], std::int32_t transmit[2], std::int32_t* log) {
    AntCluster* c = seg();
    if (c) count_access();
    if (receive) {
        receive[0] = c ? c->channel1.rcv_pid : 0;
        receive[1] = c ? c->channel2.rcv_pid : 0;
    }
    if (transmit) {
        transmit[0] = c ? c->channel1.xmt_pid : 0;
        transmit[1] = c ? c->channel2.xmt_pid : 0;
    }
    if (log) *log = c ? c->log_pid : 0;
}

void AntGetRstMode(char* name, int capacity, std::uint32_t* index) {
    AntCluster* c = seg();
    if (c) count_access();
    if (name && capacity > 0) name[0] = '\0';
    if (c) copy_name(name, capacity, c->rst_mode, sizeof c->rst_mode);
    if (index) *index = c ? c->rst_index : 0;
}

void AntGetReportMode(char* name, int capacity, std::uint32_t* index) {
    AntCluster* c = seg();
    if (name && capacity > 0) name[0] = '\0';
    // Index 0 with an empty name is the answer for no known mode; it stands unless a mode in 1..7
    // is found below.
    if (index) *index = 0;
    if (!c) return;
    count_access();
    const std::uint32_t age = age_of(c->packet_clock, now_ms());
    // Example: a packet age of 5,000 ms gives the reported mode, 9,000 ms the setup's dead-mode
    // request, and 15,000 ms leaves 0, which ends in the empty answer.
    std::uint32_t mode = 0;
    // The reported mode holds through 5,000 ms, the dead-mode request to
    // just under 15,000 ms.
    if (age <= ANT_DEAD_AGE_MS)
        mode = c->reported_mode;
    else if (age < 15000)
        mode = c->setup.iDeadModeReq;
    // The mode comes from shared memory or the setup and indexes the name table below, so it must
    // be checked before use.
    if (mode < 1 || mode > 7) return;
    if (index) *index = mode;
    copy_name(name, capacity, c->setup.sreport_mode[mode], sizeof c->setup.sreport_mode[mode]);
}

void AntGetTime(ymds_time* time, char zone[8], std::uint32_t* age_ms, std::int32_t* offset_ms,
                std::uint16_t* mode) {
    AntCluster* c = seg();
    if (c) count_access();
    if (time) {
        if (c)
            *time = c->time_packet;
        else
            *time = ymds_time{};
    }
    if (zone) {
        // Clearing all eight bytes and copying at most seven keeps the zone name terminated,
        // however long the system's name is.
        std::memset(zone, 0, 8);
        if (c && c->setup.lTimePacketUtc) {
            std::memcpy(zone, "UTC", 3);
        } else if (c) {
            // tzname holds the process's zone only after tzset has read the environment.
            tzset();
            if (tzname[0]) std::strncpy(zone, tzname[0], 7);
        }
    }
    if (age_ms) *age_ms = c ? age_of(c->time_clock, now_ms()) : 0;
    if (offset_ms) *offset_ms = c ? c->time_offset : 0;
    if (mode) *mode = c ? static_cast<std::uint16_t>(c->time_mode) : 0;
}

void AntGetAzCommand(std::uint16_t* mode, bam16* position, float* velocity) {
    AntCluster* c = seg();
    if (c) count_access();
    if (mode) *mode = c ? c->az_mode : 0;
    if (position) *position = c ? c->az_position : 0;
    if (velocity) *velocity = c ? c->az_velocity : 0.0f;
}

void AntGetElCommand(std::uint16_t* mode, bam16* position, float* velocity) {
    AntCluster* c = seg();
    if (c) count_access();
    if (mode) *mode = c ? c->el_mode : 0;
    if (position) *position = c ? c->el_position : 0;
    if (velocity) *velocity = c ? c->el_velocity : 0.0f;
}

void AntGetAzVelocityLimits(float* low, float* high) {
    AntCluster* c = seg();
    if (c) count_access();
    // The setup holds one positive maximum; the low limit is its negative, so the range is
    // symmetric about 0.
    if (low) *low = c ? -c->setup.fazvelmax : 0.0f;
    if (high) *high = c ? c->setup.fazvelmax : 0.0f;
}

void AntGetElLimits(float* velocity_low, float* velocity_high, float* angle_min, float* angle_max,
                    std::uint8_t* full) {
    AntCluster* c = seg();
    if (c) count_access();
    if (velocity_low) *velocity_low = c ? -c->setup.felvelmax : 0.0f;
    if (velocity_high) *velocity_high = c ? c->setup.felvelmax : 0.0f;
    if (angle_min) *angle_min = c ? static_cast<float>(bam16_to_deg_elev(static_cast<bam16>(c->setup.ielmin))) : 0.0f;
    if (angle_max) *angle_max = c ? static_cast<float>(bam16_to_deg_elev(c->setup.ielmax)) : 0.0f;
    if (full) *full = c ? c->setup.bElevationFull : 0;
}

std::uint8_t AntIsShutDown() { return seg() ? seg()->shut_down : 0; }

int AntIsControllingHost() { return seg() && seg()->setup.lControllingHost ? 1 : 0; }

std::int32_t AntGetScanGeometry() { return seg() ? static_cast<std::int32_t>(seg()->setup.iScanGeometry) : 0; }

void AntGetPlatformOffset(float out[3]) {
    if (!out) return;
    AntCluster* c = seg();
    if (c) count_access();
    // The setup counts in hundredths: a stored 250 is returned as 2.5. AntInuLeverArm scales the
    // same field in the same way.
    for (int i = 0; i < 3; ++i) out[i] = c ? static_cast<float>(c->setup.iplatform_offset[i] * 0.01) : 0.0f;
}

// The names are string literals, not translated; the caller must neither change nor free them.
const char* AntInuSourceName(std::uint32_t source) {
    switch (source) {
        case 0: return "Void";
        case 1: return "A-Sys";
        case 2: return "B-Sys";
        case 3: return "Auto";
        default: return "???";
    }
}

// ---- heartbeats -------------------------------------------------------------

void AntHeartbeat(std::uint32_t id) {
    AntCluster* c = seg();
    if (!c) return;
    lock_sem(ANT_LOCK_STATUS);
    const std::uint32_t now = now_ms();
    // Entries are packed from the front and id 0 marks a free slot, so the first match is either
    // this program's own entry or the end of the list. With five other ids in the table the
    // heartbeat is dropped without notice.
    for (ant_heartbeat& h : c->heartbeats) {
        if (h.id == id || h.id == 0) {
            h.id = id;
            h.clock = now;
            break;
        }
    }
    unlock_sem(ANT_LOCK_STATUS);
}

// Removes at most one entry, the first in table order whose age at the given clock is above 60,000
// ms; exactly 60,000 stays. The clock must come from the same millisecond clock as the heartbeats.
void AntHeartbeatPurge(std::uint32_t clock) {
    AntCluster* c = seg();
    if (!c) return;
    lock_sem(ANT_LOCK_STATUS);
    for (int i = 0; i < ANT_HEARTBEATS; ++i) {
        if (c->heartbeats[i].id == 0) break;
        if (age_of(c->heartbeats[i].clock, clock) > ANT_HEARTBEAT_AGE_MS) {
            // Closing the gap keeps the table packed, which AntHeartbeat and the id 0 test above
            // rely on: ids 7, 9, 4, 0, 0 with 9 expired become 7, 4, 0, 0, 0.
            for (int j = i; j + 1 < ANT_HEARTBEATS; ++j) c->heartbeats[j] = c->heartbeats[j + 1];
            // Without this a full table would hold its last entry twice after the shift.
            c->heartbeats[ANT_HEARTBEATS - 1] = ant_heartbeat{};
            // Slot i now holds an entry this pass has not tested, so several expired programs take
            // several calls.
            break;
        }
    }
    unlock_sem(ANT_LOCK_STATUS);
}

void AntGetHeartbeats(ant_heartbeat* buffer, int n) {
    if (!buffer || n <= 0) return;
    AntCluster* c = seg();
    // Entries past the table come back empty: n of 8 gives the five slots and three blank ones. A
    // detached library gives n blank ones.
    const int copied = c ? std::min(n, ANT_HEARTBEATS) : 0;
    if (c) lock_sem(ANT_LOCK_STATUS);
    for (int i = 0; i < copied; ++i) buffer[i] = c->heartbeats[i];
    if (c) unlock_sem(ANT_LOCK_STATUS);
    for (int i = copied; i < n; ++i) buffer[i] = ant_heartbeat{};
}

// ---- ages and the status text -------------------------------------------------

std::uint32_t AntGetUpdateAges(std::uint32_t* packets, std::uint32_t* angles, std::uint32_t* inu) {
    AntCluster* c = seg();
    // One clock reading serves all three ages, so they can be compared with each other.
    const std::uint32_t now = now_ms();
    if (packets) *packets = c ? age_of(c->packet_clock, now) : 0;
    if (angles) *angles = c ? age_of(c->angle_clock, now) : 0;
    if (inu) *inu = c ? age_of(c->inu_clock, now) : 0;
    if (!c) return 0;
    // An age is filled in whether or not its stream is monitored; the returned bits tell the
    // caller which ages count.
    std::uint32_t kinds = 0;
    if (c->setup.iInterfaceType != 1) kinds |= ANT_KIND_PACKETS;
    // The attitude is monitored only together with the angles, so ANT_KIND_INU does not appear
    // without ANT_KIND_ANGLES.
    if (c->setup.iAngleSource != 0) {
        kinds |= ANT_KIND_ANGLES;
        if (c->setup.bMovingPlatform) kinds |= ANT_KIND_INU;
    }
    return kinds;
}

std::uint32_t AntGetUpdateAge() {
    std::uint32_t ages[3];
    const std::uint32_t kinds = AntGetUpdateAges(&ages[0], &ages[1], &ages[2]);
    std::uint32_t oldest = 0;
    // Bit i stands for ages[i], so the array order must follow the ANT_KIND_ values. Kinds 3 with
    // ages 200, 1,500 and 9,000 gives 1,500; with no kinds the result is 0.
    for (int i = 0; i < 3; ++i)
        if (kinds & (1u << i)) oldest = std::max(oldest, ages[i]);
    return oldest;
}

// Works in two stages: first stale data streams, tested only when the setup says the antenna is
// available, then the shutdown, local or remote state from the status and control bits. A dead
// stream hides the second stage altogether.
std::int32_t AntStatusText(char* text16) {
    char text[64] = {};
    AntCluster* c = seg();
    const bool available = c && c->setup.lAntAvailable;
    std::int32_t result = 0;
    // Appends a translated word within the space left, keeping room for the terminator.
    auto put = [&](const char* word) { std::strncat(text, tr(word), sizeof text - std::strlen(text) - 1); };

    bool dead = false;
    if (available) {
        std::uint32_t ages[3];
        const std::uint32_t kinds = AntGetUpdateAges(&ages[0], &ages[1], &ages[2]);
        // With no stream monitored nothing can be stale, and the text comes from the status bits.
        if (kinds) {
            const bool pkt_on = kinds & ANT_KIND_PACKETS, ang_on = kinds & ANT_KIND_ANGLES,
                       inu_on = kinds & ANT_KIND_INU;
            const bool P = pkt_on && ages[0] > ANT_DEAD_AGE_MS;
            const bool A = ang_on && ages[1] > ANT_DEAD_AGE_MS;
            const bool I = inu_on && ages[2] > ANT_DEAD_AGE_MS;
            // Q means that no live packets arrive, either because they are stale or because they
            // are not monitored.
            const bool Q = !pkt_on || P;
            // The stale streams are named while another monitored stream still lives; when all
            // monitored streams are stale the text is a bare DEAD.
            bool pkt = false, ang = false, inu = false;
            if (ang_on && !A) {  // angles fresh
                if (I) {
                    dead = true, pkt = P, inu = true;
                } else if (P) {
                    dead = true, pkt = true;
                }
            } else if (A) {
                if (!inu_on) {
                    // Angles at 8,000 ms with packets at 200 ms give "DEAD ANG"; with packets at
                    // 8,000 ms too, or not monitored, it is just "DEAD".
                    dead = true, ang = !Q;
                } else if (!I) {
                    // The attitude is still live here, so the angles are named, and the packets as
                    // well if they are stale.
                    dead = true, pkt = P, ang = true;
                } else {
                    // Angles and attitude are both stale: they are named only if live packets show
                    // that the link itself works.
                    dead = true, ang = !Q, inu = !Q;
                }
            } else {  // angles not monitored
                if (!inu_on) {
                    // As kinds is not 0, packets are the only stream monitored here, and their
                    // going stale needs no name.
                    dead = Q;
                } else if (!I) {
                    dead = P, pkt = P;
                } else {
                    dead = true, inu = !Q;
                }
            }
            if (dead) {
                std::strcpy(text, tr("DEAD"));
                if (pkt) put(" PKT");
                if (ang) put(" ANG");
                if (inu) put(" INU");
                result = 2;
            }
        }
    }
    if (!dead) {
        // Both words are masked and read as 0 when detached, which ends in the "Computer" text
        // with result 0.
        const std::uint32_t status = AntGetStatusBits();
        const std::uint32_t controls = AntGetControls();
        // Shutdown outranks local, and local outranks the control bit. It is reported even when
        // the antenna is not marked available.
        if (status & ANT_STATUS_SHUTDOWN) {
            std::strcpy(text, tr("Shutdown"));
            // The same bit in status2 makes the shutdown critical and raises the result from 3 to
            // 2.
            result = (c && (c->status2 & ANT_STATUS_SHUTDOWN)) ? 2 : 3;
        } else {
            result = available ? 1 : 0;
            if (status & ANT_STATUS_LOCAL)
                std::strcpy(text, tr("Local"));
            else if (controls & 0x80000)
                std::strcpy(text, "NALO");
            else
                std::strcpy(text, tr("Computer"));
        }
    }
    if (text16) {
        std::memset(text16, 0, 16);
        // At most 15 bytes are copied, so the last byte stays null. The longest untranslated text,
        // such as "DEAD PKT ANG" with 12, fits; a longer translation is cut.
        std::memcpy(text16, text, std::min<std::size_t>(std::strlen(text), 15));
    }
    return result;
}

// ---- angles ---------------------------------------------------------------------

void AntGetAnglesAt(bam16* azimuth, bam16* elevation, std::uint32_t clock) {
    double v[ANT_ANGLE_VALUES];
    history_at(ant_detail::angle_history(), seg() ? seg()->angle_clock : 0, clock, v, ANT_ANGLE_VALUES);
    // The history's values 0 and 1 are degrees and are turned into 16-bit binary angles, where a
    // full turn is 65,536 and 90 degrees is 16,384.
    if (azimuth) *azimuth = static_cast<bam16>(deg_to_bam16(v[0]));
    if (elevation) *elevation = static_cast<bam16>(deg_to_bam16(v[1]));
}

// When the last update is more than 1,000 ms old, history_at looks up the time of that update, so
// the angles hold still instead of running on.
void AntGetAnglesNow(bam16* azimuth, bam16* elevation) { AntGetAnglesAt(azimuth, elevation, now_ms()); }

void AntGetAnglesAtDeg(float* first, float* second, std::uint32_t clock) {
    double v[ANT_ANGLE_VALUES];
    history_at(ant_detail::angle_history(), seg() ? seg()->angle_clock : 0, clock, v, ANT_ANGLE_VALUES);
    // Values 2 and 3 are a separate pair in the history, not the binary angles of AntGetAnglesAt
    // converted back.
    if (first) *first = static_cast<float>(v[2]);
    if (second) *second = static_cast<float>(v[3]);
}

void AntGetAnglesNowDeg(float* first, float* second) { AntGetAnglesAtDeg(first, second, now_ms()); }

void AntGetAngleErrors(std::uint16_t* azimuth, std::uint16_t* elevation) {
    AntCluster* c = seg();
    bam16 az = 0, el = 0;
    if (c) AntGetAnglesNow(&az, &el);
    // The error exists only in mode 2 and wraps at 16 bits, so read as signed it is the short way
    // round: azimuth 100 against a command of 65,500 gives 136.
    if (azimuth) *azimuth = c && c->az_mode == 2 ? static_cast<std::uint16_t>(az - c->az_position) : 0;
    if (elevation) {
        std::int32_t e = 0;
        if (c && c->el_mode == 2) {
            // Adding a quarter turn moves the wrap point away from the horizon. Elevation 65,000
            // (about -3 degrees) becomes 15,848 and a command of 1,000 becomes 17,384, so the
            // error is -1,536.
            e = static_cast<std::int32_t>((el + 16384u) % 65536u) -
                static_cast<std::int32_t>((c->el_position + 16384u) % 65536u);
            // Elevation saturates where azimuth wraps: a difference of 40,000 is held at 32,767,
            // while a plain cast would turn it into -25,536. The result is a signed value in an
            // unsigned word.
            e = std::clamp(e, -32767, 32767);
        }
        *elevation = static_cast<std::uint16_t>(e);
    }
}

void AntGetInuPosition(double out[3]) {
    if (!out) return;
    double v[ANT_INU_VALUES];
    history_at(ant_detail::inu_history(), seg() ? seg()->inu_clock : 0, now_ms(), v, ANT_INU_VALUES);
    // The first two outputs are swapped against the history order: 7, 6, then 8.
    out[0] = v[7];
    out[1] = v[6];
    out[2] = v[8];
}

void AntGetInuVelocity(float out[3]) {
    if (!out) return;
    double v[ANT_INU_VALUES];
    history_at(ant_detail::inu_history(), seg() ? seg()->inu_clock : 0, now_ms(), v, ANT_INU_VALUES);
    // Values 9 to 11 are the velocity, in the same places where AntInuLeverArm expects them in its
    // sample.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(v[9 + i]);
}

// ---- attitude maths ---------------------------------------------------------------

void AntRotation(double m[9], double a, double b, double c) {
    // The matrix turns a column vector by c about the third axis, then by a about the first, then
    // by b about the second, where b runs opposite to the right-hand sense. With a and b 0 and c a
    // quarter turn, (1, 0, 0) becomes (0, 1, 0).
    const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
                 cc = std::cos(c);
    m[0] = cb * cc - sa * sb * sc;
    m[1] = -cb * sc - sa * sb * cc;
    m[2] = -ca * sb;
    m[3] = ca * sc;
    m[4] = ca * cc;
    m[5] = -sa;
    m[6] = sb * cc + sa * cb * sc;
    m[7] = sa * cb * cc - sb * sc;
    m[8] = ca * cb;
}

// For a rotation the transpose is the inverse, so this undoes AntRotation with the same three
// angles.
void AntRotationT(double m[9], double a, double b, double c) {
    double r[9];
    AntRotation(r, a, b, c);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[3 * i + j] = r[3 * j + i];
}

void AntMatVec(double out[3], const double m[9], const double v[3]) {
    // The product is built in a local, so out may be the same array as v; AntInuLeverArm and
    // AntInuBeamComponent pass separate ones.
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
    std::memcpy(out, r, sizeof r);
}

void AntRotationDerivative(double m[9], const double v[3], const double angles[3], const double select[3]) {
    // The third angle is shifted by a quarter turn, so the matrix differentiated here is not the
    // one AntRotation builds from the same angles.
    const double p = angles[0], q = angles[1], r = angles[2] - M_PI / 2;
    const double x = v[0], y = v[1], z = v[2];
    const double sp = std::sin(p), cp = std::cos(p), sq = std::sin(q), cq = std::cos(q), sr = std::sin(r),
                 cr = std::cos(r);
    // Each entry is the product rule applied to one entry of the attitude matrix, with x, y and z
    // as the rates of p, q and r. The first entry of that matrix is cp * cr, whose derivative is
    // -x * sp * cr - z * cp * sr.
    m[0] = -x * sp * cr - z * cp * sr;
    m[3] = x * sp * sr - z * cp * cr;
    m[6] = -x * cp;
    m[1] = -y * sq * sr + z * cq * cr - y * cq * sp * cr - x * sq * cp * cr + z * sq * sp * sr;
    m[4] = -y * sq * cr - z * cq * sr + y * cq * sp * sr + x * sq * cp * sr + z * sq * sp * cr;
    m[7] = -y * cq * cp + x * sq * sp;
    m[2] = y * cq * sr + z * sq * cr - y * sq * sp * cr + x * cq * cp * cr - z * cq * sp * sr;
    m[5] = y * cq * cr - z * sq * sr + y * sq * sp * sr - x * cq * cp * sr - z * cq * sp * cr;
    m[8] = -y * sq * cp - x * cq * sp;
    // Clears the column of an axis whose select value is exactly 0. AntInuLeverArm passes the
    // offset itself, where such a column would add nothing to the product anyway.
    for (int k = 0; k < 3; ++k)
        if (select[k] == 0.0) m[k] = m[k + 3] = m[k + 6] = 0.0;
}

// Adds to the measured velocity the motion that the platform's turning gives to the offset point:
// the derivative of the attitude matrix times the offset.
void AntInuLeverArm(double out[3], const double sample[12]) {
    constexpr double RAD = 0.017453292519943278;
    // The sample interleaves angles and rates in degrees: 0, 2 and 4 are angles, 1, 3 and 5 their
    // rates. Both arrays must keep the same axis order, since AntRotationDerivative pairs them by
    // index.
    const double rates[3] = {sample[1] * RAD, sample[3] * RAD, sample[5] * RAD};
    const double angles[3] = {sample[0] * RAD, sample[2] * RAD, sample[4] * RAD};
    // Stays zero when detached, which makes the arm zero and returns sample values 9 to 11
    // unchanged.
    double d[3] = {0, 0, 0};
    if (const AntCluster* c = seg())
        for (int i = 0; i < 3; ++i) d[i] = c->setup.iplatform_offset[i] * 0.01;
    double m[9];
    AntRotationDerivative(m, rates, angles, d);
    double arm[3];
    AntMatVec(arm, m, d);
    for (int i = 0; i < 3; ++i) out[i] = sample[9 + i] + arm[i];
}

// Projects v on the beam direction, a unit vector, so the result is in the units of v. Angles are
// in radians.
double AntInuBeamComponent(const double v[3], int kind, double e1, double e2, double r, double p, double h) {
    double u[3];
    if (kind == 1) {
        // For kind 1 the direction is given relative to the platform and must be turned by its
        // attitude before the projection. With all angles 0 it is (1, 0, 0) and the result is
        // v[0].
        const double b[3] = {std::cos(e2) * std::cos(e1), std::sin(e1), std::cos(e1) * std::sin(e2)};
        double m[9];
        // Mind the order: p is passed as the first angle and r as the second, both negated, and h
        // as the third unchanged.
        AntRotationT(m, -p, -r, h);
        AntMatVec(u, m, b);
    } else {
        // For other kinds the angles already refer to the axes of v, so r, p and h are not used.
        // With e1 and e2 at 0 the result is v[1]; with e1 at a quarter turn it is v[0].
        u[0] = std::sin(e1) * std::cos(e2);
        u[1] = std::cos(e1) * std::cos(e2);
        u[2] = std::sin(e2);
    }
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}
