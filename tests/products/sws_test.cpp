// Weather stations: ids, set rules, observation fields, weather and cloud
// texts, the printers with indentation, and decoding SWS products built
// here with zlib (sizes, mismatches, include directives, parse errors).
#include "products/sws.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/info_parser.hpp>

#include <sstream>
#include <string>

#include "products/product.h"
#include "tests/products/product_file_writer.h"

using namespace zhk::nalo;
using namespace zhk::nalo::sws;

namespace {

// Parses INFO text into the tree that the constructors under test take. A key and its value fill
// one line, so the "\n" in the test strings are separators. A syntax error leaves here as
// info_parser_error.
PropertyTree info(const std::string& text) {
    std::istringstream in(text);
    PropertyTree t;
    boost::property_tree::info_parser::read_info(in, t);
    return t;
}

// Prints into a fresh stream after raising its indentation as often as levels says. Nothing lowers
// it again, so the expected texts hold only if the level belongs to the stream and not to the
// whole process.
std::string print(const auto& thing, int levels = 0) {
    std::ostringstream out;
    for (int i = 0; i < levels; ++i) out << indent;
    out << thing;
    return out.str();
}

TEST(SwsTest, StationIds) {
    struct Case {
        const char* site;
        const char* id;
    };
    // The id is the ICAO code (4 characters), the WMO number, then latitude and longitude in
    // hundredths, zero-filled to 5. A missing code becomes 4 or 5 underscores, but a short WMO
    // number is not filled: 2974 takes 4 places. Hundredths are cut toward zero, so 60.329 gives
    // 06032 and -24.969 gives -2496. Zeros go before a sign: -0.05 is "000-5". 1e300 stops at
    // 2147483647, while nan, unreadable and absent values count as 0.
    const Case cases[] = {
        {"latitude 60.5\nlongitude 24.25", "_________0605002425"},
        {"icao_station EFHK\nwmo_code 2974\nlatitude 60.25\nlongitude 24.75", "EFHK29740602502475"},
        {"icao_station EFHK\nlatitude 60.329\nlongitude -24.969", "EFHK_____06032-2496"},
        {"wmo_code 12345\nlatitude -0.05\nlongitude 0.049", "____12345000-500004"},
        {"latitude 1e300\nlongitude nan", "_________214748364700000"},
        {"latitude north", "_________0000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        EXPECT_EQ(Station(info(c.site)).id, c.id);
    }
}

TEST(SwsTest, SetRulesAndMerge) {
    const std::string text =
        "site { latitude 60.5\n longitude 24.25\n observation { yyyymmddhhmm 202601011200\n message first } "
        "observation { yyyymmddhhmm 202601011200\n message second }\n observation { yyyymmddhhmm 202601010600 } }\n"
        "site { latitude 60.5\n longitude 24.25\n observation { message dropped } }\n"
        "site { icao_station AAAA\n latitude 1 }\n";
    // Of the three sites the first two have the same id, so the later one is dropped along with
    // its observation, and two stations remain. In the first site two observations share 12:00 and
    // only the earlier listed one stays.
    Stations st(info(text));
    ASSERT_EQ(st.size(), 2u);
    const Station& first = *st.rbegin();  // '_' sorts after 'A'
    EXPECT_EQ(first.id, "_________0605002425");
    ASSERT_EQ(first.observations.size(), 2u);
    // Observations are ordered by time: 06:00 stands last in the text but comes first in the set.
    EXPECT_EQ(first.observations.begin()->time.time_of_day().hours(), 6);
    EXPECT_EQ(first.observations.rbegin()->message, "first");

    // Stations a and b differ only in their observations, so their ids are equal. Station c lies
    // at latitude 60.6 and so has another id.
    Station a(info("latitude 60.5\nlongitude 24.25\nobservation { yyyymmddhhmm 202601011300 }"));
    Station b(info("latitude 60.5\nlongitude 24.25\nobservation { yyyymmddhhmm 202601011400 }\n"
                   "observation { yyyymmddhhmm 202601011300\n message dup }"));
    Station c(info("latitude 60.6\nlongitude 24.25\nobservation { yyyymmddhhmm 202601011500 }"));
    // The merge adds the 14:00 observation of b. For 13:00 both have one, and a keeps its own,
    // seen by the message that stays empty instead of "dup".
    EXPECT_TRUE(a.merge(b));
    EXPECT_EQ(a.observations.size(), 2u);
    EXPECT_EQ(a.observations.begin()->message, "");
    // A different id makes merge return false and leave the set as it was, still two observations.
    EXPECT_FALSE(a.merge(c));
    EXPECT_EQ(a.observations.size(), 2u);
}

TEST(SwsTest, ObservationFields) {
    // One value for nearly every key the class reads, plus the key "ignored", which must not
    // disturb the parse. Both visibility bounds are given so that the choice between them shows.
    Observation o(info("yyyymmddhhmm 202612190745\ntype METAR\nmessage \"EFHK 190745Z\"\nwind_direction 270\n"
                       "wind_speed 5.5\ntemperature -3\ndewpoint -4.5\nstation_pressure_mb 1001\n"
                       "sea_level_pressure_mb 1013.2\npressure_3h_change_mb -1.5\npressure_tendency 7\n"
                       "precipitation_mm 2.5\nprecipitation_time_h 3\nvisibility_more_km 10\nvisibility_less_km 1\n"
                       "weather { intensity -\n precipitation SN }\nclouds { coverage_okt 8\n coverage OVC010 }\n"
                       "ignored 1"));
    EXPECT_EQ(o.type, 1u);
    EXPECT_EQ(boost::posix_time::to_simple_string(o.time), "2026-Dec-19 07:45:00");
    EXPECT_EQ(o.message, "EFHK 190745Z");
    EXPECT_EQ(*o.wind_direction, 270.0);
    EXPECT_EQ(*o.tendency, 7);
    EXPECT_EQ(*o.precipitation_time_h, 3u);
    ASSERT_TRUE(o.visibility);
    EXPECT_EQ(o.visibility->kind, 1);  // less counts before more
    EXPECT_EQ(o.visibility->distance, 1.0);
    ASSERT_EQ(o.weather.size(), 1u);
    // Codes are turned into table numbers on reading: "-" is intensity 2 and "SN" precipitation 2.
    EXPECT_EQ(o.weather[0].intensity, 2);
    EXPECT_EQ(*o.weather[0].precipitation, 2);
    ASSERT_EQ(o.clouds.size(), 1u);
    EXPECT_EQ(o.clouds[0].coverage, 8);

    struct Vis {
        const char* key;
        int kind;
    };
    // Each key alone selects its kind: 0 for an exact distance, 1 for an upper bound, 2 for a
    // lower bound.
    for (const Vis v : {Vis{"visibility_km", 0}, Vis{"visibility_less_km", 1}, Vis{"visibility_more_km", 2}}) {
        Observation w(info(std::string(v.key) + " 0.8"));
        ASSERT_TRUE(w.visibility);
        EXPECT_EQ(w.visibility->kind, v.kind);
    }
    // Unusable values are dropped without an error: an unknown type becomes 0, a time of 10 digits
    // instead of 12 stays not-a-date-time, and text or a negative number leaves an optional field
    // unset.
    Observation none(info("type SPECI\nyyyymmddhhmm 2026121907\nwind_speed fast\nprecipitation_time_h -3"));
    EXPECT_EQ(none.type, 0u);
    EXPECT_TRUE(none.time.is_not_a_date_time());
    EXPECT_FALSE(none.wind_speed);
    EXPECT_FALSE(none.precipitation_time_h);
    EXPECT_FALSE(none.visibility);
    // A time with the full 12 digits is handed to the calendar, so month 13 throws. The Boost
    // error for it derives from std::out_of_range. Only the wrong length is forgiven.
    EXPECT_THROW(Observation(info("yyyymmddhhmm 202613010000")), std::out_of_range);
    // Also 12 characters long, but with a letter where the month should be. It must throw, and the
    // error type is left open.
    EXPECT_ANY_THROW(Observation(info("yyyymmddhhmm 2026x2010000")));
}

TEST(SwsTest, WeatherAndCloudTexts) {
    struct Case {
        const char* node;
        const char* text;
    };
    // Known parts are joined by a blank and unknown ones, such as XX, are left out. The text for
    // VC itself ends in a comma and blank, which gives two blanks before "shower". Intensity
    // matches by prefix, so VCSH counts as VC and its SH is lost. Precipitation needs the exact
    // code, so RAIN does not match RA.
    const Case weather[] = {
        {"intensity VC\ndescriptor SH", "in vicinity,  shower"},
        {"intensity +\ndescriptor TS\nprecipitation RA", "heavy thunderstorm rain"},
        {"intensity VCSH", "in vicinity, "},
        {"descriptor XX\nobscuration FG\nphenomena FC", "fog funnel cloud/tornado/waterspout"},
        {"intensity moderate\nprecipitation RAIN", ""},
    };
    for (const Case& c : weather) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(print(Weather(info(c.node))), c.text);
    }
    // The okta number and the coverage code are separate inputs: 6 is printed as given, while the
    // words in brackets come from the code, whose height digits (BKN030) do not hinder the match.
    // Numbers 9 and 11 print no "cover:" part, 0 does. Each part can stand alone, as the last row
    // shows with a height only.
    const Case clouds[] = {
        {"coverage_okt 6\ncoverage BKN030\nheight_m 900\ntype CB",
         "cover: 6 okt (broken clouds) at  900 meters , type: cumulonumbus"},
        {"coverage_okt 9\ncoverage VV001", "(sky is obscured)"},
        {"coverage NSC", "(no significant clouds)"},
        {"coverage_okt 0\ntype TCU", "cover: 0 okt , type: towering cumulus"},
        {"coverage_okt 11\ncoverage XYZ\ntype AC", ""},
        {"height_m 1500.5", "at  1500.5 meters"},
    };
    for (const Case& c : clouds) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(print(Cloud(info(c.node))), c.text);
    }
}

