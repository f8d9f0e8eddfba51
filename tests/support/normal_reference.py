#!/usr/bin/env python3
"""Independent re-computation of the single-precision normal distribution functions.

Prints the bit-exact tables of tests/numeric/normal_test.cpp as C++ initialisers, and the
digests of its long sweeps (about 12 s):
    python3 tests/support/normal_reference.py

It repeats the algorithms step by step in Python, where every float is a double and
f32() rounds a double to the nearest single-precision value (struct, round to nearest
even). The coefficients are the published values (Odeh and Evans 1974, AS 70; Cody 1969,
Mathematics of Computation 23, degree-3 and degree-7 tables), written here in full and
rounded with f32(), not copied from the C++ source, so a mistyped literal there shows up
as a mismatch. math.exp, math.log and math.sqrt are the C library's double functions,
the same ones the C++ code calls. No numpy.
"""
import math
import struct


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def next_down(x):
    """The largest float below the positive float x."""
    bits = struct.unpack("<I", struct.pack("<f", x))[0]
    return struct.unpack("<f", struct.pack("<I", bits - 1))[0]


# Odeh and Evans, AS 70 (1974), as published.
P = [f32(v) for v in (-0.322232431088, -1.0, -0.342242088547, -0.0204231210245,
                      -0.453642210148e-4)]
Q = [f32(v) for v in (0.0993484626060, 0.588581570495, 0.531103462366, 0.103537752850,
                      0.38560700634e-2)]
# Cody (1969): erf on a < 0.46875, powers of a^2, degree 3.
N1 = [f32(v) for v in (242.66795523053175, 21.979261618294152, 6.9963834886191355,
                       -3.5609843701815385e-2)]
D1 = [f32(v) for v in (215.05887586986120, 91.164905404514901, 15.082797630407787, 1.0)]
# Cody (1969): erfc on 0.46875 <= a <= 4, powers of a, degree 7.
N2 = [f32(v) for v in (300.4592610201616005, 451.9189537118729422, 339.3208167343436870,
                       152.9892850469404039, 43.16222722205673530, 7.211758250883093659,
                       .5641955174789739711, -1.368648573827167067e-7)]
D2 = [f32(v) for v in (300.4592609569832933, 790.9509253278980272, 931.3540948506096211,
                       638.9802644656311665, 277.5854447439876434, 77.00015293522947295,
                       12.78272731962942351, 1.0)]

FLOOR = f32(1.19e-7)
DENSITY_FACTOR = 1.0 / 2.506628
SCALE = 1.0 / math.sqrt(2.0)   # 0.7071067811865475 in double


def running_power(num, den, v):
    n, d, t = num[0], den[0], v
    for k in range(1, len(num)):
        n = f32(num[k] * t + n)
        d = f32(den[k] * t + d)
        t = f32(v * t)
    return n, d


def erfc_range1(a):
    z = f32(a * a)
    n, d = running_power(N1, D1, z)
    return f32(1.0 - a * n / d)


def erfc_range2(a):
    n, d = running_power(N2, D2, a)
    return f32(math.exp(-(a * a)) * n / d)


def complementary_erf(a):
    a = abs(a)
    return erfc_range1(a) if a < 0.46875 else erfc_range2(min(a, 4.0))


def normal_cdf(x):
    x = min(max(x, -5.0), 5.0)
    if x >= 0:
        return 1.0 - complementary_erf(f32(x * SCALE)) * 0.5
    return complementary_erf(f32(-x * SCALE)) * 0.5


def normal_pdf(x):
    if abs(x) >= 5.0:
        x = 5.0
    return math.exp(-(x * x) * 0.5) * DENSITY_FACTOR


def normal_quantile(p):
    p_in = p
    if p > 0.5:
        p = f32(1.0 - p)
    if p < FLOOR:
        p = FLOOR
    if p == 0.5:
        return 0.0
    y = f32(math.sqrt(math.log(1.0 / (p * p))))
    num = (((P[4] * y + P[3]) * y + P[2]) * y + P[1]) * y + P[0]
    den = (((Q[4] * y + Q[3]) * y + Q[2]) * y + Q[1]) * y + Q[0]
    r = f32(y + num / den)
    return r if p_in >= 0.5 else -r


