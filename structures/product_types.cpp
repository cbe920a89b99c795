// Product types, product file names, product directories and site lookups.
//
// The tables are constexpr data, one row per row of the product type table
// and one list per membership test, so they can be held against the text.
// The process-wide state (the unique-name counter, the directory caches and
// the result buffers) is unguarded: one thread.
#include "structures/product_types.h"
#include "services/byte_fields.h"
#include "structures/product_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string_view>

#include "services/data_type_names.h"

namespace {

// Types reach their row by index through row_of, while order and list_index are inverted at
// compile time into k_by_order and k_by_list, so these numbers are edited here alone. Every order
// must lie in 0..PRODUCT_TYPE_COUNT-1 and be unique; a nonzero list_index must lie in 1..24.
struct type_row {
    product_type type;
    const char* short_name;
    const char* file_code;
    const char* name;
    int geometry;
    int list_index;  // 0: not in the list
    int order;       // display position
};

// A new type needs more than a row here: PRODUCT_TYPE_COUNT must grow with the table, and the
// literal upper bounds in the membership tests (40 or 38) and in prod_type_list_index (39) shut
// out higher types until they are raised.
constexpr type_row k_types[] = {
    {1, "PPI", "PPI", "PPI", 1, 9, 14},
    {2, "RHI", "RHI", "RHI", 2, 0, 18},
    {3, "CAPPI", "CAP", "CAPPI", 5, 2, 2},
    {4, "XSECT", "XSE", "Cross Section", 4, 0, 36},
    {5, "TOPS", "TOP", "Echo Tops", 3, 19, 29},
    {6, "TRACK", "TRA", "Tracking", 3, 20, 30},
    {7, "RAIN1", "RN1", "Hourly Rainfall", 3, 10, 15},
    {8, "RAINN", "RNN", "N Hours Rainfall", 3, 11, 16},
    {9, "VVP", "VVP", "Vol. Vel. Proc.", 6, 0, 33},
    {10, "VIL", "VIL", "Vert.Int. Liquid", 3, 22, 32},
    {11, "SHEAR", "SHE", "Wind Shear", 3, 13, 20},
    {12, "WARN", "WRN", "Warning", 3, 23, 34},
    {13, "CATCH", "CAT", "CATCH", 3, 3, 3},
    {14, "RTI", "RTI", "Range-Time Disp.", 8, 0, 19},
    {15, "RAW", "RAW", "Raw Data", 6, 0, 17},
    {16, "MAX", "MAX", "Max with panels", 3, 0, 11},
    {17, "USER", "USE", "User Map", 3, 21, 37},
    {18, "VUSER", "VUS", "User Section", 4, 0, 38},
    {19, "OTHER", "OTH", "User Other", 6, 0, 39},
    {20, "STAT", "STA", "Status", 6, 0, 24},
    {21, "SLINE", "SLI", "Shear Line", 3, 14, 21},
    {22, "WIND", "WND", "Horizontal Wind", 3, 24, 35},
    {23, "BEAM", "BEA", "Beam Pattern", 7, 0, 1},
    {24, "TEXT", "TXT", "Text", 6, 0, 27},
    {25, "FCAST", "FCA", "Forecast", 3, 4, 6},
    {26, "NDOP", "NDP", "Multi-Doppler", 5, 8, 13},
    {27, "IMAGE", "IMG", "Image", 6, 0, 9},
    {28, "COMP", "COM", "Composite", 6, 0, 4},
    {29, "TDWR", "TDW", "TDWR", 3, 17, 26},
    {30, "GAGE", "GAG", "GAGE", 3, 5, 7},
    {31, "DWELL", "DWE", "DWELL", 6, 0, 5},
    {32, "SRI", "SRI", "Surface Rainfall", 3, 15, 22},
    {33, "BASE", "BAS", "Echo Base", 3, 1, 0},
    {34, "HMAX", "HMX", "Height of Max Z", 3, 6, 8},
    {35, "VAD", "VAD", "Vel. Az. Display", 6, 0, 31},
    {36, "THICK", "THK", "Echo Thickness", 3, 18, 28},
    {37, "SAT", "SAT", "Satellite", 3, 12, 23},
    {38, "LAYER", "LAY", "Layer Average", 3, 7, 10},
    {39, "SWS", "SWS", "SWS", 3, 16, 25},
    {40, "MLHGT", "MHG", "MeltingLayer Alt", 3, 0, 12},
};
// row_of checks its argument against PRODUCT_TYPE_COUNT, not against the table, so a shorter table
// would be read past its end.
static_assert(std::size(k_types) == PRODUCT_TYPE_COUNT);

// Proves at compile time what row_of relies on: type 3 must sit at k_types[2], and so on without
// gaps. A row inserted out of order would otherwise make lookups answer with another type's names.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < std::size(k_types); ++i)
        if (k_types[i].type != i + 1) return false;
    return true;
}
static_assert(rows_in_order(), "row i holds type i + 1");

// The inverse of the display column: the type at each display position.
struct order_inverse {
    product_type type[PRODUCT_TYPE_COUNT] = {};
};
// Runs only as a constant expression for k_by_order, so an order outside the array stops the build
// instead of writing out of bounds.
constexpr order_inverse make_order_inverse() {
    order_inverse inv;
    for (const type_row& r : k_types) inv.type[r.order] = r.type;
    return inv;
}
constexpr order_inverse k_by_order = make_order_inverse();

