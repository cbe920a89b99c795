// Binary layout of the site's setup record nalo_setup, as the suite's
// creating process places it in NALO_SHARE. Only the members and fields
// that are read so far are named; the offsets are binding for every process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/byte_fields.h"

namespace setup_layout {

constexpr std::size_t NALO_SETUP_SIZE = 52008;

// Members of nalo_setup.
constexpr std::size_t MISC_OFFSET = 0;
constexpr std::size_t MISC_SIZE = 408;
constexpr std::size_t PROTECT_OFFSET = 408;
constexpr std::size_t PROTECT_SIZE = 1024;
constexpr std::size_t DEVICE_OFFSET = 1432;
constexpr std::size_t DEVICE_SIZE = 45616;
constexpr std::size_t SITE_OFFSET = 47048;
constexpr std::size_t SITE_SIZE = 3604;
constexpr std::size_t INPUT_OFFSET = 50652;
constexpr std::size_t INPUT_SIZE = 1356;
static_assert(MISC_OFFSET + MISC_SIZE == PROTECT_OFFSET);
static_assert(PROTECT_OFFSET + PROTECT_SIZE == DEVICE_OFFSET);
static_assert(DEVICE_OFFSET + DEVICE_SIZE == SITE_OFFSET);
static_assert(SITE_OFFSET + SITE_SIZE == INPUT_OFFSET);
static_assert(INPUT_OFFSET + INPUT_SIZE == NALO_SETUP_SIZE);

// Fields of misc_setup (offsets within the member).
constexpr std::size_t MISC_LRECORD_GMT = 53;        // u8: time stamps in UTC
constexpr std::size_t MISC_LSAY_FATAL_ERRORS = 78;  // u8
constexpr std::size_t MISC_IPRI_SERVER = 188;       // i16
constexpr std::size_t MISC_IMAX_ARCHIVE_PRODUCTS = 252;        // u32
constexpr std::size_t MISC_IMAX_DISK_PRODUCTS = 256;           // u32
constexpr std::size_t MISC_IMAX_DISK_PRODUCT_CFG_NAMES = 260;  // u32
constexpr std::size_t MISC_IWINDOW_FAULT_SCHEME = 362;         // u8: 0 worst site, else best site

// Fields of device_setup (offsets within the member).
constexpr std::size_t DEVICE_IDEVCOUNT = 8;     // i32, at most DEVICE_MAX
constexpr std::size_t DEVICE_DEFS = 16;         // DEVICE_MAX x device_def
constexpr std::size_t DEVICE_DEF_SIZE = 228;    // first byte: idev_type
constexpr int DEVICE_MAX = 200;
constexpr std::uint8_t DEVICE_TYPE_ARCHIVE = 6;
static_assert(DEVICE_DEFS + DEVICE_MAX * DEVICE_DEF_SIZE == DEVICE_SIZE);

// Fields of site_setup (offsets within the member).
constexpr std::size_t SITE_SVERSION = 0;        // char[8]
constexpr std::size_t SITE_LMMAP_OKAY = 8;      // u8
constexpr std::size_t SITE_ISITE_NUMBER = 12;   // i32
constexpr std::size_t SITE_IMAX_CLIENTS = 16;   // i32
constexpr std::size_t SITE_SITES = 20;          // 128 x site_list of 28 bytes
static_assert(SITE_SITES + 128 * 28 == SITE_SIZE);
constexpr std::size_t SITE_LIST_SIZE = 28;      // one site_list entry; entry i is site i
constexpr int SITE_LIST_COUNT = 128;
constexpr std::size_t SITE_LIST_NAME16 = 0;     // char[20]; empty = free entry
constexpr std::size_t SITE_LIST_NAME16_SIZE = 20;
constexpr std::size_t SITE_LIST_NAME3 = 20;     // char[4]
constexpr std::size_t SITE_LIST_LCHECKED = 24;  // u8
static_assert(SITE_SITES + SITE_LIST_COUNT * SITE_LIST_SIZE == SITE_SIZE);

// The setup's names for the byte-field helpers, kept for its many readers.
template <class T>
inline T read_field(const void* base, std::size_t offset) {
    return byte_fields::get<T>(base, offset);
}
template <class T>
inline void write_field(void* base, std::size_t offset, T v) {
    byte_fields::put<T>(base, offset, v);
}

}  // namespace setup_layout
