// SEAM: an empty product inventory (see product_inventory_seam.h).
#include "shared_state/product_inventory_seam.h"

namespace {
std::int32_t empty_type_lookup(std::uint32_t) { return 0; }  // insertion position 0
const unsigned char* no_file_record(std::int32_t) { return nullptr; }
constexpr product_inventory_view k_empty{empty_type_lookup, no_file_record};
}  // namespace

const product_inventory_view& product_inventory() { return k_empty; }
