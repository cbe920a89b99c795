// Binary angles, rounded stores and the unique-prefix keyword lookup.
//
// Antenna positions, ray angles and projection angles are stored as binary
// angles: bam16 has 65536 units and bam32 2^32 units per full circle, so
// wrap-around is the integer's own. Here: conversions to and from degrees
// and radians, circle arithmetic on 16-bit angles, BCD angles, the stores
// of a double into a field of a given type (used by the setup-field code),
// and keyword_lookup.
//
// Pure functions; no state.
#pragma once

#include <cstdint>

using bam16 = std::uint16_t;
using bam32 = std::uint32_t;

constexpr double BAM16_PER_DEGREE = 182.04444444444445;     // 65536 / 360
constexpr double BAM16_PER_RADIAN = 10430.378350470464;     // 32768 / pi
constexpr double BAM32_PER_DEGREE = 11930464.711111112;     // 2^32 / 360
constexpr double BAM32_PER_RADIAN = 683565275.5764323;      // 2^31 / pi

// ---- conversions ------------------------------------------------------------

double bam16_to_deg(bam16 code);         // [0, 360)
double bam32_to_deg(bam32 code);         // [0, 360)
double bam16_to_deg_signed(bam16 code);  // (-180, 180]
double bam32_to_deg_signed(bam32 code);
double bam16_to_deg_elev(bam16 code);    // (-90, 270]
double bam32_to_deg_elev(bam32 code);
double bam16_to_rad(bam16 code);         // code taken as signed
double bam32_to_rad(bam32 code);

// Not wrapped: 359.999 degrees gives 65536; callers keep the low 16 bits.
// NaN gives 0 and values beyond the i32 range saturate.
std::int32_t deg_to_bam16(double degrees);
std::int32_t rad_to_bam16(double radians);
// Wrapped into the circle first; the codes are always even. NaN and
// infinities give 0.
bam32 deg_to_bam32(double degrees);
bam32 rad_to_bam32(double radians);
// BCD angle: bits 12-13 hundreds, 8-11 tens, 4-7 units, 0-3 tenths of a degree.
std::int32_t bcd_to_bam16(std::uint16_t bcd);

// ---- circle arithmetic on 16-bit angles (differences modulo 65536) -------------

// Midpoint on the shorter arc between a and b.
bam16 bam16_mid_signed(bam16 a, bam16 b);
// Midpoint going clockwise from a to b.
bam16 bam16_mid_forward(bam16 a, bam16 b);
// True when b lies on the clockwise arc from a to c, both ends included.
bool bam16_between(bam16 a, bam16 b, bam16 c);
// 0 when b lies inside the sector [a, c] (open: strictly after a and before
// c); otherwise +1 when b is nearer to c going clockwise from c, else -1.
int bam16_sector_side_open(bam16 a, bam16 b, bam16 c);
int bam16_sector_side(bam16 a, bam16 b, bam16 c);

// ---- rounded stores -----------------------------------------------------------
// Each stores floor(x + 0.5) into the field (low bits of the intermediate
// integer, as the field's width keeps them) and returns the stored value.
// A NaN stores 0; a value beyond the intermediate's range (i64 for u32, i32
// for the others) stores the field's maximum or minimum.

std::uint32_t store_double_u32(std::uint32_t* field, double x);
std::uint16_t store_double_u16(std::uint16_t* field, double x);
std::uint8_t store_double_u8(std::uint8_t* field, double x);
std::int32_t store_double_i32(std::int32_t* field, double x);
std::int16_t store_double_i16(std::int16_t* field, double x);
std::int8_t store_double_i8(std::int8_t* field, double x);
// 1 unless x equals 0 (a NaN stores 1).
std::uint8_t store_double_bool(std::uint8_t* field, double x);
double store_double_f64(double* field, double x);
// Rounded to single precision (beyond the float range: the infinity of
// its sign; a NaN stays NaN).
float store_double_f32(float* field, double x);

// ---- keyword lookup --------------------------------------------------------------

constexpr int KEYWORD_MAX = 80;
// 1-based index of the text the word names, or 0. A text matches when word
// and text agree over the shorter of the two (either may be a prefix of the
// other, at most 80 characters); the first match wins unless a later text
// equals the word exactly. *ambiguous (may be null) is 1 when two or more
// texts matched and none exactly. An empty word gives 1, ambiguous unless
// there is exactly one text.
int keyword_lookup(const char* word, const char* const* texts, int count, std::uint16_t* ambiguous);
