// The product header view and its two mappings to section 0's keys (see
// product_header.h). Fields are read and written by offset with memcpy, so
// no field is ever read outside the buffer or through a misaligned pointer.
#include "products/product_header.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

#include "products/header_rounding.h"
#include "services/angles.h"
#include "services/data_types.h"
#include "services/strings.h"

namespace zhk::nalo {

namespace off = header_offset;

// An unknown number answers the table's last row, so callers get a usable reference and need no
// null check. The last row must therefore stay the one for unknown types.
const ProductTypeRow& productTypeRow(unsigned number) {
    for (const ProductTypeRow& row : PRODUCT_TYPE_TABLE)
        if (row.number == number) return row;
    return PRODUCT_TYPE_TABLE[std::size(PRODUCT_TYPE_TABLE) - 1];
}

// The match is exact, including case, and the first row of that name wins. An unknown name answers
// the last row, as for numbers.
const ProductTypeRow& productTypeRow(std::string_view name) {
    for (const ProductTypeRow& row : PRODUCT_TYPE_TABLE)
        if (name == row.name) return row;
    return PRODUCT_TYPE_TABLE[std::size(PRODUCT_TYPE_TABLE) - 1];
}

namespace {

// Finds the row for "no data type" by its number; the table's last row stands in if there is none.
const DataTypeRow& nullRow() {
    for (const DataTypeRow& row : DATA_TYPE_TABLE)
        if (row.number == NULL_DATA_TYPE) return row;
    return DATA_TYPE_TABLE[std::size(DATA_TYPE_TABLE) - 1];
}

}  // namespace

// The null row ends the search, so a row placed after it in the table cannot be found by number.
const DataTypeRow& dataTypeRow(unsigned number) {
    for (const DataTypeRow& row : DATA_TYPE_TABLE) {
        if (row.number == number) return row;
        if (row.number == NULL_DATA_TYPE) break;
    }
    return nullRow();
}

// A row with both the name and the width is preferred. Failing that, the last row of that name is
// used: if a name existed with 8 and then 16 bits, asking for 32 would give the 16-bit row. An
// unknown name gives the null row.
const DataTypeRow& dataTypeRow(std::string_view name, int bits) {
    const DataTypeRow* last_of_name = nullptr;
    for (const DataTypeRow& row : DATA_TYPE_TABLE) {
        if (name == row.name) {
            if (row.bits == bits) return row;
            last_of_name = &row;
        }
        if (row.number == NULL_DATA_TYPE) break;
    }
    return last_of_name != nullptr ? *last_of_name : nullRow();
}

// ---- the buffer --------------------------------------------------------------

std::size_t ProductHeader::sizeForType(unsigned type) {
    // The type alone fixes the header length. Each type that needs more than the base size must be
    // listed here, because read, set, write and fit all rely on this answer.
    switch (type) {
    case 6:
    case 12:
    case 21:
    case 29:
        return PROTECT_SIZE;
    case 15:
        return RAW_SIZE;
    default:
        return BASE_SIZE;
    }
}

// Starts with a default header of the base size, so the name and field accessors have a buffer to
// work on from the beginning.
ProductHeader::ProductHeader() { reset(); }

template <class T>
T ProductHeader::field(std::size_t offset) const {
    // A field that does not lie wholly inside the buffer reads as zero. This is how a
    // type-dependent field beyond a short header behaves.
    T value{};
    if (offset + sizeof(T) <= bytes_.size()) std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
}

template <class T>
void ProductHeader::setField(std::size_t offset, T value) {
    // A write that would pass the end of the buffer is dropped without notice; grow the buffer
    // with fit first if the field lies in a longer header.
    if (offset + sizeof(T) <= bytes_.size()) std::memcpy(bytes_.data() + offset, &value, sizeof(T));
}

// The two templates are defined in this source file, so other sources can link only against the
// types instantiated here. A new field type needs a line for reading and one for writing.
template std::uint8_t ProductHeader::field<std::uint8_t>(std::size_t) const;
template std::int16_t ProductHeader::field<std::int16_t>(std::size_t) const;
template std::uint16_t ProductHeader::field<std::uint16_t>(std::size_t) const;
template std::int32_t ProductHeader::field<std::int32_t>(std::size_t) const;
template std::uint32_t ProductHeader::field<std::uint32_t>(std::size_t) const;
template void ProductHeader::setField<std::uint8_t>(std::size_t, std::uint8_t);
template void ProductHeader::setField<std::int16_t>(std::size_t, std::int16_t);
template void ProductHeader::setField<std::uint16_t>(std::size_t, std::uint16_t);
template void ProductHeader::setField<std::int32_t>(std::size_t, std::int32_t);
template void ProductHeader::setField<std::uint32_t>(std::size_t, std::uint32_t);

void ProductHeader::setDefault() {
    // Replaces the whole buffer, which also cuts a longer header back to the base size. Fields not
    // set below stay zero.
    bytes_.assign(BASE_SIZE, 0);
    setField<std::int16_t>(0, 27);
    setField<std::int16_t>(2, 8);
    setField<std::int32_t>(4, 640);
    setField<std::int16_t>(10, 1);
    setField<std::int16_t>(12, 26);
    setField<std::int16_t>(14, 6);
    setField<std::int32_t>(16, 320);
    setField<std::int16_t>(22, 1);
    // The widths must agree with the accessors: 12 bytes for configuration names and 16 for site
    // and hardware names.
    pad_copy(reinterpret_cast<char*>(bytes_.data() + off::CONFIG_NAME), "DEFAULT", 12);
    pad_copy(reinterpret_cast<char*>(bytes_.data() + off::SECOND_NAME), "DEFAULT", 12);
    pad_copy(reinterpret_cast<char*>(bytes_.data() + off::END_NAME), "Unknown", 16);
    pad_copy(reinterpret_cast<char*>(bytes_.data() + off::HARDWARE_NAME), "Unknown", 16);
    pad_copy(reinterpret_cast<char*>(bytes_.data() + off::SITE_NAME), "Unknown", 16);
    // Only the three characters are copied; the zeros from the assignment above terminate the
    // text.
    std::memcpy(bytes_.data() + off::RELEASE, "9.0", 3);
    std::memcpy(bytes_.data() + off::RELEASE2, "9.0", 3);
    setField<std::uint32_t>(off::PRF, 500);
    std::memset(bytes_.data() + off::TEXT_466, ' ', 12);
    setField<std::uint32_t>(off::WAVELENGTH, 500);
    setField<std::uint16_t>(off::WORD_502, 1);
}

void ProductHeader::reset() { setDefault(); }

// The length that belongs to the current type, not the length of the buffer, which may be longer
// after a change of type.
std::size_t ProductHeader::size() const { return bytes_.empty() ? 0 : sizeForType(productType()); }

// Grows with zeros but does not shrink. After a change from type 15 to a shorter type the old tail
// stays in memory, though write leaves it out, and it reappears if the type is changed back.
void ProductHeader::fit() {
    if (bytes_.size() < size()) bytes_.resize(size(), 0);
}

std::istream& ProductHeader::read(std::istream& in) {
    // Brings the buffer back to the base size, so nothing of a longer header read earlier remains
    // behind the new one.
    reset();
    in.read(reinterpret_cast<char*>(bytes_.data()), BASE_SIZE);
    // A short read is reported through the stream's failbit, so the caller must test the stream
    // before using the header.
    if (in.gcount() != static_cast<std::streamsize>(BASE_SIZE)) {
        in.setstate(std::ios::failbit);
        return in;
    }
    // The type lies in the base part, so the full length is known only once that part has been
    // read. The rest is then read in a second step.
    const std::size_t full = size();
    if (full > BASE_SIZE) {
        bytes_.resize(full, 0);
        const auto rest = static_cast<std::streamsize>(full - BASE_SIZE);
        in.read(reinterpret_cast<char*>(bytes_.data() + BASE_SIZE), rest);
        if (in.gcount() != rest) in.setstate(std::ios::failbit);
    }
    return in;
}

void ProductHeader::write(std::ostream& out) const {
    // The buffer always holds size() bytes (every type change grows it).
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(size()));
}

