// Weather-station observations of an SWS product.
//
// Section 0 of an SWS product is a zlib-compressed station text in the
// property tree's INFO format; the header gives its length. This decodes it
// into stations (ordered by their id) and their reports (ordered by time),
// turns the METAR codes of weather and clouds into words through the code
// tables below, and prints a station as indented text. The server's window
// handler picks the station nearest a point and prints it.
//
// The text comes from outside the server: it is never allowed to name
// another file (#include), and its announced length is bounded before
// anything is allocated.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "products/property_keys.h"

namespace zhk::nalo {
class Product;
}

namespace zhk::nalo::sws {

using WIntensity = std::int32_t;
using WDescriptor = std::int32_t;
using WPrecipitation = std::int32_t;
using WObscuration = std::int32_t;
using WPhenomena = std::int32_t;
using CloudCover = std::int32_t;
using CloudType = std::int32_t;
using pressure_change = std::int32_t;

struct CodeTableEntry {
    std::int32_t value;
    const char* code;         // null: no code
    const char* description;  // null only in the end row
};
bool operator!=(const CodeTableEntry& a, const CodeTableEntry& b);

inline constexpr CodeTableEntry END_ROW = {0, nullptr, nullptr};

inline constexpr CodeTableEntry INTENSITY_TABLE[] = {
    {0, nullptr, "moderate"}, {1, "VC", "in vicinity, "}, {2, "-", "light"}, {3, "+", "heavy"}, END_ROW};
inline constexpr CodeTableEntry DESCRIPTOR_TABLE[] = {
    {0, "MI", "shallow"}, {1, "BC", "patches"},      {2, "PR", "partial"},  {3, "DR", "low drifting"},
    {4, "BL", "blowing"}, {5, "SH", "shower"},       {6, "TS", "thunderstorm"}, {7, "FZ", "freezing"}, END_ROW};
inline constexpr CodeTableEntry PRECIPITATION_TABLE[] = {
    {0, "DZ", "drizzle"},     {1, "RA", "rain"},        {2, "SN", "snow"},
    {3, "SG", "snow grains"}, {4, "IC", "ice crystals"}, {5, "PL", "ice pellets"},
    {6, "GR", "hail"},        {7, "GS", "small hail/snow pellets"}, {8, "UP", "unknown"}, END_ROW};
inline constexpr CodeTableEntry OBSCURATION_TABLE[] = {
    {0, "BR", "mist"}, {1, "FG", "fog"},  {2, "FU", "smoke"}, {3, "VA", "volcanic ash"},
    {4, "DU", "dust"}, {5, "SA", "sand"}, {6, "HZ", "haze"},  {7, "PY", "spray"}, END_ROW};
inline constexpr CodeTableEntry PHENOMENA_TABLE[] = {
    {0, "PO", "dust whirls"}, {1, "SQ", "squalls"}, {2, "FC", "funnel cloud/tornado/waterspout"},
    {3, "SS", "sandstorm"},   {4, "DS", "dust storm"}, END_ROW};
inline constexpr CodeTableEntry COVERAGE_TABLE[] = {
    {0, "SKC", "sky is clear"},     {0, "CLR", "clear sky"},        {0, "NSC", "no significant clouds"},
    {1, "FEW", "few clouds"},       {2, "FEW", "few clouds"},       {3, "SCT", "scattered clouds"},
    {4, "SCT", "scattered clouds"}, {6, "BKN", "broken clouds"},    {5, "BKN", "broken clouds"},
    {7, "BKN", "broken clouds"},    {8, "OVC", "overcast sky"},     {9, "VV", "sky is obscured"}, END_ROW};
inline constexpr CodeTableEntry CLOUD_TYPE_TABLE[] = {
    {0, "CU", "cumulus"}, {1, "CB", "cumulonumbus"}, {2, "TCU", "towering cumulus"}, {3, "CI", "cirrus"}, END_ROW};

// The first row before the end row whose value equals, or null.
const CodeTableEntry* findByCode(const CodeTableEntry* table, std::int32_t value);
// The first row before the end row with a code that is a prefix of text.
const CodeTableEntry* findByCodePrefix(const CodeTableEntry* table, const std::string& text);

struct Visibility {
    Visibility(std::int32_t kind, double km) : kind(kind), distance(km) {}
    std::int32_t kind;  // 0 exact, 1 less than, 2 more than
    double distance;    // km
};

struct Weather {
    explicit Weather(const PropertyTree& node);
    WIntensity intensity = 0;
    boost::optional<WDescriptor> descriptor;
    boost::optional<WPrecipitation> precipitation;
    boost::optional<WObscuration> obscuration;
    boost::optional<WPhenomena> phenomena;
};

struct Cloud {
    explicit Cloud(const PropertyTree& node);
    CloudCover coverage = 10;  // okta 0-8, 9 obscured, 10 not given
    boost::optional<std::string> coverage_code;
    boost::optional<double> height_m;
    boost::optional<CloudType> type;
};

struct Observation {
    // Raises the date-time parse error for a 12-character time that is no
    // valid date and time.
    explicit Observation(const PropertyTree& node);
    std::uint32_t type = 0;  // 0 unknown, 1 METAR, 2 SYNOP
    boost::posix_time::ptime time;  // not-a-date-time when not given
    std::string message;
    boost::optional<double> wind_direction, wind_speed, temperature, dewpoint, station_pressure_mb,
        sea_level_pressure_mb, pressure_3h_change_mb;
    boost::optional<pressure_change> tendency;
    boost::optional<double> precipitation_mm;
    boost::optional<std::uint32_t> precipitation_time_h;
    boost::optional<Visibility> visibility;
    std::vector<Weather> weather;
    std::vector<Cloud> clouds;
};

// Earlier first; reports without a valid time come before all others and
// count as one time.
struct ObservationLess {
    bool operator()(const Observation& a, const Observation& b) const;
};

struct Station {
    explicit Station(const PropertyTree& node);
    // Adds the other's reports when both ids are equal.
    bool merge(const Station& other);

    std::set<Observation, ObservationLess> observations;
    std::string id;
    boost::optional<std::int32_t> wmo_code;
    boost::optional<std::string> icao_station;
    double latitude = 0.0;
    double longitude = 0.0;
    std::int32_t m_above_sea = 0;
    std::uint32_t priority = 0;
    boost::optional<std::string> description;
};

struct StationLess {
    bool operator()(const Station& a, const Station& b) const { return a.id < b.id; }
};

struct Stations : std::set<Station, StationLess> {
    Stations() = default;
    explicit Stations(const PropertyTree& tree);
};

// Largest station text accepted, whatever the header announces.
inline constexpr std::uint64_t MAX_STATION_TEXT = std::uint64_t{256} << 20;

std::unique_ptr<Stations> swsDataFromProduct(const Product& product);
std::unique_ptr<Stations> swsDataFromTree(const PropertyTree& tree);

std::ostream& indent(std::ostream& out);
std::ostream& unindent(std::ostream& out);

std::ostream& operator<<(std::ostream& out, const Stations& stations);
std::ostream& operator<<(std::ostream& out, const Station& station);
std::ostream& operator<<(std::ostream& out, const Observation& observation);
std::ostream& operator<<(std::ostream& out, const Weather& weather);
std::ostream& operator<<(std::ostream& out, const Cloud& cloud);

}  // namespace zhk::nalo::sws
