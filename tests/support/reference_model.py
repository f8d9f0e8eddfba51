#!/usr/bin/python3
"""Independent reference model of a complete quilmera run, in pure Python.

    python3 reference_model.py DATAFILE [COUNT]

behaves as the program does when run in the current directory: the same
standard output byte for byte, the same fitted_curve.txt, the same exit
status.  It is written from the definition of the algorithm alone and shares
no code with the C++ sources, so that the program's printed digits can be
checked against a second, independent reading.

Every value the algorithm stores in single precision is rounded here with
f32(); every expression the algorithm forms in double precision is a plain
Python float expression (IEEE double, C library exp/log/sqrt/pow), written in
the same operand order so that each double rounding is the same one.

    python3 reference_model.py --selftest

runs the worked examples (line fits, probit fits, degenerate checks, the
generator states, the percentile indices) and compares the generator with the
C library's drand48.
"""

import array
import math
import os
import struct
import sys
from fractions import Fraction

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)      # numbers of any length in a data file

INF = float("inf")
NAN = float("nan")

NLEVEL = 500
NBOOT = 5000
SEED = 19961996
DEFAULT_COUNT = 1000

# ---------------------------------------------------------------------------
# single precision

_cell = array.array("f", [0.0])
_s32 = struct.Struct("f")


def f32(x):
    """Round a double to the nearest single-precision value (IEEE, ties to even,
    beyond the float range to +-inf)."""
    _cell[0] = x
    return _cell[0]


def f32_struct(x):
    """Reference rounding through struct, used by the self-test to check f32."""
    try:
        return _s32.unpack(_s32.pack(x))[0]
    except OverflowError:
        return INF if x > 0 else -INF


def fraction_to_f32(q, negative=False):
    """Correctly rounded conversion of an exact rational to single precision,
    as strtof does for a decimal or hexadecimal text (no double rounding)."""
    if q == 0:
        return -0.0 if negative else 0.0
    sign = -1.0 if q < 0 else 1.0
    q = abs(q)
    # exponent e with 2**e <= q < 2**(e+1)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    if Fraction(2) ** e > q:
        e -= 1
    if e < -126:
        k = -149
    else:
        k = e - 23
    scaled = q / (Fraction(2) ** k)
    m = scaled.numerator // scaled.denominator
    rem = scaled - m
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and (m & 1)):
        m += 1
    if m * (Fraction(2) ** k) >= Fraction(2) ** 128:
        return sign * INF
    return sign * math.ldexp(float(m), k)


# ---------------------------------------------------------------------------
# normal distribution functions

P_COEF = [f32(-0.322232425), f32(-1.0), f32(-0.342242092), f32(-0.0204231218),
          f32(-4.53642206e-05)]
Q_COEF = [f32(0.0993484631), f32(0.588581562), f32(0.531103492), f32(0.103537753),
          f32(0.00385607011)]
QUANTILE_FLOOR = f32(1.19e-7)

ERF_N1 = [f32(242.667953), f32(21.9792614), f32(6.99638367), f32(-0.0356098451)]
ERF_D1 = [f32(215.058868), f32(91.1649017), f32(15.0827980), f32(1.0)]
ERF_N2 = [f32(300.459259), f32(451.918945), f32(339.320831), f32(152.989288),
          f32(43.1622276), f32(7.21175814), f32(0.564195514), f32(-1.36864855e-07)]
ERF_D2 = [f32(300.459259), f32(790.950928), f32(931.354065), f32(638.980286),
          f32(277.585449), f32(77.0001526), f32(12.7827272), f32(1.0)]

DENSITY_FACTOR = 1.0 / 2.506628          # double: 0.3989423241103187
INV_SQRT2 = 0.7071067811865475           # double
ERF_SPLIT = f32(0.46875)
ERF_TOP = f32(4.0)
CLAMP = f32(5.0)


def square(v):
    return v * v


def normal_pdf(x):
    if abs(x) >= CLAMP:
        return math.exp(-square(CLAMP) * 0.5) * DENSITY_FACTOR
    return math.exp(-x * x * 0.5) * DENSITY_FACTOR


def complementary_erf(a):
    a = abs(a)
    c = _cell
    if a < ERF_SPLIT:
        c[0] = a * a
        v = c[0]
        n = ERF_N1[0]
        d = ERF_D1[0]
        t = v
        for k in (1, 2, 3):
            c[0] = ERF_N1[k] * t + n
            n = c[0]
            c[0] = ERF_D1[k] * t + d
            d = c[0]
            c[0] = v * t
            t = c[0]
        c[0] = 1.0 - (a * n) / d
        return c[0]
    # range 2 (a below 4 whenever it comes from normal_cdf)
    n = ERF_N2[0]
    d = ERF_D2[0]
    t = a
    for k in (1, 2, 3, 4, 5, 6, 7):
        c[0] = ERF_N2[k] * t + n
        n = c[0]
        c[0] = ERF_D2[k] * t + d
        d = c[0]
        c[0] = a * t
        t = c[0]
    c[0] = math.exp(-a * a) * n / d
    return c[0]


def normal_cdf(x):
    if x > CLAMP:
        x = CLAMP
    if x < -CLAMP:
        x = -CLAMP
    if x >= 0:
        a = f32(x * INV_SQRT2)
        return 1.0 - complementary_erf(a) * 0.5
    a = f32((-x) * INV_SQRT2)
    return complementary_erf(a) * 0.5


_cdf_cache = {}


def normal_cdf_f32(x):
    """normal_cdf(x) stored in single precision; memoised (a pure function of
    the single-precision argument)."""
    r = _cdf_cache.get(x)
    if r is None:
        r = f32(normal_cdf(x))
        if len(_cdf_cache) < 400000:
            _cdf_cache[x] = r
    return r


def normal_quantile(p):
    p_in = p
    if p > 0.5:
        p = f32(1.0 - p)
    if p < QUANTILE_FLOOR:
        p = QUANTILE_FLOOR
    if p == 0.5:
        return 0.0
    y = f32(math.sqrt(math.log(1.0 / (p * p))))
    P0, P1, P2, P3, P4 = P_COEF
    Q0, Q1, Q2, Q3, Q4 = Q_COEF
    num = (((P4 * y + P3) * y + P2) * y + P1) * y + P0
    den = (((Q4 * y + Q3) * y + Q2) * y + Q1) * y + Q0
    r = f32(y + num / den)
    if p_in >= 0.5:
        return r
    return -r


# ---------------------------------------------------------------------------
# uniform generator: X <- (a X + c) mod 2^48, u = X / 2^48

_MULT = 0x5DEECE66D
_ADD = 0xB
_MASK48 = (1 << 48) - 1
_TWO_M48 = 2.0 ** -48


class Uniform:
    __slots__ = ("x",)

    def __init__(self):
        self.x = (0x1234 << 32) | (0xABCD << 16) | 0x330E

    def seed(self, s):
        s &= 0xFFFFFFFF
        self.x = (s << 16) | 0x330E

    def words(self):
        x = self.x
        return (x & 0xFFFF, (x >> 16) & 0xFFFF, (x >> 32) & 0xFFFF)

    def next(self):
        self.x = (_MULT * self.x + _ADD) & _MASK48
        return self.x * _TWO_M48


UNIFORM = Uniform()


# ---------------------------------------------------------------------------
# binomial variate generator: inversion below a mean of 30, BTPE above

