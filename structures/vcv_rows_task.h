// Catalogue rows of the small shared layouts (structure_header, the two
// time stamps) and of the task configuration with its members. One row
// per member: el(width, count, offset in generation 2, offset in
// generation 1), ABSENT where a generation lacks the member.
// Included only by vcv_catalogue.cpp.
#pragma once

#include "structures/vcv_catalogue.h"

namespace vcv_detail::rows {

constexpr status_code BAD_SCAN_CODE = 0xCC0016;

constexpr member structure_header[] = {
    derive_identifier(0, 0),
    el(2, 1, 2, 6),    // format version
    el(4, 1, 4, 2),    // bytes in the entire structure
    el(2, 1, 8, 8),    // reserved
    el(2, 1, 10, 10),  // flags
};

constexpr member ymds_time[] = {
    el(4, 1, 0, 6),       // seconds since midnight
    el(2, 1, 4, ABSENT),  // milliseconds and flags
    el(2, 1, 6, 0),       // year
    el(2, 1, 8, 2),       // month
    el(2, 1, 10, 4),      // day
};

constexpr member serv_ymds_time[] = {
    el(4, 5, 0, 0),
};

constexpr member task_configuration[] = {
    nest(vcv_index("structure_header"), 1, 0, 0),
    nest(vcv_index("task_sched_info"), 1, 12, 12),
    nest(vcv_index("task_dsp_info"), 1, 132, 132),
    nest(vcv_index("task_calib_info"), 1, 452, 452),
    nest(vcv_index("task_range_info"), 1, 772, 772),
    nest(vcv_index("task_scan_info"), 1, 932, 932),
    nest(vcv_index("task_misc_info"), 1, 1252, 1252),
    nest(vcv_index("task_end_info"), 1, 1572, 1572),
    el(1, 720, 1892, 1892),  // comment text
};

constexpr member task_sched_info[] = {
    el(4, 3, 0, 0),  // the three scheduling words
    el(4, 1, 12, 12),
    el(4, 1, 16, 16),
    el(4, 1, 20, 20),
    el(2, 1, 24, 24),
};

constexpr choice_case dsp_mode_cases[] = {
    arm(6, 6, vcv_index("task_dsp_mode_batch")),
};
constexpr choice_rule dsp_mode_choice{2, true, 0, 0, dsp_mode_cases,
                                      arm(0, 0, vcv_index("task_dsp_mode_other")), 32, 32};

constexpr member task_dsp_info[] = {
    el(2, 1, 0, ABSENT),  // processing mode: read for the choice, not carried from generation 1
    el(2, 1, 2, 2),       // signal-processor type
    nest(vcv_index("dsp_data_mask"), 1, 4, 4),
    nest(vcv_index("dsp_data_mask"), 1, 28, ABSENT),
    pick(dsp_mode_choice, 52, ABSENT),
    el(4, 1, 136, 136),
    el(4, 1, 140, 140),
    el(2, 1, 144, 144),
    el(2, 1, 146, 146),
    el(2, 1, 148, 148),
    el(2, 1, 150, 150),
    el(2, 1, 152, 152),
    el(1, 12, 154, 154),
    el(1, 1, 166, 166),
    el(1, 1, 167, 167),
    el(2, 1, 168, 168),
    el(2, 1, 170, 170),
    el(2, 1, 172, 172),
    el(2, 1, 174, ABSENT),
    el(4, 1, 176, ABSENT),
    el(2, 1, 180, ABSENT),
    el(1, 16, 184, ABSENT),
    nest(vcv_index("enum_convert"), 6, 200, ABSENT),
};

constexpr member task_dsp_mode_batch[] = {
    el(2, 7, 0, 0),
};
constexpr member task_dsp_mode_other[] = {
    el(2, 16, 0, 0),
};
constexpr member dsp_data_mask[] = {
    el(4, 6, 0, 0),
};
constexpr member enum_convert[] = {
    el(1, 1, 0, ABSENT),
    el(1, 1, 1, ABSENT),
    el(1, 1, 2, ABSENT),
};

constexpr member task_calib_info[] = {
    el(2, 6, 0, 0),
    el(2, 1, 18, 18),
    el(2, 1, 20, 20),  // threshold control of T
    el(2, 1, 22, 22),  // of Z
    el(2, 1, 24, 24),  // of V
    el(2, 1, 26, 26),  // of W
    el(2, 1, 28, 28),  // of ZDR
    el(2, 1, 36, 36),  // flag word
    el(2, 1, 40, 40),
    el(2, 1, 42, 42),
    el(2, 18, 44, ABSENT),
};

constexpr member task_range_info[] = {
    el(4, 1, 0, 0),
    el(4, 1, 4, 4),
    el(2, 1, 8, 8),
    el(2, 1, 10, 10),
    el(4, 1, 12, 14),
    el(4, 1, 16, 18),
    el(2, 1, 20, 12),
    el(2, 1, 22, 22),
    el(2, 1, 24, ABSENT),
};

constexpr choice_case scan_cases[] = {
    arm(1, 1, vcv_index("task_ppi_scan_info")),
    arm(2, 2, vcv_index("task_rhi_scan_info")),
    arm(3, 3, vcv_index("task_manual_scan_info")),
    arm(4, 4, vcv_index("task_ppi_scan_info")),
    arm(5, 5, vcv_index("task_file_scan_info")),
    arm(7, 7, vcv_index("task_rhi_scan_info")),
};
constexpr choice_rule scan_choice{2, true, 0, 0, scan_cases, refuse(0, 0, BAD_SCAN_CODE), 200, 200};

constexpr member task_scan_info[] = {
    el(2, 1, 0, 0),       // scan mode
    el(2, 1, 2, 2),
    el(2, 1, 4, ABSENT),  // antenna scan rate
    el(2, 1, 6, 6),       // number of sweeps
    pick(scan_choice, 8, 8),
};

// PPI and RHI parts share the layout; +198 is never carried.
constexpr member task_ppi_scan_info[] = {
    el(2, 1, 0, 0),
    el(2, 1, 2, 2),
    el(2, 40, 4, 4),
    el(1, 1, 199, ABSENT),
};
constexpr member task_manual_scan_info[] = {
    el(2, 1, 0, 0),
    el(4, 1, 4, ABSENT),
    el(4, 1, 8, ABSENT),
};
constexpr member task_file_scan_info[] = {
    el(2, 1, 0, 0),
    el(2, 1, 2, 2),
    el(1, 12, 4, 4),  // file name
};

constexpr member task_misc_info[] = {
    el(4, 1, 0, 0),
    el(1, 16, 4, 4),
    el(4, 1, 20, 20),
    el(2, 1, 24, 24),  // flag word of the recorded volume
    el(2, 1, 26, 26),
    el(4, 1, 28, 58),
    el(2, 1, 62, 62),
    el(4, 1, 64, ABSENT),
    el(4, 1, 68, ABSENT),
    el(4, 10, 72, ABSENT),
};

constexpr member task_end_info[] = {
    el(2, 1, 0, 0),    // group
    el(2, 1, 2, 2),    // position within the group
    el(1, 12, 4, 4),   // task name
    el(1, 80, 16, 16), // description
    el(4, 1, 96, 98),  // chain length
    el(2, 1, 100, 96), // slot state
    nest(vcv_index("ymds_time"), 1, 104, 104),
};

}  // namespace vcv_detail::rows
