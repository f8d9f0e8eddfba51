// line_fit.cpp -- the weighted least-squares line z = a + b x with its threshold and
// inverse gradient.
//
// fit_weighted_line -- the weighted regression of working probits on stimulus level.
// Algorithm:  weighted least squares from six weighted sums (Sw, Sx, Sz, Sxx, Szz, Sxz)
//             and the corrected sums Qxx = Sxx - Sx Sx / Sw, Qxz = Sxz - Sx Sz / Sw,
//             Qzz = Szz - Sz Sz / Sw: b = Qxz / Qxx, a = zbar - b xbar, and the weighted
//             residual sum of squares Qzz - Qxz Qxz / Qxx, the lack-of-fit chi-squared of
//             probit analysis. D. J. Finney (1971), Probit Analysis, 3rd ed., Cambridge
//             University Press: the weighted regression of each maximum-likelihood cycle.
//             threshold = (probit of the criterion - a) / b; inverse gradient = 1 / b.
// Accuracy:   single precision; the examples with exact answers (three levels on the line
//             z = x - 2, two levels, equal and doubled weights) and the bits of every
//             output for irregular data, computed by an independent script that rounds to
//             float32 at the same points; see tests/probit/line_fit_test.cpp.
// Precision:  every input is float. Each of the six sums is a float accumulator, started
//             at 0 and summed in index order; each addition adds the term, formed in
//             double from the float inputs left to right (x*x*w is (x*x)*w), to the
//             accumulator in double and rounds the sum to float. Every derived quantity
//             (the means, Qxx, Qxz, Qzz, b, a, the chi-squared, the threshold, 1/b) is
//             formed in double from float operands and rounded to float once, on
//             assignment; later steps use the rounded value. The chi-squared is formed
//             from the corrected sums, not from the residuals; with levels far from 0
//             relative to their spread, cancellation in the float sums can make it (and
//             the line) inaccurate, even negative. It is kept as it is.
// Domain:     result 1, with no output written, when the weight sum is at most 1.19e-7
//             (an empty table included), when the levels of positive weight share one
//             stimulus level or Qxx is 0, when the slope is not finite (NaN or infinite
//             inputs), and when b*b (exact, in double) is at most 1.19e-7, i.e. |b| <=
//             about 0.000345 in the stimulus units: the test is absolute. A negative
//             slope is a valid line. Never prints.
// Deviations: the slope b = Qxz / Qxx has no value when Qxx vanishes; a single
//             stimulus level among the levels of positive weight (exact Qxx = 0, which
//             rounding hides), a computed Qxx of 0 and a slope that is not finite all give
//             result 1 like the two degenerate cases. The tolerance is the double
//             1.19e-7, not FLT_EPSILON 1.1920929e-7.
#include "probit/line_fit.h"

#include <cmath>

#include "numeric/normal.h"
#include "probit/psychometric.h"

namespace quilmera {

namespace {

// Both degeneracy tests compare against this double constant (not a float, and not the
// float machine epsilon).
constexpr double degeneracy_tolerance = 1.19e-7;

}  // namespace

int fit_weighted_line(int count, const float x[], const float z[], const float w[],
                      float criterion, float& intercept, float& slope, float& chi_squared,
                      int& degrees_of_freedom, EstimateSet& estimates) {
  // 1. The six weighted sums, float accumulators in index order, each addition formed
  //    in double and rounded to float.
  float sw = 0.0f;
  float sx = 0.0f;
  float sz = 0.0f;
  float sxx = 0.0f;
  float szz = 0.0f;
  float sxz = 0.0f;
  // Whether the levels of positive weight have at least two distinct stimulus levels.
  bool spread = false;
  float weighted_x = 0.0f;
  bool weighted_seen = false;
  for (int i = 0; i < count; ++i) {
    if (w[i] > 0.0f) {
      if (!weighted_seen) {
        weighted_x = x[i];
        weighted_seen = true;
      } else if (x[i] != weighted_x) {
        spread = true;
      }
    }
    const double xi = x[i];
    const double zi = z[i];
    const double wi = w[i];
    sw = static_cast<float>(sw + wi);
    sx = static_cast<float>(sx + xi * wi);
    sz = static_cast<float>(sz + zi * wi);
    sxx = static_cast<float>(sxx + xi * xi * wi);
    szz = static_cast<float>(szz + zi * zi * wi);
    sxz = static_cast<float>(sxz + xi * zi * wi);
  }

  // 2. No weight, no line (count <= 0 ends here too).
  if (sw <= degeneracy_tolerance) return 1;

  // 3. Weighted means.
  const float x_mean = static_cast<float>(static_cast<double>(sx) / sw);
  const float z_mean = static_cast<float>(static_cast<double>(sz) / sw);

  // 4. Corrected sums of squares and products.
  const float qxx = static_cast<float>(sxx - static_cast<double>(sx) * sx / sw);
  const float qxz = static_cast<float>(sxz - static_cast<double>(sx) * sz / sw);
  const float qzz = static_cast<float>(szz - static_cast<double>(sz) * sz / sw);

  // 5. The slope. With a single stimulus level among the levels of positive weight, Qxx
  //    is 0 in exact arithmetic and the slope undefined; the float sums leave rounding
  //    noise in Qxx (one level at 2.5 of weight 6.3662 gives a slope of 0.04), so that
  //    case is recognised from the levels themselves, besides Qxx = 0. An infinite or NaN
  //    slope is no line either.
  if (!spread || qxx == 0.0f) return 1;
  const float b = static_cast<float>(static_cast<double>(qxz) / qxx);
  if (!std::isfinite(b)) return 1;

  // 6. A vanishing slope: b*b is exact in double and is not rounded.
  if (static_cast<double>(b) * b <= degeneracy_tolerance) return 1;

  // 5 (rest). Intercept and chi-squared, the latter from the corrected sums.
  const float a = static_cast<float>(z_mean - static_cast<double>(b) * x_mean);
  const float chi = static_cast<float>(qzz - static_cast<double>(qxz) * qxz / qxx);

  // 7. The estimates, then 8. the line.
  const float criterion_probit = normal_quantile(criterion);
  estimates.threshold = line_threshold(criterion_probit, a, b);
  estimates.inverse_gradient = static_cast<float>(1.0 / b);
  intercept = a;
  slope = b;
  chi_squared = chi;
  degrees_of_freedom = count - 2;
  return 0;
}

}  // namespace quilmera
