// The suite's structure catalogue: the index of all 88 names with their
// sizes in both generations, and the member rows of each (vcv_rows_*.h).
#include "structures/vcv_catalogue.h"

#include <algorithm>
#include <array>

#include "structures/vcv_rows_body.h"
#include "structures/vcv_rows_ingest.h"
#include "structures/vcv_rows_product.h"
#include "structures/vcv_rows_task.h"

namespace vcv_detail {
namespace {

// One row per structure: name, generation-2 size, generation-1 size, member rows, then optional
// flags and the header identifier. The size order shows in ymds_time, which takes 12 bytes in the
// current task_end_info and 10 in the older layout. A second size of 0, as for vad_psi_struct,
// gives the structure no bytes in generation 1. The product-specific *_psi_struct rows are
// NESTED_ONLY, so vcv_convert refuses them at top level except for measuring. Four rows carry an
// identifier, which vcv_structure checks when it detects the stored form. The task sizes must
// agree with the asserts in task_config.h.
constexpr entry k_entries[] = {
    {"structure_header", 12, 12, rows::structure_header},
    {"ymds_time", 12, 10, rows::ymds_time},
    {"serv_ymds_time", 20, 20, rows::serv_ymds_time},
    {"task_configuration", 2612, 2612, rows::task_configuration, 0, VCV_ID_TASK_CONFIGURATION},
    {"task_sched_info", 120, 120, rows::task_sched_info},
    {"task_dsp_info", 320, 320, rows::task_dsp_info},
    {"task_misc_info", 320, 320, rows::task_misc_info},
    {"task_end_info", 320, 320, rows::task_end_info},
    {"task_scan_info", 320, 320, rows::task_scan_info},
    {"task_calib_info", 320, 320, rows::task_calib_info},
    {"task_range_info", 160, 160, rows::task_range_info},
    {"task_ppi_scan_info", 200, 200, rows::task_ppi_scan_info},
    {"task_rhi_scan_info", 200, 200, rows::task_ppi_scan_info},
    {"task_manual_scan_info", 200, 200, rows::task_manual_scan_info},
    {"task_file_scan_info", 200, 200, rows::task_file_scan_info},
    {"task_dsp_mode_batch", 32, 32, rows::task_dsp_mode_batch},
    {"task_dsp_mode_other", 32, 32, rows::task_dsp_mode_other},
    {"dsp_data_mask", 24, 24, rows::dsp_data_mask},
    {"enum_convert", 4, 4, rows::enum_convert},
    {"product_configuration", 320, 320, rows::product_configuration, 0, VCV_ID_PRODUCT_CONFIGURATION},
    {"color_scale_def", 48, 48, rows::color_scale_def},
    {"product_end", 308, 308, rows::product_end},
    {"product_hdr", 640, 640, rows::product_hdr, 0, VCV_ID_PRODUCT_HDR},
    {"beam_psi_struct", 48, 48, rows::beam_psi_struct, NESTED_ONLY},
    {"cappi_psi_struct", 10, 10, rows::cappi_psi_struct, NESTED_ONLY},
    {"catch_psi_struct", 44, 44, rows::catch_psi_struct, NESTED_ONLY},
    {"comp_psi_struct", 68, 68, rows::comp_psi_struct, NESTED_ONLY},
    {"cross_psi_struct", 80, 75, rows::cross_psi_struct, NESTED_ONLY},
    {"dwell_psi_struct", 80, 75, rows::dwell_psi_struct, NESTED_ONLY},
    {"fcast_psi_struct", 48, 48, rows::fcast_psi_struct, NESTED_ONLY},
    {"gage_psi_struct", 4, 4, rows::gage_psi_struct, NESTED_ONLY},
    {"maximum_psi_struct", 20, 20, rows::maximum_psi_struct, NESTED_ONLY},
    {"mlhgt_psi_struct", 28, 28, rows::mlhgt_psi_struct, NESTED_ONLY},
    {"ndop_psi_struct", 72, 72, rows::ndop_psi_struct, NESTED_ONLY},
    {"other_psi_struct", 80, 0, rows::other_psi_struct, NESTED_ONLY},
    {"ppi_psi_struct", 2, 6, rows::ppi_psi_struct, NESTED_ONLY},
    {"rain_psi_struct", 24, 24, rows::rain_psi_struct, NESTED_ONLY},
    {"raw_psi_struct", 20, 12, rows::raw_psi_struct, NESTED_ONLY},
    {"rhi_psi_struct", 2, 10, rows::rhi_psi_struct, NESTED_ONLY},
    {"rti_psi_struct", 20, 20, rows::rti_psi_struct, NESTED_ONLY},
    {"sat_psi_struct", 80, 8, rows::sat_psi_struct, NESTED_ONLY},
    {"shear_psi_struct", 28, 6, rows::shear_psi_struct, NESTED_ONLY},
    {"sline_psi_struct", 64, 64, rows::sline_psi_struct, NESTED_ONLY},
    {"sri_psi_struct", 80, 75, rows::sri_psi_struct, NESTED_ONLY},
    {"tdwr_psi_struct", 32, 32, rows::tdwr_psi_struct, NESTED_ONLY},
    {"top_psi_struct", 6, 6, rows::top_psi_struct, NESTED_ONLY},
    {"track_psi_struct", 52, 8, rows::track_psi_struct, NESTED_ONLY},
    {"user_psi_struct", 80, 8, rows::user_psi_struct, NESTED_ONLY},
    {"vad_psi_struct", 16, 0, rows::vad_psi_struct, NESTED_ONLY},
    {"vil_psi_struct", 12, 12, rows::vil_psi_struct, NESTED_ONLY},
    {"vvp_psi_struct", 34, 26, rows::vvp_psi_struct, NESTED_ONLY},
    {"warn_psi_struct", 80, 75, rows::warn_psi_struct, NESTED_ONLY},
    {"wind_psi_struct", 40, 40, rows::wind_psi_struct, NESTED_ONLY},
    {"ingest_header", 4884, 4884, rows::ingest_header, 0, VCV_ID_INGEST_HEADER},
    {"ingest_configuration", 480, 480, rows::ingest_configuration},
    {"gparm", 128, 128, rows::gparm},
    {"ingest_data_header", 76, 76, rows::ingest_data_header},
    {"raw_prod_bhdr", 12, 12, rows::raw_prod_bhdr},
    {"ray_header", 12, 12, rows::ray_header},
    {"extended_header_v0", 20, 20, rows::extended_header_v0},
    {"extended_header_v1", 54, 54, rows::extended_header_v1},
    {"tape_header_record", 320, 320, rows::tape_header_record},
    {"asc_ray_header", 200, 200, rows::asc_ray_header},
    {"asc_stats", 1280, 1280, rows::asc_stats},
    {"ascThreshLevels", 4, 4, rows::ascThreshLevels},
    {"dsp_manual_setup722", 400, 400, rows::dsp_manual_setup722},
    {"dspPhysTargSim", 20, 20, rows::dspPhysTargSim},
    {"protect_setup", 1024, 1024, rows::protect_setup},
    {"one_protected_region", 32, 30, rows::one_protected_region},
    {"catch_results", 292, 292, rows::catch_results},
    {"gage_results", 40, 40, rows::gage_results},
    {"ndop_results", 12, 12, rows::ndop_results},
    {"ndop_input", 16, 16, rows::ndop_input},
    {"sline_results", 1000, 1000, rows::sline_results},
    {"tdwr_results", 100, 100, rows::tdwr_results},
    {"track_results", 300, 300, rows::track_results},
    {"vvp_results", 84, 84, rows::vvp_results},
    {"warning_results", 300, 200, rows::warning_results},
    {"wind_results", 32, 32, rows::wind_results},
    {"status_results", 1700, 1700, rows::status_results},
    {"status_misc_info", 200, 200, rows::status_misc_info},
    {"status_message_info", 200, 200, rows::status_message_info},
    {"status_process_info", 400, 400, rows::status_process_info},
    {"status_device_info", 800, 800, rows::status_device_info},
    {"status_antenna_info", 100, 100, rows::status_antenna_info},
    {"status_one_process", 20, 20, rows::status_one_process},
    {"status_one_device", 40, 40, rows::status_one_device},
    {"status_one_message", 320, 320, rows::status_one_message},
};
// Taken from the array itself, so it follows when a row is added or removed; the checks and the
// sorted index below all use it.
constexpr std::size_t k_entry_count = sizeof k_entries / sizeof k_entries[0];
// A name added to only one of the two lists stops the build here. Equal counts are also what lets
// the next check pair the lists position by position.
static_assert(k_entry_count == k_name_count);

// A position in k_names must lead to the same structure in k_entries. Comparing position by
// position catches two swapped rows, which the count alone would miss. It runs only in the
// compiler, so it costs nothing at run time.
consteval bool names_in_index_order() {
    for (std::size_t i = 0; i < k_entry_count; ++i)
        if (k_entries[i].name != k_names[i]) return false;
    return true;
}
static_assert(names_in_index_order(), "catalogue entries must follow k_names");

// Builds a second ordering as a list of positions, leaving k_entries itself in k_names order. The
// comparison is by character code, so ascThreshLevels (position 64) comes before asc_ray_header
// (62), 'T' being lower than '_', and asc_stats (63) follows: the result starts 64, 62, 63.
consteval std::array<std::uint16_t, k_entry_count> sorted_by_name() {
    std::array<std::uint16_t, k_entry_count> order{};
    // Starts from 0 to 87 in order, so the sort only rearranges and each position occurs exactly
    // once. 16 bits are ample for 88 rows.
    for (std::size_t i = 0; i < k_entry_count; ++i) order[i] = static_cast<std::uint16_t>(i);
    // Compares the names behind the positions, not the positions. std::sort may reorder equal
    // names, which does no harm because the next loop refuses them.
    std::sort(order.begin(), order.end(),
              [](std::uint16_t a, std::uint16_t b) { return k_entries[a].name < k_entries[b].name; });
    // After sorting, equal names are neighbours, so one pass finds any duplicate; it starts at 1
    // because each name is compared with the one before. Reaching the throw during compile-time
    // evaluation is an error, so a duplicate ends the build instead of raising an exception in a
    // running program.
    for (std::size_t i = 1; i < k_entry_count; ++i)
        if (k_entries[order[i - 1]].name == k_entries[order[i]].name) throw "duplicate structure name";
    return order;
}
// Computed by the compiler and stored as a constant, so no sorting happens at program start.
constexpr auto k_by_name = sorted_by_name();

// Both tables travel together, because k_by_name holds only positions and means nothing without
// k_entries.
constexpr catalogue k_catalogue{k_entries, k_by_name};

}  // namespace

// The reference points to a constant that lasts for the whole program and is initialised at
// compile time. It can therefore be used from other static initialisers, and the caller has
// nothing to release.
const catalogue& suite_catalogue() { return k_catalogue; }

}  // namespace vcv_detail
