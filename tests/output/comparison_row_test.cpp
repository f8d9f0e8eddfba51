// comparison_row_test.cpp -- the comparisons table's cells: one per column for every kind
// of row, each value under its own column, empty cells where a kind has no value; and a
// row read back from its cells' text is the row written.
#include "output/comparison_row.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quilmera;

namespace {

// Looks a cell up by column name rather than by number, so the assertions hold if the columns are
// reordered. The family argument is the count of cells that stand before the fixed columns: with
// one family cell, the column at position 0 is cells[1]. The result refers into the caller's
// vector, which has to outlive it; the tests therefore keep each row's cells in a named variable.
const Cell& at(const std::vector<Cell>& cells, std::size_t family, const std::string& column) {
  const std::vector<std::string>& columns = comparison_columns();
  const auto found = std::find(columns.begin(), columns.end(), column);
  EXPECT_NE(found, columns.end()) << column;
  return cells[family + static_cast<std::size_t>(found - columns.begin())];
}

// One row of each kind, each with only its own kind's result set, so that the other kinds' columns
// can be checked for emptiness.
struct Rows {
  ComparisonRow difference, joint, lesser;
};

// Builds the fixture both tests share. The doubles in it, such as 0.03125 and -110.5, are exact in
// binary floating point, so they still compare equal after narrowing to float. Values that could
// be mistaken for each other differ, so a value under a wrong column shows up.
Rows rows() {
  Rows r;
  r.difference.family = {Cell::of_text("ann")};
  r.difference.kind = "difference";
  r.difference.condition_a = "far";
  r.difference.condition_b = "near";
  r.difference.criterion = 0.75f;
  r.difference.quantity = "threshold";
  Difference d;
  d.first = 2.5f;
  d.second = 2.0f;
  // Second minus first: 2.0 - 2.5 = -0.5.
  d.difference = -0.5f;
  d.sd = 0.25f;
  // In order: the low and high 95% bounds, then the low and high 90% bounds, as the lo95 to hi90
  // checks expect.
  d.bounds = IntervalSet{-1.0f, 0.125f, -0.875f, -0.0625f};
  d.p = 0.03125;
  d.replicates = 1000;
  r.difference.difference = d;
  r.difference.p_holm = 0.0625;

  r.joint.family = {Cell::of_text("ann")};
  r.joint.kind = "joint";
  r.joint.shared = "threshold";
  JointTest j;
  j.complete = true;
  j.lesser_log_likelihood = -110.5;
  // Twice the gain over the lesser fit, 2 * (-108.25 + 110.5), is the 4.5 given as the statistic.
  j.fuller_log_likelihood = -108.25;
  j.df = 1;
  j.statistic = 4.5;
  j.p_chi_squared = 0.03125;
  j.p_monte_carlo = 0.0390625;
  j.samples = 990;
  j.failed = 10;
  r.joint.joint = j;

  r.lesser.family = {Cell::of_text("ann")};
  r.lesser.kind = "lesser";
  r.lesser.condition_a = "near";
  r.lesser.criterion = 0.9f;
  LesserEstimate e;
  e.thresholds = {2.25f, 3.5f};
  e.slopes = {0.125f, 0.0625f};
  e.gradient = 0.75f;
  e.lapse = 0.01f;
  r.lesser.lesser = e;
  // Counts from zero: 1 picks threshold 3.5 and slope 0.0625, where 0 would pick 2.25 and 0.125.
  r.lesser.lesser_criterion = 1;
  return r;
}

}  // namespace

