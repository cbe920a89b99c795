// setup_fields: the one structure-field function of the antenna,
// signal-processor and site setups, and its kernel binding setup_lim.
//
// Every reader and writer of "setup_ant.conf", "setup_dsp.conf",
// "zcalib.conf", the signal processor's "SETU|" and "RCAL|" texts and the
// site setup record goes through setup_lim with a structure name. The
// antenna, signal-processor, calibration, miscellaneous-site and ymds_time
// structures are walked here from constexpr element tables (setup_row);
// every other name goes to site_setup_fields, which calls back into
// setup_fields for the members it does not hold (misc, ymds_time). The
// walk keeps no state between calls, so the two may nest to any depth.
//
// No state, no lock: callers that keep a structure in shared memory hold
// its lock around the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "config/lim_kernel.h"
#include "services/status.h"

// The field function (lim_field_function) for every setup structure name:
// ant_manual_setup, qmt_bit_def, qmt_status_def, dsp_manual_setup,
// customTrig, dsp_losses_setup, dsp_refl_cal, dsp_cal, dsp_cal_polar,
// dsp_cal_pw, ymds_time and misc_setup here, the site setup record's names
// in site_setup_fields; any other name gives LIM_UNKNOWN_STRUCTURE.
status_code setup_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io);

// lim_kernel bound to setup_fields (a lim_bound_kernel for the wrappers of
// setup_files.h).
status_code setup_lim(const char* structure, void* data, lim_opcode op, void* io);

// ---- element tables ---------------------------------------------------------------
//
// One row per row of a structure's element table, in the order of the
// setup text. Rows are built with the SETUP_* macros below, which take the
// offset, the number kind and the dimensions from the structure itself, so
// a row cannot disagree with the layout it describes.

enum class setup_row_type : std::uint8_t {
    number,  // count entries of kind, stride bytes apart
    text,    // count char arrays of stride bytes
    member,  // count members of structure `text`, stride bytes apart
    alias,   // read only: sets count elements of kind, stride bytes apart
};

struct setup_row {
    setup_row_type type;
    const char* field;  // as lim_element_name takes it: "[idim1]" marks an array
    lim_kind kind;
    std::uint32_t offset;  // of entry 0 in the structure
    std::uint32_t count;   // entries; 1 for a single element or member
    std::uint32_t stride;  // bytes from one entry to the next (a text: its size)
    double minimum;
    double maximum;
    double def;
    const char* text;  // a text's default, a member's structure name
    unsigned flags;    // LIM_MODIFIABLE, LIM_HIDDEN
    // A count or an index that others use to subscript an array: whatever a
    // reading opcode stores (8 and 11 apply no range check, and the signal
    // processor's text arrives over the network) is brought into
    // [minimum, maximum] at once, before anything indexes with it.
    bool bounded;
    // Counted arrays: the count element's offset (-1: not counted) and kind.
    std::int32_t count_offset;
    lim_kind count_kind;
};

// A structure the walk knows: its name, its rows and its size.
struct setup_structure {
    const char* name;
    const setup_row* rows;
    std::size_t row_count;
    std::size_t size;
};

// Applies op to every row of s over data (the per-opcode rules of the
// engine), members through the field function members (setup_fields
// unless another family walks its own tables); returns the status of the
// last element that failed, or 1.
status_code setup_walk(const setup_structure& s, void* data, lim_opcode op, const char* prefix, void* io,
                       lim_field_function members = setup_fields);

