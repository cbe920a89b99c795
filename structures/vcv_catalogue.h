// The structure catalogue: how the conversion engine sees a layout.
//
// One entry per structure name with its size in each generation and its
// members in conversion order, one row per member. Nested references are
// catalogue indexes bound when the library is built (vcv_index resolves a
// name at compile time and fails the build for a name the index lacks), so
// a conversion never compares names below its top-level call.
//
// The rows are constexpr data in the vcv_rows_*.h files, one per layout
// family; the engine (vcv_engine.cpp) also runs on other catalogues, which
// is how it is tested apart from the real layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "services/status.h"
#include "structures/vcv.h"

namespace vcv_detail {

constexpr std::int32_t ABSENT = -1;  // the member does not exist in that generation

enum class member_kind : std::uint8_t { element, nested, choice, derived };

// identifier: read through the read mode, shifted by 20 per generation
// step, written through the write mode. resize: between generations, an
// unsigned value of width1 bytes at offset1 becomes one of width bytes at
// offset2 (zero-extended, or its low bytes); nothing within one generation.
enum class derive_fn : std::uint8_t { identifier, resize };

// An element run at offsets of the enclosing structure.
struct element_run {
    std::uint8_t width = 0;
    std::int32_t count = 0;
    std::int32_t offset2 = ABSENT;
    std::int32_t offset1 = ABSENT;
};

// One arm of a choice: values low..high select entry (or are refused with
// refusal when entry is ABSENT); after the chosen part, moves run with the
// conversion mode.
struct choice_case {
    std::int32_t low = 0;
    std::int32_t high = 0;
    std::int32_t entry = ABSENT;
    status_code refusal = 0;
    element_run moves[2] = {};
};

// A value read from the source (host order through the read mode) selects
// the structure at a fixed place of place2 / place1 bytes.
struct choice_rule {
    std::uint8_t value_width;
    bool value_signed;
    std::int32_t value_offset2;
    std::int32_t value_offset1;
    std::span<const choice_case> cases;
    choice_case otherwise;  // low and high unused
    std::int32_t place2;
    std::int32_t place1;
};

struct member {
    member_kind kind;
    std::uint8_t width;   // element run, derived (generation 2)
    std::uint8_t width1;  // derived (generation 1)
    derive_fn fn;
    std::int32_t count;
    std::int32_t offset2;
    std::int32_t offset1;
    std::int32_t entry;   // nested
    const choice_rule* choice;
    bool gen2_only = false;  // converted only between two generation-2 images, else skipped
};

enum entry_flags : std::uint8_t {
    NESTED_ONLY = 1,   // has members beyond its own size: converted only inside its owner
    ROWS_PENDING = 2,  // known to the index, member rows not built: 0xCC001A
};

struct entry {
    std::string_view name;
    std::int32_t size2;
    std::int32_t size1;
    std::span<const member> members;
    std::uint8_t flags = 0;
    std::int16_t identifier = 0;  // generation-2 structure identifier a detected header must carry, 0 none
};

struct catalogue {
    std::span<const entry> entries;
    std::span<const std::uint16_t> by_name;  // entry indexes in name order
};

// ---- row builders -----------------------------------------------------------------

constexpr member el(int width, std::int32_t count, std::int32_t offset2, std::int32_t offset1) {
    return {member_kind::element, static_cast<std::uint8_t>(width), 0, derive_fn::resize, count, offset2, offset1,
            ABSENT, nullptr};
}
constexpr member nest(std::int32_t entry, std::int32_t count, std::int32_t offset2, std::int32_t offset1) {
    return {member_kind::nested, 0, 0, derive_fn::resize, count, offset2, offset1, entry, nullptr};
}
constexpr member nest_gen2_only(std::int32_t entry, std::int32_t count, std::int32_t offset2,
                                std::int32_t offset1) {
    member m = nest(entry, count, offset2, offset1);
    m.gen2_only = true;
    return m;
}
constexpr member pick(const choice_rule& rule, std::int32_t offset2, std::int32_t offset1) {
    return {member_kind::choice, 0, 0, derive_fn::resize, 1, offset2, offset1, ABSENT, &rule};
}
constexpr member derive_identifier(std::int32_t offset2, std::int32_t offset1) {
    return {member_kind::derived, 2, 2, derive_fn::identifier, 1, offset2, offset1, ABSENT, nullptr};
}
constexpr member derive_resize(int width, std::int32_t offset2, int width1, std::int32_t offset1) {
    return {member_kind::derived, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width1),
            derive_fn::resize, 1, offset2, offset1, ABSENT, nullptr};
}
constexpr choice_case arm(std::int32_t low, std::int32_t high, std::int32_t entry) {
    return {low, high, entry, 0, {}};
}
constexpr choice_case arm_moving(std::int32_t low, std::int32_t high, std::int32_t entry, element_run a,
                                 element_run b = {}) {
    return {low, high, entry, 0, {a, b}};
}
constexpr choice_case refuse(std::int32_t low, std::int32_t high, status_code code) {
    return {low, high, ABSENT, code, {}};
}

