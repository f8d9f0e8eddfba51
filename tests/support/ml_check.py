#!/usr/bin/python3
"""Exact maximum-likelihood probit fit in double precision, for comparison.

    python3 ml_check.py DATAFILE [--bootstrap B] [--seed S]

Fits P(x) = Phi(a + b x) to the counts of DATAFILE by Newton's method on the
binomial log-likelihood (with step halving), independently of the iteratively
reweighted single-precision fit of the program, and prints the intercept, the
slope, the threshold at the file's criterion (0.5 when the criterion is outside
(0, 1)), 1/slope and the Pearson and deviance lack-of-fit statistics.

With --bootstrap B it also runs a plain Monte-Carlo parametric bootstrap with
Python's own random generator: binomial counts by inversion of the exact
distribution function in double precision, every simulated data set refitted
by the exact ML fit, refits that fail (no finite maximum, for example
separated data) or whose Pearson chi-squared exceeds 10 times the number of
levels rejected.  It prints the percentile standard deviations (half the
distance between the 15.87th and 84.13th percentiles) and the 95% and 90%
percentile intervals of threshold, gradient and 1/gradient, with a rough
Monte-Carlo range for each figure, so that the program's bootstrap figures can
be checked within Monte-Carlo error.  The program's own fit keeps separated
data sets (its working probits are clamped) while this one rejects them, so
the comparison is meaningful for well-conditioned data only.
"""

import bisect
import math
import random
import sys

SQRT2 = math.sqrt(2.0)


def phi(x):
    return math.exp(-0.5 * x * x) / math.sqrt(2.0 * math.pi)


def Phi(x):
    return 0.5 * math.erfc(-x / SQRT2)


def Q(x):
    """Upper tail 1 - Phi(x), accurate for large x."""
    return 0.5 * math.erfc(x / SQRT2)


def Phi_inv(p):
    lo, hi = -40.0, 40.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if Phi(mid) < p:
            lo = mid
        else:
            hi = mid
        if hi - lo < 1e-15:
            break
    x = 0.5 * (lo + hi)
    for _ in range(3):           # Newton polish
        d = phi(x)
        if d <= 0:
            break
        x -= (Phi(x) - p) / d
    return x


def read_data(path):
    with open(path, "rb") as fh:
        data = fh.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    text = data.decode("latin-1")
    nl = text.find("\n")
    header = text if nl < 0 else text[:nl]
    rest = "" if nl < 0 else text[nl + 1:]
    h = header.split()
    count = int(h[0])
    crit = float(h[1])
    if not (0.0 < crit < 1.0):
        crit = 0.5
    tok = rest.split()
    x, n, r = [], [], []
    for i in range(count):
        x.append(float(tok[3 * i]))
        n.append(int(tok[3 * i + 1]))
        r.append(int(tok[3 * i + 2]))
    return x, n, r, crit


def loglik(a, b, x, n, r):
    s = 0.0
    for xi, ni, ri in zip(x, n, r):
        eta = a + b * xi
        P = Phi(eta)
        R = Q(eta)
        if ri > 0:
            if P <= 0.0:
                return -math.inf
            s += ri * math.log(P)
        if ni - ri > 0:
            if R <= 0.0:
                return -math.inf
            s += (ni - ri) * math.log(R)
    return s


def mills(eta):
    """lambda1 = phi/Phi and lambda2 = phi/(1-Phi), stable in the tails."""
    d = phi(eta)
    P = Phi(eta)
    R = Q(eta)
    if P > 1e-300:
        l1 = d / P
    else:                          # eta -> -inf: phi/Phi ~ -eta
        l1 = -eta
    if R > 1e-300:
        l2 = d / R
    else:
        l2 = eta
    return l1, l2


def start_values(x, n, r):
    """Weighted least squares on empirical probits with the 1/2 correction."""
    sw = sx = sz = sxx = sxz = 0.0
    for xi, ni, ri in zip(x, n, r):
        p = (ri + 0.5) / (ni + 1.0)
        z = Phi_inv(p)
        w = ni * phi(z) ** 2 / (p * (1 - p))
        sw += w
        sx += w * xi
        sz += w * z
        sxx += w * xi * xi
        sxz += w * xi * z
    qxx = sxx - sx * sx / sw
    if qxx <= 0:
        return None
    b = (sxz - sx * sz / sw) / qxx
    a = sz / sw - b * sx / sw
    return a, b


def ml_fit(x, n, r, start=None, max_iter=200):
    """Returns (a, b, iterations) or None when no finite maximum is found."""
    if len(set(x)) < 2:
        return None
    if start is None:
        start = start_values(x, n, r)
        if start is None:
            return None
    a, b = start
    ll = loglik(a, b, x, n, r)
    if not math.isfinite(ll):
        a, b = 0.0, 0.0
        ll = loglik(a, b, x, n, r)
    span = max(x) - min(x)
    for it in range(1, max_iter + 1):
        ga = gb = 0.0
        haa = hab = hbb = 0.0
        for xi, ni, ri in zip(x, n, r):
            eta = a + b * xi
            l1, l2 = mills(eta)
            g = ri * l1 - (ni - ri) * l2
            h = ri * l1 * (eta + l1) + (ni - ri) * l2 * (l2 - eta)   # minus 2nd derivative
            ga += g
            gb += g * xi
            haa += h
            hab += h * xi
            hbb += h * xi * xi
        det = haa * hbb - hab * hab
        if not (det > 0) or not math.isfinite(det):
            return None
        da = (hbb * ga - hab * gb) / det
        db = (haa * gb - hab * ga) / det
        step = 1.0
        while True:
            na, nb = a + step * da, b + step * db
            nll = loglik(na, nb, x, n, r)
            if nll >= ll - 1e-12 * abs(ll) or step < 1e-10:
                break
            step *= 0.5
        if step < 1e-10:
            return None
        done = abs(na - a) <= 1e-11 * (1 + abs(a)) and abs(nb - b) <= 1e-11 * (1 + abs(b))
        a, b, ll = na, nb, nll
        if abs(b) * span > 60 or not math.isfinite(a):
            return None            # runs away: separated data, no finite maximum
        if done:
            return a, b, it
    return None


