// comparison_row.cpp -- the comparisons table's columns and cells.
#include "output/comparison_row.h"

#include <cmath>

namespace quilmera {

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

Cell real(double value) {
  return std::isnan(value) ? Cell::none() : Cell::of_float(static_cast<float>(value));
}

Cell real(const std::optional<double>& value) { return value ? real(*value) : Cell::none(); }

Cell text(const std::string& value) { return value.empty() ? Cell::none() : Cell::of_text(value); }

}  // namespace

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
    cells.insert(cells.end(), 11, Cell::none());
  }
  cells.push_back(text(row.shared));
  if (row.joint && row.joint->complete) {
    const JointTest& j = *row.joint;
    cells.push_back(real(j.lesser_log_likelihood));
    cells.push_back(real(j.fuller_log_likelihood));
    cells.push_back(Cell::of_int(static_cast<std::int64_t>(j.df)));
    cells.push_back(real(j.statistic));
    cells.push_back(real(j.p_chi_squared));
    cells.push_back(real(j.p_monte_carlo));
    cells.push_back(j.p_monte_carlo ? Cell::of_int(static_cast<std::int64_t>(j.samples))
                                    : Cell::none());
    cells.push_back(j.p_monte_carlo ? Cell::of_int(static_cast<std::int64_t>(j.failed))
                                    : Cell::none());
  } else {
    cells.insert(cells.end(), 8, Cell::none());
  }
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

}  // namespace quilmera
