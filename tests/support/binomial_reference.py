#!/usr/bin/env python3
"""Independent re-computation of the binomial variate generator and its deviates.

Prints the tables of tests/numeric/binomial_test.cpp:
    python3 tests/support/binomial_reference.py            # all tables (about 90 s)
    python3 tests/support/binomial_reference.py setup      # set-up values only
    python3 tests/support/binomial_reference.py search     # the sensitive cases

Written from the algorithm's definition, not from the C++ source: the 48-bit generator
in exact integer arithmetic; every real quantity rounded to single precision with f32()
(struct, round to nearest even) where it is assigned, every formula formed in Python's
double; math.log, math.sqrt and math.pow are the C library's double functions, the same
ones the C++ code calls. Python's int() truncates toward zero. No numpy.
"""
import ctypes
import math
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def trunc(x):
    return int(x)


def hexf(x):
    """A float as a C++ hexadecimal float literal with the f suffix."""
    mantissa, exponent = float(x).hex().split('p')
    mantissa = mantissa.rstrip('0').rstrip('.')
    return mantissa + 'p' + exponent + 'f'


class Drand48:
    A = 0x5DEECE66D
    C = 0xB
    MASK = (1 << 48) - 1
    def __init__(self, seed):
        self.x = ((seed & 0xFFFFFFFF) << 16) | 0x330E
    def __call__(self):
        self.x = (self.A * self.x + self.C) & self.MASK
        return self.x / 2.0**48   # exact

class Binomial:
    def __init__(self):
        self.last_p = -1.0
        self.last_n = -1
        self.work = None

    def setup(self, p, n):
        if p != self.last_p:
            self.last_p = p
            self.ps = p if p <= 1.0 - p else f32(1.0 - p)
            self.qs = f32(1.0 - self.ps)
            self.work = 'full'
            self.n_part(n)
        elif n != self.last_n:
            self.work = 'n_part'
            self.n_part(n)
        else:
            self.work = 'none'

    def n_part(self, n):
        ps, qs = self.ps, self.qs
        self.last_n = n
        self.mu = f32(n * ps)
        if self.mu < 30:
            self.q0 = f32(math.pow(qs, n))
            self.rho = f32(ps / qs)
            self.g = f32((n + 1) * self.rho)
            return
        self.mr = f32(self.mu + ps)
        self.M = trunc(self.mr)
        self.fM = f32(self.M)
        self.s2 = f32(self.mu * qs)
        self.h = f32(trunc(2.195 * math.sqrt(self.s2) - 4.6 * qs) + 0.5)
        self.xc = f32(self.fM + 0.5)
        self.xlo = f32(self.xc - self.h)
        self.xhi = f32(self.xc + self.h)
        self.cp = f32(0.134 + 20.5 / (15.3 + self.fM))
        a = f32((self.mr - self.xlo) / (self.mr - self.xlo * ps))
        self.ll = f32(a * (1 + 0.5 * a))
        a = f32((self.xhi - self.mr) / (self.xhi * qs))
        self.lr = f32(a * (1 + 0.5 * a))
        self.a2 = f32(self.h * (1 + self.cp + self.cp))
        self.a3 = f32(self.a2 + self.cp / self.ll)
        self.a4 = f32(self.a3 + self.cp / self.lr)

    def draw(self, p, n, U, log=None):
        self.setup(p, n)
        if self.mu < 30:
            y = self.inversion(n, U, log)
        else:
            y = self.btpe(n, U, log)
        return n - y if p >= 0.5 else y

    def inversion(self, n, U, log):
        while True:
            y = 0
            f = self.q0
            u = f32(U())
            while True:
                if u < f:
                    if log is not None: log.append('inversion_accept')
                    return y
                # No count beyond n: past y = n only rounding residue is left.
                if y > 110 or y >= n:
                    break
                u = f32(u - f)
                y = y + 1
                f = f32(f * (self.g / y - self.rho))
            if log is not None: log.append('inversion_restart')

    def btpe(self, n, U, log):
        s = self
        while True:
            u = f32(U() * s.a4)
            v = f32(U())
            if u <= s.h:
                if log is not None: log.append('triangle_accept')
                return trunc(s.xc - s.h * v + u)
            if u <= s.a2:
                x = f32(s.xlo + (u - s.h) / s.cp)
                v = f32(v * s.cp + 1 - abs(s.xc - x) / s.h)
                if v > 1 or v <= 0:
                    if log is not None: log.append('parallelogram_reject')
                    continue
                y = trunc(x)
            elif u <= s.a3:
                if v == 0:
                    if log is not None: log.append('tail_zero_deviate_reject')
                    continue
                y = trunc(s.xlo + math.log(v) / s.ll)
                if y < 0:
                    if log is not None: log.append('left_tail_reject')
                    continue
                v = f32(v * (u - s.a2) * s.ll)
            else:
                if v == 0:
                    if log is not None: log.append('tail_zero_deviate_reject')
                    continue
                y = trunc(s.xhi - math.log(v) / s.lr)
                if y > n:
                    if log is not None: log.append('right_tail_reject')
                    continue
                v = f32(v * (u - s.a3) * s.lr)
            r = self.final_tests(y, v, n)
            if log is not None: log.append(r)
            if r.endswith('accept'):
                return y

    def final_tests(self, y, v, n):
        s = self
        d = abs(y - s.M)
        if d > 20 and d < s.s2 / 2 - 1:
            sq = f32((d / s.s2) * ((d * (d / 3 + 0.625) + 0.1666666666666) / s.s2 + 0.5))
            t = f32(-(d * d) / (2 * s.s2))
            lnv = f32(math.log(v))
            if lnv < t - sq: return 'squeeze_accept'
            if lnv > t + sq: return 'squeeze_reject'
            x1 = f32(y + 1); f1 = f32(s.fM + 1); z = f32(n + 1 - s.fM); w = f32((n - y) + 1)
            x2 = f32(x1 * x1); f2 = f32(f1 * f1); z2 = f32(z * z); w2 = f32(w * w)
            def S(a, a2):
                return (13860 - (462 - (132 - (99 - 140 / a2) / a2) / a2) / a2) / a / 166320
            bound = (s.xc * math.log(f1 / x1) + ((n - s.M) + 0.5) * math.log(z / w)
                     + (y - s.M) * math.log(w * s.ps / (x1 * s.qs))
                     + S(f1, f2) + S(z, z2) + S(x1, x2) + S(w, w2))
            return 'stirling_accept' if lnv <= bound else 'stirling_reject'
        f = 1.0
        rho = f32(s.ps / s.qs)
        g = f32((n + 1) * rho)
        if s.M < y:
            for i in range(s.M + 1, y + 1):
                f = f32(f * (g / i - rho))
        elif s.M > y:
            for i in range(y + 1, s.M + 1):
                f = f32(f / (g / i - rho))
        return 'explicit_accept' if v <= f else 'explicit_reject'