void ProductHeader::set(const void* buffer, std::uint64_t count) {
    // A null or too short buffer is ignored and the present header stays as it was; the caller
    // gets no sign of it.
    if (buffer == nullptr || count < BASE_SIZE) return;
    const auto* in = static_cast<const unsigned char*>(buffer);
    bytes_.assign(in, in + BASE_SIZE);
    const std::size_t full = size();
    if (full > BASE_SIZE) {
        bytes_.resize(full, 0);
        // The tail may be incomplete: missing bytes keep the zeros from resize, and bytes beyond
        // the full length are ignored. The count is at least BASE_SIZE here, so the subtraction
        // cannot wrap.
        const std::uint64_t more = std::min<std::uint64_t>(count, full) - BASE_SIZE;
        std::memcpy(bytes_.data() + BASE_SIZE, in + BASE_SIZE, more);
    }
}

std::uint32_t ProductHeader::totalSize() const { return field<std::uint32_t>(off::TOTAL_SIZE); }
void ProductHeader::setTotalSize(std::uint32_t size) { setField(off::TOTAL_SIZE, size); }
std::uint32_t ProductHeader::extensionOffset() const { return field<std::uint32_t>(off::EXTENSION_OFFSET); }
void ProductHeader::setExtensionOffset(std::uint32_t offset) { setField(off::EXTENSION_OFFSET, offset); }

