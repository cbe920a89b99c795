// The setup-file engine: lim_kernel, the setup text form and the element
// routines every structure-field function is built from.
//
// A setup structure is a plain record (in private or shared memory). Its
// text form holds one line per element, "name = value". A field function
// (lim_field_function) knows every element of a family of structures; the
// kernel drives it for one opcode over a stream, a line table or a memory
// buffer. Field functions are written by each structure family (antenna and
// signal processor, built-in test, output sends, product output options);
// this engine owns the text form, the line reader and the per-element rules,
// so every family reads and writes the same text.
//
// Process-wide state: the element-name buffer (valid until the next name is
// built) and a count of hidden elements written (the file writer uses it to
// keep such files private). One thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "services/status.h"

// ---- opcodes, flags, statuses -------------------------------------------------

using lim_opcode = std::int32_t;
constexpr lim_opcode LIM_MINIMUM = 0;        // every number element to its minimum
constexpr lim_opcode LIM_MAXIMUM = 1;        // every number element to its maximum
constexpr lim_opcode LIM_DEFAULT = 2;        // every element to its default
constexpr lim_opcode LIM_CHECK = 3;          // report range violations (stream optional)
constexpr lim_opcode LIM_CLAMP = 4;          // repair range violations (stream optional)
constexpr lim_opcode LIM_REFUSED = 5;        // never accepted
constexpr lim_opcode LIM_WRITE = 6;          // setup text (counted arrays: used entries)
constexpr lim_opcode LIM_WRITE_COMPARE = 7;  // setup text, every entry
constexpr lim_opcode LIM_READ = 8;           // from a stream
constexpr lim_opcode LIM_READ_CHECKED = 9;   // from a stream, ranges and names checked
constexpr lim_opcode LIM_MODIFY = 10;        // from a stream, modifiable elements only
constexpr lim_opcode LIM_READ_BUFFER = 11;   // from a setup_text_buffer

constexpr unsigned LIM_MODIFIABLE = 1;  // may be named under LIM_MODIFY
constexpr unsigned LIM_HIDDEN = 2;      // string kept in the hidden form in text

constexpr status_code LIM_UNKNOWN_ELEMENT = 0x670001;
constexpr status_code LIM_BAD_OPCODE = 0x670002;
constexpr status_code LIM_UNKNOWN_STRUCTURE = 0x670003;
constexpr status_code LIM_NOT_MODIFIABLE = 0x670004;
constexpr status_code LIM_BAD_INPUT = 0x670005;
constexpr status_code LIM_NULL_INPUT = 0x670006;
constexpr status_code LIM_OUT_OF_RANGE = 0x670007;

constexpr bool lim_is_read(lim_opcode op) { return op >= LIM_READ && op <= LIM_READ_BUFFER; }

// ---- text held in memory and the line table -------------------------------------

// Text the reader consumes line by line (opcode 11); next and left advance.
struct setup_text_buffer {
    const char* next;
    std::int32_t left;
};

// One line of a batch. The name is NUL-terminated where the line's first
// '=' or white space stood; value is the text after it, past every '=' and
// white-space character (the line's newline stays part of it).
struct lim_line {
    char* name;
    char* value;
    std::uint32_t order;  // position in the batch, in input order
    std::uint8_t used;    // set when an element took the line
    // Where name and value start in the table's text; the pointers are set
    // from them once the batch is complete, as the text may move while
    // it grows.
    std::size_t name_offset;
    std::size_t value_offset;
};

constexpr int LIM_BATCH_LINES = 150;

// One batch of setup text lines, filled by setup_limits. Lines are kept
// whole however long they are: the writer bounds no line (an escaped byte
// takes four characters), so cutting one would lose data. The text buffer
// is reused by every batch of one kernel call.
//
// text_number and last tell a field function which text a batch belongs to and
// whether another batch of it follows: lim_kernel reads one batch ahead,
// so a text of exactly 150 lines ends on its first batch. A table made
// elsewhere reads as the one batch of a text of its own.
struct lim_line_table {
    std::uint64_t text_number = 0;  // the kernel call's number, 0 outside lim_kernel
    bool last = true;        // no batch of the same text follows
    std::int32_t count = 0;
    lim_line lines[LIM_BATCH_LINES];
    lim_line* sorted[LIM_BATCH_LINES];  // by name (strcmp), equal names in input order
    std::vector<char> text;
};

