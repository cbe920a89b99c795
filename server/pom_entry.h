// The 116-byte product entry that product lists of the "POM" packets and the
// network site status table of "NST UPDATE" carry for one product file.
// Texts are packed as packet words; every byte not filled is zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/times.h"

struct product_file_record;
namespace nalo {
class ProductInvFile;
}

struct product_entry {
    std::uint32_t size;            // bytes of the product
    std::uint32_t config_name[4];  // trailing blanks removed
    std::uint32_t product_type;
    std::uint32_t flags;           // the record's 16-bit flags
    std::uint32_t site;
    std::uint32_t task_name[4];    // trailing blanks removed
    std::uint32_t summary[7];      // the product's summary line
    std::uint32_t data_type;
    std::uint32_t x_size;          // filled by FIND only
    std::uint32_t y_size;          // filled by FIND only
    std::uint32_t x_scale;         // filled by FIND only
    ymd_record time;               // product time
    std::uint32_t send_state;      // of one output device
};
static_assert(sizeof(product_entry) == 116);
static_assert(offsetof(product_entry, config_name) == 4 && offsetof(product_entry, product_type) == 20 &&
              offsetof(product_entry, flags) == 24 && offsetof(product_entry, site) == 28 &&
              offsetof(product_entry, task_name) == 32 && offsetof(product_entry, summary) == 48 &&
              offsetof(product_entry, data_type) == 76 && offsetof(product_entry, x_size) == 80 &&
              offsetof(product_entry, y_size) == 84 && offsetof(product_entry, x_scale) == 88 &&
              offsetof(product_entry, time) == 92 && offsetof(product_entry, send_state) == 112);

// Output devices that have a send state in a file record.
constexpr std::uint32_t ENTRY_DEVICE_FIRST = 1;
constexpr std::uint32_t ENTRY_DEVICE_LAST = 199;

// A file entry from the record, without a device: send state 0.
void pom_fill_file_entry(product_entry* entry, const product_file_record& record);
// The same with the send state of the device when it is 1 to 199 (any
// other number, such as 0xFFFFFFFF for none, leaves it 0). An invalid
// handle gives an all-zero entry.
void nst_fill_site_entry(product_entry* entry, const nalo::ProductInvFile& file, std::uint32_t device);
