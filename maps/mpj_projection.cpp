// Forward and inverse rules of the nine projections, the earth model and the
// Lambert cone, with the stored constants of mpj_projection.h.
#include "maps/mpj_projection.h"

#include <cmath>

namespace {

constexpr double R = MPJ_SPHERE_KM;

bool is_finite(double v) { return std::isfinite(v); }

bool origin_sound(const mpj_projection* p) { return is_finite(p->origin.lat) && is_finite(p->origin.lon); }

// Mercator and equidistant-cylindrical scale along x.
double cylinder_scale(double origin_lat) {
    // Near a pole the scale stops shrinking: once the cosine is below 0.1, beyond about 84.3
    // degrees, it is held at 637.1 km per radian, which keeps the inverse rules from dividing by
    // almost zero.
    const double c = std::cos(origin_lat);
    return c < 0.1 ? 637.1 : R * c;
}

// Isometric value of the conformal cone. Just past the pole the stored pi/4
// leaves the tangent a hair below zero: that is the pole itself.
double lambert_t(double phi, double e) {
    const double es = e * std::sin(phi);
    // t is 1 at the equator, falls to 0 at the north pole and grows without bound towards the
    // south pole. A negative t would make the later pow with a fractional exponent NaN.
    const double t = std::tan(MPJ_QUARTER_PI - phi / 2) / std::pow((1 - es) / (1 + es), e / 2);
    return t < 0 ? 0.0 : t;
}

double lambert_m(double phi, double e) {
    const double s = std::sin(phi);
    return std::cos(phi) / std::sqrt(1 - e * e * s * s);
}

struct lambert_cone {
    // a and rho0 are in metres. n is the cone constant, positive for a northern and negative for a
    // southern cone, and F takes its sign.
    double a, e, n, F, rho0;
};

// n = 0 (parallels of equal size and opposite sign) or constants that are
// not finite would give infinite or NaN coordinates: no usable cone.
bool lambert_setup(const mpj_projection* p, lambert_cone* c) {
    double b, f;
    mpj_ellipsoid(&c->a, &b, &c->e, &f, p);
    mpj_lambert_constants(p, &c->n, &c->F, &c->rho0, c->a, c->e);
    return c->n != 0 && c->F != 0 && is_finite(c->n) && is_finite(c->F) && is_finite(c->rho0);
}

struct tm_model {
    // a and M0 are in metres. M0 is the meridian arc from the equator to the origin's latitude,
    // which makes y zero at the origin; e2 and ep2 are the squares of the first and second
    // eccentricity.
    double a, e2, ep2, M0;
};

tm_model tm_setup(const mpj_projection* p) {
    double a, b, e, f;
    mpj_ellipsoid(&a, &b, &e, &f, p);
    tm_model m{};
    m.a = a;
    m.e2 = e * e;
    m.ep2 = m.e2 / (1 - m.e2);
    m.M0 = mpj_meridian_arc(a, m.e2, p->origin.lat);
    return m;
}

// The series runs in powers of A, the wrapped longitude difference times cos(phi), so it suits
// positions near the central meridian and loses accuracy away from it.
void tm_forward(const mpj_projection* p, double phi, double dlam, mpj_map_point* out) {
    const tm_model m = tm_setup(p);
    const double M = mpj_meridian_arc(m.a, m.e2, phi);
    const double cp = std::cos(phi);
    double x, y;
    if (cp == 0) {
        x = 0;
        y = M - m.M0;
    } else {
        const double tp = std::tan(phi);
        const double T = tp * tp;
        const double C = m.ep2 * cp * cp;
        const double A = mpj_wrap_longitude(dlam) * cp;
        const double sp = std::sin(phi);
        const double N = m.a / std::sqrt(1 - m.e2 * sp * sp);
        const double A2 = A * A, A3 = A2 * A, A4 = A3 * A, A5 = A4 * A, A6 = A5 * A;
        x = N * (A + (1 - T + C) * A3 / 6 + (5 - 18 * T + T * T + 72 * C - 58 * m.ep2) * A5 / 120);
        y = M - m.M0 +
            N * tp * (A2 / 2 + (5 - T + 9 * C + 4 * C * C) * A4 / 24 +
                      (61 - 58 * T + T * T + 600 * C - 330 * m.ep2) * A6 / 720);
    }
    // The two types differ in this factor alone. No false easting or northing is added, and
    // tm_inverse takes the factor off first.
    if (p->type == PROJ_UTM) {
        x *= MPJ_UTM_SCALE;
        y *= MPJ_UTM_SCALE;
    }
    out->x = x / 1000;
    out->y = y / 1000;
}

void tm_inverse(const mpj_projection* p, double x, double y, geo_point* out) {
    if (p->type == PROJ_UTM) {
        x /= MPJ_UTM_SCALE;
        y /= MPJ_UTM_SCALE;
    }
    const tm_model m = tm_setup(p);
    const double e2 = m.e2, e4 = e2 * e2, e6 = e4 * e2;
    const double M = m.M0 + 1000 * y;
    const double mu = M / (m.a * (1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256));
    const double r = std::sqrt(1 - e2);
    const double e1 = (1 - r) / (1 + r);
    const double e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_3 * e1;
    // phi1 is the latitude on the central meridian that has the arc M. It comes from a series in
    // e1 rather than by iteration; on a sphere e1 is 0 and phi1 is M / a. The terms in D then
    // correct for the distance from that meridian.
    const double phi1 = mu + (3 * e1 / 2 - 27 * e1_3 / 32) * std::sin(2 * mu) +
                        (21 * e1_2 / 16 - 55 * e1_4 / 32) * std::sin(4 * mu) + (151 * e1_3 / 96) * std::sin(6 * mu) +
                        (1097 * e1_4 / 512) * std::sin(8 * mu);
    const double c1 = std::cos(phi1), s1 = std::sin(phi1), t1 = std::tan(phi1);
    const double C1 = m.ep2 * c1 * c1;
    const double T1 = t1 * t1;
    const double w = 1 - e2 * s1 * s1;
    const double N1 = m.a / std::sqrt(w);
    const double R1 = m.a * (1 - e2) / std::pow(w, 1.5);
    const double D = 1000 * x / N1;
    const double D2 = D * D, D3 = D2 * D, D4 = D3 * D, D5 = D4 * D, D6 = D5 * D;
    out->lat = phi1 - (N1 * t1 / R1) *
                          (D2 / 2 - (5 + 3 * T1 + 10 * C1 - 4 * C1 * C1 - 9 * m.ep2) * D4 / 24 +
                           (61 + 90 * T1 + 298 * C1 + 45 * T1 * T1 - 252 * m.ep2 - 3 * C1 * C1) * D6 / 720);
    out->lon = p->origin.lon + (D - (1 + 2 * T1 + C1) * D3 / 6 +
                                (5 - 2 * C1 + 28 * T1 - 3 * C1 * C1 + 8 * m.ep2 + 24 * T1 * T1) * D5 / 120) /
                                   c1;
}

// Perspective and gnomonic share the last step of their inverse.
void azimuthal_finish(const mpj_projection* p, double x, double y, double rho, double sin_c, double cos_c,
                      geo_point* out) {
    // rho must be above 0; both callers answer the origin themselves before that. The angle c is
    // the distance from the origin seen from the earth's centre, and atan2 puts the longitude in
    // the right quadrant.
    const double s0 = std::sin(p->origin.lat), c0 = std::cos(p->origin.lat);
    out->lat = std::asin(cos_c * s0 + y * sin_c * c0 / rho);
    out->lon = p->origin.lon + std::atan2(x * sin_c, rho * c0 * cos_c - y * s0 * sin_c);
}

void origin_answer(const mpj_projection* p, geo_point* out) {
    // At the map's centre there is no direction to compute, so the origin is handed back as
    // stored, flags included.
    out->lat = p->origin.lat;
    out->lon = p->origin.lon;
    out->flags = p->origin.flags;
}

}  // namespace

