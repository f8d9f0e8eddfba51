// quilmera_r.cpp -- the R package's link to the quilmera library: a data frame's columns
// pooled into data sets by the library's table reader, each analysed as quilmera-batch
// --table analyses a group, and the batch's rows, replicates and plot data handed back.
//
// The data frame's cells are given to the reader as the text a CSV file would hold
// (read_table_cells), so the pooling, the checks and their messages are the table
// reader's: numbers as their shortest decimal form of at most 15 significant digits when
// that reads back as the same double (every number read.csv read from a file with at most
// 15 digits), else 17 digits; logicals TRUE/FALSE; factors their labels; NA an empty cell.
// The rows' cells come back as the batch's CSV writes them (plain_text), for the R side to
// type as read.csv would.
//
// The analyses run on worker threads while the R thread waits and checks for R's
// interrupt; on one, the running analyses are cancelled (AnalysisOptions::cancel: they
// stop within a batch of bootstrap attempts), no further data set is started, every
// thread is joined and the interrupt is raised. Nothing here prints; a refusal is an R
// error with the library's message.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/curve.h"
#include "input/data_file.h"
#include "input/table.h"
#include "output/result_row.h"
#include "output/row_writer.h"
#include "plot/plot_data.h"

namespace {

using namespace quilmera;

[[noreturn]] void refuse(const std::string& message) { Rcpp::stop(message); }

// An element of the options list by name; R_NilValue when absent or NULL.
SEXP option(const Rcpp::List& options, const char* name) {
  if (Rf_isNull(options.names())) return R_NilValue;
  const Rcpp::CharacterVector names = options.names();
  for (R_xlen_t i = 0; i < names.size(); ++i) {
    if (std::string(names[i]) == name) return options[i];
  }
  return R_NilValue;
}

std::string describe(SEXP value) {
  if (Rf_length(value) != 1) return "a vector of length " + std::to_string(Rf_length(value));
  if (TYPEOF(value) == STRSXP) return "'" + std::string(CHAR(STRING_ELT(value, 0))) + "'";
  if (TYPEOF(value) == REALSXP || TYPEOF(value) == INTSXP) {
    const double v = Rf_asReal(value);
    if (ISNA(v)) return "NA";
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
  }
  if (TYPEOF(value) == LGLSXP) {
    const int v = LOGICAL(value)[0];
    return v == NA_LOGICAL ? "NA" : (v ? "TRUE" : "FALSE");
  }
  return std::string("a value of type ") + Rf_type2char(TYPEOF(value));
}

bool is_number(SEXP value) {
  return (TYPEOF(value) == REALSXP || TYPEOF(value) == INTSXP) && !Rf_isFactor(value) &&
         Rf_length(value) == 1 && !ISNA(Rf_asReal(value));
}

// A whole number within low .. high, or an error naming the option.
long long whole_option(SEXP value, const char* name, long long low, long long high) {
  const std::string rule = std::string(name) + ": " + describe(value) +
                           " is not a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high);
  if (!is_number(value)) refuse(rule);
  const double v = Rf_asReal(value);
  if (!(v == std::floor(v)) || v < static_cast<double>(low) || v > static_cast<double>(high)) {
    refuse(rule);
  }
  return static_cast<long long>(v);
}

// A number, rounded once to float as the batch's options are.
float float_option(SEXP value, const char* name) {
  if (!is_number(value)) refuse(std::string(name) + ": " + describe(value) + " is not a number");
  return static_cast<float>(Rf_asReal(value));
}

bool logical_option(SEXP value, const char* name) {
  if (TYPEOF(value) != LGLSXP || Rf_length(value) != 1 || LOGICAL(value)[0] == NA_LOGICAL) {
    refuse(std::string(name) + " must be TRUE or FALSE, not " + describe(value));
  }
  return LOGICAL(value)[0] != 0;
}

// The name of a field of the options record as qfit's arguments call it: the library's
// keywords, but the criteria are qfit's criterion.
std::string argument_name(OptionField field, bool afc) {
  return field == OptionField::criteria ? "criterion" : option_keyword(field, afc);
}

// The options R passes, by the batch's names.
const char* const known_options[] = {"replications", "seed",    "threads",  "guess",
                                     "afc",          "lapse",   "lapse_max", "log_x",
                                     "criterion",    "gof",     "compatible", "skip_missing",
                                     "sigmoid",      "interval", "overdispersion"};

// qfit's options translated into the one options record, which the library checks.
AnalysisOptions analysis_options(const Rcpp::List& options) {
  if (!Rf_isNull(options.names())) {
    const Rcpp::CharacterVector names = options.names();
    for (R_xlen_t i = 0; i < names.size(); ++i) {
      const std::string name(names[i]);
      if (std::find(std::begin(known_options), std::end(known_options), name) ==
          std::end(known_options)) {
        refuse("unknown option '" + name + "'");
      }
    }
  }
  AnalysisOptions out;
  SEXP value = option(options, "replications");
  if (!Rf_isNull(value)) {
    out.replications = static_cast<int>(whole_option(value, "replications", 0, max_replications));
  }
  value = option(options, "seed");
  if (!Rf_isNull(value)) {
    out.seed = static_cast<std::int32_t>(whole_option(
        value, "seed", std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max()));
  }
  value = option(options, "threads");
  if (!Rf_isNull(value)) {
    out.threads = static_cast<int>(
        whole_option(value, "threads", 1, std::numeric_limits<int>::max()));
  }
  PsychometricModel& model = out.model;
  const bool afc = !Rf_isNull(option(options, "afc"));
  if (!Rf_isNull(value = option(options, "guess"))) {
    if (afc) refuse("guess and afc cannot be given together");
    model.guess = float_option(value, "guess");
  }
  if (afc) {
    model.guess = guess_of_alternatives(static_cast<int>(whole_option(
        option(options, "afc"), "afc", 2, std::numeric_limits<int>::max())));
  }
  const bool lapse_max = !Rf_isNull(option(options, "lapse_max"));
  if (!Rf_isNull(value = option(options, "lapse"))) {
    if (lapse_max) refuse("lapse and lapse_max cannot be given together");
    model.lapse = float_option(value, "lapse");
  }
  if (lapse_max) {
    model.lapse_free = true;
    model.lapse_max = float_option(option(options, "lapse_max"), "lapse_max");
  }
  if (!Rf_isNull(value = option(options, "log_x"))) model.log_axis = logical_option(value, "log_x");
  if (!Rf_isNull(value = option(options, "gof"))) out.monte_carlo_gof = logical_option(value, "gof");
  if (!Rf_isNull(value = option(options, "overdispersion"))) {
    out.overdispersion = logical_option(value, "overdispersion");
  }
  if (!Rf_isNull(value = option(options, "compatible"))) {
    out.fit = logical_option(value, "compatible") ? FitMethod::compatible : FitMethod::ml;
  }
  value = option(options, "criterion");
  if (Rf_isNull(value)) refuse("criterion is required: the proportions of the thresholds");
  if ((TYPEOF(value) != REALSXP && TYPEOF(value) != INTSXP) || Rf_isFactor(value) ||
      Rf_length(value) < 1) {
    refuse("criterion must be a vector of numbers, not " + describe(value));
  }
  for (R_xlen_t i = 0; i < Rf_xlength(value); ++i) {
    const double p = TYPEOF(value) == REALSXP ? REAL(value)[i]
                     : INTEGER(value)[i] == NA_INTEGER ? NA_REAL
                                                       : INTEGER(value)[i];
    if (ISNA(p)) refuse("criterion: NA is not a number");
    out.criteria.push_back(static_cast<float>(p));
  }
  if (!Rf_isNull(value = option(options, "interval"))) {
    const std::string method = TYPEOF(value) == STRSXP && Rf_length(value) == 1 &&
                                       STRING_ELT(value, 0) != NA_STRING
                                   ? CHAR(STRING_ELT(value, 0))
                                   : std::string();
    out.interval = interval_method_named(method);
    if (!out.interval) {
      refuse(std::string("interval must be ") + interval_method_names() + ", not " +
             describe(value));
    }
  }
  // One sigmoid or several (one analysis each, as --sigmoid with a list).
  std::optional<OptionProblem> problem;
  if (!Rf_isNull(value = option(options, "sigmoid"))) {
    if (TYPEOF(value) != STRSXP || Rf_length(value) < 1) {
      refuse("sigmoid must be a name or names, not " + describe(value));
    }
    std::vector<std::string> names;
    for (R_xlen_t i = 0; i < Rf_xlength(value); ++i) {
      if (STRING_ELT(value, i) == NA_STRING) refuse("sigmoid: NA is not a name");
      names.push_back(Rf_translateCharUTF8(STRING_ELT(value, i)));
    }
    problem = names.size() == 1 ? select_sigmoid(out, names.front()) : select_sigmoids(out, names);
  }
  if (!problem) problem = check_options(out);
  if (problem) {
    const std::string name = argument_name(problem->field, afc);
    refuse(name.empty() ? problem->message : name + ": " + problem->message);
  }
  return out;
}

// A number as the shortest of "%.15g" and "%.17g" that reads back as the same double.
std::string number_cell(double value) {
  if (ISNA(value)) return std::string();
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  if (std::strtod(text, nullptr) != value) std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A data frame column as the cells of a CSV file.
std::vector<std::string> column_cells(SEXP column, const std::string& name) {
  const R_xlen_t rows = Rf_xlength(column);
  std::vector<std::string> cells(static_cast<std::size_t>(rows));
  if (Rf_isFactor(column)) {
    const SEXP labels = Rf_getAttrib(column, R_LevelsSymbol);
    const int* codes = INTEGER(column);
    for (R_xlen_t i = 0; i < rows; ++i) {
      if (codes[i] != NA_INTEGER) cells[i] = Rf_translateCharUTF8(STRING_ELT(labels, codes[i] - 1));
    }
    return cells;
  }
  switch (TYPEOF(column)) {
    case STRSXP:
      for (R_xlen_t i = 0; i < rows; ++i) {
        const SEXP text = STRING_ELT(column, i);
        if (text != NA_STRING) cells[i] = Rf_translateCharUTF8(text);
      }
      break;
    case LGLSXP:
      for (R_xlen_t i = 0; i < rows; ++i) {
        const int v = LOGICAL(column)[i];
        if (v != NA_LOGICAL) cells[i] = v ? "TRUE" : "FALSE";
      }
      break;
    case INTSXP:
      for (R_xlen_t i = 0; i < rows; ++i) {
        const int v = INTEGER(column)[i];
        if (v != NA_INTEGER) cells[i] = std::to_string(v);
      }
      break;
    case REALSXP:
      for (R_xlen_t i = 0; i < rows; ++i) cells[i] = number_cell(REAL(column)[i]);
      break;
    default:
      refuse("column '" + name + "' holds neither numbers, text, logicals nor a factor");
  }
  return cells;
}

std::string text_element(const Rcpp::List& list, const char* name) {
  const SEXP value = option(list, name);
  if (Rf_isNull(value)) return std::string();
  if (TYPEOF(value) != STRSXP || Rf_length(value) != 1 || STRING_ELT(value, 0) == NA_STRING) {
    refuse(std::string(name) + " must be one column name, not " + describe(value));
  }
  return Rf_translateCharUTF8(STRING_ELT(value, 0));
}

// What the analysis of one group gives back to R.
// One analysis of a group: with several sigmoids there is one per sigmoid.
struct GroupRun {
  AnalysisOptions options;
  AnalysisStatus status = AnalysisStatus::complete;
  AnalysisResult result;
};

struct GroupOutcome {
  std::vector<ResultRow> rows;
  DataFile data;
  std::vector<GroupRun> runs;
  bool analysed = false;  // the reader accepted the counts and analyse() ran
};

// The analysis of a group as the batch's analyse_data does it for a table's group, without
// the files: one analysis per sigmoid, the rows by criterion and sigmoid.
void analyse_group(const TableGroup& group, const AnalysisOptions& options, GroupOutcome& out) {
  const DataFile read = table_data_file(group, options.criteria.front(), level_limit(options.fit));
  std::vector<std::vector<ResultRow>> per_sigmoid;
  if (read.status != ReadStatus::ok) {
    for (const AnalysisOptions& run : sigmoid_runs(options)) {
      per_sigmoid.push_back(error_rows(std::string(), read, data_file_message(read, "data"), run));
    }
    out.rows = join_sigmoid_rows(per_sigmoid);
    return;
  }
  out.data = at_run_criteria(read, options.criteria);
  for (const AnalysisOptions& run_options : sigmoid_runs(options)) {
    // An interrupted fit's outcome is thrown away: no further sigmoid is analysed.
    if (analysis_cancelled(run_options)) return;
    GroupRun run;
    run.options = run_options;
    run.status = analyse(out.data.table, out.data.criterion, run.options, run.result);
    run.options.cancel = nullptr;  // kept for the plots: the request lives in analyse_groups
    per_sigmoid.push_back(analysis_rows(std::string(), out.data, run.options, run.status, run.result));
    out.runs.push_back(std::move(run));
  }
  out.rows = join_sigmoid_rows(per_sigmoid);
  out.analysed = true;
}

void check_interrupt_fn(void*) { R_CheckUserInterrupt(); }
// True when the user pressed R's interrupt; the check runs in R_ToplevelExec, so R's
// long jump stops there instead of unwinding through this C++ code.
bool interrupt_pending() { return R_ToplevelExec(check_interrupt_fn, nullptr) == FALSE; }

// Analyses every group on worker threads, in any order, each into its own outcome (so no
// digit depends on the threads). With fewer groups than threads the bootstraps share the
// rest. Returns false when the user interrupted: then the running analyses were cancelled
// and some groups not analysed.
bool analyse_groups(const std::vector<TableGroup>& groups, const AnalysisOptions& options,
                    std::vector<GroupOutcome>& outcomes) {
  const int threads = options.threads > 0 ? options.threads : available_cores();
  const std::size_t count = groups.size();
  const int workers = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(threads, count)));
  AnalysisOptions each = options;
  each.threads = std::max(1, threads / workers);
  outcomes.assign(count, GroupOutcome());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  each.cancel = &stop;
  std::mutex mutex;
  std::condition_variable done;
  int running = workers;
  auto work = [&] {
    for (;;) {
      if (stop.load()) break;
      const std::size_t i = next.fetch_add(1);
      if (i >= count) break;
      analyse_group(groups[i], each, outcomes[i]);
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    done.notify_all();
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(workers));
  try {
    for (int t = 0; t < workers; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // A thread that cannot be started leaves its share to the others.
    std::lock_guard<std::mutex> lock(mutex);
    running -= workers - static_cast<int>(pool.size());
  }
  if (pool.empty()) {
    running = 1;
    work();
  }
  bool interrupted = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      done.wait_for(lock, std::chrono::milliseconds(50));
      if (running > 0 && !interrupted) {
        lock.unlock();
        if (interrupt_pending()) {
          interrupted = true;
          stop.store(true);
        }
        lock.lock();
      }
    }
  }
  for (std::thread& thread : pool) thread.join();
  return !interrupted;
}

