// Names, abbreviations, units and display groupings of the data types, and
// the scan-mode names.
//
// Read-only tables, one row per row of the type vocabulary; the only state
// is type_abbrev's process-wide buffer (one thread). Translations come from
// the "base-user_lib" domain that user_lib_init binds.
#include "services/data_type_names.h"

#include <libintl.h>

#include <array>
#include <cstring>
#include <string_view>

namespace {

// Passed to dgettext by translated(). Long names and units go through it; short names,
// abbreviations, category names and scan-mode texts are returned as they stand in the tables.
constexpr const char* k_domain = "base-user_lib";

// One row of k_names, found by using the type number as the index. long_name, unit and unit_alt
// double as message ids, so rewording one also changes the key its translation is looked up by.
// short_name is the key that type_from_short_name matches.
struct name_row {
    data_type number;
    const char* short_name;
    const char* long_name;
    const char* abbrev;
    const char* unit;
    const char* unit_alt;      // the unit under alt_flag, or null
    // The bit of unit_flags that selects unit_alt. It is 0 exactly when unit_alt is null, which
    // names_are_sound enforces.
    std::uint32_t alt_flag;
};

constexpr name_row k_names[] = {
    {DB_XHDR, "Xhdr", "Extended Header", "XH", "Xhdr", nullptr, 0},
    {DB_DBT, "dBT", "Total Power", "T", "dBZ", nullptr, 0},
    {DB_DBZ, "dBZ", "Reflectivity", "Z", "dBZ", nullptr, 0},
    {DB_V, "V", "Mean Velocity", "V", "m/s", nullptr, 0},
    {DB_W, "W", "Spectrum Width", "W", "m/s", nullptr, 0},
    {DB_ZDR, "ZDR", "Diff Refl", "ZDR", "dB", nullptr, 0},
    {DB_ORAIN, "ORain", "ORainfall Rate", "OR", "???", nullptr, 0},
    {DB_DBZC, "dBZc", "dBZc", "Zc", "dBZ", nullptr, 0},
    {DB_DBT2, "dBT2", "Total Power", "T", "dBZ", nullptr, 0},
    {DB_DBZ2, "dBZ2", "Reflectivity", "Z", "dBZ", nullptr, 0},
    {DB_V2, "V2", "Mean Velocity", "V", "m/s", nullptr, 0},
    {DB_W2, "W2", "Spectrum Width", "W", "m/s", nullptr, 0},
    {DB_ZDR2, "ZDR2", "Diff Refl", "ZDR", "dB", nullptr, 0},
    {DB_R, "R", "Rainfall Rate", "R", "mm/h", "in/h", UNITS_ENGLISH_RAIN},
    {DB_KDP, "Kdp", "Kdp Diff Phase", "Kdp", "deg/km", nullptr, 0},
    {DB_KDP2, "Kdp2", "Kdp Diff Phase", "Kdp", "deg/km", nullptr, 0},
    {DB_PHIDP, "PhiDP", "PhiDp Dif Phase", "PDP", "deg", nullptr, 0},
    {DB_VC, "Vc", "Corr Velocity", "Vc", "m/s", nullptr, 0},
    {DB_SQI, "SQI", "SQI", "SQI", "", nullptr, 0},
    {DB_RHOHV, "RhoHV", "RhoHV CorelCoef", "RHV", "", nullptr, 0},
    {DB_RHOHV2, "RhoHV2", "RhoHV CorelCoef", "RHV", "", nullptr, 0},
    {DB_DBZC2, "dBZc2", "dBZc", "Zc", "dBZ", nullptr, 0},
    {DB_VC2, "Vc2", "Corr Velocity", "Vc", "m/s", nullptr, 0},
    {DB_SQI2, "SQI2", "SQI", "SQI", "", nullptr, 0},
    {DB_PHIDP2, "PhiDP2", "PhiDp Dif Phase", "PDP", "deg", nullptr, 0},
    {DB_LDRH, "LDRH", "LDR Horizontal", "LDH", "dB", nullptr, 0},
    {DB_LDRH2, "LDRH2", "LDR Horizontal", "LDH", "dB", nullptr, 0},
    {DB_LDRV, "LDRV", "LDR Vertical", "LDV", "dB", nullptr, 0},
    {DB_LDRV2, "LDRV2", "LDR Vertical", "LDV", "dB", nullptr, 0},
    {DB_FLAGS, "Flags", "Bin Flags", "FLG", "Bit", nullptr, 0},
    {DB_FLAGS2, "Flags2", "Bin Flags", "FLG", "Bit", nullptr, 0},
    {DB_FLOAT, "Float", "Float32", "Flt", "???", nullptr, 0},
    {DB_HEIGHT, "Height", "Height", "Ht", "km", "kft", UNITS_HEIGHT_FEET},
    {DB_VIL, "VIL", "VIL", "Vl", "mm", nullptr, 0},
    {DB_NULL, "Null", "Not Applicable", "NA", "???", nullptr, 0},
    {DB_SHEAR, "Shear", "Wind Shear", "Sh", "m/s/km", nullptr, 0},
    {DB_DIVERG, "Diverg", "Divergence", "Div", "10**-4", nullptr, 0},
    {DB_RAIN, "Rain", "Rain Accum", "Lq", "mm", "inches", UNITS_ENGLISH_RAIN},
    {DB_USER, "User", "User Data", "Us", "", nullptr, 0},
    {DB_OTHER, "Other", "Other Data", "Ot", "???", nullptr, 0},
    {DB_DEFORM, "Deform", "Deformation", "Def", "10**-4", nullptr, 0},
    {DB_VERT_V, "Vert_V", "Vert Velocity", "VV", "m/s", nullptr, 0},
    {DB_SPEED, "Speed", "Wind Speed", "Spd", "m/s", nullptr, 0},
    {DB_DIRECT, "Direct", "Wind Direction", "Dir", "deg", nullptr, 0},
    {DB_AXIS, "Axis", "Axis of Dill", "Ax", "deg", nullptr, 0},
    {DB_TIME, "Time", "Time", "Tm", "min", nullptr, 0},
    {DB_RHOH, "RhoH", "Rho Horizontal", "RhH", "", nullptr, 0},
    {DB_RHOH2, "RhoH2", "Rho Horizontal", "RhH", "", nullptr, 0},
    {DB_RHOV, "RhoV", "Rho Vertical", "RhV", "", nullptr, 0},
    {DB_RHOV2, "RhoV2", "Rho Vertical", "RhV", "", nullptr, 0},
    {DB_PHIH, "PhiH", "Phi Horizontal", "PhH", "deg", nullptr, 0},
    {DB_PHIH2, "PhiH2", "Phi Horizontal", "PhH", "deg", nullptr, 0},
    {DB_PHIV, "PhiV", "Phi Vertical", "PhV", "deg", nullptr, 0},
    {DB_PHIV2, "PhiV2", "Phi Vertical", "PhV", "deg", nullptr, 0},
    {DB_USER2, "User2", "User Data", "Us", "", nullptr, 0},
    {DB_HCLASS, "HClass", "Hydrometeor Class", "HCl", "", nullptr, 0},
    {DB_HCLASS2, "HCl2", "Hydrometeor Class", "HCl", "", nullptr, 0},
    {DB_ZDRC, "ZDRc", "ZDRc", "DRc", "dB", nullptr, 0},
    {DB_ZDRC2, "ZDRc2", "ZDRc", "DRc", "dB", nullptr, 0},
    {DB_TEMP, "Temp", "Temperature", "Tem", "deg C", nullptr, 0},
    {DB_VIR, "VIR", "Vert Int Refl", "VIR", "dBZ-km", "dBZ-kft", UNITS_HEIGHT_FEET},
    {DB_DBTV, "dBTv", "Total V Power", "Tv", "dBZ", nullptr, 0},
    {DB_DBTV2, "dBTv2", "Total V Power", "Tv", "dBZ", nullptr, 0},
    {DB_DBZV, "dBZv", "V Reflectivity", "Zv", "dBZ", nullptr, 0},
    {DB_DBZV2, "dBZv2", "V Reflectivity", "Zv", "dBZ", nullptr, 0},
    {DB_SNR, "SNR", "S/N Ratio", "SNR", "dB", nullptr, 0},
    {DB_SNR2, "SNR2", "S/N Ratio", "SNR", "dB", nullptr, 0},
    {DB_ALBEDO, "Albedo", "Albedo", "Alb", "%", nullptr, 0},
    {DB_ALBEDO2, "Alb2", "Albedo", "Alb", "%", nullptr, 0},
    {DB_VILDEN, "VILDen", "VIL Density", "VlD", "g/m**3", nullptr, 0},
    {DB_TURB, "Turb", "Turbulence", "Tur", "cmE2/3/s", nullptr, 0},
    {DB_DBTE, "dBTe", "Total HV Power", "Te", "dBZ", nullptr, 0},
    {DB_DBTE2, "dBTe2", "Total HV Power", "Te", "dBZ", nullptr, 0},
    {DB_DBZE, "dBZe", "HV Reflectivity", "Ze", "dBZ", nullptr, 0},
    {DB_DBZE2, "dBZe2", "HV Reflectivity", "Ze", "dBZ", nullptr, 0},
    {DB_PMI, "PMI", "PMI", "PMI", "", nullptr, 0},
    {DB_PMI2, "PMI2", "PMI", "PMI", "", nullptr, 0},
    {DB_LOG, "LOG", "LOG", "LOG", "dB", nullptr, 0},
    {DB_LOG2, "LOG2", "LOG", "LOG", "dB", nullptr, 0},
    {DB_CSR, "CSR", "CSR", "CSR", "dB", nullptr, 0},
    {DB_CSR2, "CSR2", "CSR", "CSR", "dB", nullptr, 0},
    {DB_XCOR, "XCOR", "XCOR", "XCOR", "", nullptr, 0},
    {DB_XCOR2, "XCOR2", "XCOR", "XCOR", "", nullptr, 0},
    {DB_AH, "Ah", "Attenuation Zh", "Ah", "dB", nullptr, 0},
    {DB_AH2, "Ah2", "Attenuation Zh", "Ah", "dB", nullptr, 0},
    {DB_AV, "Av", "Attenuation Zv", "Av", "dB", nullptr, 0},
    {DB_AV2, "Av2", "Attenuation Zv", "Av", "dB", nullptr, 0},
    {DB_AZDR, "Azdr", "Attenuation Zdr", "Azdr", "dB", nullptr, 0},
    {DB_AZDR2, "Azdr2", "Attenuation Zdr", "Azdr", "dB", nullptr, 0},
};
static_assert(std::size(k_names) == DATA_TYPE_COUNT, "89 data types");

// Runs during compilation, so a bad edit to k_names stops the build instead of giving wrong names.
// The look-ups below index the table directly by type number and depend on what is checked here.
constexpr bool names_are_sound() {
    for (std::size_t i = 0; i < std::size(k_names); ++i) {
        const name_row& r = k_names[i];
        // A row out of place would give one type another's texts, since k_names[type] is read
        // without looking at number. The limit of 4 leaves room for the NUL in g_abbrev.
        if (r.number != i || std::string_view(r.abbrev).size() > 4) return false;
        // Rejects a row with half a pair: a second unit without a flag could not be selected, and
        // a flag without a second unit would have no effect.
        if ((r.unit_alt == nullptr) != (r.alt_flag == 0)) return false;
        // Compares the row with the earlier ones, so that type_from_short_name, which returns the
        // first match, has just one row it can find. Long names and abbreviations may repeat:
        // types 2 and 9 share "Reflectivity" and "Z".
        for (std::size_t j = 0; j < i; ++j)
            if (std::string_view(k_names[j].short_name) == r.short_name) return false;
    }
    return true;
}
static_assert(names_are_sound(), "numbers in order, abbreviations fit 4 characters, short names unique");

// ---- display groupings ---------------------------------------------------------------

struct category_row {
    const char* name;
    // The type that stands for the whole category, returned by category_type or category2_type. No
    // row uses 0, so a result of 0 from those functions means the category was out of range.
    data_type representative;
};

// Grouping 1: category of each type 3-82, in order.
constexpr std::uint8_t k_category1_of_type[] = {
    2, 3, 8, 0, 0, 0, 0, 2, 3, 8, 1, 9, 9, 11, 2, 15, 12, 12, 0, 2,
    15, 11, 14, 14, 14, 14, 0, 0, 0, 5, 4, 0, 7, 22, 6, 10, 0, 24, 23, 0,
    0, 0, 13, 12, 12, 12, 12, 11, 11, 11, 11, 10, 16, 16, 8, 8, 20, 17, 0, 0,
    0, 0, 0, 0, 19, 19, 18, 21, 0, 0, 0, 0, 15, 15, 0, 0, 0, 0, 12, 12,
};
static_assert(std::size(k_category1_of_type) == 80, "types 3-82");

// The position in the table is the category number. Where a category holds both widths, the
// representative is the 16-bit type, as 9 for "dBZ", except for "Qualit", which uses the 8-bit
// type 18.
constexpr category_row k_categories1[] = {
    {"dBZ", 9}, {"R", 13}, {"V", 10}, {"W", 11}, {"VIL", 33}, {"Height", 32},
    {"Rain", 37}, {"Shear", 35}, {"ZDR", 12}, {"Kdp", 15}, {"User", 54}, {"Phi", 24},
    {"Rho", 20}, {"Time", 45}, {"LDR", 26}, {"Qualit", 18}, {"HClass", 56}, {"VIR", 60},
    {"VILDen", 69}, {"Albedo", 68}, {"Temper", 59}, {"Turb", 70}, {"Diverg", 36}, {"Vert_V", 41},
    {"Deform", 40},
};
static_assert(std::size(k_categories1) == 25, "categories 0-24");

// Grouping 2: category of each type 3-88, in order.
constexpr std::uint8_t k_category2_of_type[] = {
    2, 3, 13, 0, 0, 0, 0, 2, 3, 13, 1, 15, 15, 17, 2, 19, 18, 18, 0, 2,
    19, 17, 20, 20, 20, 20, 0, 0, 0, 6, 4, 0, 8, 11, 7, 16, 0, 10, 12, 0,
    0, 0, 21, 18, 18, 18, 18, 17, 17, 17, 17, 16, 25, 25, 13, 13, 23, 5, 0, 0,
    0, 0, 14, 14, 24, 24, 9, 22, 0, 0, 0, 0, 19, 19, 14, 14, 14, 14, 18, 18,
    14, 14, 14, 14, 14, 14,
};
static_assert(std::size(k_category2_of_type) == 86, "types 3-88");

// Numbered independently of grouping 1: category 8 is "Shear" here but "ZDR" there, so a category
// must stay with the functions of its own grouping. Where both widths exist the representative is
// the 8-bit type, as 2 for "dBZ", except for "Albedo", which uses 68.
constexpr category_row k_categories2[] = {
    {"dBZ", 2}, {"R", 13}, {"V", 3}, {"W", 4}, {"VIL", 33}, {"VIR", 60},
    {"Height", 32}, {"Rain", 37}, {"Shear", 35}, {"VILDen", 69}, {"Deform", 40}, {"Diverg", 36},
    {"Vert_V", 41}, {"ZDR", 5}, {"SNR", 65}, {"Kdp", 14}, {"User", 38}, {"Phi", 16},
    {"Rho", 19}, {"Qualit", 18}, {"LDR", 25}, {"Time", 45}, {"Turb", 70}, {"Temper", 59},
    {"Albedo", 68}, {"HClass", 55},
};
static_assert(std::size(k_categories2) == 26, "categories 0-25");

// Checks that the category numbers in both type tables have a row, so a result of type_category or
// type_category2 can be passed on to the matching name and representative functions. The strict
// size comparison keeps a byte for the NUL that strcpy writes.
constexpr bool categories_are_sound() {
    for (auto c : k_category1_of_type)
        if (c >= std::size(k_categories1)) return false;
    for (auto c : k_category2_of_type)
        if (c >= std::size(k_categories2)) return false;
    for (const auto& c : k_categories1)
        if (std::string_view(c.name).size() >= CATEGORY_NAME_SIZE) return false;
    for (const auto& c : k_categories2)
        if (std::string_view(c.name).size() >= CATEGORY_NAME_SIZE) return false;
    return true;
}
static_assert(categories_are_sound(), "every category listed, names fit the 7-byte buffers");

// Grouping-1 numbers: dBZ, V, W, ZDR, Kdp, Phi, Rho, LDR, Qualit and HClass. Reordering
// k_categories1 means renumbering this list too, as no static_assert ties the two together.
constexpr int k_moment_categories[] = {0, 2, 3, 8, 9, 11, 12, 14, 15, 16};

// ---- moment classes and attribute bits ------------------------------------------------
// Sets of types written as spans, as the vocabulary lists them.

struct type_span {
    // Both ends are included, so {5, 5} is type 5 alone and {2, 4} is types 2, 3 and 4.
    data_type first, last;
};

struct class_row {
    int value;
    type_span types[12];
    // Needed because unused elements of types are zero-filled, and {0, 0} is itself a valid span
    // naming type 0. It must match the number of spans written in the row; one left out of the
    // count would silently drop its types.
    int spans;  // spans in use
};

// Every type 1-88 not listed here has moment class -1.
constexpr class_row k_moment_classes[] = {
    {0, {{2, 4}, {9, 11}}, 2},
    {1, {{1, 1}, {7, 8}, {17, 18}, {21, 23}, {65, 66}, {77, 80}}, 6},
    {2, {{5, 5}, {12, 12}, {14, 16}, {19, 20}, {24, 28}, {46, 53}, {55, 58}, {61, 64}, {71, 76}, {81, 88}}, 10},
};

// Every type not listed here has attribute bits 0 (0, 6, 29-31, 34, 39, 42-44).
constexpr class_row k_type_flags[] = {
    {3, {{1, 5}, {7, 28}, {32, 33}, {35, 35}, {37, 38}, {45, 88}}, 6},
    {2, {{36, 36}, {40, 41}}, 2},
};

// Turns n rows of spans into one value per type: every element starts as otherwise, then the
// listed types are overwritten. For k_type_flags, span {36, 36} of the row with value 2 sets
// out[36] to 2, while type 34 is in no span and keeps 0. The results initialise constexpr arrays,
// so a span reaching past the last type also fails to compile.
constexpr std::array<int, DATA_TYPE_COUNT> expand(const class_row* rows, std::size_t n, int otherwise) {
    std::array<int, DATA_TYPE_COUNT> out{};
    std::array<int, DATA_TYPE_COUNT> seen{};
    for (auto& v : out) v = otherwise;
    for (std::size_t r = 0; r < n; ++r)
        for (int s = 0; s < rows[r].spans; ++s)
            for (data_type t = rows[r].types[s].first; t <= rows[r].types[s].last; ++t) {
                // seen is shared by all rows of the call, so an overlap between two rows is caught
                // as well as one within a row; otherwise the later row would win unnoticed.
                if (seen[t]++) throw "type listed twice";  // fails the constant evaluation
                out[t] = rows[r].value;
            }
    return out;
}
constexpr auto k_moment_class_of = expand(k_moment_classes, std::size(k_moment_classes), -1);
constexpr auto k_flags_of = expand(k_type_flags, std::size(k_type_flags), 0);

// ---- fixed lists ------------------------------------------------------------------------

constexpr int k_types_by_index[] = {2, 7, 1, 3, 17, 4, 5, 57, 14, 16, 19, 18, 25, 46, 50, 27, 48, 52, 0, 38, 55, 63, 61, 65, 73, 71, 75, 77, 79, 81, 83, 85, 87};
// Guards the length alone; the entries themselves are not checked against the type table.
static_assert(std::size(k_types_by_index) == 33, "indices 0-32");
constexpr int k_types_1byte[] = {2, 1, 3, 4, 5, 14, 16, 19, 18, 25, 46, 50, 27, 48, 52, 29, 55, 63, 61, 65, 73, 71, 75, 77, 79, 81, 83, 85, 87};
static_assert(std::size(k_types_1byte) == 29, "indices 0-28");
// All entries are 16-bit types, but not all 16-bit types are here: 13 and 37, for example, have no
// position.
constexpr int k_types_2byte[] = {9, 8, 10, 11, 12, 15, 24, 20, 23, 26, 47, 51, 28, 49, 53, 30, 56, 66, 64, 62, 74, 72, 76, 78, 80, 82, 84, 86, 88};
static_assert(std::size(k_types_2byte) == 29, "indices 0-28");

// ---- scan modes ---------------------------------------------------------------------------

struct scan_mode_row {
    std::uint32_t mode;
    const char* name;
    const char* code;
};
constexpr scan_mode_row k_scan_modes[] = {
    {1, "PPI Sector", "PPIS"}, {2, "RHI Sector", "RHI"}, {3, "Manual", "MAN"}, {4, "PPI Full", "PPIF"},
    {5, "File", "FILE"},       {6, "Exec", "EXEC"},      {7, "RHI Full", "RHIF"},
};
// Used for mode 0 and modes above 7. It lies outside the table that scan_modes_are_sound checks,
// so a new text here must be measured by hand: at most 10 characters for the name and 4 for the
// code.
constexpr scan_mode_row k_scan_mode_other = {0, "None", "????"};

constexpr bool scan_modes_are_sound() {
    // Modes start at 1 and positions at 0, hence i + 1; scan_mode_of relies on the same offset
    // when it reads k_scan_modes[mode - 1].
    for (std::size_t i = 0; i < std::size(k_scan_modes); ++i)
        if (k_scan_modes[i].mode != i + 1 || std::string_view(k_scan_modes[i].name).size() >= SCAN_MODE_NAME_SIZE ||
            std::string_view(k_scan_modes[i].code).size() >= SCAN_MODE_CODE_SIZE)
            return false;
    return true;
}
static_assert(scan_modes_are_sound(), "modes 1-7 in order, texts fit their buffers");

const scan_mode_row& scan_mode_of(std::uint32_t mode) {
    // Drops the high half before the range test, so 0x10004 is treated as mode 4 and gives "PPI
    // Full".
    mode &= 0xFFFF;
    return (mode >= 1 && mode <= std::size(k_scan_modes)) ? k_scan_modes[mode - 1] : k_scan_mode_other;
}

// The message catalogue text of a name or unit. These are not formats (the
// Albedo unit is "%"), so the translation is taken as it stands.
const char* translated(const char* id) {
    if (!*id) return id;  // the empty msgid would fetch the catalogue header
    // dgettext hands back id itself when it finds no translation, so the English table text is the
    // fallback. The returned text belongs to the table or the catalogue: callers must not change
    // or free it.
    return dgettext(k_domain, id);
}

// Four characters and a NUL. Because every call shares it, two type_abbrev calls in one expression
// leave both pointers showing whichever text was written last.
char g_abbrev[5];

}  // namespace

