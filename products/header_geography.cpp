// The header's geography as property keys: earth model, projection, grid
// box and radar position (ProductHeader::writeGeography and readGeography).
//
// The projection and region arithmetic is the product geography's; here are
// only the key names, units, tolerances and the order of the steps. A
// missing required key raises the property tree's path error; failures of
// the projection functions are reported and the mapping goes on.
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

#include "products/header_rounding.h"
#include "structures/product_geography.h"
#include "products/product_header.h"
#include "services/status.h"

namespace zhk::nalo {

namespace {

namespace off = header_offset;

// Translates the geography held in a product header to property keys and back. Writing decodes the
// ellipsoid, lets product_projection rebuild projection and region from the header, and gives
// angles in degrees and resolutions in metres. Reading goes the other way in a fixed order:
// ellipsoid, projection, region pinned by its known points, storage in the header, then the
// radar's place relative to them. Both directions share the ELLIPSOIDS table, but readGeography
// compares projection names literally, so a new projection has to be added there as well as in
// PROJECTION_NAMES.
constexpr double DEG_PER_RAD = 57.29577951308238;

struct EllipsoidRow {
    const char* name;
    double radius_m;
    // Metres; a difference must be strictly below it to match.
    double radius_tolerance;
    double inverse_flattening;
    // The sphere's 10000 exceeds the largest value the header can hold, 4294.967295, so a matching
    // radius alone decides there.
    double flattening_tolerance;
};

// GRS80 and WGS84 have the same radius and differ by 0.000002 in inverse flattening; their
// tolerance of 0.000001 is what tells them apart.
constexpr EllipsoidRow ELLIPSOIDS[] = {
    {"Sphere", 6371000.0, 0.1, 0.0, 10000.0},
    {"Bessel", 6377397.16, 0.01, 299.152813, 0.000001},
    {"GRS80", 6378137.0, 0.1, 298.257222, 0.000001},
    {"International", 6378388.0, 0.1, 297.0, 0.1},
    {"WGS84", 6378137.0, 0.1, 298.257224, 0.000001},
};

// Indexed by the projection code in the header, so the order is fixed. Codes 3 and 7 share a name
// and differ by the scale factor written with it.
constexpr const char* PROJECTION_NAMES[] = {
    "Azimuthal_Equidistant", "Mercator_1SP", "Polar_Stereographic", "Transverse_Mercator", "Geostationary_Satellite",
    "Equidistant_Cylindrical", "Gnomonic", "Transverse_Mercator", "Lambert_Conformal_Conic_2SP",
};

// Takes metres and inverse flattening. The table goes first; then a radius outside 6300 to 6400
// km, such as an unset 0, falls back to WGS84, and an inverse flattening outside 200 to 400 to
// Sphere. "Custom" is left for plausible numbers that match no row.
const char* earthModelName(double a, double f) {
    for (const EllipsoidRow& row : ELLIPSOIDS)
        if (std::fabs(a - row.radius_m) < row.radius_tolerance &&
            std::fabs(f - row.inverse_flattening) < row.flattening_tolerance)
            return row.name;
    if (a > 6400000.0 || a < 6300000.0) return "WGS84";
    if (f < 200.0 || f > 400.0) return "Sphere";
    return "Custom";
}

// A view of the same bytes, not a copy: what is written through it changes the header.
product_hdr* asHeader(unsigned char* bytes) { return reinterpret_cast<product_hdr*>(bytes); }
const product_hdr* asHeader(const unsigned char* bytes) { return reinterpret_cast<const product_hdr*>(bytes); }

std::uint32_t roundedU32(double v) {
    const double r = roundToNearest(v);
    // Written as a negated test so that NaN gives 0 as well as negative values.
    if (!(r > 0.0)) return 0;
    // Converting a double beyond the 32-bit range is undefined in C++, so it is capped first.
    return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r);
}

// NaN passes both limits and must be ruled out by the caller, as readGeography does with isfinite.
std::int16_t roundedI16(double v) {
    const double r = roundToNearest(v);
    if (r <= -32768.0) return INT16_MIN;
    if (r >= 32767.0) return INT16_MAX;
    return static_cast<std::int16_t>(r);
}

double rad(double degrees) { return degrees / DEG_PER_RAD; }

}  // namespace

