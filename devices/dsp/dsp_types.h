// Questions about the signal processor answered from its DspState: its type
// class and the limits that go with it, pulse-width and PRF codes, version
// numbers, the major modes and the data types of a polarisation mode, the
// offsets of optional ray-header fields, values of the processor's header
// record, and the 16-entry truth tables of its threshold tests.
//
// Pure functions of their arguments; no state, no lock.
#pragma once

#include <cstdint>

#include "devices/dsp/dsp_mask.h"
#include "devices/dsp/dsp_state.h"

// ---- type and limits --------------------------------------------------------------
std::uint32_t DspGetType(const DspState* state);
std::uint32_t DspStateSize();  // 92
std::uint32_t DspGetInterface(const DspState* state);
dsp_data_mask DspGetDataMask(const DspState* state);
std::uint32_t DspIsType8or9(const DspState* state);
std::uint32_t DspIsType8or9(std::uint32_t type);
std::uint32_t DspIsType5or6(const DspState* state);
std::uint32_t DspIsType5or6(std::uint32_t type);
bool DspIsLaterType(const DspState* state);  // not type 5 or 6
std::uint32_t DspMaxModeCode(const DspState* state);
std::uint32_t DspMaxBins(const DspState* state);
std::uint32_t DspModeCount(const DspState* state);
std::uint32_t DspConst7(const DspState* state);
std::uint32_t DspConst8192(const DspState* state);
std::uint32_t DspMaxSamplesA(const DspState* state);
std::uint32_t DspMaxSamplesB(const DspState* state);
// 0 or 1 from option bit 2 when bit 3 is clear, else 2 or 3.
std::uint32_t DspTubeKind(const DspState* state);
bool DspValueAllowed(const DspState* state, std::int32_t value);
// The major modes, with the user modes of option bits 16..128 as
// 0x1000..0x8000 (types above 7).
void DspMajorModeMask(const DspState* state, std::uint32_t* out);
// Bit 11 of u16 index 25 of the record (the 26th u16), types 9 and above.
std::uint32_t DspHeaderFlag11(const DspState* state, const std::uint16_t* record);
float DspRangeSpacingKm(const DspState* state, int i);
float DspMaxRangeKm(const DspState* state, float prf_hz);
float DspClockFactor(const DspState* state);
float DspSixth();
float DspFiveSixths();

// ---- codes --------------------------------------------------------------------------
// 0 for a negative width, -1 for 5.6535 us or more (and NaN).
std::int32_t DspPulseWidthCode(float us);
float DspPulseWidthFromCode(std::uint16_t code);
// Index of the configured width nearest to the given one (the first of
// equal distances).
int DspPulseWidthIndexUs(const DspState* state, float us);
int DspPulseWidthIndex(const DspState* state, std::int32_t hundredths);
float DspPulseWidthUs(const DspState* state, int i);
int DspPulseWidthCount(const DspState* state);  // 1..4
// -1 for no PRF; else 1..65535. The first argument is not used.
std::int32_t DspPrfCode(const void* any, std::uint16_t hz);
std::int32_t DspPrfCodeF(float hz);
float DspPrfFromCode(std::uint16_t code);

// ---- versions -----------------------------------------------------------------------
// 1, 0 or -1 as (a, b) compares with (c, d), major first.
int DspVersionCompare(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d);
// "major.minor": leading dots skipped, each number read up to its first
// non-digit (saturating at INT32_MAX), missing parts 0.
void DspVersionParse(const char* text, std::int32_t* major, std::int32_t* minor);
// The version of a processor header record (major from its first u16,
// minor from index 51, the 52nd) compared with (major, minor).
int DspHeaderVersionCompare(const std::uint16_t* header, std::int32_t major, std::int32_t minor);

// ---- ray headers --------------------------------------------------------------------
// Byte offset of the optional field of flag bit among the present fields;
// bit 0 gives the size of all of them; a bit that names no field gives 0.
std::uint32_t DspRayFieldOffset(std::uint32_t bit, std::uint32_t flags);
std::uint32_t DspRayHeaderSize(std::uint32_t flags);

// ---- processor header record --------------------------------------------------------
// record: the processor's header record, read at fixed byte offsets in
// host byte order. Its noise record needs at least 104 bytes, the fraction
// 118.
float DspHdrNoise(std::uint32_t type, std::uint32_t flag, const void* record);
float DspHdrNoiseState(const DspState* state, std::uint32_t flag, const void* record);
float DspHdrTenths(const DspState* state, std::uint32_t flag, const void* record);
float DspHdrNoiseConst(const void* record);
float DspHdrFraction(const void* record, std::uint32_t flag);

// ---- polarisation modes -------------------------------------------------------------
// The data types mode 0..3 yields; a non-zero common_only stops after the
// types every mode has.
void DspModeDataMask(const DspState* state, dsp_data_mask* mask, std::uint8_t common_only, std::uint32_t mode);

// ---- threshold truth tables ---------------------------------------------------------
// Bit i of a table is the outcome for input combination i. An assignment
// holds four nibbles, nibble i naming the flag bit (1..4) that feeds input
// i; 0 means the default 0x4321.
constexpr std::uint16_t DSP_TCF_DEFAULT_ASSIGNMENT = 0x4321;
bool DspTcfEval(std::uint16_t table, std::uint32_t assignment, std::uint32_t flags);
// The fewest (1..4) product terms, first in the fixed enumeration, whose
// tables OR to the table: their codes (bit i = input i) in out[0..k-1],
// the rest 0. Returns k, or 0 with every out 0.
int DspTcfDecompose(std::uint16_t table, std::uint32_t out[4]);
std::uint16_t DspTcfCompose(int k, const std::uint32_t* codes);
// The table rewritten for the default assignment; -1 when it cannot be
// (a result that is not a table of 16 bits, so never mistaken for 0xFFFF).
std::int32_t DspTcfRemap(std::uint16_t table, std::uint32_t assignment);