double mpj_wrap_longitude(double delta) {
    // One turn at most is added or taken off: 350 degrees becomes -10, but a value beyond 540
    // degrees stays outside the half turn. Exactly pi or -pi is left as it is.
    if (delta > MPJ_PI) return delta - MPJ_TWO_PI;
    if (delta < -MPJ_PI) return delta + MPJ_TWO_PI;
    return delta;
}

status_code mpj_check_projection(const mpj_projection* projection) {
    return projection->type < PROJECTION_COUNT ? STATUS_OK : MPJ_INVALID_PROJECTION;
}

void mpj_ellipsoid(double* semi_major_m, double* semi_minor_m, double* eccentricity, double* inverse_flattening,
                   const mpj_projection* projection) {
    const ellipsoid_entry& wgs84 = ellipsoid_table[4];
    double a = wgs84.semi_major_km * 1000;
    double f_inv = wgs84.inverse_flattening;
    // The projection's own figures count when its radius lies in 6300 to 6400 km; otherwise both
    // are ignored and table entry 4 is used. A good radius with an inverse flattening outside 200
    // to 400 means a sphere: radius 6371 with 0 gives both axes 6,371,000 m and e 0.
    const double r = projection->radius_km;
    if (r >= 6300 && r <= 6400) {
        a = r * 1000;
        const double fi = projection->inverse_flattening;
        f_inv = (fi >= 200 && fi <= 400) ? fi : 0.0;
    }
    double b = a, e = 0;
    if (f_inv > 200) {
        const double f = 1 / f_inv;
        b = a * (1 - f);
        e = std::sqrt(2 * f - f * f);
    }
    *semi_major_m = a;
    *semi_minor_m = b;
    *eccentricity = e;
    *inverse_flattening = f_inv;
}

