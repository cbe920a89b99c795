// Word rings in a byte area (see bfifo.h).
//
// Owns the index arithmetic of the ring. The area belongs to its segment's
// owner; the writer process moves put, the reader process moves get, and
// the indexes are the only thing the two sides synchronise on
// (std::atomic_ref over the segment's own u16 fields, so the layout stays
// as the other processes of the suite know it).
#include "services/bfifo.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace {

using index_ref = std::atomic_ref<std::uint16_t>;
static_assert(index_ref::is_always_lock_free, "the indexes are shared with other processes");
static_assert(index_ref::required_alignment == alignof(std::uint16_t));

std::uint16_t* data_of(bfifo* f) {
    return reinterpret_cast<std::uint16_t*>(reinterpret_cast<unsigned char*>(f) + BFIFO_HEADER_BYTES);
}

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(std::uint16_t) == 0; }

// The header as loaded once, with its checks. Both indexes are loaded with
// acquire: the writer must see the reader's get only after the reader is
// done with those slots, and the reader must see put only after the words.
struct ring {
    bool ok = false;
    std::uint32_t size = 0, put = 0, get = 0;

    explicit ring(bfifo* f) {
        if (!f || !aligned(f)) return;
        put = index_ref(f->put).load(std::memory_order_acquire);
        get = index_ref(f->get).load(std::memory_order_acquire);
        size = index_ref(f->size).load(std::memory_order_relaxed);
        ok = size >= 1 && put < size && get < size;
    }
    std::uint32_t count() const { return put >= get ? put - get : put + size - get; }
    std::uint32_t space() const { return size - 1 - count(); }
    std::uint32_t next(std::uint32_t i) const { return i + 1 == size ? 0 : i + 1; }
};

void publish(std::uint16_t& index, std::uint32_t value) {
    index_ref(index).store(static_cast<std::uint16_t>(value), std::memory_order_release);
}

}  // namespace

void bfifo_init(void* area, std::int32_t bytes) {
    if (!area || !aligned(area) || bytes < static_cast<std::int32_t>(BFIFO_HEADER_BYTES)) return;
    std::uint32_t size = static_cast<std::uint32_t>(bytes - static_cast<std::int32_t>(BFIFO_HEADER_BYTES)) / 2;
    if (size > BFIFO_MAX_SIZE) size = BFIFO_MAX_SIZE;
    bfifo* f = static_cast<bfifo*>(area);
    index_ref(f->size).store(static_cast<std::uint16_t>(size), std::memory_order_relaxed);
    publish(f->put, 0);
    publish(f->get, 0);
}

int bfifo_put(bfifo* f, std::uint16_t word) {
    const ring r(f);
    if (!r.ok || r.space() == 0) return -1;
    data_of(f)[r.put] = word;
    publish(f->put, r.next(r.put));
    return 1;
}

int bfifo_get(bfifo* f) {
    const ring r(f);
    if (!r.ok || r.put == r.get) return -1;
    const int word = data_of(f)[r.get];
    publish(f->get, r.next(r.get));
    return word;
}

int bfifo_write_array(bfifo* f, const std::uint8_t* bytes, int n) {
    if (n < 0 || (n > 0 && !bytes)) return -1;
    const ring r(f);
    if (!r.ok || static_cast<std::uint32_t>(n) > r.space()) return -1;
    std::uint16_t* data = data_of(f);
    const std::uint32_t count = static_cast<std::uint32_t>(n);
    const std::uint32_t first = count < r.size - r.put ? count : r.size - r.put;
    for (std::uint32_t i = 0; i < first; ++i) data[r.put + i] = bytes[i];
    std::uint32_t at = r.put + first;
    if (count > first) {
        // The run wraps: the first part must have ended at the end of the
        // data, and the second must stop short of the reader.
        if (at != r.size) {
            std::fputs("bfifo_write_array internal error 1\n", stderr);
            return -1;
        }
        const std::uint32_t second = count - first;
        if (second >= r.get) {
            std::fputs("bfifo_write_array internal error 2\n", stderr);
            return -1;
        }
        for (std::uint32_t i = 0; i < second; ++i) data[i] = bytes[first + i];
        at = second;
    }
    publish(f->put, at == r.size ? 0 : at);
    return n;
}

int bfifo_read_array(bfifo* f, std::uint8_t* bytes, int n) {
    if (n < 0 || (n > 0 && !bytes)) return -1;
    const ring r(f);
    if (!r.ok || r.put == r.get) return -1;
    const std::uint16_t* data = data_of(f);
    const std::uint32_t held = r.count();
    const std::uint32_t taken = static_cast<std::uint32_t>(n) < held ? static_cast<std::uint32_t>(n) : held;
    const std::uint32_t first = taken < r.size - r.get ? taken : r.size - r.get;
    for (std::uint32_t i = 0; i < first; ++i) bytes[i] = static_cast<std::uint8_t>(data[r.get + i]);
    std::uint32_t at = r.get + first;
    if (taken > first) {
        // The words wrap: the first part ended at the end of the data, and
        // the second may not pass the writer.
        if (at != r.size) {
            std::fputs("bfifo_read_array internal error 1\n", stderr);
            return -1;
        }
        const std::uint32_t second = taken - first;
        if (second > r.put) {
            std::fputs("bfifo_read_array internal error 2\n", stderr);
            return -1;
        }
        for (std::uint32_t i = 0; i < second; ++i) bytes[first + i] = static_cast<std::uint8_t>(data[i]);
        at = second;
    }
    publish(f->get, at == r.size ? 0 : at);
    return static_cast<int>(taken);
}

int bfifo_count(bfifo* f) {
    const ring r(f);
    return r.ok ? static_cast<int>(r.count()) : 0;
}

int bfifo_space(bfifo* f) {
    const ring r(f);
    return r.ok ? static_cast<int>(r.space()) : 0;
}
