// Weather-station observations: decoding, ordering and printing (see sws.h).
#include "products/sws.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/info_parser.hpp>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "products/product.h"

namespace zhk::nalo::sws {

namespace {

// The stream slot of the indentation level, taken once per process.
const int INDENT_SLOT = std::ios_base::xalloc();

// One blank per level of the stream's own counter. An iword slot that was never set reads 0, so a
// stream no manipulator has touched prints flush left.
std::string indentation(std::ostream& out) {
    const long level = out.iword(INDENT_SLOT);
    return std::string(static_cast<std::size_t>(level > 0 ? level : 0), ' ');
}

// Null counts as a value of its own: two nulls are equal, while null and any text, even an empty
// one, differ. The test must precede strcmp, which may not be given a null pointer.
bool sameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

// value x factor truncated toward zero, saturated to the i32 range (a NaN
// as 0): never a conversion the integer cannot hold.
std::int32_t truncatedI32(double value, double factor) {
    const double v = std::trunc(value * factor);
    // NaN fails both range comparisons below, so it has to be caught before the cast. The limits
    // themselves are exact in a double, so whatever passes them fits: 1.5 with factor 1000 gives
    // 1500, and 3e9 with factor 1 gives 2147483647.
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Looks the whole text up, case and blanks included, and answers the value of the first matching
// row. An absent key and an unknown code both give none, so callers cannot tell them apart. The
// table must end with END_ROW, since nothing else stops the walk.
boost::optional<std::int32_t> exactCode(const CodeTableEntry* table, const boost::optional<std::string>& text) {
    if (!text) return boost::none;
    for (const CodeTableEntry* row = table; *row != END_ROW; ++row)
        if (row->code != nullptr && *text == row->code) return row->value;
    return boost::none;
}

// The blank and the control characters from tab to carriage return, tested by value so the process
// locale has no say.
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An INFO line that the reader would take as an include directive: '#'
// after any blanks, then the word include after any blanks.
bool isIncludeLine(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && isAsciiSpace(line[i])) ++i;
    if (i == line.size() || line[i] != '#') return false;
    ++i;
    while (i < line.size() && isAsciiSpace(line[i])) ++i;
    // At this point i is at most line.size(), so substr cannot throw; a shorter rest simply
    // compares unequal. A line such as "  # include x" answers true, "#comment" false.
    return line.substr(i, 7) == "include";
}

// Inflates the zlib stream into out and counts what it holds beyond out's
// size (up to limit bytes), so a mismatch names the true size. complete is
// false for a broken or cut stream.
std::pair<bool, std::uint64_t> inflateInto(const unsigned char* in, std::uint64_t size, std::string& out,
                                           std::uint64_t limit) {
    // The zeroed struct matters: inflateInit reads the allocator fields, and null there selects
    // zlib's own allocation.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {false, 0};
    z.next_in = const_cast<Bytef*>(in);
    // avail_in is only 32 bits wide, so longer input is handed over in pieces; fed counts the
    // bytes given so far, and next_in advances by itself.
    z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(size, UINT32_MAX));
    std::uint64_t fed = z.avail_in;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    unsigned char scratch[65536];
    int rc = Z_OK;
    while (true) {
        // Once out is full, decoding goes on into scratch, which is overwritten again and again;
        // only total_out matters from here. With out of 1000 bytes and a stream of 1500, the last
        // 500 land in scratch and the total reads 1500. Even a stream that fits exactly may need
        // this further room to reach its end marker. Stopping at limit leaves rc at Z_OK, which
        // counts as incomplete.
        if (z.avail_out == 0) {
            if (z.total_out >= limit) break;
            z.next_out = scratch;
            z.avail_out = sizeof scratch;
        }
        if (z.avail_in == 0 && fed < size) {
            z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(size - fed, UINT32_MAX));
            fed += z.avail_in;
        }
        rc = inflate(&z, Z_NO_FLUSH);
        // Leaves on the regular end, on corrupt data, and on Z_BUF_ERROR, which inflate returns
        // when the input has run out before the end; only Z_STREAM_END counts as complete.
        if (rc != Z_OK) break;
    }
    const std::uint64_t total = z.total_out;
    inflateEnd(&z);
    return {rc == Z_STREAM_END, total};
}

}  // namespace