TEST(SwsTest, CodeTables) {
    // Two lookups over the same tables: one by number, one by text. Both give nullptr when no row
    // fits, so callers have to test the result before using it.
    EXPECT_STREQ(findByCode(COVERAGE_TABLE, 0)->code, "SKC");
    EXPECT_STREQ(findByCode(COVERAGE_TABLE, 5)->description, "broken clouds");
    EXPECT_EQ(findByCode(COVERAGE_TABLE, 10), nullptr);
    EXPECT_STREQ(findByCode(INTENSITY_TABLE, 0)->description, "moderate");
    EXPECT_EQ(findByCodePrefix(INTENSITY_TABLE, "moderate"), nullptr);  // the row without code never matches
    // The row's code must be the beginning of the text, not the reverse: "FEW020" starts with FEW,
    // but "FE" is too short to hold any code.
    EXPECT_STREQ(findByCodePrefix(COVERAGE_TABLE, "FEW020")->code, "FEW");
    EXPECT_EQ(findByCodePrefix(COVERAGE_TABLE, "FE"), nullptr);
    EXPECT_EQ(findByCode(PHENOMENA_TABLE, 5), nullptr);
    EXPECT_STREQ(findByCode(PRECIPITATION_TABLE, 8)->code, "UP");
    EXPECT_STREQ(findByCode(OBSCURATION_TABLE, 7)->description, "spray");
    EXPECT_STREQ(findByCode(DESCRIPTOR_TABLE, 7)->description, "freezing");
    EXPECT_STREQ(findByCode(CLOUD_TYPE_TABLE, 3)->description, "cirrus");
}

