// run.cpp -- the whole analysis, in the order the program performs it.
//
// One pass: banner, seeding, the data file, the replication count, the screen and the
// probit fit, the initial report with the fitted-curve file, the bootstrap and its report.
// The driver owns the run's data and results; every fatal condition ends the run through
// fatal() with status 1, each detected before any file is written.
#include "driver/run.h"

#include <cstdio>

#include "bootstrap/bootstrap.h"
#include "driver/arguments.h"
#include "driver/console.h"
#include "driver/data_file.h"
#include "driver/reports.h"
#include "numeric/uniform.h"
#include "probit/degenerate.h"
#include "probit/probit_fit.h"
#include "records.h"

namespace {

// The one seeding of the uniform generator: every run on the same data with the same
// replication count repeats its numbers exactly.
constexpr int uniform_seed = 19961996;
constexpr int default_replications = 1000;
constexpr int recommended_replications = 1000;

void print_banner() {
  std::printf(
      "quilmera Ver 2.4\n\nPlease read the readme.txt and notice.txt files on disk.\n\n"
      "Reference:\n");
  std::printf("Finney, D. J. (1971). Probit Analysis, 3rd edition.\n");
  std::printf("Cambridge: Cambridge University Press.\n");
  std::printf("Efron, B. & Tibshirani, R. J. (1993). An Introduction to the\n");
  std::printf("Bootstrap. New York: Chapman & Hall.\n");
}

// Reads, checks and echoes the data file; returns only when table and criterion are valid.
void read_data(const char* path, LevelTable& table, float& criterion) {
  int record = 0;
  switch (read_data_file(path, stdout, table, criterion, &record)) {
    case ReadStatus::ok:
      return;
    case ReadStatus::open_failed:
      fatal("\nFailed to open data file \"%s\"!\n", path);
    case ReadStatus::header_missing:
      fatal("\nNumber of levels or criterion performance not given!\n");
    case ReadStatus::too_many_levels:
      fatal("\nNumber of stimulus levels > %d.  Increase source code limit NLEVEL.\n", NLEVEL);
    case ReadStatus::too_few_levels:
      fatal("\nNumber of stimulus levels must be at least 1.\n");
    case ReadStatus::record_invalid:
      fatal("\nData for stimulus level %d missing or not a number!\n", record);
    case ReadStatus::counts_invalid:
      fatal(
          "\nInvalid counts for stimulus level %d: trials must be at least 1 and positive "
          "responses between 0 and trials!\n",
          record);
  }
  fatal("\nNumber of levels or criterion performance not given!\n");  // not reached
}

// The second argument, honoured only when there are exactly two, read as atol reads it
// but saturated, so no text wraps round to an accepted count.
int settle_replications(int argc, char** argv) {
  int replications = default_replications;
  if (argc == 3) {
    replications = parse_replications(argv[2]);
  } else {
    std::printf("Default number of bootstrap replications set to 1000.\n");
  }
  if (replications < recommended_replications) {
    std::printf(
        "\nNumber of bootstrap replications is less than 1000!\n"
        "Result will be approximate.  If possible, use 1000 instead.\n");
  }
  // The bootstrap and its percentiles need at least one replicate.
  if (replications < 1) fatal("\nNumber of bootstrap replications must be at least 1.\n");
  if (replications > NBOOT) {
    fatal("\nNumber of bootstrap replications > %d.  Increase source code limit NBOOT.\n",
          NBOOT);
  }
  return replications;
}

}  // namespace

int run(int argc, char** argv) {
  clear_screen();
  print_banner();
  seed_uniform(uniform_seed);
  if (argc < 2) fatal("Data file not given!\n");

  LevelTable table;
  float criterion = 0.5f;
  read_data(argv[1], table, criterion);
  const int replications = settle_replications(argc, argv);

  if (check_degenerate(table.count, table.trials, table.positive) > 0) {
    std::printf("\nCAUTION: possibly degenerate data set!\n");
  }
  float intercept = 0.0f;
  float slope = 0.0f;
  float chi_squared = 0.0f;
  int degrees_of_freedom = 0;
  EstimateSet estimates;
  if (fit_probit(table.count, table.level, table.trials, table.positive, criterion, intercept,
                 slope, chi_squared, degrees_of_freedom, estimates) != 0) {
    std::printf("\nCAUTION: probit fit inadequate!\n");
  }
  // A successful line fit never has slope 0: without one there are no estimates to report,
  // and the curve range would divide by zero.
  if (slope == 0.0f) fatal("\nNo line could be fitted to the data: no estimates!\n");

  int status = 0;
  // The initial estimates are reported now: the bootstrap's refits overwrite slots 0 and 1.
  print_fit_report(criterion, estimates);
  if (!write_fitted_curve(intercept, slope, table)) {
    std::printf("\nFailed to write file \"fitted_curve.txt\"!\n");
    status = 1;
  }
  print_fit_notes(chi_squared, degrees_of_freedom);

  std::printf("Bootstrap starting!\n");
  std::printf("Now bootstrapping ...\n");
  IntervalSet threshold_bounds;
  IntervalSet inverse_gradient_bounds;
  IntervalSet gradient_bounds;
  if (run_bootstrap(table, criterion, intercept, slope, replications, estimates,
                    threshold_bounds, inverse_gradient_bounds, gradient_bounds) != 0) {
    fatal("\nBootstrap stopped: too many simulated data sets could not be fitted!\n");
  }
  print_bootstrap_report(replications, estimates, threshold_bounds, inverse_gradient_bounds,
                         gradient_bounds);
  return finish(status);
}