// Compares texts by content, not by pointer. The table walks rely on this to recognise END_ROW,
// which needs all three fields to match, so a row that merely lacks a code does not end a table.
bool operator!=(const CodeTableEntry& a, const CodeTableEntry& b) {
    return a.value != b.value || !sameText(a.code, b.code) || !sameText(a.description, b.description);
}

const CodeTableEntry* findByCode(const CodeTableEntry* table, std::int32_t value) {
    for (const CodeTableEntry* row = table; *row != END_ROW; ++row)
        if (row->value == value) return row;
    return nullptr;
}

// Here the code must begin the text, and anything may follow it. The first hit in table order
// wins, so a code that begins another one must stand after the longer one or it hides it. A text
// shorter than the code does not match.
const CodeTableEntry* findByCodePrefix(const CodeTableEntry* table, const std::string& text) {
    for (const CodeTableEntry* row = table; *row != END_ROW; ++row)
        if (row->code != nullptr && text.compare(0, std::strlen(row->code), row->code) == 0) return row;
    return nullptr;
}

// ---- building from the tree ------------------------------------------------------------

Weather::Weather(const PropertyTree& node) {
    // Intensity is matched by prefix, the four fields below by the whole text. Without a match it
    // keeps its initial value.
    if (const auto text = optionalKey<std::string>(node, "intensity"))
        if (const CodeTableEntry* row = findByCodePrefix(INTENSITY_TABLE, *text)) intensity = row->value;
    descriptor = exactCode(DESCRIPTOR_TABLE, optionalKey<std::string>(node, "descriptor"));
    precipitation = exactCode(PRECIPITATION_TABLE, optionalKey<std::string>(node, "precipitation"));
    obscuration = exactCode(OBSCURATION_TABLE, optionalKey<std::string>(node, "obscuration"));
    phenomena = exactCode(PHENOMENA_TABLE, optionalKey<std::string>(node, "phenomena"));
}

Cloud::Cloud(const PropertyTree& node) {
    // 10 stands in for an absent or unconvertible okta count; the printing operator leaves out 9
    // and 10.
    coverage = optionalKey<std::int32_t>(node, "coverage_okt").value_or(10);
    coverage_code = optionalKey<std::string>(node, "coverage");
    height_m = optionalKey<double>(node, "height_m");
    type = exactCode(CLOUD_TYPE_TABLE, optionalKey<std::string>(node, "type"));
}

Observation::Observation(const PropertyTree& node) {
    // Boost's ISO form wants a T between date and time: "202401311530" becomes "20240131T1530".
    // Any other length leaves time at its initial value, while an impossible date such as month 13
    // makes the parser throw.
    if (const auto stamp = optionalKey<std::string>(node, "yyyymmddhhmm"); stamp && stamp->size() == 12)
        time = boost::posix_time::from_iso_string(stamp->substr(0, 8) + "T" + stamp->substr(8));
    if (const auto t = optionalKey<std::string>(node, "type")) type = *t == "METAR" ? 1 : *t == "SYNOP" ? 2 : 0;
    message = optionalKey<std::string>(node, "message").value_or("");
    wind_direction = optionalKey<double>(node, "wind_direction");
    wind_speed = optionalKey<double>(node, "wind_speed");
    temperature = optionalKey<double>(node, "temperature");
    dewpoint = optionalKey<double>(node, "dewpoint");
    station_pressure_mb = optionalKey<double>(node, "station_pressure_mb");
    sea_level_pressure_mb = optionalKey<double>(node, "sea_level_pressure_mb");
    pressure_3h_change_mb = optionalKey<double>(node, "pressure_3h_change_mb");
    tendency = optionalKey<std::int32_t>(node, "pressure_tendency");
    precipitation_mm = optionalKey<double>(node, "precipitation_mm");
    precipitation_time_h = optionalKey<std::uint32_t>(node, "precipitation_time_h");
    // The first key that converts wins, in the order exact, less than, more than; the kind 0, 1 or
    // 2 records which it was. The distance stays in kilometres until it is printed.
    if (const auto v = optionalKey<double>(node, "visibility_km"))
        visibility = Visibility(0, *v);
    else if (const auto v = optionalKey<double>(node, "visibility_less_km"))
        visibility = Visibility(1, *v);
    else if (const auto v = optionalKey<double>(node, "visibility_more_km"))
        visibility = Visibility(2, *v);
    // Both keys may repeat, so the children are walked instead of looked up by path; this also
    // keeps their order in the tree.
    for (const auto& [key, child] : node) {
        if (key == "weather")
            weather.emplace_back(child);
        else if (key == "clouds")
            clouds.emplace_back(child);
    }
}

