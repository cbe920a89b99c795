// Word rings in a byte area.
//
// A bfifo is a ring of u16 words with a put and a get index, laid out in a
// byte area of the caller's (the antenna link's byte queues in the antenna
// segment): {u16 size, u16 put, u16 get, u16 data[size]}. One slot always
// stays free, so the ring holds size - 1 words.
//
// No lock: one process writes (owns the put index), one reads (owns the get
// index). Each side publishes its index with a release store after the data
// it covers, and loads the other side's with acquire, so a reader never sees
// an index ahead of the words. The size and both indexes are read from the
// shared area and checked on every call; a ring whose header is out of range
// holds nothing and takes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct bfifo {
    std::uint16_t size;  // word slots
    std::uint16_t put;   // next slot to write
    std::uint16_t get;   // next slot to read
    // std::uint16_t data[size] follows
};
static_assert(sizeof(bfifo) == 6);
static_assert(offsetof(bfifo, size) == 0 && offsetof(bfifo, put) == 2 && offsetof(bfifo, get) == 4);

constexpr std::size_t BFIFO_HEADER_BYTES = sizeof(bfifo);
constexpr std::uint32_t BFIFO_MAX_SIZE = 0xFFFF;

// size = (bytes - 6) / 2 (at most 65535), both indexes 0. An area below 6
// bytes, or not at an even address, is left alone.
void bfifo_init(void* area, std::int32_t bytes);
// 1, or -1 when full.
int bfifo_put(bfifo* f, std::uint16_t word);
// The word, or -1 when empty.
int bfifo_get(bfifo* f);
// Each byte into one word slot: n, or -1 (nothing written) when fewer than
// n slots are free or n is negative.
int bfifo_write_array(bfifo* f, const std::uint8_t* bytes, int n);
// Takes at most n words, storing the low 8 bits of each: the count taken,
// or -1 when the ring is empty or n is negative.
int bfifo_read_array(bfifo* f, std::uint8_t* bytes, int n);
// Words held.
int bfifo_count(bfifo* f);
// Words that can still be put: size - 1 - count.
int bfifo_space(bfifo* f);
