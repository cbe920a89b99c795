// Layout conversion of the suite's stored binary structures.
//
// Every structure kept in menu files, product files, ingest files and shared
// memory exists in two layout generations (1 older, 2 current), each in
// either byte order. The engine converts a named structure of the catalogue
// (structures/vcv_catalogue.h) from any generation and byte order into any
// other; readers call vcv_structure right after reading so that the rest of
// the system only sees generation 2 in host order.
//
// Every entry point that reads or writes a caller's buffer takes that
// buffer's length and never reads or writes past it.
//
// Process-wide state: the sizes of the last structure converted or measured
// (vcv_kept_sizes), overwritten by every call. One thread, no lock.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "services/status.h"

// Host byte order: 0 little-endian (the suite's hosts), 1 big-endian.
constexpr int host_byte_order() { return std::endian::native == std::endian::big ? 1 : 0; }
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// ---- mode word ----------------------------------------------------------------

using vcv_mode = std::uint32_t;

constexpr vcv_mode VCV_OPERATION = 0x000F;  // 1 copy, 2 reverse every 2- and 4-byte element
constexpr vcv_mode VCV_DEST_GEN = 0x00F0;
constexpr vcv_mode VCV_SOURCE_GEN = 0x0F00;
constexpr vcv_mode VCV_NOT_HOST = 0x1000;   // the destination is not in host byte order
constexpr vcv_mode VCV_OP_COPY = 1;
constexpr vcv_mode VCV_OP_SWAP = 2;
constexpr unsigned VCV_SCRATCH_GEN = 0xF;   // no offset on that side: the value sits in a scratch word

constexpr unsigned vcv_source_gen(vcv_mode m) { return (m >> 8) & 0xF; }
constexpr unsigned vcv_dest_gen(vcv_mode m) { return (m >> 4) & 0xF; }
constexpr unsigned vcv_operation(vcv_mode m) { return m & 0xF; }
constexpr vcv_mode vcv_make_mode(unsigned source_gen, unsigned dest_gen, unsigned operation) {
    return (source_gen << 8) | (dest_gen << 4) | operation;
}

// The mode that brings a value of the source into host order (destination
// side a scratch word), and the one that brings a host-order value into the
// destination (source side a scratch word).
constexpr vcv_mode vcv_read_mode(vcv_mode m) {
    const unsigned op = (m & VCV_NOT_HOST) ? (vcv_operation(m) == VCV_OP_SWAP ? VCV_OP_COPY : VCV_OP_SWAP)
                                            : vcv_operation(m);
    return vcv_make_mode(vcv_source_gen(m), VCV_SCRATCH_GEN, op);
}
constexpr vcv_mode vcv_write_mode(vcv_mode m) {
    if (m & VCV_NOT_HOST) return VCV_NOT_HOST | vcv_make_mode(VCV_SCRATCH_GEN, vcv_dest_gen(m), VCV_OP_SWAP);
    return vcv_make_mode(VCV_SCRATCH_GEN, vcv_dest_gen(m), VCV_OP_COPY);
}
static_assert(vcv_read_mode(0x122) == 0x1F2 && vcv_write_mode(0x122) == 0xF21);
static_assert(vcv_read_mode(0x1222) == 0x2F1 && vcv_write_mode(0x1222) == 0x1F22);
static_assert(vcv_read_mode(0x1221) == 0x2F2 && vcv_write_mode(0x1221) == 0x1F22);

// ---- shared layouts -------------------------------------------------------------

constexpr std::int16_t VCV_ID_TASK_CONFIGURATION = 22;
constexpr std::int16_t VCV_ID_INGEST_HEADER = 23;
constexpr std::int16_t VCV_ID_PRODUCT_CONFIGURATION = 26;
constexpr std::int16_t VCV_ID_PRODUCT_HDR = 27;
constexpr std::int16_t VCV_GENERATION_ID_STEP = 20;  // generation-2 identifier - generation-1 identifier

// Generation 2 (generation 1 keeps the byte count at +2 and the version at +6).
struct structure_header {
    std::int16_t id;
    std::int16_t version;
    std::int32_t bytes;     // the entire structure
    std::int16_t reserved;  // 0
    std::int16_t flags;     // only bit 0 may be set
};
static_assert(sizeof(structure_header) == 12);
static_assert(offsetof(structure_header, id) == 0 && offsetof(structure_header, version) == 2 &&
              offsetof(structure_header, bytes) == 4 && offsetof(structure_header, reserved) == 8 &&
              offsetof(structure_header, flags) == 10);

struct serv_ymds_time {
    std::int32_t word[5];
};
static_assert(sizeof(serv_ymds_time) == 20);

// ---- conversion -----------------------------------------------------------------

// Moves count elements of width bytes from the member of the source to the
// member of the destination. Each side's address is its base plus the offset
// of the mode's generation on that side (the base itself for any other
// generation value); an offset of -1 there does nothing. Under operation 2 a
// width other than 1, 2 or 4 is reported as 0xCC0019 and nothing is moved.
void vcv_element(int width, const void* source_base, void* dest_base, std::int32_t offset1,
                 std::int32_t offset2, vcv_mode mode, std::int32_t count);

// Converts count consecutive structures named name lying at the given
// offsets of the two bases (a top-level call passes 0 and 0). count 0 only
// measures. Entries marked nested only are refused here with 0xCC0019 unless
// measured. The caller guarantees room for count structures on each side;
// vcv_structure is the checked entry for callers holding buffers.
status_code vcv_convert(const char* name, const void* source_base, void* dest_base, std::int32_t offset1,
                        std::int32_t offset2, vcv_mode mode, vcv_mode read_mode, vcv_mode write_mode,
                        std::int32_t count);

// Size of the named structure in generation 1 or 2 (0 on failure).
status_code vcv_size(const char* name, int generation, std::int32_t* size);

// The sizes, in the source and the destination generation, of the structure
// the last call converted or measured; both 0 after a failed call.
void vcv_kept_sizes(std::int32_t* source_size, std::int32_t* dest_size);

// Recognises a stored structure by its structure_header. Fewer than 12 bytes
// is 0xCC0017.
status_code vcv_detect_header(const void* buffer, std::size_t length, int* generation, int* big_endian);

// The mode that brings the stored structure to generation 2 in host order,
// and native = 1 when it is already in that form. Both 0 on failure.
status_code vcv_version(const void* buffer, std::size_t length, vcv_mode* mode, int* native);

// Converts count structures in place (destination null, or the buffer
// itself) or into the destination; mode 0 detects the stored form and, for
// a structure with a fixed identifier, refuses another identifier with
// 0xCC0017. A buffer shorter than count structures of the source generation,
// or a destination (in place: the buffer) with less room than count
// structures of the destination generation, is 0xCC0014 and nothing is
// touched. In place, the buffer changes only on success; when no scratch
// area can be had the answer is the errno status of ENOMEM.
status_code vcv_structure(const char* name, void* buffer, std::size_t length, void* destination,
                          std::size_t capacity, vcv_mode mode, std::int32_t count);
