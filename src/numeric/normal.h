// normal.h -- the standard normal density, distribution function and quantile, in the
// single-precision forms every fit and bootstrap of quilmera uses. Pure functions: no state,
// no error result; every argument is clamped to a fixed range (a NaN stays NaN).
#ifndef QUILMERA_NUMERIC_NORMAL_H
#define QUILMERA_NUMERIC_NORMAL_H

namespace quilmera {

// v * v formed in double from the single-precision v, not rounded.
double square(float v);

// The standard normal density at x (|x| clamped at 5), in double, not rounded.
double normal_pdf(float x);

// The standard normal distribution function at x (x clamped to [-5, 5]), in double,
// not rounded.
double normal_cdf(float x);

// erfc(a) for 0 <= a < 4, rounded to single precision. Works on |a| (so a negative a
// gives erfc(|a|)); above 4 it gives the value at 4. Neither case comes from normal_cdf.
float complementary_erf(float a);

// The z with normal_cdf(z) close to p, rounded to single precision; p is floored at
// 1.19e-7 (and 1 - p likewise), so the result never exceeds about 5.1669 in magnitude.
float normal_quantile(float p);

}  // namespace quilmera

#endif  // QUILMERA_NUMERIC_NORMAL_H
