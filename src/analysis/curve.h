// curve.h -- the points of the fitted psychometric function for plotting.
#ifndef QUILMERA_ANALYSIS_CURVE_H
#define QUILMERA_ANALYSIS_CURVE_H

#include <vector>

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

}  // namespace quilmera

#endif  // QUILMERA_ANALYSIS_CURVE_H
