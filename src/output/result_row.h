// result_row.h -- the analysis of one data set as one row of a results table, and each
// accepted bootstrap replicate as a row of the replicates table.
//
// A row holds the very floats the analysis computed (the values the console report
// prints rounded to four decimals), and is empty where there is no value:
//   error              the data file could not be read or was refused: file, status and
//                      message; levels, criterion and criterion_replaced too when the
//                      header passed all its checks (a record was then missing, not a
//                      number or had invalid counts); nothing else.
//   no_line            no line could be fitted: levels, criterion, criterion_replaced and
//                      the three cautions; no line, estimates or bootstrap.
//   bootstrap_gave_up  the initial fit and its chi-squared, the replication count asked
//                      for and the attempts made; no bootstrap summaries.
//   ok                 every column; with 0 replications the bootstrap cells are empty.
// A model that does not apply to the data set (invalid_model: a level at or below 0 on a
// log axis, the file's criterion outside the model's range) gives an error row with the
// model's message, levels, criterion and criterion_replaced; so does a cancelled analysis
// (cancelled: AnalysisOptions::cancel), with its message, since what it computed is partial. The goodness-of-fit columns
// (guess .. chi_squared_p) need a line; deviance_p_mc and gof_samples a complete bootstrap
// run with the Monte-Carlo p-value asked for.
//
// With several criteria a data set has one row per criterion, in their order: criterion
// and the threshold columns (threshold, threshold_sd and its bounds) are that criterion's
// (its CriterionEstimate, on the stimulus scale); every other cell repeats.
#ifndef QUILMERA_OUTPUT_RESULT_ROW_H
#define QUILMERA_OUTPUT_RESULT_ROW_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "bootstrap/bootstrap.h"
#include "input/data_file.h"
#include "output/row_writer.h"