class Binomial:
    def __init__(self, uniform):
        self.uni = uniform
        self.last_p = f32(-1.0)
        self.last_n = -1
        self.ps = self.qs = self.mu = 0.0
        self.q0 = self.rho = self.g = 0.0
        self.btpe = None
        self.tail_zero_rejects = 0     # statistics for the self-test only

    def _setup_n(self, n):
        ps = self.ps
        qs = self.qs
        mu = f32(n * ps)
        self.mu = mu
        self.last_n = n
        if mu < 30.0:
            self.q0 = f32(math.pow(qs, n))
            self.rho = f32(ps / qs)
            self.g = f32((n + 1) * self.rho)
            self.btpe = None
        else:
            mr = f32(mu + ps)
            M = int(mr)
            fM = f32(float(M))
            s2 = f32(mu * qs)
            h = f32(int(2.195 * math.sqrt(s2) - 4.6 * qs) + 0.5)
            xc = f32(fM + 0.5)
            xlo = f32(xc - h)
            xhi = f32(xc + h)
            cp = f32(0.134 + 20.5 / (15.3 + fM))
            a = f32((mr - xlo) / (mr - xlo * ps))
            ll = f32(a * (1.0 + 0.5 * a))
            a = f32((xhi - mr) / (xhi * qs))
            lr = f32(a * (1.0 + 0.5 * a))
            a2 = f32(h * (1.0 + cp + cp))
            a3 = f32(a2 + cp / ll)
            a4 = f32(a3 + cp / lr)
            self.btpe = (mr, M, fM, s2, h, xc, xlo, xhi, cp, ll, lr, a2, a3, a4)

    def variate(self, p, n):
        # Outside 0 <= p <= 1 or n < 0 never happens in a run; clamp like the
        # program is told to, so the model cannot fail on them.
        if p < 0.0:
            p = 0.0
        elif p > 1.0:
            p = 1.0
        if n < 0:
            n = 0
        if p != self.last_p:
            self.last_p = p
            self.ps = p if p <= 1.0 - p else f32(1.0 - p)
            self.qs = f32(1.0 - self.ps)
            self._setup_n(n)
        elif n != self.last_n:
            self._setup_n(n)
        if self.mu < 30.0:
            y = self._inversion(n)
        else:
            y = self._btpe(n)
        if p >= 0.5:
            return n - y
        return y

    def _inversion(self, n):
        nxt = self.uni.next
        q0 = self.q0
        g = self.g
        rho = self.rho
        c = _cell
        while True:
            y = 0
            f = q0
            c[0] = nxt()
            u = c[0]
            while True:
                if u < f:
                    return y
                # No count beyond n: past y = n only the rounding residue of the float
                # probabilities is left, and the search would return an impossible count.
                if y > 110 or y >= n:
                    break
                c[0] = u - f
                u = c[0]
                y += 1
                c[0] = f * (g / y - rho)
                f = c[0]

    def _btpe(self, n):
        (mr, M, fM, s2, h, xc, xlo, xhi, cp, ll, lr, a2, a3, a4) = self.btpe
        ps = self.ps
        qs = self.qs
        nxt = self.uni.next
        while True:
            # B1
            u = f32(nxt() * a4)
            v = f32(nxt())
            # B2 triangle
            if u <= h:
                return int(xc - h * v + u)
            if u <= a2:
                # B3 parallelogram
                x = f32(xlo + (u - h) / cp)
                v = f32(v * cp + 1.0 - abs(xc - x) / h)
                if v > 1.0 or v <= 0.0:
                    continue
                y = int(x)
            elif u <= a3:
                # B4 left tail
                if v == 0.0:
                    self.tail_zero_rejects += 1
                    continue
                y = int(xlo + math.log(v) / ll)
                if y < 0:
                    continue
                v = f32(v * (u - a2) * ll)
            else:
                # B5 right tail
                if v == 0.0:
                    self.tail_zero_rejects += 1
                    continue
                y = int(xhi - math.log(v) / lr)
                if y > n:
                    continue
                v = f32(v * (u - a3) * lr)
            # B6
            d = abs(y - M)
            if d > 20 and d < s2 / 2.0 - 1.0:
                # B8 squeeze
                sq = f32((d / s2) * ((d * (d / 3.0 + 0.625) + 0.1666666666666) / s2 + 0.5))
                t = f32(-(d * d) / (2.0 * s2))
                lnv = f32(_log(v))
                if lnv < t - sq:
                    return y
                if lnv > t + sq:
                    continue
                # B9 Stirling
                x1 = f32(float(y + 1))
                f1 = f32(fM + 1.0)
                z = f32(n + 1 - fM)
                w = f32((n - y) + 1.0)
                x1s = f32(x1 * x1)
                f1s = f32(f1 * f1)
                zs = f32(z * z)
                ws = f32(w * w)
                bound = (xc * math.log(f1 / x1)
                         + ((n - M) + 0.5) * math.log(z / w)
                         + (y - M) * math.log(w * ps / (x1 * qs))
                         + _stirling(f1, f1s) + _stirling(z, zs)
                         + _stirling(x1, x1s) + _stirling(w, ws))
                if lnv <= bound:
                    return y
                continue
            # B7 explicit evaluation
            f = 1.0
            rho = f32(ps / qs)
            g = f32((n + 1) * rho)
            if M < y:
                for i in range(M + 1, y + 1):
                    f = f32(f * (g / i - rho))
            elif M > y:
                for i in range(y + 1, M + 1):
                    f = f32(f / (g / i - rho))
            if v <= f:
                return y


def _log(v):
    if v > 0.0:
        return math.log(v)
    if v == 0.0:
        return -INF
    return NAN


def _stirling(s, s2):
    return (13860.0 - (462.0 - (132.0 - (99.0 - 140.0 / s2) / s2) / s2) / s2) / s / 166320.0


BINOMIAL = Binomial(UNIFORM)


# ---------------------------------------------------------------------------
# weighted regression and estimates

TOL = 1.19e-7          # double


def fit_weighted_line(count, x, z, w, criterion):
    """Returns None on failure, else (a, b, chi2, df, threshold, inverse_gradient)."""
    c = _cell
    sw = sx = sz = sxx = szz = sxz = 0.0
    for i in range(count):
        xi = x[i]
        zi = z[i]
        wi = w[i]
        c[0] = sw + wi
        sw = c[0]
        c[0] = sx + xi * wi
        sx = c[0]
        c[0] = sz + zi * wi
        sz = c[0]
        c[0] = sxx + xi * xi * wi
        sxx = c[0]
        c[0] = szz + zi * zi * wi
        szz = c[0]
        c[0] = sxz + xi * zi * wi
        sxz = c[0]
    if sw <= TOL:
        return None
    xbar = f32(sx / sw)
    zbar = f32(sz / sw)
    qxx = f32(sxx - sx * sx / sw)
    qxz = f32(sxz - sx * sz / sw)
    qzz = f32(szz - sz * sz / sw)
    if qxx == 0.0:
        return None
    # When every level that carries weight has the same stimulus level the exact Qxx is 0
    # and the slope is undefined, though the float sums may leave rounding noise in qxx.
    weighted = [x[i] for i in range(count) if w[i] > 0.0]
    if all(v == weighted[0] for v in weighted):
        return None
    b = f32(qxz / qxx)
    if not math.isfinite(b):
        return None
    a = f32(zbar - b * xbar)
    chi2 = f32(qzz - qxz * qxz / qxx)
    if b * b <= TOL:
        return None
    thr = f32((normal_quantile(criterion) - a) / b)
    inv = f32(1.0 / b)
    return (a, b, chi2, count - 2, thr, inv)


# ---------------------------------------------------------------------------
# iterative probit fit

PREV_START = f32(-3.37e38)
CONV = 0.0001
MAX_REFITS = 50
PDF_AT_CLAMP = f32(normal_pdf(CLAMP))
FIVE = 5.0