const char* type_long_name_id(data_type type) {
    return type < DATA_TYPE_COUNT ? k_names[type].long_name : "Unknown data";
}

// The fallback "Unknown data" passes through the catalogue too, so it can appear translated; code
// that needs to recognise it should use type_long_name_id.
const char* type_long_name(data_type type) { return translated(type_long_name_id(type)); }

const char* type_short_name(data_type type) { return type < DATA_TYPE_COUNT ? k_names[type].short_name : "XXXXXX"; }

const char* type_abbrev(data_type type) {
    const char* a = type < DATA_TYPE_COUNT ? k_names[type].abbrev : "XXX";
    std::strncpy(g_abbrev, a, sizeof g_abbrev - 1);  // fits by the static_assert above
    // strncpy adds no NUL when the text fills all 4 bytes, as "XCOR" and "Azdr" do.
    g_abbrev[sizeof g_abbrev - 1] = '\0';
    return g_abbrev;
}

// Scans the rows in number order with a case-sensitive comparison: "V" gives 3 and "v" gives -1. A
// 16-bit name is not always the 8-bit name with a 2 added: type 56 is "HCl2", so "HClass2" gives
// -1. Null is accepted and also gives -1.
int type_from_short_name(const char* text) {
    if (!text) return -1;
    for (const name_row& r : k_names)
        if (std::strcmp(r.short_name, text) == 0) return static_cast<int>(r.number);
    return -1;
}

