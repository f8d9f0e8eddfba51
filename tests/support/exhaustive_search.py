#!/usr/bin/python3
"""Exhaustive search for the maximum of the psychometric model's likelihood.

    python3 exhaustive_search.py OUTPUT.csv [SIGMOID...]

For each data set of the table below (hard cases for a fitter: tiny yes/no sets with 2-5
trials per level, small 2AFC sets with levels below chance, fixed and free lapse rates,
steep functions in small units, 4AFC on a log axis, staircase-like data with over 100
levels, separated sets, sets at chance everywhere) it maximises the binomial
log-likelihood

    L = sum r ln P + (n - r) ln(1 - P),   P = g + (1 - g - l) Phi(a + b t),

over the line and, when free, the lapse rate l in [0, L_max], by brute force:

1. a dense grid over the threshold m (the 50% point of Phi, a = -b m: 241 values from
   t_min - R to t_max + R, R the range of t), the log gradient (|b| R = 10^u, u from -1.5
   to 3.5 in 161 steps, both signs) and the lapse rate (13 values from 0 to L_max), the
   log-likelihood evaluated with NumPy from a table of ln Phi (step 1/2000 over [-40, 40]
   by linear interpolation, the asymptotic series beyond);
2. a local polish, in double with the C library's erfc (through Python's math module) and
   Laplace's continued fraction for ln Phi below -30, by the Nelder-Mead simplex on the
   centred line (alpha, beta) = (a + b c, b R) (c the middle of the levels) and the lapse
   rate (as L_max sin^2 u, within its bounds), restarted until it stops improving, from the 6 best grid
   points that are local maxima of the grid.

A maximum is finite unless rays from the polished point towards the edge of the parameter
space (the line made ever steeper about a level or a midpoint, or shifted far to either
side) come within 1e-9 of its log-likelihood: there the likelihood only approaches its
supremum, at a step or at a constant. The output holds one row per data set: its name, the model, the
data, whether the maximum is finite, the maximum's log-likelihood and deviance (2 (L_sat -
L)) and, for a finite maximum, the line and lapse rate found. Nothing of the C++ fitter is
used or imitated: no Newton step, no limit-model formula. tests/model/exact_fit_test.cpp
compares the fitter with the stored rows.

Every sigmoid of the link table is searched the same way, with its ln F and ln(1 - F)
written below from its formula (the Weibull on the logarithms of the levels), on a
selection of the data sets (OTHER_SIGMOID_SETS); the rows name the sigmoid. The lapse rate
is polished as L_max sin^2(u), smooth everywhere; where there is no maximum the stored
value is the best along rays taken to 10^12 times steeper and shifts of 10^12, so a
heavy tail's slow approach to the supremum (the Cauchy's, as 1/z) is followed to the end.
With SIGMOID arguments only those sigmoids' rows are written.
"""

import csv
import math
import random
import sys

import numpy as np

from reference_model import LOG_SQRT_2PI, log_phi

# ---------------------------------------------------------------------------
# ln Phi: exact in double for the polish (the reference model's: erfc from the C library,
# Laplace's continued fraction below -30), tabulated for the grid

TABLE_Z = np.linspace(-40.0, 40.0, 160001)
TABLE_LOG_PHI = np.array([log_phi(z) for z in TABLE_Z])


def log_phi_array(z):
    out = np.interp(z, TABLE_Z, TABLE_LOG_PHI)
    low = z < -40.0
    if np.any(low):
        x = -z[low]
        u = 1.0 / (x * x)
        out[low] = (-0.5 * x * x - np.log(x) - LOG_SQRT_2PI
                    + np.log1p(-u + 3 * u * u - 15 * u ** 3 + 105 * u ** 4))
    high = z > 40.0
    out[high] = 0.0
    return out


# ---------------------------------------------------------------------------
# the other sigmoids: ln F and ln(1 - F) in closed form, each written here from its
# formula (NumPy for arrays, the math module for scalars), nothing of the C++ link table

def _log1mexp(u):
    """ln(1 - e^-u) for u > 0, without cancellation."""
    return np.where(u > math.log(2.0), np.log1p(-np.exp(-u)), np.log(-np.expm1(-u)))


def _logistic(z):
    return -np.logaddexp(0.0, -z), -np.logaddexp(0.0, z)


