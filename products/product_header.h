// The raw binary header of one product file and its bridge to section 0's
// property keys.
//
// ProductHeader owns the header bytes (640, 1664 or 12288 by product type,
// host byte order) and reads and writes the facts the product container
// shows as properties: type, names, data type, grid, times, accumulation
// span, elevation angle and, in header_geography.cpp, the geography.
// headerToProperties and propertiesToHeader are the only bridges between
// the two views. Every path that sets the product type grows the buffer to
// that type's header size, so size() never exceeds the bytes held.
//
// Plain objects of one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "products/property_keys.h"

namespace zhk::nalo {

// ---- the product type table -------------------------------------------------

struct ProductTypeRow {
    std::uint16_t number;
    const char* name;
    int kind;     // 1, 2, 5, 6 map-referenced; 2, 3, 4 carry a grid size
    bool scalar;
};

inline constexpr ProductTypeRow PRODUCT_TYPE_TABLE[] = {
    {1, "PPI", 2, true},      {2, "RHI", 3, true},     {3, "CAPPI", 2, true},  {4, "XSECT", 3, true},
    {5, "TOPS", 2, true},     {6, "TRACK", 6, false},  {7, "RAIN1", 2, true},  {8, "RAINN", 2, true},
    {9, "VVP", 8, false},     {10, "VIL", 2, true},    {11, "SHEAR", 2, true}, {12, "WARN", 6, false},
    {13, "CATCH", 6, false},  {14, "RTI", 4, true},    {15, "RAW", 0, false},  {16, "MAX", 2, true},
    {17, "USER", 2, true},    {18, "VUSER", 3, true},  {19, "OTHER", 8, false}, {20, "STAT", 7, false},
    {21, "SLINE", 6, false},  {22, "WIND", 1, false},  {23, "BEAM", 4, true},  {24, "TEXT", 7, false},
    {25, "FCAST", 2, false},  {26, "NDOP", 2, false},  {27, "IMAGE", 4, false}, {28, "COMP", 9, false},
    {29, "TDWR", 6, false},   {30, "GAGE", 5, false},  {31, "DWELL", 2, true}, {32, "SRI", 2, true},
    {33, "BASE", 2, true},    {34, "HMAX", 2, true},   {35, "VAD", 8, false},  {36, "THICK", 2, true},
    {37, "SAT", 2, true},     {38, "LAYER", 2, true},  {39, "SWS", 5, false},  {40, "MLHGT", 2, true},
    {0, "NONE", 9, false},
};
static_assert(std::size(PRODUCT_TYPE_TABLE) == 41);

// The row of the number or the name; the "NONE" row when none has it.
const ProductTypeRow& productTypeRow(unsigned number);
const ProductTypeRow& productTypeRow(std::string_view name);

// ---- the data type table ----------------------------------------------------

struct DataTypeRow {
    std::uint16_t number;
    int bits;
    const char* name;
    const char* units;
    const char* storage;
};

#define NALO_DT8(n, name, units) {n, 8, name, units, "unit8_t"}
#define NALO_DT16(n, name, units) {n, 16, name, units, "unit16_t"}
inline constexpr DataTypeRow DATA_TYPE_TABLE[] = {
    {31, 32, "Float", "none", "float"},
    NALO_DT16(44, "Axis", "deg"),
    NALO_DT8(35, "Shear", "m/s/km"),
    NALO_DT16(40, "Deform", "10**-4"),
    NALO_DT16(36, "Diverg", "10**-4"),
    NALO_DT16(37, "Rain", "mm"),
    NALO_DT16(43, "Direct", "deg"),
    NALO_DT8(67, "Albedo", "%"), NALO_DT16(68, "Albedo", "%"),
    NALO_DT16(59, "Temp", "C\xc2\xb0"),
    NALO_DT16(70, "Turb", "cm^(2/3)/s"),
    NALO_DT16(54, "User", ""), NALO_DT8(38, "User", ""),
    NALO_DT8(39, "Other", ""),
    NALO_DT8(6, "OldR", "?"),
    NALO_DT8(29, "Flags", "Bit"), NALO_DT16(30, "Flags", "Bit"),
    NALO_DT8(65, "SNR", "dB"), NALO_DT16(66, "SNR", "dB"),
    NALO_DT8(77, "LOG", "dB"), NALO_DT16(78, "LOG", "dB"),
    NALO_DT8(79, "CSR", "dB"), NALO_DT16(80, "CSR", "dB"),
    NALO_DT8(83, "Ah", "dB"), NALO_DT16(84, "Ah", "dB"),
    NALO_DT8(85, "Av", "dB"), NALO_DT16(86, "Av", "dB"),
    NALO_DT8(87, "Azdr", "dB"), NALO_DT16(88, "Azdr", "dB"),
    NALO_DT8(1, "T", "dBZ"), NALO_DT16(8, "T", "dBZ"),
    NALO_DT8(61, "Tv", "dBZ"), NALO_DT16(62, "Tv", "dBZ"),
    NALO_DT8(71, "Te", "dBZ"), NALO_DT16(72, "Te", "dBZ"),
    NALO_DT8(2, "Z", "dBZ"), NALO_DT16(9, "Z", "dBZ"),
    NALO_DT8(7, "Zc", "dBZ"), NALO_DT16(21, "Zc", "dBZ"),
    NALO_DT8(63, "Zv", "dBZ"), NALO_DT16(64, "Zv", "dBZ"),
    NALO_DT8(73, "Ze", "dBZ"), NALO_DT16(74, "Ze", "dBZ"),
    NALO_DT8(3, "V", "m/s"), NALO_DT16(10, "V", "m/s"),
    NALO_DT8(17, "Vc", "m/s"), NALO_DT16(22, "Vc", "m/s"),
    NALO_DT8(4, "W", "m/s"), NALO_DT16(11, "W", "m/s"),
    NALO_DT8(5, "ZDR", "dB"), NALO_DT16(12, "ZDR", "dB"),
    NALO_DT8(57, "ZDRc", "dB"), NALO_DT16(58, "ZDRc", "dB"),
    NALO_DT8(14, "KDP", "deg/km"), NALO_DT16(15, "KDP", "deg/km"),
    NALO_DT8(16, "PhiDP", "deg"), NALO_DT16(24, "PhiDP", "deg"),
    NALO_DT8(50, "PhiH", "deg"), NALO_DT16(51, "PhiH", "deg"),
    NALO_DT8(52, "PhiV", "deg"), NALO_DT16(53, "PhiV", "deg"),
    NALO_DT8(19, "RhoHV", ""), NALO_DT16(20, "RhoHV", ""),
    NALO_DT8(46, "RhoH", ""), NALO_DT16(47, "RhoH", ""),
    NALO_DT8(48, "RhoV", ""), NALO_DT16(49, "RhoV", ""),
    NALO_DT8(81, "XCOR", ""), NALO_DT16(82, "XCOR", ""),
    NALO_DT8(25, "LDRH", "dB"), NALO_DT16(26, "LDRH", "dB"),
    NALO_DT8(27, "LDRV", "dB"), NALO_DT16(28, "LDRV", "dB"),
    NALO_DT16(13, "R", "mm/h"),
    NALO_DT8(18, "SQI", ""), NALO_DT16(23, "SQI", ""),
    NALO_DT8(75, "PMI", ""), NALO_DT16(76, "PMI", ""),
    NALO_DT16(45, "Time", "min"),
    {32, 8, "Height", "km", "uint8_t"},
    NALO_DT16(33, "VIL", "mm"),
    NALO_DT16(69, "VILDen", "mm/km"),
    NALO_DT16(60, "VIR", "dBZ km"),
    NALO_DT16(41, "VertV", "m/s"),
    NALO_DT16(42, "HorizV", "m/s"),
    NALO_DT8(55, "HClass", ""), NALO_DT16(56, "HClass", ""),
    {0, 0, "Xhdr", "???", "none"},
    {34, 0, "Null", "???", "none"},
};
#undef NALO_DT8
#undef NALO_DT16
static_assert(std::size(DATA_TYPE_TABLE) == 89);

inline constexpr std::uint16_t NULL_DATA_TYPE = 34;

// The first row of the number; the "Null" row when none has it.
const DataTypeRow& dataTypeRow(unsigned number);
// The row of setDataType: name and bits, else the last row of the name,
// else "Null".
const DataTypeRow& dataTypeRow(std::string_view name, int bits);

// ---- the header -------------------------------------------------------------

struct HeaderTime {
    std::uint32_t year, month, day, hour, minute, second;
    bool operator==(const HeaderTime&) const = default;
};

class ProductHeader {
public:
    static constexpr std::size_t BASE_SIZE = 640;
    static constexpr std::size_t PROTECT_SIZE = 1664;
    static constexpr std::size_t RAW_SIZE = 12288;
    // Header size of a product type number.
    static std::size_t sizeForType(unsigned type);