// There are as many rows as positions, so two rows sharing a position must leave another one at 0,
// which is what this looks for. No type has the value 0.
constexpr bool order_is_permutation() {
    for (product_type t : k_by_order.type)
        if (t == 0) return false;
    return true;
}
static_assert(order_is_permutation(), "every display position holds one type");

// Slot 0 stays unused, because list_index 0 means not listed; the entries are 1 to 24, hence 25
// slots.
struct list_inverse {
    product_type type[25] = {};
};
constexpr list_inverse make_list_inverse() {
    list_inverse inv;
    for (const type_row& r : k_types)
        if (r.list_index) inv.type[r.list_index] = r.type;
    return inv;
}
constexpr list_inverse k_by_list = make_list_inverse();

// The list holds 24 rows for 24 slots, so a number used twice also shows up as an empty slot.
constexpr bool list_complete() {
    for (int i = 1; i <= 24; ++i)
        if (k_by_list.type[i] == 0) return false;
    return true;
}
static_assert(list_complete(), "the map-type list has 24 entries");

// Type 0 and types above PRODUCT_TYPE_COUNT give null, and callers turn that into their own
// fallback text or number.
const type_row* row_of(product_type type) {
    return type >= 1 && type <= PRODUCT_TYPE_COUNT ? &k_types[type - 1] : nullptr;
}

// ---- membership lists ---------------------------------------------------------

using type_list = std::initializer_list<product_type>;

constexpr type_list k_has_raster = {PROD_PPI,   PROD_RHI,  PROD_CAPPI, PROD_XSECT, PROD_TOPS,  PROD_RAIN1,
                                    PROD_RAINN, PROD_VIL,  PROD_SHEAR, PROD_RTI,   PROD_MAX,   PROD_USER,
                                    PROD_VUSER, PROD_BEAM, PROD_DWELL, PROD_SRI,   PROD_BASE,  PROD_HMAX,
                                    PROD_THICK, PROD_SAT,  PROD_LAYER, PROD_MLHGT};
// Used only in the negative, by prod_type_not_profile.
constexpr type_list k_profiles = {PROD_VVP, PROD_WIND, PROD_VAD};
constexpr type_list k_set_a = {PROD_PPI,  PROD_CAPPI, PROD_TOPS,  PROD_VIL, PROD_SHEAR, PROD_SRI,
                               PROD_BASE, PROD_HMAX,  PROD_THICK, PROD_SAT, PROD_LAYER};
constexpr type_list k_set_b = {PROD_PPI,   PROD_RHI,   PROD_CAPPI, PROD_XSECT, PROD_TOPS,  PROD_TRACK,
                               PROD_RAIN1, PROD_RAINN, PROD_VVP,   PROD_VIL,   PROD_SHEAR, PROD_WARN,
                               PROD_CATCH, PROD_RTI,   PROD_RAW,   PROD_MAX,   PROD_SLINE, PROD_WIND,
                               PROD_BEAM,  PROD_FCAST, PROD_NDOP,  PROD_COMP,  PROD_DWELL, PROD_SRI,
                               PROD_BASE,  PROD_HMAX,  PROD_VAD,   PROD_THICK, PROD_LAYER, PROD_MLHGT};
constexpr type_list k_from_volume = {PROD_PPI,  PROD_RHI,   PROD_CAPPI, PROD_XSECT, PROD_TOPS,  PROD_VVP,
                                     PROD_VIL,  PROD_SHEAR, PROD_RTI,   PROD_RAW,   PROD_MAX,   PROD_SLINE,
                                     PROD_WIND, PROD_BEAM,  PROD_SRI,   PROD_BASE,  PROD_HMAX,  PROD_VAD,
                                     PROD_THICK, PROD_LAYER, PROD_MLHGT};
constexpr type_list k_raw_status = {PROD_RAW, PROD_STAT};

// Accepted inputs by consuming type.
constexpr type_list k_feeds_track_warn = {PROD_PPI,  PROD_CAPPI, PROD_TOPS,  PROD_RAIN1, PROD_RAINN, PROD_VVP,
                                          PROD_VIL,  PROD_SHEAR, PROD_CATCH, PROD_MAX,   PROD_USER,  PROD_SRI,
                                          PROD_BASE, PROD_HMAX,  PROD_THICK, PROD_SAT,   PROD_LAYER, PROD_MLHGT};
constexpr type_list k_feeds_rain1 = {PROD_CAPPI, PROD_SRI};
constexpr type_list k_feeds_fcast = {PROD_PPI, PROD_CAPPI, PROD_TOPS, PROD_VIL,   PROD_SHEAR, PROD_USER,
                                     PROD_SRI, PROD_BASE,  PROD_HMAX, PROD_THICK, PROD_SAT,   PROD_LAYER};
constexpr type_list k_feeds_comp_dwell = {PROD_PPI,  PROD_CAPPI, PROD_TOPS, PROD_RAIN1, PROD_VIL,  PROD_SHEAR,
                                          PROD_WARN, PROD_MAX,   PROD_USER, PROD_SRI,   PROD_BASE, PROD_HMAX,
                                          PROD_THICK, PROD_SAT,  PROD_LAYER};