// ---- the suite's catalogue ------------------------------------------------------------

// The 88 names in catalogue order.
inline constexpr std::string_view k_names[] = {
    "structure_header", "ymds_time", "serv_ymds_time",
    "task_configuration", "task_sched_info", "task_dsp_info", "task_misc_info", "task_end_info",
    "task_scan_info", "task_calib_info", "task_range_info", "task_ppi_scan_info", "task_rhi_scan_info",
    "task_manual_scan_info", "task_file_scan_info", "task_dsp_mode_batch", "task_dsp_mode_other",
    "dsp_data_mask", "enum_convert",
    "product_configuration", "color_scale_def", "product_end", "product_hdr",
    "beam_psi_struct", "cappi_psi_struct", "catch_psi_struct", "comp_psi_struct", "cross_psi_struct",
    "dwell_psi_struct", "fcast_psi_struct", "gage_psi_struct", "maximum_psi_struct", "mlhgt_psi_struct",
    "ndop_psi_struct", "other_psi_struct", "ppi_psi_struct", "rain_psi_struct", "raw_psi_struct",
    "rhi_psi_struct", "rti_psi_struct", "sat_psi_struct", "shear_psi_struct", "sline_psi_struct",
    "sri_psi_struct", "tdwr_psi_struct", "top_psi_struct", "track_psi_struct", "user_psi_struct",
    "vad_psi_struct", "vil_psi_struct", "vvp_psi_struct", "warn_psi_struct", "wind_psi_struct",
    "ingest_header", "ingest_configuration", "gparm", "ingest_data_header", "raw_prod_bhdr", "ray_header",
    "extended_header_v0", "extended_header_v1", "tape_header_record", "asc_ray_header", "asc_stats",
    "ascThreshLevels", "dsp_manual_setup722", "dspPhysTargSim",
    "protect_setup", "one_protected_region", "catch_results", "gage_results", "ndop_results", "ndop_input",
    "sline_results", "tdwr_results", "track_results", "vvp_results", "warning_results", "wind_results",
    "status_results", "status_misc_info", "status_message_info", "status_process_info",
    "status_device_info", "status_antenna_info", "status_one_process", "status_one_device",
    "status_one_message",
};
inline constexpr std::size_t k_name_count = sizeof k_names / sizeof k_names[0];
static_assert(k_name_count == 88);

// Catalogue index of a name, at compile time; a name the index lacks does
// not compile.
consteval std::int32_t vcv_index(std::string_view name) {
    for (std::size_t i = 0; i < k_name_count; ++i)
        if (k_names[i] == name) return static_cast<std::int32_t>(i);
    throw "structure name not in the catalogue";
}

const catalogue& suite_catalogue();

// ---- the engine on any catalogue -----------------------------------------------------

// Index of name in cat, or -1.
std::int32_t find_entry(const catalogue& cat, std::string_view name);

// vcv_convert, vcv_size and vcv_structure over cat. They keep the sizes for
// vcv_kept_sizes as the public calls do.
status_code convert(const catalogue& cat, const char* name, const void* source_base, void* dest_base,
                    std::int32_t offset1, std::int32_t offset2, vcv_mode mode, vcv_mode read_mode,
                    vcv_mode write_mode, std::int32_t count);
status_code size_of(const catalogue& cat, const char* name, int generation, std::int32_t* size);
status_code structure(const catalogue& cat, const char* name, void* buffer, std::size_t length,
                      void* destination, std::size_t capacity, vcv_mode mode, std::int32_t count);

// Where an in-place conversion takes its scratch area (default std::malloc;
// the area is released with std::free); tests make it fail. Returns the
// previous one; null restores the default.
using scratch_alloc_fn = void* (*)(std::size_t bytes);
scratch_alloc_fn set_scratch_allocator(scratch_alloc_fn fn);
// A scratch area from the current allocator, or null.
void* take_scratch(std::size_t bytes);

}  // namespace vcv_detail
