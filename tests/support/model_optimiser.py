#!/usr/bin/python3
"""Independent maximum-likelihood fits of the psychometric model with asymptotes.

    python3 model_optimiser.py            # prints the C++ fixture table

Fits P(x) = g + (1 - g - l) Phi(a + b t(x)), t(x) = x or log10 x, to the data
sets below by maximising the binomial log-likelihood (binomial coefficients
omitted) with SciPy's bounded L-BFGS-B, in double precision, on the exact
normal distribution function (scipy.special.ndtr and its complement), with the
analytic gradient.  The guess rate g is fixed; the lapse rate l is fixed or
estimated within [0, L].  The line is fitted on the centred axis t - mean(t)
(which makes the problem well conditioned) and transformed back; several
starting points are tried and the best optimum kept.  Nothing of the program
under test is used: not its iteration, not its single-precision normal
functions.

It prints one C++ initializer per data set for tests/probit/model_fit_test.cpp:
the data, the model, the lapse estimate, the slope b, the log-likelihood and
the thresholds (on the stimulus scale, 10^t on a log axis) at the criteria.
The test suite uses those numbers; it does not run this script (CI needs no
SciPy).
"""

import math
import sys

import numpy as np
from scipy.optimize import minimize
from scipy.special import ndtr, ndtri

SQRT2PI = math.sqrt(2.0 * math.pi)


# name, levels, trials, positives, guess, lapse (fixed) or None, lapse bound, log axis,
# criteria.  The last three are published data: C. I. Bliss (1935), "The calculation of
# the dosage-mortality curve", Annals of Applied Biology 22, 134-167 (beetles, carbon
# disulphide; the levels are 10 (log10 dose - 1.6): on log10 dose itself (mean 27 SDs
# from 0) the single-precision sums of the plain fit lose about 5e-4 of the slope, and in
# units of 1 log10 its absolute convergence tolerance of 0.0001 on 1/slope = 0.05 is a
# relative one of 2e-3);
# J. T. Martin (1942), Annals of Applied Biology 29, 69-81, as
# tabulated by D. J. Finney (1971), Probit Analysis, 3rd ed. (rotenone on
# Macrosiphoniella sanborni, mg/l, fitted on log10 dose).
DATA_SETS = [
    ("two_afc_fixed_asymptotes", [1, 2, 3, 4, 5, 6], [40] * 6, [20, 23, 28, 34, 37, 39],
     0.5, 0.0, None, False, [0.6, 0.75, 0.9]),
    ("four_afc_fixed_lapse", [0.5, 1.0, 1.5, 2.0, 2.5, 3.0], [50] * 6,
     [14, 17, 25, 34, 43, 47], 0.25, 0.02, None, False, [0.4, 0.625, 0.85]),
    ("two_afc_free_lapse", [1, 2, 3, 4, 5, 6, 7, 8], [60] * 8,
     [31, 33, 38, 45, 52, 56, 57, 56], 0.5, None, 0.06, False, [0.6, 0.75, 0.9]),
    ("yes_no_free_lapse", [1, 2, 3, 4, 5, 6, 7], [50] * 7, [2, 6, 15, 28, 40, 46, 47],
     0.0, None, 0.1, False, [0.25, 0.5, 0.75]),
    ("two_afc_log_axis", [0.005, 0.01, 0.02, 0.04, 0.08, 0.16], [48] * 6,
     [25, 28, 33, 41, 46, 47], 0.5, 0.01, None, True, [0.6, 0.75, 0.9]),
    ("two_afc_log_axis_free_lapse", [0.005, 0.01, 0.02, 0.04, 0.08, 0.16, 0.32], [48] * 7,
     [24, 27, 33, 40, 45, 46, 46], 0.5, None, 0.06, True, [0.6, 0.75, 0.9]),
    ("rotenone_log_dose", [2.6, 3.8, 5.1, 7.7, 10.2], [50, 48, 46, 49, 50],
     [6, 16, 24, 42, 44], 0.0, 0.0, None, True, [0.1, 0.5, 0.9]),
    ("beetles_plain", [0.907, 1.242, 1.552, 1.842, 2.113, 2.369, 2.610, 2.839],
     [59, 60, 62, 56, 63, 59, 62, 60], [6, 13, 18, 28, 52, 53, 61, 60], 0.0, 0.0, None,
     False, [0.1, 0.5, 0.9]),
    ("beetles_free_lapse_at_bound",
     [0.907, 1.242, 1.552, 1.842, 2.113, 2.369, 2.610, 2.839],
     [59, 60, 62, 56, 63, 59, 62, 60], [6, 13, 18, 28, 52, 53, 61, 60], 0.0, None, 0.06,
     False, [0.1, 0.5, 0.9]),
]