Rcpp::CharacterVector text_vector(const std::vector<std::string>& texts) {
  Rcpp::CharacterVector out(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out[i] = Rf_mkCharCE(texts[i].c_str(), CE_UTF8);
  }
  return out;
}

double na_or(const std::optional<double>& value) { return value ? *value : NA_REAL; }

// What plot() and predict() need of a group: the plot data the batch's plots show and the
// fit's parameters.
Rcpp::List group_plot(const GroupOutcome& out, const GroupRun& run) {
  const PlotData plot =
      plot_data_of("", "", out.data, run.options.model, run.status, run.result,
                   interval_method(run.options));
  const std::size_t n = plot.levels.size();
  Rcpp::NumericVector x(n), proportion(n), lower(n), upper(n);
  Rcpp::IntegerVector trials(n), positive(n), pooled(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = plot.levels[i].x;
    trials[i] = plot.levels[i].trials;
    positive[i] = plot.levels[i].positive;
    proportion[i] = plot.levels[i].proportion;
    lower[i] = plot.levels[i].interval.lower;
    upper[i] = plot.levels[i].interval.upper;
    pooled[i] = plot.levels[i].pooled;
  }
  Rcpp::NumericVector curve_x(plot.curve.size()), curve_p(plot.curve.size());
  for (std::size_t i = 0; i < plot.curve.size(); ++i) {
    curve_x[i] = plot.curve[i].x;
    curve_p[i] = plot.curve[i].p;
  }
  Rcpp::NumericVector band_x(plot.band.size()), band_lower(plot.band.size()),
      band_upper(plot.band.size());
  for (std::size_t i = 0; i < plot.band.size(); ++i) {
    band_x[i] = plot.band[i].x;
    band_lower[i] = plot.band[i].lower;
    band_upper[i] = plot.band[i].upper;
  }
  const std::size_t m = plot.thresholds.size();
  Rcpp::NumericVector criterion(m), threshold(m), threshold_lower(m), threshold_upper(m);
  for (std::size_t i = 0; i < m; ++i) {
    criterion[i] = plot.thresholds[i].criterion;
    threshold[i] = plot.thresholds[i].threshold;
    threshold_lower[i] = plot.thresholds[i].interval95 ? plot.thresholds[i].interval95->lower : NA_REAL;
    threshold_upper[i] = plot.thresholds[i].interval95 ? plot.thresholds[i].interval95->upper : NA_REAL;
  }
  // The fit's parameters, for predict(): exact (1: the ml fit), its double parameters,
  // then the float line and rates of the compatible fit.
  const AnalysisResult& r = run.result;
  const bool has_line = !plot.curve.empty();
  const Rcpp::NumericVector state = Rcpp::NumericVector::create(
      r.fit == FitMethod::ml ? 1.0 : 0.0, r.exact.intercept, r.exact.slope, r.exact.lapse,
      r.intercept, r.slope, r.guess, r.lapse);
  return Rcpp::List::create(
      Rcpp::Named("sigmoid") = sigmoid_name(run.options.model),
      Rcpp::Named("status") = plot.status, Rcpp::Named("message") = plot.message,
      Rcpp::Named("has_line") = has_line,
      Rcpp::Named("levels") = Rcpp::DataFrame::create(
          Rcpp::Named("x") = x, Rcpp::Named("trials") = trials,
          Rcpp::Named("positive") = positive, Rcpp::Named("proportion") = proportion,
          Rcpp::Named("lower") = lower, Rcpp::Named("upper") = upper,
          Rcpp::Named("pooled") = pooled),
      Rcpp::Named("curve") = Rcpp::DataFrame::create(Rcpp::Named("x") = curve_x,
                                                     Rcpp::Named("p") = curve_p),
      Rcpp::Named("band") = Rcpp::DataFrame::create(Rcpp::Named("x") = band_x,
                                                    Rcpp::Named("lower") = band_lower,
                                                    Rcpp::Named("upper") = band_upper),
      Rcpp::Named("thresholds") = Rcpp::DataFrame::create(
          Rcpp::Named("criterion") = criterion, Rcpp::Named("threshold") = threshold,
          Rcpp::Named("lower") = threshold_lower, Rcpp::Named("upper") = threshold_upper),
      Rcpp::Named("guess") = plot.guess,
      Rcpp::Named("lapse") = plot.lapse ? static_cast<double>(*plot.lapse) : NA_REAL,
      Rcpp::Named("log_x") = plot.x_scale == AxisScale::logarithmic,
      Rcpp::Named("y_label") = plot.y_label.empty()
                                   ? (plot.guess > 0.0f ? "Proportion correct"
                                                        : "Proportion of positive responses")
                                   : plot.y_label,
      Rcpp::Named("cautions") = text_vector(plot.cautions),
      Rcpp::Named("deviance_p") = na_or(plot.deviance_p),
      Rcpp::Named("state") = state);
}

}  // namespace

