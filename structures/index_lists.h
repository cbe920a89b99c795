// Index-linked lists and order arrays: how the shared inventories and
// schedules chain their entries without pointers, so every process reads
// them at its own segment address. Callers hold the owning share lock.
#pragma once

#include <cstdint>

#include "services/data_types.h"
#include "services/status.h"

// List area: u32 head, tail, free head, used count, capacity n; node i
// (1..n) is the 16 bytes at 16 x i: two owner words, next, previous.
// The capacity word is also the first owner word of node 1.
constexpr int ILIST_NODE_BYTES = 16;

struct order_head {
    std::int32_t used;
    std::int32_t capacity;
};
static_assert(sizeof(order_head) == 8);

// A refused index is reported as 0x6B0035 "Internal Error" with the call
// and the index as argument text.
std::uint32_t ilist_init(std::uint32_t* list, std::int32_t capacity);
// New node inserted after node k (0: at the head); 0 when full or k is bad.
std::uint32_t ilist_alloc(std::uint32_t k, std::uint32_t* list);
// Frees a used node; an index outside 1..n or a node not in use is
// reported and refused.
void ilist_free(std::uint32_t i, std::uint32_t* list);

void order_init(order_head* head, std::uint32_t* array);
// Inserts at a 0-based position; position + 1, or 0 when refused.
std::int32_t order_insert(std::int32_t position, order_head* head, std::uint32_t* array);
// Removes the 1-based position; positions outside 1..used are ignored.
void order_remove(std::int32_t position, std::int32_t* used, std::uint32_t* array);

// Conversion parameters of a product, from its 308-byte product_end.
void convert_params_from_record(convert_params* out, const void* product_end, std::uint32_t unit_flags);