def fnv1a(values):
    """FNV-1a, 64 bits, over the draws as 32-bit two's complement, low byte first."""
    h = 0xcbf29ce484222325
    for v in values:
        x = v & 0xFFFFFFFF
        for _ in range(4):
            h ^= x & 0xFF
            h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
            x >>= 8
    return h


STREAMS = [
    (19961996, 100000, [(0.2, 40)]),
    (19961996, 100000, [(0.7, 40)]),
    (12345, 100000, [(0.5, 59)]),
    (12345, 100000, [(0.5, 60)]),
    (777, 100000, [(0.75, 120)]),
    (777, 100000, [(0.25, 120)]),
    (4242, 100000, [(0.6, 500)]),
    (4242, 50000, [(0.02, 100000)]),
    (99, 100000, [(0.3, 1)]),
    (99, 100000, [(0.01, 2000)]),
    (31337, 100000, [(0.5, 5)]),
    (2024, 200000, [(0.3, 1000), (0.3, 1000), (0.31, 1000), (0.31, 80), (0.7, 80),
                    (0.05, 300), (0.95, 300), (0.5, 61), (0.0, 10), (1.0, 10), (0.4, 0),
                    (0.999, 40000)]),
    (19961996, 2000000, [(0.1, 200), (0.3, 200), (0.5, 200), (0.7, 200), (0.9, 200),
                         (0.3, 1000), (0.45, 5000), (0.02, 3000)]),
]

BTPE_SETUPS = [(0.3, 1000), (0.5, 60), (0.75, 120), (0.02, 100000), (0.999, 40000),
               (0.3, 100), (0.3, 53298), (0.5, 78400), (0.3, 110), (0.3, 120),
               (0.3, 330444)]