// A linear search that needs no range check of its own: an unknown type matches nothing and gives
// false.
bool listed(type_list list, product_type type) {
    for (product_type t : list)
        if (t == type) return true;
    return false;
}

bool in_range(product_type type, product_type last) { return type >= 1 && type <= last; }

}  // namespace

// ---- the type table ---------------------------------------------------------

const char* prod_type_name(product_type type) {
    const type_row* r = row_of(type);
    return r ? r->name : "UNKNOWN PRODUCT";
}

const char* prod_type_short_name(product_type type) {
    const type_row* r = row_of(type);
    return r ? r->short_name : "?????";
}

const char* prod_type_file_code(product_type type) {
    const type_row* r = row_of(type);
    return r ? r->file_code : "XXX";
}

// Matches by prefix and is case-sensitive, so text may carry more after the short name: "RAIN1 x"
// gives type 7. No short name in the table begins with another, so the row order does not affect
// the result. Null, empty or unmatched text gives 0.
product_type prod_type_from_name(const char* text) {
    if (!text) return 0;
    const std::string_view t(text);
    for (const type_row& r : k_types)
        if (t.starts_with(r.short_name)) return r.type;
    return 0;
}

// Falls back to GEOMETRY_NONE, so prod_type_map_geometry and this method can both be asked about
// types read from outside.
int prod_type_geometry(product_type type) {
    const type_row* r = row_of(type);
    return r ? r->geometry : GEOMETRY_NONE;
}

int prod_type_list_index(product_type type) {
    return type >= 1 && type <= 39 ? k_types[type - 1].list_index : 0;
}

product_type prod_type_from_list_index(int index) { return index >= 1 && index <= 24 ? k_by_list.type[index] : 0; }

// An unknown type gives 0, which is also the real position of BASE; callers that must tell the two
// apart have to check the type first.
int prod_type_order(product_type type) {
    const type_row* r = row_of(type);
    return r ? r->order : 0;
}

// Out-of-range positions give PROD_PPI rather than 0, so the result is always a valid type. The
// parameter is unsigned, so a negative int passed in becomes a large position and takes the same
// path.
product_type prod_type_from_order(std::uint32_t position) {
    return position < PRODUCT_TYPE_COUNT ? k_by_order.type[position] : PROD_PPI;
}

// ---- membership tests ---------------------------------------------------------

bool prod_type_has_raster(product_type type) { return in_range(type, 40) && listed(k_has_raster, type); }
// A negative test without a range check: 0 and unknown types answer true, unlike the positive
// tests, which answer false for them. prod_type_not_raw_status behaves the same way.
bool prod_type_not_profile(product_type type) { return !listed(k_profiles, type); }
bool prod_type_in_set_a(product_type type) { return in_range(type, 38) && listed(k_set_a, type); }
bool prod_type_in_set_b(product_type type) { return in_range(type, 40) && listed(k_set_b, type); }
bool prod_type_in_set_b2(product_type type) { return prod_type_in_set_b(type); }
bool prod_type_from_volume(product_type type) { return in_range(type, 40) && listed(k_from_volume, type); }
// RAW is itself in k_from_volume, so it has to be excluded separately here.
bool prod_type_from_volume_not_raw(product_type type) { return type != PROD_RAW && prod_type_from_volume(type); }
bool prod_type_not_raw_status(product_type type) { return !listed(k_raw_status, type); }

bool prod_type_map_geometry(product_type type) {
    const type_row* r = row_of(type);
    return r && (r->geometry == GEOMETRY_PPI || r->geometry == GEOMETRY_MAP || r->geometry == GEOMETRY_LEVELS);
}

// Argument order matters, since the relation is not symmetric: RAIN1 accepts CAPPI, but CAPPI as
// consumer accepts nothing. Consumers without a case take no input at all.
bool prod_type_data_compatible(product_type input, product_type consumer) {
    switch (consumer) {
    case PROD_TRACK:
    case PROD_WARN:
        return listed(k_feeds_track_warn, input);
    case PROD_RAIN1:
        return listed(k_feeds_rain1, input);
    case PROD_FCAST:
        return listed(k_feeds_fcast, input);
    case PROD_COMP:
    case PROD_DWELL:
        return listed(k_feeds_comp_dwell, input);
    default:
        return false;
    }
}

// ---- unique names -------------------------------------------------------------------

namespace {
// The digits and capitals without I, O and Q, which leaves 33 symbols. The base 33 in
// unique_file_name must equal this length.
constexpr char k_unique_alphabet[] = "0123456789ABCDEFGHJKLMNPRSTUVWXYZ";
static_assert(sizeof k_unique_alphabet - 1 == 33);

bool g_counter_set = false;
std::uint32_t g_counter = 0;
char g_unique[UNIQUE_NAME_LENGTH + 1];
}  // namespace

