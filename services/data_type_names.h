// Names, abbreviations, units and display groupings of the data types, and
// the names of the antenna scan modes.
//
// Short names are what setup files, product headers and packets carry, so
// they are compared exactly. Long names and units are message ids of the
// "base-user_lib" text domain; the *_id functions give them untranslated.
// Read-only tables; the one piece of state is type_abbrev's 5-byte buffer
// (one thread, copy the text at once). Type numbers come from files and
// packets and are range-checked before any table is read.
#pragma once

#include <cstdint>

#include "services/data_types.h"

const char* type_long_name_id(data_type type);  // "Unknown data" above 88
const char* type_long_name(data_type type);
const char* type_short_name(data_type type);    // "XXXXXX" above 88
// The abbreviation ("XXX" above 88) in a process-wide buffer that the next
// call overwrites.
const char* type_abbrev(data_type type);
int type_from_short_name(const char* text);  // exact match, or -1
// The short name of a 16-bit type's 8-bit partner, else the type's own.
const char* type_short_name_1byte(data_type type);

// The unit text: the rain types' second form with UNITS_ENGLISH_RAIN, the
// height types' with UNITS_HEIGHT_FEET; "???" for a type without a unit
// entry. Only the low 16 bits of the type count.
const char* type_unit_id(std::uint32_t type, std::uint32_t unit_flags);
// Translated; the empty unit stays empty.
const char* type_unit(std::uint32_t type, std::uint32_t unit_flags);

// Display groupings. Grouping 1 covers types 3-82 with categories 0-24,
// grouping 2 types 3-88 with categories 0-25; other types are in
// category 0, other categories have representative type 0.
constexpr int CATEGORY_NAME_SIZE = 7;
int type_category(data_type type);
int type_category2(data_type type);
int category_type(int category);
int category2_type(int category);
// Writes the name (at most 6 characters and a NUL) into name; a category
// out of range leaves it untouched.
void category_name(int category, char name[CATEGORY_NAME_SIZE]);
void category2_name(int category, char name[CATEGORY_NAME_SIZE]);
bool category_is_moment(int category);  // grouping-1 categories

int type_moment_class(data_type type);  // 0, 1, 2 or -1
int type_flags(data_type type);         // attribute bits: 3, 2 or 0

// Fixed menus of types by position; -1 outside the list.
int type_by_index(int index);        // 0-32
int type_1byte_by_index(int index);  // 0-28
int type_2byte_by_index(int index);  // 0-28

// Scan-mode name (at most 10 characters) and code (at most 4), written
// with a NUL into the caller's buffer, which is returned. Only the low 16
// bits of the mode count.
constexpr int SCAN_MODE_NAME_SIZE = 11;
constexpr int SCAN_MODE_CODE_SIZE = 5;
char* scan_mode_name(std::uint32_t mode, char name[SCAN_MODE_NAME_SIZE]);
char* scan_mode_code(std::uint32_t mode, char code[SCAN_MODE_CODE_SIZE]);
