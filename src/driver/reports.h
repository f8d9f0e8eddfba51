// reports.h -- the initial fit report, the fitted-curve file and the bootstrap report.
// All console output goes to standard output.
#ifndef QUILMERA_DRIVER_REPORTS_H
#define QUILMERA_DRIVER_REPORTS_H

#include "records.h"

// The criterion as a whole percentage for the report heading: 100 p formed in double and
// rounded half away from zero.
int criterion_percent(float criterion);

// Prints the heading and threshold, gradient and 1/gradient of the initial fit.
void print_fit_report(float criterion, const EstimateSet& estimates);

// Writes fitted_curve.txt in the current directory. Returns false when the file could not
// be created or written completely.
bool write_fitted_curve(float intercept, float slope, const LevelTable& levels);

// Prints the two notes and the lack-of-fit line.
void print_fit_notes(float chi_squared, int degrees_of_freedom);

// Prints the bootstrap standard deviations and confidence intervals.
void print_bootstrap_report(int replications, const EstimateSet& estimates,
                            const IntervalSet& threshold_bounds,
                            const IntervalSet& inverse_gradient_bounds,
                            const IntervalSet& gradient_bounds);

#endif  // QUILMERA_DRIVER_REPORTS_H