def _gumbel(z):
    # F = 1 - exp(-e^z): ln(1 - F) = -e^z; ln F = ln(1 - exp(-e^z)), about z far below 0.
    u = np.exp(np.minimum(z, 700.0))
    with np.errstate(divide="ignore"):
        log_f = np.where(z < -30.0, z - 0.5 * u, _log1mexp(np.maximum(u, 1e-300)))
    return log_f, -np.exp(np.minimum(z, 700.0)) if np.ndim(z) else -math.exp(min(z, 700.0))


def _rgumbel(z):
    log_f, log_q = _gumbel(-z)
    return log_q, log_f


def _cauchy(z):
    # F(z) = atan(-1/z) / pi for z < 0 (no cancellation), 1/2 + atan(z) / pi otherwise;
    # 1 - F(z) = F(-z).
    def log_f(v):
        with np.errstate(divide="ignore", invalid="ignore"):
            low = np.arctan(-1.0 / np.where(v < -1.0, v, -1.0)) / math.pi
        return np.log(np.where(v < -1.0, low, 0.5 + np.arctan(v) / math.pi))
    return log_f(z), log_f(-z)


SIGMOIDS = {"logistic": _logistic, "gumbel": _gumbel, "rgumbel": _rgumbel,
            "cauchy": _cauchy, "weibull": _gumbel}
# The Weibull is the Gumbel on t = ln x: its data sets are searched on the logarithms of
# their levels (all positive), the rows store the levels themselves.
LOG_AXIS = {"weibull"}


def log_f_pair(sigmoid, z):
    """ln F(z) and ln(1 - F(z)) of the sigmoid, for a scalar or an array."""
    if sigmoid == "normal":
        if isinstance(z, np.ndarray):
            return log_phi_array(z), log_phi_array(-z)
        return log_phi(z), log_phi(-z)
    log_f, log_q = SIGMOIDS[sigmoid](np.asarray(z, dtype=float))
    if isinstance(z, np.ndarray):
        return np.asarray(log_f, dtype=float), np.asarray(log_q, dtype=float)
    return float(log_f), float(log_q)


# ---------------------------------------------------------------------------
# the likelihood

def log_terms(log_phi_z, log_phi_minus_z, g, l):
    """ln P and ln(1 - P) from ln Phi(z) and ln Phi(-z)."""
    s = 1.0 - g - l
    if g == 0.0:
        log_p = math.log(s) + log_phi_z
    else:
        log_p = np.log(g + s * np.exp(log_phi_z)) if isinstance(log_phi_z, np.ndarray) \
            else math.log(g + s * math.exp(log_phi_z))
    if l == 0.0:
        log_q = math.log(s) + log_phi_minus_z
    else:
        log_q = np.log(l + s * np.exp(log_phi_minus_z)) if isinstance(log_phi_minus_z, np.ndarray) \
            else math.log(l + s * math.exp(log_phi_minus_z))
    return log_p, log_q


def log_likelihood(data, model, a, b, l):
    t, n, r = data
    g = model["guess"]
    total = 0.0
    for ti, ni, ri in zip(t, n, r):
        z = a + b * ti
        log_p, log_q = log_terms(*log_f_pair(model.get("sigmoid", "normal"), z), g, l)
        if ri > 0:
            total += ri * log_p
        if ni > ri:
            total += (ni - ri) * log_q
    return total


def saturated(data):
    t, n, r = data
    total = 0.0
    for ni, ri in zip(n, r):
        if 0 < ri < ni:
            total += ri * math.log(ri / ni) + (ni - ri) * math.log((ni - ri) / ni)
    return total


# ---------------------------------------------------------------------------
# 1. the grid