namespace quilmera {

enum class RowStatus { ok, no_line, bootstrap_gave_up, error, no_maximum, not_converged };

// The row status of an analysis status (invalid_model and cancelled: error).
RowStatus row_status_of(AnalysisStatus status);

// ok, no_line, bootstrap_gave_up, error, no_maximum or not_converged.
const char* row_status_name(RowStatus status);

// Standard deviation and confidence bounds of one estimate (the row's interval method).
struct RowSummary {
  float sd = 0.0f;
  float lo95 = 0.0f;
  float hi95 = 0.0f;
  float lo90 = 0.0f;
  float hi90 = 0.0f;
};

struct ResultRow {
  std::string file;  // the input as given on the command line ("-": standard input)
  RowStatus status = RowStatus::error;
  std::string message;  // empty for ok; otherwise the console's message, one line
  std::optional<std::int64_t> levels;
  std::optional<float> criterion;  // the criterion used (0.5 when replaced)
  std::optional<bool> criterion_replaced;
  std::optional<bool> caution_degenerate;
  std::optional<bool> caution_fit_inadequate;
  std::optional<float> intercept;
  std::optional<float> gradient;
  std::optional<float> inverse_gradient;
  std::optional<float> threshold;
  std::optional<float> chi_squared;  // as reported: never below zero
  std::optional<std::int64_t> df;
  std::optional<std::int64_t> replications;  // asked for
  std::optional<std::int64_t> attempts;      // made, the discarded ones included
  std::optional<RowSummary> threshold_summary;
  std::optional<RowSummary> gradient_summary;
  std::optional<RowSummary> inverse_gradient_summary;
  std::optional<bool> caution_precision;
  // The model and the goodness of fit: the guess rate, the fixed or estimated lapse rate,
  // the deviance and its chi-squared p-value, the chi-squared's p-value (empty when df < 1)
  // and the Monte-Carlo p-value with its sample count. The doubles of the analysis are
  // rounded once to float.
  std::optional<float> guess;
  std::optional<float> lapse;
  std::optional<float> deviance;
  std::optional<float> deviance_p;
  std::optional<float> chi_squared_p;
  std::optional<float> deviance_p_mc;
  std::optional<std::int64_t> gof_samples;
  // The fit ("ml" or "compatible"; every row has it) and, for a row with a line, whether
  // the compatible fit stopped short of the maximum of the likelihood (always FALSE for
  // the exact fit, which is the maximum).
  std::string fit;
  std::optional<bool> caution_not_maximum;
  // The sigmoid's name (every row has it); for a row with a line the log-likelihood of the
  // fit (binomial coefficients omitted), Akaike's criterion -2 L + 2 k; for the exact fit
  // the slope dP/dx at the row's threshold, the width (fitting axis, F from 0.05 to 0.95)
  // and, for the Weibull, its alpha = exp(-a / b) and beta = b on the axis ln x.
  std::string sigmoid;
  std::optional<float> log_likelihood;
  std::optional<float> aic;
  std::optional<float> slope_at_threshold;
  std::optional<float> width;
  // The bootstrap summaries of slope_at_threshold and width, as the threshold's.
  std::optional<RowSummary> slope_at_threshold_summary;
  std::optional<RowSummary> width_summary;
  // With several sigmoids: TRUE on the row of the smallest AIC among a data set's rows of
  // the same criterion (the first of equal ones), FALSE on the others; empty without an
  // AIC.
  std::optional<bool> best_aic;
  std::optional<float> weibull_alpha;
  std::optional<float> weibull_beta;
  // How the bounds were read from the replicates ("percentile", "bca" or "studentized";
  // every row has it). A BCa bound that is undefined (every replicate on one side of the
  // estimate), or a studentized one (no Pearson scale), is NaN in the record and an empty
  // cell in the table, and the message says which.
  std::string interval;
  // With --overdispersion, for a row with a line: the estimated dispersion rho of the
  // beta-binomial counts (0 for counts no more variable than binomial ones); empty
  // without the option.
  std::optional<float> dispersion;
  // Cells before the usual ones, whose column names the run gives: a table's grouping
  // values (and dropped_rows). Empty for a data file.
  std::vector<Cell> leading;
};

// The row of a data file the reader refused (data.status is not ok).
ResultRow error_row(const std::string& file, const DataFile& data, const std::string& message);

// The row of an analysed data set: data.status is ok, status and result are analyse()'s
// with the replication count given. The first of analysis_rows for the options' criteria.
ResultRow analysis_row(const std::string& file, const DataFile& data, int replications,
                       AnalysisStatus status, const AnalysisResult& result);

// The data set as a run with criteria of its own analyses it: the first of them is its
// criterion (criterion_replaced FALSE), which the fit's convergence test and the
// replicates' thresholds use, so a data file and a table's group with the same counts
// give the same rows. Without criteria, data as it is.
DataFile at_run_criteria(const DataFile& data, const std::vector<float>& criteria);

// The rows of an analysed data set: analyse(data.table, data.criterion, options, result)
// gave status and result. One row per entry of options.criteria (criterion that entry),
// or one row with data.criterion when there is none.
std::vector<ResultRow> analysis_rows(const std::string& file, const DataFile& data,
                                     const AnalysisOptions& options, AnalysisStatus status,
                                     const AnalysisResult& result);

// The rows of a data file the reader refused, one per criterion of the options (each with
// that criterion), or error_row's one row when there is none; fit is the options'.
std::vector<ResultRow> error_rows(const std::string& file, const DataFile& data,
                                  const std::string& message, const AnalysisOptions& options);

// The rows of a data set analysed with each of several sigmoids: per_sigmoid[k] the rows
// of the k-th sigmoid's analysis (analysis_rows or error_rows, one per criterion in the
// same order). By criterion, then sigmoid in order; with more than one sigmoid, best_aic
// is set on the rows of each criterion that have an AIC: TRUE on the smallest (the first
// of equal ones).
std::vector<ResultRow> join_sigmoid_rows(const std::vector<std::vector<ResultRow>>& per_sigmoid);

// The column names of the results table, in order.
const std::vector<std::string>& result_columns();

// The column that follows a table's grouping columns when rows with a missing cell are
// dropped: how many rows of the group were.
extern const char* const dropped_rows_column;

// Why names cannot be a table's grouping columns, which start every row: a name is empty,
// given twice, or that of a result column or of dropped_rows_column (the message names
// it, one line, without the option). Empty when they can.
std::string grouping_columns_problem(const std::vector<std::string>& names);

// The cells of the row: row.leading, then one per column of result_columns().
std::vector<Cell> result_cells(const ResultRow& row);

// The row a results table holds, read back from the text of its cells (as CSV or TSV
// give them, unescaped): columns names the table's columns and cells one row's. The
// columns of result_columns() are read by name, in any order: text as it is, TRUE and
// FALSE, whole numbers, and numbers as format_float writes them (read back to the same
// float); an empty cell, or a column the table lacks, leaves the value empty. The cells
// of the columns before "file" (a table's grouping columns) become row.leading, as text;
// columns this version does not know are skipped. Returns false with error set (naming
// the column and the value) when a cell does not hold its column's kind of value, or
// the table has no column "file" or "status" (which is_result_table checks alone, for a
// header line).
bool is_result_table(const std::vector<std::string>& columns, std::string& error);
// The readers of one cell's text, as read_result_row uses them (and the comparisons
// table's reader): empty text leaves the value empty; false when the text is not that
// kind of value.
bool cell_bool(const std::string& text, std::optional<bool>& value);
bool cell_int(const std::string& text, std::optional<std::int64_t>& value);
bool cell_float(const std::string& text, std::optional<float>& value);
bool read_result_row(const std::vector<std::string>& columns,
                     const std::vector<std::string>& cells, ResultRow& row, std::string& error);

// The least width of each column of the aligned table, for file names up to file_width
// characters and messages up to message_width.
std::vector<int> result_table_widths(int file_width, int message_width);

// The column names of the replicates table: file, replicate (from 1), intercept, gradient
// (1 / inverse gradient, as the bootstrap summarises it), threshold, inverse_gradient,
// lapse (the replicate's lapse rate: the fixed one, or its own estimate), sigmoid (the
// sigmoid of the analysis it belongs to).
const std::vector<std::string>& replicate_columns();

// The threshold of a replicate as the replicates table gives it: at the criterion (the
// data set's first), on the stimulus scale. For the plain model at the fit's criterion it
// is the replicate's own threshold, bit for bit.
float replicate_threshold_at(const AnalysisOptions& options, float criterion,
                             const Replicate& replicate);

std::vector<Cell> replicate_cells(const std::string& file, std::int64_t number,
                                  const Replicate& replicate, const AnalysisOptions& options,
                                  float criterion);

// The least width of each column of the aligned replicates table.
std::vector<int> replicate_table_widths(int file_width);

}  // namespace quilmera

#endif  // QUILMERA_OUTPUT_RESULT_ROW_H
