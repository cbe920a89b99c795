// The conversion engine: element moves, the recursive structure walk,
// header recognition and the checked entry for buffers.
//
// The walk trusts the catalogue's offsets (a test proves that every member
// of an entry lies inside its sizes); the lengths of callers' buffers are
// checked once, in vcv_structure, before anything is read or written.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "structures/vcv.h"
#include "structures/vcv_catalogue.h"

namespace vcv_detail {
namespace {

// BAD_SIZE answers a null buffer, a negative count and lengths too small; BAD_OPERATION a bad
// mode, a destination offset that is absent and a nested-only entry asked for by itself.
// UNKNOWN_NAME also covers entries whose rows are pending.
constexpr status_code BAD_SIZE = 0xCC0014;
constexpr status_code BAD_HEADER = 0xCC0017;
constexpr status_code BAD_OPERATION = 0xCC0019;
constexpr status_code UNKNOWN_NAME = 0xCC001A;

// Sizes of one structure, not multiplied by count, from the latest call. One pair serves the whole
// process. convert and structure zero it first, so a failed call leaves 0 and 0.
std::int32_t kept_source = 0;
std::int32_t kept_dest = 0;

void* default_alloc(std::size_t bytes) { return std::malloc(bytes); }
// Never null: set_scratch_allocator puts default_alloc in place of a null argument, so
// take_scratch can call it unchecked.
scratch_alloc_fn scratch_alloc = default_alloc;

void keep(std::int32_t source, std::int32_t dest) {
    kept_source = source;
    kept_dest = dest;
}

// Treats everything but 1 as generation 2, so callers test valid_generation beforehand.
std::int32_t size_in(const entry& e, unsigned generation) { return generation == 1 ? e.size1 : e.size2; }
std::int32_t offset_in(std::int32_t offset1, std::int32_t offset2, unsigned generation) {
    return generation == 1 ? offset1 : offset2;
}
bool valid_generation(unsigned g) { return g == 1 || g == 2; }

// Address of a member for one side: the offset of that side's generation,
// or the base itself for a scratch value; null when the member is absent.
template <class P>
P side_address(P base, std::int32_t offset1, std::int32_t offset2, unsigned generation) {
    // A generation other than 1 or 2 marks a side that is a plain variable, like v16 in
    // read_value. Adding the member's offset there would point outside that variable.
    if (generation != 1 && generation != 2) return base;
    const std::int32_t off = generation == 1 ? offset1 : offset2;
    // Tested before the addition, since -1 would give the byte before the structure. The null
    // result makes vcv_element skip the move.
    if (off == ABSENT) return nullptr;
    return base + off;
}

// Reads an unsigned value of width bytes into host order.
std::uint32_t read_value(const std::uint8_t* source, std::int32_t offset1, std::int32_t offset2, int width,
                         vcv_mode read_mode) {
    // The zeros matter: when the member is absent in the source generation, vcv_element writes
    // nothing and the value reads as 0.
    std::uint32_t v32 = 0;
    std::uint16_t v16 = 0;
    std::uint8_t v8 = 0;
    switch (width) {
    case 1:
        vcv_element(1, source, &v8, offset1, offset2, read_mode, 1);
        return v8;
    case 2:
        vcv_element(2, source, &v16, offset1, offset2, read_mode, 1);
        return v16;
    default:
        vcv_element(4, source, &v32, offset1, offset2, read_mode, 1);
        return v32;
    }
}

// Narrows the host value first and then stores the narrow variable, so the low bytes are taken
// whatever the host's byte order. Widths other than 1 and 2 are stored as 4 bytes.
void write_value(std::uint8_t* dest, std::int32_t offset1, std::int32_t offset2, int width, std::uint32_t value,
                 vcv_mode write_mode) {
    const auto v16 = static_cast<std::uint16_t>(value);
    const auto v8 = static_cast<std::uint8_t>(value);
    switch (width) {
    case 1: vcv_element(1, &v8, dest, offset1, offset2, write_mode, 1); break;
    case 2: vcv_element(2, &v16, dest, offset1, offset2, write_mode, 1); break;
    default: vcv_element(4, &value, dest, offset1, offset2, write_mode, 1); break;
    }
}

// The three mode words travel together through the recursion: mode moves the bulk and names the
// generations, read brings single values into host order, write takes them out again.
struct modes {
    vcv_mode mode;
    vcv_mode read;
    vcv_mode write;
};

// Declared early because walk and convert_member call each other.
status_code walk(const catalogue& cat, std::int32_t index, const std::uint8_t* source_base, std::uint8_t* dest_base,
                 std::int32_t offset1, std::int32_t offset2, const modes& m, std::int32_t count);

// Picks the arm from the source value. Arms are tried in order, so the first of two overlapping
// ranges wins, and a value outside them all takes otherwise.
const choice_case* choose(const choice_rule& rule, const std::uint8_t* source, const modes& m) {
    std::uint32_t raw = read_value(source, rule.value_offset1, rule.value_offset2, rule.value_width, m.read);
    // 64 bits hold unsigned and signed 32-bit values alike. The two bytes 0xFFFF compare as 65535
    // when unsigned and as -1 when signed.
    std::int64_t value = raw;
    if (rule.value_signed) {
        if (rule.value_width == 1) value = static_cast<std::int8_t>(raw);
        else if (rule.value_width == 2) value = static_cast<std::int16_t>(raw);
        else value = static_cast<std::int32_t>(raw);
    }
    for (const auto& c : rule.cases)
        if (value >= c.low && value <= c.high) return &c;
    return &rule.otherwise;
}

// source and dest point at the enclosing structure, not at the member; the member's offsets are
// applied further down. Skipped rows leave zeros, because walk has cleared the destination.
status_code convert_member(const catalogue& cat, const member& mb, const std::uint8_t* source, std::uint8_t* dest,
                           const modes& m) {
    if (mb.gen2_only && (vcv_source_gen(m.mode) != 2 || vcv_dest_gen(m.mode) != 2)) return STATUS_OK;
    switch (mb.kind) {
    case member_kind::element:
        vcv_element(mb.width, source, dest, mb.offset1, mb.offset2, m.mode, mb.count);
        return STATUS_OK;
    case member_kind::nested:
        // A nested member with no place in the destination generation fails the conversion in
        // walk, whereas an element run absent there is silently skipped. One absent in the source
        // comes out as zeros.
        return walk(cat, mb.entry, source, dest, mb.offset1, mb.offset2, m, mb.count);
    case member_kind::choice: {
        // The selector is read from the source, so the rows need not have moved it to the
        // destination yet.
        const choice_case* c = choose(*mb.choice, source, m);
        if (c->entry == ABSENT) return c->refusal;
        status_code s = walk(cat, c->entry, source, dest, mb.offset1, mb.offset2, m, mb.count);
        if (s != STATUS_OK) return s;
        // Must follow the walk, which zeroes the whole place of the chosen structure and would
        // wipe a move landing inside it. Offsets here belong to the enclosing structure; unused
        // slots have count 0.
        for (const auto& mv : c->moves)
            if (mv.count > 0) vcv_element(mv.width, source, dest, mv.offset1, mv.offset2, m.mode, mv.count);
        return STATUS_OK;
    }
    case member_kind::derived: {
        const unsigned sg = vcv_source_gen(m.mode), dg = vcv_dest_gen(m.mode);
        if (mb.fn == derive_fn::identifier) {
            // Within 16 bits, as the stored i16 holds it.
            std::uint32_t id = read_value(source, mb.offset1, mb.offset2, 2, m.read);
            // Going from generation 2 to 1 turns 27 into 7, and the way back turns 7 into 27. A
            // negative step wraps in unsigned arithmetic, and the mask below brings the result
            // back to 16 bits.
            id += static_cast<std::uint32_t>(VCV_GENERATION_ID_STEP * (static_cast<int>(dg) - static_cast<int>(sg)));
            write_value(dest, mb.offset1, mb.offset2, 2, id & 0xFFFF, m.write);
            return STATUS_OK;
        }
        // Within one generation this row writes nothing, so the bytes stay zero unless another row
        // moves them.
        if (sg == dg) return STATUS_OK;
        const int source_width = sg == 1 ? mb.width1 : mb.width;
        const int dest_width = dg == 1 ? mb.width1 : mb.width;
        std::uint32_t v = read_value(source, mb.offset1, mb.offset2, source_width, m.read);
        // For one byte the mask is 0xFF, so 0x1234 becomes 0x34. Four bytes are left out because a
        // shift by 32 is undefined.
        if (dest_width < 4) v &= (1u << (8 * dest_width)) - 1;
        write_value(dest, mb.offset1, mb.offset2, dest_width, v, m.write);
        return STATUS_OK;
    }
    }
    return BAD_OPERATION;
}

// Converts count structures lying back to back, stepping each side by its own generation's size. A
// null source, or one whose offset is absent, gives zeroed structures. The first failing member
// ends the walk and leaves what was already written.
status_code walk(const catalogue& cat, std::int32_t index, const std::uint8_t* source_base, std::uint8_t* dest_base,
                 std::int32_t offset1, std::int32_t offset2, const modes& m, std::int32_t count) {
    const unsigned sg = vcv_source_gen(m.mode), dg = vcv_dest_gen(m.mode);
    if (!valid_generation(sg) || !valid_generation(dg)) return BAD_OPERATION;
    const std::int32_t source_offset = offset_in(offset1, offset2, sg);
    const std::int32_t dest_offset = offset_in(offset1, offset2, dg);
    if (dest_offset == ABSENT) return BAD_OPERATION;
    if (index < 0 || static_cast<std::size_t>(index) >= cat.entries.size()) return UNKNOWN_NAME;
    const entry& e = cat.entries[static_cast<std::size_t>(index)];
    // Index and flags are tested before count, so a bad entry is reported even for a count of 0.
    if (e.flags & ROWS_PENDING) return UNKNOWN_NAME;
    if (count <= 0) return STATUS_OK;
    const std::uint8_t* source =
        source_base == nullptr || source_offset == ABSENT ? nullptr : source_base + source_offset;
    std::uint8_t* dest = dest_base + dest_offset;
    const auto source_size = static_cast<std::size_t>(size_in(e, sg));
    const auto dest_size = static_cast<std::size_t>(size_in(e, dg));
    for (std::int32_t i = 0; i < count; ++i) {
        // Clears padding and members without a source. It runs before the source is read, so the
        // two areas must not overlap; structure uses a scratch area for in-place work for this
        // reason.
        std::memset(dest, 0, dest_size);
        if (source != nullptr) {
            for (const member& mb : e.members) {
                status_code s = convert_member(cat, mb, source, dest, m);
                if (s != STATUS_OK) return s;
            }
            source += source_size;
        }
        dest += dest_size;
    }
    return STATUS_OK;
}

bool mode_word_ok(vcv_mode mode) {
    return (mode & ~0xFFFFu) == 0 && valid_generation(vcv_source_gen(mode)) &&
           valid_generation(vcv_dest_gen(mode)) &&
           (vcv_operation(mode) == VCV_OP_COPY || vcv_operation(mode) == VCV_OP_SWAP);
}

// Identifier byte of a stored header (checked by vcv_detect_header first).
int stored_identifier(const std::uint8_t* b) { return b[0] != 0 ? b[0] : b[1]; }

}  // namespace

// Binary search, which needs by_name sorted by the names it refers to. The result is the index
// into entries, not the position in by_name.
std::int32_t find_entry(const catalogue& cat, std::string_view name) {
    auto it = std::lower_bound(cat.by_name.begin(), cat.by_name.end(), name,
                               [&](std::uint16_t i, std::string_view n) { return cat.entries[i].name < n; });
    if (it == cat.by_name.end() || cat.entries[*it].name != name) return ABSENT;
    return *it;
}

// The unchecked entry: it knows no buffer lengths. With a count of 0 or less it still looks up the
// name and keeps the sizes, which size_of relies on.
status_code convert(const catalogue& cat, const char* name, const void* source_base, void* dest_base,
                    std::int32_t offset1, std::int32_t offset2, vcv_mode mode, vcv_mode read_mode,
                    vcv_mode write_mode, std::int32_t count) {
    keep(0, 0);
    const unsigned sg = vcv_source_gen(mode), dg = vcv_dest_gen(mode);
    if (!valid_generation(sg) || !valid_generation(dg)) return BAD_OPERATION;
    if (offset_in(offset1, offset2, dg) == ABSENT) return BAD_OPERATION;
    // Building a string_view from a null pointer is undefined, so null is sorted out first.
    const std::int32_t index = name == nullptr ? ABSENT : find_entry(cat, name);
    if (index == ABSENT) return UNKNOWN_NAME;
    const entry& e = cat.entries[static_cast<std::size_t>(index)];
    if (e.flags & ROWS_PENDING) return UNKNOWN_NAME;
    if (count > 0) {
        // Refused only when something is to be converted, so the size of a nested-only entry can
        // still be asked for.
        if (e.flags & NESTED_ONLY) return BAD_OPERATION;
        if (dest_base == nullptr) return BAD_OPERATION;
        status_code s = walk(cat, index, static_cast<const std::uint8_t*>(source_base),
                             static_cast<std::uint8_t*>(dest_base), offset1, offset2,
                             modes{mode, read_mode, write_mode}, count);
        if (s != STATUS_OK) return s;
    }
    keep(size_in(e, sg), size_in(e, dg));
    return STATUS_OK;
}

// Runs convert with count 0 and the same generation on both sides, then takes the size from
// kept_dest. A size query therefore overwrites the kept sizes too.
status_code size_of(const catalogue& cat, const char* name, int generation, std::int32_t* size) {
    const auto g = static_cast<unsigned>(generation);
    const vcv_mode mode = valid_generation(g) ? vcv_make_mode(g, g, VCV_OP_COPY) : 0;
    status_code s = convert(cat, name, nullptr, nullptr, 0, 0, mode, vcv_read_mode(mode), vcv_write_mode(mode), 0);
    if (size != nullptr) *size = s == STATUS_OK ? kept_dest : 0;
    return s;
}

// Settles the mode, checks both byte counts, then takes one of three ways: a plain copy, a
// conversion into destination, or one through a scratch area when destination is null or the
// buffer itself.
status_code structure(const catalogue& cat, const char* name, void* buffer, std::size_t length,
                      void* destination, std::size_t capacity, vcv_mode mode, std::int32_t count) {
    keep(0, 0);
    if (mode != 0) {
        if (!mode_word_ok(mode)) return BAD_OPERATION;
    }
    const std::int32_t index = name == nullptr ? ABSENT : find_entry(cat, name);
    if (index == ABSENT) return UNKNOWN_NAME;
    const entry& e = cat.entries[static_cast<std::size_t>(index)];
    if (e.flags & ROWS_PENDING) return UNKNOWN_NAME;
    if (e.flags & NESTED_ONLY) return BAD_OPERATION;
    if (count < 0) return BAD_SIZE;
    if (buffer == nullptr) return BAD_SIZE;
    if (mode == 0) {
        int native = 0;
        status_code s = vcv_version(buffer, length, &mode, &native);
        if (s != STATUS_OK) return s;
        if (e.identifier != 0) {
            // An entry with identifier 27 expects 27 in a generation-2 header and 7 in a
            // generation-1 header.
            const int want = vcv_source_gen(mode) == 2 ? e.identifier : e.identifier - VCV_GENERATION_ID_STEP;
            if (stored_identifier(static_cast<const std::uint8_t*>(buffer)) != want) return BAD_HEADER;
        }
    }
    const unsigned sg = vcv_source_gen(mode), dg = vcv_dest_gen(mode);
    const auto n = static_cast<std::uint64_t>(count);
    // Count and size are each below 2^31, so the 64-bit product cannot wrap and slip past the
    // length checks.
    const std::uint64_t source_bytes = n * static_cast<std::uint64_t>(size_in(e, sg));
    const std::uint64_t dest_bytes = n * static_cast<std::uint64_t>(size_in(e, dg));
    if (destination == buffer) destination = nullptr;  // converting onto the source itself is in place
    if (source_bytes > length) return BAD_SIZE;
    // In place, the result has to fit in length; capacity counts only for a separate destination.
    if (destination != nullptr ? dest_bytes > capacity : dest_bytes > length) return BAD_SIZE;

    const modes m{mode, vcv_read_mode(mode), vcv_write_mode(mode)};
    // No rows run here, so padding survives and in place nothing is touched. convert is not
    // called, hence the sizes are kept by hand.
    if (vcv_operation(mode) == VCV_OP_COPY && sg == dg) {
        if (destination != nullptr && dest_bytes > 0) std::memmove(destination, buffer, dest_bytes);
        keep(size_in(e, sg), size_in(e, dg));
        return STATUS_OK;
    }
    if (destination != nullptr)
        return convert(cat, name, buffer, destination, 0, 0, m.mode, m.read, m.write, count);

    // At least one byte, because malloc may return null for zero bytes and that would read as out
    // of memory.
    void* scratch = take_scratch(std::max<std::uint64_t>(dest_bytes, 1));
    if (scratch == nullptr) return errno_status0(ENOMEM);
    status_code s = convert(cat, name, buffer, scratch, 0, 0, m.mode, m.read, m.write, count);
    // Copied back only on success, so a failed in-place conversion leaves the buffer as it was.
    if (s == STATUS_OK) std::memcpy(buffer, scratch, dest_bytes);
    std::free(scratch);
    return s;
}

// vcv_product takes its in-place area here too, so a replaced allocator reaches both.
void* take_scratch(std::size_t bytes) { return scratch_alloc(bytes); }

scratch_alloc_fn set_scratch_allocator(scratch_alloc_fn fn) {
    scratch_alloc_fn old = scratch_alloc;
    scratch_alloc = fn != nullptr ? fn : default_alloc;
    return old;
}

}  // namespace vcv_detail