// The name is the three-letter file code followed by four base-33 digits of the counter, lowest
// digit last. With RAW and a counter of 34, 34 % 33 = 1 and 34 / 33 = 1, giving "RAW0011". The
// counter is shared by all types, and the returned buffer is overwritten by the next call.
const char* unique_file_name(product_type type) {
    if (!g_counter_set) {
        // The start comes from the millisecond clock, so separate runs do not all begin at the
        // same name. The mask keeps 28 bits, so adding 1 below cannot wrap the 32-bit counter.
        g_counter = msec_clock(nullptr) & 0x0FFFFFFF;
        g_counter_set = true;
    }
    // Reducing before use keeps the stored counter below UNIQUE_NAME_CYCLE; names repeat once the
    // cycle has been gone through.
    g_counter = (g_counter + 1) % UNIQUE_NAME_CYCLE;
    std::memcpy(g_unique, prod_type_file_code(type), 3);
    std::uint32_t n = g_counter;
    for (int i = 6; i >= 3; --i) {
        g_unique[i] = k_unique_alphabet[n % 33];
        n /= 33;
    }
    g_unique[UNIQUE_NAME_LENGTH] = '\0';
    return g_unique;
}

// Only the flag is dropped; the next unique_file_name call takes a new start from the clock and
// may hand out a name already used.
void unique_file_name_reset() { g_counter_set = false; }

// ---- product file names ------------------------------------------------------------

int product_file_name_v(char* destination, std::size_t size, const char* site_code, const ymds_time* time,
                        int version) {
    // Three code characters, twelve digits and a dot make 16, plus the NUL 17; "V" and two version
    // digits add three more. Checking this first means the text is not cut short by snprintf.
    const std::size_t need = version ? 20 : 17;  // the name and its NUL
    if (!destination || !time || size < need) {
        if (destination && size > 0) destination[0] = '\0';
        return -1;
    }
    // Becomes 1 when a field is pulled back into range, and is the return value: 0 means exact, 1
    // means adjusted, -1 means nothing written but an empty string. Without the limits a large
    // value would print more than two digits, shift the later fields and break the fixed length
    // the parser counts on.
    int clamped = 0;
    std::uint32_t seconds = time->isec;
    // 86399 is 23:59:59, the last second of a day, so the hour cannot exceed 23.
    if (seconds > 86399) {
        seconds = 86399;
        clamped = 1;
    }
    unsigned month = time->imon;
    unsigned day = time->iday;
    if (month > 99) {
        month = 99;
        clamped = 1;
    }
    if (day > 99) {
        day = 99;
        clamped = 1;
    }
    // "%3.3s" reads at most three bytes, so an unterminated code is safe.
    const char* code = site_code ? site_code : "";
    // Only two year digits are kept, and the parser restores the century through expand_year2. As
    // an example, code "ABC", 5 March 2024 and 3661 seconds give 01:01:01 and "ABC240305010101.";
    // version 7 gives "ABC240305010101V07."
    const unsigned year = time->iyear % 100u;
    const unsigned hh = seconds / 3600, mm = seconds / 60 % 60, ss = seconds % 60;
    if (version) {
        int v = version;
        // Version 0 never gets here, as it selects the form without "V". A negative version is
        // written as V00 and reported as adjusted.
        if (v < 0 || v > 99) {
            v = v < 0 ? 0 : 99;
            clamped = 1;
        }
        std::snprintf(destination, size, "%3.3s%2.2u%2.2u%2.2u%2.2u%2.2u%2.2uV%2.2d.", code, year, month, day, hh,
                      mm, ss, v);
    } else {
        std::snprintf(destination, size, "%3.3s%2.2u%2.2u%2.2u%2.2u%2.2u%2.2u.", code, year, month, day, hh, mm,
                      ss);
    }
    return clamped;
}

int product_file_name(char* destination, std::size_t size, const char* site_code, const ymds_time* time) {
    return product_file_name_v(destination, size, site_code, time, 0);
}

namespace {
// Exactly two decimal digits; no sign, no blank.
bool two_digits(const char* p, int* value) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    *value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}
}  // namespace

// Reads the fixed-width tail backwards from the first dot, or from the end when there is none, so
// the prefix may have any length of at least one character. All checks come before any output is
// written: the caller gets either a complete result and 0, or cleared outputs and 1. The time,
// prefix and version pointers may each be null.
int product_file_name_parse(const char* name, char* prefix, std::size_t prefix_size, ymds_time* time,
                            int* version) {
    auto fail = [&] {
        if (time) std::memset(time, 0, sizeof *time);
        if (prefix && prefix_size > 0) prefix[0] = '\0';
        if (version) *version = 0;
        return 1;
    };
    if (!name) return fail();
    const char* dot = std::strchr(name, '.');
    const std::size_t n = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    if (n < 3) return fail();
    int v = 0;
    std::size_t start;
    // In a valid name without a version this place holds the last minute digit, so a 'V' here can
    // only mean the versioned form.
    if (name[n - 3] == 'V') {
        if (n < 16) return fail();
        if (!two_digits(name + n - 2, &v)) return fail();
        // Twelve time digits, 'V' and two version digits make 15 characters after the prefix. For
        // "ABC240305010101V07" the length is 18, so the prefix ends at 3. The length test above
        // guarantees that start is at least 1.
        start = n - 15;
    } else {
        if (n < 13) return fail();
        start = n - 12;
    }
    // Strictly less than the size, to leave room for the NUL. The check also applies when prefix
    // is null, so prefix_size must still exceed the prefix length in that case.
    if (start >= prefix_size) return fail();
    int f[6];
    for (int i = 0; i < 6; ++i)
        if (!two_digits(name + start + 2 * i, &f[i])) return fail();
    const int year = f[0], month = f[1], day = f[2], hour = f[3], minute = f[4], second = f[5];
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return fail();
    if (time) {
        // Zeroing first leaves the flag bits in imills clear, so the parsed time is not marked as
        // UTC or as daylight saving.
        std::memset(time, 0, sizeof *time);
        time->iyear = static_cast<std::uint16_t>(expand_year2(static_cast<std::uint32_t>(year)));
        time->imon = static_cast<std::uint16_t>(month);
        time->iday = static_cast<std::uint16_t>(day);
        time->isec = static_cast<std::uint32_t>(hour * 3600 + minute * 60 + second);
    }
    if (prefix) {
        std::memcpy(prefix, name, start);
        prefix[start] = '\0';
    }
    if (version) *version = v;
    return 0;
}

