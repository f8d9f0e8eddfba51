// run.cpp -- the whole analysis, in the order the program performs it.
//
// One pass: banner, the thread setting, the data file and its echo, the replication
// count, the screen and the probit fit, the initial report with the fitted-curve file, the
// bootstrap and its report. The analysis itself is the library's (fit_data_set and
// bootstrap_data_set); this driver only decides what the console shows and when the run
// ends. Every fatal condition ends the run through fatal() with status 1, each detected
// before any file is written except the bootstrap's giving up. The only file written is
// fitted_curve.txt, and never when it is the data file itself.
#include "driver/run.h"

#include <cstdio>
#include <cstdlib>

#include "analysis/analysis.h"
#include "driver/arguments.h"
#include "driver/console.h"
#include "driver/reports.h"
#include "input/data_file.h"
#include "records.h"

namespace quilmera {

namespace {

constexpr int recommended_replications = 1000;

// The environment variable that sets the number of threads of the bootstrap's refits.
constexpr const char* threads_variable = "QUILMERA_THREADS";

void print_banner() {
  std::printf(
      "quilmera Ver 2.4\n\nPlease read the readme.txt and notice.txt files on disk.\n\n"
      "Reference:\n");
  std::printf("Finney, D. J. (1971). Probit Analysis, 3rd edition.\n");
  std::printf("Cambridge: Cambridge University Press.\n");
  std::printf("Efron, B. & Tibshirani, R. J. (1993). An Introduction to the\n");
  std::printf("Bootstrap. New York: Chapman & Hall.\n");
}

// Threads for the bootstrap: QUILMERA_THREADS when it is set, otherwise every core the
// process may run on. The number never changes a digit of the results.
int settle_threads() {
  const char* setting = std::getenv(threads_variable);
  if (setting == nullptr) return available_cores();
  int threads = 1;
  if (!parse_thread_count(setting, threads)) {
    fatal("\n%s must be a whole number of threads from 1, not \"%s\"!\n", threads_variable,
          setting);
  }
  return threads;
}

// Reads, checks and echoes the data file; returns only when table and criterion are valid.
DataFile read_data(const char* path) {
  DataFile data = read_data_file(path);
  print_data_echo(stdout, data);
  if (data.status != ReadStatus::ok) fatal("\n%s\n", data_file_message(data, path).c_str());
  return data;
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
  const int threads = settle_threads();
  if (argc < 2) fatal("Data file not given!\n");

  const DataFile data = read_data(argv[1]);
  const LevelTable& table = data.table;
  const float criterion = data.criterion;
  const int replications = settle_replications(argc, argv);

  // The console's own fit and its one seed, with the plain model.
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.replications = replications;
  options.seed = default_seed;
  options.threads = threads;
  AnalysisResult result;
  const AnalysisStatus fitted = fit_data_set(table, criterion, options, result);
  if (result.degenerate()) std::printf("\nCAUTION: possibly degenerate data set!\n");
  if (result.fit_inadequate) std::printf("\nCAUTION: probit fit inadequate!\n");
  if (result.caution_precision) {
    std::printf(
        "\nCAUTION: stimulus levels far from zero for their spread: subtract a constant "
        "from every level!\n");
  }
  if (result.caution_not_maximum) {
    std::printf("\nCAUTION: the fit did not reach the maximum of the likelihood: estimates "
                "unreliable!\n");
  }
  if (fitted == AnalysisStatus::no_line) fatal("\n%s\n", analysis_status_message(fitted));

  int status = 0;
  EstimateSet initial;
  initial.threshold = result.threshold;
  initial.inverse_gradient = result.inverse_gradient;
  print_fit_report(stdout, criterion, initial);
  switch (write_fitted_curve(result.intercept, result.slope, table, argv[1])) {
    case CurveWrite::written:
      break;
    case CurveWrite::failed:
      std::printf("\nFailed to write file \"fitted_curve.txt\"!\n");
      status = 1;
      break;
    case CurveWrite::is_data_file:
      // The data file named fitted_curve.txt, or linked to it, is never replaced by the
      // curve; the run goes on as after a failed write.
      std::printf("\nNot writing \"fitted_curve.txt\": it is the data file!\n");
      status = 1;
      break;
  }
  // The reported chi-squared is never below zero; when the computed one is so far below
  // that it would have printed as a negative number, the statistic is lost and the user
  // is told. The bootstrap's acceptance test uses the refits' own computed values.
  print_fit_notes(stdout, result.reported_chi_squared(), result.degrees_of_freedom);
  if (result.chi_squared_lost()) std::printf("CAUTION: chi-squared lost to rounding error!\n\n");

  std::printf("Bootstrap starting!\n");
  std::printf("Now bootstrapping ...\n");
  // Standard output is flushed before the bootstrap, so a person at the terminal sees the
  // report so far while the replicates are computed.
  std::fflush(stdout);
  const AnalysisStatus bootstrapped = bootstrap_data_set(table, criterion, options, result);
  if (bootstrapped != AnalysisStatus::complete) {
    fatal("\n%s\n", analysis_status_message(bootstrapped));
  }
  EstimateSet estimates;
  estimates.threshold_sd = result.summary.threshold_sd;
  estimates.inverse_gradient_sd = result.summary.inverse_gradient_sd;
  estimates.gradient_sd = result.summary.gradient_sd;
  print_bootstrap_report(stdout, replications, estimates, result.summary.threshold_bounds,
                         result.summary.inverse_gradient_bounds,
                         result.summary.gradient_bounds);
  return finish(status);
}

}  // namespace quilmera