namespace setup_rows {

// array: the field is named with "[idim1]" (the SETUP_*S macros); a row
// whose name and shape disagree would give every entry one name.
template <class F, bool array>
constexpr setup_row number(const char* field, std::size_t offset, double minimum, double maximum, double def,
                           unsigned flags, bool bounded = false) {
    using E = std::remove_all_extents_t<F>;
    static_assert(std::rank_v<F> == (array ? 1 : 0), "SETUP_NUMBER for single elements, SETUP_NUMBERS for arrays");
    constexpr std::uint32_t count = std::rank_v<F> == 1 ? static_cast<std::uint32_t>(std::extent_v<F>) : 1;
    return setup_row{setup_row_type::number, field, lim_kind_of<E>(), static_cast<std::uint32_t>(offset), count,
                     static_cast<std::uint32_t>(sizeof(E)), minimum, maximum, def, nullptr, flags, bounded, -1,
                     lim_kind::i32};
}

template <class F, class C>
constexpr setup_row counted(const char* field, std::size_t offset, std::size_t count_offset, double minimum,
                            double maximum, double def) {
    static_assert(std::rank_v<F> == 1, "a counted array has one dimension");
    static_assert(std::is_integral_v<C>, "the count is an integer element");
    setup_row r = number<F, true>(field, offset, minimum, maximum, def, 0);
    r.count_offset = static_cast<std::int32_t>(count_offset);
    r.count_kind = lim_kind_of<C>();
    return r;
}

template <class F, bool array>
constexpr setup_row text(const char* field, std::size_t offset, const char* def, unsigned flags) {
    static_assert(std::rank_v<F> == (array ? 2 : 1), "SETUP_TEXT for one text, SETUP_TEXTS for an array of them");
    static_assert(std::is_same_v<std::remove_all_extents_t<F>, char>, "texts are char arrays");
    constexpr std::uint32_t count = std::rank_v<F> == 2 ? static_cast<std::uint32_t>(std::extent_v<F, 0>) : 1;
    constexpr std::uint32_t size = static_cast<std::uint32_t>(std::extent_v<F, std::rank_v<F> - 1>);
    return setup_row{setup_row_type::text, field, lim_kind::u8, static_cast<std::uint32_t>(offset), count, size,
                     0, 0, 0, def, flags, false, -1, lim_kind::i32};
}

template <class F>
constexpr setup_row member(const char* field, std::size_t offset, const char* structure) {
    static_assert(std::rank_v<F> <= 1, "member arrays have one dimension");
    using E = std::remove_all_extents_t<F>;
    static_assert(std::is_class_v<E>, "a member is a structure");
    constexpr std::uint32_t count = std::rank_v<F> == 1 ? static_cast<std::uint32_t>(std::extent_v<F>) : 1;
    return setup_row{setup_row_type::member, field, lim_kind::u8, static_cast<std::uint32_t>(offset), count,
                     static_cast<std::uint32_t>(sizeof(E)), 0, 0, 0, structure, 0, false, -1, lim_kind::i32};
}

// A member array counted by the integer element C: opcodes 3, 4 and 6
// visit only its used entries (lim_visit_count).
template <class F, class C>
constexpr setup_row counted_members(const char* field, std::size_t offset, std::size_t count_offset,
                                    const char* structure) {
    static_assert(std::rank_v<F> == 1, "a counted array has one dimension");
    static_assert(std::is_integral_v<C>, "the count is an integer element");
    setup_row r = member<F>(field, offset, structure);
    r.count_offset = static_cast<std::int32_t>(count_offset);
    r.count_kind = lim_kind_of<C>();
    return r;
}

// T is the type of the elements the alias sets (count of them, stride apart).
template <class T>
constexpr setup_row alias(const char* field, std::size_t offset, std::uint32_t count, std::uint32_t stride,
                          double minimum, double maximum, unsigned flags) {
    static_assert(std::is_arithmetic_v<T>, "an alias stands for number elements");
    return setup_row{setup_row_type::alias, field, lim_kind_of<T>(), static_cast<std::uint32_t>(offset), count,
                     stride, minimum, maximum, 0, nullptr, flags, false, -1, lim_kind::i32};
}

// An alias of the element f (every entry of an array).
template <class F>
constexpr setup_row alias_of(const char* field, std::size_t offset, double minimum, double maximum) {
    static_assert(std::rank_v<F> <= 1, "arrays of one dimension");
    using E = std::remove_all_extents_t<F>;
    constexpr std::uint32_t count = std::rank_v<F> == 1 ? static_cast<std::uint32_t>(std::extent_v<F>) : 1;
    return alias<E>(field, offset, count, static_cast<std::uint32_t>(sizeof(E)), minimum, maximum, 0);
}

// True when every row lies inside a structure of size bytes, members have
// a structure name, and bounded rows are integers narrow enough to clamp
// exactly.
constexpr bool fit(const setup_row* rows, std::size_t n, std::size_t size) {
    for (std::size_t k = 0; k < n; ++k) {
        const setup_row& r = rows[k];
        if (r.count == 0 || r.stride == 0) return false;
        const std::size_t width = r.type == setup_row_type::number || r.type == setup_row_type::alias
                                      ? lim_kind_size(r.kind)
                                      : r.stride;
        if (r.offset + static_cast<std::size_t>(r.count - 1) * r.stride + width > size) return false;
        if (r.type == setup_row_type::member && r.text == nullptr) return false;
        if (r.type == setup_row_type::text && r.text == nullptr) return false;
        if (r.bounded && (r.kind == lim_kind::f32 || r.kind == lim_kind::f64 || lim_kind_size(r.kind) > 4))
            return false;
        if (r.count_offset >= 0 && static_cast<std::size_t>(r.count_offset) + lim_kind_size(r.count_kind) > size)
            return false;
    }
    return true;
}

template <std::size_t N>
constexpr std::size_t count_flagged(const setup_row (&rows)[N], unsigned flag) {
    std::size_t n = 0;
    for (const setup_row& r : rows)
        if (r.type != setup_row_type::alias && (r.flags & flag)) ++n;
    return n;
}

}  // namespace setup_rows