// ---- type --------------------------------------------------------------------

std::uint16_t ProductHeader::productType() const { return field<std::uint16_t>(off::PRODUCT_TYPE); }
// A number not in the table stays in the buffer as it is; only the name shown comes from the last
// row.
std::string ProductHeader::productTypeName() const { return productTypeRow(productType()).name; }

// Goes through the table, so an unknown name stores the number of the last row instead of leaving
// the old type.
void ProductHeader::setProductType(const std::string& name) { setProductTypeNumber(productTypeRow(name).number); }

// The number must be stored before fit, because fit works out the needed length from the type
// field.
void ProductHeader::setProductTypeNumber(std::uint16_t number) {
    setField(off::PRODUCT_TYPE, number);
    fit();
}

int ProductHeader::kind() const { return productTypeRow(productType()).kind; }
bool ProductHeader::isScalar() const { return productTypeRow(productType()).scalar; }
bool ProductHeader::isGeoReferenced() const {
    const int k = kind();
    return k == 1 || k == 2 || k == 5 || k == 6;
}
bool ProductHeader::isRaw() const { return productType() == 15; }

// ---- names -------------------------------------------------------------------

std::string ProductHeader::name(std::size_t offset, std::size_t width) const {
    // The offset is not checked here, so offset plus width must lie within the base header, which
    // the buffer holds for each type. Text ends at the first NUL or at the field's width, then
    // trailing blanks go: an all-blank field gives an empty string.
    const char* at = reinterpret_cast<const char*>(bytes_.data() + offset);
    std::size_t n = 0;
    while (n < width && at[n] != '\0') ++n;  // a full field has no NUL
    while (n > 0 && at[n - 1] == ' ') --n;
    return std::string(at, n);
}

void ProductHeader::setName(std::size_t offset, std::size_t width, const std::string& text) {
    pad_copy(reinterpret_cast<char*>(bytes_.data() + offset), text.c_str(), static_cast<int>(width));
}

std::string ProductHeader::configName() const { return name(off::CONFIG_NAME, 12); }
void ProductHeader::setConfigName(const std::string& n) { setName(off::CONFIG_NAME, 12, n); }
std::string ProductHeader::hardwareName() const { return name(off::HARDWARE_NAME, 16); }
void ProductHeader::setHardwareName(const std::string& n) { setName(off::HARDWARE_NAME, 16, n); }
std::string ProductHeader::siteName() const { return name(off::SITE_NAME, 16); }
void ProductHeader::setSiteName(const std::string& n) { setName(off::SITE_NAME, 16, n); }

