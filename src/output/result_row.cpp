// result_row.cpp -- the analysis of one data set as one row of a results table.
#include "output/result_row.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>

#include "probit/model_fit.h"

namespace quilmera {

namespace {

// Widths of the aligned table: the longest text of each kind of cell. The shortest form
// of a float is at most 14 characters (-1.17549435e-38 is -1.1754944e-38); FALSE is 5; the longest status is
// bootstrap_gave_up; integers are counts below 10^10 in practice.
constexpr int float_width = 15;
constexpr int bool_width = 5;
constexpr int status_width = 17;
constexpr int count_width = 7;

// The caller chooses which IntervalSet to pass. The standard deviation does not depend on that
// choice: analysis_rows hands over the same sd with percentile bounds or with the method's own
// bounds.
RowSummary summary_of(float sd, const IntervalSet& bounds) {
  RowSummary summary;
  summary.sd = sd;
  summary.lo95 = bounds.lower95;
  summary.hi95 = bounds.upper95;
  summary.lo90 = bounds.lower90;
  summary.hi90 = bounds.upper90;
  return summary;
}

// Appends exactly five cells whether or not there is a summary, in the order sd, lo95, hi95, lo90,
// hi90 that result_columns() repeats for each summarised estimate. Fewer cells for a missing
// summary would shift every later value under the wrong heading.
void add_summary(std::vector<Cell>& cells, const std::optional<RowSummary>& summary) {
  if (!summary) {
    cells.insert(cells.end(), 5, Cell::none());
    return;
  }
  // An undefined bound (NaN, which only a BCa bound is) is an empty cell.
  const auto bound = [](float value) {
    // SummaryText::summary turns such an empty cell back into NaN, so an undefined bound survives
    // writing and reading.
    return std::isnan(value) ? Cell::none() : Cell::of_float(value);
  };
  cells.push_back(Cell::of_float(summary->sd));
  cells.push_back(bound(summary->lo95));
  cells.push_back(bound(summary->hi95));
  cells.push_back(bound(summary->lo90));
  cells.push_back(bound(summary->hi90));
}

}  // namespace

// The value of a cell as read_result_row reads it; false when the text is not one.
bool cell_bool(const std::string& text, std::optional<bool>& value) {
  // value must be empty on entry: for text that is not empty the result is simply whether value
  // holds something afterwards, and text that is not recognised leaves it untouched. The match is
  // exact, so "true" or "1" is refused.
  if (text == "TRUE" || text == "FALSE") value = text == "TRUE";
  return text.empty() || value.has_value();
}

// Reads a whole decimal number that fills the entire cell. value is written only on success, so on
// failure, as for empty text, it keeps what it had.
bool cell_int(const std::string& text, std::optional<std::int64_t>& value) {
  if (text.empty()) return true;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  // Each test catches something else: errno a number outside the range of long long, end a partial
  // read ("12.5" stops at the point after two characters), and the search for blanks " 7", whose
  // leading space strtoll would skip without complaint.
  if (errno != 0 || end != text.c_str() + text.size() || text.find_first_of(" \t") != std::string::npos) {
    return false;
  }
  value = number;
  return true;
}

// Takes the three special words first, then plain decimal notation. As in cell_int, value changes
// only when a number was read.
bool cell_float(const std::string& text, std::optional<float>& value) {
  if (text.empty()) return true;
  // format_float writes these three for the values that are not finite.
  if (text == "NaN" || text == "Inf" || text == "-Inf") {
    value = text == "NaN" ? std::numeric_limits<float>::quiet_NaN()
            : text == "Inf" ? std::numeric_limits<float>::infinity()
                            : -std::numeric_limits<float>::infinity();
    return true;
  }
  // strtof on its own also accepts leading white space, hexadecimal floats and spellings such as
  // "nan" or "infinity". Limiting the characters first leaves the three exact words above as the
  // one way to write a value that is not finite.
  if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  // Nine significant digits of a float, read to the nearest float, give it back exactly.
  const float number = std::strtof(text.c_str(), &end);
  // The character test lets through text such as "1-2" or a lone "-". strtof stops early on these,
  // so end falls short of the end of the text and the cell is refused. errno is not consulted,
  // because a subnormal float may set ERANGE although its value was read correctly.
  if (end != text.c_str() + text.size()) return false;
  value = number;
  return true;
}

namespace {

// One summary's five columns, read into an optional RowSummary: present when its
// standard deviation is and its bounds are, or some bound of a BCa or studentized row is
// empty (an undefined bound, NaN in the record).
struct SummaryText {
  // Five separate optionals, because the columns of a table may come in any order and some may be
  // absent. They are joined into a RowSummary only after the whole row has been read.
  std::optional<float> sd, lo95, hi95, lo90, hi90;
  // bca is true for a studentized row too. Without a standard deviation there is no summary,
  // whatever bounds were read.
  std::optional<RowSummary> summary(bool bca) const {
    if (!sd) return std::nullopt;
    // For percentile rows a missing bound cannot mean "undefined", so the whole summary is
    // dropped: a table with threshold_sd but no threshold_lo90 column gives no threshold summary
    // at all.
    if (!bca && (!lo95 || !hi95 || !lo90 || !hi90)) return std::nullopt;
    const float undefined = std::numeric_limits<float>::quiet_NaN();
    return RowSummary{*sd, lo95.value_or(undefined), hi95.value_or(undefined),
                      lo90.value_or(undefined), hi90.value_or(undefined)};
  }
};

}  // namespace

// Several analysis statuses may share one row status, so the mapping cannot be inverted; for the
// two that become error, the row's message tells them apart. The switch has no default, which lets
// a compiler warn when an enumerator is added without a case.
RowStatus row_status_of(AnalysisStatus status) {
  switch (status) {
    case AnalysisStatus::complete:
      return RowStatus::ok;
    case AnalysisStatus::no_line:
      return RowStatus::no_line;
    case AnalysisStatus::bootstrap_gave_up:
      return RowStatus::bootstrap_gave_up;
    case AnalysisStatus::invalid_model:
      return RowStatus::error;
    case AnalysisStatus::no_maximum:
      return RowStatus::no_maximum;
    case AnalysisStatus::not_converged:
      return RowStatus::not_converged;
    case AnalysisStatus::cancelled:
      return RowStatus::error;
  }
  // Reached only by a value that is none of the enumerators.
  return RowStatus::error;
}

// These words are written to the table and matched again by read_result_row, so changing one makes
// existing tables unreadable. A new status needs an entry here and in the list that
// read_result_row tries, and status_width must still hold the longest word.
const char* row_status_name(RowStatus status) {
  switch (status) {
    case RowStatus::ok:
      return "ok";
    case RowStatus::no_line:
      return "no_line";
    case RowStatus::bootstrap_gave_up:
      return "bootstrap_gave_up";
    case RowStatus::error:
      return "error";
    case RowStatus::no_maximum:
      return "no_maximum";
    case RowStatus::not_converged:
      return "not_converged";
  }
  return "error";
}

// Leaves fit, sigmoid and interval blank, since it is not given the options; error_rows fills them
// in.
ResultRow error_row(const std::string& file, const DataFile& data, const std::string& message) {
  ResultRow row;
  row.file = file;
  row.status = RowStatus::error;
  row.message = message;
  // The criterion rule is applied only once the level count passed its checks, so the
  // level count and the criterion are known exactly when a record failed.
  if (data.status == ReadStatus::record_invalid || data.status == ReadStatus::counts_invalid) {
    // For any other read status these three stay empty, and so do their cells.
    row.levels = data.header_count;
    row.criterion = data.criterion;
    row.criterion_replaced = data.criterion_replaced;
  }
  return row;
}

std::vector<ResultRow> error_rows(const std::string& file, const DataFile& data,
                                  const std::string& message, const AnalysisOptions& options) {
  // The row is built once and then copied, so the rows of one refused file differ in nothing but
  // their criterion.
  ResultRow row = error_row(file, data, message);
  row.fit = fit_method_name(options.fit);
  row.sigmoid = sigmoid_name(options.model);
  row.interval = interval_method_name(interval_method(options));
  const std::vector<float>& criteria = options.criteria;
  // This single row keeps the criterion error_row gave it, which may be none.
  if (criteria.empty()) return {row};
  std::vector<ResultRow> rows;
  for (float criterion : criteria) {
    rows.push_back(row);
    // The criterion comes from the options, not from the file, so it is set even where error_row
    // had to leave it empty.
    rows.back().criterion = criterion;
  }
  return rows;
}

// Works on a copy, so the caller's data keeps the file's own criterion and its replaced flag.
DataFile at_run_criteria(const DataFile& data, const std::vector<float>& criteria) {
  DataFile used = data;
  if (!criteria.empty()) {
    used.criterion = criteria.front();
    used.criterion_replaced = false;
  }
  return used;
}

// Fills one base row in stages and returns as soon as the status allows no further values, so the
// position of each early return decides which cells stay empty. The base row is then copied once
// per criterion, and the last loop overwrites the cells that depend on the criterion.
std::vector<ResultRow> analysis_rows(const std::string& file, const DataFile& data,
                                     const AnalysisOptions& options, AnalysisStatus status,
                                     const AnalysisResult& result) {
  const int replications = options.replications;
  ResultRow row;
  row.file = file;
  row.fit = fit_method_name(options.fit);
  row.sigmoid = sigmoid_name(options.model);
  row.interval = interval_method_name(interval_method(options));
  row.levels = data.table.count;
  row.criterion = data.criterion;
  row.criterion_replaced = data.criterion_replaced;
  std::vector<float> criteria = options.criteria;
  // After this the list holds at least one criterion, so every return path gives at least one row.
  // analysis_row relies on that when it takes the front.
  if (criteria.empty()) criteria.push_back(data.criterion);
  // Copies the base row as it stands at the moment of the call; a field set on row afterwards does
  // not reach the copies. Each return therefore calls it last.
  auto per_criterion = [&](const ResultRow& base) {
    std::vector<ResultRow> rows;
    for (std::size_t i = 0; i < criteria.size(); ++i) {
      rows.push_back(base);
      rows.back().criterion = criteria[i];
    }
    return rows;
  };
  if (status == AnalysisStatus::invalid_model) {
    // The model was refused before any fit: there is nothing but the data set's shape.
    row.status = RowStatus::error;
    row.message = model_problem_message(result.model_problem, result.model_problem_value);
    return per_criterion(row);
  }
  if (status == AnalysisStatus::cancelled) {
    // What a cancelled analysis computed is partial: none of it is a row's value.
    row.status = RowStatus::error;
    row.message = analysis_status_message(status);
    return per_criterion(row);
  }
  // From here on the cautions are known. The branches below set some of them to FALSE or clear
  // them, and the difference shows in the table: FALSE is written out, a cleared one is an empty
  // cell.
  row.caution_degenerate = result.degenerate();
  row.caution_fit_inadequate = result.fit_inadequate;
  row.caution_precision = result.caution_precision;
  // The default message. An exact fit that failed replaces it with fit_message, and bounds that
  // are not percentile ones may replace it with interval_message.
  row.message = analysis_status_message(status);
  if (status == AnalysisStatus::no_line) {
    row.status = RowStatus::no_line;
    // Here the exact fit's own message is used and two cautions become FALSE, not empty, so a
    // no_line row has all three cautions filled for either fit. caution_degenerate stays as
    // computed.
    if (options.fit == FitMethod::ml) {
      row.message = result.fit_message;
      row.caution_fit_inadequate = false;
      row.caution_precision = false;
    }
    return per_criterion(row);
  }
  if (status == AnalysisStatus::no_maximum || status == AnalysisStatus::not_converged) {
    // The exact fit found no estimates; the compatible fit's cautions do not apply.
    row.status = row_status_of(status);
    row.message = result.fit_message;
    // Only these two are cleared; caution_degenerate keeps its value, as it was set for both kinds
    // of fit.
    row.caution_fit_inadequate.reset();
    row.caution_precision.reset();
    return per_criterion(row);
  }
  if (options.fit == FitMethod::ml) {
    // The exact fit in double neither iterates to a tolerance nor cancels in float sums.
    row.caution_fit_inadequate = false;
    row.caution_precision = false;
  }
  // Only complete and bootstrap_gave_up get this far, so there is a fitted line and its estimates
  // can be copied.
  row.caution_not_maximum = result.caution_not_maximum;
  row.status = row_status_of(status);
  row.intercept = result.intercept;
  row.gradient = result.gradient;
  row.inverse_gradient = result.inverse_gradient;
  row.threshold = result.threshold;
  row.chi_squared = result.reported_chi_squared();
  // The model's degrees of freedom, levels minus its free parameters: those of the
  // p-values.
  row.df = result.goodness_of_fit.degrees_of_freedom;
  // The number asked for, written even when it is 0 or the bootstrap gave up; attempts tells how
  // many were made.
  row.replications = replications;
  row.attempts = result.attempts;
  // Guards every bootstrap value below. Both parts are needed: a complete analysis with 0
  // replications has no summary to copy, and one that gave up has a replication count above 0 but
  // no usable summary.
  const bool summarised = status == AnalysisStatus::complete && replications > 0;
  // The bounds of the interval method when it is not percentile (BCa or studentized).
  const bool bca = interval_method(options) != IntervalMethod::percentile;
  if (summarised) {
    const BootstrapSummary& s = result.summary;
    // Takes the percentile bounds whatever the method, because the last loop replaces this summary
    // in every row that has a CriterionEstimate, there with the method's bounds. Gradient and
    // inverse gradient do not depend on the criterion, so their choice is made here.
    row.threshold_summary = summary_of(s.threshold_sd, s.threshold_bounds);
    row.gradient_summary =
        summary_of(s.gradient_sd, bca ? result.gradient_method_bounds : s.gradient_bounds);
    row.inverse_gradient_summary =
        summary_of(s.inverse_gradient_sd,
                   bca ? result.inverse_gradient_method_bounds : s.inverse_gradient_bounds);
    // An empty interval_message keeps the status message, so a row whose bounds are all defined is
    // not given a blank in its place.
    if (bca && !result.interval_message.empty()) row.message = result.interval_message;
  }
  const GoodnessOfFit& gof = result.goodness_of_fit;
  row.guess = result.guess;
  row.lapse = result.lapse;
  row.deviance = static_cast<float>(gof.deviance);
  row.log_likelihood = static_cast<float>(gof.log_likelihood);
  // Computed in double from the unrounded log-likelihood and rounded once at the end. Using
  // row.log_likelihood would carry that float's rounding into the AIC, which join_sigmoid_rows
  // compares between sigmoids.
  row.aic = static_cast<float>(
      akaike_information(options.model, gof.log_likelihood, result.dispersion.has_value()));
  if (result.dispersion) row.dispersion = static_cast<float>(*result.dispersion);
  if (result.width) {
    row.width = static_cast<float>(*result.width);
    if (summarised) {
      row.width_summary =
          summary_of(result.width_sd, bca ? result.width_method_bounds : result.width_bounds);
    }
  }
  // On the axis ln x the line is a + b ln x, which is 0 at x = exp(-a / b). With intercept -2 and
  // slope 2, alpha is exp(1), about 2.718, and beta is 2. The division and the exponential are
  // done on the exact fit's own values before rounding to float.
  if (options.fit == FitMethod::ml && options.model.ln_axis) {
    row.weibull_alpha = static_cast<float>(std::exp(-result.exact.intercept / result.exact.slope));
    row.weibull_beta = static_cast<float>(result.exact.slope);
  }
  if (gof.deviance_p) row.deviance_p = static_cast<float>(*gof.deviance_p);
  if (gof.chi_squared_p) row.chi_squared_p = static_cast<float>(*gof.chi_squared_p);
  // The p-value and its sample count are set together, so a table never shows one without the
  // other.
  if (summarised && gof.deviance_p_mc) {
    row.deviance_p_mc = static_cast<float>(*gof.deviance_p_mc);
    row.gof_samples = gof.samples;
  }
  std::vector<ResultRow> rows = per_criterion(row);
  // The thresholds of each criterion, on the stimulus scale. For the plain model at the
  // file's criterion these are the fit's and the bootstrap summary's own floats.
  for (std::size_t i = 0; i < rows.size() && i < result.criteria.size(); ++i) {
    const CriterionEstimate& estimate = result.criteria[i];
    rows[i].criterion = estimate.criterion;
    rows[i].threshold = estimate.threshold;
    // The slope's summary is nested under the slope itself, so it is not reported for an estimate
    // that has none.
    if (estimate.slope_at_threshold) {
      rows[i].slope_at_threshold = static_cast<float>(*estimate.slope_at_threshold);
      if (summarised) {
        rows[i].slope_at_threshold_summary = summary_of(
            estimate.slope_sd, bca ? estimate.slope_method_bounds : estimate.slope_bounds);
      }
    }
    if (summarised) {
      rows[i].threshold_summary =
          summary_of(estimate.threshold_sd,
                     bca ? estimate.threshold_method_bounds : estimate.threshold_bounds);
    }
  }
  return rows;
}

ResultRow analysis_row(const std::string& file, const DataFile& data, int replications,
                       AnalysisStatus status, const AnalysisResult& result) {
  // Everything but the replication count is left at the defaults of AnalysisOptions, so the fit,
  // sigmoid and interval names in the row are those of the defaults.
  AnalysisOptions options;
  options.replications = replications;
  return analysis_rows(file, data, options, status, result).front();
}

// Turns lists ordered by sigmoid into one list ordered by criterion: sigmoids A and B with
// criteria 1 and 2 give A1, B1, A2, B2. Each run of rows with the same criterion is then compared
// by AIC on its own.
std::vector<ResultRow> join_sigmoid_rows(
    const std::vector<std::vector<ResultRow>>& per_sigmoid) {
  std::vector<ResultRow> rows;
  if (per_sigmoid.empty()) return rows;
  // The first sigmoid's list decides how many criteria there are. A shorter list simply adds no
  // row for the criteria it lacks.
  const std::size_t criteria = per_sigmoid.front().size();
  for (std::size_t c = 0; c < criteria; ++c) {
    // Start of this criterion's group in the joined list; the two loops below run from here to the
    // current end and leave earlier groups alone.
    const std::size_t first = rows.size();
    for (const std::vector<ResultRow>& sigmoid : per_sigmoid) {
      if (c < sigmoid.size()) rows.push_back(sigmoid[c]);
    }
    // With one sigmoid there is nothing to compare, so best_aic stays empty instead of being TRUE
    // everywhere.
    if (per_sigmoid.size() < 2) continue;
    std::optional<std::size_t> best;
    for (std::size_t i = first; i < rows.size(); ++i) {
      // The strict comparison keeps the earlier of equal values: with AICs 41.5, 40.25 and 40.25
      // the second row is best and the third is not. Rows without an AIC, such as failed fits, are
      // passed over.
      if (rows[i].aic && (!best || *rows[i].aic < *rows[*best].aic)) best = i;
    }
    for (std::size_t i = first; i < rows.size(); ++i) {
      // best is an optional compared with a plain index, which is true only when it holds that
      // index. If this row has an AIC, the loop above has found a best one.
      if (rows[i].aic) rows[i].best_aic = best == i;
    }
  }
  return rows;
}

// The order here is repeated by position in result_cells and result_table_widths, and the names in
// the readers of read_result_row; a new column has to be added in all four places. The list is
// built on the first call, and the reference stays valid until the program ends.
const std::vector<std::string>& result_columns() {
  // New columns go at the end; these keep their names and their order.
  static const std::vector<std::string> columns = {
      "file",
      "status",
      "message",
      "levels",
      "criterion",
      "criterion_replaced",
      "caution_degenerate",
      "caution_fit_inadequate",
      "intercept",
      "gradient",
      "inverse_gradient",
      "threshold",
      "chi_squared",
      "df",
      "replications",
      "attempts",
      "threshold_sd",
      "threshold_lo95",
      "threshold_hi95",
      "threshold_lo90",
      "threshold_hi90",
      "gradient_sd",
      "gradient_lo95",
      "gradient_hi95",
      "gradient_lo90",
      "gradient_hi90",
      "inverse_gradient_sd",
      "inverse_gradient_lo95",
      "inverse_gradient_hi95",
      "inverse_gradient_lo90",
      "inverse_gradient_hi90",
      "caution_precision",
      "guess",
      "lapse",
      "deviance",
      "deviance_p",
      "chi_squared_p",
      "deviance_p_mc",
      "gof_samples",
      "fit",
      "caution_not_maximum",
      "sigmoid",
      "log_likelihood",
      "aic",
      "slope_at_threshold",
      "slope_at_threshold_sd",
      "slope_at_threshold_lo95",
      "slope_at_threshold_hi95",
      "slope_at_threshold_lo90",
      "slope_at_threshold_hi90",
      "width",
      "width_sd",
      "width_lo95",
      "width_hi95",
      "width_lo90",
      "width_hi90",
      "best_aic",
      "weibull_alpha",
      "weibull_beta",
      "interval",
      "dispersion",
  };
  return columns;
}

// Nothing checks the order against result_columns(): a cell pushed in the wrong place appears
// under another column's name. Empty values still take up a cell, so the length is always that of
// row.leading plus the number of columns.
std::vector<Cell> result_cells(const ResultRow& row) {
  std::vector<Cell> cells = row.leading;
  cells.reserve(row.leading.size() + result_columns().size());
  cells.push_back(Cell::of_text(row.file));
  cells.push_back(Cell::of_text(row_status_name(row.status)));
  cells.push_back(Cell::of_text(row.message));
  cells.push_back(Cell::of_int(row.levels));
  cells.push_back(Cell::of_float(row.criterion));
  cells.push_back(Cell::of_bool(row.criterion_replaced));
  cells.push_back(Cell::of_bool(row.caution_degenerate));
  cells.push_back(Cell::of_bool(row.caution_fit_inadequate));
  cells.push_back(Cell::of_float(row.intercept));
  cells.push_back(Cell::of_float(row.gradient));
  cells.push_back(Cell::of_float(row.inverse_gradient));
  cells.push_back(Cell::of_float(row.threshold));
  cells.push_back(Cell::of_float(row.chi_squared));
  cells.push_back(Cell::of_int(row.df));
  cells.push_back(Cell::of_int(row.replications));
  cells.push_back(Cell::of_int(row.attempts));
  // Each of these calls accounts for five columns, fifteen in all, from threshold_sd to
  // inverse_gradient_hi90.
  add_summary(cells, row.threshold_summary);
  add_summary(cells, row.gradient_summary);
  add_summary(cells, row.inverse_gradient_summary);
  cells.push_back(Cell::of_bool(row.caution_precision));
  cells.push_back(Cell::of_float(row.guess));
  cells.push_back(Cell::of_float(row.lapse));
  cells.push_back(Cell::of_float(row.deviance));
  cells.push_back(Cell::of_float(row.deviance_p));
  cells.push_back(Cell::of_float(row.chi_squared_p));
  cells.push_back(Cell::of_float(row.deviance_p_mc));
  cells.push_back(Cell::of_int(row.gof_samples));
  cells.push_back(Cell::of_text(row.fit));
  cells.push_back(Cell::of_bool(row.caution_not_maximum));
  cells.push_back(Cell::of_text(row.sigmoid));
  cells.push_back(Cell::of_float(row.log_likelihood));
  cells.push_back(Cell::of_float(row.aic));
  cells.push_back(Cell::of_float(row.slope_at_threshold));
  add_summary(cells, row.slope_at_threshold_summary);
  cells.push_back(Cell::of_float(row.width));
  add_summary(cells, row.width_summary);
  cells.push_back(Cell::of_bool(row.best_aic));
  cells.push_back(Cell::of_float(row.weibull_alpha));
  cells.push_back(Cell::of_float(row.weibull_beta));
  cells.push_back(Cell::of_text(row.interval));
  cells.push_back(Cell::of_float(row.dispersion));
  return cells;
}

// These two are the least a table must have: "file" also marks where the grouping columns end, and
// "status" tells what kind of row it is. error is written only on failure.
bool is_result_table(const std::vector<std::string>& columns, std::string& error) {
  for (const char* name : {"file", "status"}) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
      error = "not a table of results: it has no column 'file' or 'status'";
      return false;
    }
  }
  return true;
}

