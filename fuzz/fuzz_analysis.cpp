// fuzz_analysis.cpp -- every data set the reader accepts, however odd, through the whole
// analysis: the degenerate-data screen, the probit fit, the fitted-curve file and a
// 20-replication bootstrap, as the program runs them.
//
// Under the sanitizers this shows that the numeric code never traps, never reads or writes
// out of bounds and always ends (libFuzzer's -timeout catches a loop without end), and it
// checks what the routines promise: a screen code 0 .. 4, a fit result 0 or 1 with finite
// estimates when it converged, a curve file of at most 102 lines (each single-precision
// step moves the abscissa by at least half the step, or ends the loop), and bootstrap
// bounds in the order the percentiles give them.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bootstrap/bootstrap.h"
#include "driver/reports.h"
#include "fuzz_input.h"
#include "numeric/uniform.h"
#include "probit/degenerate.h"
#include "probit/probit_fit.h"

namespace {

using fuzz_input::require;

constexpr int seed = 19961996;
constexpr int replications = 20;
constexpr int max_curve_lines = 102;

char work_dir[] = "/tmp/quilmera-fuzz.XXXXXX";
int start_dir = -1;  // the directory the fuzzer was started in

void remove_work_dir() {
  if (chdir(work_dir) == 0) std::remove("fitted_curve.txt");
  if (chdir("/") == 0) rmdir(work_dir);
}

int count_curve_lines() {
  std::FILE* curve = std::fopen("fitted_curve.txt", "r");
  require(curve != nullptr, "fitted_curve.txt exists after a successful write");
  int lines = 0;
  for (int c = std::fgetc(curve); c != EOF; c = std::fgetc(curve)) {
    if (c == '\n') ++lines;
  }
  std::fclose(curve);
  return lines;
}

// write_fitted_curve in the work directory; lines receives the file's line count. The
// fuzzer goes back to its start directory at once, because libFuzzer resolves the corpus,
// input and artifact paths it was given against it.
bool write_curve_in_work_dir(float intercept, float slope, const LevelTable& table,
                             int& lines) {
  require(chdir(work_dir) == 0, "chdir into the work directory");
  const bool written = write_fitted_curve(intercept, slope, table);
  lines = written ? count_curve_lines() : 0;
  require(fchdir(start_dir) == 0, "chdir back to the start directory");
  return written;
}

void check_bounds(const IntervalSet& bounds, float sd) {
  require(bounds.lower95 <= bounds.lower90 && bounds.lower90 <= bounds.upper90 &&
              bounds.upper90 <= bounds.upper95,
          "percentile bounds in order");
  require(!(sd < 0.0f), "percentile SD not negative");
}

}  // namespace

// fitted_curve.txt is written into a fresh temporary directory, never into the directory
// the fuzzer was started in; the directory goes when the fuzzer ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  require(mkdtemp(work_dir) != nullptr, "mkdtemp creates the work directory");
  start_dir = open(".", O_RDONLY | O_DIRECTORY);
  require(start_dir >= 0, "the start directory opens");
  std::atexit(remove_work_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LevelTable table;
  float criterion = 0.0f;
  int record = 0;
  if (fuzz_input::read_bytes(data, size, table, criterion, record) != ReadStatus::ok) {
    return 0;
  }

  const int pattern = check_degenerate(table.count, table.trials, table.positive);
  require(pattern >= 0 && pattern <= 4, "degenerate-data code within 0 .. 4");

  float intercept = 0.0f;
  float slope = 0.0f;
  float chi_squared = 0.0f;
  int degrees_of_freedom = 0;
  EstimateSet estimates;
  const int fit = fit_probit(table.count, table.level, table.trials, table.positive,
                             criterion, intercept, slope, chi_squared, degrees_of_freedom,
                             estimates);
  require(fit == 0 || fit == 1, "fit result 0 or 1");
  if (fit == 0) {
    require(std::isfinite(estimates.threshold) && std::isfinite(estimates.inverse_gradient),
            "a converged fit has finite estimates");
    require(estimates.inverse_gradient != 0.0f, "a converged fit has a nonzero 1/gradient");
  }
  // The program stops here when no line could be fitted at all.
  if (slope == 0.0f) return 0;

  int lines = 0;
  if (write_curve_in_work_dir(intercept, slope, table, lines)) {
    require(lines <= max_curve_lines, "fitted_curve.txt has no runaway length");
  }

  seed_uniform(seed);
  IntervalSet threshold_bounds;
  IntervalSet inverse_gradient_bounds;
  IntervalSet gradient_bounds;
  const int boot = run_bootstrap(table, criterion, intercept, slope, replications, estimates,
                                 threshold_bounds, inverse_gradient_bounds, gradient_bounds);
  require(boot == 0 || boot == 1, "bootstrap result 0 or 1");
  if (boot == 0) {
    check_bounds(threshold_bounds, estimates.threshold_sd);
    check_bounds(inverse_gradient_bounds, estimates.inverse_gradient_sd);
    check_bounds(gradient_bounds, estimates.gradient_sd);
  }
  return 0;
}