def fit_probit(count, x, n, r, criterion, est):
    """est is a two-element list [threshold, inverse_gradient] written by every
    successful line fit.  Returns (result, a, b, chi2, df, refits) where chi2
    and df are None when no line fit succeeded."""
    c = _cell
    p = []
    z0 = []
    for i in range(count):
        c[0] = r[i] / n[i]
        p.append(c[0])
        z0.append(normal_quantile(c[0]))
    w = [1.0] * count
    chi2 = None
    df = None
    fit = fit_weighted_line(count, x, z0, w, criterion)
    if fit is None:
        a = 0.0
        b = 0.0
    else:
        a, b, chi2, df, est[0], est[1] = fit
    prev_t = PREV_START
    prev_g = PREV_START
    result = 1
    refits = 0
    y = [0.0] * count
    cache = _cdf_cache
    exp = math.exp
    for _ in range(MAX_REFITS):
        for i in range(count):
            c[0] = b * x[i] + a
            zi = c[0]
            P = cache.get(zi)
            if P is None:
                P = normal_cdf_f32(zi)
            if zi >= FIVE or zi <= -FIVE:
                d = PDF_AT_CLAMP
            else:
                c[0] = exp(-zi * zi * 0.5) * DENSITY_FACTOR
                d = c[0]
            c[0] = d * d * n[i] / ((1.0 - P) * P)
            w[i] = c[0]
            c[0] = (p[i] - P) / d + zi
            yi = c[0]
            if yi > FIVE:
                yi = FIVE
            if yi < -FIVE:
                yi = -FIVE
            y[i] = yi
        refits += 1
        fit = fit_weighted_line(count, x, y, w, criterion)
        if fit is None:
            # a and b are unchanged, so every further refit repeats this one
            result = 1
            break
        a, b, chi2, df, t, g = fit
        est[0] = t
        est[1] = g
        if abs(t - prev_t) < CONV and abs(g - prev_g) < CONV:
            result = 0
            break
        prev_t = t
        prev_g = g
    return (result, a, b, chi2, df, refits)


# ---------------------------------------------------------------------------
# degenerate data check