TEST(comparison_row, every_kind_fills_its_columns) {
  // Not const, because the joint row is turned into a failed one at the end.
  Rows r = rows();
  for (const ComparisonRow* row : {&r.difference, &r.joint, &r.lesser}) {
    EXPECT_EQ(comparison_cells(*row).size(), 1 + comparison_columns().size()) << row->kind;
  }
  const std::vector<Cell> a = comparison_cells(r.difference);
  EXPECT_EQ(a[0].text, "ann");
  EXPECT_EQ(at(a, 1, "kind").text, "difference");
  EXPECT_EQ(at(a, 1, "condition_b").text, "near");
  EXPECT_EQ(at(a, 1, "estimate_a").real, 2.5f);
  EXPECT_EQ(at(a, 1, "difference").real, -0.5f);
  EXPECT_EQ(at(a, 1, "lo95").real, -1.0f);
  EXPECT_EQ(at(a, 1, "hi95").real, 0.125f);
  EXPECT_EQ(at(a, 1, "lo90").real, -0.875f);
  EXPECT_EQ(at(a, 1, "hi90").real, -0.0625f);
  EXPECT_EQ(at(a, 1, "p").real, 0.03125f);
  EXPECT_EQ(at(a, 1, "p_holm").real, 0.0625f);
  EXPECT_EQ(at(a, 1, "replicates").integer, 1000);
  // These columns belong to the joint and lesser kinds; the cell must be of the empty kind, not a
  // zero.
  EXPECT_EQ(at(a, 1, "statistic").kind, Cell::Kind::empty);
  EXPECT_EQ(at(a, 1, "lesser_threshold").kind, Cell::Kind::empty);

  const std::vector<Cell> b = comparison_cells(r.joint);
  EXPECT_EQ(at(b, 1, "condition_a").kind, Cell::Kind::empty);
  EXPECT_EQ(at(b, 1, "criterion").kind, Cell::Kind::empty);
  EXPECT_EQ(at(b, 1, "difference").kind, Cell::Kind::empty);
  EXPECT_EQ(at(b, 1, "shared").text, "threshold");
  EXPECT_EQ(at(b, 1, "log_likelihood_lesser").real, -110.5f);
  EXPECT_EQ(at(b, 1, "log_likelihood_fuller").real, -108.25f);
  EXPECT_EQ(at(b, 1, "df").integer, 1);
  EXPECT_EQ(at(b, 1, "statistic").real, 4.5f);
  EXPECT_EQ(at(b, 1, "p_monte_carlo").real, 0.0390625f);
  EXPECT_EQ(at(b, 1, "mc_samples").integer, 990);
  EXPECT_EQ(at(b, 1, "mc_failed").integer, 10);

  const std::vector<Cell> c = comparison_cells(r.lesser);
  // 0.9 has no exact binary form, but the row holds it as a float already, so exact comparison
  // with 0.9f is right.
  EXPECT_EQ(at(c, 1, "criterion").real, 0.9f);
  EXPECT_EQ(at(c, 1, "lesser_threshold").real, 3.5f);  // the row's criterion, the second
  EXPECT_EQ(at(c, 1, "lesser_slope_at_threshold").real, 0.0625f);
  EXPECT_EQ(at(c, 1, "lesser_gradient").real, 0.75f);
  EXPECT_EQ(at(c, 1, "lesser_lapse").real, 0.01f);
  EXPECT_EQ(at(c, 1, "p").kind, Cell::Kind::empty);

  // A joint test that failed leaves its numbers empty, its message in place.
  r.joint.joint->complete = false;
  // The stored statistic is still 4.5 here, so its empty cell below shows that the number is held
  // back, not that there was none.
  r.joint.status = "failed";
  r.joint.message = "the fit of near has no maximum: no joint fit";
  const std::vector<Cell> f = comparison_cells(r.joint);
  EXPECT_EQ(at(f, 1, "status").text, "failed");
  EXPECT_EQ(at(f, 1, "statistic").kind, Cell::Kind::empty);
  EXPECT_EQ(at(f, 1, "message").text, r.joint.message);
}

// Written as text and read back, each row gives the same cells; a cell that is no number
// and a table without kind are refused.
TEST(comparison_row, read_back_gives_the_same_cells) {
  // A heading for the single family cell comes first, so that headings and cell texts line up
  // index by index.
  std::vector<std::string> columns = {"observer"};
  columns.insert(columns.end(), comparison_columns().begin(), comparison_columns().end());
  const Rows r = rows();
  for (const ComparisonRow* row : {&r.difference, &r.joint, &r.lesser}) {
    const std::vector<Cell> cells = comparison_cells(*row);
    std::vector<std::string> text;
    for (const Cell& cell : cells) text.push_back(plain_text(cell));
    // A fresh row for each kind, so nothing read for the previous one can fill a gap.
    ComparisonRow back;
    std::string error;
    ASSERT_TRUE(read_comparison_row(columns, text, back, error)) << error;
    std::vector<std::string> again;
    // Compared as text, since text is all that the reader was given.
    for (const Cell& cell : comparison_cells(back)) again.push_back(plain_text(cell));
    EXPECT_EQ(again, text) << row->kind;
  }
  std::vector<std::string> text;
  for (const Cell& cell : comparison_cells(r.difference)) text.push_back(plain_text(cell));
  ComparisonRow back;
  std::string error;
  // The index found among the headings also serves for the texts, as both begin with the family
  // entry.
  text[static_cast<std::size_t>(std::find(columns.begin(), columns.end(), "difference") -
                                columns.begin())] = "x1";
  EXPECT_FALSE(read_comparison_row(columns, text, back, error));
  // The message has to name the offending column, in quotes.
  EXPECT_NE(error.find("'difference'"), std::string::npos) << error;
  columns[1] = "sort";
  EXPECT_FALSE(read_comparison_row(columns, text, back, error));
  text.pop_back();
  columns[1] = "kind";
  EXPECT_FALSE(read_comparison_row(columns, text, back, error));
}
