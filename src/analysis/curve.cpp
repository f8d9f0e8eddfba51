// curve.cpp -- the points of the fitted psychometric function.
#include "analysis/curve.h"

#include <cmath>

#include "model/exact_fit.h"
#include "numeric/normal.h"
#include "probit/psychometric.h"

namespace quilmera {

namespace {

// The curve spans at least the stretch where the fitted function climbs from 1% to 99%.
// Single precision: the quantile takes a float argument.
constexpr float curve_lower_probability = 0.01f;
constexpr float curve_upper_probability = 0.99f;
// One fiftieth of the range between abscissas; a double constant.
constexpr double curve_step_fraction = 0.02;

}  // namespace

// fitted_curve_points -- plot points of the fitted psychometric function.
// Algorithm:  range from the 1% point of the fit, (normal_quantile(0.01) - intercept) / slope,
//             or the first level of the table if that is lower, to the 99% point, or the
//             last level if that is higher (first and last in file order, not the extremes);
//             abscissas from the lower end in steps of one fiftieth of the range while they
//             do not exceed the upper end: 50 or 51 points.
// Accuracy:   ordinates as fitted_probability gives them; tests/driver/reports_test.cpp
//             checks point counts and abscissas against a separate float32 computation and
//             ordinates against the C library's erfc.
// Precision:  the ends are formed in double and rounded to float. The step is the exact
//             double difference of the two float ends times the double 0.02, rounded once
//             to float (a float 0.02, or the difference rounded first, changes the step in
//             about a quarter of all ranges and with it the number of points). The abscissa
//             is accumulated by float additions, never recomputed from the lower end: this
//             decides between 50 and 51 points and must be kept.
// Domain:     at least one level. A falling fit whose 1% point lies above its 99% point
//             leaves the lower end above the upper end: no point. NaN ends give no point;
//             infinite ones end the loop after at most two points.
// Ending:     a step too small to move the abscissa (a range of zero width, or one tiny
//             beside the levels) would never end the loop; the loop ends after the point
//             that the step failed to move.
std::vector<CurvePoint> fitted_curve_points(float intercept, float slope,
                                            const LevelTable& table) {
  std::vector<CurvePoint> points;
  if (table.count < 1) return points;
  float lower = static_cast<float>(
      (static_cast<double>(normal_quantile(curve_lower_probability)) - intercept) / slope);
  float upper = static_cast<float>(
      (static_cast<double>(normal_quantile(curve_upper_probability)) - intercept) / slope);
  const float first_level = table.level[0];
  const float last_level = table.level[table.count - 1];
  if (lower > first_level) lower = first_level;
  if (upper < last_level) upper = last_level;
  const float step =
      static_cast<float>((static_cast<double>(upper) - static_cast<double>(lower)) *
                         curve_step_fraction);
  points.reserve(52);
  float abscissa = lower;
  while (abscissa <= upper) {
    points.push_back(CurvePoint{abscissa, fitted_probability(intercept, slope, abscissa)});
    const float next = abscissa + step;
    if (next == abscissa) break;  // the step no longer moves the abscissa
    abscissa = next;
  }
  return points;
}

std::vector<CurvePoint> model_curve_points(const PsychometricModel& model, float guess,
                                           float lapse, float intercept, float slope,
                                           const LevelTable& table) {
  if (model.plain() && guess == 0.0f && lapse == 0.0f) {
    return fitted_curve_points(intercept, slope, table);
  }
  const LevelTable* axis = &table;
  LevelTable storage;
  if (model.logarithmic()) {
    storage = table;
    for (int i = 0; i < table.count; ++i) storage.level[i] = axis_value(model, table.level[i]);
    axis = &storage;
  }
  std::vector<CurvePoint> points = fitted_curve_points(intercept, slope, *axis);
  for (CurvePoint& point : points) {
    point.x = stimulus_value(model, point.x);
    point.p = model_probability(guess, lapse, intercept, slope, axis_value(model, point.x));
  }
  return points;
}

void set_result_probabilities(const PsychometricModel& model, const AnalysisResult& result,
                              std::vector<CurvePoint>& points) {
  if (result.fit != FitMethod::ml) return;
  const ExactModel exact = exact_model_of(model);
  for (CurvePoint& point : points) {
    const double x = point.x;
    point.p = static_cast<float>(
        exact_probability(exact, result.exact, axis_of(model, x)));
  }
}

void set_fitted_probabilities(const PsychometricModel& model, const AnalysisResult& result,
                              std::vector<CurvePoint>& points) {
  if (result.fit == FitMethod::ml) {
    set_result_probabilities(model, result, points);
    return;
  }
  const bool plain = model.plain() && result.guess == 0.0f && result.lapse == 0.0f;
  for (CurvePoint& point : points) {
    point.p = plain ? fitted_probability(result.intercept, result.slope, point.x)
                    : model_probability(result.guess, result.lapse, result.intercept,
                                        result.slope, axis_value(model, point.x));
  }
}

std::vector<CurvePoint> result_curve_points(const PsychometricModel& model,
                                            const AnalysisResult& result,
                                            const LevelTable& table) {
  std::vector<CurvePoint> points = model_curve_points(model, result.guess, result.lapse,
                                                      result.intercept, result.slope, table);
  set_result_probabilities(model, result, points);
  return points;
}

}  // namespace quilmera