using namespace vcv_detail;

void vcv_element(int width, const void* source_base, void* dest_base, std::int32_t offset1, std::int32_t offset2,
                 vcv_mode mode, std::int32_t count) {
    if (count <= 0) return;
    const auto* source = side_address(static_cast<const std::uint8_t*>(source_base), offset1, offset2,
                                      vcv_source_gen(mode));
    auto* dest = side_address(static_cast<std::uint8_t*>(dest_base), offset1, offset2, vcv_dest_gen(mode));
    if (source == nullptr || dest == nullptr) return;
    const auto n = static_cast<std::size_t>(count);
    // Single bytes have no order to swap. A plain copy accepts any positive width, a swap just 2
    // and 4.
    if (width == 1 || vcv_operation(mode) != VCV_OP_SWAP) {
        if (width > 0) std::memmove(dest, source, n * static_cast<std::size_t>(width));
        return;
    }
    // Going through v with memcpy allows unaligned addresses, and lets source and dest be the same
    // address.
    if (width == 2) {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint16_t v;
            std::memcpy(&v, source + 2 * i, 2);
            v = __builtin_bswap16(v);
            std::memcpy(dest + 2 * i, &v, 2);
        }
    } else if (width == 4) {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t v;
            std::memcpy(&v, source + 4 * i, 4);
            v = __builtin_bswap32(v);
            std::memcpy(dest + 4 * i, &v, 4);
        }
    } else {
        // There is no status to return, so the unsupported width is signalled and dest stays
        // unchanged.
        signal_message0(BAD_OPERATION);
    }
}

