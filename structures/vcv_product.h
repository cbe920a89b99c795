// Whole product files through the structure converter: the product_hdr,
// the body its product type calls for (raster, result lists, status report,
// image bytes, or the RAW product's 6144-byte records with compressed
// rays), and the single-plane repair of a header that claims more planes
// than its byte count holds.
//
// Every size and count that comes from a file (byte count, record counts,
// raster dimensions, ray lengths) is checked in 64-bit arithmetic against
// the byte count, and the byte count against the buffer, before anything
// is read or written. A conversion may grow a body (generation-1 warnings
// are 100 bytes shorter): the converted size is measured first and must fit
// the room the caller gives.
//
// State: the engine's kept sizes (vcv.h). One thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"
#include "structures/product_config.h"
#include "structures/vcv.h"

constexpr std::size_t RAW_RECORD_BYTES = 6144;
constexpr std::size_t RAW_RAY_WORDS = 8174;  // longest decompressed ray
constexpr int RAW_ATTEMPTS = 5;

// RAW record kinds by data type.
enum raw_record_kind : int {
    RAW_KIND_8BIT = 1,
    RAW_KIND_EXTENDED_V0 = 2,
    RAW_KIND_EXTENDED_V1 = 3,
    RAW_KIND_16BIT = 4,
};

// 1 when the header (host order, generation 2) claims z of at least 2 planes
// but its byte count fits one plane of a raster product; with repair the
// header is mended (z 1, the level step and +120 cleared) and 0xCC0010 is
// reported with z. 0 otherwise, and for product types without a raster.
int product_z_size_check(product_hdr* header, int repair);

// Converts the product file of length bytes in buffer (room: capacity
// bytes) in place (destination null or the buffer itself) or into
// destination (room: dest_capacity). mode 0 converts to generation 2 in
// host order. A non-zero size_limit refuses a larger byte count with
// 0xCC0014; a converted product larger than its room is 0xCC0014 with
// nothing changed. The converted header carries the converted byte count.
status_code vcv_product(void* buffer, std::size_t length, std::size_t capacity, void* destination,
                        std::size_t dest_capacity, std::uint32_t size_limit, vcv_mode mode);

// The conversion proper, into a destination distinct from the source.
status_code vcv_product_body(const void* source, std::size_t length, void* destination, std::size_t dest_capacity,
                             vcv_mode mode, vcv_mode read_mode, vcv_mode write_mode);

// vcv_version of the file; for a native file also whether
// product_z_size_check finds a header to repair (else 0).
status_code vcv_product_check(const void* buffer, std::size_t length, int* native, int* repair_needed);
