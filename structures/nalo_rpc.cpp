// XDR filters of nalo_data and nalo_short, and the packet-word packing.
#include "structures/nalo_rpc.h"

#include <cstdio>
#include <cstring>

bool_t xdr_nalo_data(XDR* xdrs, nalo_data* record) {
    if (!xdr_string(xdrs, &record->name, NALO_NAME_MAX)) return FALSE;
    if (!xdr_u_int(xdrs, &record->prognum)) return FALSE;
    if (!xdr_u_int(xdrs, &record->type)) return FALSE;
    auto* data = reinterpret_cast<char**>(&record->data);
    auto* count = reinterpret_cast<u_int*>(&record->count);
    if (!xdr_array(xdrs, data, count, NALO_DATA_MAX_WORDS, sizeof(std::uint32_t),
                   reinterpret_cast<xdrproc_t>(xdr_u_int))) {
        std::printf("Error in xdr_nalo_data: xdr_array\n");
        std::printf("iDataLen %d Max %d\n", static_cast<int>(record->count),
                    static_cast<int>(NALO_DATA_MAX_WORDS));
        std::fflush(stdout);
        return FALSE;
    }
    return TRUE;
}

bool_t xdr_nalo_short(XDR* xdrs, nalo_short* record) {
    if (!xdr_string(xdrs, &record->name, NALO_NAME_MAX)) return FALSE;
    if (!xdr_u_int(xdrs, &record->number)) return FALSE;
    if (!xdr_int(xdrs, &record->value)) return FALSE;
    return TRUE;
}

void string_to_words(std::uint32_t* words, const char* text, int n) {
    if (n <= 0) return;
    std::size_t len = std::strlen(text) + 1;
    std::size_t limit = len < static_cast<std::size_t>(n) ? len : static_cast<std::size_t>(n);
    auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    for (; i + 4 <= limit; i += 4)
        words[i / 4] = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                       static_cast<std::uint32_t>(bytes[i + 3]) << 24;
    if (i < limit) {
        std::uint32_t w = 0;
        for (std::size_t k = 0; i + k < limit; ++k) w |= static_cast<std::uint32_t>(bytes[i + k]) << (8 * k);
        words[i / 4] = w;
    }
}

void halfwords_to_words(void* buffer, int bytes) {
    if (bytes <= 0) return;
    auto* p = static_cast<unsigned char*>(buffer);
    int groups = (bytes + 3) / 4;
    for (int g = 0; g < groups; ++g) {
        std::uint16_t first, second;
        std::memcpy(&first, p + 4 * g, 2);
        std::memcpy(&second, p + 4 * g + 2, 2);
        std::uint32_t w = first | static_cast<std::uint32_t>(second) << 16;
        std::memcpy(p + 4 * g, &w, 4);
    }
}

void words_to_bytes(void* destination, const std::uint32_t* words, int bytes) {
    if (bytes < 4) return;
    auto* d = static_cast<unsigned char*>(destination);
    for (int i = 0; i < bytes / 4; ++i) {
        std::uint32_t w = words[i];
        d[4 * i] = w & 0xFF;
        d[4 * i + 1] = (w >> 8) & 0xFF;
        d[4 * i + 2] = (w >> 16) & 0xFF;
        d[4 * i + 3] = (w >> 24) & 0xFF;
    }
}

void words_to_bytes_inplace(void* buffer, int bytes) {
    if (bytes <= 0) return;
    auto* p = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < (bytes + 3) / 4; ++i) {
        std::uint32_t w;
        std::memcpy(&w, p + 4 * i, 4);
        p[4 * i] = w & 0xFF;
        p[4 * i + 1] = (w >> 8) & 0xFF;
        p[4 * i + 2] = (w >> 16) & 0xFF;
        p[4 * i + 3] = (w >> 24) & 0xFF;
    }
}
