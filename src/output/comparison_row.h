// comparison_row.h -- the rows of the comparisons table (--comparisons), one kind a row:
//   difference  one estimate of one pair of conditions at one criterion: the two
//               estimates, the difference (second minus first), its bootstrap SD, its 95%
//               and 90% percentile bounds from the pairwise differences of the two
//               conditions' replicates, the two-sided bootstrap p-value and its Holm
//               adjustment over the family's pairs (same criterion and quantity);
//   joint       the likelihood-ratio test of a family's lesser model (the shared
//               parameters common to every condition) against the fuller one (every
//               parameter free): both log-likelihoods, the difference in free parameters,
//               the statistic, its chi-squared and Monte-Carlo p-values;
//   lesser      one condition's estimates under the lesser model, at one criterion.
// A row whose comparison could not be made has a status other than ok and a message; the
// cells it has no value for are empty. The family's columns (the other --by columns) come
// first.
#ifndef QUILMERA_OUTPUT_COMPARISON_ROW_H
#define QUILMERA_OUTPUT_COMPARISON_ROW_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/compare.h"
#include "output/row_writer.h"

namespace quilmera {

struct ComparisonRow {
  std::vector<Cell> family;      // the family's values, in the order of their columns
  std::string kind;              // difference, joint or lesser
  std::string condition_a;       // the first condition (lesser: the condition)
  std::string condition_b;       // the second (difference only)
  std::optional<float> criterion;
  std::string quantity;          // difference: threshold, gradient or slope_at_threshold
  std::string status = "ok";     // ok, failed, one_condition
  std::string message;
  std::optional<Difference> difference;
  std::optional<double> p_holm;
  std::string shared;            // joint: the shared parameters, e.g. "threshold,gradient"
  std::optional<JointTest> joint;
  std::optional<LesserEstimate> lesser;  // lesser: the condition's estimates
  std::size_t lesser_criterion = 0;      // lesser: which of its criteria is the row's
};

// The column names after the family's, in order.
const std::vector<std::string>& comparison_columns();

// The row's cells: its family's, then one per comparison_columns() entry.
std::vector<Cell> comparison_cells(const ComparisonRow& row);

// A row of a comparisons table read back from the text of its cells (CSV, unescaped):
// columns names the table's columns, those before "kind" being the family's (read as
// text into row.family); the others by name, any order, unknown ones skipped. The numbers
// come back as the floats the table holds (a p-value rounded to float). False with error
// set (naming the column and the value) for a cell that is not its column's kind of
// value, a row of another length, or a table without the column kind.
bool read_comparison_row(const std::vector<std::string>& columns,
                         const std::vector<std::string>& cells, ComparisonRow& row,
                         std::string& error);

}  // namespace quilmera

#endif  // QUILMERA_OUTPUT_COMPARISON_ROW_H