const char* type_short_name_1byte(data_type type) {
    const int partner = type_partner(type);
    // The width test matters because partners are mutual: type 9 becomes "dBZ" through partner 2,
    // but without the test type 2 would become "dBZ2". Type 13 is 16-bit with partner -1 and keeps
    // "R". An unknown type counts as 8-bit and ends as "XXXXXX".
    if (type_bits(type) == 16 && partner >= 0) return type_short_name(static_cast<data_type>(partner));
    return type_short_name(type);
}

const char* type_unit_id(std::uint32_t type, std::uint32_t unit_flags) {
    type &= 0xFFFF;
    if (type >= DATA_TYPE_COUNT) return "???";
    const name_row& r = k_names[type];
    // A flag affects just the rows that name it: UNITS_ENGLISH_RAIN turns type 13 into "in/h" and
    // type 37 into "inches", while type 32 stays "km" until UNITS_HEIGHT_FEET is set.
    return (r.unit_alt && (unit_flags & r.alt_flag)) ? r.unit_alt : r.unit;
}

const char* type_unit(std::uint32_t type, std::uint32_t unit_flags) { return translated(type_unit_id(type, unit_flags)); }

// The table starts at type 3, hence the subtraction: type 13 reads element 10 and gives category
// 1, "R". The fallback 0 is also the real category "dBZ", so it can't be used to detect an unknown
// type.
int type_category(data_type type) { return type >= 3 && type <= 82 ? k_category1_of_type[type - 3] : 0; }

