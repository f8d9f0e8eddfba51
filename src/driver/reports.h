// reports.h -- the console program's text: the input echo, the initial fit report, the
// fitted-curve file and the bootstrap report. Each report writes to the stream it is given.
#ifndef QUILMERA_DRIVER_REPORTS_H
#define QUILMERA_DRIVER_REPORTS_H

#include <cstdio>

#include "input/data_file.h"
#include "records.h"

namespace quilmera {

// The echo of what the reader read: the header as read, the criterion replacement and
// one line per level read, as far as the reader got (see DataFile).
void print_data_echo(std::FILE* out, const DataFile& data);

// The criterion as a whole percentage for the report heading: 100 p formed in double and
// rounded half away from zero.
int criterion_percent(float criterion);

// Prints the heading and threshold, gradient and 1/gradient of the initial fit.
void print_fit_report(std::FILE* out, float criterion, const EstimateSet& estimates);

// What became of fitted_curve.txt.
enum class CurveWrite {
  written,       // created or replaced, and written completely
  failed,        // could not be created or written completely
  is_data_file,  // it is the data file itself, which is left untouched
};

// Writes fitted_curve.txt in the current directory: the points of fitted_curve_points.
// An existing fitted_curve.txt that is the file at data_path (the same device and inode,
// links followed: the same name, a symbolic or a hard link) is neither truncated nor
// written. A missing data_path matches nothing.
CurveWrite write_fitted_curve(float intercept, float slope, const LevelTable& levels,
                              const char* data_path);

// Prints the two notes and the lack-of-fit line with the chi-squared as given (the caller
// passes the reported value, never below zero).
void print_fit_notes(std::FILE* out, float chi_squared, int degrees_of_freedom);

// Prints the bootstrap standard deviations and confidence intervals.
void print_bootstrap_report(std::FILE* out, int replications, const EstimateSet& estimates,
                            const IntervalSet& threshold_bounds,
                            const IntervalSet& inverse_gradient_bounds,
                            const IntervalSet& gradient_bounds);

}  // namespace quilmera

#endif  // QUILMERA_DRIVER_REPORTS_H