def f32(v):
    return float(np.float32(v))


def fit(x, n, r, guess, lapse, lapse_max, log_axis):
    t = np.array([math.log10(f32(v)) if log_axis else f32(v) for v in x])
    # The program fits the float axis values; so does this, widened exactly.
    t = np.array([f32(v) for v in t])
    n = np.array(n, dtype=float)
    r = np.array(r, dtype=float)
    centre = float(np.mean(t))
    u = t - centre
    g = float(np.float32(guess))
    free = lapse is None

    def unpack(theta):
        return theta[0], theta[1], (theta[2] if free else float(np.float32(lapse)))

    def negative(theta):
        a, b, l = unpack(theta)
        eta = a + b * u
        span = 1.0 - g - l
        p = g + span * ndtr(eta)
        q = l + span * ndtr(-eta)
        p = np.maximum(p, 1e-300)
        q = np.maximum(q, 1e-300)
        value = -(np.sum(r * np.log(p)) + np.sum((n - r) * np.log(q)))
        dens = np.exp(-0.5 * eta * eta) / SQRT2PI
        w = r / p - (n - r) / q
        grad = [-np.sum(w * span * dens), -np.sum(w * span * dens * u)]
        if free:
            grad.append(-np.sum(w * (-ndtr(eta))))
        return value, np.array(grad)

    best = None
    for b0 in (0.5, 2.0, 8.0, 40.0):
        for l0 in ((0.0, 0.5, 1.0) if free else (0.0,)):
            start = [0.0, b0] + ([l0 * lapse_max] if free else [])
            bounds = [(None, None), (None, None)] + ([(0.0, lapse_max)] if free else [])
            res = minimize(negative, start, jac=True, method="L-BFGS-B", bounds=bounds,
                           options={"ftol": 1e-16, "gtol": 1e-11, "maxiter": 20000,
                                    "maxcor": 30})
            if best is None or res.fun < best.fun:
                best = res
    a, b, l = unpack(best.x)
    intercept = a - b * centre
    return intercept, b, l, -best.fun, t


def thresholds(intercept, b, guess, l, log_axis, criteria):
    out = []
    for c in criteria:
        tc = (ndtri((c - guess) / (1.0 - guess - l)) - intercept) / b
        out.append(10.0 ** tc if log_axis else tc)
    return out


def cpp_float(v):
    """A float literal: the shortest %.9g text, with a decimal point."""
    text = "%.9g" % v
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


def cpp_list(values, fmt=None):
    form = cpp_float if fmt is None else (lambda v: fmt % v)
    return "{" + ", ".join(form(v) for v in values) + "}"


def main():
    print("// Generated by tests/support/model_optimiser.py.")
    for (name, x, n, r, guess, lapse, lapse_max, log_axis, criteria) in DATA_SETS:
        intercept, b, l, loglik, _ = fit(x, n, r, guess, lapse, lapse_max, log_axis)
        g = f32(guess)
        th = thresholds(intercept, b, g, l, log_axis, [f32(c) for c in criteria])
        print("    {\"%s\"," % name)
        print("     %s," % cpp_list(x))
        print("     %s," % cpp_list(n, "%d"))
        print("     %s," % cpp_list(r, "%d"))
        print("     %s, %s, %s, %s, %s," % (
            cpp_float(guess), cpp_float(lapse if lapse is not None else 0.0),
            "true" if lapse is None else "false",
            cpp_float(lapse_max if lapse_max is not None else 0.0),
            "true" if log_axis else "false"))
        print("     %s," % cpp_list(criteria))
        print("     %.17g, %.17g, %.17g," % (l, b, loglik))
        print("     %s}," % cpp_list(th, "%.17g"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