bool read_result_row(const std::vector<std::string>& columns,
                     const std::vector<std::string>& cells, ResultRow& row, std::string& error) {
  // Clears whatever the caller's row held, so absent columns come out empty and cell_bool gets the
  // empty targets it needs. When reading fails later, row is left partly filled and should not be
  // used.
  row = ResultRow();
  if (!is_result_table(columns, error)) return false;
  // Always found, since is_result_table has just checked for it.
  const auto file_column = std::find(columns.begin(), columns.end(), "file");
  // Must come before the loop, which uses the index of a column to reach its cell.
  if (cells.size() != columns.size()) {
    error = std::to_string(cells.size()) + " cells in a row of " +
            std::to_string(columns.size()) + " columns";
    return false;
  }
  // Hold the summary columns until the loop has ended; their readers write here and not into row.
  SummaryText threshold, gradient, inverse, slope, width;
  using Reader = std::function<bool(const std::string&)>;
  // This and the three helpers after it each make a reader bound by reference to one field of row
  // or of the local SummaryText objects. The readers are valid only during this call, so the map
  // that holds them cannot be made static.
  const auto text = [](std::string& target) {
    return Reader([&target](const std::string& cell) { target = cell; return true; });
  };
  const auto boolean = [](std::optional<bool>& target) {
    return Reader([&target](const std::string& cell) { return cell_bool(cell, target); });
  };
  const auto integer = [](std::optional<std::int64_t>& target) {
    return Reader([&target](const std::string& cell) { return cell_int(cell, target); });
  };
  const auto real = [](std::optional<float>& target) {
    return Reader([&target](const std::string& cell) { return cell_float(cell, target); });
  };
  const Reader status = [&row](const std::string& cell) {
    // Compares with the words row_status_name writes, so writer and reader cannot drift apart in
    // spelling. An unknown word is refused, not taken as error.
    for (RowStatus s : {RowStatus::ok, RowStatus::no_line, RowStatus::bootstrap_gave_up,
                        RowStatus::error, RowStatus::no_maximum, RowStatus::not_converged}) {
      if (cell == row_status_name(s)) {
        row.status = s;
        return true;
      }
    }
    return false;
  };
  // One reader per column of result_columns(), by name.
  const std::map<std::string, Reader> readers = {
      {"file", text(row.file)},
      {"status", status},
      {"message", text(row.message)},
      {"levels", integer(row.levels)},
      {"criterion", real(row.criterion)},
      {"criterion_replaced", boolean(row.criterion_replaced)},
      {"caution_degenerate", boolean(row.caution_degenerate)},
      {"caution_fit_inadequate", boolean(row.caution_fit_inadequate)},
      {"intercept", real(row.intercept)},
      {"gradient", real(row.gradient)},
      {"inverse_gradient", real(row.inverse_gradient)},
      {"threshold", real(row.threshold)},
      {"chi_squared", real(row.chi_squared)},
      {"df", integer(row.df)},
      {"replications", integer(row.replications)},
      {"attempts", integer(row.attempts)},
      {"threshold_sd", real(threshold.sd)},
      {"threshold_lo95", real(threshold.lo95)},
      {"threshold_hi95", real(threshold.hi95)},
      {"threshold_lo90", real(threshold.lo90)},
      {"threshold_hi90", real(threshold.hi90)},
      {"gradient_sd", real(gradient.sd)},
      {"gradient_lo95", real(gradient.lo95)},
      {"gradient_hi95", real(gradient.hi95)},
      {"gradient_lo90", real(gradient.lo90)},
      {"gradient_hi90", real(gradient.hi90)},
      {"inverse_gradient_sd", real(inverse.sd)},
      {"inverse_gradient_lo95", real(inverse.lo95)},
      {"inverse_gradient_hi95", real(inverse.hi95)},
      {"inverse_gradient_lo90", real(inverse.lo90)},
      {"inverse_gradient_hi90", real(inverse.hi90)},
      {"caution_precision", boolean(row.caution_precision)},
      {"guess", real(row.guess)},
      {"lapse", real(row.lapse)},
      {"deviance", real(row.deviance)},
      {"deviance_p", real(row.deviance_p)},
      {"chi_squared_p", real(row.chi_squared_p)},
      {"deviance_p_mc", real(row.deviance_p_mc)},
      {"gof_samples", integer(row.gof_samples)},
      {"fit", text(row.fit)},
      {"caution_not_maximum", boolean(row.caution_not_maximum)},
      {"sigmoid", text(row.sigmoid)},
      {"log_likelihood", real(row.log_likelihood)},
      {"aic", real(row.aic)},
      {"slope_at_threshold", real(row.slope_at_threshold)},
      {"slope_at_threshold_sd", real(slope.sd)},
      {"slope_at_threshold_lo95", real(slope.lo95)},
      {"slope_at_threshold_hi95", real(slope.hi95)},
      {"slope_at_threshold_lo90", real(slope.lo90)},
      {"slope_at_threshold_hi90", real(slope.hi90)},
      {"width", real(row.width)},
      {"width_sd", real(width.sd)},
      {"width_lo95", real(width.lo95)},
      {"width_hi95", real(width.hi95)},
      {"width_lo90", real(width.lo90)},
      {"width_hi90", real(width.hi90)},
      {"best_aic", boolean(row.best_aic)},
      {"weibull_alpha", real(row.weibull_alpha)},
      {"weibull_beta", real(row.weibull_beta)},
      {"interval", text(row.interval)},
      {"dispersion", real(row.dispersion)},
  };
  // The number of columns before "file". With columns subject, day, file, status it is 2, and the
  // first two cells of the row go to row.leading.
  const std::size_t leading = static_cast<std::size_t>(file_column - columns.begin());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i < leading) {
      // Kept as text without conversion, so a grouping value such as "007" keeps its zeros when
      // the row is written again.
      row.leading.push_back(Cell::of_text(cells[i]));
      continue;
    }
    const auto reader = readers.find(columns[i]);
    // A column with no reader is passed over without looking at its cell, so its text cannot make
    // the row fail.
    if (reader == readers.end()) continue;
    if (!reader->second(cells[i])) {
      error = "column '" + columns[i] + "': not a value of the column: '" + cells[i] + "'";
      return false;
    }
  }
  // A row of a method whose bounds can be undefined (BCa, studentized).
  const bool bca = row.interval == interval_method_name(IntervalMethod::bca) ||
                   row.interval == interval_method_name(IntervalMethod::studentized);
  // Has to wait until the loop is over: whether an empty bound is allowed depends on the interval
  // column, which result_columns() places after all the summary columns.
  row.threshold_summary = threshold.summary(bca);
  row.gradient_summary = gradient.summary(bca);
  row.inverse_gradient_summary = inverse.summary(bca);
  row.slope_at_threshold_summary = slope.summary(bca);
  row.width_summary = width.summary(bca);
  return true;
}

