// Catalogue rows of the ingest header and its configuration, the raw
// product's record and ray headers, the tape header, and the time-series
// statistics with the older signal-processor setup record. One row per
// member: el(width, count, offset in generation 2, offset in generation 1).
// Included only by vcv_catalogue.cpp.
#pragma once

#include "structures/vcv_catalogue.h"

namespace vcv_detail::rows {

// The 732 bytes from +3104 and the 920 from +3964 are not converted.
constexpr member ingest_header[] = {
    nest(vcv_index("structure_header"), 1, 0, 0),
    nest(vcv_index("ingest_configuration"), 1, 12, 12),
    nest(vcv_index("task_configuration"), 1, 492, 492),
    nest(vcv_index("gparm"), 1, 3836, 3836),
};

constexpr member ingest_configuration[] = {
    el(1, 80, 0, 0),
    el(2, 1, 80, 80),      // data files of the volume
    el(2, 1, 82, ABSENT),
    el(4, 1, 84, 82),      // bytes of the data files
    nest(vcv_index("ymds_time"), 1, 88, 86),  // volume time
    el(2, 1, 112, 112),
    el(2, 1, 114, 114),
    el(2, 1, 116, 116),
    el(2, 1, 118, ABSENT), // volume index
    el(1, 8, 124, 124),
    el(1, 16, 132, ABSENT),
    el(2, 1, 148, ABSENT),
    el(1, 16, 150, 150),   // site name
    el(2, 1, 166, 166),
    el(4, 1, 168, 168),
    el(4, 1, 172, 172),
    el(2, 4, 176, 176),
    el(2, 1, 184, 184),    // rays per sweep
    el(2, 1, 186, 120),
    el(4, 1, 188, 186),
    el(4, 3, 192, 190),
    el(4, 3, 204, 202),
    el(4, 1, 216, ABSENT),
    el(2, 1, 220, ABSENT),
    el(1, 8, 224, ABSENT),
    el(4, 1, 232, ABSENT),
    el(1, 16, 236, ABSENT),
};

constexpr member gparm[] = {
    el(2, 64, 0, 0),
};

// Bytes from +40 are not converted.
constexpr member ingest_data_header[] = {
    nest(vcv_index("structure_header"), 1, 0, 0),
    nest(vcv_index("ymds_time"), 1, 12, 12),  // sweep time
    el(2, 7, 24, 24),
    el(2, 1, 38, 22),
};

// +10 is not converted.
constexpr member raw_prod_bhdr[] = {
    el(2, 1, 0, 0),  // record number
    el(2, 1, 2, 2),  // sweep number
    el(2, 1, 4, 4),  // offset of the first item beginning in the record
    el(2, 1, 6, 6),  // rays of the sweep before this record
    el(2, 1, 8, 8),
};

constexpr member ray_header[] = {
    el(2, 6, 0, 0),
};

// Bytes from +6 are not converted.
constexpr member extended_header_v0[] = {
    el(4, 1, 0, 0),
    el(2, 1, 4, 4),
};

constexpr member extended_header_v1[] = {
    el(4, 1, 0, 0),
    el(2, 12, 4, 4),
    el(4, 1, 28, 30),
    el(4, 1, 32, 34),
    el(2, 1, 36, 28),
    el(2, 3, 38, 38),
    el(4, 1, 44, 46),
    el(2, 1, 48, 44),
    el(2, 2, 50, 50),
};

constexpr member tape_header_record[] = {
    nest(vcv_index("structure_header"), 1, 0, 0),
    el(1, 16, 12, 12),
    el(1, 16, 28, 28),
    nest(vcv_index("ymds_time"), 1, 44, 44),
    el(2, 1, 56, 54),
    el(1, 8, 60, ABSENT),
};

constexpr member asc_ray_header[] = {
    el(2, 4, 0, 0),
    nest(vcv_index("ymds_time"), 1, 8, 8),
    el(2, 64, 20, 20),
};

// The threshold levels have no place in generation 1, so an asc_stats
// never converts toward it.
constexpr member asc_stats[] = {
    el(4, 1, 0, 0),
    el(1, 8, 4, 4),
    el(1, 8, 12, 12),
    el(2, 1, 20, 20),
    nest(vcv_index("dsp_manual_setup722"), 1, 40, 40),
    el(2, 4, 522, 522),
    el(1, 1, 530, 530),
    el(4, 3, 580, 580),
    el(2, 2, 592, 592),
    el(4, 2, 612, 612),
    el(1, 16, 620, 620),
    el(4, 4, 636, 636),
    el(4, 8, 680, 680),
    el(2, 6, 712, 712),
    el(2, 2, 724, ABSENT),
    nest(vcv_index("ascThreshLevels"), 5, 728, ABSENT),
    el(4, 6, 748, 748),
    el(2, 4, 772, 772),
    el(2, 6, 780, 780),
    el(4, 3, 792, 792),
    el(1, 1, 804, 804),
    el(1, 1, 805, 805),
    el(4, 1, 812, 812),
    el(4, 5, 816, ABSENT),
    el(2, 5, 836, ABSENT),
    el(4, 2, 856, 856),
    el(4, 2, 864, 864),
    el(4, 2, 872, 872),
    el(4, 2, 880, 880),
    el(4, 2, 888, 888),
    el(4, 1, 896, 896),
    el(4, 1, 900, 900),
    el(2, 3, 904, 904),
    el(1, 160, 940, 940),
    el(4, 4, 1100, 1100),
    el(4, 1, 1124, 1124),
    el(4, 1, 1128, 1128),
    nest(vcv_index("dspPhysTargSim"), 4, 1132, 1132),
    el(4, 1, 1276, 1276),
};

constexpr member ascThreshLevels[] = {
    el(1, 4, 0, ABSENT),
};

constexpr member dspPhysTargSim[] = {
    el(1, 1, 0, ABSENT),
    el(2, 6, 2, ABSENT),
};

constexpr member dsp_manual_setup722[] = {
    el(1, 1, 0, 0),
    el(1, 1, 1, 1),
    el(2, 1, 2, 2),
    el(2, 4, 4, 4),
    el(2, 4, 12, 12),
    el(4, 1, 20, 20),
    el(2, 1, 24, 24),
    el(1, 1, 26, 26),
    el(1, 1, 27, 27),
    el(4, 1, 28, 28),
    el(4, 4, 32, 32),
    el(4, 4, 48, 48),
    el(4, 1, 64, 64),
    el(4, 1, 68, 68),
    el(2, 6, 72, 72),
    el(2, 3, 86, 86),
    el(1, 1, 92, 92),
    el(1, 1, 93, 93),
    el(1, 40, 94, 94),
    el(2, 1, 134, 134),
    el(4, 4, 136, 136),
    el(4, 1, 152, 152),
    el(1, 4, 156, 156),
    el(4, 1, 160, 160),
    el(1, 40, 164, 164),
    el(1, 3, 204, 204),
    el(1, 8, 208, ABSENT),
    el(4, 1, 216, ABSENT),
};

}  // namespace vcv_detail::rows