// ---- data type and grid ------------------------------------------------------------

std::tuple<std::string, int, int> ProductHeader::dataStorageInfo() const {
    // The number returned is the table row's, not the raw field: a code the table lacks is
    // reported as the null type.
    const DataTypeRow& row = dataTypeRow(field<std::uint16_t>(off::DATA_TYPE));
    return {row.storage, row.bits, row.number};
}

std::pair<std::string, std::string> ProductHeader::dataTypeNameUnits() const {
    const DataTypeRow& row = dataTypeRow(field<std::uint16_t>(off::DATA_TYPE));
    return {row.name, row.units};
}

// The width is a preference, not a condition. A name without a row of that width gets another row
// of the same name, and an unknown name stores the null type's code.
void ProductHeader::setDataType(const std::string& n, int bits) {
    setField<std::uint16_t>(off::DATA_TYPE, dataTypeRow(n, bits).number);
}

std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> ProductHeader::dimensions() const {
    return {field<std::uint32_t>(off::GRID_X), field<std::uint32_t>(off::GRID_Y), field<std::uint32_t>(off::GRID_Z)};
}

void ProductHeader::setDimensions(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    setField(off::GRID_X, x);
    setField(off::GRID_Y, y);
    setField(off::GRID_Z, z);
}

// ---- times -------------------------------------------------------------------

HeaderTime ProductHeader::time(std::size_t offset) const {
    // The first word counts seconds since midnight: 45296 gives 12:34:56. Nothing is range
    // checked, so a damaged header can yield an hour above 23.
    const std::uint32_t s = field<std::uint32_t>(offset);
    return {field<std::uint16_t>(offset + 6), field<std::uint16_t>(offset + 8), field<std::uint16_t>(offset + 10),
            s / 3600, (s / 60) % 60, s % 60};
}

// The reverse of time: 12:34:56 becomes 56 + (34 + 12 * 60) * 60 = 45296.
void ProductHeader::setTime(std::size_t offset, std::uint32_t year, std::uint32_t month, std::uint32_t day,
                            std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
    // The milliseconds-and-flags word at offset + 4 keeps its value.
    setField<std::uint32_t>(offset, second + (minute + hour * 60) * 60);
    // Year, month and day keep only their low 16 bits.
    setField<std::uint16_t>(offset + 6, static_cast<std::uint16_t>(year));
    setField<std::uint16_t>(offset + 8, static_cast<std::uint16_t>(month));
    setField<std::uint16_t>(offset + 10, static_cast<std::uint16_t>(day));
}

HeaderTime ProductHeader::ingestTime() const { return time(off::INGEST_TIME); }
void ProductHeader::setIngestTime(std::uint32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h,
                                  std::uint32_t mi, std::uint32_t s) {
    setTime(off::INGEST_TIME, y, mo, d, h, mi, s);
}
HeaderTime ProductHeader::analysisTime() const { return time(off::ANALYSIS_TIME); }
void ProductHeader::setAnalysisTime(std::uint32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h,
                                    std::uint32_t mi, std::uint32_t s) {
    setTime(off::ANALYSIS_TIME, y, mo, d, h, mi, s);
}

// ---- type-dependent fields -------------------------------------------------------

double ProductHeader::constantAngle() const {
    // NaN says that the type has no such angle, since zero is a real elevation. headerToProperties
    // leaves the key out in that case.
    if (productType() != 1) return std::numeric_limits<double>::quiet_NaN();
    return bam16_to_deg_elev(field<std::uint16_t>(off::ELEVATION));
}

void ProductHeader::setConstantAngle(double degrees) {
    // Other types are left untouched, so the type must be set before the angle.
    if (productType() != 1) return;
    // The mask keeps the low 16 bits, which stores a negative angle in wrapped form: -182 becomes
    // 65354.
    setField<std::uint16_t>(off::ELEVATION, static_cast<std::uint16_t>(deg_to_bam16(degrees) & 0xFFFF));
}