void ProductHeader::writeGeography(PropertyTree& tree) const {
    // Stored in hundredths of a metre: 637813700 is 6378137.0 m.
    const double a = field<std::uint32_t>(off::EARTH_RADIUS) / 100.0;
    // Stored in millionths: 298257224 is 298.257224.
    const double f = field<std::uint32_t>(off::INVERSE_FLATTENING) / 1000000.0;
    const std::string gcs = earthModelName(a, f);
    putKey(tree, "gcs.name", gcs);
    // Other named models need no numbers, since readGeography takes them from the table by name.
    if (gcs == "Sphere") {
        putKey<double>(tree, "gcs.radius", a);
    } else if (gcs == "Custom") {
        putKey<double>(tree, "gcs.radius", a);
        putKey<double>(tree, "gcs.invflat", f);
    }

    const auto [x, y, z] = dimensions();
    const int k = kind();
    // These kinds get their sizes even without a geographic reference; others get them below,
    // after that check, so the keys are not written twice.
    const bool sized = k == 2 || k == 3 || k == 4;
    if (sized) {
        putKey<std::uint32_t>(tree, "data.x_size", x);
        putKey<std::uint32_t>(tree, "data.y_size", y);
        // Compared as signed, so a count with the top bit set is left out just like 0 and 1.
        if (static_cast<std::int32_t>(z) > 1) putKey<std::uint32_t>(tree, "data.z_size", z);
    }
    // Without a reference the radar keys at the end are skipped too.
    if (!isGeoReferenced()) return;
    if (!sized) {
        putKey<std::uint32_t>(tree, "data.x_size", x);
        putKey<std::uint32_t>(tree, "data.y_size", y);
    }

    mpj_projection projection;
    mpj_region region;
    const status_code st = product_projection(&projection, &region, asHeader(data()), nullptr);
    if (st != STATUS_OK) {
        // The failure costs the box, projection and position keys; altitude and tower height below
        // do not need the projection and are still written.
        signal_message0(st);
    } else {
        const double nx = roundToNearest(region.pixels_x), ny = roundToNearest(region.pixels_y);
        const auto count = [](double n) {
            return n <= 0.0 ? 0u : n >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
        };
        // Written when the region's pixel count differs from the data size; readGeography takes
        // data.x_size when the key is missing.
        if (count(nx) != x) putKey<std::uint32_t>(tree, "bbox.maxxpix", count(nx));
        if (count(ny) != y) putKey<std::uint32_t>(tree, "bbox.maxypix", count(ny));
        // Each resolution divides by its own axis's count; a region with no
        // pixels on an axis has no resolution at all.
        if (nx > 0.0 && ny > 0.0) {
            // Map coordinates are in km and the key in metres: 512 km across 512 pixels gives
            // 1000.
            putKey<double>(tree, "bbox.resx", (region.corner3_map.x - region.corner1_map.x) * 1000.0 / nx);
            putKey<double>(tree, "bbox.resy", (region.corner3_map.y - region.corner1_map.y) * 1000.0 / ny);
        }
        const auto point = [&](const geo_point& p, const char* lat, const char* lon) {
            // A missing point leaves out its keys, and readGeography then works from the other
            // points.
            if (p.flags & GEO_POINT_UNSET) return;
            putKey<double>(tree, lat, p.lat * DEG_PER_RAD);
            putKey<double>(tree, lon, p.lon * DEG_PER_RAD);
        };
        point(region.corner1, "bbox.minlat", "bbox.minlon");
        point(region.centre, "bbox.centlat", "bbox.centlon");
        point(region.corner3, "bbox.maxlat", "bbox.maxlon");

        const unsigned number = field<std::uint8_t>(off::PROJECTION);
        const double lat0 = projection.origin.lat * DEG_PER_RAD, lon0 = projection.origin.lon * DEG_PER_RAD;
        // The code comes straight from a header byte, so it is checked before it indexes the
        // names.
        if (number < std::size(PROJECTION_NAMES)) {
            putKey(tree, "projection.name", PROJECTION_NAMES[number]);
            switch (number) {
            case 0:
                putKey<double>(tree, "projection.latitude_of_center", lat0);
                putKey<double>(tree, "projection.longitude_of_center", lon0);
                break;
            case 3:
            case 7:
                putKey<double>(tree, "projection.central_meridian", lon0);
                putKey<double>(tree, "projection.latitude_of_origin", 0.0);
                // This number is what separates codes 3 and 7 on reading, because their names are
                // the same.
                putKey<double>(tree, "projection.scale_factor", number == 3 ? 0.9996 : 1.0);
                break;
            case 4:
                putKey<double>(tree, "projection.central_meridian", lon0);
                // A fixed value, not taken from the header; readGeography does not read it back.
                putKey<double>(tree, "projection.satellite_height", 35785831.0);
                break;
            default:
                // Codes 1, 2, 5, 6 and 8 arrive here, and 8 adds its two standard parallels.
                putKey<double>(tree, "projection.central_meridian", lon0);
                putKey<double>(tree, "projection.latitude_of_origin", lat0);
                if (number == 8) {
                    putKey<double>(tree, "projection.standard_parallel1", projection.std_parallel1 * DEG_PER_RAD);
                    putKey<double>(tree, "projection.standard_parallel2", projection.std_parallel2 * DEG_PER_RAD);
                }
                break;
            }
        } else {
            // No projection.name is written in this case, so reading the tree back passes over the
            // whole projection part.
            std::cerr << "Unknown projection code " << number << " !\n";
        }

        geo_point radar{};
        product_centre_latlon(asHeader(data()), &radar);
        putKey<double>(tree, "radar.latitude", radar.lat * DEG_PER_RAD);
        putKey<double>(tree, "radar.longitude", radar.lon * DEG_PER_RAD);
    }
    const std::int16_t ground = field<std::int16_t>(off::GROUND_HEIGHT), tower = field<std::int16_t>(off::TOWER_HEIGHT);
    // The sum is the height of the antenna and is formed as int: 30000 + 10000 gives 40000, which
    // a 16-bit field could not hold.
    putKey<int>(tree, "radar.altitude", ground + tower);
    putKey<std::int16_t>(tree, "radar.tower_height", tower);
}

