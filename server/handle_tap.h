// The archive-device side of "TAP": the filter, its test and the walks over
// a device's archive_list, apart from the packet so they can be tested and
// measured on a list of their own.
#pragma once

#include <cstddef>
#include <cstdint>

// The first 92 bytes of a product selection.
struct tap_filter {
    std::uint32_t bits;        // tests to make
    std::uint32_t most;        // records asked for ("UPDATE")
    std::int32_t start;        // sorted position to start at, from 1
    std::uint8_t spare12[4];
    std::uint32_t type;
    char name[16];             // configuration-name pattern
    char task[16];             // task-name pattern
    std::uint32_t year, month, day;
    std::uint8_t spare64[8];
    std::uint32_t first_hour, last_hour;
    std::uint32_t site;
    std::uint8_t spare84[8];
};
static_assert(sizeof(tap_filter) == 92);
static_assert(offsetof(tap_filter, most) == 4 && offsetof(tap_filter, start) == 8 &&
              offsetof(tap_filter, type) == 16 && offsetof(tap_filter, name) == 20 &&
              offsetof(tap_filter, task) == 36 && offsetof(tap_filter, year) == 52 &&
              offsetof(tap_filter, month) == 56 && offsetof(tap_filter, day) == 60 &&
              offsetof(tap_filter, first_hour) == 72 && offsetof(tap_filter, last_hour) == 76 &&
              offsetof(tap_filter, site) == 80);

constexpr std::uint32_t TAP_TYPE = 0x1;
constexpr std::uint32_t TAP_NAME = 0x2;
constexpr std::uint32_t TAP_TASK = 0x4;
constexpr std::uint32_t TAP_YEAR = 0x8;
constexpr std::uint32_t TAP_MONTH = 0x10;
constexpr std::uint32_t TAP_DAY = 0x20;
constexpr std::uint32_t TAP_SITE = 0x40;
constexpr std::uint32_t TAP_FIRST_HOUR = 0x400;
constexpr std::uint32_t TAP_LAST_HOUR = 0x800;
// Time limits of a full selection; the 92-byte filter has no room for them.
constexpr std::uint32_t TAP_TIME_LIMITS = 0x30000;

constexpr std::uint16_t TAP_TAGGED = 0x4;  // entry flag: tagged for retrieval

// A list record of "UPDATE" and "TAG".
struct tap_record {
    std::int32_t position;  // in the sorted order, from 1
    std::uint32_t size;
    char name[16];
    char task[16];
    std::uint32_t type;
    char summary[28];
    std::uint32_t byte5;
    std::int32_t year, month, day, second;  // the entry time as a ymd_record
    std::uint32_t usec;
    std::uint32_t flags;
    std::uint32_t site;
};
static_assert(sizeof(tap_record) == 104);
static_assert(offsetof(tap_record, size) == 4 && offsetof(tap_record, name) == 8 &&
              offsetof(tap_record, task) == 24 && offsetof(tap_record, type) == 40 &&
              offsetof(tap_record, summary) == 44 && offsetof(tap_record, byte5) == 72 &&
              offsetof(tap_record, year) == 76 && offsetof(tap_record, flags) == 96 &&
              offsetof(tap_record, site) == 100);

constexpr std::size_t TAP_HEAD_SIZE = 92;
constexpr std::uint32_t TAP_MOST_MIN = 10;
constexpr std::uint32_t TAP_MOST_MAX = 1151;

// Makes a filter from a packet's 92 bytes: patterns unpacked, cut at 15
// characters and upper-cased; the time-limit bits cleared.
tap_filter tap_filter_from_payload(const void* payload);

// The filter's selected tests on one 164-byte archive entry, in order.
bool tap_filter_match(const unsigned char* entry, const tap_filter& filter);

// The UPDATE answer into out (92 + 104 x records bytes): the head, and when
// the list may be searched the passing entries from the start position.
// The caller holds lock 6. Returns the answer's size.
std::size_t tap_update_answer(const unsigned char* list, const tap_filter& filter, std::uint32_t sub_type,
                              unsigned char* out);

// Sets (retrieve) or clears bit 0x4 of every passing entry from the start
// position on. The caller holds lock 6 and has checked the list may be
// searched. Returns the entries changed.
int tap_filter_tag(unsigned char* list, const tap_filter& filter, bool retrieve);
