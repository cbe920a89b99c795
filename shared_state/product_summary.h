// One-line product summaries (at most 27 characters) and three-character
// summary codes for the product lists shown to operators, from a product
// file record or an archive entry.
//
// Results live in static buffers of this file (one for lines, one for
// codes, one for site-code lists); each call overwrites the previous text.
// No allocation per line.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t PRODUCT_SUMMARY_MAX = 27;

// p: the configuration's 80-byte product-specific part.
const char* product_summary_line(std::uint32_t type, std::uint32_t x_scale, std::uint32_t x_size,
                                 std::uint32_t y_scale, std::uint32_t y_size, std::uint32_t z_size,
                                 std::uint32_t data_type, const std::uint8_t* p);
// From a 416-byte product file record.
const char* product_summary_line_wrapper(const void* file_record);
// From a 164-byte archive entry.
const char* product_summary_line_wrapper2(const void* archive_entry);
// "%03d" of the type's value (SAT: the last three characters of the
// configuration name).
const char* product_summary_code(const void* file_record);
// Up to three site codes of an NDOP part, in 12 columns.
const char* site_code_list(const std::uint8_t* p);
