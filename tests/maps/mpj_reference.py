#!/usr/bin/env python3
"""Reference values of the map projections, written straight from the
projection formulas with the stored constants, apart from the library.

    python3 mpj_reference.py > mpj_reference_table.inc
"""
import math

PI = 3.14159265358979
TWO_PI = 6.28318530717958
HALF_PI = 1.570796326794895
QUARTER_PI = 0.7853981633974475
R = 6371.0
P = 6.616700674933291
PM1 = 5.616700674933291
PP1 = 7.616700674933291
HORIZON = 0.15113272446922074
TANGENT = 0.0017453292519943279
TOL = 4.848136811095355e-6
WGS84 = (6378.137, 298.257223563)
D = PI / 180


def wrap(d):
    if d > PI:
        return d - TWO_PI
    if d < -PI:
        return d + TWO_PI
    return d


def triangle(C, a, b):
    s, k = math.sin(C / 2), math.cos(C / 2)
    if s == 0:
        A, B = (0, PI) if b > a else ((HALF_PI, HALF_PI) if a == b else (PI, 0))
    elif s == 1:
        A = B = PI if a + b > PI else (HALF_PI if a + b == PI else 0)
    else:
        cot = k / s
        X = math.atan2(cot * math.cos((b - a) / 2), math.cos((a + b) / 2))
        Y = math.atan2(cot * math.sin((b - a) / 2), math.sin((a + b) / 2))
        A, B = X - Y, X + Y
    t = math.cos(a) * math.cos(b) + math.sin(a) * math.sin(b) * math.cos(C)
    c = PI if t <= -1 else (0 if t >= 1 else math.acos(t))
    return A, B, c


def range_bearing(p1, p2):
    a, b = HALF_PI - p1[0], HALF_PI - p2[0]
    d = p2[1] - p1[1]
    if d < 0:
        d += TWO_PI
    if d <= PI:
        A, B, c = triangle(d, a, b)
        return R * c, B
    A, B, c = triangle(TWO_PI - d, a, b)
    return R * c, TWO_PI - B


def destination(start, rng, brg):
    d = rng / R
    if d == 0:
        return start
    if d < 0:
        d, brg = -d, brg + PI
        if brg >= TWO_PI:
            brg -= TWO_PI
    C = TWO_PI - brg if brg > PI else brg
    A, B, c = triangle(C, HALF_PI - start[0], d)
    lat = HALF_PI - c
    if brg <= PI:
        lon = start[1] + B
        if lon > PI:
            lon -= TWO_PI
    else:
        lon = start[1] - B
        if lon < -PI:
            lon += TWO_PI
    return lat, lon


def ellipsoid(radius, invf):
    a, f_inv = WGS84[0] * 1000, WGS84[1]
    if 6300 <= radius <= 6400:
        a = radius * 1000
        f_inv = invf if 200 <= invf <= 400 else 0.0
    if f_inv > 200:
        f = 1 / f_inv
        return a, math.sqrt(2 * f - f * f)
    return a, 0.0


def arc(a, e2, phi):
    e4, e6 = e2 * e2, e2 ** 3
    return a * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * phi
                - (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * math.sin(2 * phi)
                + (15 * e4 / 256 + 45 * e6 / 1024) * math.sin(4 * phi)
                - (35 * e6 / 3072) * math.sin(6 * phi))


def lam_t(phi, e):
    es = e * math.sin(phi)
    return max(0.0, math.tan(QUARTER_PI - phi / 2) / ((1 - es) / (1 + es)) ** (e / 2))


def lam_m(phi, e):
    return math.cos(phi) / math.sqrt(1 - (e * math.sin(phi)) ** 2)


def lambert(pr):
    a, e = ellipsoid(pr['radius'], pr['invf'])
    p1, p2 = pr['sp1'], pr['sp2']
    if abs(p1 - p2) < TANGENT:
        n = math.sin(p1)
    else:
        n = (math.log(lam_m(p1, e)) - math.log(lam_m(p2, e))) / (math.log(lam_t(p1, e)) - math.log(lam_t(p2, e)))
    F = lam_m(p1, e) / (n * lam_t(p1, e) ** n)
    return a, e, n, F, a * F * lam_t(pr['lat0'], e) ** n


