// terminal_table_test.cpp -- the compact view's cells and the choice of columns by name.
#include "output/terminal_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quilmera;

namespace {

ResultRow ok_row() {
  ResultRow row;
  row.file = "data/observer_07_eccentricity_8deg.txt";
  row.status = RowStatus::ok;
  row.criterion = 0.625f;
  row.threshold = 0.106312f;
  RowSummary summary;
  summary.lo95 = 0.0979123f;
  summary.hi95 = 0.114049f;
  row.threshold_summary = summary;
  row.gradient = 9.75519f;
  row.deviance_p = 0.0581f;
  return row;
}

std::string text_of(const Cell& cell) { return cell.kind == Cell::Kind::text ? cell.text : ""; }

}  // namespace

// Each kind of row: an ok row with its numbers rounded to four digits and its interval, the
// Monte-Carlo p-value in place of the chi-squared one (and the misfit caution following
// it), every caution word, a row without estimates with its message and cautions in the
// threshold's place, cut to the room given, and a bootstrap that gave up.
TEST(compact_cells, shows_each_kind_of_row_in_short) {
  const std::vector<std::string>& columns = compact_columns();
  ASSERT_EQ(columns.size(), 6u);
  ResultRow row = ok_row();
  std::vector<Cell> cells = compact_cells(row, 60);
  ASSERT_EQ(cells.size(), columns.size());
  EXPECT_EQ(text_of(cells[0]), "ok");
  EXPECT_EQ(text_of(cells[1]), "0.625");
  EXPECT_EQ(text_of(cells[2]), "0.1063 [0.09791, 0.114]");
  EXPECT_EQ(text_of(cells[3]), "9.755");
  EXPECT_EQ(text_of(cells[4]), "0.058");
  EXPECT_EQ(text_of(cells[5]), "");

  row.deviance_p_mc = 0.0399f;
  row.caution_precision = true;
  row.criterion_replaced = true;
  cells = compact_cells(row, 60);
  EXPECT_EQ(text_of(cells[4]), "0.040");
  EXPECT_EQ(text_of(cells[5]), "crit,prec,misfit");
  row.deviance_p_mc = 0.0004f;
  EXPECT_EQ(text_of(compact_cells(row, 60)[4]), "<0.001");

  ResultRow no_line;
  no_line.status = RowStatus::no_line;
  no_line.message = "No line could be fitted to the data: no estimates!";
  no_line.criterion = 0.5f;
  no_line.caution_degenerate = true;
  no_line.caution_fit_inadequate = true;
  cells = compact_cells(no_line, 200);
  EXPECT_EQ(text_of(cells[0]), "no_line");
  EXPECT_EQ(text_of(cells[2]), no_line.message + " [degen,noconv]");
  EXPECT_EQ(text_of(cells[5]), "");
  cells = compact_cells(no_line, 20);
  EXPECT_EQ(text_of(cells[2]), "No line could be ...");
  EXPECT_EQ(text_of(cells[2]).size(), 20u);
  EXPECT_EQ(text_of(cells[5]), "");  // the cautions are in the message's cell, not again

  ResultRow gave_up = ok_row();
  gave_up.status = RowStatus::bootstrap_gave_up;
  gave_up.threshold_summary.reset();
  cells = compact_cells(gave_up, 60);
  EXPECT_EQ(text_of(cells[0]), "gave_up");
  EXPECT_EQ(text_of(cells[2]), "0.1063");
}

// A line of the view is the name column, each column at the widest of its least width,
// its name and its cell, two spaces between them, and the last cell as it is.
int line_length(int name_width, const std::vector<Cell>& cells) {
  const std::vector<int> widths = compact_widths();
  int line = name_width;
  for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
    line += 2 + std::max({widths[i], static_cast<int>(compact_columns()[i].size()),
                          static_cast<int>(text_of(cells[i]).size())});
  }
  return line + 2 + static_cast<int>(text_of(cells.back()).size());
}