def grid_search(data, model):
    t = np.array(data[0], dtype=float)
    n = np.array(data[1], dtype=float)
    r = np.array(data[2], dtype=float)
    g = model["guess"]
    lo, hi = t.min(), t.max()
    span = hi - lo
    thresholds = np.linspace(lo - span, hi + span, 241)
    magnitudes = 10.0 ** np.linspace(-1.5, 3.5, 161) / span
    slopes = np.concatenate([-magnitudes[::-1], magnitudes])
    if model["lapse_free"]:
        lapses = np.linspace(0.0, model["lapse_max"], 13)
    else:
        lapses = np.array([model["lapse"]])
    values = np.empty((len(thresholds), len(slopes), len(lapses)))
    for i, m in enumerate(thresholds):
        z = slopes[:, None] * (t[None, :] - m)          # slopes x levels
        lp, lq = log_f_pair(model.get("sigmoid", "normal"), z.ravel())
        lp, lq = lp.reshape(z.shape), lq.reshape(z.shape)
        for k, l in enumerate(lapses):
            log_p, log_q = log_terms(lp, lq, g, float(l))
            terms = np.where(r > 0, r * log_p, 0.0) + np.where(n > r, (n - r) * log_q, 0.0)
            values[i, :, k] = terms.sum(axis=1)
    return thresholds, slopes, lapses, values


def grid_peaks(values, count):
    """Indices of the count best grid points that no neighbour exceeds."""
    padded = np.pad(values, 1, constant_values=-np.inf)
    peak = np.ones(values.shape, dtype=bool)
    shape = values.shape
    for da in (-1, 0, 1):
        for db in (-1, 0, 1):
            for dc in (-1, 0, 1):
                if da == db == dc == 0:
                    continue
                neighbour = padded[1 + da:1 + da + shape[0], 1 + db:1 + db + shape[1],
                                   1 + dc:1 + dc + shape[2]]
                peak &= values >= neighbour
    candidates = np.argwhere(peak & np.isfinite(values))
    order = np.argsort(-values[tuple(candidates.T)], kind="stable")
    return [tuple(candidates[j]) for j in order[:count]]


# ---------------------------------------------------------------------------
# 2. the polish

def nelder_mead(f, x0, steps, iterations=4000):
    """Minimises f from x0 with an initial simplex of the given steps."""
    dim = len(x0)
    simplex = [list(x0)]
    for j in range(dim):
        point = list(x0)
        point[j] += steps[j]
        simplex.append(point)
    values = [f(p) for p in simplex]
    for _ in range(iterations):
        order = sorted(range(dim + 1), key=lambda j: values[j])
        simplex = [simplex[j] for j in order]
        values = [values[j] for j in order]
        if abs(values[-1] - values[0]) <= 1e-15 * (1.0 + abs(values[0])):
            spread = max(abs(simplex[j][k] - simplex[0][k])
                         for j in range(1, dim + 1) for k in range(dim))
            if spread < 1e-13:
                break
        centroid = [sum(simplex[j][k] for j in range(dim)) / dim for k in range(dim)]
        worst = simplex[-1]
        reflected = [centroid[k] + (centroid[k] - worst[k]) for k in range(dim)]
        fr = f(reflected)
        if fr < values[0]:
            expanded = [centroid[k] + 2.0 * (centroid[k] - worst[k]) for k in range(dim)]
            fe = f(expanded)
            if fe < fr:
                simplex[-1], values[-1] = expanded, fe
            else:
                simplex[-1], values[-1] = reflected, fr
        elif fr < values[-2]:
            simplex[-1], values[-1] = reflected, fr
        else:
            inside = fr >= values[-1]
            target = worst if inside else reflected
            contracted = [centroid[k] + 0.5 * (target[k] - centroid[k]) for k in range(dim)]
            fc = f(contracted)
            if fc < min(fr, values[-1]):
                simplex[-1], values[-1] = contracted, fc
            else:
                for j in range(1, dim + 1):
                    simplex[j] = [simplex[0][k] + 0.5 * (simplex[j][k] - simplex[0][k])
                                  for k in range(dim)]
                    values[j] = f(simplex[j])
    best = min(range(dim + 1), key=lambda j: values[j])
    return simplex[best], values[best]


BETA_CAP = 1e6
ALPHA_CAP = 1e6