// ---- product directories ----------------------------------------------------------------

namespace {
// One environment variable and its remembered result, including a failed one. On failure text is
// empty and status tells why.
struct dir_cache {
    const char* variable;
    bool loaded;
    status_code status;
    char text[PRODUCT_DIR_SIZE];
};
dir_cache g_dirs[2] = {{"NALO_PRODUCT", false, STATUS_OK, {}}, {"NALO_PRODUCT_RAW", false, STATUS_OK, {}}};

void load_dir(dir_cache& d) {
    // Set before the variable is read, so a missing or overlong value is also remembered and its
    // message is signalled once, not on every product_dir call.
    d.loaded = true;
    d.text[0] = '\0';
    const char* value = std::getenv(d.variable);
    if (!value) {
        d.status = 0x6B004A;  // "Environment variable '%s' not defined"
        signal_message(d.status, 1, d.variable);
        return;
    }
    // A cut value would name another directory: refuse it whole.
    if (std::strlen(value) >= PRODUCT_DIR_SIZE) {
        d.status = errno_status(ENAMETOOLONG, 2, "%s", d.variable);
        signal_message0(d.status);
        return;
    }
    std::strcpy(d.text, value);
    d.status = STATUS_OK;
}
}  // namespace

// PROD_RAW has its own directory; all other types, unknown ones included, share the first. The
// environment is read on first use only, and later changes are not seen until product_dir_reset.
// The returned pointer refers to the cache itself, so a reset empties the text behind it.
const char* product_dir(product_type type, char* destination, status_code* status) {
    dir_cache& d = g_dirs[type == PROD_RAW ? 1 : 0];
    if (!d.loaded) load_dir(d);
    // Copies the whole buffer and not just the string, so destination must have room for
    // PRODUCT_DIR_SIZE bytes however short the path is.
    if (destination) std::memcpy(destination, d.text, PRODUCT_DIR_SIZE);
    if (status) *status = d.status;
    return d.text;
}

void product_dir_reset() {
    for (dir_cache& d : g_dirs) {
        d.loaded = false;
        d.status = STATUS_OK;
        d.text[0] = '\0';
    }
}

// ---- site lookups -------------------------------------------------------------------------

namespace {
constexpr const char k_no_name[] = "XXXXXXXXXXXXXXXX";
constexpr const char k_no_code[] = "XXX";

// The widths are taken from the struct, so the result buffers and the strnlen limits follow if the
// fields change size.
constexpr std::size_t k_name_width = sizeof(site_list::site_name16);
constexpr std::size_t k_code_width = sizeof(site_list::site_name3);

// A name that fills its field has no NUL, which is why strnlen bounds the length here and in
// code_of.
std::string_view name_of(const site_list& e) { return {e.site_name16, strnlen(e.site_name16, k_name_width)}; }
std::string_view code_of(const site_list& e) { return {e.site_name3, strnlen(e.site_name3, k_code_width)}; }
// An entry counts as used when its name is not empty; the code alone does not decide it.
bool in_use(const site_list& e) { return e.site_name16[0] != '\0'; }

// Terminated copies of a field, so callers never read past its width.
const char* copy_name(char (&buffer)[k_name_width + 1], const site_list& e) {
    const std::string_view n = name_of(e);
    std::memcpy(buffer, n.data(), n.size());
    buffer[n.size()] = '\0';
    return buffer;
}
const char* copy_code(char (&buffer)[k_code_width + 1], const site_list& e) {
    const std::string_view c = code_of(e);
    std::memcpy(buffer, c.data(), c.size());
    buffer[c.size()] = '\0';
    return buffer;
}

// The search starts at 1, which frees 0 to mean not found. The empty name is turned away first, as
// it would otherwise match the first unused entry. The whole text must match: a name longer than
// the field is never found, rather than compared by its first characters.
int find_by_name(const char* name, const site_setup* sites) {
    if (!sites || !name || !*name) return 0;
    for (int i = 1; i < SITE_LIST_ENTRIES; ++i)
        if (name_of(sites->sites[i]) == name) return i;
    return 0;
}

int find_by_code(const char* code, const site_setup* sites) {
    if (!sites || !code || !*code) return 0;
    // Unused entries are skipped explicitly, because a code left in an entry without a name could
    // still match.
    for (int i = 1; i < SITE_LIST_ENTRIES; ++i)
        if (in_use(sites->sites[i]) && code_of(sites->sites[i]) == code) return i;
    return 0;
}

// One buffer per lookup method, so a result from one stays intact when another is called, but the
// same method's next successful lookup overwrites it.
char g_code_from_name[k_code_width + 1];
char g_name_from_code[k_name_width + 1];
char g_name_from_number[k_name_width + 1];
char g_code_from_number[k_code_width + 1];
}  // namespace