TEST(SwsTest, Printers) {
    // The priority is unsigned, so -1 wraps to 4294967295. Without observations the station prints
    // the not-reporting line, and the lines for absent WMO and ICAO codes are left out.
    Station quiet(info("latitude 60.5\nlongitude 24.25\nm_above_sea 12\npriority -1"));
    EXPECT_EQ(print(quiet), "Latitude: 60.5;Longitude: 24.25\nHeight: 12 meters ASL\nPriority: 4294967295\n"
                            "!!! NOT REPORTING !!!\n");
    // One level is one blank. It is repeated in front of "Longitude" too, in the middle of the
    // line.
    EXPECT_EQ(print(quiet, 1), " Latitude: 60.5; Longitude: 24.25\n Height: 12 meters ASL\n Priority: 4294967295\n"
                               " !!! NOT REPORTING !!!\n");

    // The second observation has only 10 digits in its time. It therefore prints as
    // not-a-date-time, and its report is expected ahead of the dated one. It also shows which
    // lines remain when no optional field is set.
    Stations st(info("site { wmo_code 2974\n icao_station EFHK\n latitude 60.3172\n longitude 24.9633\n"
                     " m_above_sea 51\n observation { type SYNOP\n yyyymmddhhmm 202612190600\n temperature -3.5\n"
                     " dewpoint -4\n station_pressure_mb 1000.5\n sea_level_pressure_mb 1007\n"
                     " pressure_3h_change_mb 1.2\n pressure_tendency 3\n wind_direction 180\n wind_speed 4\n"
                     " precipitation_mm 0.4\n precipitation_time_h 12\n visibility_less_km 0.8\n"
                     " weather { intensity VC\n descriptor SH } clouds { coverage_okt 6\n coverage BKN\n"
                     " height_m 900\n type CB } }\n observation { yyyymmddhhmm 2026121906 } }"));
    // Compared character by character, so the double blanks before many values count. The
    // visibility of 0.8 km is printed in meters, and the message line appears even when empty.
    const std::string expect =
        "Station:\n"
        "  WMO code: 2974\n"
        "  ICAO station: EFHK\n"
        "  Latitude: 60.3172;  Longitude: 24.9633\n"
        "  Height: 51 meters ASL\n"
        "  Priority: 0\n"
        "  Report:\n"
        "    Type: UNKNOWN\n"
        "    Time: not-a-date-time\n"
        "    Message: \n"
        "  Report:\n"
        "    Type: SYNOP\n"
        "    Time: 2026-Dec-19 06:00:00\n"
        "    Message: \n"
        "    Wind direction:  180 deg\n"
        "    Wind speed:  4 m/s\n"
        "    Temperature:  -3.5 C\n"
        "    Dewpoint  -4 C\n"
        "    Station Pressure  1000.5 mbar\n"
        "    Sea Level Pressure  1007 mbar\n"
        "    Pressure 3h change 1.2 mbar\n"
        "    Pressure change tendency 3\n"
        "    Precipitation  0.4 mm in  12 hours\n"
        "    Visibility less than 800 meters\n"
        "    Weather: in vicinity,  shower\n"
        "    Clouds: cover: 6 okt (broken clouds) at  900 meters , type: cumulonumbus\n";
    std::ostringstream out;
    out << st;
    EXPECT_EQ(out.str(), expect);
    // The level is back where it was; unindent stops at 0.
    out << unindent << unindent << quiet;
    // Skips the part already compared. The next text begins directly with "Latitude", so no blank
    // of indentation is left.
    EXPECT_EQ(out.str().substr(expect.size(), 10), "Latitude: ");

    Observation far(info("visibility_km 1e300"));
    // 1e300 km does not fit an int once in meters, so the printer stops at the largest int.
    EXPECT_NE(print(far).find("Visibility 2147483647 meters\n"), std::string::npos);
}