def polish(data, model, a, b, l):
    t = data[0]
    centre = 0.5 * (min(t) + max(t))
    span = max(t) - min(t)
    free = model["lapse_free"]
    bound = model["lapse_max"]

    # The lapse rate as bound sin^2(u): smooth over the whole line, so the simplex meets no
    # flat region beyond the bounds (where a clipped lapse rate would leave it adrift).
    def unpack(x):
        alpha = min(max(x[0], -ALPHA_CAP), ALPHA_CAP)
        beta = min(max(x[1], -BETA_CAP), BETA_CAP)
        slope = beta / span
        lapse = bound * math.sin(x[2]) ** 2 if free else model["lapse"]
        return alpha - slope * centre, slope, lapse

    def objective(x):
        return -log_likelihood(data, model, *unpack(x))

    x = [a + b * centre, b * span] + ([math.asin(math.sqrt(min(max(l / bound, 0.0), 1.0)))]
                                      if free else [])
    value = objective(x)
    while True:
        steps = [0.1 + 0.1 * abs(x[0]), 0.1 + 0.1 * abs(x[1])] + ([0.1] if free else [])
        x_new, value_new = nelder_mead(objective, x, steps)
        if value_new >= value - 1e-13 * (1.0 + abs(value)):
            if value_new < value:
                x, value = x_new, value_new
            break
        x, value = x_new, value_new
    return unpack(x), -value


def search(data, model):
    thresholds, slopes, lapses, values = grid_search(data, model)
    best = None
    for i, j, k in grid_peaks(values, 6):
        b = slopes[j]
        start = (-b * thresholds[i], b, float(lapses[k]))
        (a, b, l), value = polish(data, model, *start)
        if best is None or value > best[1]:
            best = ((a, b, l), value)
    (a, b, l), value = best
    finite = not reaches_at_infinity(data, model, a, b, l, value)
    if not finite:
        value = max(value, supremum_at_infinity(data, model, a, b, l))
    return {"finite": finite,
            "log_likelihood": value, "deviance": 2.0 * (saturated(data) - value),
            "intercept": a, "slope": b, "lapse": l}


def supremum_at_infinity(data, model, a, b, l):
    """The best log-likelihood along the rays of reaches_at_infinity taken much farther,
    to 10^12 times steeper and shifts of 10^12: where the likelihood approaches its
    supremum as slowly as a heavy tail lets it (the Cauchy's, as 1/z), the value there is
    the supremum to about 1e-12."""
    t = sorted(set(data[0]))
    pivots = t + [0.5 * (x + y) for x, y in zip(t, t[1:])]
    best = -math.inf
    for pivot in pivots:
        centre = a + b * pivot
        for power in range(1, 13):
            for sign in (1.0, -1.0):
                slope = sign * 10.0 ** power * max(abs(b), 1.0 / (t[-1] - t[0]))
                best = max(best, log_likelihood(data, model, centre - slope * pivot, slope, l))
    for power in range(1, 13):
        for sign in (1.0, -1.0):
            best = max(best, log_likelihood(data, model, a + sign * 10.0 ** power, b, l))
    return best


def reaches_at_infinity(data, model, a, b, l, value):
    """Whether the log-likelihood comes within 1e-9 (relative) of the best value found
    along a ray to the edge of the parameter space: the line made 10, 100, 1000 and 10^4
    times steeper about any level or any midpoint between neighbours (a step there), or
    shifted by 10 to 80 in either direction (a constant at an asymptote); the lapse rate
    kept. Where it does, the best value is a supremum approached at infinity, not a
    maximum."""
    t = sorted(set(data[0]))
    pivots = t + [0.5 * (x + y) for x, y in zip(t, t[1:])]
    tolerance = 1e-9 * (1.0 + abs(value))
    for pivot in pivots:
        centre = a + b * pivot
        for factor in (10.0, 100.0, 1e3, 1e4):
            for sign in (1.0, -1.0):
                # eta(t) = centre + sign factor |b| (t - pivot), with |b| at least 1 / range
                slope = sign * factor * max(abs(b), 1.0 / (t[-1] - t[0]))
                if log_likelihood(data, model, centre - slope * pivot, slope, l) \
                        >= value - tolerance:
                    return True
    for shift in (10.0, 20.0, 40.0, 80.0):
        for sign in (1.0, -1.0):
            if log_likelihood(data, model, a + sign * shift, b, l) >= value - tolerance:
                return True
    return False


# ---------------------------------------------------------------------------
# the data sets

def model_of(guess=0.0, lapse=0.0, lapse_max=None):
    return {"guess": guess, "lapse": lapse if lapse_max is None else 0.0,
            "lapse_free": lapse_max is not None,
            "lapse_max": lapse_max if lapse_max is not None else 0.0}


def phi(z):
    return 0.5 * math.erfc(-z / math.sqrt(2.0))