// Orders by time alone. Special times, such as not-a-date-time, come before all real ones and are
// equivalent to one another, which keeps the ordering strict and weak whatever the tree held.
bool ObservationLess::operator()(const Observation& a, const Observation& b) const {
    const bool va = !a.time.is_special(), vb = !b.time.is_special();
    if (va != vb) return vb;
    return va && a.time < b.time;
}

Station::Station(const PropertyTree& node) {
    wmo_code = optionalKey<std::int32_t>(node, "wmo_code");
    icao_station = optionalKey<std::string>(node, "icao_station");
    latitude = optionalKey<double>(node, "latitude").value_or(0.0);
    longitude = optionalKey<double>(node, "longitude").value_or(0.0);
    m_above_sea = optionalKey<std::int32_t>(node, "m_above_sea").value_or(0);
    // Read as signed because the unsigned conversion refuses a minus sign; a priority of -1 is
    // thus kept, wrapped to 4294967295, instead of falling back to 0.
    priority = static_cast<std::uint32_t>(optionalKey<std::int32_t>(node, "priority").value_or(0));
    description = optionalKey<std::string>(node, "description");

    // The id is what merge compares: ICAO name, WMO code, then latitude and longitude in
    // hundredths of a degree. Underscores hold the place of a missing name or code. ICAO "ABCD"
    // without a WMO code at 55.75, 37.5 gives "ABCD_____0557503750". The classic locale keeps
    // digit grouping out of the numbers.
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.fill('_');
    if (icao_station)
        s << *icao_station;
    else
        s << std::setw(4) << "";
    if (wmo_code)
        s << *wmo_code;
    else
        s << std::setw(5) << "";
    s.fill('0');
    // setw holds for one output only, so it is repeated for each number, whereas the fill
    // character stays set.
    s << std::setw(5) << truncatedI32(latitude, 100.0) << std::setw(5) << truncatedI32(longitude, 100.0);
    id = s.str();

    for (const auto& [key, child] : node)
        if (key == "observation") observations.insert(Observation(child));
}

// Takes over the other station's observations only when the ids agree; otherwise it answers false
// and changes nothing. The other station is left as it was.
bool Station::merge(const Station& other) {
    if (id != other.id) return false;
    observations.insert(other.observations.begin(), other.observations.end());
    return true;
}

// Only children named "site" become stations; other keys are passed over.
Stations::Stations(const PropertyTree& tree) {
    for (const auto& [key, child] : tree)
        if (key == "site") insert(Station(child));
}

std::unique_ptr<Stations> swsDataFromTree(const PropertyTree& tree) { return std::make_unique<Stations>(tree); }