// Differs from grouping 1 in more than its numbers: type 65 is in "SNR" here but in "dBZ" there,
// and types 83-88 have entries here while type_category gives them its fallback.
int type_category2(data_type type) { return type >= 3 && type <= 88 ? k_category2_of_type[type - 3] : 0; }

int category_type(int category) {
    // The size is cast to int so that the comparison stays signed, and the lower bound is tested
    // separately to keep a negative category from becoming an index.
    return category >= 0 && category < static_cast<int>(std::size(k_categories1))
               ? static_cast<int>(k_categories1[category].representative)
               : 0;
}

int category2_type(int category) {
    return category >= 0 && category < static_cast<int>(std::size(k_categories2))
               ? static_cast<int>(k_categories2[category].representative)
               : 0;
}

void category_name(int category, char name[CATEGORY_NAME_SIZE]) {
    // Nothing is written on this path, not even a NUL, so a caller that may pass an unknown
    // category must fill the buffer first. Category 25 returns here, though category2_name accepts
    // it.
    if (category < 0 || category >= static_cast<int>(std::size(k_categories1))) return;
    std::strcpy(name, k_categories1[category].name);  // at most 6 characters
}

void category2_name(int category, char name[CATEGORY_NAME_SIZE]) {
    if (category < 0 || category >= static_cast<int>(std::size(k_categories2))) return;
    std::strcpy(name, k_categories2[category].name);
}

