// comparison_row.cpp -- the comparisons table's columns and cells.
#include "output/comparison_row.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "output/result_row.h"

namespace quilmera {

// Turns a comparison into one flat row of cells and turns the text of such a row back into a
// comparison. Writing goes by position: the column list and the sequence of pushes in
// comparison_cells must agree entry for entry, and a block without a value is padded with empty
// cells to keep later columns aligned. Reading goes by name, with "kind" marking where the
// family's columns end. No cell says which blocks a row carries, so the reader infers each from
// one telltale number: difference, statistic or lesser_threshold.
const std::vector<std::string>& comparison_columns() {
  // New columns go at the end; these keep their names and their order.
  static const std::vector<std::string> columns = {
      "kind",        "condition_a",   "condition_b",  "criterion",   "quantity",
      "status",      "message",       "estimate_a",   "estimate_b",  "difference",
      "sd",          "lo95",          "hi95",         "lo90",        "hi90",
      "p",           "p_holm",        "replicates",   "shared",      "log_likelihood_lesser",
      "log_likelihood_fuller",        "df",           "statistic",   "p_chi_squared",
      "p_monte_carlo",                "mc_samples",   "mc_failed",   "lesser_threshold",
      "lesser_slope_at_threshold",    "lesser_gradient",             "lesser_lapse",
  };
  return columns;
}

namespace {

// NaN becomes an empty cell, and the reader's fallback turns an empty estimate back into NaN. The
// narrowing to float limits what a round trip preserves.
Cell real(double value) {
  return std::isnan(value) ? Cell::none() : Cell::of_float(static_cast<float>(value));
}

Cell real(const std::optional<double>& value) { return value ? real(*value) : Cell::none(); }

Cell text(const std::string& value) { return value.empty() ? Cell::none() : Cell::of_text(value); }

}  // namespace

// Every path must add exactly 31 cells after the family's: 7 + 11 + 1 + 8 + 4. With two family
// columns the row has 33 cells, whichever blocks are filled.
std::vector<Cell> comparison_cells(const ComparisonRow& row) {
  std::vector<Cell> cells = row.family;
  cells.push_back(Cell::of_text(row.kind));
  cells.push_back(text(row.condition_a));
  cells.push_back(text(row.condition_b));
  cells.push_back(Cell::of_float(row.criterion));
  cells.push_back(text(row.quantity));
  cells.push_back(Cell::of_text(row.status));
  cells.push_back(text(row.message));
  if (row.difference) {
    const Difference& d = *row.difference;
    for (float v : {d.first, d.second, d.difference, d.sd, d.bounds.lower95, d.bounds.upper95,
                    d.bounds.lower90, d.bounds.upper90}) {
      cells.push_back(real(static_cast<double>(v)));
    }
    cells.push_back(real(d.p));
    cells.push_back(real(row.p_holm));
    cells.push_back(Cell::of_int(static_cast<std::int64_t>(d.replicates)));
  } else {
    // Eleven stands for the eight floats, p, p_holm and replicates, so a p_holm without a
    // difference is not written.
    cells.insert(cells.end(), 11, Cell::none());
  }
  cells.push_back(text(row.shared));
  // A test that did not complete is written like an absent one, whatever numbers it holds.
  if (row.joint && row.joint->complete) {
    const JointTest& j = *row.joint;
    cells.push_back(real(j.lesser_log_likelihood));
    cells.push_back(real(j.fuller_log_likelihood));
    cells.push_back(Cell::of_int(static_cast<std::int64_t>(j.df)));
    cells.push_back(real(j.statistic));
    cells.push_back(real(j.p_chi_squared));
    cells.push_back(real(j.p_monte_carlo));
    // Without a Monte-Carlo p-value the two counts are left empty, which keeps "not run" distinct
    // from a count of 0.
    cells.push_back(j.p_monte_carlo ? Cell::of_int(static_cast<std::int64_t>(j.samples))
                                    : Cell::none());
    cells.push_back(j.p_monte_carlo ? Cell::of_int(static_cast<std::int64_t>(j.failed))
                                    : Cell::none());
  } else {
    cells.insert(cells.end(), 8, Cell::none());
  }
  // An index past the end gives empty cells: with two thresholds, lesser_criterion 2 takes the
  // else branch.
  if (row.lesser && row.lesser_criterion < row.lesser->thresholds.size()) {
    const LesserEstimate& e = *row.lesser;
    cells.push_back(real(static_cast<double>(e.thresholds[row.lesser_criterion])));
    cells.push_back(real(static_cast<double>(e.slopes[row.lesser_criterion])));
    cells.push_back(real(static_cast<double>(e.gradient)));
    cells.push_back(real(static_cast<double>(e.lapse)));
  } else {
    cells.insert(cells.end(), 4, Cell::none());
  }
  return cells;
}

bool read_comparison_row(const std::vector<std::string>& columns,
                         const std::vector<std::string>& cells, ComparisonRow& row,
                         std::string& error) {
  // Clears what an earlier row left in a reused object. After a failure the caller's old values
  // are gone, and family may already be filled.
  row = ComparisonRow();
  const auto kind_column = std::find(columns.begin(), columns.end(), "kind");
  if (kind_column == columns.end()) {
    error = "no column 'kind': not a table of comparisons";
    return false;
  }
  // Must precede the loops below, which index cells by column position.
  if (cells.size() != columns.size()) {
    error = std::to_string(cells.size()) + " cells in a row of " +
            std::to_string(columns.size()) + " columns";
    return false;
  }
  // The position of "kind" is also the number of family columns: for subject, eye, kind it is 2,
  // and cells 0 and 1 go to row.family.
  const std::size_t family = static_cast<std::size_t>(kind_column - columns.begin());
  for (std::size_t i = 0; i < family; ++i) row.family.push_back(Cell::of_text(cells[i]));
  std::map<std::string, std::optional<float>> reals;
  std::map<std::string, std::optional<std::int64_t>> integers;
  std::map<std::string, std::string> texts;
  for (const char* name : {"kind", "condition_a", "condition_b", "quantity", "status", "message",
                           "shared"}) {
    // The bare lookup inserts an empty entry. These registered names tell the loop below how to
    // parse a column, and a text column the table lacks reads as an empty string.
    texts[name];
  }
  for (const char* name : {"replicates", "df", "mc_samples", "mc_failed"}) integers[name];
  for (std::size_t i = family; i < columns.size(); ++i) {
    const std::string& name = columns[i];
    if (texts.count(name) > 0) {
      texts[name] = cells[i];
      continue;
    }
    // Names registered in neither map are parsed as floats, which is how criterion, the estimates
    // and the p-values are read.
    const bool ok = integers.count(name) > 0 ? cell_int(cells[i], integers[name])
                                             : cell_float(cells[i], reals[name]);
    if (!ok) {
      error = "column '" + name + "': '" + cells[i] + "' is not a number";
      return false;
    }
  }
  row.kind = texts["kind"];
  row.condition_a = texts["condition_a"];
  row.condition_b = texts["condition_b"];
  row.quantity = texts["quantity"];
  row.status = texts["status"];
  row.message = texts["message"];
  row.shared = texts["shared"];
  row.criterion = reals["criterion"];
  // The lookup inserts an empty entry for a missing column, so an absent column and a cell without
  // a value both give NaN.
  const auto value = [&reals](const char* name) { return reals[name].value_or(NAN); };
  if (reals["difference"]) {
    Difference d;
    d.first = value("estimate_a");
    d.second = value("estimate_b");
    d.difference = value("difference");
    d.sd = value("sd");
    d.bounds = IntervalSet{value("lo95"), value("hi95"), value("lo90"), value("hi90")};
    d.p = static_cast<double>(value("p"));
    d.replicates = static_cast<int>(integers["replicates"].value_or(0));
    row.difference = d;
  }
  if (reals["p_holm"]) row.p_holm = static_cast<double>(*reals["p_holm"]);
  // Only completed tests are written with a statistic, so finding one justifies setting complete.
  if (reals["statistic"]) {
    JointTest j;
    j.complete = true;
    j.lesser_log_likelihood = value("log_likelihood_lesser");
    j.fuller_log_likelihood = value("log_likelihood_fuller");
    j.df = static_cast<int>(integers["df"].value_or(0));
    j.statistic = value("statistic");
    if (reals["p_chi_squared"]) j.p_chi_squared = static_cast<double>(*reals["p_chi_squared"]);
    if (reals["p_monte_carlo"]) {
      j.p_monte_carlo = static_cast<double>(*reals["p_monte_carlo"]);
      j.samples = static_cast<int>(integers["mc_samples"].value_or(0));
      j.failed = static_cast<int>(integers["mc_failed"].value_or(0));
    }
    row.joint = j;
  }
  // The row holds one criterion, so the vectors get one element and lesser_criterion stays 0.
  // Thresholds {0.2, 0.5} written with index 1 come back as {0.5} with index 0.
  if (reals["lesser_threshold"]) {
    LesserEstimate e;
    e.thresholds = {value("lesser_threshold")};
    e.slopes = {value("lesser_slope_at_threshold")};
    e.gradient = value("lesser_gradient");
    e.lapse = value("lesser_lapse");
    row.lesser = e;
  }
  return true;
}

}  // namespace quilmera
