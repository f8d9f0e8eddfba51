// line_fit.h -- the weighted least-squares line z = a + b x with its threshold and
// inverse gradient.
#ifndef QUILMERA_PROBIT_LINE_FIT_H
#define QUILMERA_PROBIT_LINE_FIT_H

#include "records.h"

namespace quilmera {

// Fits the line z = a + b x by weighted least squares to count levels with stimulus
// levels x, working probits z and weights w (not negative), all single precision.
// Returns 0 and writes intercept a, slope b, chi_squared (the weighted residual sum of
// squares, not normalised by the weights), degrees_of_freedom (count - 2, whatever the
// weights) and slots 0 (threshold = (normal_quantile(criterion) - a) / b) and 1
// (inverse_gradient = 1 / b) of estimates; no other slot is touched.
// Returns 1 and writes nothing, so every output keeps the caller's value, when the data
// admit no line: a weight sum at most 1.19e-7 (count <= 0 included), a single stimulus
// level among the weighted levels, a slope that is not finite, or b * b <= 1.19e-7.
int fit_weighted_line(int count, const float x[], const float z[], const float w[],
                      float criterion, float& intercept, float& slope, float& chi_squared,
                      int& degrees_of_freedom, EstimateSet& estimates);

}  // namespace quilmera

#endif  // QUILMERA_PROBIT_LINE_FIT_H