    ProductHeader();

    void setDefault();  // the default 640 bytes into the buffer
    void reset();       // a fresh default header
    std::size_t size() const;

    // Reads a whole header; a stream that ends before it is left failed.
    std::istream& read(std::istream& in);
    void write(std::ostream& out) const;
    // With fewer than 640 bytes nothing happens; bytes a longer header
    // needs beyond those given are zero.
    void set(const void* buffer, std::uint64_t count);

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }

    std::uint32_t totalSize() const;
    void setTotalSize(std::uint32_t size);
    std::uint32_t extensionOffset() const;
    void setExtensionOffset(std::uint32_t offset);

    std::uint16_t productType() const;
    std::string productTypeName() const;
    void setProductType(const std::string& name);
    void setProductTypeNumber(std::uint16_t number);
    bool isScalar() const;
    bool isGeoReferenced() const;
    bool isRaw() const;
    int kind() const;

    std::string configName() const;
    void setConfigName(const std::string& name);
    std::string hardwareName() const;
    void setHardwareName(const std::string& name);
    std::string siteName() const;
    void setSiteName(const std::string& name);

    // (storage text, bits, number) of the header's data type row.
    std::tuple<std::string, int, int> dataStorageInfo() const;
    std::pair<std::string, std::string> dataTypeNameUnits() const;
    void setDataType(const std::string& name, int bits);