// The analysis of every group of a data frame. columns: the data frame's columns (a
// list, named); layout: x, response, trials, positive (names or NULL), by (names),
// skip_missing; options: the model's options by the batch's names. Returns the groups'
// first rows and dropped counts, the result columns and their cells as text, the group of
// each row, and per group its plot data and replicates as text cells.
// [[Rcpp::export(.qm_fit)]]
Rcpp::List qm_fit(Rcpp::List columns, Rcpp::List layout_list, Rcpp::List options_list) {
  const AnalysisOptions options = analysis_options(options_list);
  TableLayout layout;
  layout.x = text_element(layout_list, "x");
  layout.response = text_element(layout_list, "response");
  layout.trials = text_element(layout_list, "trials");
  layout.positive = text_element(layout_list, "positive");
  if (layout.x.empty()) refuse("x must name the column of stimulus levels");
  if (layout.response.empty() == (layout.trials.empty() || layout.positive.empty()) ||
      layout.trials.empty() != layout.positive.empty()) {
    refuse("give response (one row per trial), or trials and positive (one row per level)");
  }
  const SEXP by = option(layout_list, "by");
  if (!Rf_isNull(by)) {
    if (TYPEOF(by) != STRSXP) refuse("by must name columns, not " + describe(by));
    for (R_xlen_t i = 0; i < Rf_xlength(by); ++i) {
      if (STRING_ELT(by, i) == NA_STRING) refuse("by: NA is no column name");
      layout.by.push_back(Rf_translateCharUTF8(STRING_ELT(by, i)));
    }
  }
  const SEXP skip = option(options_list, "skip_missing");
  layout.skip_missing = !Rf_isNull(skip) && logical_option(skip, "skip_missing");

  // The header, and the cells of the columns the layout uses (the others stay empty).
  std::vector<std::string> header;
  const Rcpp::CharacterVector names = columns.names();
  for (R_xlen_t i = 0; i < names.size(); ++i) header.push_back(Rf_translateCharUTF8(names[i]));
  std::vector<std::string> used = layout.by;
  for (const std::string* name : {&layout.x, &layout.response, &layout.trials, &layout.positive}) {
    if (!name->empty()) used.push_back(*name);
  }
  std::vector<std::vector<std::string>> cells(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (std::find(used.begin(), used.end(), header[c]) != used.end()) {
      cells[c] = column_cells(columns[static_cast<R_xlen_t>(c)], header[c]);
    }
  }
  TableRead read = read_table_cells(header, cells, "data", layout);
  if (read.problem != TableProblem::none) refuse(read.message);
  cells.clear();

  std::vector<GroupOutcome> outcomes;
  if (!analyse_groups(read.groups, options, outcomes)) throw Rcpp::internal::InterruptedException();

  // The rows' cells, column by column, as the batch's CSV has them.
  std::vector<std::string> result_names;
  std::vector<std::size_t> result_index;
  const std::vector<std::string>& all = result_columns();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != "file") {
      result_names.push_back(all[i]);
      result_index.push_back(i);
    }
  }
  std::vector<std::vector<std::string>> texts(result_names.size());
  std::vector<int> row_group;
  for (std::size_t g = 0; g < outcomes.size(); ++g) {
    for (const ResultRow& row : outcomes[g].rows) {
      const std::vector<Cell> row_cells = result_cells(row);
      for (std::size_t c = 0; c < result_index.size(); ++c) {
        texts[c].push_back(plain_text(row_cells[result_index[c]]));
      }
      row_group.push_back(static_cast<int>(g) + 1);
    }
  }
  Rcpp::List result_cells_list(result_names.size());
  for (std::size_t c = 0; c < result_names.size(); ++c) result_cells_list[c] = text_vector(texts[c]);
  result_cells_list.names() = text_vector(result_names);

  // Per group: the plot data and the accepted replicates as the batch's replicates table.
  std::vector<std::string> replicate_names;
  std::vector<std::size_t> replicate_index;
  const std::vector<std::string>& replicate_all = replicate_columns();
  for (std::size_t i = 0; i < replicate_all.size(); ++i) {
    if (replicate_all[i] != "file") {
      replicate_names.push_back(replicate_all[i]);
      replicate_index.push_back(i);
    }
  }
  Rcpp::List fits(outcomes.size());
  Rcpp::IntegerVector first_row(read.groups.size()), dropped(read.groups.size());
  for (std::size_t g = 0; g < outcomes.size(); ++g) {
    // R counts rows from 1; the reader from 0 (-1: the one group without grouping columns).
    first_row[g] = static_cast<int>(read.groups[g].first_row) + 1;
    dropped[g] = static_cast<int>(read.groups[g].dropped);
    // Each sigmoid's plot data, and the replicates of all, sigmoid by sigmoid, each
    // numbered from 1, as the batch's replicates table.
    Rcpp::List runs(outcomes[g].runs.size());
    std::vector<std::vector<std::string>> replicate_texts(replicate_names.size());
    for (std::size_t k = 0; k < outcomes[g].runs.size(); ++k) {
      const GroupRun& run = outcomes[g].runs[k];
      runs[k] = group_plot(outcomes[g], run);
      const std::vector<Replicate>& replicates = run.result.replicates;
      for (std::size_t i = 0; i < replicates.size(); ++i) {
        const std::vector<Cell> cells_i =
            replicate_cells(std::string(), static_cast<std::int64_t>(i) + 1, replicates[i],
                            run.options, outcomes[g].data.criterion);
        for (std::size_t c = 0; c < replicate_index.size(); ++c) {
          replicate_texts[c].push_back(plain_text(cells_i[replicate_index[c]]));
        }
      }
    }
    Rcpp::List fit = Rcpp::List::create(
        Rcpp::Named("status") = outcomes[g].analysed ? "ok" : "error",
        Rcpp::Named("message") = outcomes[g].rows.front().message, Rcpp::Named("runs") = runs);
    Rcpp::List replicate_list(replicate_names.size());
    for (std::size_t c = 0; c < replicate_names.size(); ++c) {
      replicate_list[c] = text_vector(replicate_texts[c]);
    }
    replicate_list.names() = text_vector(replicate_names);
    fit["replicates"] = replicate_list;
    fits[g] = fit;
  }
  return Rcpp::List::create(Rcpp::Named("first_row") = first_row,
                            Rcpp::Named("dropped") = dropped,
                            Rcpp::Named("cells") = result_cells_list,
                            Rcpp::Named("row_group") = Rcpp::wrap(row_group),
                            Rcpp::Named("fits") = fits,
                            Rcpp::Named("replicate_columns") = text_vector(replicate_names));
}