status_code vcv_convert(const char* name, const void* source_base, void* dest_base, std::int32_t offset1,
                        std::int32_t offset2, vcv_mode mode, vcv_mode read_mode, vcv_mode write_mode,
                        std::int32_t count) {
    return convert(suite_catalogue(), name, source_base, dest_base, offset1, offset2, mode, read_mode, write_mode,
                   count);
}

status_code vcv_size(const char* name, int generation, std::int32_t* size) {
    return size_of(suite_catalogue(), name, generation, size);
}

void vcv_kept_sizes(std::int32_t* source_size, std::int32_t* dest_size) {
    if (source_size != nullptr) *source_size = kept_source;
    if (dest_size != nullptr) *dest_size = kept_dest;
}

status_code vcv_detect_header(const void* buffer, std::size_t length, int* generation, int* big_endian) {
    if (generation != nullptr) *generation = 0;
    if (big_endian != nullptr) *big_endian = 0;
    if (buffer == nullptr || length < sizeof(structure_header)) return BAD_HEADER;
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    // Accepted identifiers fit in one byte, so the position of the non-zero byte gives the order:
    // 27, 0 is little-endian and 0, 7 is big-endian. Two zeros give id 0, which the ranges below
    // refuse.
    int big = 0, id = b[0];
    if (b[0] != 0) {
        if (b[1] != 0) return BAD_HEADER;
    } else {
        big = 1;
        id = b[1];
    }
    int gen = 0;
    if (id >= 22 && id <= 28) gen = 2;
    else if (id >= 2 && id <= 8) gen = 1;
    else return BAD_HEADER;
    // Bytes of the flags word (+10) and the version word's high byte, in the detected order.
    const std::uint8_t flags_high = big ? b[10] : b[11];
    const std::uint8_t flags_low = big ? b[11] : b[10];
    // The version word sits at +2 in generation 2 and at +6 in generation 1, so the generation
    // must be known first.
    const int version_at = gen == 2 ? 2 : 6;
    const std::uint8_t version_high = big ? b[version_at] : b[version_at + 1];
    // Only the lowest flag bit may be set, and bytes 8 and 9 must be zero. The outputs are filled
    // after this test, so a refused header leaves them 0.
    if (flags_high != 0 || (flags_low & ~1u) != 0 || version_high != 0 || b[8] != 0 || b[9] != 0)
        return BAD_HEADER;
    if (generation != nullptr) *generation = gen;
    if (big_endian != nullptr) *big_endian = big;
    return STATUS_OK;
}

status_code vcv_version(const void* buffer, std::size_t length, vcv_mode* mode, int* native) {
    int gen = 0, big = 0;
    status_code s = vcv_detect_header(buffer, length, &gen, &big);
    if (mode != nullptr) *mode = 0;
    if (native != nullptr) *native = 0;
    if (s != STATUS_OK) return s;
    const bool host_order = big == host_byte_order();
    // The target is generation 2 in host order. A generation-1 image in host order gives a copying
    // mode from 1 to 2 and is still not native.
    if (mode != nullptr)
        *mode = vcv_make_mode(static_cast<unsigned>(gen), 2, host_order ? VCV_OP_COPY : VCV_OP_SWAP);
    if (native != nullptr) *native = gen == 2 && host_order ? 1 : 0;
    return STATUS_OK;
}

status_code vcv_structure(const char* name, void* buffer, std::size_t length, void* destination,
                          std::size_t capacity, vcv_mode mode, std::int32_t count) {
    return structure(suite_catalogue(), name, buffer, length, destination, capacity, mode, count);
}