// Takes a number from type_category; one from type_category2 would be misread, as its 8 is "Shear"
// but matches "ZDR" in this list.
bool category_is_moment(int category) {
    for (int c : k_moment_categories)
        if (c == category) return true;
    return false;
}

// Type 10 gives 0, type 17 gives 1 and type 12 gives 2. Type 13 is in no span and gives -1, the
// same answer as an out-of-range type.
int type_moment_class(data_type type) {
    return type >= 1 && type < DATA_TYPE_COUNT ? k_moment_class_of[type] : -1;
}

int type_flags(data_type type) { return type < DATA_TYPE_COUNT ? k_flags_of[type] : 0; }

int type_by_index(int index) {
    return index >= 0 && index < static_cast<int>(std::size(k_types_by_index)) ? k_types_by_index[index] : -1;
}

int type_1byte_by_index(int index) {
    return index >= 0 && index < static_cast<int>(std::size(k_types_1byte)) ? k_types_1byte[index] : -1;
}

int type_2byte_by_index(int index) {
    return index >= 0 && index < static_cast<int>(std::size(k_types_2byte)) ? k_types_2byte[index] : -1;
}

// name must point to at least SCAN_MODE_NAME_SIZE bytes: the array size in a parameter is not
// enforced by the language, and "PPI Sector" with its NUL uses all 11. Unlike category_name, an
// unknown mode still writes a text, "None".
char* scan_mode_name(std::uint32_t mode, char name[SCAN_MODE_NAME_SIZE]) {
    std::strcpy(name, scan_mode_of(mode).name);
    return name;
}

char* scan_mode_code(std::uint32_t mode, char code[SCAN_MODE_CODE_SIZE]) {
    std::strcpy(code, scan_mode_of(mode).code);
    return code;
}