def lack_of_fit(a, b, x, n, r):
    pearson = 0.0
    dev = 0.0
    for xi, ni, ri in zip(x, n, r):
        eta = a + b * xi
        P = Phi(eta)
        R = Q(eta)
        e = ni * P
        v = ni * P * R
        pearson += (ri - e) ** 2 / v if v > 0 else math.inf
        if ri > 0:
            dev += 2 * ri * math.log(ri / e)
        if ni - ri > 0:
            dev += 2 * (ni - ri) * math.log((ni - ri) / (ni * R))
    return pearson, dev


def binomial_cdf_table(n, p):
    logp = math.log(p) if p > 0 else -math.inf
    logq = math.log1p(-p) if p < 1 else -math.inf
    cdf = []
    acc = 0.0
    for k in range(n + 1):
        if (k > 0 and logp == -math.inf) or (n - k > 0 and logq == -math.inf):
            pk = 0.0
        else:
            lk = math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)
            lk += (k * logp if k else 0.0) + ((n - k) * logq if n - k else 0.0)
            pk = math.exp(lk)
        acc += pk
        cdf.append(acc)
    total = cdf[-1]
    return [c / total for c in cdf]


FRACTIONS = (0.1587, 0.8413, 0.025, 0.975, 0.05, 0.95)


def percentile_figures(sample):
    v = sorted(sample)
    B = len(v)

    def at(f):
        return v[min(B - 1, int(f * B))]

    def mc_range(f):
        k = f * B
        d = 2.0 * math.sqrt(B * f * (1 - f))
        lo = v[max(0, int(k - d))]
        hi = v[min(B - 1, int(k + d))]
        return lo, hi

    sd = 0.5 * (at(0.8413) - at(0.1587))
    lo1, hi1 = mc_range(0.1587)
    lo2, hi2 = mc_range(0.8413)
    sd_range = (max(0.0, 0.5 * (lo2 - hi1)), 0.5 * (hi2 - lo1))
    bounds = [at(f) for f in FRACTIONS[2:]]
    ranges = [mc_range(f) for f in FRACTIONS[2:]]
    return sd, sd_range, bounds, ranges


def main(argv):
    args = list(argv)
    boot = 0
    seed = 20240229
    if "--bootstrap" in args:
        i = args.index("--bootstrap")
        boot = int(args[i + 1])
        del args[i:i + 2]
    if "--seed" in args:
        i = args.index("--seed")
        seed = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 1:
        print(__doc__)
        return 2
    x, n, r, crit = read_data(args[0])
    fit = ml_fit(x, n, r)
    if fit is None:
        print("no finite maximum-likelihood fit")
        return 1
    a, b, its = fit
    zc = Phi_inv(crit)
    thr = (zc - a) / b
    pearson, dev = lack_of_fit(a, b, x, n, r)
    L = len(x)
    print("levels:      %d" % L)
    print("criterion:   %.6g" % crit)
    print("iterations:  %d" % its)
    print("intercept:   %.10f" % a)
    print("slope:       %.10f" % b)
    print("threshold:   %.10f" % thr)
    print("1/slope:     %.10f" % (1.0 / b))
    print("pearson:     %.6f  df %d" % (pearson, L - 2))
    print("deviance:    %.6f  df %d" % (dev, L - 2))
    if boot <= 0:
        return 0
    rng = random.Random(seed)
    tables = [binomial_cdf_table(ni, Phi(a + b * xi)) for xi, ni in zip(x, n)]
    thr_s, inv_s, grad_s = [], [], []
    rejected = failed = 0
    rand = rng.random
    while len(thr_s) < boot:
        rr = [bisect.bisect_right(t, rand()) for t in tables]
        rr = [min(k, ni) for k, ni in zip(rr, n)]
        f = ml_fit(x, n, rr, start=(a, b))
        if f is None:
            failed += 1
            if failed + rejected > 100 * boot:
                print("bootstrap stopped: too many refits failed")
                return 1
            continue
        fa, fb, _ = f
        chi2, _ = lack_of_fit(fa, fb, x, n, rr)
        if not (chi2 <= 10.0 * L):
            rejected += 1
            continue
        thr_s.append((zc - fa) / fb)
        inv_s.append(1.0 / fb)
        grad_s.append(fb)
    print()
    print("bootstrap:   %d accepted, %d refits without a finite maximum, %d with chi2 > 10L"
          % (boot, failed, rejected))
    print("(seed %d; in brackets after each figure a rough 2-sigma Monte-Carlo range)" % seed)
    for name, s in (("threshold", thr_s), ("gradient", grad_s), ("1/gradient", inv_s)):
        sd, sdr, bounds, ranges = percentile_figures(s)
        print("%-11s SD %9.4f (%.4f..%.4f)" % (name + ":", sd, sdr[0], sdr[1]))
        print("            95%% CI [%9.4f,%9.4f]  (%.4f..%.4f, %.4f..%.4f)"
              % (bounds[0], bounds[1], ranges[0][0], ranges[0][1], ranges[1][0], ranges[1][1]))
        print("            90%% CI [%9.4f,%9.4f]  (%.4f..%.4f, %.4f..%.4f)"
              % (bounds[2], bounds[3], ranges[2][0], ranges[2][1], ranges[3][0], ranges[3][1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
