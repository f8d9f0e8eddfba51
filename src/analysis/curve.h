// curve.h -- the points of the fitted psychometric function for plotting.
#ifndef QUILMERA_ANALYSIS_CURVE_H
#define QUILMERA_ANALYSIS_CURVE_H

#include <vector>

#include "analysis/analysis.h"
#include "probit/model.h"
#include "records.h"

namespace quilmera {

struct CurvePoint {
  float x = 0.0f;  // stimulus value
  float p = 0.0f;  // fitted probability Phi(intercept + slope x)
};

// The plot points of the fitted function over at least its 1% to 99% range and the span
// from the first to the last level of the table (see curve.cpp): normally 50 or 51
// points, none when a falling fit leaves the lower end above the upper end. slope != 0,
// table.count >= 1 (an empty table gives no point).
std::vector<CurvePoint> fitted_curve_points(float intercept, float slope,
                                            const LevelTable& table);

// The plot points of the fitted model P(x) = guess + (1 - guess - lapse) Phi(a + b t(x)):
// the abscissas of fitted_curve_points on the fitting axis (the levels taken as t(x)),
// mapped back to the stimulus scale (stimulus_value: 10^t rounded once to float on a log
// axis), and at each abscissa x the model's probability at t(x) of that very x
// (model_probability at axis_value(model, x)), so the pair is a point of the function as
// written. For the plain model this is fitted_curve_points itself, bit for bit: the curve
// quilmera writes to fitted_curve.txt. On a log axis every level must be positive.
std::vector<CurvePoint> model_curve_points(const PsychometricModel& model, float guess,
                                           float lapse, float intercept, float slope,
                                           const LevelTable& table);

// For the exact fit, each point's probability replaced by the fit's function at its
// abscissa, formed in double through the link from the fit's parameters and rounded once
// to float; the compatible fit's points are left as they are.
void set_result_probabilities(const PsychometricModel& model, const AnalysisResult& result,
                              std::vector<CurvePoint>& points);

// The fitted function of an analysis (a result with a line) at each point's abscissa x,
// on the stimulus scale, as the fit's curve forms it there: for the exact fit as
// set_result_probabilities; for the compatible fit the model's probability at t(x)
// (model_probability at axis_value(model, x)), or fitted_probability for the plain model,
// as model_curve_points. On a log axis every x must be positive.
void set_fitted_probabilities(const PsychometricModel& model, const AnalysisResult& result,
                              std::vector<CurvePoint>& points);

// The plot points of an analysis's fitted function (a result with a line): for the
// compatible fit model_curve_points of its line; for the exact fit the same abscissas
// with the probability formed in double through the link from the fit's parameters and
// rounded once to float.
std::vector<CurvePoint> result_curve_points(const PsychometricModel& model,
                                            const AnalysisResult& result,
                                            const LevelTable& table);

}  // namespace quilmera

#endif  // QUILMERA_ANALYSIS_CURVE_H