// Row builders: S the structure, f the element as named in the text.
#define SETUP_NUMBER(S, f, mn, mx, df) setup_rows::number<decltype(S::f), false>(#f, offsetof(S, f), mn, mx, df, 0)
#define SETUP_NUMBER_FLAGGED(S, f, mn, mx, df, fl) \
    setup_rows::number<decltype(S::f), false>(#f, offsetof(S, f), mn, mx, df, fl)
#define SETUP_NUMBERS(S, f, mn, mx, df) \
    setup_rows::number<decltype(S::f), true>(#f "[idim1]", offsetof(S, f), mn, mx, df, 0)
#define SETUP_NUMBERS_FLAGGED(S, f, mn, mx, df, fl) \
    setup_rows::number<decltype(S::f), true>(#f "[idim1]", offsetof(S, f), mn, mx, df, fl)
// A count or index others subscript with (see setup_row::bounded).
#define SETUP_BOUNDED(S, f, mn, mx, df) \
    setup_rows::number<decltype(S::f), false>(#f, offsetof(S, f), mn, mx, df, 0, true)
#define SETUP_COUNTED(S, f, c, mn, mx, df) \
    setup_rows::counted<decltype(S::f), decltype(S::c)>(#f "[idim1]", offsetof(S, f), offsetof(S, c), mn, mx, df)
#define SETUP_TEXT(S, f, df) setup_rows::text<decltype(S::f), false>(#f, offsetof(S, f), df, 0)
#define SETUP_TEXTS(S, f, df) setup_rows::text<decltype(S::f), true>(#f "[idim1]", offsetof(S, f), df, 0)
#define SETUP_MEMBER(S, f, st) setup_rows::member<decltype(S::f)>(#f, offsetof(S, f), st)
#define SETUP_COUNTED_MEMBERS(S, f, c, st) \
    setup_rows::counted_members<decltype(S::f), decltype(S::c)>(#f, offsetof(S, f), offsetof(S, c), st)
// An old name read into element f (every entry of an array), never written.
#define SETUP_ALIAS(S, name, f, mn, mx) setup_rows::alias_of<decltype(S::f)>(name, offsetof(S, f), mn, mx)
