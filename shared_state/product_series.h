// Stepping, nearest-in-time, newest-of-type and series lookups over the
// product inventory, the per-site overlay strings, and the data types the
// product schedule needs from a task.
//
// Positions are those of the inventory (1..used). The lookups run under
// lock 4 held by the caller; the ones that say so report a caller without
// it (0x6B0052) and go on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/dsp/dsp_mask.h"
#include "services/times.h"
#include "shared_state/nalo_product_inv.h"

// The query of list_products.
struct product_list_query {
    std::uint32_t product_type;
    std::uint32_t site;          // 0xFFFFFFFF: any
    std::int32_t max_count;
    std::int32_t max_span;       // seconds; 0 none
    std::int32_t quantum;        // seconds; 0 none
    char name[12];
    ymds_time start;
};
static_assert(sizeof(product_list_query) == 44);
static_assert(offsetof(product_list_query, site) == 4 && offsetof(product_list_query, max_count) == 8 &&
              offsetof(product_list_query, max_span) == 12 && offsetof(product_list_query, quantum) == 16 &&
              offsetof(product_list_query, name) == 20 && offsetof(product_list_query, start) == 32);

constexpr std::uint32_t PRODUCT_ANY_SITE = 0xFFFFFFFF;
constexpr std::size_t NEWEST_FILE_NAME_SIZE = 80;

// Steps from position (forward: position + 1 on; backward: position
// itself, then down) to the next record of the type and name of the site
// (-1 any). The record, or null; *out (may be null) its position or 0.
const product_file_record* iNextProduct(std::int32_t position, std::uint32_t type, const char* name12,
                                        std::int32_t site, std::int32_t* out, int forward);
// *position becomes the record of the type and name nearest in time to
// the time (the older one on equal distance), or 0 when there is none or
// it lies more than window seconds away (window 0: any distance).
void nearest_product(std::int32_t* position, std::uint32_t type, const char* name12, const ymds_time* time,
                     std::int32_t site, std::int32_t window);
// 1 when a file of the type and site exists that is not older than
// not_before (null: any); *record and file_name (80 bytes) get the newest
// first file of the type's headers. file_name is "NONE" otherwise.
int newest_product_of_type(std::uint32_t type, std::int32_t site, const ymds_time* not_before,
                           product_file_record* record, char* file_name);
// The position of the oldest (or newest) file waiting to be sent to the
// device (send state 3), of the selected types (a non-zero byte at type -
// 1; null all); 0 when none.
std::int32_t next_file_to_send(std::int32_t device, int oldest, const std::uint8_t* type_selection);
// Copies up to query.max_count records of a series into out; the count.
std::int32_t list_products(const product_list_query& query, product_file_record* out);
// Largest time difference in seconds at which a product still matches
// another of its type (from the setup record).
std::int32_t product_match_window(std::uint32_t type);

// The overlay string of the site (slot 0 for a site outside 0..127),
// blank-padded to 12 bytes, not terminated.
void site_overlay_string(std::int32_t site, char* out12);
// The data types the scheduled products made from the task's volumes need.
void task_data_types(const char* task_name, dsp_data_mask* mask);