// An SWS product file around a station text.
Product* swsProduct(Product& p, const std::string& text, long long announced = -1, std::string body = "") {
    // The default of -1 announces the true length of the text. Any value from 0 up is written as
    // given, so 0 itself can be tested. An empty body means the compressed text.
    nalo_test::RawProduct r;
    r.type = 39;
    r.sws_size = static_cast<std::uint32_t>(announced >= 0 ? announced : static_cast<long long>(text.size()));
    r.body = body.empty() ? nalo_test::zlib_compress(text) : body;
    std::istringstream in(nalo_test::raw_product_bytes(r));
    // The stream ends with this function while p is decoded later, so read has to take in all it
    // needs here.
    p.read(in);
    return &p;
}

TEST(SwsTest, DecodesProducts) {
    Product p;
    const std::string text = "site { icao_station EFHK\n latitude 60.3\n longitude 24.9\n"
                             " observation { type METAR\n yyyymmddhhmm 202612190720 } }\n"
                             "site { latitude 61\n longitude 25 }\n";
    auto st = swsDataFromProduct(*swsProduct(p, text));
    ASSERT_EQ(st->size(), 2u);
    EXPECT_EQ(st->begin()->id, "EFHK_____0603002490");
    // A NUL ends the text.
    Product q;
    // The length 20 is passed because a string built from the pointer alone would stop at the
    // leading NUL. The announced size includes these 20 bytes, so the size check passes and only
    // the parse ends early.
    auto cut = swsDataFromProduct(*swsProduct(q, text + std::string("\0site { latitude 1 }", 20)));
    EXPECT_EQ(cut->size(), 2u);
}

