// Catalogue rows of the records that make up product bodies: protected
// regions, the result lists of the list products and the status report.
// One row per member: el(width, count, offset in generation 2, offset in
// generation 1). Included only by vcv_catalogue.cpp.
#pragma once

#include "structures/vcv_catalogue.h"

namespace vcv_detail::rows {

// Generation 1 holds 16 regions of 30 bytes; only two generation-2 images
// carry all 32.
constexpr member protect_setup[] = {
    nest(vcv_index("one_protected_region"), 16, 0, 0),
    nest_gen2_only(vcv_index("one_protected_region"), 16, 512, ABSENT),
};

// The name starts at +20 in generation 2 and +18 in generation 1, so the members end at 32 and 30
// bytes. Sixteen 32-byte regions fill 512 bytes, which is where protect_setup places its second
// sixteen.
constexpr member one_protected_region[] = {
    el(4, 4, 0, 0),
    el(2, 1, 16, 16),
    el(1, 12, 20, 18),  // name
};

// The text at +68 ends where the word at +84 begins.
constexpr member track_results[] = {
    el(4, 10, 0, ABSENT),
    el(4, 1, 48, ABSENT),
    el(4, 1, 60, ABSENT),
    el(4, 1, 64, ABSENT),
    el(1, 16, 68, ABSENT),
    el(4, 1, 84, ABSENT),
    el(4, 1, 88, ABSENT),
    nest(vcv_index("ymds_time"), 1, 100, ABSENT),
    el(4, 32, 112, ABSENT),
    el(4, 3, 240, ABSENT),
    el(4, 1, 252, ABSENT),
    el(4, 1, 256, ABSENT),
    el(4, 1, 260, ABSENT),
    el(4, 1, 264, ABSENT),
};

// The word at +64 has a place only in generation 1, and the members from +240 only in generation
// 2. The shared text ends at +84 in both.
constexpr member warning_results[] = {
    el(4, 9, 0, 0),
    el(4, 3, 36, 36),
    el(4, 3, 48, 48),
    el(4, 1, 60, 60),
    el(4, 1, ABSENT, 64),
    el(1, 16, 68, 68),
    el(4, 3, 240, ABSENT),
    el(4, 1, 252, ABSENT),
    el(4, 1, 256, ABSENT),
};

// The odd-length texts leave gaps: three bytes at +24 end at +27, but the next text starts at +28.
constexpr member tdwr_results[] = {
    el(1, 16, 0, ABSENT),
    el(1, 8, 16, ABSENT),
    el(1, 3, 24, ABSENT),
    el(1, 3, 28, ABSENT),
    el(1, 2, 32, ABSENT),
    el(4, 3, 36, ABSENT),
};

constexpr member sline_results[] = {
    el(4, 5, 0, ABSENT),
    el(4, 6, 20, ABSENT),
    el(4, 7, 44, ABSENT),
    el(4, 32, 72, ABSENT),
    el(4, 1, 200, ABSENT),
};

// Bytes +48 to +99 have no row; the 96 two-byte values run from +100 to +292.
constexpr member catch_results[] = {
    el(1, 16, 0, ABSENT),
    el(4, 7, 16, ABSENT),
    el(2, 1, 44, ABSENT),
    el(2, 1, 46, ABSENT),
    el(2, 96, 100, ABSENT),
};

constexpr member gage_results[] = {
    el(1, 16, 0, ABSENT),
    el(4, 1, 16, ABSENT),
    el(4, 1, 20, ABSENT),
    el(2, 1, 24, ABSENT),
    el(2, 1, 26, ABSENT),
    el(1, 1, 28, ABSENT),
    el(1, 1, 29, ABSENT),
    el(2, 3, 30, ABSENT),
};

constexpr member ndop_results[] = {
    el(2, 3, 0, ABSENT),
    el(1, 1, 6, ABSENT),
};

// Generation 1 has only the first two words and the nine two-byte values at +20. Those nine end at
// +38, where the generation-2 run of ten begins.
constexpr member vvp_results[] = {
    el(4, 1, 0, 0),
    el(4, 1, 4, 4),
    el(4, 1, 8, ABSENT),
    el(4, 1, 12, ABSENT),
    el(2, 9, 20, 20),
    el(2, 10, 38, ABSENT),
};

constexpr member wind_results[] = {
    el(4, 3, 0, ABSENT),
    el(2, 5, 12, ABSENT),
};

// Each part starts at the same offset in both generations, so a layout difference must stay inside
// its part; growth past the next offset would overlap it.
constexpr member status_results[] = {
    nest(vcv_index("status_misc_info"), 1, 0, 0),
    nest(vcv_index("status_process_info"), 1, 200, 200),
    nest(vcv_index("status_device_info"), 1, 600, 600),
    nest(vcv_index("status_antenna_info"), 1, 1400, 1400),
    nest(vcv_index("status_message_info"), 1, 1500, 1500),
};

// Offset +116 has two one-sided rows because the generations keep different members there. Merging
// them into one row would pair unrelated values.
constexpr member status_misc_info[] = {
    el(1, 16, 0, 0),
    el(1, 16, 16, 16),
    el(1, 16, 32, 32),
    el(1, 16, 48, 48),
    el(1, 16, 64, 64),
    el(1, 16, 80, 80),
    el(4, 3, 96, 96),
    el(4, 1, 112, 112),
    el(4, 1, ABSENT, 108),
    el(4, 1, ABSENT, 116),
    el(4, 1, 116, ABSENT),
    el(1, 4, 120, ABSENT),
    nest(vcv_index("ymds_time"), 1, 124, 124),
};

constexpr member status_process_info[] = {
    nest(vcv_index("status_one_process"), 12, 0, 0),
};
constexpr member status_one_process[] = {
    el(4, 1, 0, 0),
    el(4, 1, 4, 4),
};
// Twenty entries share the 800 bytes between +600 and +1400 of status_results, so one entry can
// take at most 40 bytes.
constexpr member status_device_info[] = {
    nest(vcv_index("status_one_device"), 20, 0, 0),
};
// No row covers +12 to +15. The members end at +36, within the 40 bytes available per entry.
constexpr member status_one_device[] = {
    el(4, 1, 0, 0),
    el(4, 1, 4, 4),
    el(4, 1, 8, 8),
    el(4, 1, 16, 16),
    el(1, 16, 20, 20),
};
// The first ten words are common to both generations; the seven from +40 to +68 exist only in
// generation 2.
constexpr member status_antenna_info[] = {
    el(4, 10, 0, 0),
    el(4, 1, 40, ABSENT),
    el(4, 3, 44, ABSENT),
    el(4, 3, 56, ABSENT),
};
constexpr member status_message_info[] = {
    el(4, 1, 0, 0),
    el(4, 1, 4, 4),
    el(4, 1, 8, 8),
    el(1, 16, 12, 12),
    el(1, 80, 28, 28),
    el(1, 32, 108, 108),
    nest(vcv_index("serv_ymds_time"), 1, 140, 140),
    el(4, 1, 160, 160),
};
constexpr member status_one_message[] = {
    el(1, 320, 0, 0),
};

}  // namespace vcv_detail::rows