// One width per column, in the order of result_columns(): 61 entries. The runs of equal widths are
// given as counts, so a column added inside a run changes its count. Grouping columns are not
// covered; their widths have to come before these.
std::vector<int> result_table_widths(int file_width, int message_width) {
  std::vector<int> widths = {file_width, status_width, message_width, 3, float_width,
                             bool_width, bool_width,   bool_width};
  widths.insert(widths.end(), 5, float_width);  // intercept .. chi_squared
  // df, then replications and attempts.
  widths.insert(widths.end(), {3, count_width, count_width});
  widths.insert(widths.end(), 15, float_width);  // the three summaries
  widths.push_back(bool_width);
  widths.insert(widths.end(), 6, float_width);  // guess .. deviance_p_mc
  widths.push_back(count_width);
  // 10 is the length of "compatible", the longer of the two fit names.
  widths.insert(widths.end(), {10, bool_width});  // fit, caution_not_maximum
  widths.push_back(8);                            // sigmoid
  // Four single values and two summaries of five: log_likelihood, aic, slope_at_threshold and
  // width, with the bounds of the last two.
  widths.insert(widths.end(), 14, float_width);   // log_likelihood .. width_hi90
  widths.push_back(bool_width);                   // best_aic
  widths.insert(widths.end(), 2, float_width);    // weibull_alpha, weibull_beta
  widths.push_back(10);                           // interval
  widths.push_back(float_width);                  // dispersion
  return widths;
}