    std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> dimensions() const;
    void setDimensions(std::uint32_t x, std::uint32_t y, std::uint32_t z);

    HeaderTime ingestTime() const;
    void setIngestTime(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                       std::uint32_t minute, std::uint32_t second);
    HeaderTime analysisTime() const;
    void setAnalysisTime(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                         std::uint32_t minute, std::uint32_t second);

    double constantAngle() const;  // PPI only, else NaN
    void setConstantAngle(double degrees);
    double timeSpanMinutes() const;  // RAIN1, RAINN, CATCH only, else NaN
    void setTimeSpanMinutes(double minutes);
    std::uint64_t uncompressedSize() const;  // SWS only, else 0
    void setUncompressedSize(std::uint64_t size);
    void setFixedNyquist(double metres_per_second);

    void writeGeography(PropertyTree& tree) const;
    void readGeography(const PropertyTree& tree);

    // Fields by offset; the buffer always holds at least BASE_SIZE bytes.
    template <class T>
    T field(std::size_t offset) const;
    template <class T>
    void setField(std::size_t offset, T value);

private:
    void fit();  // grow the buffer to size()
    std::string name(std::size_t offset, std::size_t width) const;
    void setName(std::size_t offset, std::size_t width, const std::string& text);
    HeaderTime time(std::size_t offset) const;
    void setTime(std::size_t offset, std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                 std::uint32_t minute, std::uint32_t second);

    std::vector<unsigned char> bytes_;
};

// Header offsets used by the views.
namespace header_offset {
inline constexpr std::size_t TOTAL_SIZE = 4;
inline constexpr std::size_t PRODUCT_TYPE = 24;
inline constexpr std::size_t ANALYSIS_TIME = 32;
inline constexpr std::size_t INGEST_TIME = 44;
inline constexpr std::size_t CONFIG_NAME = 74;
inline constexpr std::size_t SECOND_NAME = 86;
inline constexpr std::size_t GRID_X = 112;
inline constexpr std::size_t GRID_Y = 116;
inline constexpr std::size_t GRID_Z = 120;
inline constexpr std::size_t DATA_TYPE = 142;
inline constexpr std::size_t PROJECTION = 158;
inline constexpr std::size_t ELEVATION = 176;
inline constexpr std::size_t SPAN_180 = 180;
inline constexpr std::size_t SPAN_182 = 182;
inline constexpr std::size_t SPAN_186 = 186;
inline constexpr std::size_t SPAN_220 = 220;
inline constexpr std::size_t END_NAME = 332;
inline constexpr std::size_t RELEASE = 348;
inline constexpr std::size_t RELEASE2 = 356;
inline constexpr std::size_t HARDWARE_NAME = 406;
inline constexpr std::size_t SITE_NAME = 422;
inline constexpr std::size_t GROUND_HEIGHT = 448;
inline constexpr std::size_t TOWER_HEIGHT = 450;
inline constexpr std::size_t PRF = 452;
inline constexpr std::size_t DUAL_PRF = 462;
inline constexpr std::size_t TEXT_466 = 466;
inline constexpr std::size_t WAVELENGTH = 480;
inline constexpr std::size_t WORD_502 = 502;
inline constexpr std::size_t POLARIZATION = 504;
inline constexpr std::size_t EARTH_RADIUS = 552;
inline constexpr std::size_t INVERSE_FLATTENING = 556;
inline constexpr std::size_t EXTENSION_OFFSET = 632;
}  // namespace header_offset

// Section 0's keys from the header, and the header from a tree. Keys not
// named are left as they are.
void headerToProperties(PropertyTree& tree, const ProductHeader& header);
void propertiesToHeader(ProductHeader& header, const PropertyTree& tree);

}  // namespace zhk::nalo