// The field function of a structure family: (structure name, the structure,
// opcode, element-name prefix, io). io is the output stream (FILE*, may be
// null) for opcodes 0-4, 6 and 7 and the lim_line_table for opcodes 8-11.
using lim_field_function = status_code (*)(const char* structure, void* data, lim_opcode op,
                                           const char* prefix, void* io);

// A family's kernel binding (setup_lim and the like): (structure name, the
// structure, opcode, io), io being a FILE* or, for opcode 11, a
// setup_text_buffer*.
using lim_bound_kernel = status_code (*)(const char* structure, void* data, lim_opcode op, void* io);

// ---- engine ---------------------------------------------------------------------

// Runs fn for one opcode: opcodes 0-4, 6 and 7 in one call (the stream is
// flushed afterwards); the reading opcodes batch by batch, so a name given in
// two batches takes the later value. Opcodes 9 and 10 report and return
// LIM_UNKNOWN_ELEMENT for the first line of a batch that no element took.
status_code lim_kernel(const char* structure, void* data, lim_opcode op, void* io, lim_field_function fn);

// Fills the next batch from io (a FILE*, or a setup_text_buffer* for opcode
// 11). Blank lines, lines that start with an invisible character and
// comments ('#') are skipped. Returns 1 (count 0 at the end of the input;
// a null io reads as empty) or the errno_status of a read error.
status_code setup_limits(lim_line_table* table, void* io, lim_opcode op);

// qsort-style comparison of two entries of lim_line_table::sorted: strcmp of
// the names.
int lim_line_compare(const void* a, const void* b);

// The line of the batch named name, marked used, or null. A name given twice
// in one batch takes the later line; the earlier one stays unused.
lim_line* lim_find_line(lim_line_table* table, const char* name);

// True when some line of the batch is named prefix + "." + something, i.e.
// belongs to the member whose prefix that is. Lets a reader pass by members
// the batch does not mention instead of looking up each of their names.
bool lim_lines_under(const lim_line_table* table, const char* prefix);

// prefix + "." + field, with "[idim1]" in the field replaced by "[i]" (and
// "[idim2]" right after it by "[j]"; any other text after "[idim1]" is
// dropped). The name lives in the library's one buffer until the next call.
const char* lim_element_name(const char* prefix, const char* field, int i, int j);

// ---- number kinds ---------------------------------------------------------------

enum class lim_kind : std::uint8_t { i8, u8, i16, u16, i32, u32, i64, u64, f32, f64 };

// Bytes of one value of a kind.
constexpr std::size_t lim_kind_size(lim_kind k) {
    switch (k) {
    case lim_kind::i8:
    case lim_kind::u8: return 1;
    case lim_kind::i16:
    case lim_kind::u16: return 2;
    case lim_kind::i32:
    case lim_kind::u32:
    case lim_kind::f32: return 4;
    default: return 8;
    }
}

template <class T>
constexpr lim_kind lim_kind_of() {
    using D = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<D, float>) return lim_kind::f32;
    else if constexpr (std::is_same_v<D, double>) return lim_kind::f64;
    else {
        static_assert(std::is_integral_v<D> && !std::is_same_v<D, bool>, "number elements are integers or floats");
        constexpr bool s = std::is_signed_v<D>;
        if constexpr (sizeof(D) == 1) return s ? lim_kind::i8 : lim_kind::u8;
        else if constexpr (sizeof(D) == 2) return s ? lim_kind::i16 : lim_kind::u16;
        else if constexpr (sizeof(D) == 4) return s ? lim_kind::i32 : lim_kind::u32;
        else {
            static_assert(sizeof(D) == 8, "integers of 8, 16, 32 or 64 bits");
            return s ? lim_kind::i64 : lim_kind::u64;
        }
    }
}

// ---- element routines -------------------------------------------------------------
//
// The status argument is the field function's running status: a routine
// that finds a fault overwrites it and goes on.

// The value a reading opcode stores into a number element (the element's
// current value when the line is absent or refused). Opcodes 8 and 11 store
// without a range check, saturating to what kind can hold; opcodes 9 and 10
// refuse a value outside [minimum, maximum] (NaN passes) with
// LIM_OUT_OF_RANGE. NaN reaches only floating kinds: an integer element
// refuses it as LIM_BAD_INPUT. The result is exactly representable in kind
// (rounded to single precision for f32, truncated toward zero for integers),
// so a cast to the element's type is always defined; 64-bit integers lose
// precision through the double, so their field functions use
// lim_number_element instead.
double lim_number_read(const char* name, const lim_line* entry, status_code* status, lim_opcode op, unsigned flags,
                       double current, double minimum, double maximum, lim_kind kind = lim_kind::f64);