// A const at namespace scope would be private to this source file; the extern declaration in the
// header is what makes it visible to others.
const char* const dropped_rows_column = "dropped_rows";

// Reports the first problem met, going through the names from left to right.
std::string grouping_columns_problem(const std::vector<std::string>& names) {
  const std::vector<std::string>& usual = result_columns();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& column = names[i];
    if (column.empty()) return "an empty column name";
    // Searches only the names before this one, so a repeated name is reported at its second place:
    // for subject, day, subject the match is found at i = 2. Searching the whole list would make
    // every name match itself.
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), column) !=
        names.begin() + static_cast<std::ptrdiff_t>(i)) {
      return "column '" + column + "' given twice";
    }
    // Such a name would clash when the table is read back. Grouping columns come first, so a group
    // column called "file" would be the one read_result_row finds, and the real grouping values
    // would no longer be told apart from the result.
    if (column == dropped_rows_column ||
        std::find(usual.begin(), usual.end(), column) != usual.end()) {
      return "column '" + column + "' has the name of a result column; rename it in the table";
    }
  }
  return std::string();
}

// replicate_cells and replicate_table_widths follow this order by position, eight entries each.
const std::vector<std::string>& replicate_columns() {
  static const std::vector<std::string> columns = {
      "file", "replicate", "intercept", "gradient", "threshold", "inverse_gradient", "lapse",
      "sigmoid",
  };
  return columns;
}

