// Values at byte offsets of records, packets and segments.
//
// The records the suite shares (setup and product headers, the shared
// segments, packet bodies, menu files) have layouts of their own, so a
// field need not be aligned for its type: both helpers copy with memcpy,
// which is safe at any address and compiles to a plain load or store where
// the target allows it. Nothing is checked: the caller owns the bounds.
#pragma once

#include <cstddef>
#include <cstring>

namespace byte_fields {

template <class T>
inline T get(const void* base, std::size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof v);
    return v;
}

template <class T>
inline void put(void* base, std::size_t offset, T v) {
    std::memcpy(static_cast<unsigned char*>(base) + offset, &v, sizeof v);
}

}  // namespace byte_fields
