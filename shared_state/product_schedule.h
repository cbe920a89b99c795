// The product schedule: which products the product process makes, one
// entry per product configuration and site (several when entries carry a
// time), kept in product_schedule of NALO_SHARE under lock 3 as an
// index-linked list in a fixed order, and stored as NAME".PSC" in the menu
// directory.
//
// List order: product type rank (prod_type_order), configuration name (12
// bytes), site (not for NDOP and COMP), untimed before timed, time.
//
// The list's 2,040 free nodes are made by the creator of the shared set.
// psc_insert, psc_remove_entry and psc_clear change the list: the caller
// holds lock 3. The loads and the save take it themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"
#include "services/times.h"

namespace psc_layout {
constexpr std::size_t ENTRY_SIZE = 340;
constexpr int ENTRIES = 2040;
constexpr std::size_t LIST = 693600;         // list head; node i at LIST + 16 x i
constexpr std::size_t NAME = 726264;         // char[12], blank-padded
constexpr std::size_t SITE_MASK = 726276;    // 4 x u32
constexpr std::size_t SIZE = 726296;
// psc_entry
constexpr std::size_t CONFIG = 0;            // product_configuration, 320 bytes
constexpr std::size_t ENTRY_SITE = 320;      // u32
constexpr std::size_t ENTRY_TIME = 324;      // ymds_time, year 0: none
constexpr std::size_t ENTRY_TIMED = 336;     // u32, 1 with a time
static_assert(LIST == ENTRIES * ENTRY_SIZE);
static_assert(LIST + 16 * (ENTRIES + 1) + 8 == NAME);  // 8 spare bytes after the last node
static_assert(SITE_MASK + 16 + 4 == SIZE);
// NAME".PSC": a 100-byte head (the site mask first), then 32-byte records.
constexpr std::size_t FILE_HEAD = 100;
constexpr std::size_t FILE_RECORD = 32;
constexpr std::size_t RECORD_NAME = 0;       // char[16], at most 15 characters
constexpr std::size_t RECORD_TYPE = 16;      // u32, 0 ends the file
constexpr std::size_t RECORD_WORD = 20;      // u32
constexpr std::size_t RECORD_TIME = 24;      // i32
constexpr std::size_t RECORD_SITE = 28;      // u32
constexpr std::size_t FILE_MAX = FILE_HEAD + FILE_RECORD * ENTRIES;
}  // namespace psc_layout

// product_configuration flags of an entry.
constexpr std::uint16_t PSC_FLAG_ACTIVE = 0x4;
constexpr std::uint16_t PSC_FLAG_KEEP = 0x8;  // survives psc_clear, never saved

constexpr status_code PSC_BAD_SITE = 0xD70025;
constexpr status_code PSC_DUPLICATE = 0xD70026;
constexpr status_code PSC_FULL = 0xD70027;
constexpr status_code PSC_PRODUCT_NOT_STOPPED = 0xD70028;

constexpr std::size_t PSC_ERROR_TEXT_SIZE = 161;  // at most 160 characters

// Inserts the 320-byte configuration for the site (0 the local site) with
// the time, or untimed (null, or a time of year 0). 1, or 0xD70025 for a
// site above 127 or without a name in the site table, 0xD70026 for an
// entry of the same key and time, 0xD70027 when the list is full.
status_code psc_insert(const void* configuration, std::uint32_t site, const ymds_time* time);
// Gives the node of slot (0..2,039) back; a slot outside, or one not in
// use, is reported and refused.
void psc_remove_entry(std::int32_t slot);
// 1 when an entry of the type and configuration name has the schedule word
// 1 or 2, or the active flag. Takes lock 3 unless this process holds it.
int psc_is_active(std::uint32_t product_type, const char* name);
// Removes every entry without the keep flag. schedule: the product_schedule
// area.
void psc_clear(unsigned char* schedule);
// Forward to the next whole multiple of period seconds of the day, at most
// to midnight; nothing when period < 1 or the time is on a multiple.
void psc_align_time(ymds_time* time, std::int32_t period);
// The second name (at 74) of NAME".PCORAIN1", or 12 blanks.
void psc_rain_task_name(char* name12, const char* source_name);
// Reads NAME".PCO" + the type's short name, prepares it and inserts it;
// entry_time may be null. Answers error_text (PSC_ERROR_TEXT_SIZE bytes):
// empty on success, else what went wrong.
const char* psc_add_product(char* error_text, const char* name, std::uint32_t product_type,
                            const ymds_time* load_time, std::uint32_t schedule_word, std::int32_t schedule_time,
                            std::uint32_t site, const ymds_time* entry_time);

// Mode 0 loads without stopping the product process, 1 stops it first, 2
// does nothing when the schedule is loaded already, else acts as 1.
// "DEFAULT" without a file loads the empty schedule. 1, or 0xD70015.
status_code load_product_schedule(const char* name, int mode);
// Saves the untimed entries without the keep flag to NAME".PSC", replacing
// the file atomically; the name then is the loaded one. 1, 0xD70015 or
// 0xD70014 (the old file stays).
status_code write_product_schedule(const char* name);
