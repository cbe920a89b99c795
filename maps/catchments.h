// Catchment files and the catchment inventory.
//
// Catchments are named areas (river basins and the like) drawn over the
// displays and used by the catchment rain products. Each file "?*.cat" of
// NALO_OVERLAY holds up to 1,024 numbered outlines with a label point.
// BuildCatchInventory reads them into a fixed head for 20 files and a heap
// of catchment records; another program of the suite stores the result as
// "CatchInventory.dat" in NALO_TEMP, and the server reads that once for
// "SITE CATCHLIST", as a checked private copy.
//
// Process-wide state: the remembered inventory (one thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"

constexpr int CATCH_SLOTS = 1024;
constexpr int CATCH_FILES = 20;
constexpr std::size_t CATCH_LINE_MAX = 79;  // the rest of a longer line is skipped
constexpr int CATCH_WORDS = 6;
constexpr std::size_t CATCH_NAME_CHARS = 15;
constexpr std::uint16_t CATCH_LABEL_SIZE = 10;
constexpr std::uint32_t CATCH_HEAD_SIZE = 83064;

struct catch_point {
    double lat;  // radians
    double lon;
    std::uint8_t zero[8];
    std::uint8_t flags[2];
    std::uint8_t zero2[6];
};
static_assert(sizeof(catch_point) == 32);

// Head of one catchment in the heap; n points follow it.
struct catch_record {
    char name[16];  // NUL-padded, need not end in a NUL
    std::uint32_t number;
    std::uint32_t count;
    catch_point label;
    std::uint16_t warning;  // code of the "Rain" data type
    std::uint16_t label_size;
    std::uint8_t zero[4];
};
static_assert(sizeof(catch_record) == 64);
static_assert(offsetof(catch_record, number) == 16 && offsetof(catch_record, count) == 20 &&
              offsetof(catch_record, label) == 24 && offsetof(catch_record, warning) == 56 &&
              offsetof(catch_record, label_size) == 58);

struct catch_file_record {
    char name[16];  // base name, at most 15 characters
    double centre_lat;
    double centre_lon;
    std::uint8_t zero[16];
    std::uint32_t count;
    std::uint8_t zero2[4];
    std::uint32_t offsets[CATCH_SLOTS];  // heap offset + 1, ascending catchment number
};
static_assert(sizeof(catch_file_record) == 4152);
static_assert(offsetof(catch_file_record, centre_lat) == 16 && offsetof(catch_file_record, count) == 48 &&
              offsetof(catch_file_record, offsets) == 56);

// "CatchInventory.dat": this head, then the heap.
struct CatchInventory {
    catch_file_record files[CATCH_FILES];
    std::uint32_t total_size;  // heap size + 83,056, or 83,064 for an empty heap
    std::int32_t file_count;
    std::uint32_t heap_size;
    std::uint8_t zero[12];
};
static_assert(sizeof(CatchInventory) == CATCH_HEAD_SIZE);
static_assert(offsetof(CatchInventory, total_size) == 83040 && offsetof(CatchInventory, file_count) == 83044 &&
              offsetof(CatchInventory, heap_size) == 83048);

// Keyword index of the first word of a line (1-based, 0 for a coordinate
// line), by keyword_lookup's prefix rules.
enum catch_keyword : int {
    CATCH_COMMENT = 1, CATCH_DRAW_CENTER, CATCH_END, CATCH_LABEL, CATCH_POINT, CATCH_SIZE, CATCH_START,
    CATCH_WARNING,
};
int catch_keyword_lookup(const char* word);

// Reads one catchment file into record; the heap (std::malloc, free with
// std::free) holds its catchments. line receives the number of lines read.
status_code ReadCatchFile(const char* name, catch_file_record* record, void** heap, std::uint32_t* heap_size,
                          int* line);
// Reads every catchment file of NALO_OVERLAY; head must hold 83,064 bytes.
// The heap is std::malloc'd; total_size is what the inventory file takes.
status_code BuildCatchInventory(CatchInventory* head, void** heap, int report, std::uint32_t* total_size);

status_code CatchInventoryPath(char* path);
// The inventory, read once as a private copy and checked whole; null when
// missing or unsound. size (may be null) receives the bytes read.
const CatchInventory* CatchInventoryMap(std::size_t* size = nullptr);
// Sizes, counts, offsets and record lengths all inside size.
bool catch_inventory_sound(const void* data, std::size_t size);

// The point of the pair at words[first] (latitude b, longitude a, degrees).
status_code ReadCatchPoint(char* const* words, int count, int first, catch_point* point);
void ParseCatchPair(char* const* words, int count, int first, double* a, double* b, int* ok);