double ProductHeader::timeSpanMinutes() const {
    switch (productType()) {
    case 7: {
        // Type 7 keeps plain seconds, and zero stands for a full hour, so an unset field reads as
        // 60 minutes.
        std::uint32_t s = field<std::uint16_t>(off::SPAN_182);
        if (s == 0) s = 3600;
        return s / 60.0;
    }
    case 8:
        // Type 8 keeps whole hours and the remaining seconds in two fields: 2 hours and 1800
        // seconds read as 150 minutes.
        return (field<std::uint16_t>(off::SPAN_186) * 3600.0 + field<std::uint16_t>(off::SPAN_182)) / 60.0;
    case 13:
        // The same split as type 8, but in two 32-bit fields at other offsets.
        return (field<std::uint32_t>(off::SPAN_180) * 3600.0 + field<std::uint32_t>(off::SPAN_220)) / 60.0;
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

void ProductHeader::setTimeSpanMinutes(double minutes) {
    const unsigned type = productType();
    if (type != 7 && type != 8 && type != 13) return;
    // A span that is no number stores nothing; a negative one is none, and
    // the hours saturate at what their field holds.
    if (!std::isfinite(minutes)) return;
    const double rounded = roundToNearest(60.0 * minutes);
    // The largest hour count a 32-bit field holds, in seconds. It is about 1.5e13, which a double
    // represents exactly, so the comparison below is precise.
    const double max_seconds = 4294967295.0 * 3600.0;
    // The limits are applied before the cast, because converting a negative or too large double to
    // an unsigned integer is undefined.
    const std::uint64_t s =
        rounded <= 0.0 ? 0 : rounded >= max_seconds ? static_cast<std::uint64_t>(max_seconds) : static_cast<std::uint64_t>(rounded);
    if (type == 7) {
        // Type 7 cannot exceed an hour: 90 minutes are stored as 3600 seconds and read back as 60.
        // A stored zero also reads back as 60.
        setField<std::uint16_t>(off::SPAN_182, static_cast<std::uint16_t>(std::min<std::uint64_t>(s, 3600)));
    } else if (type == 8) {
        // 150 minutes are 9000 seconds, stored as 2 hours here and 1800 seconds in the next field.
        // Only the hours saturate; the remainder is below 3600 and fits.
        setField<std::uint16_t>(off::SPAN_186, static_cast<std::uint16_t>(std::min<std::uint64_t>(s / 3600, 65535)));
        setField<std::uint16_t>(off::SPAN_182, static_cast<std::uint16_t>(s % 3600));
    } else {
        setField<std::uint32_t>(off::SPAN_180, static_cast<std::uint32_t>(std::min<std::uint64_t>(s / 3600, 4294967295u)));
        setField<std::uint32_t>(off::SPAN_220, static_cast<std::uint32_t>(s % 3600));
    }
}

std::uint64_t ProductHeader::uncompressedSize() const {
    // Type 39 uses the same four bytes that hold the hours of type 13, so the type has to be
    // tested before the field is given this meaning. Zero covers both "other type" and "no size".
    return productType() == 39 ? field<std::uint32_t>(off::SPAN_180) : 0;
}

void ProductHeader::setUncompressedSize(std::uint64_t size) {
    if (productType() != 39) return;
    // A size of 4 GiB or more is stored as the largest 32-bit value instead of wrapping to a small
    // one.
    setField<std::uint32_t>(off::SPAN_180, static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu)));
}

void ProductHeader::setFixedNyquist(double v) {
    // The header has the pulse rate, not the velocity, so the velocity is converted. The result
    // depends on the dual-PRF, wavelength and polarization fields as they stand at the call;
    // changing one of them later does not update the rate.
    const double prf = prf_from_nyquist(field<std::uint16_t>(off::DUAL_PRF), field<std::int32_t>(off::WAVELENGTH),
                                        field<std::uint16_t>(off::POLARIZATION), v);
    const double r = roundToNearest(prf);
    if (!std::isfinite(r)) return;  // no PRF for such a velocity: the field stays
    // Clamped before the cast: zero and negative rates store 0, and rates beyond 32 bits store the
    // largest value.
    setField<std::uint32_t>(off::PRF, r <= 0.0 ? 0u : r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r));
}

