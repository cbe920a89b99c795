// The keep flag of a product file and the other flags of its record that
// are also stored in the file's header, with the per-type keep-space limit.
#pragma once

#include <cstdint>

#include "services/status.h"
#include "shared_state/nalo_product_inv.h"

constexpr status_code PROD_KEEP_FULL = 0xD70012;      // "Keep space is full.  Please remove ..."
constexpr status_code PROD_SETCLR_OVERLAP = 0xD7002E;
constexpr status_code PROD_SETCLR_FAILED = 0xD7002F;

// Sets and clears bits of the record's flags and of the u16 at byte 98 of
// its product file. The caller holds lock 4. Every refusal is reported
// and changes nothing; the answer is 1 or the status reported.
status_code PRODUCT_FILE_SETCLR_FLAG(product_file_record* record, std::uint16_t set, std::uint16_t clear);

// The kept-size limit of the type in KiB (64-bit: quota x percent / 100,
// rounded).
std::uint64_t product_keep_limit_kib(std::uint32_t type);