// Reads a string element: the array is cleared and takes the unescaped
// characters up to the array's size, a NUL or the closing quote. A hidden
// element's marker does not take a byte of the array.
void lim_string_read(char* target, std::size_t size, const lim_line* entry, status_code* status, lim_opcode op,
                     unsigned flags);

// Writes name = "text" with the escapes of the text form (hidden elements in
// the hidden form); nothing for a null stream.
void lim_string_write(const char* text, std::size_t size, std::FILE* stream, const char* name, unsigned flags);

// Writes name = value for a number element: integers exactly, floats as
// %.10G when that reads back to the same value in the element's width, else
// in the shortest %G form that does. Numeric locale "C".
void lim_number_write(std::FILE* stream, const char* name, const void* element, lim_kind kind);

// Opcode 3 for a number: outside [minimum, maximum] (NaN is inside) sets
// LIM_OUT_OF_RANGE and, with a stream, writes "%s = %G  (range %G to %G)".
void lim_range_check(const char* name, std::FILE* stream, status_code* status, double value, double minimum,
                     double maximum);

// Opcode 4 for a number: the value to store. Inside the range (or NaN, as
// for the check) it stays; otherwise 1 for a 0-1 switch, else the default,
// reported as "%s changed from %G to %G" when a stream is given.
double lim_number_clamp(const char* name, std::FILE* stream, double value, double minimum, double maximum,
                        double def);

// Opcodes 3 and 4 for a string: at the first unprintable byte, cut (when
// asked) the rest of the array to zeros and report "%s = '<before>'...". A
// hidden element's characters are never printed.
void lim_chars_check(char* text, std::size_t size, std::FILE* stream, const char* name, int cut,
                     unsigned flags = 0);

// Hidden string elements written since the process started.
std::uint64_t lim_hidden_writes();

// ---- field-function helpers --------------------------------------------------------
//
// A field function makes one lim_visit per call and hands each element to
// one helper, which applies the per-opcode rule; it returns v.status.

struct lim_visit {
    lim_opcode op;
    const char* prefix;
    void* io;
    status_code status = STATUS_OK;

    std::FILE* stream() const { return lim_is_read(op) ? nullptr : static_cast<std::FILE*>(io); }
    lim_line_table* lines() const { return lim_is_read(op) ? static_cast<lim_line_table*>(io) : nullptr; }
};

// One number element (entry [i][j] of an array, indices unused otherwise)
// under v.op. element points at the value in the record (any alignment).
void lim_number_element(lim_visit& v, const char* field, int i, int j, void* element, lim_kind kind,
                        double minimum, double maximum, double def, unsigned flags = 0);

template <class T>
void lim_number(lim_visit& v, const char* field, int i, int j, T& element, double minimum, double maximum,
                double def, unsigned flags = 0) {
    lim_number_element(v, field, i, j, &element, lim_kind_of<T>(), minimum, maximum, def, flags);
}

// One string element: a char array of size bytes with its default text.
void lim_string_element(lim_visit& v, const char* field, int i, int j, char* array, std::size_t size,
                        const char* def, unsigned flags = 0);

// A member: fn for structure with the prefix "%s.%s" (index < 0) or
// "%s.%s[%d]"; its failure becomes v's status. Reading opcodes pass by a
// member the batch has no line for.
void lim_member(lim_visit& v, lim_field_function fn, const char* structure, const char* member, int index,
                void* data);

// An alias (reading opcodes only): when the batch names it, reads its value
// into *value (kind, range and flags as for an element) and returns true;
// the field function then stores it into every element the alias stands for.
bool lim_alias_element(lim_visit& v, const char* field, int i, int j, void* value, lim_kind kind, double minimum,
                       double maximum, unsigned flags = 0);

template <class T>
bool lim_alias(lim_visit& v, const char* field, int i, int j, T& value, double minimum, double maximum,
               unsigned flags = 0) {
    return lim_alias_element(v, field, i, j, &value, lim_kind_of<T>(), minimum, maximum, flags);
}

// Entries of a counted array to visit: the used ones, min(count, size) and
// none for a count below 1, under opcodes 3, 4 and 6; every entry otherwise.
int lim_visit_count(lim_opcode op, long long count, int size);

// LIM_UNKNOWN_STRUCTURE with the name as argument text.
status_code lim_unknown_structure(const char* structure);
