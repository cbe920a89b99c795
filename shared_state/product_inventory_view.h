// What the site-status summary reads of the product inventory: the fields
// of a file record it looks at, and two lookups it is given so that tests
// can hand it an inventory of their own. product_inventory() answers the
// real inventory of "nalo_products" (product_lookups.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// product_file_record: the fields the summary reads (the whole record is
// in nalo_product_inv.h, which checks these offsets against it).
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
