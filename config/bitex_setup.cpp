// bitex_fields and bitex_lim (see bitex_setup.h): the element tables of the
// built-in test setups, the early stop of a disabled field, its union part
// chosen by its kind flags, and the loaders and savers of "bitex.conf" and
// "bitex_wgt.conf".
//
// Plain structures are walked from their tables by setup_walk, members
// coming back here; bitex_field_def is walked by hand around its table. No
// state: each call has its own lim_visit.
#include "config/bitex_setup.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>

#include "config/setup_fields.h"
#include "config/setup_files.h"

namespace {

namespace setup {
using S = bitex_setup;
// The offsets tie the tables to the record's layout. Moving an element stops the build here.
static_assert(offsetof(S, sVersion) == 0);
// The field count comes first in memory, but the table below lists the unit count first. Both
// counts precede the arrays they govern, so a count read from the text is in place before its
// array is walked.
static_assert(offsetof(S, ifield_cnt) == 8);
static_assert(offsetof(S, iunit_cnt) == 10);
static_assert(offsetof(S, lDisplayIO) == 11);
static_assert(offsetof(S, units) == 12);
// The units take bytes 12 to 395, 384 in all; any change in the size of a unit moves the fields.
static_assert(offsetof(S, fields) == 396);
// The counts are not clamped on reading: opcode 3 reports a count past its
// table, and lim_visit_count never walks past one.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iunit_cnt, 1, 16, 1),
    SETUP_NUMBER(S, ifield_cnt, 0, 256, 1),
    SETUP_NUMBER(S, lDisplayIO, 0, 1, 1),
    SETUP_COUNTED_MEMBERS(S, units, iunit_cnt, "bitex_unit_info"),
    SETUP_COUNTED_MEMBERS(S, fields, ifield_cnt, "bitex_field_def"),
};
// Checked by the compiler for each table here, so a table that does not fit its structure never
// gets into a program.
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace setup

namespace unit {
using S = bitex_unit_info;
static_assert(offsetof(S, lcontrol_unit) == 0);
static_assert(offsetof(S, iunit_length) == 1);
static_assert(offsetof(S, iunit_id) == 2);
static_assert(offsetof(S, lQBite) == 3);
static_assert(offsetof(S, sName) == 4);
// The default of iunit_length lies below its minimum, as the suite has it.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, lcontrol_unit, 0, 1, 0),
    SETUP_NUMBER(S, iunit_length, 3, 128, 0),
    SETUP_NUMBER(S, iunit_id, 0, 255, 0),
    SETUP_NUMBER(S, lQBite, 0, 1, 0),
    SETUP_TEXT(S, sName, ""),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace unit

namespace field {
using S = bitex_field_def;
// This flag and the next record the kind of the field's unit. part_of reads them to choose the
// union part, and bitex_setup_write derives them anew from the unit table.
static_assert(offsetof(S, __lcontrol_unit) == 0);
static_assert(offsetof(S, __lQBite) == 1);
static_assert(offsetof(S, ldisabled) == 2);
static_assert(offsetof(S, iunit) == 3);
static_assert(offsetof(S, ibyte) == 4);
static_assert(offsetof(S, ibit) == 5);
static_assert(offsetof(S, name_text) == 6);
// Status, control and Q_Sts parts all start at this byte and overlay each other, so only the part
// that the kind flags choose may be read.
static_assert(offsetof(S, cs) == 28);
// ldisabled comes first and the union last; both are handled by hand.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iunit, 0, 15, 0),
    SETUP_NUMBER(S, ibyte, 0, 127, 0),
    SETUP_NUMBER(S, ibit, 0, 6, 0),
    SETUP_TEXT(S, name_text, ""),
    SETUP_NUMBER(S, __lcontrol_unit, 0, 1, 0),
    SETUP_NUMBER(S, __lQBite, 0, 1, 0),
};
// Passes although ldisabled and the union have no row, so the check does not show that a table is
// complete.
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace field

namespace sts {
using S = bitex_status_info;
static_assert(offsetof(S, low_text) == 0);
static_assert(offsetof(S, high_text) == 10);
static_assert(offsetof(S, flag_state) == 20);
static_assert(offsetof(S, iFlags) == 21);
// Two bytes wide, which puts disable_state at 24.
static_assert(offsetof(S, disable_field) == 22);
static_assert(offsetof(S, disable_state) == 24);
// disable_state comes before disable_field in the text.
constexpr setup_row rows[] = {
    SETUP_TEXT(S, low_text, ""),
    SETUP_TEXT(S, high_text, ""),
    SETUP_NUMBER(S, flag_state, 1, 3, 3),
    SETUP_NUMBER(S, iFlags, 0, 255, 0),
    SETUP_NUMBER(S, disable_state, 1, 3, 3),
    SETUP_NUMBER(S, disable_field, 0, 255, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace sts

namespace cnt {
using S = bitex_control_info;
static_assert(offsetof(S, out_text) == 0);
static_assert(offsetof(S, in_text) == 10);
static_assert(offsetof(S, lbutton_in_high) == 20);
static_assert(offsetof(S, button_flags) == 21);
// Also two bytes wide, unlike the single-byte flags around it.
static_assert(offsetof(S, fcolor_fieldnum) == 22);
static_assert(offsetof(S, fcolor_state) == 24);
static_assert(offsetof(S, fcolor_color) == 25);
static_assert(offsetof(S, button_in_color) == 26);
static_assert(offsetof(S, button_out_color) == 27);
static_assert(offsetof(S, lnalo_flag) == 28);
constexpr setup_row rows[] = {
    SETUP_TEXT(S, out_text, ""),
    SETUP_TEXT(S, in_text, ""),
    SETUP_NUMBER(S, lbutton_in_high, 0, 1, 0),
    SETUP_NUMBER(S, button_flags, 0, 255, 0),
    SETUP_NUMBER(S, fcolor_fieldnum, 0, 255, 0),
    SETUP_NUMBER(S, fcolor_state, 1, 3, 3),
    SETUP_NUMBER(S, fcolor_color, 0, 3, 0),
    SETUP_NUMBER(S, button_in_color, 0, 3, 0),
    SETUP_NUMBER(S, button_out_color, 0, 3, 0),
    SETUP_NUMBER(S, lnalo_flag, 0, 1, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace cnt

namespace qbite {
using S = qbite_status_info;
static_assert(offsetof(S, sUnitsText) == 0);
// Four floats fill bytes 8 to 23. They overlap the texts of the other two parts, whose first text
// runs over bytes 0 to 9.
static_assert(offsetof(S, fCalSlope) == 8);
static_assert(offsetof(S, fCalOffset) == 12);
static_assert(offsetof(S, fFaultThreshold) == 16);
static_assert(offsetof(S, fCriticalThreshold) == 20);
static_assert(offsetof(S, iFormatLeft) == 24);
static_assert(offsetof(S, iFormatRight) == 25);
static_assert(offsetof(S, lSigned) == 26);
static_assert(offsetof(S, iFaultMask) == 27);
static_assert(offsetof(S, disable_field) == 28);
static_assert(offsetof(S, disable_state) == 30);
constexpr setup_row rows[] = {
    SETUP_TEXT(S, sUnitsText, ""),
    SETUP_NUMBER(S, fCalSlope, -1000, 1000, 1),
    SETUP_NUMBER(S, fCalOffset, -1000, 1000, 0),
    SETUP_NUMBER(S, fFaultThreshold, -1000, 1000, 0),
    SETUP_NUMBER(S, fCriticalThreshold, -1000, 1000, 0),
    SETUP_NUMBER(S, iFormatLeft, 1, 9, 1),
    SETUP_NUMBER(S, iFormatRight, 0, 9, 0),
    SETUP_NUMBER(S, lSigned, 0, 1, 0),
    SETUP_NUMBER(S, iFaultMask, 0, 7, 0),
    SETUP_NUMBER(S, disable_state, 1, 3, 3),
    SETUP_NUMBER(S, disable_field, 0, 255, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace qbite

namespace wgt {
using S = bitexWgt_setup;
static_assert(offsetof(S, sVersion) == 0);
// Takes bytes 8 to 3079. Neither member of this record has a count row, unlike the arrays of
// bitex_setup.
static_assert(offsetof(S, statCont) == 8);
static_assert(offsetof(S, panels) == 3080);
constexpr setup_row rows[] = {
    SETUP_MEMBER(S, statCont, "bitexWgt_StatContDef"),
    SETUP_MEMBER(S, panels, "bitexWgt_Panel"),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace wgt

namespace statcont {
using S = bitexWgt_StatContDef;
static_assert(offsetof(S, iPanelNum) == 0);
static_assert(offsetof(S, iX) == 4);
static_assert(offsetof(S, iY) == 8);
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iPanelNum, 0, 50, 0),
    SETUP_NUMBER(S, iX, 0, 10000, 0),
    SETUP_NUMBER(S, iY, 0, 10000, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace statcont

namespace panel {
using S = bitexWgt_Panel;
static_assert(offsetof(S, lAlloced) == 0);
// Byte 1 is unused: the flag before it is one byte, and this number starts on an even offset.
static_assert(offsetof(S, iPanelNum) == 2);
static_assert(offsetof(S, iX) == 4);
static_assert(offsetof(S, iY) == 8);
static_assert(offsetof(S, iNewPanelNum) == 12);
static_assert(offsetof(S, iNewPanelX) == 16);
static_assert(offsetof(S, iNewPanelY) == 20);
static_assert(offsetof(S, iNewPanelWidth) == 24);
static_assert(offsetof(S, iNewPanelHeight) == 28);
static_assert(offsetof(S, sNewPanelTitle) == 32);
static_assert(offsetof(S, sNewPanelGIFFile) == 64);
// A new panel is 250 by 250 unless the text says otherwise; its other numbers default to zero.
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, lAlloced, 0, 1, 0),
    SETUP_NUMBER(S, iPanelNum, 0, 50, 0),
    SETUP_NUMBER(S, iX, 0, 10000, 0),
    SETUP_NUMBER(S, iY, 0, 10000, 0),
    SETUP_NUMBER(S, iNewPanelNum, 0, 50, 0),
    SETUP_NUMBER(S, iNewPanelX, 0, 10000, 0),
    SETUP_NUMBER(S, iNewPanelY, 0, 10000, 0),
    SETUP_NUMBER(S, iNewPanelWidth, 0, 10000, 250),
    SETUP_NUMBER(S, iNewPanelHeight, 0, 10000, 250),
    SETUP_TEXT(S, sNewPanelTitle, ""),
    SETUP_TEXT(S, sNewPanelGIFFile, ""),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace panel

// Takes the rows from the namespace given as ns and counts them itself, so adding a row needs no
// change here. The name must be spelled as in the member rows, because bitex_fields finds a
// structure by comparing that text.
#define BITEX_STRUCTURE(name, ns, type) setup_structure{name, ns::rows, std::size(ns::rows), sizeof(type)}

constexpr setup_structure k_setup = BITEX_STRUCTURE("bitex_setup", setup, bitex_setup);
constexpr setup_structure k_unit = BITEX_STRUCTURE("bitex_unit_info", unit, bitex_unit_info);
// The field's elements between ldisabled and the union.
constexpr setup_structure k_field = BITEX_STRUCTURE("bitex_field_def", field, bitex_field_def);
constexpr setup_structure k_sts = BITEX_STRUCTURE("bitex_status_info", sts, bitex_status_info);
constexpr setup_structure k_cnt = BITEX_STRUCTURE("bitex_control_info", cnt, bitex_control_info);
constexpr setup_structure k_qbite = BITEX_STRUCTURE("qbite_status_info", qbite, qbite_status_info);
constexpr setup_structure k_wgt = BITEX_STRUCTURE("bitexWgt_setup", wgt, bitexWgt_setup);
constexpr setup_structure k_statcont = BITEX_STRUCTURE("bitexWgt_StatContDef", statcont, bitexWgt_StatContDef);
constexpr setup_structure k_panel = BITEX_STRUCTURE("bitexWgt_Panel", panel, bitexWgt_Panel);
#undef BITEX_STRUCTURE

// Walked from their tables alone (bitex_field_def is not among them).
const setup_structure* const k_plain[] = {&k_setup, &k_unit, &k_sts, &k_cnt, &k_qbite,
                                          &k_wgt,   &k_statcont, &k_panel};

// The union's parts, in the order of the selection below.
struct part {
    const setup_structure* structure;
    const char* member;
};
// The position is the number that part_of returns, so the two must change together.
constexpr part k_parts[] = {{&k_sts, "cs.sts"}, {&k_cnt, "cs.cnt"}, {&k_qbite, "cs.Q_Sts"}};

// __lQBite wins when both flags are set: the result is 2, not 1.
int part_of(const bitex_field_def& f) { return f.__lQBite ? 2 : (f.__lcontrol_unit ? 1 : 0); }

// The part k from a clean union and its defaults.
void start_part(bitex_field_def* f, int k, const char* prefix) {
    // Needed because the parts overlay each other: bytes 8 and 9 of a status text would otherwise
    // remain as half of fCalSlope.
    std::memset(&f->cs, 0, sizeof f->cs);
    (void)setup_walk(*k_parts[k].structure, &f->cs, LIM_DEFAULT, prefix, nullptr, bitex_fields);
}

// Handles ldisabled, then the table, then the union part, in that order, since each step decides
// whether or how the next one runs.
status_code field_def(bitex_field_def* f, lim_opcode op, const char* prefix, void* io) {
    lim_visit v{op, prefix, io};
    // Taken before the next line, which can overwrite the flag when reading.
    const bool was_disabled = f->ldisabled != 0;
    // The last argument is the default, 1: a field that the text never mentions is disabled.
    lim_number(v, "ldisabled", 0, 0, f->ldisabled, 0, 1, 1);
    // A disabled field ends here for every opcode. On saving only its ldisabled goes out, and on
    // reading its remaining elements are left as they were.
    if (f->ldisabled) return v.status;
    if (was_disabled && lim_is_read(op)) {
        // Turned on by the text: what it does not name starts from the
        // defaults, not from the zeros of a disabled field.
        (void)setup_walk(k_field, f, LIM_DEFAULT, prefix, nullptr, bitex_fields);
        // The walk above has just set both kind flags to their default 0, so this prepares the
        // status part. If the text names another kind, the switch below replaces it.
        start_part(f, part_of(*f), prefix);
    }
    // Reading the table can change the kind flags, so the part is worked out before and after the
    // walk.
    const int before = part_of(*f);
    const status_code s = setup_walk(k_field, f, op, prefix, io, bitex_fields);
    // Only a failure is stored, so a successful walk does not hide an earlier error from
    // ldisabled. The union is still handled after a failure.
    if (s != STATUS_OK) v.status = s;
    const int now = part_of(*f);
    // Must come before the union is read. If the text turns a status field into a control field,
    // before is 0 and now is 1: the union is cleared and given the control defaults, and the text
    // then overwrites those it names. When saving, the flags do not change and the union is left
    // alone.
    if (now != before) start_part(f, now, prefix);
    lim_member(v, bitex_fields, k_parts[now].structure->name, k_parts[now].member, -1, &f->cs);
    return v.status;
}

// Serves both setup records, as each has an sVersion array.
template <class T>
void stamp_version(T* copy) {
    // Clears the whole array, so no tail of a longer old version survives and the copied
    // characters end in a zero.
    std::memset(copy->sVersion, 0, sizeof copy->sVersion);
    std::memcpy(copy->sVersion, BITEX_SETUP_VERSION, std::strlen(BITEX_SETUP_VERSION));
}

}  // namespace

// Passes itself to setup_walk, so a nested member comes back here under its own structure name:
// bitex_setup leads to bitex_field_def, and that to one of the three union parts. data must point
// to the structure named, since the cast is not checked.
status_code bitex_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io) {
    if (std::strcmp(structure, "bitex_field_def") == 0)
        return field_def(static_cast<bitex_field_def*>(data), op, prefix, io);
    for (const setup_structure* s : k_plain)
        if (std::strcmp(s->name, structure) == 0) return setup_walk(*s, data, op, prefix, io, bitex_fields);
    // Reached when no name matches, for instance after a misspelt member row; data has not been
    // touched.
    return lim_unknown_structure(structure);
}

// The entry that the loaders and savers below hand to setup_read and setup_write. Inner members go
// through bitex_fields.
status_code bitex_lim(const char* structure, void* data, lim_opcode op, void* io) {
    return lim_kernel(structure, data, op, io, bitex_fields);
}

status_code bitex_setup_read(bitex_setup* setup) {
    // More than tidiness: reading stops early at a disabled field, so its name and union would
    // otherwise keep whatever the caller's memory held.
    std::memset(setup, 0, sizeof *setup);
    return setup_read(BITEX_SETUP_FILE, "bitex_setup", setup, bitex_lim);
}

// Works on a heap copy, freed on return, so the caller's record keeps its own version and kind
// flags. The union is saved as the part that fits the field's unit, so the caller must have filled
// in that part.
status_code bitex_setup_write(const bitex_setup* setup) {
    auto copy = std::make_unique<bitex_setup>();
    std::memcpy(copy.get(), setup, sizeof *copy);
    stamp_version(copy.get());
    // Limits only this loop, so that a count past the table does not run off the array; the count
    // in the copy stays as given.
    const int used = copy->ifield_cnt < BITEX_FIELDS ? copy->ifield_cnt : BITEX_FIELDS;
    for (int k = 0; k < used; ++k) {
        bitex_field_def& f = copy->fields[k];
        // A unit number past the table names no unit, so no kind.
        const bool known = f.iunit < BITEX_UNITS;
        // The unit decides, not the flag stored in the field: if unit 3 has lQBite set, each field
        // with iunit 3 is saved with its cs.Q_Sts part.
        f.__lcontrol_unit = known ? copy->units[f.iunit].lcontrol_unit : 0;
        f.__lQBite = known ? copy->units[f.iunit].lQBite : 0;
    }
    return setup_write(BITEX_SETUP_FILE, "bitex_setup", copy.get(), bitex_lim);
}

status_code bitexwgt_setup_read(bitexWgt_setup* setup) {
    // Bytes that no row covers, such as those between elements, are zero after loading.
    std::memset(setup, 0, sizeof *setup);
    return setup_read(BITEX_WGT_SETUP_FILE, "bitexWgt_setup", setup, bitex_lim);
}

// Nothing in this record is derived from other elements, so the version is all that changes in the
// copy.
status_code bitexwgt_setup_write(const bitexWgt_setup* setup) {
    auto copy = std::make_unique<bitexWgt_setup>();
    std::memcpy(copy.get(), setup, sizeof *copy);
    stamp_version(copy.get());
    return setup_write(BITEX_WGT_SETUP_FILE, "bitexWgt_setup", copy.get(), bitex_lim);
}
