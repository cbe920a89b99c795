// Product types, product file names, product directories and site lookups.
//
// Every product of the suite has a product_type number 1..40. This file owns
// the fixed table of the 40 types (names, three-letter file codes, geometry,
// list and display positions), the membership tests built on it, the names
// of product files and their unique suffixes, the two product directories,
// the lookups in the site table of the setup record, and small helpers
// around product times, levels and data masks.
//
// Names of product files are stored on disk and in shared records by other
// processes of the suite, so their format is exact.
//
// Process-wide state: the unique-name counter, the two cached product
// directories (read once per kind, never again) and the static result
// buffers named below, each overwritten by the next call of its function.
// One thread; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/site_setup.h"
#include "devices/dsp/dsp_mask.h"
#include "services/data_types.h"
#include "services/status.h"
#include "services/times.h"

using product_type = std::uint32_t;

constexpr product_type PRODUCT_TYPE_COUNT = 40;

enum : product_type {
    PROD_PPI = 1,
    PROD_RHI = 2,
    PROD_CAPPI = 3,
    PROD_XSECT = 4,
    PROD_TOPS = 5,
    PROD_TRACK = 6,
    PROD_RAIN1 = 7,
    PROD_RAINN = 8,
    PROD_VVP = 9,
    PROD_VIL = 10,
    PROD_SHEAR = 11,
    PROD_WARN = 12,
    PROD_CATCH = 13,
    PROD_RTI = 14,
    PROD_RAW = 15,
    PROD_MAX = 16,
    PROD_USER = 17,
    PROD_VUSER = 18,
    PROD_OTHER = 19,
    PROD_STAT = 20,
    PROD_SLINE = 21,
    PROD_WIND = 22,
    PROD_BEAM = 23,
    PROD_TEXT = 24,
    PROD_FCAST = 25,
    PROD_NDOP = 26,
    PROD_IMAGE = 27,
    PROD_COMP = 28,
    PROD_TDWR = 29,
    PROD_GAGE = 30,
    PROD_DWELL = 31,
    PROD_SRI = 32,
    PROD_BASE = 33,
    PROD_HMAX = 34,
    PROD_VAD = 35,
    PROD_THICK = 36,
    PROD_SAT = 37,
    PROD_LAYER = 38,
    PROD_SWS = 39,
    PROD_MLHGT = 40,
};

// Geometry kinds.
enum : int {
    GEOMETRY_PPI = 1,
    GEOMETRY_RHI = 2,
    GEOMETRY_MAP = 3,
    GEOMETRY_SECTION = 4,
    GEOMETRY_LEVELS = 5,
    GEOMETRY_NONE = 6,
    GEOMETRY_BEAM = 7,
    GEOMETRY_RTI = 8,
};

// ---- the type table ---------------------------------------------------------

const char* prod_type_name(product_type type);        // "UNKNOWN PRODUCT" outside 1..40
const char* prod_type_short_name(product_type type);  // "?????" outside 1..40
const char* prod_type_file_code(product_type type);   // "XXX" outside 1..40
// The first type (1..40 in order) whose short name is a prefix of text
// (case counts); 0 when none or text is null.
product_type prod_type_from_name(const char* text);
int prod_type_geometry(product_type type);  // GEOMETRY_NONE outside 1..40
// 1-based position in the list of 24 map types; 0 when not listed.
int prod_type_list_index(product_type type);
product_type prod_type_from_list_index(int index);  // 0 outside 1..24
// 0-based display position; 0 outside 1..40.
int prod_type_order(product_type type);
product_type prod_type_from_order(std::uint32_t position);  // 1 above 39

// ---- membership tests (false outside the range each states) ------------------

bool prod_type_has_raster(product_type type);         // 1..40
bool prod_type_not_profile(product_type type);        // any: all but VVP, WIND, VAD
bool prod_type_in_set_a(product_type type);           // 1..38
bool prod_type_in_set_b(product_type type);           // 1..40
bool prod_type_in_set_b2(product_type type);          // the same test as prod_type_in_set_b
bool prod_type_from_volume(product_type type);        // 1..40
bool prod_type_from_volume_not_raw(product_type type);
bool prod_type_not_raw_status(product_type type);     // any: all but RAW, STAT
bool prod_type_map_geometry(product_type type);       // geometry kind 1, 3 or 5
// Whether products of input can feed a product of consumer.
bool prod_type_data_compatible(product_type input, product_type consumer);

// ---- product file names -----------------------------------------------------