def check_degenerate(count, n, r):
    first = -1
    for i in range(count):
        if r[i] > 0:
            first = i
            break
    if first < 0:
        return 2
    if first == count - 1:
        return 1
    last = -1
    for i in range(count - 1, -1, -1):
        if r[i] < n[i]:
            last = i
            break
    if last < 0:
        return 2
    if last == 0:
        return 1
    if last <= first:
        return 3
    prop = [f32(r[i] / n[i]) for i in range(count)]
    for j in range(count // 2):
        if abs(prop[j] - prop[count - 1 - j]) >= 0.0001:
            return 0
    return 4


# ---------------------------------------------------------------------------
# percentile summaries

FRACTIONS = (0.1587, 0.8413, 0.025, 0.975, 0.05, 0.95)


def shell_sort(v):
    n = len(v)
    h = 1
    while h <= n:
        h = 3 * h + 1
    while h > 0:
        for i in range(h, n):
            t = v[i]
            j = i - h
            while j >= 0 and v[j] > t:
                v[j + h] = v[j]
                j -= h
            v[j + h] = t
        h //= 3


def percentile_index(f, n):
    m = f32(float(n))
    q = Fraction(f) * Fraction(m)
    return q.numerator // q.denominator      # q >= 0: floor is the integer part


def percentile_summary(v):
    n = len(v)
    shell_sort(v)
    idx = [percentile_index(f, n) for f in FRACTIONS]
    lo = v[idx[0]]
    hi = v[idx[1]]
    sd = f32((hi - lo) * 0.5)
    return sd, [v[idx[2]], v[idx[3]], v[idx[4]], v[idx[5]]]


# ---------------------------------------------------------------------------
# bootstrap

class BootstrapStopped(Exception):
    pass


def run_bootstrap(out, x, n, criterion, intercept, slope, B, binom=None):
    if binom is None:
        binom = BINOMIAL
    out(b"Now bootstrapping ...\n")
    L = len(x)
    e = [f32(normal_cdf(f32(slope * x[i] + intercept))) for i in range(L)]
    bound = L * 10.0
    thr = []
    inv = []
    grad = []
    est = [0.0, 0.0]
    discarded = 0
    limit = 100 * B
    variate = binom.variate
    while len(thr) < B:
        r = [variate(e[j], n[j]) for j in range(L)]
        res, _a, _b, chi2, _df, _k = fit_probit(L, x, n, r, criterion, est)
        if res == 0 and chi2 <= bound:
            thr.append(est[0])
            inv.append(est[1])
            grad.append(f32(1.0 / est[1]))
        else:
            discarded += 1
            if discarded >= limit:
                raise BootstrapStopped()
    sd_t, ci_t = percentile_summary(thr)
    sd_i, ci_i = percentile_summary(inv)
    sd_g, ci_g = percentile_summary(grad)
    return (sd_t, ci_t, sd_i, ci_i, sd_g, ci_g)


# ---------------------------------------------------------------------------
# data file reader: "%d %f" on the header line, then "%f %d %d" per record

_SPACE = b" \t\n\v\f\r"

INT_MAX = 2147483647
INT_MIN = -2147483648


def _skip_space(s, i):
    L = len(s)
    while i < L and s[i] in _SPACE:
        i += 1
    return i


def _scan_int(s, i):
    """%d: returns (value as Python int, new position) or (None, i)."""
    i = _skip_space(s, i)
    j = i
    L = len(s)
    if j < L and s[j] in b"+-":
        j += 1
    k = j
    while k < L and 48 <= s[k] <= 57:
        k += 1
    if k == j:
        return None, i
    return int(s[i:k]), k


_HEXDIG = b"0123456789abcdefABCDEF"


def _scan_float(s, i):
    """%f as the C library's scanf reads it: white space skipped, then the
    characters that can continue a number are taken greedily, with no backing
    up ("1e" and "1e+" are taken whole and read as 1; "0x" alone, "infinit"
    and a lone sign or point fail; "nan" is taken without a parenthesised
    tail).  The text taken is converted as strtof converts it.  Returns
    (float, pos) or (None, i)."""
    i = _skip_space(s, i)
    L = len(s)
    j = i
    got_sign = 0
    if j < L and s[j] in b"+-":
        j += 1
        got_sign = 1
    low = s[j:j + 8].lower()
    if j < L and s[j] in b"nN":
        if low[:3] == b"nan":
            return _strtof_prefix(s[i:j + 3], 0)[0], j + 3
        return None, i
    if j < L and s[j] in b"iI":
        if low[:3] != b"inf":
            return None, i
        if j + 3 < L and s[j + 3] in b"iI":
            if low == b"infinity":
                return _strtof_prefix(s[i:j + 8], 0)[0], j + 8
            return None, i
        return _strtof_prefix(s[i:j + 3], 0)[0], j + 3
    hexa = False
    if j + 1 < L and s[j] == 48 and s[j + 1] in b"xX":
        hexa = True
        j += 2
    exp_chars = b"pP" if hexa else b"eE"
    got_digit = got_e = got_dot = False
    while j < L:
        ch = s[j]
        if 48 <= ch <= 57:
            got_digit = True
        elif hexa and not got_e and ch in b"abcdefABCDEF":
            got_digit = True
        elif got_e and s[j - 1] in exp_chars and ch in b"+-":
            pass
        elif got_digit and not got_e and ch in exp_chars:
            got_e = got_dot = True
        elif not got_dot and ch == 46:
            got_dot = True
        else:
            break
        j += 1
    if j - i == got_sign or (hexa and j - i == 2 + got_sign):
        return None, i
    v, k = _strtof_prefix(s[i:j], 0)
    if v is None:
        return None, i
    return v, j


def _strtof_prefix(s, i):
    """The value strtof gives for the longest number at the start of s[i:],
    correctly rounded to single precision, and where that number ends.
    Returns (None, i) when s[i:] does not start with a number."""
    i = _skip_space(s, i)
    L = len(s)
    j = i
    neg = False
    if j < L and s[j] in b"+-":
        neg = s[j] == 45
        j += 1
    low = s[j:j + 8].lower()
    if low.startswith(b"inf"):
        k = j + (8 if low.startswith(b"infinity") else 3)
        return (-INF if neg else INF), k
    if low.startswith(b"nan"):
        k = j + 3
        if k < L and s[k] == 40:       # nan(n-char-sequence)
            m = k + 1
            while m < L and (s[m:m + 1].isalnum() or s[m] == 95):
                m += 1
            if m < L and s[m] == 41:
                k = m + 1
        return (-NAN if neg else NAN), k
    if low.startswith(b"0x"):
        k = j + 2
        mant = 0
        ndig = 0
        frac = 0
        while k < L and s[k] in _HEXDIG:
            mant = mant * 16 + int(chr(s[k]), 16)
            ndig += 1
            k += 1
        if k < L and s[k] == 46:
            k2 = k + 1
            while k2 < L and s[k2] in _HEXDIG:
                mant = mant * 16 + int(chr(s[k2]), 16)
                ndig += 1
                frac += 1
                k2 += 1
            if ndig > 0:
                k = k2
        if ndig == 0:
            # only the "0" is a number
            return (-0.0 if neg else 0.0), j + 1
        exp = 0
        if k < L and s[k] in b"pP":
            e2, k3 = _exp_part(s, k + 1)
            if e2 is not None:
                exp = e2
                k = k3
        q = Fraction(mant) * Fraction(2) ** (exp - 4 * frac)
        return fraction_to_f32(-q if neg else q, neg), k
    k = j
    digits = 0
    while k < L and 48 <= s[k] <= 57:
        k += 1
        digits += 1
    intpart = s[j:k]
    fracpart = b""
    if k < L and s[k] == 46:
        k2 = k + 1
        while k2 < L and 48 <= s[k2] <= 57:
            k2 += 1
        fracpart = s[k + 1:k2]
        digits += k2 - k - 1
        if digits > 0:
            k = k2
    if digits == 0:
        return None, i
    exp = 0
    if k < L and s[k] in b"eE":
        e10, k3 = _exp_part(s, k + 1)
        if e10 is not None:
            exp = e10
            k = k3
    mant = int(intpart + fracpart) if (intpart + fracpart) else 0
    exp -= len(fracpart)
    if mant == 0:
        return (-0.0 if neg else 0.0), k
    if exp > 400:
        return (-INF if neg else INF), k
    if exp < -400 - len(intpart + fracpart):
        return (-0.0 if neg else 0.0), k
    q = Fraction(mant) * Fraction(10) ** exp
    return fraction_to_f32(-q if neg else q, neg), k


def _exp_part(s, k):
    L = len(s)
    j = k
    if j < L and s[j] in b"+-":
        j += 1
    m = j
    while m < L and 48 <= s[m] <= 57:
        m += 1
    if m == j:
        return None, k
    v = int(s[k:m])
    v = max(-100000, min(100000, v))
    return v, m


class Fatal(Exception):
    def __init__(self, msg):
        Exception.__init__(self)
        self.msg = msg


def _fmt_float(fmt, v):
    """printf of a float with C's rendering of a negative NaN."""
    if v != v and math.copysign(1.0, v) < 0:
        txt = (fmt % NAN).replace("nan", "-nan")
        if txt.startswith(" "):
            txt = txt[1:]
        return txt
    return fmt % v


def read_data_file(out, path):
    try:
        if os.path.isdir(path):
            data = b""        # fopen succeeds on a directory, the first read fails
        else:
            with open(path, "rb") as fh:
                data = fh.read()
    except OSError:
        raise Fatal(b'\nFailed to open data file "' + os.fsencode(path) + b'"!\n')
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    if not data:
        raise Fatal(b"\nNumber of levels or criterion performance not given!\n")
    nl = data.find(b"\n")
    if nl < 0:
        header = data
        rest = b""
    else:
        header = data[:nl + 1]
        rest = data[nl + 1:]
    hz = header.find(b"\0")         # sscanf sees the line only up to a NUL
    if hz >= 0:
        header = header[:hz]
    count, pos = _scan_int(header, 0)
    crit = None
    if count is not None:
        pos = _skip_space(header, pos)
        crit, pos = _scan_float(header, pos)
    if count is None or crit is None:
        raise Fatal(b"\nNumber of levels or criterion performance not given!\n")
    count = max(INT_MIN, min(INT_MAX, count))
    out(b"\nInput data:\n")
    out(("  number of levels: %d, criterion level of performance: %s\n"
         % (count, _fmt_float("%4.2f", crit))).encode())
    if count > NLEVEL:
        raise Fatal(b"\nNumber of stimulus levels > 500.  Increase source code limit NLEVEL.\n")
    if count < 1:
        raise Fatal(b"\nNumber of stimulus levels must be at least 1.\n")
    if not (crit > 0.0 and crit < 1.0):
        crit = 0.5
        out(b"assuming that criterion p = 0.5\n")
    x = []
    n = []
    r = []
    pos = 0
    for i in range(count):
        lv, pos2 = _scan_float(rest, pos)
        ok = lv is not None and math.isfinite(lv)
        if ok:
            nt, pos2 = _scan_int(rest, pos2)
            ok = nt is not None and INT_MIN <= nt <= INT_MAX
        if ok:
            nr, pos2 = _scan_int(rest, pos2)
            ok = nr is not None and INT_MIN <= nr <= INT_MAX
        if not ok:
            raise Fatal(("\nData for stimulus level %d missing or not a number!\n"
                         % (i + 1)).encode())
        pos = pos2
        out(("  %8.4f %3d %3d\n" % (lv, nt, nr)).encode())
        if nt < 1 or nr < 0 or nr > nt:
            raise Fatal(("\nInvalid counts for stimulus level %d: trials must be at least 1 "
                         "and positive responses between 0 and trials!\n" % (i + 1)).encode())
        x.append(lv)
        n.append(nt)
        r.append(nr)
    return x, n, r, crit


def parse_count(arg):
    """atol without overflow: the exact integer value of the leading number."""
    s = os.fsencode(arg)
    i = _skip_space(s, 0)
    j = i
    if j < len(s) and s[j] in b"+-":
        j += 1
    k = j
    while k < len(s) and 48 <= s[k] <= 57:
        k += 1
    if k == j:
        return 0
    return int(s[i:k])


# ---------------------------------------------------------------------------
# reports

BANNER = (b"quilmera Ver 2.4\n\nPlease read the readme.txt and notice.txt files on disk.\n\n"
          b"Reference:\n"
          b"Finney, D. J. (1971). Probit Analysis, 3rd edition.\n"
          b"Cambridge: Cambridge University Press.\n"
          b"Efron, B. & Tibshirani, R. J. (1993). An Introduction to the\n"
          b"Bootstrap. New York: Chapman & Hall.\n")


def criterion_percent(crit):
    v = crit * 100.0
    fl = math.floor(v)
    if v - fl >= 0.5:
        return int(fl) + 1
    return int(fl)


def fit_report(crit, thr, inv):
    grad = f32(1.0 / inv)
    return ("\nRESULTS OF INITIAL MAXIMUM LIKELIHOOD FIT\n"
            "For a criterion performance level of %2d%%:\n"
            "              Estimate\n"
            "threshold:  %9.4f\n"
            "gradient:   %9.4f\n"
            "1/gradient: %9.4f\n" % (criterion_percent(crit), thr, grad, inv)).encode()


def fitted_curve_lines(a, b, x):
    lower = f32((normal_quantile(f32(0.01)) - a) / b)
    upper = f32((normal_quantile(f32(0.99)) - a) / b)
    if lower > x[0]:
        lower = x[0]
    if upper < x[-1]:
        upper = x[-1]
    step = f32((upper - lower) * 0.02)
    lines = []
    xa = lower
    while xa <= upper:
        z = f32(b * xa + a)
        o = f32(normal_cdf(z))
        lines.append("%f %f\n" % (xa, o))
        nx = f32(xa + step)
        if nx == xa:
            break
        xa = nx
    return "".join(lines).encode()


def reported_chi_squared(chi2):
    """A weighted residual sum of squares is never negative: a computed value below zero
    (rounding in the single-precision corrected sums), and -0, are reported as 0.0."""
    return 0.0 if chi2 <= 0.0 else chi2


def chi_squared_lost(chi2):
    """The computed value would have printed as a negative number other than -0.0."""
    printed = "%.1f" % chi2
    return printed.startswith("-") and printed != "-0.0"


def levels_far_from_zero(x, n):
    """The precision caution: the trial-weighted mean m and standard deviation s of the
    levels, in double, with s > 0 and |m| > 50 s."""
    total = 0.0
    weighted = 0.0
    for xi, ni in zip(x, n):
        total += ni
        weighted += ni * xi
    m = weighted / total
    squares = 0.0
    for xi, ni in zip(x, n):
        d = xi - m
        squares += ni * d * d
    s = math.sqrt(squares / total)
    return s > 0.0 and abs(m) > 50.0 * s


# ---------------------------------------------------------------------------
# the caution that the fit is not the maximum of the likelihood

LOG_SQRT_2PI = 0.5 * math.log(2.0 * math.pi)


def log_phi(z):
    """ln Phi(z) in double without a clamp. Above 0 through the upper tail (log1p), down
    to -30 the logarithm of erfc's value, below that ln phi(z) plus the logarithm of the
    Mills ratio R(x) = (1 - Phi(x)) / phi(x), x = -z, from Laplace's continued fraction
    R(x) = 1 / (x + 1 / (x + 2 / (x + 3 / (x + ...)))) taken 60 terms deep."""
    if z > 0.0:
        return math.log1p(-0.5 * math.erfc(z / math.sqrt(2.0)))
    if z > -30.0:
        return math.log(0.5 * math.erfc(-z / math.sqrt(2.0)))
    x = -z
    tail = x
    for k in range(60, 0, -1):
        tail = x + k / tail
    return -0.5 * x * x - LOG_SQRT_2PI - math.log(tail)


def probit_log_likelihood(x, n, r, a, b):
    """sum r ln Phi(a + b x) + (n - r) ln(1 - Phi(a + b x)), 0 ln 0 = 0, in double."""
    total = 0.0
    for xi, ni, ri in zip(x, n, r):
        z = a + b * xi
        if ri > 0:
            total += ri * log_phi(z)
        if ni > ri:
            total += (ni - ri) * log_phi(-z)
    return total


def _step_supremum(x, n, r):
    """The supremum of the log-likelihood over the limits of lines with an infinite
    gradient: a rising or falling step, every level on one side with no positive
    response, on the other with every response positive, at most one level at the step
    with its own proportion. -inf when no step is consistent with the data."""
    pooled = {}
    for xi, ni, ri in zip(x, n, r):
        total, positive = pooled.get(xi, (0, 0))
        pooled[xi] = (total + ni, positive + ri)
    levels = [pooled[v] for v in sorted(pooled)]
    best = -INF
    for rising in (True, False):
        order = levels if rising else levels[::-1]
        m = len(order)
        none_below = [True] * (m + 1)      # levels [0, k) all negative
        for k in range(m):
            none_below[k + 1] = none_below[k] and order[k][1] == 0
        all_above = [True] * (m + 1)       # levels [k, m) all positive
        for k in range(m - 1, -1, -1):
            all_above[k] = all_above[k + 1] and order[k][1] == order[k][0]
        for k in range(m + 1):
            if none_below[k] and all_above[k]:
                best = max(best, 0.0)
        for j in range(m):
            if none_below[j] and all_above[j + 1]:
                nj, rj = order[j]
                own = 0.0
                if 0 < rj < nj:
                    own = rj * math.log(rj / nj) + (nj - rj) * math.log((nj - rj) / nj)
                best = max(best, own)
    return best


def line_supremum(x, n, r, a, b):
    """The supremum of the log-likelihood over all lines: Fisher scoring with step
    halving from the line (a, b), on levels centred at their trial-weighted mean, and the
    step limits where they are higher (separated data)."""
    centre = sum(ni * xi for xi, ni in zip(x, n)) / sum(n)
    xc = [xi - centre for xi in x]
    alpha, beta = a + b * centre, b
    value = probit_log_likelihood(xc, n, r, alpha, beta)
    for _ in range(200):
        s0 = s1 = w0 = w1 = w2 = 0.0
        for xi, ni, ri in zip(xc, n, r):
            z = alpha + beta * xi
            log_density = -0.5 * z * z - LOG_SQRT_2PI
            ratio_p = math.exp(log_density - log_phi(z))      # phi / Phi
            ratio_q = math.exp(log_density - log_phi(-z))     # phi / (1 - Phi)
            u = ri * ratio_p - (ni - ri) * ratio_q
            w = ni * ratio_p * ratio_q
            s0 += u
            s1 += u * xi
            w0 += w
            w1 += w * xi
            w2 += w * xi * xi
        det = w0 * w2 - w1 * w1
        if not det > 0.0:
            break
        da = (w2 * s0 - w1 * s1) / det
        db = (w0 * s1 - w1 * s0) / det
        improved = False
        for _ in range(60):
            trial = probit_log_likelihood(xc, n, r, alpha + da, beta + db)
            if trial >= value:
                improved = True
                break
            da *= 0.5
            db *= 0.5
        if not improved:
            break
        alpha, beta = alpha + da, beta + db
        change = trial - value
        value = trial
        if change <= 1e-12 * (abs(value) + 1.0):
            break
    return max(value, _step_supremum(x, n, r))


def fit_not_maximum(x, n, r, a, b):
    """The caution's rule: the fitted float line (a, b) has slope b != 0 and twice the gap
    between the supremum over all lines and the log-likelihood under it exceeds 0.1."""
    if b == 0.0:
        return False
    fitted = probit_log_likelihood(x, n, r, a, b)
    return 2.0 * (line_supremum(x, n, r, a, b) - fitted) > 0.1


def curve_file_is(path):
    """fitted_curve.txt exists and is the file at path (device and inode, links
    followed)."""
    try:
        curve = os.stat("fitted_curve.txt")
        data = os.stat(path)
    except OSError:
        return False
    return (curve.st_dev, curve.st_ino) == (data.st_dev, data.st_ino)


def fit_notes(chi2, df):
    return ("\nNote 1: The file \"fitted_curve.txt\" contains plot data for the\n"
            "        psychometric function.\n"
            "\nNote 2: The gradient refers to the slope of the linear regression\n"
            "        underlying the psychometric function.\n"
            "        The lack of fit of the psychometric function is given \n"
            "        approximately by chi-squared = %-.1f with df = %-d.\n\n"
            % (chi2, df)).encode()


def bootstrap_report(B, res):
    sd_t, ci_t, sd_i, ci_i, sd_g, ci_g = res
    s = ("\nBOOTSTRAP ESTIMATES OF STANDARD DEVIATIONS AND CONFIDENCE INTERVALS\n"
         "(based on %d bootstrap replications)\n" % B)
    s += "                 SD" + "                   95% CIs                  90% CIs\n"
    row = "        [%9.4f,%9.4f]    [%9.4f,%9.4f]\n"
    s += "threshold:  %9.4f" % sd_t + row % tuple(ci_t)
    s += "gradient:   %9.4f" % sd_g + row % tuple(ci_g)
    s += "1/gradient: %9.4f" % sd_i + row % tuple(ci_i)
    return s.encode()


# ---------------------------------------------------------------------------
# self-test on the worked examples

def selftest():
    import ctypes
    import random
    failures = []

    def check(name, cond, detail=""):
        print("%-4s %s %s" % ("ok" if cond else "FAIL", name, detail))
        if not cond:
            failures.append(name)

    def close(v, ref, tol=5e-5):
        return abs(v - ref) <= tol

    # single-precision rounding: array cast against struct, boundaries included
    rnd = random.Random(1)
    vals = [3.4028234663852886e38, 3.4028235677973362e38, 3.4028235677973366e38,
            -3.4028235677973366e38, 1e39, -1e39, 1e-46, 7e-46, 1.401298464324817e-45,
            INF, -INF, 0.0, -0.0]
    vals += [rnd.uniform(-1, 1) * 10.0 ** rnd.randint(-45, 38) for _ in range(200000)]
    check("f32 array cast equals struct rounding",
          all(f32(v) == f32_struct(v) and math.copysign(1, f32(v)) == math.copysign(1, f32_struct(v))
              for v in vals))

    # normal distribution functions
    check("normal_quantile(0.5) == 0", normal_quantile(0.5) == 0.0)
    qf = normal_quantile(QUANTILE_FLOOR)
    check("quantile floor", normal_quantile(0.0) == qf and normal_quantile(-1.0) == qf
          and normal_quantile(1.0) == -qf and close(qf, -5.1669, 1e-4), "%.7f" % qf)
    check("normal_cdf(0) == 0.5", normal_cdf(0.0) == 0.5)
    check("normal_cdf clamps", normal_cdf(f32(7.0)) == normal_cdf(5.0)
          and normal_cdf(-9.0) == normal_cdf(-5.0)
          and close(normal_cdf(5.0), 0.9999997, 1e-7) and close(normal_cdf(-5.0), 2.8665e-7, 1e-10),
          "%.9g %.9g" % (normal_cdf(5.0), normal_cdf(-5.0)))
    check("normal_pdf(0)", close(normal_pdf(0.0), 0.39894232, 1e-8) and normal_pdf(7.0) == normal_pdf(5.0),
          "%.9f" % normal_pdf(0.0))
    worst = 0.0
    for i in range(-5000, 5001):
        xx = f32(i / 1000.0)
        worst = max(worst, abs(f32(normal_cdf(xx)) - 0.5 * math.erfc(-xx / math.sqrt(2))))
    check("normal_cdf against erfc", worst < 3e-7, "max abs err %.3g" % worst)
    worst = 0.0
    for i in range(1, 1000):
        pp = f32(i / 1000.0)
        zq = normal_quantile(pp)
        worst = max(worst, abs(0.5 * math.erfc(-zq / math.sqrt(2)) - pp))
    check("normal_quantile round trip", worst < 1e-4, "max abs err %.3g" % worst)
    below = struct.unpack("f", struct.pack("I", struct.unpack("I", struct.pack("f", ERF_SPLIT))[0] - 1))[0]
    check("erfc ranges meet at 0.46875", abs(complementary_erf(below) - complementary_erf(ERF_SPLIT)) < 1e-6)

    # line fits
    def lf(xs, zs, ws, crit):
        return fit_weighted_line(len(xs), [f32(v) for v in xs], [f32(v) for v in zs],
                                 [f32(v) for v in ws], f32(crit))
    r = lf([1, 2, 3], [-1, 0, 1], [1, 1, 1], 0.5)
    check("line fit -1 0 1", r == (-2.0, 1.0, 0.0, 1, 2.0, 1.0), repr(r))
    r = lf([1, 2, 3], [-1, 0.5, 1], [1, 1, 1], 0.5)
    check("line fit -1 .5 1", r is not None and r[1] == 1.0 and r[0] == f32(-1.8333334)
          and r[2] == f32(0.16666675), repr(r))
    r2 = lf([1, 2, 3], [-1, 0.5, 1], [2, 2, 2], 0.5)
    check("line fit weights 2", r2 is not None and r2[:2] == r[:2] and r2[4:] == r[4:]
          and r2[2] == f32(0.33333349), repr(r2))
    r = lf([1, 5], [0.3, -1.2], [1, 1], 0.5)
    check("line fit two levels", r is not None and abs(r[2]) < 1e-6 and r[3] == 0, repr(r))
    check("line fit count 0", fit_weighted_line(0, [], [], [], 0.5) is None)
    check("line fit flat", lf([1, 2, 3], [0.5, 0.5, 0.5], [1, 1, 1], 0.5) is None)
    check("slope 0.0003 fails", lf([0, 1000], [0, 0.3], [1, 1], 0.5) is None)
    r = lf([0, 1000], [0, 0.4], [1, 1], 0.5)
    check("slope 0.0004 fits", r is not None, repr(r))

    # probit fits
    def pf(r, crit, ns=20, xs=(1, 2, 3, 4, 5)):
        est = [None, None]
        xs = [f32(v) for v in xs]
        res = fit_probit(len(xs), xs, [ns] * len(xs), list(r), f32(crit), est)
        return res, est
    (res, a, b, chi2, df, k), est = pf([2, 6, 10, 14, 18], 0.75)
    check("probit 2 6 10 14 18 @0.75",
          res == 0 and k == 2 and close(a, -1.8215) and close(b, 0.6072) and close(est[0], 4.1109)
          and close(est[1], 1.6470) and close(chi2, 0.2207) and df == 3,
          "res %d refits %d a %.4f b %.4f thr %.4f inv %.4f chi %.4f df %d"
          % (res, k, a, b, est[0], est[1], chi2, df))
    (res, a2, b2, chi2, df, k), est = pf([2, 6, 10, 14, 18], 0.5)
    check("probit 2 6 10 14 18 @0.5", res == 0 and close(est[0], 3.0) and close(b2, 0.6072),
          "thr %.4f" % est[0])
    (res, a, b, chi2, df, k), est = pf([0, 4, 10, 16, 20], 0.5)
    check("probit 0 4 10 16 20 @0.5",
          res == 0 and k == 8 and close(b, 1.0405) and close(est[0], 3.0) and close(est[1], 0.9611)
          and close(chi2, 1.5816),
          "res %d refits %d b %.4f thr %.4f inv %.4f chi %.4f" % (res, k, b, est[0], est[1], chi2))
    (res, a, b, chi2, df, k), est = pf([0, 0, 20, 20, 20], 0.5)
    check("probit separated", res == 0 and abs(b - 7.4) < 0.1 and abs(est[0] - 2.50) < 0.01,
          "res %d refits %d b %.4f thr %.4f" % (res, k, b, est[0]))
    (res, a, b, chi2, df, k), est = pf([10] * 5, 0.5)
    check("probit equal proportions", res == 1 and a == 0.0 and b == 0.0, "res %d" % res)
    res = fit_probit(0, [], [], [], 0.5, [None, None])
    check("probit count 0", res[0] == 1 and res[1] == 0.0 and res[2] == 0.0)

    # degenerate check
    cases = [([], [], 2), ([3], [10], 1), ([10], [10], 1), ([0], [10], 2),
             ([0, 0, 0], [10] * 3, 2), ([10, 10, 10], [10] * 3, 2), ([0, 0, 4], [10] * 3, 1),
             ([3, 10, 10], [10] * 3, 1), ([0, 10], [10] * 2, 1), ([0, 0, 10, 10], [10] * 4, 3),
             ([0, 5, 10], [10] * 3, 3), ([0, 3, 7, 10], [10] * 4, 0), ([2, 5, 2], [10] * 3, 4),
             ([2, 9, 2], [10] * 3, 4), ([2, 6, 6, 2], [10] * 4, 4), ([5, 5], [10] * 2, 4),
             ([10] * 5, [20] * 5, 4), ([3, 7], [10] * 2, 0), ([2, 6, 10, 14, 18], [20] * 5, 0),
             ([10, 10, 0, 0], [10] * 4, 0), ([10, 5, 0], [10] * 3, 0)]
    bad = [(rr, c, check_degenerate(len(rr), nn, rr)) for rr, nn, c in cases
           if check_degenerate(len(rr), nn, rr) != c]
    check("degenerate check examples (%d)" % len(cases), not bad, repr(bad))

    # uniform generator
    u = Uniform()
    u.seed(SEED)
    states = [u.words()]
    for _ in range(3):
        u.next()
        states.append(u.words())
    want = [(0x330E, 0x988C, 0x0130), (0x5101, 0x1E78, 0x5F8A), (0x6378, 0x9CED, 0xC75D),
            (0x2A23, 0xDB11, 0x764A)]
    check("uniform states after seeding", states == want, repr([tuple(map(hex, s)) for s in states]))
    u.seed(SEED)
    check("first deviate", close(u.next(), 0.37320128, 1e-8))
    u.seed(0)
    w0 = u.words()
    u.seed(-1)
    check("seed 0 and -1", w0 == (0x330E, 0, 0) and u.words() == (0x330E, 0xFFFF, 0xFFFF))
    try:
        libc = ctypes.CDLL(None)
        libc.drand48.restype = ctypes.c_double
        libc.srand48(ctypes.c_long(SEED))
        u.seed(SEED)
        same = all(libc.drand48() == u.next() for _ in range(100000))
        check("uniform equals drand48 over 100000 draws", same)
    except (OSError, AttributeError) as exc:
        check("drand48 available", False, str(exc))

    # percentile indices
    table = {1: (0, 0, 0, 0, 0, 0), 40: (6, 33, 1, 38, 2, 37), 200: (31, 168, 5, 194, 10, 189),
             999: (158, 840, 24, 974, 49, 949), 1000: (158, 841, 25, 974, 50, 949),
             5000: (793, 4206, 125, 4874, 250, 4749)}
    got = {nn: tuple(percentile_index(f, nn) for f in FRACTIONS) for nn in table}
    check("percentile index table", got == table, repr(got))
    decimals = (Fraction(1587, 10000), Fraction(8413, 10000), Fraction(25, 1000),
                Fraction(975, 1000), Fraction(5, 100), Fraction(95, 100))
    ok = True
    for nn in range(1, NBOOT + 1):
        for f, dec in zip(FRACTIONS, decimals):
            q = dec * nn
            ref = q.numerator // q.denominator
            if f in (0.975, 0.95) and q.denominator == 1:
                ref -= 1
            if percentile_index(f, nn) != ref:
                ok = False
    check("percentile indices 1..5000 against decimal rule", ok)
    v = [3.0, 1.0, 2.0, 2.0, -1.0, 5.0]
    shell_sort(v)
    check("shell sort", v == [-1.0, 1.0, 2.0, 2.0, 3.0, 5.0])
    sd, ci = percentile_summary([4.5])
    check("summary n=1", sd == 0.0 and ci == [4.5] * 4)

    # binomial generator: goodness of fit for inversion and BTPE
    def gof(p, nn, draws=20000):
        ug = Uniform()
        ug.seed(12345)
        bg = Binomial(ug)
        p = f32(p)
        counts = [0] * (nn + 1)
        for _ in range(draws):
            counts[bg.variate(p, nn)] += 1
        pd = float(p)
        probs = [math.exp(math.lgamma(nn + 1) - math.lgamma(k + 1) - math.lgamma(nn - k + 1)
                          + (k * math.log(pd) if k else 0.0)
                          + ((nn - k) * math.log1p(-pd) if nn - k else 0.0)) for k in range(nn + 1)]
        # pool cells with small expectation
        stat = 0.0
        cells = 0
        acc_o = acc_e = 0.0
        for k in range(nn + 1):
            acc_o += counts[k]
            acc_e += probs[k] * draws
            if acc_e >= 20:
                stat += (acc_o - acc_e) ** 2 / acc_e
                cells += 1
                acc_o = acc_e = 0.0
        if acc_e > 0:
            stat += (acc_o - acc_e) ** 2 / acc_e
            cells += 1
        dof = cells - 1
        # Wilson-Hilferty: z of the chi-squared statistic
        zz = ((stat / dof) ** (1 / 3) - (1 - 2 / (9 * dof))) / math.sqrt(2 / (9 * dof))
        return zz, dof
    for p, nn in ((0.3, 40), (0.7, 40), (0.5, 59), (0.5, 60), (0.2, 150), (0.8, 150),
                  (0.5, 400), (0.05, 2000), (0.97, 1500), (0.0, 10), (1.0, 10)):
        if p in (0.0, 1.0):
            ug = Uniform()
            ug.seed(1)
            bg = Binomial(ug)
            vals = {bg.variate(f32(p), nn) for _ in range(200)}
            check("binomial p=%g n=%d" % (p, nn), vals == {0 if p == 0.0 else nn}, repr(vals))
            continue
        zz, dof = gof(p, nn)
        check("binomial gof p=%g n=%d (mu=%g)" % (p, nn, min(p, 1 - p) * nn), abs(zz) < 5.0,
              "z=%.2f dof=%d" % (zz, dof))

    # a tail trial whose second deviate is 0 is rejected and the next trial
    # starts afresh with two new deviates
    class Stub:
        def __init__(self, seq):
            self.seq = list(seq)
            self.used = 0

        def next(self):
            self.used += 1
            return self.seq.pop(0)
    probe = Binomial(Stub([]))
    probe.ps = f32(0.3)
    probe.qs = f32(1.0 - probe.ps)
    probe._setup_n(400)                     # the set-up alone, no deviate drawn
    st = probe.btpe
    a2s, a3s, a4s, hs, xcs = st[11], st[12], st[13], st[4], st[5]
    for where, u1 in (("left", (a2s + a3s) / 2 / a4s), ("right", (a3s + a4s) / 2 / a4s)):
        stub = Stub([u1, 0.0, 0.25 * hs / a4s, 0.5])
        bg = Binomial(stub)
        y = bg.variate(f32(0.3), 400)
        want = int(xcs - hs * f32(0.5) + f32(0.25 * hs / a4s * a4s))
        check("zero second deviate in %s tail rejected" % where,
              stub.used == 4 and bg.tail_zero_rejects == 1 and y == want, "y=%d" % y)

    # the reader's number scanning against the C library's sscanf
    try:
        libc = ctypes.CDLL(None)
        bad = []
        for t in (b"0.75", b" -1.5e3x", b"1e", b"1e+ 2", b"0x", b"0x1p-2", b"0x.p1", b".", b"-",
                  b"inf", b"infinit", b"infinity", b"nan(12)", b"na", b"1.2.3", b"3.40282357e38",
                  b"1.00000005960464477539062500000001"):
            buf = ctypes.create_string_buffer(t)
            fv = ctypes.c_float()
            nn = ctypes.c_int(-1)
            rc = libc.sscanf(buf, b"%f%n", ctypes.byref(fv), ctypes.byref(nn))
            v, k = _scan_float(t, 0)
            if (rc == 1) != (v is not None) or (rc == 1 and (k != nn.value or not (
                    fv.value == v or (v != v and fv.value != fv.value)))):
                bad.append(t)
        check("reader's %f scanning equals sscanf", not bad, repr(bad))
    except OSError as exc:
        check("libc available", False, str(exc))

    # the reported chi-squared and the caution when it would print negative: -0.05 in
    # single precision lies just below -0.05 and prints as -0.1, its neighbour towards
    # zero as -0.0
    minus_005 = f32(-0.05)
    bits = struct.unpack("I", struct.pack("f", minus_005))[0]
    toward_zero = struct.unpack("f", struct.pack("I", bits - 1))[0]
    values = (minus_005, toward_zero, -0.0, -2.0, f32(-135236.1), 0.0, 0.04)
    lost = [chi_squared_lost(v) for v in values]
    check("chi-squared lost at -0.05 and below",
          lost == [True, False, False, True, True, False, False],
          repr(list(zip(values, lost))))
    reported = [reported_chi_squared(v) for v in (-2.0, -0.0, 0.0, 3.5)]
    check("chi-squared reported never below zero",
          reported == [0.0, 0.0, 0.0, 3.5] and math.copysign(1.0, reported[1]) > 0,
          repr(reported))

    # the precision caution: m / s for six levels one apart is (c + 2.5) / 1.708
    far = [levels_far_from_zero([f32(c + i) for i in range(6)], [50] * 6)
           for c in (0, 80, 83, 200, 500, -505)]
    check("levels far from zero", far == [False, False, True, True, True, True], repr(far))
    check("levels far from zero: exactly 50 and no spread",
          not levels_far_from_zero([24.5, 25.5], [10, 10])
          and levels_far_from_zero([24.5, 25.4990234375], [10, 10])
          and not levels_far_from_zero([500.0, 500.0], [10, 20]))

    # the caution that the fit is not the maximum: R's glm (probit link, epsilon 1e-14)
    # puts the maximum of the child's data set at log-likelihood -7.1552063947616471;
    # separated data reach 0 only as a step; ln Phi joins its continued fraction at -30,
    # and ln Phi(-40) is the asymptotic series 26.2.12 of Abramowitz and Stegun summed in
    # 40-digit decimal arithmetic
    child = ([35.0, 40.0, 45.0, 50.0, 55.0], [4, 3, 4, 3, 3], [1, 0, 2, 3, 3])
    top = line_supremum(*child, f32(-35.4262466), f32(0.787252903))
    check("line supremum of the child's data set is glm's maximum",
          abs(top - -7.1552063947616471) < 1e-9, repr(top))
    check("the child's console line draws the caution",
          fit_not_maximum(*child, f32(-35.4262466), f32(0.787252903)))
    check("a line at glm's maximum draws no caution",
          not fit_not_maximum(*child, -7.128632209825418, 0.16491105080617899))
    separated = ([1.0, 2.0, 3.0, 4.0], [10, 10, 10, 10], [0, 0, 10, 10])
    check("separated data: the supremum is the step's 0",
          line_supremum(*separated, -5.0, 2.0) == 0.0
          and _step_supremum([1.0, 2.0, 3.0], [5, 5, 5], [0, 2, 5])
          == 2 * math.log(0.4) + 3 * math.log(0.6)
          and _step_supremum([1.0, 2.0, 3.0], [5, 5, 5], [0, 3, 2]) == -INF)
    joins = [log_phi(-30.0 + d) for d in (-1e-9, 1e-9)]
    check("ln Phi continuous where the continued fraction takes over",
          abs(joins[0] - joins[1]) < 1e-6 and abs(log_phi(-40.0) - -804.6084420137538) < 1e-9,
          repr(joins + [log_phi(-40.0)]))

    print("%d failure(s)" % len(failures))
    return 1 if failures else 0



# ---------------------------------------------------------------------------
# driver

def run(argv, out):
    """Returns the exit status; writes through out(bytes)."""
    if os.isatty(1):
        out(b"\033[H\033[2J")
    out(BANNER)
    UNIFORM.seed(SEED)
    if len(argv) < 1:
        out(b"Data file not given!\n")
        return 1
    try:
        x, n, r, crit = read_data_file(out, argv[0])
        if len(argv) == 2:
            B = parse_count(argv[1])
        else:
            B = DEFAULT_COUNT
            out(b"Default number of bootstrap replications set to 1000.\n")
        if B < 1000:
            out(b"\nNumber of bootstrap replications is less than 1000!\n"
                b"Result will be approximate.  If possible, use 1000 instead.\n")
        if B < 1:
            raise Fatal(b"\nNumber of bootstrap replications must be at least 1.\n")
        if B > NBOOT:
            raise Fatal(b"\nNumber of bootstrap replications > 5000.  "
                        b"Increase source code limit NBOOT.\n")
        L = len(x)
        if check_degenerate(L, n, r) > 0:
            out(b"\nCAUTION: possibly degenerate data set!\n")
        est = [0.0, 0.0]
        res, a, b, chi2, df, _k = fit_probit(L, x, n, r, crit, est)
        if res != 0:
            out(b"\nCAUTION: probit fit inadequate!\n")
        if levels_far_from_zero(x, n):
            out(b"\nCAUTION: stimulus levels far from zero for their spread: "
                b"subtract a constant from every level!\n")
        if fit_not_maximum(x, n, r, a, b):
            out(b"\nCAUTION: the fit did not reach the maximum of the likelihood: "
                b"estimates unreliable!\n")
        if b == 0.0:
            raise Fatal(b"\nNo line could be fitted to the data: no estimates!\n")
    except Fatal as f:
        out(f.msg)
        return 1
    status = 0
    out(fit_report(crit, est[0], est[1]))
    curve = fitted_curve_lines(a, b, x)
    if curve_file_is(argv[0]):
        out(b'\nNot writing "fitted_curve.txt": it is the data file!\n')
        status = 1
    else:
        try:
            with open("fitted_curve.txt", "wb") as fh:
                fh.write(curve)
        except OSError:
            out(b'\nFailed to write file "fitted_curve.txt"!\n')
            status = 1
    out(fit_notes(reported_chi_squared(chi2), df))
    if chi_squared_lost(chi2):
        out(b"CAUTION: chi-squared lost to rounding error!\n\n")
    out(b"Bootstrap starting!\n")
    try:
        bres = run_bootstrap(out, x, n, crit, a, b, B)
    except BootstrapStopped:
        out(b"\nBootstrap stopped: too many simulated data sets could not be fitted!\n")
        return 1
    out(bootstrap_report(B, bres))
    return status


def main():
    args = sys.argv[1:]
    chunks = []
    status = run(args, chunks.append)
    try:
        sys.stdout.buffer.write(b"".join(chunks))
        sys.stdout.buffer.flush()
    except OSError:
        status = 1
    return status


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--selftest":
        sys.exit(selftest())
    try:
        rc = main()
        sys.stdout.flush()
    except OSError:
        rc = 1
    if rc:
        os._exit(rc)      # no second flush of a failed standard output at exit
    sys.exit(0)
