// Position lookups over the product inventory and the archive lists.
//
// Positions are those of the inventory's sorted file array (1-based); a
// negative answer is the negated insertion position. The inventory
// lookups run under lock 4 held by the caller; the archive-list functions
// under lock 6.
#pragma once

#include <cstdint>

#include "services/times.h"
#include "shared_state/nalo_product_inv.h"

// Entry of an archive_list (164 bytes): the fields read here.
namespace archive_entry_layout {
constexpr std::size_t SITE = 4;     // u8
constexpr std::size_t NAME = 8;     // char[12]
constexpr std::size_t TIME = 20;    // ymds_time
constexpr std::size_t TYPE = 44;    // u16
constexpr std::size_t FLAGS = 46;   // u16
constexpr std::uint16_t ON_DISK = 0x0002;  // also in the disk inventory
}  // namespace archive_entry_layout

constexpr std::uint32_t ARCHIVE_BY_POSITION = 1;

// The matching file's position, or -(insertion position). time null: any;
// site -1: any.
std::int32_t find_product_position(std::uint32_t type, const char* name12, const ymds_time* time,
                                   std::int32_t site);
// The file record at a position; null outside 1..used.
const product_file_record* product_record(std::int32_t position);
// First position of the type's files, or -(insertion position).
std::int32_t iProductTypeLookup(std::uint32_t type);

// The entry's 1-based place in the list, or -(entries before it); 0 for
// an empty list. In a list addressed by position only, position itself
// when it is in 1..count, else -count.
std::int32_t find_archive_product(const unsigned char* list, std::int32_t position, std::uint32_t type,
                                  const char* name12, const ymds_time* time, std::int32_t site);
// Clears the on-disk mark of every entry of the record's product (only in
// a list whose word at 40 is set).
void archive_clear_product(unsigned char* list, const product_file_record* record);
