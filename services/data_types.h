// Radar data types and the conversion between stored codes and values.
//
// A data_type number (0-88) says how the small integer code stored for one
// range bin turns into a physical value and back: its code width (8 or 16
// bits), its partner of the other width and its conversion rule. The
// per-volume facts a few rules need (Nyquist velocities, wavelength, unit
// flags, the hydrometeor class sub-fields) travel as a convert_params,
// which products and rays store as it is laid out here.
//
// Everything here is read-only tables and pure functions; no lock. A type
// number comes from files and packets, so every function checks its range
// before a table is touched: numbers above 88 (and negative numbers passed
// as large unsigned ones) get the fallbacks stated below.
//
// Code 0 is "no data" for every type; callers test for it before
// converting. The encoders produce at most 254 (253 for Height) or 65534,
// except where a rule's own layout says otherwise (the log-packed 0xFFFF
// for 0xFFFFFFFF, the signed rules' two's complement).
#pragma once

#include <cstddef>
#include <cstdint>

using data_type = std::uint32_t;

enum : data_type {
    DB_XHDR = 0,
    DB_DBT = 1,
    DB_DBZ = 2,
    DB_V = 3,
    DB_W = 4,
    DB_ZDR = 5,
    DB_ORAIN = 6,
    DB_DBZC = 7,
    DB_DBT2 = 8,
    DB_DBZ2 = 9,
    DB_V2 = 10,
    DB_W2 = 11,
    DB_ZDR2 = 12,
    DB_R = 13,
    DB_KDP = 14,
    DB_KDP2 = 15,
    DB_PHIDP = 16,
    DB_VC = 17,
    DB_SQI = 18,
    DB_RHOHV = 19,
    DB_RHOHV2 = 20,
    DB_DBZC2 = 21,
    DB_VC2 = 22,
    DB_SQI2 = 23,
    DB_PHIDP2 = 24,
    DB_LDRH = 25,
    DB_LDRH2 = 26,
    DB_LDRV = 27,
    DB_LDRV2 = 28,
    DB_FLAGS = 29,
    DB_FLAGS2 = 30,
    DB_FLOAT = 31,
    DB_HEIGHT = 32,
    DB_VIL = 33,
    DB_NULL = 34,
    DB_SHEAR = 35,
    DB_DIVERG = 36,
    DB_RAIN = 37,
    DB_USER = 38,
    DB_OTHER = 39,
    DB_DEFORM = 40,
    DB_VERT_V = 41,
    DB_SPEED = 42,
    DB_DIRECT = 43,
    DB_AXIS = 44,
    DB_TIME = 45,
    DB_RHOH = 46,
    DB_RHOH2 = 47,
    DB_RHOV = 48,
    DB_RHOV2 = 49,
    DB_PHIH = 50,
    DB_PHIH2 = 51,
    DB_PHIV = 52,
    DB_PHIV2 = 53,
    DB_USER2 = 54,
    DB_HCLASS = 55,
    DB_HCLASS2 = 56,
    DB_ZDRC = 57,
    DB_ZDRC2 = 58,
    DB_TEMP = 59,
    DB_VIR = 60,
    DB_DBTV = 61,
    DB_DBTV2 = 62,
    DB_DBZV = 63,
    DB_DBZV2 = 64,
    DB_SNR = 65,
    DB_SNR2 = 66,
    DB_ALBEDO = 67,
    DB_ALBEDO2 = 68,
    DB_VILDEN = 69,
    DB_TURB = 70,
    DB_DBTE = 71,
    DB_DBTE2 = 72,
    DB_DBZE = 73,
    DB_DBZE2 = 74,
    DB_PMI = 75,
    DB_PMI2 = 76,
    DB_LOG = 77,
    DB_LOG2 = 78,
    DB_CSR = 79,
    DB_CSR2 = 80,
    DB_XCOR = 81,
    DB_XCOR2 = 82,
    DB_AH = 83,
    DB_AH2 = 84,
    DB_AV = 85,
    DB_AV2 = 86,
    DB_AZDR = 87,
    DB_AZDR2 = 88,
};

constexpr data_type DATA_TYPE_COUNT = 89;

// Unit flags of convert_params; other bits are passed through untouched.
constexpr std::uint32_t UNITS_ENGLISH_RAIN = 0x1000;  // rain in inches
constexpr std::uint32_t UNITS_HEIGHT_FEET = 0x2000;   // heights in feet

// One sub-field of a hydrometeor class code (see services/hclass.h). It
// lives here because convert_params embeds the list.
struct hclass_field {
    std::uint8_t kind;   // 0-254; 255 ends the list
    std::uint8_t shift;  // lowest bit of the sub-field in the code
    std::uint8_t width;  // bits, 1-16 with shift + width <= 16
    std::uint8_t spare;
};
constexpr std::uint8_t HCLASS_END = 255;
constexpr int HCLASS_FIELDS = 6;

