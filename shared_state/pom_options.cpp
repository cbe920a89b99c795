// pom_options_fields and the options file (see pom_options.h): the element
// tables of the options structures, the walk with its pass-by rule, the
// reader with its fix-ups, the writer and the two default routines.
//
// The tables are the engine's setup_row rows, so offsets and kinds come
// from the structures. The walk is this file's own: opcodes 3, 4 and 6 pass
// by what holds its default, which setup_walk does not do. Names are looked
// up through the engine's line index: reading passes by every member a
// batch does not name. No state, no lock (see the header).
#include "shared_state/pom_options.h"

#include <errno.h>

#include <cstring>
#include <iterator>
#include <string>

#include "config/setup_fields.h"
#include "config/setup_files.h"
#include "services/byte_fields.h"
#include "services/data_types.h"

namespace {

// How opcodes 3, 4 and 6 pass a structure's elements by.
enum class pass_rule : std::uint8_t {
    each,            // every element at its default (a string when empty)
    whole_by_first,  // the whole structure when its first element is 0, else nothing
};

struct pom_structure {
    // The key pom_options_fields compares with. A member row names its nested structure by the
    // same string, so renaming one means changing the other.
    const char* name;
    const setup_row* rows;
    std::size_t row_count;
    std::size_t size;
    pass_rule rule;
    // Index into rows, counted from 0. The row's elements are then either all visited or all
    // passed by, so one changed element brings its neighbours at their defaults with it.
    int together_row;  // a number array passed by only as a whole (-1: none)
};

namespace image {
using S = pom_options_image;
// Both members name the same structure, so the per-device blocks and the web block are walked by
// one table and a row added there applies to both.
constexpr setup_row rows[] = {
    SETUP_MEMBER(S, device, "device_output_options"),
    SETUP_MEMBER(S, web_device, "device_output_options"),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace image

namespace block {
using S = device_output_options;
// WindOptions comes before WarnOptions in the text; the run-time words are
// not in it.
constexpr setup_row rows[] = {
    SETUP_MEMBER(S, ptype, "output_options"),
    SETUP_MEMBER(S, VadOptions, "vad_specific_options"),
    SETUP_MEMBER(S, VvpOptions, "vvp_specific_options"),
    SETUP_MEMBER(S, WindOptions, "wind_specific_options"),
    SETUP_MEMBER(S, WarnOptions, "warn_specific_options"),
    SETUP_MEMBER(S, ThickOptions, "thick_specific_options"),
    SETUP_MEMBER(S, SwsOptions, "sws_specific_options"),
    SETUP_MEMBER(S, scales, "server_color_scale_def"),
    SETUP_MEMBER(S, Common, "common_options"),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace block

namespace output {
using S = output_options;
// Rows take their offsets from the structure itself and would silently follow a moved member;
// these asserts stop the build instead. Here apo starts at 0 with 24-byte entries and iSepFlags
// sits at 72, so there are 72 / 24 = 3 entries.
static_assert(offsetof(S, apo) == 0 && sizeof(S::apo[0]) == 24);
static_assert(offsetof(S, iSepFlags) == 72);
static_assert(offsetof(S, irangering) == 74);
static_assert(offsetof(S, ilayer_mask_index) == 75);
constexpr setup_row rows[] = {
    SETUP_MEMBER(S, apo, "apo_spec"),
    SETUP_NUMBER(S, iSepFlags, 0, 65535, 2),
    SETUP_NUMBER(S, irangering, 0, 3, 2),
    SETUP_NUMBER(S, ilayer_mask_index, 0, 255, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace output

namespace apo {
using S = apo_spec;
// iptype must also stay the first row: the whole_by_first rule reads rows[0] as its gate, and 0
// there hides spname and iopacity from a check, clamp or write.
static_assert(offsetof(S, iptype) == 0);
static_assert(offsetof(S, spname) == 4);
static_assert(offsetof(S, iopacity) == 20);
// iptype first: it decides whether the link is visited at all.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iptype, 0, 40, 0),
    SETUP_TEXT(S, spname, ""),
    SETUP_NUMBER(S, iopacity, 0, 100, 100),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace apo

namespace vad {
using S = vad_specific_options;
// The rows begin at byte 8, so no walk sets or writes the bytes before it. A caller that needs
// them defined has to clear the structure first.
static_assert(offsetof(S, iflags) == 8);
static_assert(offsetof(S, iel_index) == 12);
static_assert(offsetof(S, imax_vel) == 16);
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iflags, 0, 1, 0),
    SETUP_NUMBER(S, iel_index, 0, 39, 0),
    SETUP_NUMBER(S, imax_vel, 1, 65534, 34768),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace vad

namespace vvp {
using S = vvp_specific_options;
static_assert(offsetof(S, iflags) == 8);
static_assert(offsetof(S, iheight_max) == 12);
static_assert(offsetof(S, iheight_step) == 16);
static_assert(offsetof(S, ithresh_hvel_std) == 20);
// The row's upper limit 4294967295.0 is 2^32 - 1, written as a double because limits and defaults
// are compared as doubles; a double holds it exactly.
static_assert(offsetof(S, igr_plot_mask) == 24);
static_assert(offsetof(S, igr_max_hvel) == 28);
static_assert(offsetof(S, igr_max_diverg) == 32);
static_assert(offsetof(S, igr_max_vvel) == 36);
static_assert(offsetof(S, igr_max_deform) == 40);
static_assert(offsetof(S, igr_max_dbz) == 44);
static_assert(offsetof(S, igr_min_rhohv) == 48);
static_assert(offsetof(S, ith_time_span) == 52);
static_assert(offsetof(S, ith_time_step) == 56);
static_assert(offsetof(S, ith_under_plot) == 60);
static_assert(offsetof(S, ith_over_plot) == 64);
static_assert(offsetof(S, ithresh_min_hvel) == 68);
static_assert(offsetof(S, ithresh_max_hvel) == 72);
static_assert(offsetof(S, ithresh_max_vvel) == 76);
static_assert(offsetof(S, ithresh_max_refl) == 80);
static_assert(offsetof(S, ithresh_min_vsamples) == 84);
// The old name is read just before the element, so a file naming both
// keeps the ithresh_hvel_std line.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iflags, 0, 3, 0),
    SETUP_NUMBER(S, iheight_max, -10000000, 10000000, 1000000),
    SETUP_NUMBER(S, iheight_step, 0, 1000000, 10000),
    SETUP_ALIAS(S, "ithreshold", ithresh_hvel_std, 0, 100),
    SETUP_NUMBER(S, ithresh_hvel_std, 0, 100, 0),
    SETUP_NUMBER(S, igr_plot_mask, 0, 4294967295.0, 0),
    SETUP_NUMBER(S, igr_max_hvel, 0, 65535, 2000),
    SETUP_NUMBER(S, igr_max_diverg, 0, 65535, 0),
    SETUP_NUMBER(S, igr_max_vvel, 0, 65535, 0),
    SETUP_NUMBER(S, igr_max_deform, 0, 65535, 0),
    SETUP_NUMBER(S, igr_max_dbz, 0, 65535, 0),
    SETUP_NUMBER(S, igr_min_rhohv, 0, 65535, 0),
    SETUP_NUMBER(S, ith_time_span, 60, 86400, 3600),
    SETUP_NUMBER(S, ith_time_step, 0, 3600, 60),
    SETUP_NUMBER(S, ith_under_plot, 1, 88, 2),
    SETUP_NUMBER(S, ith_over_plot, 0, 3, 1),
    SETUP_NUMBER(S, ithresh_min_hvel, 0, 65535, 0),
    SETUP_NUMBER(S, ithresh_max_hvel, 0, 65535, 0),
    SETUP_NUMBER(S, ithresh_max_vvel, 0, 65535, 0),
    SETUP_NUMBER(S, ithresh_max_refl, 0, 65535, 0),
    SETUP_NUMBER(S, ithresh_min_vsamples, 0, 65535, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace vvp

namespace warn {
using S = warn_specific_options;
static_assert(offsetof(S, iForecastSeconds) == 8);
static_assert(offsetof(S, iCentroidLabel) == 12);
static_assert(offsetof(S, iCentroidFill) == 16);
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iForecastSeconds, 0, 3600, 0),
    SETUP_NUMBER(S, iCentroidLabel, 0, 3, 2),
    SETUP_NUMBER(S, iCentroidFill, 0, 2, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace warn

namespace wind {
using S = wind_specific_options;
static_assert(offsetof(S, iflags) == 8);
static_assert(offsetof(S, iHeight) == 12);
static_assert(offsetof(S, iMaxHVel) == 16);
static_assert(offsetof(S, iThreshold) == 20);
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iflags, 0, 3, 0),
    SETUP_NUMBER(S, iHeight, -10000000, 10000000, 100000),
    SETUP_NUMBER(S, iMaxHVel, 0, 65535, 2000),
    SETUP_NUMBER(S, iThreshold, 0, 100, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace wind

namespace thick {
using S = thick_specific_options;
static_assert(offsetof(S, iflags) == 8);
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iflags, 0, 1, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace thick

namespace sws {
using S = sws_specific_options;
// The only row is also the gate. It is tested against 0 and not against its default 511, so a
// block holding 511 is still visited by a check, clamp or write.
static_assert(offsetof(S, iflags) == 8);
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iflags, 0, 511, 511),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace sws

namespace scale {
using S = server_color_scale_def;
static_assert(offsetof(S, iflags) == 8);
static_assert(offsetof(S, istart) == 12);
static_assert(offsetof(S, istep) == 16);
static_assert(offsetof(S, icolcnt) == 20);
static_assert(offsetof(S, iset_number) == 24);
// The 16 seams run from byte 28 to iscale_number at byte 92: 64 bytes, 4 for each seam.
static_assert(offsetof(S, ilevel_seams) == 28);
static_assert(offsetof(S, iscale_number) == 92);
// The position of ilevel_seams in rows, counted from 0. A row inserted or removed above it must
// change this number too, since k_structures passes it on as the together row.
constexpr int seams_row = 5;
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iflags, 0, 65535, 0),
    SETUP_NUMBER(S, istart, -1000, 1000, 0),
    SETUP_NUMBER(S, istep, 0, 1000, 0),
    SETUP_NUMBER(S, icolcnt, 2, 16, 16),
    SETUP_NUMBER(S, iset_number, 1, 8, 1),
    SETUP_NUMBERS(S, ilevel_seams, 0, 65535, 0),
    SETUP_NUMBER(S, iscale_number, 0, 31, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
// Catches a stale seams_row: with another row at that index the count would be 1, not 16, and the
// all-or-nothing rule would have landed on the wrong element.
static_assert(rows[seams_row].count == 16);
}  // namespace scale

namespace common {
using S = common_options;
static_assert(offsetof(S, iunits) == 0);
static_assert(offsetof(S, iComFlags) == 4);
static_assert(offsetof(S, iRingSpacing) == 6);
static_assert(offsetof(S, sRingCenter) == 8);
static_assert(offsetof(S, Forecast) == 24);
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iunits, 0, 3, 0),
    SETUP_NUMBER(S, iComFlags, 0, 65535, 0),
    SETUP_NUMBER(S, iRingSpacing, 0, 1000, 0),
    SETUP_TEXT(S, sRingCenter, ""),
    SETUP_MEMBER(S, Forecast, "ForecastOptions"),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace common

namespace forecast {
using S = ForecastOptions;
// The first row starts at byte 4; the four bytes before sPName have no row, so no opcode touches
// them.
static_assert(offsetof(S, sPName) == 4);
static_assert(offsetof(S, iTime) == 20);
static_assert(offsetof(S, iSpeed) == 24);
static_assert(offsetof(S, iDirection) == 28);
static_assert(offsetof(S, iFlags) == 32);
constexpr setup_row rows[] = {
    SETUP_TEXT(S, sPName, ""),
    SETUP_NUMBER(S, iTime, 0, 86400, 300),
    SETUP_NUMBER(S, iSpeed, 0, 100000, 0),
    SETUP_NUMBER(S, iDirection, 0, 4294967295.0, 0),
    SETUP_NUMBER(S, iFlags, 0, 3, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace forecast

#define POM_STRUCTURE(name, ns, type, rule, together) \
    pom_structure { name, ns::rows, std::size(ns::rows), sizeof(type), rule, together }

// Looked up by name on every member visit; 13 strcmp calls are cheap next
// to the element names of one member.
constexpr pom_structure k_structures[] = {
    POM_STRUCTURE("array", image, pom_options_image, pass_rule::each, -1),
    POM_STRUCTURE("device_output_options", block, device_output_options, pass_rule::each, -1),
    POM_STRUCTURE("output_options", output, output_options, pass_rule::each, -1),
    POM_STRUCTURE("apo_spec", apo, apo_spec, pass_rule::whole_by_first, -1),
    POM_STRUCTURE("vad_specific_options", vad, vad_specific_options, pass_rule::each, -1),
    POM_STRUCTURE("vvp_specific_options", vvp, vvp_specific_options, pass_rule::each, -1),
    POM_STRUCTURE("warn_specific_options", warn, warn_specific_options, pass_rule::each, -1),
    POM_STRUCTURE("wind_specific_options", wind, wind_specific_options, pass_rule::each, -1),
    POM_STRUCTURE("thick_specific_options", thick, thick_specific_options, pass_rule::whole_by_first, -1),
    POM_STRUCTURE("sws_specific_options", sws, sws_specific_options, pass_rule::whole_by_first, -1),
    POM_STRUCTURE("server_color_scale_def", scale, server_color_scale_def, pass_rule::each, scale::seams_row),
    POM_STRUCTURE("common_options", common, common_options, pass_rule::each, -1),
    POM_STRUCTURE("ForecastOptions", forecast, ForecastOptions, pass_rule::each, -1),
};
#undef POM_STRUCTURE

// The rule's gate is a number.
constexpr bool gates_are_numbers() {
    // walk hands the gate to value_at, which reads its bytes as a number of the row's kind. A text
    // or member row in first place would be misread, so the table is checked at compile time.
    for (const pom_structure& s : k_structures)
        if (s.rule == pass_rule::whole_by_first && s.rows[0].type != setup_row_type::number) return false;
    return true;
}
static_assert(gates_are_numbers());

template <class T>
double load_as(const unsigned char* p) {
    return static_cast<double>(byte_fields::get<T>(p, 0));
}

// An element's value (every kind is exact in a double up to 32 bits).
double value_at(const unsigned char* p, lim_kind k) {
    // The kind sets both width and sign: the bytes FF FF give -1 as i16 but 65535 as u16. A wrong
    // kind would make the comparison with the row's default fail or match by accident.
    switch (k) {
    case lim_kind::i8: return load_as<std::int8_t>(p);
    case lim_kind::u8: return load_as<std::uint8_t>(p);
    case lim_kind::i16: return load_as<std::int16_t>(p);
    case lim_kind::u16: return load_as<std::uint16_t>(p);
    case lim_kind::i32: return load_as<std::int32_t>(p);
    case lim_kind::u32: return load_as<std::uint32_t>(p);
    // 64-bit integers are rounded beyond 2^53, so 2^53 + 1 compares equal to 2^53. Rows of these
    // kinds need defaults and values below that for the pass-by test to be exact.
    case lim_kind::i64: return load_as<std::int64_t>(p);
    case lim_kind::u64: return load_as<std::uint64_t>(p);
    case lim_kind::f32: return load_as<float>(p);
    case lim_kind::f64: return load_as<double>(p);
    }
    return 0;
}

// These opcodes work on an image that already holds values, so a value can decide whether it is
// visited. LIM_DEFAULT is not among them: it has to reach an element whatever its memory holds
// beforehand.
bool passes_defaults(lim_opcode op) { return op == LIM_CHECK || op == LIM_CLAMP || op == LIM_WRITE; }

// Visits the elements of one number row; a single number is a row with count 1. Neighbouring
// elements lie r.stride bytes apart, and each is reported under its own index even when others
// were passed by.
void walk_numbers(lim_visit& v, const setup_row& r, unsigned char* base, bool visit_all, bool together) {
    unsigned char* first = base + r.offset;
    if (together && !visit_all) {
        // The first element off its default ends the scan and turns on visit_all for the whole
        // row. With 16 seams of default 0, a 500 in element 3 alone makes all 16 visited; with
        // sixteen zeros the row is left out entirely. visit_all is a by-value parameter, so the
        // rows that follow are not affected.
        for (std::uint32_t i = 0; i < r.count && !visit_all; ++i)
            visit_all = value_at(first + static_cast<std::size_t>(i) * r.stride, r.kind) != r.def;
        if (!visit_all) return;
    }
    for (std::uint32_t i = 0; i < r.count; ++i) {
        unsigned char* p = first + static_cast<std::size_t>(i) * r.stride;
        if (!visit_all && value_at(p, r.kind) == r.def) continue;
        lim_number_element(v, r.field, static_cast<int>(i), 0, p, r.kind, r.minimum, r.maximum, r.def, r.flags);
    }
}

// Runs one opcode over one structure, row by row in table order, which is also the order of the
// text. Nested structures go through lim_member, which is given pom_options_fields to come back
// here with the member's own table and rule. A row that fails does not end the loop; the outcome
// gathers in v.status.
status_code walk(const pom_structure& s, void* data, lim_opcode op, const char* prefix, void* io) {
    lim_visit v{op, prefix, io};
    auto* base = static_cast<unsigned char*>(data);
    const bool selective = passes_defaults(op);
    // visit_all: nothing is passed by for being at its default.
    bool visit_all = !selective;
    if (selective && s.rule == pass_rule::whole_by_first) {
        const setup_row& gate = s.rows[0];
        // A zero gate is a success with nothing visited: an apo entry with iptype 0 leaves no
        // trace in the file, whatever its spname and iopacity hold.
        if (value_at(base + gate.offset, gate.kind) == 0) return STATUS_OK;
        // Past the gate everything is visited, defaults included: an entry with iptype 5 and
        // iopacity 100 still has its opacity visited, although 100 is the default.
        visit_all = true;
    }
    for (std::size_t k = 0; k < s.row_count; ++k) {
        const setup_row& r = s.rows[k];
        switch (r.type) {
        case setup_row_type::number:
            // A together_row of -1 never equals an index, so structures without such an array
            // always get the element-by-element test.
            walk_numbers(v, r, base, visit_all, static_cast<int>(k) == s.together_row);
            break;
        case setup_row_type::text:
            for (std::uint32_t i = 0; i < r.count; ++i) {
                char* text = reinterpret_cast<char*>(base + r.offset + static_cast<std::size_t>(i) * r.stride);
                // Text is passed by when empty, without looking at the row's default. The two
                // agree only while text rows default to "", as they do in these tables.
                if (!visit_all && text[0] == '\0') continue;
                lim_string_element(v, r.field, static_cast<int>(i), 0, text, r.stride, r.text, r.flags);
            }
            break;
        case setup_row_type::member:
            // Members are entered even when visit_all is off, since their own rule decides what is
            // passed by inside. A member array passes its index; a single member such as
            // web_device passes -1.
            for (std::uint32_t i = 0; i < r.count; ++i)
                lim_member(v, pom_options_fields, r.text, r.field, r.count > 1 ? static_cast<int>(i) : -1,
                           base + r.offset + static_cast<std::size_t>(i) * r.stride);
            break;
        case setup_row_type::alias: {
            // Scratch space wide enough for the largest kind, 8 bytes. The old name is taken in
            // here first, so the real element stays untouched unless lim_alias_element returns
            // true.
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

// NAME cut to 60 characters + ".pom_options"; false with *status for a
// name that would leave the menu directory.
bool file_name(const char* name, std::string* file, status_code* status) {
    // The whole name is searched before the cut, so a slash beyond character 60 is refused as
    // well.
    if (std::strchr(name, '/')) {
        *status = errno_status(EINVAL, 2, "%s", name);
        return false;
    }
    // Names that agree in their first 60 characters end up at the same file.
    file->assign(name, strnlen(name, POM_OPTIONS_NAME_MAX));
    file->append(POM_OPTIONS_SUFFIX);
    return true;
}

// The low 16 bits of a value's code, as the graph limits keep it.
std::int32_t code16(data_type type, double value) {
    // The result is within 0..65535, the range of the igr_max rows: a raw value of -1 becomes
    // 65535 and 65537 becomes 1.
    return static_cast<std::int32_t>(value_to_raw(type, nullptr, value) & 0xFFFF);
}

// Runs after the image is filled and overrides what the file said. The web block's scales are
// replaced in every case; its ptype entries and Common only when web_display is 0.
void fix_up(pom_options_image* image, std::uint8_t web_display) {
    for (device_output_options& d : image->device)
        for (server_color_scale_def& s : d.scales) s.iflags &= 0x0F00;
    device_output_options& web = image->web_device;
    if (web_display == 0) {
        for (output_options& o : web.ptype) {
            std::memset(&o, 0, sizeof o);
            o.ilayer_mask_index = 255;
        }
    }
    for (server_color_scale_def& s : web.scales) {
        std::memset(&s, 0, sizeof s);
        s.iflags = 0x100;
        s.icolcnt = 16;
        s.iset_number = 1;
    }
    // The run-time words have no row, so neither a file nor the defaults set them. The reader
    // clears those of the device array beforehand but not these.
    std::memset(web.run_time, 0, sizeof web.run_time);
    if (web_display == 0) std::memset(&web.Common, 0, sizeof web.Common);
}

}  // namespace

// Entry point for the kernel and, through lim_member, for every nested structure. An unlisted name
// ends in lim_unknown_structure, so a new structure needs its entry in k_structures before a
// member row can refer to it.
status_code pom_options_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io) {
    for (const pom_structure& s : k_structures)
        if (std::strcmp(s.name, structure) == 0) return walk(s, data, op, prefix, io);
    return lim_unknown_structure(structure);
}

// Starts a walk at the named structure. This is the form the setup file reader and writer call;
// pom_options_fields is the callback for the levels below.
status_code pom_options_lim(const char* structure, void* data, lim_opcode op, void* io) {
    return lim_kernel(structure, data, op, io, pom_options_fields);
}

status_code read_pom_options(const char* name, pom_options_image* image, std::uint8_t web_display) {
    // Clears the bytes no row covers, run-time words included, which would otherwise keep what the
    // caller's buffer held.
    std::memset(image->device, 0, sizeof image->device);
    std::string file;
    status_code status = STATUS_OK;
    if (file_name(name, &file, &status)) {
        status = setup_read_env("NALO_MENU", file.c_str(), "array", image, pom_options_lim);
    } else {
        // A refused name still leaves a usable image, filled from the tables. The name's own error
        // is returned, unless filling the defaults fails too, in which case that later status
        // takes its place.
        const status_code s = pom_options_lim("array", image, LIM_DEFAULT, nullptr);
        if (s != STATUS_OK) status = s;
    }
    fix_up(image, web_display);
    return status;
}

// Elements passed by at their defaults are not in the text: ith_time_span at 3600 is left out, at
// 7200 it is written. The defaults in the tables are therefore part of the file format, and
// changing one changes what existing files mean.
status_code write_pom_options(const char* name, const pom_options_image* image) {
    std::string file;
    status_code status = STATUS_OK;
    if (!file_name(name, &file, &status)) return status;
    return setup_write_env("NALO_MENU", file.c_str(), "array", image, pom_options_lim);
}

status_code default_pom_options(pom_options_image* image) {
    // Needed before the walk, which only reaches bytes that have a row. fix_up is not run here, so
    // the web scales keep the table's iflags 0 where a read would leave 0x100.
    std::memset(image, 0, sizeof *image);
    return lim_kernel("array", image, LIM_DEFAULT, nullptr, pom_options_fields);
}

// Sets one block by direct assignment, not through the tables, and the values differ: icolcnt is
// 10 here and 16 there, iSepFlags 3 against 2. A change to one set does not carry over to the
// other.
void default_device_options(device_output_options* block) {
    for (output_options& o : block->ptype) {
        std::memset(&o, 0, sizeof o);
        o.iSepFlags = 3;
        o.irangering = 2;
    }
    std::memset(&block->VadOptions, 0, sizeof block->VadOptions);

    vvp_specific_options& vvp = block->VvpOptions;
    std::memset(&vvp, 0, sizeof vvp);
    vvp.iheight_max = 1000000;
    vvp.igr_plot_mask = 0x45;
    // The igr_max values are stored as codes of their data type, not in physical units, so the
    // 20.0 has to go through code16 first.
    vvp.igr_max_hvel = code16(DB_VERT_V, 20.0);
    vvp.igr_max_diverg = code16(DB_DIVERG, 5.0);
    vvp.igr_max_vvel = code16(DB_VERT_V, 1.0);
    vvp.igr_max_deform = code16(DB_DEFORM, 5.0);
    vvp.igr_max_dbz = code16(DB_DBT2, 30.0);
    vvp.ith_time_span = 3600;
    vvp.ith_under_plot = 64;
    vvp.ith_over_plot = 4;

    std::memset(&block->WindOptions, 0, sizeof block->WindOptions);
    block->WindOptions.iMaxHVel = code16(DB_VERT_V, 20.0);
    std::memset(&block->ThickOptions, 0, sizeof block->ThickOptions);
    std::memset(&block->SwsOptions, 0, sizeof block->SwsOptions);

    for (server_color_scale_def& s : block->scales) {
        std::memset(&s, 0, sizeof s);
        s.istep = 10;
        s.icolcnt = 10;
        s.iset_number = 1;
    }
    common_options& c = block->Common;
    c.iunits = 0;
    c.iComFlags = 0;
    c.iRingSpacing = 0;
    std::memset(c.sRingCenter, 0, sizeof c.sRingCenter);
}