// Reads the stated size, inflates section 0's data, checks the result and parses it as INFO text.
// The order matters: the size is bounded before memory is taken for it, and the text is cut and
// scanned before the parser sees it. Failed checks raise std::domain_error; malformed INFO syntax
// raises the parser's own error.
std::unique_ptr<Stations> swsDataFromProduct(const Product& product) {
    const PropertyTree& keys = *product.properties(0);
    // An absent key, a text that is no number and a negative number all become 0 here and share
    // one error.
    const std::uint64_t n = optionalKey<std::uint64_t>(keys, "psp.uncompressed_size").value_or(0);
    if (n == 0) throw std::domain_error("Uncompressed size is not specified or 0!");
    const std::uint64_t packed = product.dataSize(0);
    // Deflate packs at most 1032:1; a size beyond that bound, or beyond the
    // fixed ceiling, cannot be true and is never allocated.
    const std::uint64_t bound = (packed + 1) * 1032;
    // For 100 packed bytes the bound is 101 * 1032 = 104232, unless MAX_STATION_TEXT is lower.
    if (n > bound || n > MAX_STATION_TEXT)
        throw std::domain_error("Uncompressed size " + std::to_string(n) + " is more than " +
                                std::to_string(packed) + " compressed bytes can hold!");
    std::string text(static_cast<std::size_t>(n), '\0');
    const auto [complete, m] = inflateInto(product.data(0), packed, text, bound);
    // Both tests are needed: a broken stream may have produced n bytes by chance, and a sound one
    // may hold fewer or more than stated.
    if (!complete || m != n)
        throw std::domain_error("Inconsistency! The expected uncompressed size is " + std::to_string(n) +
                                ", but uncompressed into " + std::to_string(m) + " bytes.");
    // The text ends at its first NUL, so padding behind it never reaches the parser. Cutting first
    // also means the scan below covers exactly what is parsed.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);

    // The station text may name no other file: the reader would open it.
    std::size_t start = 0;
    // With no newline left, end is text.size() and start moves past it, which ends the loop. An
    // empty text, or one ending in a newline, gets one last pass over an empty line.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (isIncludeLine(std::string_view(text).substr(start, end - start)))
            throw std::domain_error("Station text holds an include directive!");
        start = end + 1;
    }
    std::istringstream in(text);
    PropertyTree tree;
    boost::property_tree::info_parser::read_info(in, tree);
    return swsDataFromTree(tree);
}

// ---- text output ----------------------------------------------------------------------------

std::ostream& indent(std::ostream& out) {
    // The level lives in the stream, so nested operators pick it up without a parameter. Each
    // indent needs its unindent, or later output on that stream stays shifted.
    ++out.iword(INDENT_SLOT);
    return out;
}

std::ostream& unindent(std::ostream& out) {
    long& level = out.iword(INDENT_SLOT);
    // Stops at 0, so a surplus unindent does not swallow a later indent.
    if (level > 0) --level;
    return out;
}

