// goodness_of_fit.h -- p-values of a fit's deviance and chi-squared: the chi-squared
// approximation and the Monte-Carlo p-value from the deviances of data simulated from the
// fitted model.
//
// For the small trial counts of psychophysical experiments the deviance is not close to
// chi-squared distributed (Wichmann and Hill (2001), Perception & Psychophysics 63, sec. 3),
// so the Monte-Carlo p-value, which needs no approximation, is the one to trust there.
#ifndef QUILMERA_ANALYSIS_GOODNESS_OF_FIT_H
#define QUILMERA_ANALYSIS_GOODNESS_OF_FIT_H

#include <optional>
#include <vector>

namespace quilmera {

// The degrees of freedom of a fit of `levels` levels with `parameters` estimated
// parameters: levels - parameters.
inline int goodness_of_fit_degrees_of_freedom(int levels, int parameters) {
  return levels - parameters;
}

// P(chi-squared(df) >= statistic), the upper tail, from Boost.Math in double; empty when
// df < 1 or the statistic is not a number. A statistic at or below 0 gives 1.
std::optional<double> chi_squared_p_value(double statistic, int df);

// The Monte-Carlo p-value (1 + #{simulated >= observed}) / (1 + M) over the M simulated
// deviances; empty when there are none. Never 0: the observed data count as one draw.
std::optional<double> monte_carlo_p_value(double observed,
                                          const std::vector<double>& simulated);

}  // namespace quilmera

#endif  // QUILMERA_ANALYSIS_GOODNESS_OF_FIT_H