// With the longest file name shown, usual numbers and up to three cautions, and for a
// row whose message runs to the end of the line, the view keeps within 100 columns.
TEST(compact_view, fits_a_terminal_of_a_hundred_columns) {
  const int room = compact_message_width({compact_file_width});
  ResultRow row = ok_row();
  row.threshold = -12.3456f;
  row.threshold_summary->lo95 = -14.5678f;
  row.threshold_summary->hi95 = -0.0123456f;
  row.gradient = -0.00123456f;
  row.deviance_p = 0.001f;
  row.caution_degenerate = row.caution_fit_inadequate = true;
  std::vector<Cell> cells = compact_cells(row, room);
  EXPECT_EQ(text_of(cells[2]), "-12.35 [-14.57, -0.01235]");
  EXPECT_EQ(text_of(cells[5]), "degen,noconv,misfit");
  EXPECT_LE(line_length(compact_file_width, cells), terminal_width);
  ResultRow error;
  error.status = RowStatus::error;
  error.message = std::string(300, 'x');
  cells = compact_cells(error, room);
  // name, status, criterion, then the message to the end of the line.
  const std::vector<int> widths = compact_widths();
  const int error_line = compact_file_width + 2 + widths[0] + 2 + widths[1] + 2 +
                         static_cast<int>(text_of(cells[2]).size());
  EXPECT_EQ(error_line, terminal_width);
  EXPECT_EQ(shortened_name("data/observer_07_eccentricity_8deg.txt", 16), "...city_8deg.txt");
  EXPECT_EQ(shortened_name("short.txt", 16), "short.txt");
}

// Four or five cautions on a row of the widest usual numbers: the words where they fit,
// otherwise their two-letter codes (as many as fit and "+N" for the rest), and the line
// within 100 columns, with the file name alone and with a sigmoid column beside it.
TEST(compact_view, every_caution_at_once_still_fits) {
  ResultRow row = ok_row();
  row.threshold = -12.3456f;
  row.threshold_summary->lo95 = -14.5678f;
  row.threshold_summary->hi95 = -0.0123456f;
  row.gradient = -0.00123456f;
  row.deviance_p = 0.001f;
  struct Case {
    std::vector<int> names;  // the widths of the name columns
    bool replaced, degenerate, inadequate, precision;  // and misfit, always
    std::string cautions;
  };
  const Case cases[] = {
      {{compact_file_width}, true, true, true, true, "cr,dg,nc,pr,mf"},
      {{compact_file_width}, false, true, true, true, "dg,nc,pr,mf"},
      {{compact_file_width}, true, false, true, true, "cr,nc,pr,mf"},
      {{compact_file_width, 8}, true, true, true, true, "cr,dg,+3"},
      {{compact_file_width, 8}, true, false, false, true, "cr,pr,mf"},
      {{compact_file_width}, true, false, false, true, "crit,prec,misfit"},
      {{6}, true, true, true, true, "crit,degen,noconv,prec,misfit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cautions);
    row.criterion_replaced = c.replaced;
    row.caution_degenerate = c.degenerate;
    row.caution_fit_inadequate = c.inadequate;
    row.caution_precision = c.precision;
    const std::vector<Cell> cells = compact_cells(row, compact_message_width(c.names));
    EXPECT_EQ(text_of(cells[5]), c.cautions);
    int names = 0;
    for (int width : c.names) names += width + 2;
    EXPECT_LE(line_length(names - 2, cells), terminal_width);
  }
}

TEST(select_columns, finds_names_in_order_and_refuses_unknown_or_repeated_ones) {
  const std::vector<std::string> all = {"observer", "file", "status", "threshold"};
  struct Case {
    std::vector<std::string> names;
    bool ok;
    std::vector<std::size_t> indices;
    std::string error;
  };
  const Case cases[] = {
      {{"threshold", "observer"}, true, {3, 0}, ""},
      {{"status"}, true, {2}, ""},
      {{"threshold", "slope"}, false, {}, "--columns: 'slope' is not a column"},
      {{"file", "file"}, false, {}, "--columns: 'file' given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    std::vector<std::size_t> indices;
    std::string error;
    EXPECT_EQ(select_columns(all, c.names, indices, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(indices, c.indices);
    } else {
      EXPECT_EQ(error.compare(0, c.error.size(), c.error), 0) << error;
    }
  }
}