void ProductHeader::readGeography(const PropertyTree& tree) {
    // WGS84 values, which stay in force for an unknown model name and for custom numbers out of
    // range.
    double radius = 6378137.0, invflat = 298.257224;
    const std::string gcs = optionalKey<std::string>(tree, "gcs.name").value_or("WGS84");
    if (gcs == "Custom") {
        const auto r = optionalKey<double>(tree, "gcs.radius");
        // Radius and flattening are judged separately, so one can be taken while the other keeps
        // its default. NaN fails the comparisons.
        if (r && *r > 6300000.0 && *r < 6400000.0) radius = *r;
        const auto f = optionalKey<double>(tree, "gcs.invflat");
        if (f && *f > 200.0 && *f < 400.0) invflat = *f;
    } else {
        for (const EllipsoidRow& row : ELLIPSOIDS)
            if (gcs == row.name) {
                radius = row.radius_m;
                invflat = row.inverse_flattening;
            }
    }
    // Set before the projection keys are looked at, so the ellipsoid is stored even when there is
    // no projection or a required key throws further down.
    setField<std::uint32_t>(off::EARTH_RADIUS, roundedU32(radius * 100.0));
    setField<std::uint32_t>(off::INVERSE_FLATTENING, roundedU32(invflat * 1000000.0));

    if (const auto name = optionalKey<std::string>(tree, "projection.name")) {
        const int x_size = requiredKey<int>(tree, "data.x_size");
        const int y_size = requiredKey<int>(tree, "data.y_size");
        const double pixels_x =
            optionalKey<std::uint32_t>(tree, "bbox.maxxpix").value_or(static_cast<std::uint32_t>(x_size));
        const double pixels_y =
            optionalKey<std::uint32_t>(tree, "bbox.maxypix").value_or(static_cast<std::uint32_t>(y_size));

        // Cleared first, because several branches below leave members unset, such as the latitude
        // of the origin for Transverse_Mercator.
        mpj_projection projection{};
        projection.radius_km = radius / 1000.0;
        projection.inverse_flattening = invflat;
        bool known = true;
        auto origin = [&](const char* lat_key, const char* lon_key) {
            projection.origin.lat = rad(requiredKey<double>(tree, lat_key));
            projection.origin.lon = rad(requiredKey<double>(tree, lon_key));
        };
        if (*name == "Azimuthal_Equidistant") {
            projection.type = 0;
            origin("projection.latitude_of_center", "projection.longitude_of_center");
        } else if (*name == "Mercator_1SP" || *name == "Polar_Stereographic" || *name == "Equidistant_Cylindrical" ||
                   *name == "Gnomonic" || *name == "Lambert_Conformal_Conic_2SP") {
            // The numbers are the indices of these names in PROJECTION_NAMES.
            projection.type = *name == "Mercator_1SP" ? 1 : *name == "Polar_Stereographic" ? 2
                            : *name == "Equidistant_Cylindrical" ? 5 : *name == "Gnomonic" ? 6 : 8;
            origin("projection.latitude_of_origin", "projection.central_meridian");
            if (projection.type == 8) {
                projection.std_parallel1 = rad(requiredKey<double>(tree, "projection.standard_parallel1"));
                projection.std_parallel2 = rad(requiredKey<double>(tree, "projection.standard_parallel2"));
            }
        } else if (*name == "Transverse_Mercator") {
            projection.origin.lon = rad(requiredKey<double>(tree, "projection.central_meridian"));
            const auto scale = optionalKey<double>(tree, "projection.scale_factor");
            // 0.9998 lies halfway between the two factors written: 0.9996 gives type 3, while 1.0
            // or a missing factor gives 7.
            projection.type = (scale && *scale < 0.9998) ? 3 : 7;
        } else if (*name == "Geostationary_Satellite") {
            projection.type = 4;
            projection.origin.lon = rad(requiredKey<double>(tree, "projection.central_meridian"));
        } else {
            // An unknown name skips region, storage and radar position, so those header fields
            // keep what they had.
            known = false;
        }

        if (known) {
            mpj_region region{};
            region.pixels_x = pixels_x;
            region.pixels_y = pixels_y;
            const double resx = requiredKey<double>(tree, "bbox.resx");
            const double resy = requiredKey<double>(tree, "bbox.resy");
            // Half the height is the pixels down times their size.
            region.half_width_map = pixels_x * resx / 2000.0;
            // The product is the full height in metres; dividing by 2000 halves it and turns it
            // into km. 400 pixels of 500 m give 100 km.
            region.half_height_map = pixels_y * resy / 2000.0;

            const auto centlat = optionalKey<double>(tree, "bbox.centlat"), centlon = optionalKey<double>(tree, "bbox.centlon");
            const auto minlat = optionalKey<double>(tree, "bbox.minlat"), minlon = optionalKey<double>(tree, "bbox.minlon");
            const auto maxlat = optionalKey<double>(tree, "bbox.maxlat"), maxlon = optionalKey<double>(tree, "bbox.maxlon");
            std::uint32_t flags = 0;
            // The centre is preferred, then both corners, then the lower corner alone. A lone
            // latitude or longitude does not count as a point.
            if (centlat && centlon) {
                region.centre.lat = rad(*centlat);
                region.centre.lon = rad(*centlon);
                flags = 0x32;
            } else if (minlat && minlon && maxlat && maxlon) {
                region.corner1.lat = rad(*minlat);
                region.corner1.lon = rad(*minlon);
                region.corner3.lat = rad(*maxlat);
                region.corner3.lon = rad(*maxlon);
                flags = 0x5;
            } else if (minlat && minlon) {
                region.corner1.lat = rad(*minlat);
                region.corner1.lon = rad(*minlon);
                flags = 0x31;
            } else {
                // Flags stay 0, so the region is not pinned, but it is still stored with its size.
                std::cerr << "Bounding box not specified well enough!\n";
            }
            if (flags != 0) {
                // A failure is reported and does not stop the storing below.
                const status_code st = mpj_pin_region_keep_scale(&projection, &region, flags);
                if (st != STATUS_OK) signal_message0(st);
            }
            product_projection_store(asHeader(data()), &projection, &region);

            const auto lat = optionalKey<float>(tree, "radar.latitude"), lon = optionalKey<float>(tree, "radar.longitude");
            status_code st;
            // Both coordinates are needed; with one missing, a null position is passed instead.
            if (lat && lon) {
                const geo_point position{rad(*lat), rad(*lon), 0, 0};
                st = product_centre_offset(asHeader(data()), productType(), &projection, &region, &position);
            } else {
                st = product_centre_offset(asHeader(data()), productType(), &projection, &region, nullptr);
            }
            if (st != STATUS_OK) signal_message(st, 1, "phdr_from_radpos");
        }
    }

    const auto altitude = optionalKey<float>(tree, "radar.altitude");
    // Without a usable altitude the tower height is not read either, so the two fields change
    // together or not at all.
    if (altitude && std::isfinite(*altitude)) {
        const auto tower_key = optionalKey<float>(tree, "radar.tower_height");
        // In metres. Altitude 150 without a tower key gives a ground height of 140 and a tower of
        // 10.
        const double tower = tower_key ? *tower_key : 10.0;
        // A value that is no number leaves both fields as they are; others
        // saturate at the 16-bit range.
        if (std::isfinite(tower)) {
            // Undoes the sum made in writeGeography: altitude 150 with tower 30 gives ground 120.
            // An altitude of 40000 with tower 10 would be 39990 and is stored as 32767.
            setField<std::int16_t>(off::GROUND_HEIGHT, roundedI16(static_cast<double>(*altitude) - tower));
            setField<std::int16_t>(off::TOWER_HEIGHT, roundedI16(tower));
        }
    }
}

}  // namespace zhk::nalo