// ---- the mappings ------------------------------------------------------------------

namespace {

// Multiplies before dividing, so part bytes are dropped once from the total and not per row. A 320
// by 320 grid with one level takes 102400 bytes at 8 bits and 204800 at 16. A negative width
// counts as zero.
unsigned long long dataBytes(int bits, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // 128-bit product: four 32-bit factors cannot overflow it.
    const unsigned __int128 v = static_cast<unsigned __int128>(bits < 0 ? 0 : bits) * x * y * z / 8;
    // The 128-bit result can exceed 64 bits for absurd dimensions in a damaged header; it then
    // saturates, so it cannot pass for a small size.
    return v > std::numeric_limits<unsigned long long>::max() ? std::numeric_limits<unsigned long long>::max()
                                                              : static_cast<unsigned long long>(v);
}

// Writes the six keys that treeTime needs to rebuild the time; the key names in the two functions
// must agree.
void putTime(PropertyTree& tree, const char* base, const HeaderTime& t) {
    const std::string b(base);
    putKey<int>(tree, b + ".year", static_cast<int>(t.year));
    putKey<int>(tree, b + ".mon", static_cast<int>(t.month));
    putKey<int>(tree, b + ".day", static_cast<int>(t.day));
    putKey<int>(tree, b + ".hour", static_cast<int>(t.hour));
    putKey<int>(tree, b + ".min", static_cast<int>(t.minute));
    putKey<int>(tree, b + ".sec", static_cast<int>(t.second));
}

boost::optional<HeaderTime> treeTime(const PropertyTree& tree, const char* base) {
    const std::string b(base);
    const auto y = optionalKey<int>(tree, b + ".year"), mo = optionalKey<int>(tree, b + ".mon"),
               d = optionalKey<int>(tree, b + ".day"), h = optionalKey<int>(tree, b + ".hour"),
               mi = optionalKey<int>(tree, b + ".min"), s = optionalKey<int>(tree, b + ".sec");
    // A time counts only when all six parts are present. A partial one is treated as absent, so
    // the header's old time is not mixed with new parts.
    if (!(y && mo && d && h && mi && s)) return boost::none;
    auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    return HeaderTime{u(*y), u(*mo), u(*d), u(*h), u(*mi), u(*s)};
}

}  // namespace

// The scalar flag is tested first, then the raw type, and the rest becomes "Other". Keys are only
// put, not removed, so a tree filled earlier for another category keeps that category's extra
// keys.
void headerToProperties(PropertyTree& tree, const ProductHeader& header) {
    putKey(tree, "product_type", header.productTypeName());
    putKey(tree, "config_name", header.configName());
    putKey(tree, "radar.hardware_name", header.hardwareName());
    putKey(tree, "radar.site_name", header.siteName());
    if (header.isScalar()) {
        putKey(tree, "category", "Scalar");
        const auto [storage, bits, number] = header.dataStorageInfo();
        putKey(tree, "data.storage", storage);
        putKey<int>(tree, "data.pack_bits", bits);
        const auto [type_name, units] = header.dataTypeNameUnits();
        putKey(tree, "data.type", type_name);
        putKey(tree, "data.units", units);
        putKey<int>(tree, "data.nalo_code", number);
        const auto [x, y, z] = header.dimensions();
        // Computed from the stored width and dimensions, because the header has no such field to
        // copy. Raw and other products get zero below.
        putKey<unsigned long long>(tree, "data.size", dataBytes(bits, x, y, z));
        header.writeGeography(tree);
        putTime(tree, "ingest_time", header.ingestTime());
        putTime(tree, "analysis_time", header.analysisTime());
        const double span = header.timeSpanMinutes();
        // NaN marks a type without this value; testing for zero would lose a real zero.
        if (!std::isnan(span)) putKey<double>(tree, "psp.time_span_minutes", span);
        const double angle = header.constantAngle();
        if (!std::isnan(angle)) putKey<double>(tree, "psp.ppi.constant_angle", angle);
    } else if (header.isRaw()) {
        putKey(tree, "category", "Raw");
        putKey<unsigned long long>(tree, "data.size", 0);
    } else {
        putKey(tree, "category", "Other");
        putKey<unsigned long long>(tree, "data.size", 0);
        // Zero is what the accessor answers for other types as well, so no key is written for it.
        if (header.uncompressedSize() != 0)
            putKey<unsigned long long>(tree, "psp.uncompressed_size", header.uncompressedSize());
    }
}

