// Whole-ray code conversion between a type's 8- and 16-bit forms, per-type
// value clamps, the two packed 16-bit float layouts of signal-processor
// data, and the sub-fields of hydrometeor class codes.
//
// Pure functions over the data-type catalogue (services/data_types.h),
// except the float unpack tables: one table of 65,536 floats per flag
// combination, made on first use and kept for the life of the process.
// Making a table is safe from several threads (the first complete table
// wins); no lock is taken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/data_types.h"
#include "services/status.h"

constexpr status_code HCLASS_NOT_FOUND = 0x6B0022;      // "A required hydrometeor class type was not found"
constexpr status_code HCLASS_CORRUPT = 0x6B0023;        // "DB_HCLASS is corrupt"
constexpr status_code HCLASS_BAD_MERGER = 0x6B0028;     // "Hydrometeor class display merger is invalid"
constexpr int HCLASS_NO_INDEX = 255;                    // entry index of a kind not found

// ---- code arrays -------------------------------------------------------------
// Code 0 (no data) always stays 0. Each ray takes its rule and parameters
// once and runs through a table of the rule's results (all 256 for 8-bit
// input, all 65,536 for long 16-bit rays): the same codes as the per-code
// rule, at table speed.

// 8-bit input types go to convert_8_to_16 (input u8, output u16), 16-bit
// ones to convert_16_to_8 (input u16, output u8).
void convert_code_array(data_type type, std::size_t count, const void* in, void* out, const convert_params* p);

// Codes of an 8-bit type to those of its 16-bit partner; a type without a
// partner gives code 1.
void convert_8_to_16(data_type type, std::size_t count, const std::uint8_t* in, std::uint16_t* out,
                     const convert_params* p);

// Codes of a 16-bit type to those of its 8-bit partner. An odd count
// writes one more zero byte after the last code, so out needs
// count rounded up to even bytes. Velocities beyond the 8-bit range wrap
// around, as the stored rays have always had them.
void convert_16_to_8(data_type type, std::size_t count, const std::uint16_t* in, std::uint8_t* out,
                     const convert_params* p);

// ---- value clamps --------------------------------------------------------------
// Below the lower bound gives the lower bound, at or above the upper bound
// the upper bound; unlisted types (and NaN) come back unchanged. Only the
// low 16 bits of the type count.
double type_clamp_value(std::uint32_t type, double value);  // the value range
double type_clamp_step(std::uint32_t type, double value);   // the step (interval) range

// ---- packed 16-bit floats ---------------------------------------------------------
// Flag bit 0: layout A (4-bit exponent, 12-bit two's-complement
// significand) when set, layout B (5-bit exponent, 11-bit significand)
// when clear. Flag bit 1: the two bytes of each word are exchanged. Both
// layouts saturate just inside +-4.0; NaN packs to 0.
constexpr unsigned FLOAT16_LAYOUT_A = 1;
constexpr unsigned FLOAT16_SWAP = 2;

std::uint16_t pack_float16(unsigned flags, float value);
void pack_float16_array(std::uint16_t* out, const float* values, std::size_t count, unsigned flags);
void unpack_float16_array(float* out, const std::uint16_t* words, std::size_t count, unsigned flags);
// As unpack_float16_array, by the table of (flags & 3).
void unpack_float16_table(float* out, const std::uint16_t* words, std::size_t count, unsigned flags);

// ---- hydrometeor class sub-fields ------------------------------------------------
// Lists are arrays of hclass_field; a kind of 255 ends one.

// Copies count entries of list, or makes the default list (one class in
// the low byte) of count entries when list is null or its entry 0 has
// width 0.
void hclass_bitlist_copy(hclass_field* out, const hclass_field* list, int count);

// STATUS_OK, or HCLASS_CORRUPT carrying "Empty list", "Zero length",
// "Bits overflow" or "Duplicate bits". Looks at 6 entries at most.
status_code hclass_bitlist_check(const hclass_field* list);

// The code of type 55 (at most 254) or 56 (at most 65534) holding the six
// fields; 1 for any other type and for an all-zero result.
std::uint32_t hclass_pack_fields(const std::uint16_t fields[HCLASS_FIELDS], data_type type,
                                 const hclass_field* list);
// Fills the fields of the entries before the end marker; the rest keep
// their values.
void hclass_unpack_fields(std::uint32_t code, std::uint16_t fields[HCLASS_FIELDS], const hclass_field* list);

// Display modes 0-3 look for one kind (0, 1, 2, 3), modes 4 and 5 for two
// (0 and 1, 0 and 2). A kind not found leaves HCLASS_NO_INDEX.
status_code hclass_find_fields(int indices[2], std::uint32_t mode, const hclass_field* list);
// The display class of the fields; an index outside 0-5 (HCLASS_NO_INDEX
// among them) reads as the value 0 rather than past the fields.
int hclass_field_value(const std::uint16_t fields[HCLASS_FIELDS], std::uint32_t mode, const int indices[2]);
// hclass_find_fields then hclass_field_value; a failure is reported and
// gives 0.
int hclass_display_value(const std::uint16_t fields[HCLASS_FIELDS], std::uint32_t mode, const hclass_field* list);