def forward(pr, phi, lam):
    t, phi0, lam0 = pr['type'], pr['lat0'], pr['lon0']
    dl = lam - lam0
    vis = 1
    if t == 0:
        r, b = range_bearing((phi0, lam0), (phi, lam))
        return r * math.sin(b), r * math.cos(b), vis
    if t == 1:
        k = 637.1 if math.cos(phi0) < 0.1 else R * math.cos(phi0)
        return wrap(dl) * k, k * math.log(math.tan(phi / 2 + QUARTER_PI)), vis
    if t == 2:
        rho = math.tan((HALF_PI - phi) / 2)
        s = (abs(math.sin(phi0)) + 1) / 2
        return 2 * s * R * rho * math.sin(dl), -2 * s * R * rho * math.cos(dl), vis
    if t in (3, 7):
        a, e = ellipsoid(pr['radius'], pr['invf'])
        e2 = e * e
        ep2 = e2 / (1 - e2)
        M, M0 = arc(a, e2, phi), arc(a, e2, phi0)
        T = math.tan(phi) ** 2
        C = ep2 * math.cos(phi) ** 2
        A = wrap(dl) * math.cos(phi)
        N = a / math.sqrt(1 - e2 * math.sin(phi) ** 2)
        x = N * (A + (1 - T + C) * A ** 3 / 6 + (5 - 18 * T + T * T + 72 * C - 58 * ep2) * A ** 5 / 120)
        y = M - M0 + N * math.tan(phi) * (A ** 2 / 2 + (5 - T + 9 * C + 4 * C * C) * A ** 4 / 24
                                          + (61 - 58 * T + T * T + 600 * C - 330 * ep2) * A ** 6 / 720)
        k = 0.9996 if t == 3 else 1.0
        return x * k / 1000, y * k / 1000, vis
    if t in (4, 6):
        cc = math.sin(phi0) * math.sin(phi) + math.cos(phi0) * math.cos(phi) * math.cos(dl)
        xn = math.cos(phi) * math.sin(dl)
        yn = math.cos(phi0) * math.sin(phi) - math.sin(phi0) * math.cos(phi) * math.cos(dl)
        if t == 4:
            if P - cc <= 0:
                return 0.0, 0.0, 1 if cc >= HORIZON else 0
            k = PM1 / (P - cc)
            return R * k * xn, R * k * yn, 1 if cc >= HORIZON else 0
        if cc > 0:
            return R * xn / cc, R * yn / cc, 1
        return 0.0, 0.0, 0
    if t == 5:
        return wrap(dl) * R * max(math.cos(phi0), 0.1), phi * R, vis
    if t == 8:
        a, e, n, F, rho0 = lambert(pr)
        th = n * wrap(dl)
        rho = a * F * lam_t(phi, e) ** n
        return rho * math.sin(th) / 1000, (rho0 - rho * math.cos(th)) / 1000, vis


PROJECTIONS = [
    dict(type=0, lat0=45 * D, lon0=-75 * D, sp1=0, sp2=0, radius=6371.0, invf=0),
    dict(type=1, lat0=20 * D, lon0=10 * D, sp1=0, sp2=0, radius=6371.0, invf=0),
    dict(type=1, lat0=85 * D, lon0=0, sp1=0, sp2=0, radius=6371.0, invf=0),
    dict(type=2, lat0=60 * D, lon0=-100 * D, sp1=0, sp2=0, radius=6371.0, invf=0),
    dict(type=3, lat0=0, lon0=9 * D, sp1=0, sp2=0, radius=6378.137, invf=298.257223563),
    dict(type=4, lat0=50 * D, lon0=5 * D, sp1=0, sp2=0, radius=6371.0, invf=0),
    dict(type=5, lat0=30 * D, lon0=20 * D, sp1=0, sp2=0, radius=6371.0, invf=0),
    dict(type=5, lat0=89 * D, lon0=0, sp1=0, sp2=0, radius=6371.0, invf=0),
    dict(type=6, lat0=40 * D, lon0=-3 * D, sp1=0, sp2=0, radius=6371.0, invf=0),
    dict(type=7, lat0=52 * D, lon0=13 * D, sp1=0, sp2=0, radius=6377.397155, invf=299.1528128),
    dict(type=8, lat0=40 * D, lon0=-96 * D, sp1=33 * D, sp2=45 * D, radius=6378.137, invf=298.257222101),
    dict(type=8, lat0=-30 * D, lon0=135 * D, sp1=-18 * D, sp2=-36 * D, radius=6378.137, invf=298.257223563),
    dict(type=8, lat0=45 * D, lon0=0, sp1=45 * D, sp2=45.05 * D, radius=6371.0, invf=0),
]

POSITIONS = [(0.3, 0.2), (-0.5, 0.9), (1.0, -1.2), (0.05, 0.01)]


def point_for(pr, i):
    dlat, dlon = POSITIONS[i]
    lat = pr['lat0'] + dlat * 0.2 if pr['lat0'] < 1.2 else pr['lat0'] - abs(dlat) * 0.2
    return lat, pr['lon0'] + dlon * 0.2


def main():
    print('// Generated by mpj_reference.py: projection, position, map x and y (km), visible.')
    for pr in PROJECTIONS:
        for i in range(len(POSITIONS)):
            lat, lon = point_for(pr, i)
            x, y, v = forward(pr, lat, lon)
            print('{%d, %.17g, %.17g, %.17g, %.17g, %.17g, %.17g, %.17g, %.17g, %.17g, %.17g, %d},' % (
                pr['type'], pr['lat0'], pr['lon0'], pr['sp1'], pr['sp2'], pr['radius'], pr['invf'],
                lat, lon, x, y, v))


main()
