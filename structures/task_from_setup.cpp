// Task configuration from the live setup.
#include "structures/task_from_setup.h"

#include <cmath>
#include <cstring>

#include "devices/antenna/ant_status.h"
#include "devices/dsp/dsp_lib.h"
#include "devices/dsp/dsp_types.h"
#include "services/angles.h"
#include "services/data_types.h"
#include "services/strings.h"

namespace {

// A byte range of task_configuration, both ends included.
struct task_clear_range {
    // Both offsets count from the start of the whole task, not of a part. from must not exceed to,
    // because the length is to - from + 1; a single byte is written with both ends equal.
    std::size_t from;
    std::size_t to;
};

// Bases for the ranges below, taken from the structs so that the ranges move with a part. Nested
// ones add up: MODE is 132 + 52 = 184 and PART is 932 + 8 = 940.
constexpr std::size_t SCHED = offsetof(task_configuration, sched);
constexpr std::size_t DSP = offsetof(task_configuration, dsp);
constexpr std::size_t MODE = DSP + offsetof(task_dsp_info, mode);
constexpr std::size_t CALIB = offsetof(task_configuration, calib);
constexpr std::size_t RANGE = offsetof(task_configuration, range);
constexpr std::size_t SCAN = offsetof(task_configuration, scan);
constexpr std::size_t PART = SCAN + offsetof(task_scan_info, part);
constexpr std::size_t MISC = offsetof(task_configuration, misc);
constexpr std::size_t END = offsetof(task_configuration, end);

// What a task never carries, whatever its modes.
constexpr task_clear_range kAlwaysCleared[] = {
    {SCHED + 26, SCHED + 119},
    {DSP + 84, DSP + 135},
    {DSP + 224, DSP + 319},
    {CALIB + 12, CALIB + 15},  // i32
    {CALIB + 16, CALIB + 17},  // i16
    {CALIB + 30, CALIB + 33},  // i32
    {CALIB + 34, CALIB + 35},  // i16
    {CALIB + 38, CALIB + 39},  // i16
    {CALIB + 80, CALIB + 319},
    {RANGE + 20, RANGE + 21},  // i16
    {RANGE + 26, RANGE + 159},
    {SCAN + 208, SCAN + 319},
    {MISC + 32, MISC + 61},
    {MISC + 112, MISC + 319},
    {END + 116, END + 319},
};

// The mode part: a batch task keeps its seven values.
constexpr task_clear_range kBatchModeCleared = {MODE + 14, MODE + 31};
// Keeps nothing of the union: bytes 184 to 215 of the task all become zero.
constexpr task_clear_range kOtherModeCleared = {MODE + 0, MODE + 31};

// count tells how many of the four slots are filled. An unused slot is {0, 0}, which as a range
// means byte 0 of the header, so a loop must stop at count.
struct ScanClearRow {
    std::int16_t scan_mode;
    int count;
    task_clear_range ranges[4];
};

// The scan part by scan mode; other modes clear nothing there.
constexpr ScanClearRow kScanCleared[] = {
    {TASK_SCAN_PPI, 1, {{PART + 84, PART + 197}}},
    {TASK_SCAN_RHI, 1, {{PART + 84, PART + 198}}},
    {TASK_SCAN_PPI_FULL, 4, {{PART + 199, PART + 199}, {PART + 0, PART + 1}, {PART + 2, PART + 3}, {PART + 84, PART + 197}}},
    {TASK_SCAN_RHI_SECTOR, 4, {{PART + 199, PART + 199}, {PART + 0, PART + 1}, {PART + 2, PART + 3}, {PART + 84, PART + 198}}},
    {TASK_SCAN_MANUAL, 1, {{PART + 12, PART + 199}}},
    {TASK_SCAN_TEXT, 1, {{PART + 160, PART + 199}}},
};

// The highest scan byte is 940 + 199 = 1139, just below the spare area at 1140. The highest byte
// of all is 1572 + 319 = 1891, so the comment at 1892 is not reached.
static_assert(PART + 199 < SCAN + 208 && END + 319 < sizeof(task_configuration));

// Two data types share one control, and recording either is enough to check it. The pointer to
// member lets one loop read five different fields.
struct ThresholdRow {
    const char* name;
    data_type single;
    data_type twin;
    std::int16_t task_calib_info::*control;
};

// Checked in this order.
constexpr ThresholdRow kThresholds[] = {
    {"ZDR", DB_ZDR, DB_ZDR2, &task_calib_info::threshold_zdr},
    {"T", DB_DBT, DB_DBT2, &task_calib_info::threshold_t},
    {"Z", DB_DBZ, DB_DBZ2, &task_calib_info::threshold_z},
    {"V", DB_V, DB_V2, &task_calib_info::threshold_v},
    {"W", DB_W, DB_W2, &task_calib_info::threshold_w},
};

// Removed only when AntHasInu answers no; otherwise the task's own bit stays.
constexpr std::int16_t CALIB_FLAG_INU = 0x200;
// Together 0x6A, so a flags word of 0x26F comes out as 0x205.
constexpr std::int16_t CALIB_FLAGS_NEVER_CARRIED = 0x02 | 0x08 | 0x20 | 0x40;
// (62 - 44) / 2 = 9. The division would round silently if word44 moved by an odd number of bytes,
// which the next assert catches.
constexpr std::size_t CALIB_WORD62 = (62 - offsetof(task_calib_info, word44)) / 2;
static_assert(offsetof(task_calib_info, word44) + 2 * CALIB_WORD62 == 62);
// Goes into word28 when a state is given but no setup record, so the task's earlier value does not
// survive.
constexpr std::int32_t NO_SETUP_TRUNCATION = 100000000;
// The task takes the i32 at byte 20 of the setup record.
static_assert(offsetof(nalo_setup, misc) + offsetof(misc_setup, itrunc) == 20);

// Works on raw bytes, so one range may span several members.
void clear(task_configuration* task, const task_clear_range& r) {
    std::memset(reinterpret_cast<unsigned char*>(task) + r.from, 0, r.to - r.from + 1);
}

// Takes both modes from the task itself, so they must be set and in host order before the call.
// Neither selector lies in a cleared range, so a second call changes nothing more.
void clear_parts(task_configuration* task) {
    for (const auto& r : kAlwaysCleared) clear(task, r);
    clear(task, task->dsp.processing_mode == TASK_DSP_MODE_BATCH ? kBatchModeCleared : kOtherModeCleared);
    for (const auto& row : kScanCleared) {
        if (row.scan_mode != task->scan.scan_mode) continue;
        for (int k = 0; k < row.count; ++k) clear(task, row.ranges[k]);
    }
    // Fixes both values whatever the task carried. The estimate does not depend on them, since
    // duration_estimate answers -1 for this mode.
    if (task->scan.scan_mode == TASK_SCAN_MANUAL) {
        task->scan.scan_rate = 0;
        task->scan.sweeps = 1;
    }
}

// Called only when there is a state; setup may still be null. Overwrites task fields in place, so
// values needed from the task have to be read before they are replaced.
void take_processor_values(task_configuration* task, const nalo_setup* setup, const DspState* state) {
    const dsp_manual_setup* dsp = DspGetSetup();
    // Looked up from the task's own pulse width, before that field is overwritten below. The same
    // index then selects both ipwidths and itpower, keeping the two matched; an index out of range
    // falls back to entry 0.
    int w = DspPulseWidthIndex(state, task->dsp.pulse_width);
    if (w < 0 || w >= DSP_PULSE_WIDTHS) w = 0;

    task->dsp.dsp_type = static_cast<std::int16_t>(DspGetType(state));
    task->dsp.word146 = dsp->idspdualdelay;
    task->dsp.word148 = dsp->idspagcode;
    // iGasAtten is scaled by 0.00001 before coding: 1600 becomes 0.016.
    task->dsp.word170 = static_cast<std::int16_t>(DspPulseWidthCode(static_cast<float>(dsp->iGasAtten * 0.00001)));
    task->dsp.pulse_width = dsp->ipwidths[w];

    task_misc_info& misc = task->misc;
    misc.word0 = dsp->iwavelength;
    misc.pulse_width_value = dsp->itpower[w];
    // strid is longer than the field; at most 16 characters reach it.
    const std::size_t n = strnlen(dsp->strid, sizeof misc.text4);
    // Zeroed first so that a short strid leaves no old characters behind: 5 characters are
    // followed by 11 zeros. One of 16 or more fills the field without a terminator.
    std::memset(misc.text4, 0, sizeof misc.text4);
    std::memcpy(misc.text4, dsp->strid, n);
    misc.volume_flags = 0;
    misc.word28 = setup ? setup->misc.itrunc : NO_SETUP_TRUNCATION;
    misc.word62 = 0;
    // Widths are held in hundredths of a degree: 95 gives 0.95. Dividing by 100.0 keeps the
    // fraction that integer division would drop.
    misc.angle64 = static_cast<std::int32_t>(deg_to_bam32(dsp->ihorizwidth / 100.0));
    misc.angle68 = static_cast<std::int32_t>(deg_to_bam32(dsp->ivertwidth / 100.0));
    if (dsp->lPolarAvailable == 0) misc.single_polarization = dsp->iSinglePolarization;

    task->calib.word40 = dsp->ildr_bias;
    task->calib.word42 = dsp->izdr_bias;
    if (!AntHasInu()) task->calib.flags = static_cast<std::int16_t>(task->calib.flags & ~CALIB_FLAG_INU);

    const dsp_data_mask available = DspGetDataMask(state);
    // Has to come before the threshold loop, so that a data type the processor does not deliver
    // raises no warning.
    dsp_mask_and(&task->dsp.data_mask, &available);

    // The name may fill its field without a terminator.
    char name[sizeof task->end.task_name + 1];
    trim_copy(name, task->end.task_name, static_cast<int>(sizeof task->end.task_name));
    for (const auto& row : kThresholds) {
        const bool recorded =
            dsp_mask_test(&task->dsp.data_mask, row.single) || dsp_mask_test(&task->dsp.data_mask, row.twin);
        // Only warns: the control stays 0 and the loop goes on, so one task can raise up to five
        // messages.
        if (recorded && task->calib.*row.control == 0) signal_message(TASK_THRESHOLD_ALL_FAIL, 2, name, row.name);
    }
}

// Seconds of one run, or -1 when the scan mode gives no estimate. Single
// precision, as the schedules were always estimated.
std::int32_t duration_estimate(const task_scan_info& scan) {
    // The floor of 0.1 degrees per second keeps a rate of 0 from dividing by zero.
    float rate = static_cast<float>(bam16_to_deg(static_cast<bam16>(scan.scan_rate)));
    if (rate < 0.1f) rate = 0.1f;
    const float n = scan.sweeps;
    float t;
    switch (scan.scan_mode) {
        case TASK_SCAN_PPI:
        case TASK_SCAN_RHI: {
            // The cast brings the difference back to 16 bits, so a sector may cross the sign
            // change. From 170 degrees (30948) to 190 (stored as -30948) the difference is -61896,
            // which wraps to 3640, about 20 degrees.
            const bam16 span = static_cast<bam16>(scan.part.ppi.last_angle - scan.part.ppi.first_angle);
            // Each sweep costs its travel time plus 3 seconds, and the run 2 more: 20 degrees at
            // 10 degrees per second with 5 sweeps gives (2 + 3) * 5 + 2 = 27.
            t = (static_cast<float>(bam16_to_deg(span)) / rate + 3.0f) * n + 2.0f;
            break;
        }
        case TASK_SCAN_PPI_FULL:
            // At 18 degrees per second and 10 sweeps this is (20 + 3) * 10 = 230 seconds; mode 7
            // adds 3 for 233.
            t = (360.0f / rate + 3.0f) * n;
            break;
        case TASK_SCAN_RHI_SECTOR:
            t = (360.0f / rate + 3.0f) * n + 3.0f;
            break;
        // Manual, file and text scans end here, as does any unknown mode.
        default:
            return -1;
    }
    // |t| stays below 1.2e8 (rates of at least 0.1, i16 sweeps): no overflow.
    return static_cast<std::int32_t>(std::floor(t + 0.5f));
}

}  // namespace

// Rewrites the header without looking at the old one, so the record must already be in generation
// 2 and host order; an older layout would be labelled current and then misread.
void task_config_from_setup(task_configuration* task, const nalo_setup* setup, const DspState* state) {
    task->hdr.id = TASK_CONFIGURATION_ID;
    task->hdr.bytes = sizeof(task_configuration);
    task->hdr.version = TASK_CONFIGURATION_VERSION;
    task->hdr.reserved = 0;
    task->hdr.flags = 0;

    clear_parts(task);

    // A text scan keeps the processor values it came with even when a state is given.
    if (state && task->scan.scan_mode != TASK_SCAN_TEXT) take_processor_values(task, setup, state);

    // This and the steps after it lie outside the processor branch, so they also apply without a
    // state.
    task->calib.flags = static_cast<std::int16_t>(task->calib.flags & ~CALIB_FLAGS_NEVER_CARRIED);
    task->calib.word44[CALIB_WORD62] = static_cast<std::int16_t>(task->calib.word44[CALIB_WORD62] & 0x7F);

    task->sched.run_seconds = duration_estimate(task->scan);
}
