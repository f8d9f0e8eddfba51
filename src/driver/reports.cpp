// reports.cpp -- the initial fit report, the fitted-curve file and the bootstrap report.
//
// Every value is printed from its single-precision value; every format is the program's
// own fixed text.
#include "driver/reports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "analysis/curve.h"
#include "output/curve_file.h"

namespace quilmera {

namespace {

constexpr const char* curve_file_name = "fitted_curve.txt";

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the open file is the file at path (stat follows links).
bool is_file_at(const struct stat& open_file, const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && same_file(open_file, info);
}

}  // namespace

void print_data_echo(std::FILE* out, const DataFile& data) {
  if (!data.header_read) return;
  std::fprintf(out, "\nInput data:\n");
  std::fprintf(out, "  number of levels: %d, criterion level of performance: %4.2f\n",
               data.header_count, static_cast<double>(data.header_criterion));
  if (data.status == ReadStatus::too_many_levels || data.status == ReadStatus::too_few_levels) {
    return;
  }
  if (data.criterion_replaced) std::fprintf(out, "assuming that criterion p = 0.5\n");
  for (int i = 0; i < data.table.count; ++i) {
    std::fprintf(out, "  %8.4f %3d %3d\n", static_cast<double>(data.table.level[i]),
                 data.table.trials[i], data.table.positive[i]);
  }
}

int criterion_percent(float criterion) {
  // 100 p formed in double from the float criterion (0.7f gives 69.99999880790710, so 70),
  // then rounded half away from zero: 0.125 gives 12.5 and so 13. std::round rounds halves
  // away from zero whatever the rounding mode.
  return static_cast<int>(std::round(static_cast<double>(criterion) * 100.0));
}

void print_fit_report(std::FILE* out, float criterion, const EstimateSet& estimates) {
  // The gradient is the reciprocal of the stored inverse gradient, formed in double and
  // rounded once to float (which equals the correctly rounded float quotient).
  const float gradient = static_cast<float>(1.0 / static_cast<double>(estimates.inverse_gradient));
  std::fprintf(out, "\nRESULTS OF INITIAL MAXIMUM LIKELIHOOD FIT\n");
  std::fprintf(out, "For a criterion performance level of %2d%%:\n", criterion_percent(criterion));
  std::fprintf(out, "              Estimate\n");
  std::fprintf(out, "threshold:  %9.4f\n", static_cast<double>(estimates.threshold));
  std::fprintf(out, "gradient:   %9.4f\n", static_cast<double>(gradient));
  std::fprintf(out, "1/gradient: %9.4f\n", static_cast<double>(estimates.inverse_gradient));
}

CurveWrite write_fitted_curve(float intercept, float slope, const LevelTable& levels,
                              const char* data_path) {
  // No first and last level; the run never gets here.
  if (levels.count < 1) return CurveWrite::failed;
  // An existing fitted_curve.txt that is the data file is recognised before any attempt to
  // open it, so that it is reported as such even when it cannot be opened for writing.
  struct stat existing;
  if (stat(curve_file_name, &existing) == 0 && is_file_at(existing, data_path)) {
    return CurveWrite::is_data_file;
  }
  // Opened without truncation and checked once more through the open descriptor: the file
  // that would be written is the one compared, so the data file is never emptied even if
  // the name changed in between. Only then is a regular file truncated (a device such as
  // /dev/full cannot be and need not be).
  const int descriptor = open(curve_file_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) return CurveWrite::failed;
  struct stat opened;
  if (fstat(descriptor, &opened) != 0) {
    close(descriptor);
    return CurveWrite::failed;
  }
  if (is_file_at(opened, data_path)) {
    close(descriptor);
    return CurveWrite::is_data_file;
  }
  if (S_ISREG(opened.st_mode) && ftruncate(descriptor, 0) != 0) {
    close(descriptor);
    return CurveWrite::failed;
  }
  std::FILE* file = fdopen(descriptor, "w");
  if (file == nullptr) {
    close(descriptor);
    return CurveWrite::failed;
  }
  bool written = write_curve_points(file, fitted_curve_points(intercept, slope, levels));
  if (std::fclose(file) != 0) written = false;
  return written ? CurveWrite::written : CurveWrite::failed;
}

void print_fit_notes(std::FILE* out, float chi_squared, int degrees_of_freedom) {
  std::fprintf(out, 
      "\nNote 1: The file \"fitted_curve.txt\" contains plot data for the\n"
      "        psychometric function.\n");
  std::fprintf(out, 
      "\nNote 2: The gradient refers to the slope of the linear regression\n"
      "        underlying the psychometric function.\n");
  std::fprintf(out, 
      "        The lack of fit of the psychometric function is given \n"
      "        approximately by chi-squared = %-.1f with df = %-d.\n\n",
      static_cast<double>(chi_squared), degrees_of_freedom);
}

namespace {

// One row of the bootstrap table: label with standard deviation, then the 95% and the 90%
// interval, each lower bound first.
void print_bootstrap_row(std::FILE* out, const char* label, float sd, const IntervalSet& bounds) {
  std::fprintf(out, "%s%9.4f", label, static_cast<double>(sd));
  std::fprintf(out, "        [%9.4f,%9.4f]    [%9.4f,%9.4f]\n", static_cast<double>(bounds.lower95),
              static_cast<double>(bounds.upper95), static_cast<double>(bounds.lower90),
              static_cast<double>(bounds.upper90));
}

}  // namespace

void print_bootstrap_report(std::FILE* out, int replications, const EstimateSet& estimates,
                            const IntervalSet& threshold_bounds,
                            const IntervalSet& inverse_gradient_bounds,
                            const IntervalSet& gradient_bounds) {
  std::fprintf(out, "\nBOOTSTRAP ESTIMATES OF STANDARD DEVIATIONS AND CONFIDENCE INTERVALS\n");
  std::fprintf(out, "(based on %d bootstrap replications)\n", replications);
  std::fprintf(out, "                 SD");
  std::fprintf(out, "                   95%% CIs                  90%% CIs\n");
  // Rows in the order threshold, gradient, 1/gradient, each with its own standard
  // deviation (slots 3, 5 and 4) and its own bounds.
  print_bootstrap_row(out, "threshold:  ", estimates.threshold_sd, threshold_bounds);
  print_bootstrap_row(out, "gradient:   ", estimates.gradient_sd, gradient_bounds);
  print_bootstrap_row(out, "1/gradient: ", estimates.inverse_gradient_sd, inverse_gradient_bounds);
}

}  // namespace quilmera
