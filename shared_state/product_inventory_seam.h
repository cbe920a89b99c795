// SEAM: what the site-status summary reads of the product inventory.
//
// The product inventory (segment "nalo_products", guarded by lock 4) is not
// built yet. Until it is, product_inventory_view answers as an empty
// inventory does: no file of any type, so the summary finds no STATUS
// product. The inventory's issue replaces product_inventory_seam.cpp with
// lookups over the real inventory (iProductTypeLookup and the file records
// at their positions) and keeps this view.
#pragma once

#include <cstddef>
#include <cstdint>

// product_file_record: the fields the summary reads.
namespace file_record_layout {
constexpr std::size_t SIZE = 416;
constexpr std::size_t PRODUCT_TYPE = 4;    // u32, 1..40
constexpr std::size_t FLAGS = 8;           // u16
constexpr std::size_t PRODUCT_TIME = 340;  // ymds_time
constexpr std::size_t SITE = 376;          // u32
constexpr std::size_t TASK_NAME = 384;     // char[12]
constexpr std::size_t TASK_NAME_SIZE = 12;
}  // namespace file_record_layout

constexpr std::uint32_t STATUS_PRODUCT_TYPE = 20;

struct product_inventory_view {
    // First position (1-based) of the type's files, or -(insertion
    // position) when it has none; the caller holds lock 4.
    std::int32_t (*type_lookup)(std::uint32_t type);
    // The file record at a position, null when the position is past the
    // last file; the caller holds lock 4.
    const unsigned char* (*file_record)(std::int32_t position);
};

const product_inventory_view& product_inventory();