TEST(SwsTest, ProductErrors) {
    const std::string text = "site { latitude 60 }\n";
    struct Case {
        const char* what;
        std::string text;
        long long announced;
        std::string body;
        std::string message;  // empty: another error kind
    };
    const std::string junk = "this is no zlib stream";
    // The text is 21 bytes long. A false announcement of 30 or 10 is reported together with the
    // real 21, and a body that is no zlib stream counts as 0 bytes. 4000000000 fits the 32-bit
    // field but is refused by its ratio to the compressed length, with no unpacked size in the
    // message.
    const Case cases[] = {
        {"no size", text, 0, "", "Uncompressed size is not specified or 0!"},
        {"larger", text, 30, "", "Inconsistency! The expected uncompressed size is 30, but uncompressed into 21 bytes."},
        {"smaller", text, 10, "", "Inconsistency! The expected uncompressed size is 10, but uncompressed into 21 bytes."},
        {"broken", text, 21, junk, "Inconsistency! The expected uncompressed size is 21, but uncompressed into 0 bytes."},
        {"oversize", text, 4000000000LL, "", "Uncompressed size 4000000000 is more than " + std::to_string(nalo_test::zlib_compress(text).size()) +
             " compressed bytes can hold!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Product p;
        swsProduct(p, c.text, c.announced, c.body);
        try {
            swsDataFromProduct(p);
            // Without this line a decode that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const std::domain_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // The INFO reader would open the file named by such a line, so the text must be refused before
    // it is parsed. The variants have blanks before and after the '#', no file name at all, and a
    // directive that follows a valid site.
    for (const char* inc : {"#include \"/dev/zero\"\n", "  #   include /etc/passwd\n", "\t#include\n",
                            "site { latitude 1 }\n #include x\n"}) {
        SCOPED_TRACE(inc);
        Product p;
        swsProduct(p, inc);
        EXPECT_THROW(swsDataFromProduct(p), std::domain_error);
    }
    Product syntax;
    // The closing brace is missing. The parser's own error reaches the caller unchanged, not as a
    // domain_error.
    swsProduct(syntax, "site { latitude 1 \n");
    EXPECT_THROW(swsDataFromProduct(syntax), boost::property_tree::info_parser::info_parser_error);
    Product date;
    // February 30 has the right number of digits, so it gets as far as the calendar. One bad date
    // rejects the whole product.
    swsProduct(date, "site { observation { yyyymmddhhmm 202602300000 } }");
    EXPECT_THROW(swsDataFromProduct(date), std::out_of_range);
}

}  // namespace