// The one place where the table's threshold is formed: replicate_cells calls it too, so a caller
// that needs the same number gets the same float.
float replicate_threshold_at(const AnalysisOptions& options, float criterion,
                             const Replicate& replicate) {
  return replicate_threshold(options, criterion, replicate);
}

std::vector<Cell> replicate_cells(const std::string& file, std::int64_t number,
                                  const Replicate& replicate, const AnalysisOptions& options,
                                  float criterion) {
  // The gradient as the bootstrap's summaries form it: 1 / inverse gradient in double,
  // rounded once to float.
  const float gradient =
      static_cast<float>(1.0 / static_cast<double>(replicate.inverse_gradient));
  // The gradient is derived and the inverse gradient is the stored value: an inverse gradient of
  // 0.25 is written with gradient 4. The threshold is worked out for the criterion passed in, so
  // that must be the one the table is meant to show.
  return {Cell::of_text(file),
          Cell::of_int(number),
          Cell::of_float(replicate.intercept),
          Cell::of_float(gradient),
          Cell::of_float(replicate_threshold_at(options, criterion, replicate)),
          Cell::of_float(replicate.inverse_gradient),
          Cell::of_float(replicate.lapse),
          Cell::of_text(sigmoid_name(options.model))};
}

// The final 8 is for the sigmoid's name, the same width as in result_table_widths.
std::vector<int> replicate_table_widths(int file_width) {
  return {file_width, count_width, float_width, float_width, float_width, float_width,
          float_width, 8};
}

}  // namespace quilmera