def simulate(rng, t, trials, guess, lapse, threshold, slope):
    r = []
    for ti, ni in zip(t, trials):
        p = guess + (1.0 - guess - lapse) * phi(slope * (ti - threshold))
        r.append(sum(1 for _ in range(ni) if rng.random() < p))
    return r


def data_sets():
    rng = random.Random(20261225)
    sets = []
    # Tiny yes/no sets, 2-5 trials per level.
    for k in range(6):
        t = [1.0 + i for i in range(rng.choice([4, 5, 6]))]
        n = [rng.randint(2, 5) for _ in t]
        sets.append(("tiny_yes_no_%d" % k, model_of(), t, n,
                     simulate(rng, t, n, 0.0, 0.0, rng.uniform(2.0, 4.0),
                              rng.uniform(0.5, 2.0))))
    sets.append(("child_three_or_four_trials", model_of(), [35.0, 40.0, 45.0, 50.0, 55.0],
                 [4, 3, 4, 3, 3], [1, 0, 2, 3, 3]))
    # Small 2AFC sets whose low levels fall below chance.
    for k in range(5):
        t = [0.5 * i for i in range(6)]
        n = [rng.randint(6, 12) for _ in t]
        sets.append(("two_afc_below_chance_%d" % k, model_of(0.5), t, n,
                     simulate(rng, t, n, 0.5, 0.0, rng.uniform(1.0, 2.0),
                              rng.uniform(1.0, 3.0))))
    # Fixed and free lapse rates.
    for k in range(4):
        t = [1.0 + i for i in range(7)]
        n = [rng.randint(10, 30) for _ in t]
        r = simulate(rng, t, n, 0.5, 0.04, rng.uniform(3.0, 5.0), rng.uniform(0.7, 2.0))
        sets.append(("two_afc_fixed_lapse_%d" % k, model_of(0.5, 0.03), t, n, r))
        sets.append(("two_afc_free_lapse_%d" % k, model_of(0.5, lapse_max=0.06), t, n, r))
    for k in range(2):
        t = [1.0 + i for i in range(6)]
        n = [rng.randint(15, 40) for _ in t]
        sets.append(("yes_no_free_lapse_%d" % k, model_of(0.0, lapse_max=0.06), t, n,
                     simulate(rng, t, n, 0.0, 0.05, 3.5, rng.uniform(0.8, 2.0))))
    # Steep functions in small units: levels 0.001 apart.
    for k in range(3):
        t = [0.010 + 0.001 * i for i in range(6)]
        n = [rng.randint(5, 20) for _ in t]
        sets.append(("steep_small_units_%d" % k, model_of(), t, n,
                     simulate(rng, t, n, 0.0, 0.0, 0.0125, rng.uniform(600.0, 1500.0))))
    # 4AFC on a log axis: contrasts 0.5% to 16%, t = log10 x.
    for k in range(3):
        x = [0.005 * 2.0 ** i for i in range(6)]
        t = [math.log10(v) for v in x]
        n = [rng.randint(8, 24) for _ in t]
        sets.append(("four_afc_log_axis_%d" % k, model_of(0.25, lapse_max=0.05), t, n,
                     simulate(rng, t, n, 0.25, 0.02, math.log10(0.03),
                              rng.uniform(2.0, 5.0))))
    # Staircase-like data: 120 levels, 1-3 trials each, clustered at the threshold.
    for k in range(2):
        t = sorted(rng.gauss(10.0, 2.0) for _ in range(120))
        n = [rng.randint(1, 3) for _ in t]
        guess = (0.0, 0.5)[k]
        sets.append(("staircase_120_levels_%d" % k, model_of(guess), t, n,
                     simulate(rng, t, n, guess, 0.0, 10.0, 0.8)))
    # Two maxima whose slopes differ by a factor of about 1.5 (found on simulated data: a
    # coarser search stops at the lower one).
    sets.append(("close_maxima_four_afc_fixed_lapse", model_of(0.25, 0.02),
                 [1.0, 2.2, 3.4, 4.6, 5.8, 7.0], [5, 5, 5, 5, 5, 5], [1, 3, 4, 5, 4, 5]))
    sets.append(("close_maxima_two_afc_free_lapse", model_of(0.5, lapse_max=0.06),
                 [1.0 + 6.0 * i / 7 for i in range(8)], [19] * 8, [8, 8, 13, 14, 19, 18, 19, 19]))
    sets.append(("close_maxima_two_afc_free_lapse_near_a_step", model_of(0.5, lapse_max=0.06),
                 [1.0, 2.2, 3.4, 4.6, 5.8, 7.0], [26] * 6, [15, 15, 17, 25, 25, 26]))
    # Separated sets: no maximum.
    sets.append(("separated_yes_no", model_of(), [1.0, 2.0, 3.0, 4.0, 5.0],
                 [5, 5, 5, 5, 5], [0, 0, 0, 5, 5]))
    sets.append(("separated_with_a_level_between", model_of(), [1.0, 2.0, 3.0, 4.0],
                 [6, 6, 6, 6], [0, 0, 2, 6]))
    sets.append(("separated_falling", model_of(), [1.0, 2.0, 3.0, 4.0], [4, 4, 4, 4],
                 [4, 4, 0, 0]))
    sets.append(("separated_two_afc_at_chance_below", model_of(0.5),
                 [1.0, 2.0, 3.0, 4.0, 5.0], [10, 10, 10, 10, 10], [4, 5, 3, 10, 10]))
    # At chance everywhere: no maximum.
    sets.append(("two_afc_all_at_or_below_chance", model_of(0.5), [1.0, 2.0, 3.0, 4.0],
                 [10, 10, 10, 10], [5, 4, 5, 3]))
    sets.append(("four_afc_all_below_chance", model_of(0.25, lapse_max=0.05),
                 [-2.0, -1.5, -1.0, -0.5], [12, 12, 12, 12], [2, 3, 1, 3]))
    return sets