// An unknown name gives index 0, so the answer is then the code stored in entry 0, not "XXX"; that
// text is returned only when there is no site table.
const char* site_code_from_name(const char* name, const site_setup* sites) {
    if (!sites) return k_no_code;
    return copy_code(g_code_from_name, sites->sites[find_by_name(name, sites)]);
}

std::int32_t site_number_from_name(const char* name, const site_setup* sites) { return find_by_name(name, sites); }

// Unlike the lookup by name, a code that is not found gives the fixed placeholder and does not
// fall back to entry 0.
const char* site_name_from_code(const char* code, const site_setup* sites) {
    const int i = find_by_code(code, sites);
    return i ? copy_name(g_name_from_code, sites->sites[i]) : k_no_name;
}

std::int32_t site_number_from_code(const char* code, const site_setup* sites) { return find_by_code(code, sites); }

const char* site_name_from_number(std::int32_t number, const site_setup* sites) {
    if (!sites || number < 0 || number >= SITE_LIST_ENTRIES || !in_use(sites->sites[number])) return k_no_name;
    return copy_name(g_name_from_number, sites->sites[number]);
}

const char* site_code_from_number(std::int32_t number, const site_setup* sites) {
    if (!sites || number < 0 || number >= SITE_LIST_ENTRIES) return k_no_code;
    // Entry 0 is exempt from the in-use test, so its code is returned even when it has no name, in
    // line with site_code_from_name. site_name_from_number makes no such exception.
    if (number > 0 && !in_use(sites->sites[number])) return k_no_code;
    return copy_code(g_code_from_number, sites->sites[number]);
}

// ---- product times and levels -----------------------------------------------------------

namespace {
// Offsets of product_configuration, product_end and product_hdr.
// Fields are read by offset through memcpy: callers hand over file images
// that need not be aligned.
namespace cfg {
constexpr std::size_t TYPE = offsetof(product_configuration, product_type);
constexpr std::size_t INGEST_TIME = offsetof(product_configuration, ingest_time);
constexpr std::size_t LEVEL_STEP = offsetof(product_configuration, level_step);
constexpr std::size_t X_SIZE = offsetof(product_configuration, x_size);
constexpr std::size_t Y_SIZE = offsetof(product_configuration, y_size);
constexpr std::size_t Z_SIZE = offsetof(product_configuration, z_size);
constexpr std::size_t DATA_TYPE = offsetof(product_configuration, data_type);
constexpr std::size_t PART = offsetof(product_configuration, part);
}  // namespace cfg
namespace hdr {
constexpr std::size_t CONFIGURATION = offsetof(product_hdr, config);
constexpr std::size_t END = offsetof(product_hdr, end);
// These offsets count from the start of the header: the position of the end part plus the place of
// the field within it.
constexpr std::size_t MINUTES_WEST = END + offsetof(product_end, minutes_west);
constexpr std::size_t MINUTES_UTC = END + offsetof(product_end, minutes_utc);
constexpr std::size_t ZONE_NAME = END + offsetof(product_end, zone_name);
constexpr std::size_t ZONE_NAME_SIZE = sizeof(product_end::zone_name);
}  // namespace hdr

using byte_fields::get;

// Lets callers compute in 64 bits and reach the nearest 32-bit limit instead of wrapping.
std::int32_t clamp32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The level nearest to height, 0..z-1; 0 without a usable step.
std::int64_t nearest_level(std::int64_t height, std::int64_t base, std::int64_t step, std::int64_t z) {
    if (z < 2 || step < 1) return 0;
    // Adding half a step turns the truncating division into rounding. With base 100 and step 50,
    // height 174 gives 99 / 50 = 1 and height 175 gives 100 / 50 = 2. Heights below the base end
    // up at level 0 through the clamp that follows.
    std::int64_t level = (height - base + step / 2) / step;
    if (level < 0) level = 0;
    if (level > z - 1) level = z - 1;
    return level;
}

// level * x * y * bytes, or -1 when it does not fit.
std::int64_t level_offset(std::int64_t level, std::int32_t x, std::int32_t y, std::int64_t bytes) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(level, static_cast<std::int64_t>(x), &r) || __builtin_mul_overflow(r, y, &r) ||
        __builtin_mul_overflow(r, bytes, &r))
        return -1;
    return r;
}
}  // namespace

