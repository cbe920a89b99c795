// Index-linked lists and order arrays over shared memory.
#include "structures/index_lists.h"

#include <cstring>

namespace {
// Keeps doubly linked lists and order arrays in plain 32-bit words, with indexes in place of
// pointers and 0 as the null link. A list threads its nodes on two chains: ilist_init puts every
// node on the free chain, ilist_alloc moves the free head into the used chain, and ilist_free
// moves a node back. An order array is a permutation of entry numbers whose first used slots are
// in order and whose remaining slots hold the free entries. Initialisation must come before the
// other calls, and nothing here takes a lock.
enum : int { HEAD = 0, TAIL = 1, FREE = 2, USED = 3, CAPACITY = 4 };
constexpr status_code INTERNAL_ERROR = 0x6B0035;

// Node 1 has its links in words 6 and 7. Index 0 would land on the free head and the used count,
// which is why callers test for 0 before following a link.
std::uint32_t& next_of(std::uint32_t* list, std::uint32_t i) { return list[4 * i + 2]; }
std::uint32_t& prev_of(std::uint32_t* list, std::uint32_t i) { return list[4 * i + 3]; }

void refuse(const char* call, std::uint32_t i) {
    signal_message0(status_with_args(INTERNAL_ERROR, 2, "%s(%u)", call, i));
}

// Walks the used chain; O(n), bounded by the capacity so a corrupted chain
// cannot loop forever.
bool in_use(const std::uint32_t* list, std::uint32_t i) {
    std::uint32_t n = list[CAPACITY];
    std::uint32_t k = list[HEAD];
    for (std::uint32_t steps = 0; k != 0 && steps < n; ++steps) {
        if (k == i) return true;
        // A link beyond the capacity ends the walk before it can index outside the area.
        if (k > n) return false;
        k = list[4 * k + 2];
    }
    return false;
}
}  // namespace

std::uint32_t ilist_init(std::uint32_t* list, std::int32_t capacity) {
    if (capacity <= 0) return 0;
    const auto n = static_cast<std::uint32_t>(capacity);
    list[HEAD] = list[TAIL] = list[USED] = 0;
    list[FREE] = 1;
    list[CAPACITY] = n;
    for (std::uint32_t i = 1; i <= n; ++i) {
        next_of(list, i) = i < n ? i + 1 : 0;
        prev_of(list, i) = i - 1;
    }
    return n;
}

std::uint32_t ilist_alloc(std::uint32_t k, std::uint32_t* list) {
    const std::uint32_t n = list[CAPACITY];
    if (k > n || (k != 0 && !in_use(list, k))) {
        refuse("ilist_alloc", k);
        return 0;
    }
    std::uint32_t f = list[FREE];
    if (f == 0 || f > n) return 0;
    list[FREE] = next_of(list, f);
    // The second node of the free chain becomes its head, so its back link must no longer name the
    // node being taken.
    if (list[FREE] != 0 && list[FREE] <= n) prev_of(list, list[FREE]) = 0;
    // With used chain 1, 2 and free head 3, k = 1 gives 1, 3, 2; k = 0 gives 3, 1, 2.
    std::uint32_t after = k == 0 ? list[HEAD] : next_of(list, k);
    prev_of(list, f) = k;
    next_of(list, f) = after;
    if (k == 0)
        list[HEAD] = f;
    else
        next_of(list, k) = f;
    if (after == 0)
        list[TAIL] = f;
    else
        prev_of(list, after) = f;
    ++list[USED];
    return f;
}

void ilist_free(std::uint32_t i, std::uint32_t* list) {
    const std::uint32_t n = list[CAPACITY];
    if (i < 1 || i > n || !in_use(list, i)) {
        refuse("ilist_free", i);
        return;
    }
    std::uint32_t p = prev_of(list, i), q = next_of(list, i);
    if (p == 0)
        list[HEAD] = q;
    else
        next_of(list, p) = q;
    if (q == 0)
        list[TAIL] = p;
    else
        prev_of(list, q) = p;
    // The freed node goes to the front of the free chain, so the next ilist_alloc hands it out
    // first.
    std::uint32_t old_free = list[FREE];
    if (old_free != 0 && old_free <= n) prev_of(list, old_free) = i;
    next_of(list, i) = old_free;
    prev_of(list, i) = 0;
    list[FREE] = i;
    --list[USED];
}

void order_init(order_head* head, std::uint32_t* array) {
    head->used = 0;
    for (std::int32_t i = 0; i < head->capacity; ++i) array[i] = static_cast<std::uint32_t>(i);
}

// The entry number in the first free slot moves to the position and the used slots behind it shift
// up. With used = 2 and array 0 1 2 3, inserting at 0 gives 2 0 1 3 and returns 1.
std::int32_t order_insert(std::int32_t position, order_head* head, std::uint32_t* array) {
    if (head->used >= head->capacity || position < 0 || position > head->used) return 0;
    // Saved first, because the move overwrites this slot.
    std::uint32_t taken = array[head->used];
    std::memmove(array + position + 1, array + position,
                 sizeof(std::uint32_t) * static_cast<std::size_t>(head->used - position));
    array[position] = taken;
    ++head->used;
    return position + 1;
}

void order_remove(std::int32_t position, std::int32_t* used, std::uint32_t* array) {
    if (position < 1 || position > *used) return;
    std::uint32_t removed = array[position - 1];
    std::memmove(array + position - 1, array + position,
                 sizeof(std::uint32_t) * static_cast<std::size_t>(*used - position));
    --*used;
    // The removed number goes into the slot just vacated, which keeps the array a permutation and
    // makes this entry the next one order_insert takes.
    array[*used] = removed;
}

void convert_params_from_record(convert_params* out, const void* product_end, std::uint32_t unit_flags) {
    const auto* b = static_cast<const unsigned char*>(product_end);
    std::int32_t prf, wavelength;
    std::int16_t dual, polarization;
    // Copied bytewise, so the record needs no particular alignment.
    std::memcpy(&prf, b + 120, 4);
    std::memcpy(&dual, b + 130, 2);
    std::memcpy(&wavelength, b + 148, 4);
    std::memcpy(&polarization, b + 172, 2);
    init_convert_params(out, static_cast<std::uint32_t>(prf), static_cast<std::uint16_t>(dual), wavelength,
                        static_cast<std::uint16_t>(polarization), unit_flags);
}