// A key missing from the tree leaves its header field as it was, so a partial tree updates only
// what it names.
void propertiesToHeader(ProductHeader& header, const PropertyTree& tree) {
    const auto type_name = optionalKey<std::string>(tree, "data.type");
    auto bits = optionalKey<int>(tree, "data.pack_bits");
    // "data.pack_bits" takes precedence and "data.bits" is read only without it. The data type
    // changes only if both a name and a width are found.
    if (!bits) bits = optionalKey<int>(tree, "data.bits");
    if (type_name && bits) header.setDataType(*type_name, *bits);
    if (const auto v = optionalKey<double>(tree, "radar.fixed_nyquist")) header.setFixedNyquist(*v);
    const auto product_type = optionalKey<std::string>(tree, "product_type");
    // Must come before the angle, the time span and the uncompressed size: their setters test the
    // header's type and ignore the value if it does not fit. A type that needs a longer header
    // also grows the buffer here.
    if (product_type) header.setProductType(*product_type);
    if (const auto v = optionalKey<std::string>(tree, "config_name")) header.setConfigName(*v);
    if (const auto v = optionalKey<double>(tree, "psp.ppi.constant_angle")) header.setConstantAngle(*v);
    if (const auto v = optionalKey<double>(tree, "psp.time_span_minutes")) header.setTimeSpanMinutes(*v);
    if (const auto v = optionalKey<std::string>(tree, "radar.site_name")) header.setSiteName(*v);
    if (const auto v = optionalKey<std::string>(tree, "radar.hardware_name")) header.setHardwareName(*v);
    const auto ingest = treeTime(tree, "ingest_time");
    if (ingest) header.setIngestTime(ingest->year, ingest->month, ingest->day, ingest->hour, ingest->minute, ingest->second);
    const auto analysis = treeTime(tree, "analysis_time");
    // Without a complete analysis time the ingest time is used for both. If neither is complete,
    // both header times stay.
    const auto& a = analysis ? analysis : ingest;
    if (a) header.setAnalysisTime(a->year, a->month, a->day, a->hour, a->minute, a->second);

    const auto category = optionalKey<std::string>(tree, "category");
    // Without a category the tree does not say whether it describes a grid, so dimensions and
    // geography are left alone.
    if (!category) return;
    const bool scalar = *category == "Scalar";
    // Looks at the "product_type" key, not at the header's type, so a tree without that key does
    // not qualify even if the header already has the type.
    const bool sws = *category == "Other" && product_type && *product_type == "SWS";
    if (!scalar && !sws) return;
    // A missing width gives 0, while missing height and depth give 1. A tree without "data.x_size"
    // thus describes an empty grid, and dataBytes answers 0 for it.
    const auto x = optionalKey<int>(tree, "data.x_size").value_or(0);
    const auto y = optionalKey<int>(tree, "data.y_size").value_or(1);
    const auto z = optionalKey<int>(tree, "data.z_size").value_or(1);
    header.setDimensions(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(z));
    header.readGeography(tree);
    if (sws) {
        // The setter still tests the number that the type name led to, and stores nothing unless
        // it is 39.
        if (const auto n = optionalKey<std::uint64_t>(tree, "psp.uncompressed_size")) header.setUncompressedSize(*n);
    }
}

}  // namespace zhk::nalo
