// The extended built-in test (BITE) setups: bitex_setup (file "bitex.conf"
// in NALO_CONFIG), which tells which bits of the test units' status bytes
// mean what, how they are shown and which are faults, and bitexWgt_setup
// (file "bitex_wgt.conf"), the layout of the panels that show them.
//
// The antenna interface's built-in test state loads and saves both files;
// the antenna segment holds a copy of bitex_setup, so its layout is binding
// to the byte. Both go through the engine with their own field function
// bitex_fields (bound as bitex_lim). The version text in bytes 0-7 is not
// part of the setup text; the savers stamp "9.0" into the copy they write.
// No state, no lock: the segment's copy is guarded by the antenna cluster's
// lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/lim_kernel.h"
#include "services/status.h"

// One test unit: a control unit when lcontrol_unit is 1, a unit of the
// second kind when lQBite is 1.
struct bitex_unit_info {
    std::uint8_t lcontrol_unit;
    std::uint8_t iunit_length;  // status bytes of the unit
    std::uint8_t iunit_id;
    std::uint8_t lQBite;
    char sName[20];
};
static_assert(sizeof(bitex_unit_info) == 24);

// How a status field is shown and when it is a fault (cs.sts).
struct bitex_status_info {
    char low_text[10];
    char high_text[10];
    std::uint8_t flag_state;
    std::uint8_t iFlags;
    std::uint16_t disable_field;
    std::uint8_t disable_state;
    std::uint8_t reserved25[7];
};
static_assert(sizeof(bitex_status_info) == 32);

// A control output and its button (cs.cnt).
struct bitex_control_info {
    char out_text[10];
    char in_text[10];
    std::uint8_t lbutton_in_high;
    std::uint8_t button_flags;
    std::uint16_t fcolor_fieldnum;
    std::uint8_t fcolor_state;
    std::uint8_t fcolor_color;
    std::uint8_t button_in_color;
    std::uint8_t button_out_color;
    std::uint8_t lnalo_flag;
    std::uint8_t reserved29[3];
};
static_assert(sizeof(bitex_control_info) == 32);

// An analog value of a unit of the second kind (cs.Q_Sts).
struct qbite_status_info {
    char sUnitsText[8];
    float fCalSlope;
    float fCalOffset;
    float fFaultThreshold;
    float fCriticalThreshold;
    std::uint8_t iFormatLeft;
    std::uint8_t iFormatRight;
    std::uint8_t lSigned;
    std::uint8_t iFaultMask;
    std::uint16_t disable_field;
    std::uint8_t disable_state;
    std::uint8_t reserved31;
};
static_assert(sizeof(qbite_status_info) == 32);

// The part in use follows the field's kind flags: Q_Sts when __lQBite is
// set, else cnt when __lcontrol_unit is set, else sts.
union bitex_field_part {
    bitex_status_info sts;
    bitex_control_info cnt;
    qbite_status_info Q_Sts;
};
static_assert(sizeof(bitex_field_part) == 32);

// One bit field of a unit's status bytes (iunit, ibyte, ibit locate it).
// The two kind flags repeat the kind of the field's unit; the saver copies
// them from the unit table.
struct bitex_field_def {
    std::uint8_t __lcontrol_unit;
    std::uint8_t __lQBite;
    std::uint8_t ldisabled;
    std::uint8_t iunit;
    std::uint8_t ibyte;
    std::uint8_t ibit;
    char name_text[20];
    std::uint8_t reserved26[2];
    bitex_field_part cs;
};
static_assert(sizeof(bitex_field_def) == 60);

constexpr int BITEX_UNITS = 16;
constexpr int BITEX_FIELDS = 256;

struct bitex_setup {
    char sVersion[8];  // not in the setup text
    std::uint16_t ifield_cnt;
    std::uint8_t iunit_cnt;
    std::uint8_t lDisplayIO;
    bitex_unit_info units[BITEX_UNITS];     // counted by iunit_cnt
    bitex_field_def fields[BITEX_FIELDS];   // counted by ifield_cnt
};
static_assert(sizeof(bitex_setup) == 15756);

// Where one status or control sits on a panel.
struct bitexWgt_StatContDef {
    std::uint32_t iPanelNum;
    std::uint32_t iX;
    std::uint32_t iY;
};
static_assert(sizeof(bitexWgt_StatContDef) == 12);

struct bitexWgt_Panel {
    std::uint16_t lAlloced;
    std::uint16_t iPanelNum;
    std::uint32_t iX;
    std::uint32_t iY;
    std::uint32_t iNewPanelNum;
    std::uint32_t iNewPanelX;
    std::uint32_t iNewPanelY;
    std::uint32_t iNewPanelWidth;
    std::uint32_t iNewPanelHeight;
    char sNewPanelTitle[32];
    char sNewPanelGIFFile[20];
};
static_assert(sizeof(bitexWgt_Panel) == 84);

constexpr int BITEX_WGT_STATCONTS = 256;
constexpr int BITEX_WGT_PANELS = 50;

struct bitexWgt_setup {
    char sVersion[8];  // not in the setup text
    bitexWgt_StatContDef statCont[BITEX_WGT_STATCONTS];
    bitexWgt_Panel panels[BITEX_WGT_PANELS];
};
static_assert(sizeof(bitexWgt_setup) == 7280);
// bitex_setup.cpp pins the offset of every element.

constexpr const char* BITEX_SETUP_FILE = "bitex.conf";
constexpr const char* BITEX_WGT_SETUP_FILE = "bitex_wgt.conf";
constexpr const char* BITEX_SETUP_VERSION = "9.0";

// The field function of bitex_setup, bitex_unit_info, bitex_field_def,
// bitex_status_info, bitex_control_info, qbite_status_info, bitexWgt_setup,
// bitexWgt_StatContDef and bitexWgt_Panel; any other name gives
// LIM_UNKNOWN_STRUCTURE.
//
// A field whose ldisabled is set, once the opcode has handled it, ends
// there: nothing else of it is handled (opcode 2 leaves only ldisabled = 1).
// Its union part is chosen by its kind flags as they stand after the
// opcode has handled them. Whenever the opcode changes that choice, and
// whenever a read turns a field on, the part (and, on turning on, the
// field's other elements) starts from its defaults, so no element holds
// the bytes of another part or stays below its minimum.
status_code bitex_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io);

// lim_kernel bound to bitex_fields.
status_code bitex_lim(const char* structure, void* data, lim_opcode op, void* io);

// Clears the record, then reads "bitex.conf" from NALO_CONFIG over the
// defaults (every field disabled). A missing file gives the open's
// errno_status with the path, an unset NALO_CONFIG SETUP_ENV_UNDEFINED;
// the record then holds its defaults.
status_code bitex_setup_read(bitex_setup* setup);

// Saves a copy stamped "9.0" in which each used field carries the kind of
// its unit (a field whose unit number lies outside the unit table gets no
// kind), replacing "bitex.conf" atomically. The caller's record is not
// changed.
status_code bitex_setup_write(const bitex_setup* setup);

// As bitex_setup_read and _write, for "bitex_wgt.conf".
status_code bitexwgt_setup_read(bitexWgt_setup* setup);
status_code bitexwgt_setup_write(const bitexWgt_setup* setup);