struct hclass_bitlist {
    hclass_field entries[HCLASS_FIELDS];
};
static_assert(sizeof(hclass_bitlist) == 24);

// Stored in products and rays exactly as laid out (56 bytes).
struct convert_params {
    double unfolded_nyquist;  // m/s that 8-bit velocity codes 2 and 254 stand for
    double single_nyquist;    // m/s, for spectrum width
    double wavelength;        // cm
    std::uint32_t unit_flags;
    hclass_bitlist hclass;
    std::uint8_t zero[4];
};
static_assert(sizeof(convert_params) == 56);
static_assert(offsetof(convert_params, single_nyquist) == 8);
static_assert(offsetof(convert_params, wavelength) == 16);
static_assert(offsetof(convert_params, unit_flags) == 24);
static_assert(offsetof(convert_params, hclass) == 28);
static_assert(offsetof(convert_params, zero) == 52);

// ---- codes and values ---------------------------------------------------------
// p may be null everywhere: velocity and width then decode to 0 and encode
// to 128 and 1, Kdp decodes to 0 and encodes to 128, and the unit flags
// count as 0.

// Value of a code (only its low 16 bits are read). Code 0 decodes by the
// type's formula (e.g. -32 for reflectivity); 0 for types above 88 and for
// types without a conversion rule. For 8-bit types this is a table look-up.
double raw_to_value(std::uint32_t code, data_type type, const convert_params* p);

// raw_to_value of each of count 8-bit codes of a ray, the type and
// parameters taken once: the ray runs at table speed.
void raw8_to_values(data_type type, const convert_params* p, const std::uint8_t* codes, std::size_t count,
                    double* values);

// Code of a value, clamped into the type's code range before rounding.
// A NaN value gives 0 (no data) for every type with a rule; types above 88
// and those without a rule give 1.
std::uint32_t value_to_raw(data_type type, const convert_params* p, double value);

// value ~= type_offset + type_scale * code (exact for the linear rules).
double type_scale(data_type type, const convert_params* p);
double type_offset(data_type type, const convert_params* p);

bool is_data_type(data_type type);  // 1-88 except 6 and 34
int type_bits(data_type type);      // 16 or 8 (8 above 88)
// 254, 253 for Height, or 0xFFFE for 16-bit types, which this signed
// 16-bit result shows as -2.
std::int16_t type_max_code(data_type type);
double type_max_value(data_type type, const convert_params* p);
bool is_hclass_type(data_type type);  // 55 and 56
int type_partner(data_type type);     // the other width's type, or -1

// ---- log packing of u32 counts into 16 bits ------------------------------------
// Below 4096 a value is its own code; above that 12 significant bits and a
// 4-bit exponent, truncated. Values from 0x7FF8000 up give 0xFFFE, which
// unpacks to 0x7FF8000; 0xFFFFFFFF alone gives 0xFFFF.
std::uint16_t log_pack(std::uint32_t value);
void log_pack_array(const std::uint32_t* values, std::size_t count, std::uint16_t* codes);
std::uint32_t log_unpack(std::uint16_t code);  // 0xFFFF gives 0xFFFFFFFF

// ---- conversion parameters -------------------------------------------------------
// prf in Hz, wavelength in hundredths of a cm; dual_prf_mode 1 (2:3),
// 2 (3:4), 3 (4:5), else single PRF; polarization mode 2 (alternating)
// halves the Nyquist velocity.
void init_convert_params_hc(convert_params* out, std::uint32_t prf, std::uint16_t dual_prf_mode,
                            std::int32_t wavelength, std::uint16_t polarization, std::uint32_t unit_flags,
                            const hclass_bitlist* hclass);
// The same with the default hydrometeor class list.
void init_convert_params(convert_params* out, std::uint32_t prf, std::uint16_t dual_prf_mode,
                         std::int32_t wavelength, std::uint16_t polarization, std::uint32_t unit_flags);

double nyquist_unfolded(std::uint32_t prf, std::uint16_t dual_prf_mode, std::int32_t wavelength,
                        std::uint16_t polarization);
double nyquist_single(std::uint32_t prf, std::int32_t wavelength, std::uint16_t polarization);
// Inverse of nyquist_unfolded (IEEE infinity for wavelength 0).
double prf_from_nyquist(std::uint16_t dual_prf_mode, std::int32_t wavelength, std::uint16_t polarization,
                        double nyquist);
double dual_prf_second(std::int32_t prf, std::uint16_t dual_prf_mode);
int dual_prf_mode(double first_prf, double second_prf);  // 0-3