constexpr std::size_t UNIQUE_NAME_LENGTH = 7;
constexpr std::uint32_t UNIQUE_NAME_CYCLE = 33u * 33u * 33u * 33u;  // 1,185,921

// The type's file code and the next four counter characters, in a static
// buffer. The counter starts from the millisecond clock on the first call.
const char* unique_file_name(product_type type);
// Test hook: forget the counter, so the next call seeds it again.
void unique_file_name_reset();

// Site code (at most three characters read, right-aligned in three places),
// yymmddhhmmss, "V" and two version digits when version is non-zero, and a
// final "." (19 or 16 characters and a NUL). Answers 1 when a month, day,
// version or the seconds of the day had to be clamped, 0 otherwise, and -1
// (writing the empty text when size > 0) when destination holds fewer than
// the name's bytes.
constexpr std::size_t PRODUCT_FILE_NAME_SIZE = 20;
int product_file_name_v(char* destination, std::size_t size, const char* site_code, const ymds_time* time,
                        int version);
int product_file_name(char* destination, std::size_t size, const char* site_code, const ymds_time* time);
// 0 and the prefix (terminated), time and version on success; 1 with the
// empty prefix, a cleared time and version 0 when name is not a product
// file name or its prefix does not fit prefix_size.
int product_file_name_parse(const char* name, char* prefix, std::size_t prefix_size, ymds_time* time,
                            int* version);

// ---- product directories -----------------------------------------------------

constexpr std::size_t PRODUCT_DIR_SIZE = 80;

// NALO_PRODUCT_RAW for RAW products, NALO_PRODUCT for the others, read on
// the first call for each and kept (at most 79 characters). The answer is
// the directory text, also copied to destination (PRODUCT_DIR_SIZE bytes)
// when it is not null; *status (may be null) gets 1. An unset variable
// (0x6B004A) or a longer value (ENAMETOOLONG) is reported once per process
// and answers the empty text with that status, which callers pass on.
const char* product_dir(product_type type, char* destination, status_code* status);
// Test hook: forget both cached directories.
void product_dir_reset();

// ---- site lookups in the setup record's site table ------------------------------
// Entry i is site number i; an entry is in use when its name is not empty.
// Names and codes compare exactly; a field that fills its width without a
// terminator is read to its width only. Texts come in static buffers, one
// per function.

const char* site_code_from_name(const char* name, const site_setup* sites);
std::int32_t site_number_from_name(const char* name, const site_setup* sites);
const char* site_name_from_code(const char* code, const site_setup* sites);
std::int32_t site_number_from_code(const char* code, const site_setup* sites);
const char* site_name_from_number(std::int32_t number, const site_setup* sites);
const char* site_code_from_number(std::int32_t number, const site_setup* sites);

// ---- product times and levels ------------------------------------------------------
// configuration is a product_configuration, part its 80-byte product-specific
// part, header a product_hdr (640 bytes); all read by their byte offsets.

// Accumulation span in seconds.
std::int32_t product_time_span(product_type type, const void* part);
int product_level_count(const void* configuration);  // 1..50
// The height of the level nearest to position[3] and, in *offset (may be
// null), that level's byte offset in the product's data; -1 there when the
// offset does not fit 64 bits.
std::int32_t product_level_for_height(const void* configuration, const std::int32_t* position,
                                      std::int64_t* offset);

constexpr std::uint32_t ZONE_CONVERT = 0x100;
constexpr std::uint32_t ZONE_TO_UTC = 0x80;

// destination := source, moved to UTC (flags 0x180, source local) or to
// local time (0x100, source UTC); *minutes (may be null) gets the minutes
// added, 0 when nothing changed.
void product_time_zone_adjust(ymds_time* destination, std::int32_t* minutes, std::uint32_t flags,
                              const ymds_time* source, std::int32_t minutes_west);
// The same on the header's ingest time with the header's zone; label gets
// the zone label (ZONE_TEXT_SIZE bytes).
void product_hdr_time(ymds_time* destination, char* label, std::int32_t* minutes, std::uint32_t flags,
                      const void* header);

// Source words 0..5 to destination words 0, 5, 6, 7, 8, 9, and back.
void words_scatter6(std::uint32_t* destination, const std::uint32_t* source);
void words_gather6(std::uint32_t* destination, const std::uint32_t* source);

// "%2.2d%s" of number and the type's short name, in a static buffer.
const char* number_and_type_name(data_type type, int number);
// "2" when the mask holds a 2-byte type, then the abbreviations of the
// one-byte types whose either form is in it, blank-separated; static buffer.
const char* data_mask_names(const dsp_data_mask* mask);