def hexd(v):
    """A C++ hexadecimal literal of the double v, without trailing zero digits."""
    text = v.hex()
    if "p" not in text:
        return text
    mantissa, exponent = text.split("p")
    if "." in mantissa:
        mantissa = mantissa.rstrip("0").rstrip(".")
    return mantissa + "p" + exponent


def hexf(v):
    return hexd(v) + "f"


SPLIT_BELOW = next_down(0.46875)

ERFC_INPUTS = [0.0, 1e-30, 0.1, 0.2345, 0.3141, SPLIT_BELOW, 0.46875, 0.5, 0.7071,
               1.0, 1.385, 2.0, 2.6173, 3.0, 3.53553391, next_down(4.0), 4.0]
CDF_INPUTS = [0.0, 0.3, -0.3, 0.6629, -0.6629, 0.663, -0.663, 1.0, -1.0, 1.96, -1.96,
              2.385, -2.385, 3.7, -3.7, 4.99, -4.99, 5.0, -5.0]
PDF_INPUTS = [0.0, 0.5, 1.2345, 2.385, 3.9, next_down(5.0), 5.0]
QUANTILE_INPUTS = [FLOOR, 2e-7, 1e-5, 1e-4, 0.001, 0.025, 0.1, 0.2345, 0.4999999, 0.5,
                   0.5000001, 0.75, 0.9, 0.975, 0.999, 0.9999999, 1.0]


# Digests: FNV-1a (64 bits) over the little-endian bytes of every result, in input order.
# The inputs are formed by double arithmetic rounded once to float, which the C++ test
# repeats exactly. They reach rarely visible faults (a coefficient one unit off in the
# last place changes about one result in a thousand) that a short table can miss.
DIGEST_COUNT = 200000


def fnv1a(data, h=0xcbf29ce484222325):
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def digest(results, fmt):
    h = 0xcbf29ce484222325
    for v in results:
        h = fnv1a(struct.pack(fmt, v), h)
    return h


def erfc_digest_inputs():
    n = DIGEST_COUNT
    return ([f32(4.0 * k / n) for k in range(n)] +
            [f32(0.46875 * k / n) for k in range(n)])


def cdf_digest_inputs():
    n = DIGEST_COUNT
    return [f32(-6.0 + 12.0 * k / n) for k in range(n)]


def quantile_digest_inputs():
    n = DIGEST_COUNT
    return ([f32((k + 0.5) / n) for k in range(n)] +
            [f32((k + 0.5) / n * 1e-3) for k in range(n)])


def print_digests():
    print("// digests over %d-point sweeps" % DIGEST_COUNT)
    print("erfc     0x%016x" % digest([complementary_erf(a) for a in erfc_digest_inputs()],
                                      "<f"))
    print("cdf      0x%016x" % digest([normal_cdf(x) for x in cdf_digest_inputs()], "<d"))
    print("pdf      0x%016x" % digest([normal_pdf(x) for x in cdf_digest_inputs()], "<d"))
    print("quantile 0x%016x" % digest([normal_quantile(p) for p in quantile_digest_inputs()],
                                      "<f"))


def main():
    print("// complementary_erf: {a, erfc(a)}")
    for a in ERFC_INPUTS:
        a = f32(a)
        print("    {%s, %s}," % (hexf(a), hexf(complementary_erf(a))))
    print("// normal_cdf: {x, Phi(x)}")
    for x in CDF_INPUTS:
        x = f32(x)
        print("    {%s, %s}," % (hexf(x), hexd(normal_cdf(x))))
    print("// normal_pdf: {x, phi(x)}")
    for x in PDF_INPUTS:
        x = f32(x)
        print("    {%s, %s}," % (hexf(x), hexd(normal_pdf(x))))
    print("// normal_quantile: {p, z}")
    for p in QUANTILE_INPUTS:
        p = f32(p)
        print("    {%s, %s}," % (hexf(p), hexf(normal_quantile(p))))
    print("// both ranges of complementary_erf at the split: {a, range 1, range 2}")
    for a in (SPLIT_BELOW, 0.46875):
        print("    {%s, %s, %s}," % (hexf(a), hexf(erfc_range1(a)), hexf(erfc_range2(a))))
    print_digests()


if __name__ == "__main__":
    main()