double mpj_inverse_flattening(double equatorial_m, double polar_m) {
    // 0 stands for no usable flattening. The tests are negated so that NaN fails them too. The
    // limits on f correspond to inverse flattenings of 200 to 400, the range mpj_ellipsoid takes:
    // axes of 6,378,137 and 6,356,752 m give about 298.257.
    if (!(equatorial_m >= 6.3e6 && equatorial_m <= 6.4e6 && polar_m >= 6.3e6 && polar_m <= 6.4e6)) return 0;
    const double ratio = polar_m / equatorial_m;
    if (!(ratio < 1)) return 0;
    const double f = 1 - ratio;
    if (!(f >= 0.0025 && f <= 0.005)) return 0;
    return 1 / f;
}

double mpj_meridian_arc(double a, double e2, double phi) {
    const double e4 = e2 * e2, e6 = e4 * e2;
    return a * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * phi -
                (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * phi) +
                (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * phi) - (35 * e6 / 3072) * std::sin(6 * phi));
}

void mpj_lambert_constants(const mpj_projection* projection, double* n, double* F, double* rho0,
                           double semi_major, double e) {
    const double p1 = projection->std_parallel1, p2 = projection->std_parallel2;
    const double t1 = lambert_t(p1, e);
    double cone;
    // For two parallels that are almost equal the quotient below would tend to 0 / 0, so the
    // tangent cone's sin(p1) is used. On a sphere, 30 and 60 degrees give 0.5493 / 0.7677, a cone
    // constant of about 0.716.
    if (std::fabs(p1 - p2) < MPJ_TANGENT_CONE)
        cone = std::sin(p1);
    else
        cone = (std::log(lambert_m(p1, e)) - std::log(lambert_m(p2, e))) / (std::log(t1) - std::log(lambert_t(p2, e)));
    const double scale = lambert_m(p1, e) / (cone * std::pow(t1, cone));
    *n = cone;
    *F = scale;
    *rho0 = semi_major * scale * std::pow(lambert_t(projection->origin.lat, e), cone);
}

bool mpj_lambert_latitude(double t, double e, double* latitude, int* iterations) {
    // The start value is the latitude on a sphere; each step puts the last value into the
    // ellipsoid's correction factor. With e = 0 the first step changes nothing and the loop ends
    // after one. latitude is written even when the result is false.
    double phi = MPJ_HALF_PI - 2 * std::atan(t);
    int steps = 0;
    bool done = false;
    while (steps < MPJ_LAMBERT_MAX_ITERATIONS) {
        ++steps;
        const double es = e * std::sin(phi);
        const double next = MPJ_HALF_PI - 2 * std::atan(t * std::pow((1 - es) / (1 + es), e / 2));
        const double step = std::fabs(next - phi);
        phi = next;
        if (step <= MPJ_LAMBERT_TOLERANCE) {
            done = true;
            break;
        }
        if (!(step == step)) break;  // NaN never meets the tolerance
    }
    if (iterations) *iterations = steps;
    *latitude = phi;
    return done && is_finite(phi);
}

