// String and integer helpers.
//
// Records keep fixed-width, blank-padded text fields (no terminator when the
// text fills the field); text files hold blank-separated tokens with
// optional double quotes. These functions convert between the forms, escape
// and unescape texts, measure UTF-8 text, and supply small integer, bit,
// ordering and selection helpers.
//
// Every function that writes into a caller's buffer takes that buffer's size
// (or the field width) and never writes past it. The only process-wide state
// is trim_copy_static's 81-byte buffer (one thread; copy the text at once).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- fixed-width text fields ----------------------------------------------

// At most min(length, 80) characters of text (stopping at a NUL) with the
// trailing blanks removed, in a process-wide buffer valid until the next
// call; a negative length gives the empty text.
const char* trim_copy_static(const char* text, int length);

// Copies length characters (stopping at a NUL) into destination, which holds
// length + 1 bytes, terminates it at length and turns the trailing blanks
// into NULs. A negative length writes nothing. Returns destination.
char* trim_copy(char* destination, const char* text, int length);

// Copies text into the width-character field and fills the rest with blanks,
// without a terminator; a longer text is cut to the width. Returns
// destination.
char* pad_copy(char* destination, const char* text, int width);

// Length of the field without its trailing blanks (0 when all blank).
int trimmed_length(const char* field, int length);

// Copies min(strlen(text), n) characters, each byte outside 32-126 and
// 160-254 replaced by '.'; terminates only when the text is shorter than n,
// so destination needs n bytes. Returns destination.
char* printable_copy(char* destination, const char* text, int n);

// printable_copy of at most size - 1 characters, blanks up to size - 1 and a
// terminator at size - 1. Returns max(strlen(text), size - 1); size below 1
// writes nothing.
int printable_pad_copy(char* destination, const char* text, int size);

// Copies only the graphic characters (33-126) other than '.' and '/', at
// most size - 1 of them, and terminates (when size > 0). Returns the count.
int strip_to_name_chars(char* destination, const char* text, std::size_t size);

// Number of characters of set immediately before position, counting back no
// further than start.
int count_trailing_in_set(const char* start, const char* position, const char* set);

// ---- tokens and escapes -----------------------------------------------------

// The next blank-separated token of line from *offset, or null at the end.
// Double quotes group blanks into a token, and a token that begins and ends
// with a quote loses both. The character that ended the token becomes a
// NUL and *offset moves past it (line is modified).
char* next_token(char* line, int* offset);

// Escapes text into destination (at most size - 1 characters, terminated):
// backslash and double quote get a backslash, \b \t \n \v \f \r their
// letters, other non-printable bytes three octal digits. An escape that does
// not fit ends the output. Returns destination.
char* escape_string(char* destination, const char* text, int size);

// The reverse of escape_string (at most size - 1 characters, terminated). A
// backslash before other characters takes up to three octal digits, or gives
// a NUL when none follows. A size below 2 or an empty text writes nothing.
// Returns destination.
char* unescape_string(char* destination, const char* text, int size);

// ---- UTF-8 -------------------------------------------------------------------

// Characters in text: bytes minus continuation bytes (10xxxxxx).
int utf8_length(const char* text);

// Appends whole characters of pattern, repeated, until destination holds n
// characters; never writes more than size bytes with the terminator, and
// never splits a character. Returns destination's length in characters.
int utf8_pad_to(char* destination, std::size_t size, const char* pattern, int n);

// ---- integers and bits -------------------------------------------------------

std::uint32_t highest_power_of_two(std::uint32_t value);  // 0 for 0
int highest_bit_index(std::uint64_t value);               // -1 for 0
int lowest_bit_index(std::uint32_t value);                // -1 for 0
int popcount32(std::uint32_t value);
int popcount64(std::uint64_t value);

// High 32 bits of a * b, from 16-bit halves; the low half into *low when
// low is not null.
std::uint32_t mul32_high(std::uint32_t a, std::uint32_t b, std::uint32_t* low);

std::uint32_t gcd32(std::uint32_t a, std::uint32_t b);  // 0 when either is 0
std::uint32_t lcm32(std::uint32_t a, std::uint32_t b);  // 0 when either is 0

// The smallest denominator d (1 to largest) with d times the fraction of
// |value| within 0.005 / largest of a whole number; when none is, -d for the
// d that comes closest. 0 for largest below 1.
int rational_denominator(int largest, double value);

// qsort comparators for descending order: -1 when *a > *b, 1 when *a < *b,
// else 0.
int compare_f32_desc(const void* a, const void* b);
int compare_f64_desc(const void* a, const void* b);
int compare_i8_desc(const void* a, const void* b);
int compare_i16_desc(const void* a, const void* b);
int compare_i32_desc(const void* a, const void* b);
int compare_u8_desc(const void* a, const void* b);
int compare_u16_desc(const void* a, const void* b);
int compare_u32_desc(const void* a, const void* b);

// The k-th smallest of n elements (k from 0, clamped to 0..n-1; n below 1
// counts as 1); the array is partly reordered.
float select_kth_f32(float* array, int n, int k);
std::int32_t select_kth_i32(std::int32_t* array, int n, int k);