// The fitted function of a group at the stimulus levels x: state is the group's
// parameters as qm_fit gave them, options the fit's. NA where x is NA (or not positive
// on a log axis).
// [[Rcpp::export(.qm_predict)]]
Rcpp::NumericVector qm_predict(Rcpp::NumericVector state, Rcpp::List options_list,
                               Rcpp::NumericVector x) {
  const AnalysisOptions options = analysis_options(options_list);
  AnalysisResult result;
  result.fit = state[0] == 1.0 ? FitMethod::ml : FitMethod::compatible;
  result.exact.intercept = state[1];
  result.exact.slope = state[2];
  result.exact.lapse = state[3];
  result.intercept = static_cast<float>(state[4]);
  result.slope = static_cast<float>(state[5]);
  result.guess = static_cast<float>(state[6]);
  result.lapse = static_cast<float>(state[7]);
  std::vector<CurvePoint> points;
  std::vector<R_xlen_t> at;
  for (R_xlen_t i = 0; i < x.size(); ++i) {
    const float level = static_cast<float>(x[i]);
    if (ISNAN(x[i]) || !std::isfinite(level) || (options.model.log_axis && !(level > 0.0f))) continue;
    points.push_back({level, 0.0f});
    at.push_back(i);
  }
  set_fitted_probabilities(options.model, result, points);
  Rcpp::NumericVector p(x.size(), NA_REAL);
  for (std::size_t k = 0; k < points.size(); ++k) p[at[k]] = points[k].p;
  return p;
}