// Answers seconds. part is read by byte offset and means something different for each type, so it
// must belong to a product of the given type; types without a case do not touch it.
std::int32_t product_time_span(product_type type, const void* part) {
    switch (type) {
    case PROD_RAINN: {
        std::int64_t s = std::int64_t{get<std::int16_t>(part, 10)} * 3600;
        const std::int32_t w = get<std::int32_t>(part, 24);
        if (w != 0 && w != 3600) s += get<std::int16_t>(part, 6);
        return clamp32(s);
    }
    case PROD_CATCH: {
        // The hour count is 32 bits wide here, so the product needs 64: 700000 hours are
        // 2520000000 seconds, above the 32-bit limit, and clamp32 brings them down to 2147483647.
        std::int64_t s = std::int64_t{get<std::int32_t>(part, 4)} * 3600;
        const std::int32_t w = get<std::int32_t>(part, 52);
        if (w != 0 && w <= 3600) s += static_cast<std::int16_t>(get<std::int32_t>(part, 44) & 0xFFFF);
        return clamp32(s);
    }
    case PROD_RAIN1: {
        const std::int16_t s = get<std::int16_t>(part, 6);
        // Values outside 61..3600 are replaced by a full hour, not moved to the nearer limit: 60
        // gives 3600, while 61 stays 61.
        return s >= 61 && s <= 3600 ? s : 3600;
    }
    default:
        return 3600;
    }
}

// Only CAPPI and NDOP can have several levels, and their count is held to 1..50, so the result can
// drive a loop even when the stored size is zero, negative or huge.
int product_level_count(const void* configuration) {
    const product_type type = get<std::uint16_t>(configuration, cfg::TYPE);
    if (type != PROD_CAPPI && type != PROD_NDOP) return 1;
    const std::int32_t z = get<std::int32_t>(configuration, cfg::Z_SIZE);
    return z < 1 ? 1 : (z > 50 ? 50 : z);
}

// Answers the height of the level nearest to position[3], not the level number; position must
// therefore hold at least four values. For CAPPI with base 500, step 1000 and several levels,
// height 1600 gives level 1 and the answer 1500. The offset is the byte distance to that level's
// data, so 200 by 200 one-byte pixels give 40000.
std::int32_t product_level_for_height(const void* configuration, const std::int32_t* position,
                                      std::int64_t* offset) {
    const product_type type = get<std::uint16_t>(configuration, cfg::TYPE);
    const unsigned char* part = static_cast<const unsigned char*>(configuration) + cfg::PART;
    const std::int64_t height = position[3];
    const std::int32_t step = get<std::int32_t>(configuration, cfg::LEVEL_STEP);
    const std::int32_t x = get<std::int32_t>(configuration, cfg::X_SIZE);
    const std::int32_t y = get<std::int32_t>(configuration, cfg::Y_SIZE);
    const std::int32_t z = get<std::int32_t>(configuration, cfg::Z_SIZE);
    std::int64_t off = 0;
    std::int64_t answer = 0;
    switch (type) {
    case PROD_CAPPI: {
        const std::int32_t base = get<std::int32_t>(part, 4);
        const std::int64_t level = nearest_level(height, base, step, z);
        answer = base + std::int64_t{step} * level;
        const auto dt = static_cast<data_type>(static_cast<std::uint16_t>(get<std::int16_t>(configuration, cfg::DATA_TYPE)));
        off = level_offset(level, x, y, type_bits(dt) / 8);
        break;
    }
    case PROD_NDOP: {
        const std::int32_t base = get<std::int32_t>(part, 52);
        const std::int64_t level = nearest_level(height, base, step, z);
        answer = base + std::int64_t{step} * level;
        // NDOP pixels take a fixed 12 bytes, whatever data type the configuration names.
        off = level_offset(level, x, y, 12);
        break;
    }
    case PROD_SRI:
        // A single surface with no levels to choose from: the stored value is scaled by 100 and
        // the offset stays 0.
        answer = std::int64_t{get<std::int16_t>(part, 16)} * 100;
        break;
    default:
        break;
    }
    if (offset) *offset = off;
    return clamp32(answer);
}

// Shifts the time only when conversion is asked for and the source is not already in the wanted
// zone; otherwise destination is a plain copy and minutes is 0. minutes receives the amount added
// to the source. With minutes_west 300 and daylight saving, 14:00 local becomes 18:00 UTC by +240,
// and the way back adds -240. Source and destination may be the same object.
void product_time_zone_adjust(ymds_time* destination, std::int32_t* minutes, std::uint32_t flags,
                              const ymds_time* source, std::int32_t minutes_west) {
    *destination = *source;
    std::int32_t m = 0;
    const bool convert = (flags & ZONE_CONVERT) != 0;
    const bool utc = (source->imills & YMDS_UTC) != 0;
    if (convert && (flags & ZONE_TO_UTC) && !utc) {
        m = minutes_west;
        // Daylight time is an hour ahead of standard time and so an hour closer to UTC for a
        // western zone. The flag is then cleared, since UTC has no daylight saving.
        if (destination->imills & YMDS_DST) {
            m -= 60;
            destination->imills &= static_cast<std::uint16_t>(~YMDS_DST);
        }
        // Marked UTC first, so the shift is plain calendar arithmetic.
        destination->imills |= YMDS_UTC;
        ymds_shift(m * 60, destination);
    } else if (convert && !(flags & ZONE_TO_UTC) && utc) {
        m = -minutes_west;
        // The way back tests a different bit: YMDS_ZONE_DST says that the zone observes daylight
        // time at that moment, while YMDS_DST marks the time itself as daylight time and is set
        // here.
        if (source->imills & YMDS_ZONE_DST) {
            m = 60 - minutes_west;
            destination->imills |= YMDS_DST;
        }
        ymds_shift(m * 60, destination);  // still marked UTC here: calendar arithmetic
        destination->imills &= static_cast<std::uint16_t>(~YMDS_UTC);
    }
    if (minutes) *minutes = m;
}