// A position with no place on the map still gives STATUS_OK, with visible set to 0, so callers
// must look at visible. When the projection is refused, neither map nor visible is written.
status_code mpj_forward(const mpj_projection* p, const geo_point* position, mpj_map_point* map, int* visible) {
    if (p->type >= PROJECTION_COUNT || !origin_sound(p)) return MPJ_INVALID_PROJECTION;
    lambert_cone cone{};
    if (p->type == PROJ_LAMBERT && !lambert_setup(p, &cone)) return MPJ_INVALID_PROJECTION;

    const double phi = position->lat, lam = position->lon;
    const double phi0 = p->origin.lat;
    const double dlam = lam - p->origin.lon;
    int vis = 1;
    double x = 0, y = 0;
    switch (p->type) {
    case PROJ_AED: {
        range_bearing rb{};
        gc_range_bearing(&p->origin, position, &rb);
        // The bearing runs clockwise from north, hence the sine for x: 100 km at 90 degrees gives
        // x = 100, y = 0.
        x = rb.range_km * std::sin(rb.bearing);
        y = rb.range_km * std::cos(rb.bearing);
        break;
    }
    case PROJ_MERCATOR: {
        const double k = cylinder_scale(phi0);
        x = mpj_wrap_longitude(dlam) * k;
        // y counts from the equator; the origin's latitude sets just the scale.
        y = k * std::log(std::tan(phi / 2 + MPJ_QUARTER_PI));
        break;
    }
    case PROJ_POLSTEREO: {
        // rho is 0 at the north pole, which is the map's centre for a southern origin too, since
        // the absolute value affects the scale alone. The origin's meridian runs down from the
        // pole, hence the minus in y.
        const double rho = std::tan((MPJ_HALF_PI - phi) / 2);
        const double s = (std::fabs(std::sin(phi0)) + 1) / 2;
        x = 2 * s * R * rho * std::sin(dlam);
        y = -2 * s * R * rho * std::cos(dlam);
        break;
    }
    case PROJ_UTM:
    case PROJ_GAUSS: {
        mpj_map_point m{};
        tm_forward(p, phi, dlam, &m);
        x = m.x;
        y = m.y;
        break;
    }
    case PROJ_PERSPECTIVE: {
        const double s0 = std::sin(phi0), c0 = std::cos(phi0);
        const double cos_c = s0 * std::sin(phi) + c0 * std::cos(phi) * std::cos(dlam);
        if (MPJ_PERSPECTIVE_P - cos_c > 0) {
            const double k = MPJ_PERSPECTIVE_P_MINUS_1 / (MPJ_PERSPECTIVE_P - cos_c);
            x = R * k * std::cos(phi) * std::sin(dlam);
            y = R * k * (c0 * std::sin(phi) - s0 * std::cos(phi) * std::cos(dlam));
        }
        vis = cos_c >= MPJ_HORIZON ? 1 : 0;
        break;
    }
    case PROJ_EDC: {
        const double c0 = std::cos(phi0);
        x = mpj_wrap_longitude(dlam) * R * (c0 > 0.1 ? c0 : 0.1);
        y = phi * R;
        break;
    }
    case PROJ_GNOMONIC: {
        const double s0 = std::sin(phi0), c0 = std::cos(phi0);
        const double cos_c = s0 * std::sin(phi) + c0 * std::cos(phi) * std::cos(dlam);
        // Points 90 degrees or more from the origin would project to infinity or to the wrong
        // side.
        if (cos_c > 0) {
            x = R * std::cos(phi) * std::sin(dlam) / cos_c;
            y = R * (c0 * std::sin(phi) - s0 * std::cos(phi) * std::cos(dlam)) / cos_c;
        } else {
            vis = 0;
        }
        break;
    }
    case PROJ_LAMBERT: {
        // Longitude differences shrink by n on the cone: 10 degrees with n = 0.716 turn by 7.16.
        // On the origin's meridian y is 0 at the origin's latitude, where rho equals rho0.
        const double theta = cone.n * mpj_wrap_longitude(dlam);
        const double rho = cone.a * cone.F * std::pow(lambert_t(phi, cone.e), cone.n);
        x = rho * std::sin(theta) / 1000;
        y = (cone.rho0 - rho * std::cos(theta)) / 1000;
        break;
    }
    default:
        break;
    }
    // The far pole of a cone, a NaN position: no place on the map.
    if (!is_finite(x) || !is_finite(y)) {
        x = y = 0;
        vis = 0;
    }
    map->x = x;
    map->y = y;
    if (visible) *visible = vis;
    return STATUS_OK;
}