INVERSION_SETUPS = [(0.2, 40), (0.7, 40), (0.01, 2000), (0.5, 59), (0.29999998, 100),
                    (0.3, 95), (0.05, 58)]


def print_streams():
    for seed, draws, pairs in STREAMS:
        pairs = [(f32(p), n) for p, n in pairs]
        generator = Drand48(seed)
        b = Binomial()
        out = []
        log = []
        for i in range(draws):
            p, n = pairs[i % len(pairs)]
            out.append(b.draw(p, n, generator, log))
        counts = {}
        for step in log:
            counts[step] = counts.get(step, 0) + 1
        print('seed %d, %d draws, %s: digest %#018x, sum %d, first %s, state %#014x'
              % (seed, draws, pairs[0], fnv1a(out), sum(out), out[:6], generator.x))
        print('    trials: %s' % sorted(counts.items()))


def print_setups():
    keys = ['ps', 'qs', 'mu', 'mr', 'M', 'fM', 's2', 'h', 'xc', 'xlo', 'xhi', 'cp', 'll',
            'lr', 'a2', 'a3', 'a4']
    for p, n in BTPE_SETUPS:
        b = Binomial()
        b.setup(f32(p), n)
        print('{%sf, %d, %s},' % (p, n, ', '.join(
            str(b.M) if k == 'M' else hexf(getattr(b, k)) for k in keys)))
    for p, n in INVERSION_SETUPS:
        b = Binomial()
        b.setup(f32(p), n)
        print('{%s, %d, %s},' % (hexf(f32(p)), n, ', '.join(
            hexf(getattr(b, k)) for k in ['ps', 'qs', 'mu', 'rho', 'g', 'q0'])))


def search():
    """Cases where a constant held in float, a float sqrt or the float powf of the C
    library would change the set-up, and squeeze bounds that are single-precision
    values (so lnv can equal them)."""
    libm = ctypes.CDLL('libm.so.6')
    libm.powf.restype = ctypes.c_float
    libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]
    found = {'2.195': [], '4.6': [], 'sqrtf': [], '0.134': [], '15.3': [], 'powf': []}
    for p in (0.3, 0.5, 0.05):
        ps = f32(p)
        qs = f32(1 - ps)
        for n in range(1, 400000):
            mu = f32(n * ps)
            if mu < 30:
                if f32(math.pow(qs, n)) != libm.powf(qs, float(n)):
                    found['powf'].append((p, n))
                continue
            M = trunc(f32(mu + ps))
            fM = f32(M)
            s2 = f32(mu * qs)
            h = trunc(2.195 * math.sqrt(s2) - 4.6 * qs)
            if trunc(f32(2.195) * math.sqrt(s2) - 4.6 * qs) != h:
                found['2.195'].append((p, n))
            if trunc(2.195 * math.sqrt(s2) - f32(4.6) * qs) != h:
                found['4.6'].append((p, n))
            if trunc(2.195 * f32(math.sqrt(s2)) - 4.6 * qs) != h:
                found['sqrtf'].append((p, n))
            if n < 3000:
                cp = f32(0.134 + 20.5 / (15.3 + fM))
                if f32(f32(0.134) + 20.5 / (15.3 + fM)) != cp:
                    found['0.134'].append((p, n))
                if f32(0.134 + 20.5 / (f32(15.3) + fM)) != cp:
                    found['15.3'].append((p, n))
    for key, cases in found.items():
        print(key, cases[:4])
    b = Binomial()
    n = 1000
    b.setup(f32(0.3), n)
    for y in range(n + 1):
        d = abs(y - b.M)
        if d > 20 and d < b.s2 / 2 - 1:
            sq = f32((d / b.s2) * ((d * (d / 3 + 0.625) + 0.1666666666666) / b.s2 + 0.5))
            t = f32(-(d * d) / (2 * b.s2))
            if f32(t - sq) == t - sq:
                print('p 0.3, n 1000, y %d: t - sq = %r is a float' % (y, t - sq))
            if f32(t + sq) == t + sq:
                print('p 0.3, n 1000, y %d: t + sq = %r is a float' % (y, t + sq))


if __name__ == '__main__':
    what = sys.argv[1] if len(sys.argv) > 1 else 'all'
    if what in ('all', 'setup'):
        print_setups()
    if what in ('all', 'search'):
        search()
    if what == 'all':
        print_streams()