# The data sets searched with each other sigmoid: every kind of the table but the
# staircases (whose 120 levels make the pure-Python polish slow), the ones with a level at
# or below 0 left out for the Weibull.
OTHER_SIGMOID_SETS = ("tiny_yes_no_0", "tiny_yes_no_1", "tiny_yes_no_3",
                      "child_three_or_four_trials", "two_afc_below_chance_0",
                      "two_afc_below_chance_1", "two_afc_fixed_lapse_0",
                      "two_afc_free_lapse_0", "two_afc_free_lapse_1", "yes_no_free_lapse_0",
                      "steep_small_units_0", "four_afc_log_axis_0",
                      "close_maxima_four_afc_fixed_lapse", "close_maxima_two_afc_free_lapse",
                      "separated_yes_no", "separated_two_afc_at_chance_below",
                      "two_afc_all_at_or_below_chance")


def searched_sets(sigmoids):
    """(name, model, levels as stored, levels as searched, n, r) for the sigmoids asked
    for: the normal on every data set, the others on OTHER_SIGMOID_SETS."""
    for sigmoid in sigmoids:
        for name, model, t, n, r in data_sets():
            if sigmoid != "normal" and name not in OTHER_SIGMOID_SETS:
                continue
            if sigmoid in LOG_AXIS and min(t) <= 0.0:
                continue
            model = dict(model, sigmoid=sigmoid)
            axis = [math.log(v) for v in t] if sigmoid in LOG_AXIS else t
            yield name, model, t, axis, n, r


def main():
    if len(sys.argv) < 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    sigmoids = sys.argv[2:] or ["normal"] + list(SIGMOIDS)
    with open(sys.argv[1], "w", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["name", "guess", "lapse", "lapse_free", "lapse_max", "levels",
                         "finite", "log_likelihood", "deviance", "intercept", "slope",
                         "lapse_estimate", "sigmoid"])
        for name, model, t, axis, n, r in searched_sets(sigmoids):
            found = search((axis, n, r), model)
            levels = ";".join("%r:%d:%d" % (ti, ni, ri) for ti, ni, ri in zip(t, n, r))
            writer.writerow([name, repr(model["guess"]), repr(model["lapse"]),
                             int(model["lapse_free"]), repr(model["lapse_max"]), levels,
                             int(found["finite"]), repr(found["log_likelihood"]),
                             repr(found["deviance"]), repr(found["intercept"]),
                             repr(found["slope"]), repr(found["lapse"]), model["sigmoid"]])
            print("%-8s %-36s finite %d  deviance %.10g" % (
                model["sigmoid"], name, found["finite"], found["deviance"]), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
