// Product selection, new product files, product and ingest file names and
// lettered configuration names: utilities the packet handlers share over
// the product and ingest inventories (the callers hold their locks).
//
// Selections come from clients in "POM", "PSM" and "ISM" requests and are
// matched against every record: pattern fields are read to their 16 bytes
// at most and matched by the linear wildcard match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"
#include "services/times.h"
#include "shared_state/ingest_entry.h"
#include "shared_state/nalo_product_inv.h"
#include "structures/product_types.h"

struct product_selection {
    std::uint32_t bits;
    std::uint32_t word4[3];
    std::uint32_t product_type;
    char name[16];             // configuration name pattern, '*' and '?'
    char task[16];             // task name pattern
    std::uint32_t year;
    std::uint32_t month;
    std::uint32_t day;
    std::uint32_t word64[2];
    std::uint32_t first_hour;  // seconds of the day at least hour x 3,600
    std::uint32_t last_hour;   // at most hour x 3,600
    std::uint32_t site;
    std::uint32_t scan_mode;
    std::uint32_t word88;
    ymds_time not_before;
    ymds_time not_after;
};
static_assert(sizeof(product_selection) == 116);
static_assert(offsetof(product_selection, product_type) == 16 && offsetof(product_selection, name) == 20 &&
              offsetof(product_selection, task) == 36 && offsetof(product_selection, year) == 52 &&
              offsetof(product_selection, month) == 56 && offsetof(product_selection, day) == 60 &&
              offsetof(product_selection, first_hour) == 72 && offsetof(product_selection, last_hour) == 76 &&
              offsetof(product_selection, site) == 80 && offsetof(product_selection, scan_mode) == 84 &&
              offsetof(product_selection, not_before) == 92 && offsetof(product_selection, not_after) == 104);

constexpr std::uint32_t SELECT_TYPE = 0x1;
constexpr std::uint32_t SELECT_NAME = 0x2;
constexpr std::uint32_t SELECT_TASK = 0x4;
constexpr std::uint32_t SELECT_YEAR = 0x8;
constexpr std::uint32_t SELECT_MONTH = 0x10;
constexpr std::uint32_t SELECT_DAY = 0x20;
constexpr std::uint32_t SELECT_SITE = 0x40;
constexpr std::uint32_t SELECT_SENDS = 0x80;
constexpr std::uint32_t SELECT_HEADERS_ONLY = 0x100;
constexpr std::uint32_t SELECT_SCAN_MODE = 0x200;
constexpr std::uint32_t SELECT_FIRST_HOUR = 0x400;
constexpr std::uint32_t SELECT_LAST_HOUR = 0x800;
constexpr std::uint32_t SELECT_NOT_BEFORE = 0x10000;
constexpr std::uint32_t SELECT_NOT_AFTER = 0x20000;

constexpr status_code SHARE_BAD_NAME_TIME = 0xD70004;  // "Invalid time passed to file name routine"

// 1 when the header's type and name pass; *has_sends (may be null) is 0
// with 0x80 when no device of the header has a site bit or is pending.
int header_matches_selection(const nalo::ProductInvHeader& header, int* has_sends, const product_selection* s);
bool product_matches_selection(const product_file_record* record, const product_selection* s);
bool ingest_matches_selection(const ingest_entry* entry, const product_selection* s);

// ---- file names --------------------------------------------------------------

constexpr std::size_t PRODUCT_NEW_NAME_SIZE = 24;  // 23 characters and the NUL

// The site's code and the time as a product file name (16 characters) in
// out (PRODUCT_FILE_NAME_SIZE bytes). A name that cannot be formed is
// reported (0xD70004) and out keeps what the formatting left.
char* product_file_name_for(char* out, std::int32_t site, const ymds_time* time);
// The same with the volume's index as version (19 characters).
char* ingest_file_name(char* out, std::int32_t site, const ymds_time* time, std::int32_t index);
// The same two, answering 1 or 0xD70004 (reported) instead of the text.
status_code product_file_name_status(char* out, std::int32_t site, const ymds_time* time);
status_code ingest_file_name_status(char* out, std::int32_t site, const ymds_time* time, std::int32_t index);

// Creates, sizes and maps a new product file in the type's product
// directory: the file name of the site and time, then the type's unique
// name, into name (PRODUCT_NEW_NAME_SIZE bytes). A name already on disk
// takes the next unique name, up to a few times.
status_code create_product_file(char* name, const char* site_name, const ymds_time* time, std::uint16_t type,
                                std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor);
// The nine entry points with the type as a 32-bit value (its low 16 bits).
status_code create_product_file_1(char* name, const char* site_name, const ymds_time* time, std::uint32_t type,
                                  std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor);
status_code create_product_file_2(char* name, const char* site_name, const ymds_time* time, std::uint32_t type,
                                  std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor);
status_code create_product_file_3(char* name, const char* site_name, const ymds_time* time, std::uint32_t type,
                                  std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor);
status_code create_product_file_4(char* name, const char* site_name, const ymds_time* time, std::uint32_t type,
                                  std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor);
status_code create_product_file_5(char* name, const char* site_name, const ymds_time* time, std::uint32_t type,
                                  std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor);
status_code create_product_file_6(char* name, const char* site_name, const ymds_time* time, std::uint32_t type,
                                  std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor);
status_code create_product_file_7(char* name, const char* site_name, const ymds_time* time, std::uint32_t type,
                                  std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor);
status_code create_product_file_8(char* name, const char* site_name, const ymds_time* time, std::uint32_t type,
                                  std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor);
status_code create_product_file_9(char* name, const char* site_name, const ymds_time* time, std::uint32_t type,
                                  std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor);
status_code create_vad_file(char* name, const char* site_name, const ymds_time* time, std::int32_t size,
                            void** address, std::uint32_t* mapped, int* descriptor);

// ---- lettered names ---------------------------------------------------------------

constexpr int LETTERED_NAMES = 26;
using lettered_names = char[LETTERED_NAMES][12];

// The configuration names a lettered pattern stands for; *base (may be
// null) the length of their common stem, *all (may be null) 1 when every
// letter is meant.
int expand_lettered_names(const char* pattern12, const char* letters, lettered_names out, int* base, int* all);
// The pattern with its last character replaced by letter, into the sorted
// list (unchanged when present or full).
void insert_lettered_name(lettered_names list, int* count, const char* pattern12, char letter);