std::ostream& operator<<(std::ostream& out, const Weather& w) {
    bool first = true;
    // Prints the description for a value, or nothing when it is unset or has no row. The separator
    // goes out only before a later part, so skipped parts leave no stray blanks.
    auto part = [&](const CodeTableEntry* table, const boost::optional<std::int32_t>& v) {
        if (!v) return;
        const CodeTableEntry* row = findByCode(table, *v);
        if (row == nullptr) return;
        if (!first) out << ' ';
        out << row->description;
        first = false;
    };
    if (w.intensity != 0) part(INTENSITY_TABLE, w.intensity);
    part(DESCRIPTOR_TABLE, w.descriptor);
    part(PRECIPITATION_TABLE, w.precipitation);
    part(OBSCURATION_TABLE, w.obscuration);
    part(PHENOMENA_TABLE, w.phenomena);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Cloud& c) {
    bool first = true;
    auto sep = [&] {
        if (!first) out << ' ';
        first = false;
    };
    if (c.coverage != 9 && c.coverage != 10 && findByCode(COVERAGE_TABLE, c.coverage)) {
        sep();
        out << "cover: " << c.coverage << " okt";
    }
    // The code text is looked up by prefix, independently of the okta count, so either can appear
    // without the other.
    if (c.coverage_code)
        if (const CodeTableEntry* row = findByCodePrefix(COVERAGE_TABLE, *c.coverage_code)) {
            sep();
            out << "(" << row->description << ")";
        }
    if (c.height_m) {
        sep();
        out << "at " << ' ' << *c.height_m << " meters";
    }
    if (c.type)
        if (const CodeTableEntry* row = findByCode(CLOUD_TYPE_TABLE, *c.type)) {
            sep();
            out << ", type: " << row->description;
        }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Observation& o) {
    // Taken once on entry and reused for each line, as the level does not change while one
    // observation prints.
    const std::string I = indentation(out);
    out << I << "Type: " << (o.type == 1 ? "METAR" : o.type == 2 ? "SYNOP" : "UNKNOWN") << '\n';
    // A time that was never set prints as Boost's "not-a-date-time" rather than failing.
    out << I << "Time: " << boost::posix_time::to_simple_string(o.time) << '\n';
    out << I << "Message: " << o.message << '\n';
    auto value = [&](const boost::optional<double>& v, const char* label, const char* unit) {
        if (v) out << I << label << ' ' << *v << unit << '\n';
    };
    value(o.wind_direction, "Wind direction: ", " deg");
    value(o.wind_speed, "Wind speed: ", " m/s");
    value(o.temperature, "Temperature: ", " C");
    value(o.dewpoint, "Dewpoint ", " C");
    value(o.station_pressure_mb, "Station Pressure ", " mbar");
    value(o.sea_level_pressure_mb, "Sea Level Pressure ", " mbar");
    value(o.pressure_3h_change_mb, "Pressure 3h change", " mbar");
    if (o.tendency) out << I << "Pressure change tendency" << ' ' << *o.tendency << '\n';
    if (o.precipitation_mm) {
        out << I << "Precipitation " << ' ' << *o.precipitation_mm << " mm";
        // The period appears only together with an amount; hours without one are not printed.
        if (o.precipitation_time_h) out << " in " << ' ' << *o.precipitation_time_h << " hours";
        out << '\n';
    }
    if (o.visibility) {
        // Kilometres become whole metres, truncated: 1.5 prints as 1500.
        out << I << "Visibility " << (o.visibility->kind == 1 ? "less than " : o.visibility->kind == 2 ? "more than " : "")
            << truncatedI32(o.visibility->distance, 1000.0) << " meters\n";
    }
    for (const Weather& w : o.weather) out << I << "Weather: " << w << '\n';
    for (const Cloud& c : o.clouds) out << I << "Clouds: " << c << '\n';
    return out;
}

std::ostream& operator<<(std::ostream& out, const Station& s) {
    const std::string I = indentation(out);
    if (s.wmo_code) out << I << "WMO code: " << *s.wmo_code << '\n';
    if (s.icao_station) out << I << "ICAO station: " << *s.icao_station << '\n';
    out << I << "Latitude: " << s.latitude << ";" << I << "Longitude: " << s.longitude << '\n';
    out << I << "Height: " << s.m_above_sea << " meters ASL\n";
    out << I << "Priority: " << s.priority << '\n';
    // A station without observations is marked and ends here, so the mark and "Report:" lines
    // never appear together.
    if (s.observations.empty()) {
        out << I << "!!! NOT REPORTING !!!\n";
        return out;
    }
    for (const Observation& o : s.observations) {
        // The two indents take effect before the observation reads the level, and the two
        // unindents restore it for the next report.
        out << I << "Report:\n" << indent << indent << o << unindent << unindent;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Stations& stations) {
    const std::string I = indentation(out);
    // Each nesting adds two blanks: starting from level 0, station lines begin with two and
    // observation lines with four.
    for (const Station& s : stations) out << I << "Station:\n" << indent << indent << s << unindent << unindent;
    return out;
}

}  // namespace zhk::nalo::sws
