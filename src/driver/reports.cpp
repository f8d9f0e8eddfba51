// reports.cpp -- the initial fit report, the fitted-curve file and the bootstrap report.
//
// Every value is printed from its single-precision value; every format is the program's
// own fixed text.
#include "driver/reports.h"

#include <cmath>
#include <cstdio>

#include "numeric/normal.h"

namespace {

// The curve spans at least the stretch where the fitted function climbs from 1% to 99%.
// Single precision: the quantile takes a float argument.
constexpr float curve_lower_probability = 0.01f;
constexpr float curve_upper_probability = 0.99f;
// One fiftieth of the range between abscissas; a double constant.
constexpr double curve_step_fraction = 0.02;

constexpr const char* curve_file_name = "fitted_curve.txt";

}  // namespace

int criterion_percent(float criterion) {
  // 100 p formed in double from the float criterion (0.7f gives 69.99999880790710, so 70),
  // then rounded half away from zero: 0.125 gives 12.5 and so 13. std::round rounds halves
  // away from zero whatever the rounding mode.
  return static_cast<int>(std::round(static_cast<double>(criterion) * 100.0));
}

void print_fit_report(float criterion, const EstimateSet& estimates) {
  // The gradient is the reciprocal of the stored inverse gradient, formed in double and
  // rounded once to float (which equals the correctly rounded float quotient).
  const float gradient = static_cast<float>(1.0 / static_cast<double>(estimates.inverse_gradient));
  std::printf("\nRESULTS OF INITIAL MAXIMUM LIKELIHOOD FIT\n");
  std::printf("For a criterion performance level of %2d%%:\n", criterion_percent(criterion));
  std::printf("              Estimate\n");
  std::printf("threshold:  %9.4f\n", static_cast<double>(estimates.threshold));
  std::printf("gradient:   %9.4f\n", static_cast<double>(gradient));
  std::printf("1/gradient: %9.4f\n", static_cast<double>(estimates.inverse_gradient));
}

// write_fitted_curve -- plot data of the fitted psychometric function Phi(intercept + slope x).
// Algorithm:  range from the 1% point of the fit, (normal_quantile(0.01) - intercept) / slope,
//             or the first level of the table if that is lower, to the 99% point, or the
//             last level if that is higher (first and last in file order, not the extremes);
//             abscissas from the lower end in steps of one fiftieth of the range while they
//             do not exceed the upper end, one line "%f %f" each: 50 or 51 lines.
// Accuracy:   ordinates as normal_cdf gives them; see tests/driver/reports_test.cpp, which
//             checks line counts and abscissas against a separate float32 computation and
//             ordinates against the C library's erfc.
// Precision:  the ends are formed in double and rounded to float. The step is the exact
//             double difference of the two float ends times the double 0.02, rounded once
//             to float (a float 0.02, or the difference rounded first, changes the step in
//             about a quarter of all ranges and with it the number of lines). The abscissa
//             is accumulated by float additions, never recomputed from the lower end: this
//             decides between 50 and 51 lines and must be kept. z = slope x + intercept is
//             formed in double and rounded to float for normal_cdf, whose result is
//             rounded to float.
// Domain:     at least one level. A falling fit whose 1% point lies above its 99% point
//             leaves the lower end above the upper end: the file is created empty. NaN ends
//             write no line; infinite ones end the loop after at most two lines.
// Deviations: a step too small to move the abscissa (a range of zero width, or one tiny
//             beside the levels) would never end the loop; the loop ends after writing the
//             line that the step failed to move. The first failed write ends it too.
// Returns false when the file cannot be created or a write or the close fails.
bool write_fitted_curve(float intercept, float slope, const LevelTable& levels) {
  if (levels.count < 1) return false;  // no first and last level; the run never gets here
  float lower = static_cast<float>(
      (static_cast<double>(normal_quantile(curve_lower_probability)) - intercept) / slope);
  float upper = static_cast<float>(
      (static_cast<double>(normal_quantile(curve_upper_probability)) - intercept) / slope);
  const float first_level = levels.level[0];
  const float last_level = levels.level[levels.count - 1];
  if (lower > first_level) lower = first_level;
  if (upper < last_level) upper = last_level;
  const float step =
      static_cast<float>((static_cast<double>(upper) - static_cast<double>(lower)) *
                         curve_step_fraction);

  std::FILE* file = std::fopen(curve_file_name, "w");
  if (file == nullptr) return false;
  bool written = true;
  float abscissa = lower;
  while (abscissa <= upper) {
    const float z = static_cast<float>(static_cast<double>(slope) * abscissa + intercept);
    const float ordinate = static_cast<float>(normal_cdf(z));
    if (std::fprintf(file, "%f %f\n", static_cast<double>(abscissa),
                     static_cast<double>(ordinate)) < 0) {
      written = false;
      break;
    }
    const float next = abscissa + step;
    if (next == abscissa) break;  // the step no longer moves the abscissa
    abscissa = next;
  }
  if (std::ferror(file)) written = false;
  if (std::fclose(file) != 0) written = false;
  return written;
}

void print_fit_notes(float chi_squared, int degrees_of_freedom) {
  std::printf(
      "\nNote 1: The file \"fitted_curve.txt\" contains plot data for the\n"
      "        psychometric function.\n");
  std::printf(
      "\nNote 2: The gradient refers to the slope of the linear regression\n"
      "        underlying the psychometric function.\n");
  std::printf(
      "        The lack of fit of the psychometric function is given \n"
      "        approximately by chi-squared = %-.1f with df = %-d.\n\n",
      static_cast<double>(chi_squared), degrees_of_freedom);
}

namespace {

// One row of the bootstrap table: label with standard deviation, then the 95% and the 90%
// interval, each lower bound first.
void print_bootstrap_row(const char* label, float sd, const IntervalSet& bounds) {
  std::printf("%s%9.4f", label, static_cast<double>(sd));
  std::printf("        [%9.4f,%9.4f]    [%9.4f,%9.4f]\n", static_cast<double>(bounds.lower95),
              static_cast<double>(bounds.upper95), static_cast<double>(bounds.lower90),
              static_cast<double>(bounds.upper90));
}

}  // namespace

void print_bootstrap_report(int replications, const EstimateSet& estimates,
                            const IntervalSet& threshold_bounds,
                            const IntervalSet& inverse_gradient_bounds,
                            const IntervalSet& gradient_bounds) {
  std::printf("\nBOOTSTRAP ESTIMATES OF STANDARD DEVIATIONS AND CONFIDENCE INTERVALS\n");
  std::printf("(based on %d bootstrap replications)\n", replications);
  std::printf("                 SD");
  std::printf("                   95%% CIs                  90%% CIs\n");
  // Rows in the order threshold, gradient, 1/gradient, each with its own standard
  // deviation (slots 3, 5 and 4) and its own bounds.
  print_bootstrap_row("threshold:  ", estimates.threshold_sd, threshold_bounds);
  print_bootstrap_row("gradient:   ", estimates.gradient_sd, gradient_bounds);
  print_bootstrap_row("1/gradient: ", estimates.inverse_gradient_sd, inverse_gradient_bounds);
}
