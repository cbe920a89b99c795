// Stored structures written and checked from their offset tables, apart
// from the conversion engine's catalogue: a test fills a source image of
// one generation and byte order field by field, lets the engine convert it,
// and compares every field of the result with the source, so the engine's
// rows and these tables are two independent descriptions of one layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace layout_fixture {

// A run of count elements of width bytes at offset off2 in generation 2 and
// off1 in generation 1 (-1: absent there). Offsets are from the start of
// the whole structure.
struct field {
    std::int32_t off2;
    std::int32_t off1;
    int width;
    int count;
};
using fields = std::vector<field>;

constexpr std::int32_t NONE = -1;

// Appends sub, its offsets moved by base2 / base1 (base1 NONE: every field
// absent in generation 1).
void append(fields& out, const fields& sub, std::int32_t base2, std::int32_t base1);

// Generation-2 and generation-1 offset tables.
fields structure_header_fields();  // all but the identifier at +0
fields ymds_time_fields();
// The whole task configuration with the scan part of scan_mode (1-5, 7) and
// the signal-processor mode part of a batch (true) or any other mode.
fields task_configuration_fields(int scan_mode, bool batch);

// Fields from a member list in the layout descriptions' own notation:
// "+0 i16 +0; - i32 +2; +4 char[12] -" (generation-2 offset, type,
// generation-1 offset; "-" where a generation lacks the member). Types:
// u8, i16, u16, i32, u32, char[n], and arrays such as i16[n].
fields parse(const char* spec);

// The product configuration with the part of product type (1..40, not 39)
// and the words generation 1 moves out of it. With from_gen1 the two
// colour-scale words that generation 1 keeps in single bytes (+272, +286)
// are left out, to be checked apart.
fields product_configuration_fields(int product_type, bool from_gen1);
fields product_end_fields();
// Identifiers are left out here too: the header's and the configuration's
// (+0, +12) and the ingest header's and its task's (+0, +492).
fields product_hdr_fields(int product_type, bool from_gen1);
fields ingest_configuration_fields();
fields ingest_header_fields(int scan_mode, bool batch);
// One of: gparm, ingest_data_header, raw_prod_bhdr, ray_header,
// extended_header_v0, extended_header_v1, tape_header_record,
// asc_ray_header, asc_stats, dsp_manual_setup722, color_scale_def, and the
// body records: one_protected_region, protect_setup, track_results,
// warning_results, tdwr_results, sline_results, catch_results, gage_results,
// ndop_results, vvp_results, wind_results, status_results,
// status_one_message.
fields record_fields(const char* name);

// Little- or big-endian integer access.
void put(std::uint8_t* buffer, std::int32_t offset, int width, std::uint32_t value, bool big);
std::uint32_t get(const std::uint8_t* buffer, std::int32_t offset, int width, bool big);

// Fills size bytes with noise from seed, then every field element of
// generation gen with a value of its own from seed.
void fill(std::uint8_t* buffer, std::size_t size, int gen, const fields& f, std::uint32_t seed);

// Compares every field element present in both generations between source
// (gen source_gen, order source_big) and dest; fields absent from the
// source must be zero in dest, and every dest byte of dest_size that no
// field covers in dest_gen must be zero (skip: offsets left out of that
// test, such as a header identifier checked apart). Returns one line per
// fault, empty when all agree.
std::vector<std::string> compare(const std::uint8_t* source, int source_gen, bool source_big,
                                 const std::uint8_t* dest, int dest_gen, bool dest_big, std::size_t dest_size,
                                 const fields& f, const std::vector<std::int32_t>& skip = {});

}  // namespace layout_fixture