// There are two kinds of failure: a refused projection returns an error with a zeroed point, while
// a map position off the earth returns STATUS_OK with GEO_POINT_UNSET in the flags.
status_code mpj_inverse(const mpj_projection* p, const mpj_map_point* map, geo_point* out) {
    *out = geo_point{};
    if (p->type >= PROJECTION_COUNT || !origin_sound(p)) return MPJ_INVALID_PROJECTION;
    const double x = map->x, y = map->y;
    const double phi0 = p->origin.lat, lam0 = p->origin.lon;
    switch (p->type) {
    case PROJ_AED: {
        const double rho = std::hypot(x, y);
        if (rho < 0.003) {
            origin_answer(p, out);
            return STATUS_OK;
        }
        double beta = std::atan2(x, y);
        if (beta < 0) beta += MPJ_TWO_PI;
        gc_destination_rb(&p->origin, out, rho, beta);
        break;
    }
    case PROJ_MERCATOR: {
        const double k = cylinder_scale(phi0);
        out->lon = x / k + lam0;
        out->lat = 2 * (std::atan(std::exp(y / k)) - MPJ_QUARTER_PI);
        break;
    }
    case PROJ_POLSTEREO: {
        const double rho = std::hypot(x, y);
        out->lat = MPJ_HALF_PI -
                   2 * std::atan(rho / ((std::fabs(std::sin(phi0)) + 1) / 2 * MPJ_SPHERE_DIAMETER_KM));
        out->lon = lam0 + (rho < 0.003 ? 0.0 : std::atan2(x, -y));
        break;
    }
    case PROJ_UTM:
    case PROJ_GAUSS:
        tm_inverse(p, x, y, out);
        break;
    case PROJ_PERSPECTIVE: {
        const double rho = std::hypot(x, y);
        if (rho <= 0) {
            origin_answer(p, out);
            return STATUS_OK;
        }
        const double d = rho / R;
        const double q = d * d * MPJ_PERSPECTIVE_P_PLUS_1 / MPJ_PERSPECTIVE_P_MINUS_1;
        // Past the edge of the visible disc the root below would be of a negative number.
        if (1 - q <= 0) {
            out->flags = GEO_POINT_UNSET;
            return STATUS_OK;
        }
        const double sin_c = (MPJ_PERSPECTIVE_P - std::sqrt(1 - q)) /
                             (MPJ_PERSPECTIVE_P_MINUS_1 / d + d / MPJ_PERSPECTIVE_P_MINUS_1);
        const double cos_c = std::cos(std::asin(sin_c));
        azimuthal_finish(p, x, y, rho, sin_c, cos_c, out);
        break;
    }
    case PROJ_EDC: {
        const double k = cylinder_scale(phi0);
        out->lon = x / k + lam0;
        out->lat = y / R;
        if (out->lat > MPJ_HALF_PI || out->lat < -MPJ_HALF_PI) {
            out->lat = 0;
            out->flags = GEO_POINT_UNSET;
        }
        break;
    }
    case PROJ_GNOMONIC: {
        const double rho = std::hypot(x, y);
        if (rho <= 0) {
            origin_answer(p, out);
            return STATUS_OK;
        }
        const double c = std::atan(rho / R);
        azimuthal_finish(p, x, y, rho, std::sin(c), std::cos(c), out);
        break;
    }
    case PROJ_LAMBERT: {
        lambert_cone cone{};
        if (!lambert_setup(p, &cone)) return MPJ_INVALID_PROJECTION;
        const double xp = 1000 * x;
        const double delta = cone.rho0 - 1000 * y;
        // On a southern cone rho is negative, so both arguments change sign.
        double theta = 0;
        if (xp != 0 || delta != 0) theta = cone.n < 0 ? std::atan2(-xp, -delta) : std::atan2(xp, delta);
        double rho = std::hypot(xp, delta);
        // F is negative too on a southern cone, so rho / (a * F) does not become negative and pow
        // stays real.
        if (cone.n < 0) rho = -rho;
        const double t = std::pow(rho / (cone.a * cone.F), 1 / cone.n);
        double phi = 0;
        if (!mpj_lambert_latitude(t, cone.e, &phi, nullptr)) {
            *out = geo_point{};
            return MPJ_INVALID_PROJECTION;
        }
        out->lat = phi;
        out->lon = theta / cone.n + lam0;
        break;
    }
    default:
        break;
    }
    out->lon = mpj_wrap_longitude(out->lon);
    // A NaN map position or a longitude that overflowed near a pole ends here, as an unset point
    // rather than an error.
    if (!is_finite(out->lat) || !is_finite(out->lon)) {
        *out = geo_point{};
        out->flags = GEO_POINT_UNSET;
    }
    return STATUS_OK;
}
