// The two RPC records of the server's program and the packet words inside
// nalo_data.
//
// Packet words: bytes 0-63 the packet text, 64-127 the reply text (each at
// most 63 characters, NUL-padded), from byte 128 the binary payload. Texts
// sit in words with their first character in bits 0-7, so the word values
// are the same on every host; the routines below convert.
#pragma once

#include <rpc/rpc.h>

#include <cstdint>

constexpr unsigned long NALO_RPC_SERV_PROGNUM = 300644;
constexpr unsigned long NALO_RPC_VERSION = 1;

constexpr unsigned NALO_NAME_MAX = 50;             // characters of a record's name
constexpr unsigned NALO_DATA_MAX_WORDS = 10000000;  // data words of one nalo_data
constexpr int PACKET_TEXT_BYTES = 64;
constexpr int PACKET_HEAD_WORDS = 32;  // packet text + reply text
constexpr int PACKET_HEAD_BYTES = PACKET_HEAD_WORDS * 4;

enum nalo_packet_type : std::uint32_t {
    NALO_PACKET_SERVER = 0,
    NALO_PACKET_CONNECT = 1,
    NALO_PACKET_DATA = 2,
    NALO_PACKET_DISCONNECT = 3,
};

struct nalo_data {
    char* name;
    std::uint32_t prognum;
    std::uint32_t type;
    std::uint32_t count;
    std::uint32_t* data;
};

struct nalo_short {
    char* name;
    std::uint32_t number;
    std::int32_t value;
};

// XDR filters: encode, decode (allocating name and data when the record's
// pointers are null) and free.
bool_t xdr_nalo_data(XDR* xdrs, nalo_data* record);
bool_t xdr_nalo_short(XDR* xdrs, nalo_short* record);

// Packs the first min(strlen + 1, n) bytes of text into words; words behind
// them are not touched (the caller clears the area).
void string_to_words(std::uint32_t* words, const char* text, int n);
// Rewrites 16-bit values in place as words (first value in the low half).
void halfwords_to_words(void* buffer, int bytes);
// Unpacks floor(bytes / 4) words into bytes.
void words_to_bytes(void* destination, const std::uint32_t* words, int bytes);
// Rewrites ceil(bytes / 4) words in place as bytes.
void words_to_bytes_inplace(void* buffer, int bytes);
