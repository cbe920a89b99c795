// XDR filters of nalo_data and nalo_short, and the packet-word packing.
#include "structures/nalo_rpc.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Words are moved in runs through the stream's own buffer (one byte swap per
// word); where the stream has no inline room for a run, one word goes
// through xdr_u_int and the next run tries again. The bytes are those of
// xdr_array with xdr_u_int.
constexpr u_int WORD_RUN = 4096;
// Growth step while decoding words the stream cannot show at once, so a
// claimed count costs memory only as its words arrive.
constexpr u_int DECODE_STEP_WORDS = 16384;

bool put_words(XDR* xdrs, const std::uint32_t* words, u_int count) {
    u_int done = 0;
    while (done < count) {
        u_int run = count - done < WORD_RUN ? count - done : WORD_RUN;
        if (auto* p = reinterpret_cast<unsigned char*>(XDR_INLINE(xdrs, run * 4))) {
            for (u_int i = 0; i < run; ++i) {
                std::uint32_t w = htonl(words[done + i]);
                std::memcpy(p + 4 * i, &w, 4);
            }
            done += run;
        } else {
            u_int w = words[done];
            if (!xdr_u_int(xdrs, &w)) return false;
            ++done;
        }
    }
    return true;
}

// Decodes words [from, to) into words; false when the stream runs dry.
bool get_words(XDR* xdrs, std::uint32_t* words, u_int from, u_int to) {
    u_int done = from;
    while (done < to) {
        u_int run = to - done < WORD_RUN ? to - done : WORD_RUN;
        if (auto* p = reinterpret_cast<const unsigned char*>(XDR_INLINE(xdrs, run * 4))) {
            for (u_int i = 0; i < run; ++i) {
                std::uint32_t w;
                std::memcpy(&w, p + 4 * i, 4);
                words[done + i] = ntohl(w);
            }
            done += run;
        } else {
            u_int w;
            if (!xdr_u_int(xdrs, &w)) return false;
            words[done++] = w;
        }
    }
    return true;
}

bool decode_words(XDR* xdrs, std::uint32_t** data, u_int count) {
    if (count == 0) return true;
    if (*data) return get_words(xdrs, *data, 0, count);
    // The whole array in the stream's buffer: the record holds it, copy once.
    if (auto* p = reinterpret_cast<const unsigned char*>(XDR_INLINE(xdrs, count * 4))) {
        auto* words = static_cast<std::uint32_t*>(std::malloc(std::size_t{count} * 4));
        if (!words) return false;
        for (u_int i = 0; i < count; ++i) {
            std::uint32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            words[i] = ntohl(w);
        }
        *data = words;
        return true;
    }
    // Otherwise the count is not taken on trust: the buffer grows with the
    // words that really arrive (a short record fails after one step).
    u_int have = 0, room = 0;
    while (have < count) {
        u_int want = count - have < DECODE_STEP_WORDS ? count : have + DECODE_STEP_WORDS;
        if (want > room) {
            u_int grown = std::max(want, std::min(room * 2, count));
            auto* p = static_cast<std::uint32_t*>(std::realloc(*data, std::size_t{grown} * 4));
            if (!p) return false;
            *data = p;
            room = grown;
        }
        if (!get_words(xdrs, *data, have, want)) return false;
        have = want;
    }
    return true;
}

bool xdr_words(XDR* xdrs, std::uint32_t** data, std::uint32_t* count) {
    u_int n = *count;
    if (!xdr_u_int(xdrs, &n)) return false;
    if (xdrs->x_op == XDR_FREE) {
        std::free(*data);
        *data = nullptr;
        return true;
    }
    *count = n;
    if (n > NALO_DATA_MAX_WORDS) return false;
    if (xdrs->x_op == XDR_ENCODE) return n == 0 || put_words(xdrs, *data, n);
    return decode_words(xdrs, data, n);
}

}  // namespace

bool_t xdr_nalo_data(XDR* xdrs, nalo_data* record) {
    if (!xdr_string(xdrs, &record->name, NALO_NAME_MAX)) return FALSE;
    if (!xdr_u_int(xdrs, &record->prognum)) return FALSE;
    if (!xdr_u_int(xdrs, &record->type)) return FALSE;
    if (!xdr_words(xdrs, &record->data, &record->count)) {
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
