// line_fit.h -- the weighted least-squares line z = a + b x with its threshold and
// inverse gradient.
#ifndef QUILMERA_PROBIT_LINE_FIT_H
#define QUILMERA_PROBIT_LINE_FIT_H

#include "records.h"

// Fits the line to count levels with stimulus levels x, working probits z and weights w.
// Returns 0 and writes intercept, slope, chi_squared, degrees_of_freedom and slots 0 and 1
// of estimates; returns 1 and writes nothing when the data admit no line.
int fit_weighted_line(int count, const float x[], const float z[], const float w[],
                      float criterion, float& intercept, float& slope, float& chi_squared,
                      int& degrees_of_freedom, EstimateSet& estimates);

#endif  // QUILMERA_PROBIT_LINE_FIT_H