// Takes time, zone name and both zone offsets out of a raw header, converts as flags ask and
// writes the matching zone label. Conversion to UTC uses the minutes_utc field and conversion to
// local time uses minutes_west, so the two directions can differ for the same header.
void product_hdr_time(ymds_time* destination, char* label, std::int32_t* minutes, std::uint32_t flags,
                      const void* header) {
    const ymds_time source = get<ymds_time>(header, hdr::CONFIGURATION + cfg::INGEST_TIME);
    const std::int32_t west = get<std::int16_t>(header, hdr::MINUTES_WEST);
    const std::int32_t from_utc = get<std::int16_t>(header, hdr::MINUTES_UTC);
    char zone[hdr::ZONE_NAME_SIZE + 1];
    std::memcpy(zone, static_cast<const unsigned char*>(header) + hdr::ZONE_NAME, hdr::ZONE_NAME_SIZE);
    // The zone name may fill its field completely, so the copy gets its own terminator before it
    // is used as a string.
    zone[hdr::ZONE_NAME_SIZE] = '\0';

    char scratch[ZONE_TEXT_SIZE];
    // zone_text is called on every path, so a null label is replaced by a local buffer. A label
    // passed in takes its place and should offer the same ZONE_TEXT_SIZE bytes.
    char* out = label ? label : scratch;
    if (!(flags & ZONE_CONVERT)) {
        *destination = source;
        if (minutes) *minutes = 0;
        zone_text(out, zone, from_utc, source.imills);
        return;
    }
    if (flags & ZONE_TO_UTC) {
        product_time_zone_adjust(destination, minutes, flags, &source, from_utc);
        zone_text(out, zone, from_utc, YMDS_UTC);
        return;
    }
    if (source.imills & YMDS_UTC) {
        product_time_zone_adjust(destination, minutes, flags, &source, west);
        // Uses the flags of the converted time, not of the source, so the label reflects the
        // daylight saving bit that the conversion may just have set.
        zone_text(out, zone, west, destination->imills);
    } else {
        *destination = source;
        if (minutes) *minutes = 0;
        zone_text(out, zone, from_utc, source.imills);
    }
}

// Source words 1..5 go to destination words 5..9, and words 1..4 are left as they were. The arrays
// must not be the same one: the first pass writes word 5, which the last pass still has to read.
// words_gather6 is the inverse.
void words_scatter6(std::uint32_t* destination, const std::uint32_t* source) {
    destination[0] = source[0];
    for (int i = 1; i < 6; ++i) destination[4 + i] = source[i];
}

void words_gather6(std::uint32_t* destination, const std::uint32_t* source) {
    destination[0] = source[0];
    for (int i = 1; i < 6; ++i) destination[i] = source[4 + i];
}

// Pads the number to two digits, so 7 comes out as "07" directly followed by the type name. The
// buffer is static: use or copy the text before the next call.
const char* number_and_type_name(data_type type, int number) {
    static char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%2.2d%s", number, type_short_name(type));
    return buffer;
}

const char* data_mask_names(const dsp_data_mask* mask) {
    static char buffer[256];
    std::size_t n = 0;
    // Works on a copy because the mask is reduced to its two-byte types, while the loop below
    // still needs the full one.
    dsp_data_mask wide = *mask;
    dsp_mask_and(&wide, &DSP_MASK_2BYTE_PRESET);
    if (!dsp_mask_is_empty(&wide)) buffer[n++] = '2';
    bool first = true;
    for (int i = 0;; ++i) {
        const int t = type_by_index(i);
        if (t < 0) break;
        const int partner = type_partner(static_cast<data_type>(t));
        // A type also counts as present when only its partner is in the mask, so the name alone
        // does not tell which of the two was set. A negative partner means there is none and must
        // not reach the cast.
        const bool member = dsp_mask_test(mask, static_cast<std::uint32_t>(t)) ||
                            (partner >= 0 && dsp_mask_test(mask, static_cast<std::uint32_t>(partner)));
        if (!member) continue;
        const char* a = type_abbrev(static_cast<data_type>(t));
        const std::size_t len = std::strlen(a);
        // The 2 covers the separating blank and the final NUL. If space runs out, the list ends
        // after the last whole name.
        if (n + len + 2 > sizeof buffer) break;  // 33 abbreviations of at most 4 fit
        // No blank precedes the first name, so a leading '2' stands directly against it.
        if (!first) buffer[n++] = ' ';
        std::memcpy(buffer + n, a, len);
        n += len;
        first = false;
    }
    buffer[n] = '\0';
    return buffer;
}
