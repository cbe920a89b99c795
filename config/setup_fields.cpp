// setup_fields and setup_lim (see setup_fields.h): the walk over the
// element tables, the table of ymds_time and the dispatch by structure
// name. Names this file does not hold go to site_setup_fields.
//
// The walk keeps nothing between calls (each call has its own lim_visit),
// so a member may lead back here through site_setup_fields at any depth.
#include "config/setup_fields.h"

#include <cstring>
#include <iterator>

#include "config/ant_setup.h"
#include "config/dsp_setup.h"
#include "config/misc_setup.h"
#include "config/site_setup_fields.h"
#include "services/times.h"

namespace {

namespace ymds {
using S = ymds_time;
// isec may reach 86401 (a leap second past midnight); imills carries the
// flag 0x400 above 999 milliseconds.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, isec, 0, 86401, 0),
    SETUP_NUMBER(S, imills, 0, 2023, 0),
    SETUP_NUMBER(S, iyear, 1900, 2100, 2000),
    SETUP_NUMBER(S, imon, 1, 12, 1),
    SETUP_NUMBER(S, iday, 1, 31, 1),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace ymds

constexpr setup_structure k_ymds_time = {"ymds_time", ymds::rows, std::size(ymds::rows), sizeof(ymds_time)};

// Looked up by name on every call and member; a dozen strcmp calls cost
// less than the element-name lookups of one member.
const setup_structure* const k_structures[] = {
    &ANT_MANUAL_SETUP_STRUCTURE, &QMT_BIT_DEF_STRUCTURE,   &QMT_STATUS_DEF_STRUCTURE,   &DSP_MANUAL_SETUP_STRUCTURE,
    &CUSTOM_TRIG_STRUCTURE,      &DSP_LOSSES_SETUP_STRUCTURE, &DSP_REFL_CAL_STRUCTURE,   &DSP_CAL_STRUCTURE,
    &DSP_CAL_POLAR_STRUCTURE,    &DSP_CAL_PW_STRUCTURE,    &k_ymds_time,                &MISC_SETUP_STRUCTURE,
};

// Integer elements of up to 32 bits, as a bounded row or a count holds them.
long long load_integer(const unsigned char* p, lim_kind k) {
    switch (k) {
    case lim_kind::i8: { std::int8_t v; std::memcpy(&v, p, sizeof v); return v; }
    case lim_kind::u8: return *p;
    case lim_kind::i16: { std::int16_t v; std::memcpy(&v, p, sizeof v); return v; }
    case lim_kind::u16: { std::uint16_t v; std::memcpy(&v, p, sizeof v); return v; }
    case lim_kind::i32: { std::int32_t v; std::memcpy(&v, p, sizeof v); return v; }
    case lim_kind::u32: { std::uint32_t v; std::memcpy(&v, p, sizeof v); return v; }
    default: return 0;  // setup_rows::fit admits no other kind here
    }
}

void store_integer(unsigned char* p, lim_kind k, long long value) {
    switch (k) {
    case lim_kind::i8: { const auto v = static_cast<std::int8_t>(value); std::memcpy(p, &v, sizeof v); break; }
    case lim_kind::u8: *p = static_cast<std::uint8_t>(value); break;
    case lim_kind::i16: { const auto v = static_cast<std::int16_t>(value); std::memcpy(p, &v, sizeof v); break; }
    case lim_kind::u16: { const auto v = static_cast<std::uint16_t>(value); std::memcpy(p, &v, sizeof v); break; }
    case lim_kind::i32: { const auto v = static_cast<std::int32_t>(value); std::memcpy(p, &v, sizeof v); break; }
    case lim_kind::u32: { const auto v = static_cast<std::uint32_t>(value); std::memcpy(p, &v, sizeof v); break; }
    default: break;
    }
}

// A bounded element after a read: into [minimum, maximum], the nearer end
// for a value outside.
void bound(unsigned char* p, const setup_row& r) {
    const long long v = load_integer(p, r.kind);
    const auto lo = static_cast<long long>(r.minimum), hi = static_cast<long long>(r.maximum);
    if (v < lo) store_integer(p, r.kind, lo);
    else if (v > hi) store_integer(p, r.kind, hi);
}

void walk_numbers(lim_visit& v, const setup_row& r, unsigned char* base) {
    int entries = static_cast<int>(r.count);
    if (r.count_offset >= 0)
        entries = lim_visit_count(v.op, load_integer(base + r.count_offset, r.count_kind), entries);
    for (int i = 0; i < entries; ++i) {
        unsigned char* p = base + r.offset + static_cast<std::size_t>(i) * r.stride;
        lim_number_element(v, r.field, i, 0, p, r.kind, r.minimum, r.maximum, r.def, r.flags);
        if (r.bounded && lim_is_read(v.op)) bound(p, r);
    }
}

}  // namespace

status_code setup_walk(const setup_structure& s, void* data, lim_opcode op, const char* prefix, void* io,
                       lim_field_function members) {
    lim_visit v{op, prefix, io};
    auto* base = static_cast<unsigned char*>(data);
    for (std::size_t k = 0; k < s.row_count; ++k) {
        const setup_row& r = s.rows[k];
        switch (r.type) {
        case setup_row_type::number: walk_numbers(v, r, base); break;
        case setup_row_type::text:
            for (std::uint32_t i = 0; i < r.count; ++i)
                lim_string_element(v, r.field, static_cast<int>(i), 0,
                                   reinterpret_cast<char*>(base + r.offset + static_cast<std::size_t>(i) * r.stride),
                                   r.stride, r.text, r.flags);
            break;
        case setup_row_type::member: {
            int entries = static_cast<int>(r.count);
            if (r.count_offset >= 0)
                entries = lim_visit_count(v.op, load_integer(base + r.count_offset, r.count_kind), entries);
            for (int i = 0; i < entries; ++i)
                lim_member(v, members, r.text, r.field, r.count > 1 ? i : -1,
                           base + r.offset + static_cast<std::size_t>(i) * r.stride);
            break;
        }
        case setup_row_type::alias: {
            unsigned char value[8] = {};
            if (lim_alias_element(v, r.field, 0, 0, value, r.kind, r.minimum, r.maximum, r.flags))
                for (std::uint32_t i = 0; i < r.count; ++i)
                    std::memcpy(base + r.offset + static_cast<std::size_t>(i) * r.stride, value,
                                lim_kind_size(r.kind));
            break;
        }
        }
    }
    return v.status;
}

status_code setup_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io) {
    for (const setup_structure* s : k_structures)
        if (std::strcmp(s->name, structure) == 0) return setup_walk(*s, data, op, prefix, io);
    return site_setup_fields(structure, data, op, prefix, io);
}

status_code setup_lim(const char* structure, void* data, lim_opcode op, void* io) {
    return lim_kernel(structure, data, op, io, setup_fields);
}
