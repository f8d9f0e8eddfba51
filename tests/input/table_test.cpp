// table_test.cpp -- the tidy-table reader: CSV as RFC 4180 writes it, the conversions of
// its cells, the groups and pooled levels it builds, and every way a table is refused.
#include "input/table.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/float_bits.h"

using namespace quilmera;

namespace {

TableRead read_text(const std::string& text, const TableLayout& layout,
                    const std::string& name = "t.csv") {
  std::FILE* in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  TableRead read = read_table_stream(in, name, layout);
  std::fclose(in);
  return read;
}

TableLayout per_trial(std::vector<std::string> by = {}) {
  TableLayout layout;
  layout.x = "x";
  layout.response = "r";
  layout.by = std::move(by);
  return layout;
}

TableLayout per_level(std::vector<std::string> by = {}) {
  TableLayout layout;
  layout.x = "x";
  layout.trials = "n";
  layout.positive = "k";
  layout.by = std::move(by);
  return layout;
}

// The levels of a group as "level:trials/positive ..." with levels in %.9g.
std::string levels_of(const TableGroup& group) {
  std::string text;
  for (const TableLevel& level : group.levels) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "%s%.9g:%lld/%lld", text.empty() ? "" : " ",
                  static_cast<double>(level.level), static_cast<long long>(level.trials),
                  static_cast<long long>(level.positive));
    text += entry;
  }
  return text;
}

}  // namespace

TEST(table_cells, convert_as_the_data_file_reads_and_refuse_the_rest) {
  struct Case {
    const char* cell;
    bool decimal_comma;
    bool ok;
    float value;
    const char* problem;
  };
  const Case levels[] = {
      {"0.1", false, true, 0.1f, ""},
      {" 0.10 ", false, true, 0.1f, ""},
      {"1e-1", false, true, 0.1f, ""},
      {"+.1", false, true, 0.1f, ""},
      {"0x1.99999ap-4", false, true, 0.1f, ""},
      {"-0", false, true, 0.0f, ""},  // -0 is 0, so it pools with 0
      {"2.5", false, true, 2.5f, ""},
      {"0,1", true, true, 0.1f, ""},
      {"-1,25", true, true, -1.25f, ""},
      {"3", true, true, 3.0f, ""},
      {"0.1", true, false, 0, "a point in a number with a decimal comma"},
      {"1,5,0", true, false, 0, "not a number"},
      {"0,1", false, false, 0, "not a number"},
      {"1.5abc", false, false, 0, "not a number"},
      {"abc", false, false, 0, "not a number"},
      {"1 2", false, false, 0, "not a number"},
      {"", false, false, 0, "not a number"},
      {"inf", false, false, 0, "not a finite number"},
      {"nan", false, false, 0, "not a finite number"},
      {"1e39", false, false, 0, "not a finite number"},
  };
  for (const Case& c : levels) {
    SCOPED_TRACE(c.cell);
    float value = -7.0f;
    std::string problem;
    ASSERT_EQ(table_level(c.cell, c.decimal_comma, value, problem), c.ok);
    if (c.ok) {
      EXPECT_TRUE(same_float(value, c.value)) << value;
    } else {
      EXPECT_EQ(problem, c.problem);
    }
  }

  const std::pair<const char*, int> responses[] = {
      {"1", 1},    {"0", 0},     {"true", 1},  {"FALSE", 0}, {" Yes ", 1}, {"nO", 0},
      {"2", -1},   {"y", -1},    {"", -1},     {"t", -1},
      // Numbers equal to 1 or 0, as a spreadsheet's number column writes them.
      {"1.0", 1},  {"0.0", 0},   {" 1.00 ", 1}, {"-0", 0},   {"1e0", 1},   {"0.5", -1},
      {"1.0x", -1}, {"nan", -1}, {"2.0", -1},
  };
  for (const auto& c : responses) {
    SCOPED_TRACE(c.first);
    bool positive = false;
    std::string problem;
    ASSERT_EQ(table_response(c.first, positive, problem), c.second >= 0);
    if (c.second >= 0) {
      EXPECT_EQ(positive, c.second == 1);
    } else {
      EXPECT_EQ(problem, "not a response (1/0, true/false, yes/no)");
    }
  }

  struct CountCase {
    const char* cell;
    bool decimal_comma;
    long long value;  // -1: refused with problem
    const char* problem;
  };
  const CountCase counts[] = {
      {"40", false, 40, ""},
      {" +7 ", false, 7, ""},
      {"0", false, 0, ""},
      {"20.0", false, 20, ""},  // as pandas writes an integer column with gaps
      {"20,00", true, 20, ""},
      {"2147483647", false, 2147483647, ""},
      {"-0", false, 0, ""},
      {"-3", false, -1, "a negative count"},
      {"2.5", false, -1, "a fractional count"},
      {"2,5", true, -1, "a fractional count"},
      {"2147483648", false, -1, "a count above 2147483647"},
      {"1e3", false, -1, "not a whole number"},
      {"x", false, -1, "not a whole number"},
      {".", false, -1, "not a whole number"},
  };
  for (const CountCase& c : counts) {
    SCOPED_TRACE(c.cell);
    std::int64_t value = -9;
    std::string problem;
    ASSERT_EQ(table_count(c.cell, c.decimal_comma, value, problem), c.value >= 0);
    if (c.value >= 0) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(problem, c.problem);
    }
  }

  EXPECT_TRUE(table_cell_missing(""));
  EXPECT_TRUE(table_cell_missing("  "));
  EXPECT_TRUE(table_cell_missing("NA"));
  EXPECT_TRUE(table_cell_missing(" NA "));
  EXPECT_FALSE(table_cell_missing("na"));
  EXPECT_FALSE(table_cell_missing("0"));
}

TEST(read_table, pools_levels_sorts_them_and_keeps_groups_in_order_of_first_row) {
  // Unused columns, levels in several spellings of one float, groups interleaved.
  const std::string text =
      "trial,obs,x,cond,r,rt\n"
      "1,B,2,hi,1,0.5\n"
      "2,A,0.10,lo,0,0.4\n"
      "3,B,1,hi,yes,0.3\n"
      "4,A,1e-1,lo,TRUE,0.6\n"
      "5,A,.1,hi,0,0.6\n"
      "6,B,2.000,hi,no,0.2\n"
      "7,A,-0,lo,1,0.2\n"
      "8,A,0,lo,0,0.2\n";
  const TableRead read = read_text(text, per_trial({"obs", "cond"}));
  ASSERT_EQ(read.problem, TableProblem::none) << read.message;
  EXPECT_EQ(read.rows, 8);
  EXPECT_EQ(read.columns, (std::vector<std::string>{"trial", "obs", "x", "cond", "r", "rt"}));
  ASSERT_EQ(read.groups.size(), 3u);
  EXPECT_EQ(read.groups[0].values, (std::vector<std::string>{"B", "hi"}));
  EXPECT_EQ(levels_of(read.groups[0]), "1:1/1 2:2/1");
  EXPECT_EQ(read.groups[1].values, (std::vector<std::string>{"A", "lo"}));
  EXPECT_EQ(levels_of(read.groups[1]), "0:2/1 0.100000001:2/1");
  EXPECT_EQ(read.groups[2].values, (std::vector<std::string>{"A", "hi"}));
  EXPECT_EQ(levels_of(read.groups[2]), "0.100000001:1/0");
  // Each group knows the data row that made it.
  EXPECT_EQ(read.groups[0].first_row, 0);
  EXPECT_EQ(read.groups[1].first_row, 1);
  EXPECT_EQ(read.groups[2].first_row, 4);

  // Per level: rows at one level pooled; no grouping columns give one group.
  const TableRead levels =
      read_text("x,n,k\n3,10,4\n1,5,0\n3,10,6\n", per_level());
  ASSERT_EQ(levels.problem, TableProblem::none) << levels.message;
  ASSERT_EQ(levels.groups.size(), 1u);
  EXPECT_TRUE(levels.groups[0].values.empty());
  EXPECT_EQ(levels_of(levels.groups[0]), "1:5/0 3:20/10");
  EXPECT_EQ(levels.groups[0].first_row, -1);  // there before any row

  // A header alone: the one group, without levels; with grouping columns, no group.
  EXPECT_EQ(read_text("x,n,k\n", per_level()).groups.size(), 1u);
  EXPECT_EQ(read_text("x,n,k,g\n", per_level({"g"})).groups.size(), 0u);
}

TEST(read_table, reads_csv_as_rfc_4180_writes_it) {
  struct Case {
    const char* what;
    std::string text;
    char delimiter;
    bool decimal_comma;
    std::vector<std::string> values;  // of the groups, in order
    std::string levels;               // of the first group
  };
  const Case cases[] = {
      {"quoted commas, quotes and line ends in a grouping value",
       "g,x,r\n\"a, \"\"b\"\"\nc\",1,1\n\"a, \"\"b\"\"\nc\",2,0\nplain,1,0\n", ',', false,
       {"a, \"b\"\nc", "plain"}, "1:1/1 2:1/0"},
      {"CRLF line ends and a byte-order mark",
       "\xEF\xBB\xBFg,x,r\r\nA,1,1\r\nA,1,0\r\n", ',', false, {"A"}, "1:2/1"},
      {"no line end after the last row", "g,x,r\nA,1,1\nA,3,1", ',', false, {"A"},
       "1:1/1 3:1/1"},
      {"blank lines and rows of empty cells are no rows", "g,x,r\n\nA,1,1\n,,\n\nA,1,1\n", ',',
       false, {"A"}, "1:2/2"},
      {"blanks belong to a grouping value, not to numbers", "g,x,r\n A , 1 , 1 \nA,1,0\n", ',',
       false, {" A ", "A"}, "1:1/1"},
      {"quoted numbers", "g,x,r\n\"A\",\"1.5\",\"1\"\n", ',', false, {"A"}, "1.5:1/1"},
      {"semicolons and decimal commas", "g;x;r\nA;0,5;1\nA;\"0,50\";0\nB;1,25;1\n", ';', true,
       {"A", "B"}, "0.5:2/1"},
      {"tabs", "g\tx\tr\nA\t2\t1\nA\t1\t0\n", '\t', false, {"A"}, "1:1/0 2:1/1"},
      {"decimal commas quoted in a comma-delimited table", "g,x,r\nA,\"0,5\",1\n", ',', true,
       {"A"}, "0.5:1/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableLayout layout = per_trial({"g"});
    layout.delimiter = c.delimiter;
    layout.decimal_comma = c.decimal_comma;
    const TableRead read = read_text(c.text, layout);
    ASSERT_EQ(read.problem, TableProblem::none) << read.message;
    std::vector<std::string> values;
    for (const TableGroup& group : read.groups) values.push_back(group.values.at(0));
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(levels_of(read.groups.at(0)), c.levels);
  }
  // The byte-order mark is no part of the first column's name.
  const TableRead marked = read_text("\xEF\xBB\xBFx,r\n1,1\n", per_trial());
  ASSERT_EQ(marked.problem, TableProblem::none) << marked.message;
  EXPECT_EQ(marked.columns.at(0), "x");
}

TEST(read_table, names_the_file_line_column_and_value_of_what_it_refuses) {
  struct Case {
    std::string text;
    bool per_trial;
    TableProblem problem;
    const char* message;
  };
  const Case cases[] = {
      {"g,x,r\nA,1,1\nA,abc,1\n", true, TableProblem::bad_input,
       "t.csv:3: column 'x': not a number: 'abc'"},
      {"g,x,r\nA,1,maybe\n", true, TableProblem::bad_input,
       "t.csv:2: column 'r': not a response (1/0, true/false, yes/no): 'maybe'"},
      {"g,x,n,k\nA,1,-4,1\n", false, TableProblem::bad_input,
       "t.csv:2: column 'n': a negative count: '-4'"},
      {"g,x,n,k\nA,1,4,1.5\n", false, TableProblem::bad_input,
       "t.csv:2: column 'k': a fractional count: '1.5'"},
      {"g,x,r\nA,1,1\nA,,1\n", true, TableProblem::bad_input,
       "t.csv:3: column 'x': missing value: ''"},
      {"g,x,r\nNA,1,1\n", true, TableProblem::bad_input,
       "t.csv:2: column 'g': missing value: 'NA'"},
      {"g,x,r\nA,inf,1\n", true, TableProblem::bad_input,
       "t.csv:2: column 'x': not a finite number: 'inf'"},
      // The line is the one the record starts on, after quoted line ends and blank lines.
      {"g,x,r\n\"two\nlines\",1,1\n\n\"x\ny\",oops,1\n", true, TableProblem::bad_input,
       "t.csv:5: column 'x': not a number: 'oops'"},
      {"g,x,r\r\nA,1,1\r\nA,1\r\n", true, TableProblem::bad_input,
       "t.csv:3: 2 fields where the header has 3"},
      {"g,x,r\nA,1,1,\n", true, TableProblem::bad_input,
       "t.csv:2: 4 fields where the header has 3"},
      {"g,x,r\nA\"b,1,1\n", true, TableProblem::bad_input,
       "t.csv:2: malformed CSV: a quote inside an unquoted field, or text after a closing "
       "quote"},
      {"g,x,r\n\"A\"b,1,1\n", true, TableProblem::bad_input,
       "t.csv:2: malformed CSV: a quote inside an unquoted field, or text after a closing "
       "quote"},
      {"g,x,r\nA,1,1\n\"open,1,1\n", true, TableProblem::bad_input,
       "t.csv:3: a quoted field is not closed at the end of the file"},
      {"", true, TableProblem::bad_input, "t.csv: no header line with column names"},
      {"g,level,r\nA,1,1\n", true, TableProblem::usage,
       "t.csv: no column 'x'; the columns are 'g', 'level', 'r'"},
      {"g,x,x,r\nA,1,1,1\n", true, TableProblem::usage,
       "t.csv: column 'x' appears more than once in the header"},
      // Control characters in a value are shown as escapes: the message is one line.
      {"g,x,r\nA,\"1\n\x1b[2J\",1\n", true, TableProblem::bad_input,
       "t.csv:2: column 'x': not a number: '1\\x0a\\x1b[2J'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TableRead read = read_text(c.text, c.per_trial ? per_trial({"g"}) : per_level({"g"}));
    EXPECT_EQ(read.problem, c.problem);
    EXPECT_EQ(read.message, c.message);
    EXPECT_TRUE(read.groups.empty() || read.problem == TableProblem::none);
    // The same text from memory is refused alike.
    const TableRead text = read_table_text(c.text, "t.csv",
                                           c.per_trial ? per_trial({"g"}) : per_level({"g"}));
    EXPECT_EQ(text.problem, c.problem);
    EXPECT_EQ(text.message, c.message);
  }
  // A bad cell or record names its data row (blank lines not counted) and the message's
  // text after the location; other problems name none.
  struct Located {
    std::string text;
    std::int64_t row;
    const char* detail;
  };
  const Located located[] = {
      {"g,x,r\nA,1,1\n\n\"q\nq\",1,1\nA,abc,1\n", 2, "column 'x': not a number: 'abc'"},
      {"g,x,r\nA,1,1\nA,1\n", 1, "2 fields where the header has 3"},
      {"g,x,r\nA,,1\n", 0, "column 'x': missing value: ''"},
      {"g,x,r\nA,1,1\n\"open,1,1\n", -1, "a quoted field is not closed at the end of the file"},
      {"g,level,r\nA,1,1\n", -1, ""},
  };
  for (const Located& c : located) {
    SCOPED_TRACE(c.text);
    const TableRead read = read_table_text(c.text, "t.csv", per_trial({"g"}));
    EXPECT_NE(read.problem, TableProblem::none);
    EXPECT_EQ(read.problem_row, c.row);
    EXPECT_EQ(read.problem_detail, c.detail);
  }
  const TableRead missing = read_table_file("/nonexistent/t.csv", per_trial());
  EXPECT_EQ(missing.problem, TableProblem::open_failed);
  EXPECT_EQ(missing.message, "cannot open /nonexistent/t.csv: No such file or directory");
}

TEST(read_table, skip_missing_drops_rows_with_missing_cells_and_counts_them_per_group) {
  TableLayout layout = per_level({"g"});
  layout.skip_missing = true;
  const std::string text =
      "g,x,n,k,note\n"
      "A,1,10,3,\n"     // an empty unused cell: kept
      "A,NA,10,3,x\n"   // dropped from A
      "B,2,,1,x\n"      // dropped from B, which has no other row
      "A,2,10,9,x\n"
      ",2,10,9,x\n"     // a missing grouping value: dropped, in no group
      "NA,2,10,9,x\n"   // the same
      "A,3, NA ,9,x\n"; // dropped from A
  const TableRead read = read_text(text, layout);
  ASSERT_EQ(read.problem, TableProblem::none) << read.message;
  ASSERT_EQ(read.groups.size(), 2u);
  EXPECT_EQ(read.rows_without_group, 2);
  EXPECT_EQ(read.groups[0].values.at(0), "A");
  EXPECT_EQ(read.groups[0].dropped, 2);
  EXPECT_EQ(levels_of(read.groups[0]), "1:10/3 2:10/9");
  EXPECT_EQ(read.groups[1].values.at(0), "B");
  EXPECT_EQ(read.groups[1].dropped, 1);
  EXPECT_TRUE(read.groups[1].levels.empty());
  // Other bad values still stop the run.
  const TableRead bad = read_text("g,x,n,k\nA,NA,1,1\nA,1,x,1\n", layout);
  EXPECT_EQ(bad.problem, TableProblem::bad_input);
  EXPECT_EQ(bad.message, "t.csv:3: column 'n': not a whole number: 'x'");
}

TEST(level_pool, pools_entries_at_one_float_level_and_sorts_the_levels) {
  LevelPool pool;
  // 0.1 as a double and as the float nearest it are one level; -0 is 0.
  const float entries[][3] = {{3.0f, 10, 4}, {0.1f, 5, 1}, {-0.0f, 2, 0}, {3.0f, 0, 0},
                              {static_cast<float>(0.1), 5, 4}, {0.0f, 3, 3}, {-2.5f, 1, 1}};
  for (const auto& e : entries) {
    pool.add(e[0], static_cast<std::int64_t>(e[1]), static_cast<std::int64_t>(e[2]));
  }
  TableGroup group;
  group.levels = pool.sorted_levels();
  EXPECT_EQ(levels_of(group), "-2.5:1/1 0:5/3 0.100000001:10/5 3:10/4");
  EXPECT_FALSE(std::signbit(group.levels[1].level));
  // The pooled group as a data set; none left, or too many for the limit, is refused.
  const DataFile data = table_data_file(group, 0.5f);
  ASSERT_EQ(data.status, ReadStatus::ok);
  EXPECT_EQ(data.table.count, 4);
  EXPECT_EQ(data.table.trials[2], 10);
  EXPECT_EQ(table_data_file(TableGroup(), 0.5f).status, ReadStatus::too_few_levels);
  EXPECT_EQ(table_data_file(group, 0.5f, 3).status, ReadStatus::too_many_levels);
}

TEST(read_table, reads_a_table_larger_than_its_chunks) {
  // Rows across many 64 KiB chunks, a quoted value with line ends among them: the counts
  // and the line numbers stay right.
  std::string text = "g,x,r\n";
  for (int i = 0; i < 40000; ++i) {
    text += i == 20000 ? "\"multi\nline\"," : "A,";
    text += std::to_string(i % 7) + "," + (i % 3 == 0 ? "1" : "0") + "\n";
  }
  text += "A,bad,1\n";
  const TableRead read = read_text(text, per_trial());
  EXPECT_EQ(read.message, "t.csv:40003: column 'x': not a number: 'bad'");
  text.resize(text.size() - std::strlen("A,bad,1\n"));
  const TableRead good = read_text(text, per_trial({"g"}));
  ASSERT_EQ(good.problem, TableProblem::none) << good.message;
  ASSERT_EQ(good.groups.size(), 2u);
  std::int64_t trials = 0;
  for (const TableLevel& level : good.groups[0].levels) trials += level.trials;
  EXPECT_EQ(trials, 39999);
  EXPECT_EQ(good.groups[0].levels.size(), 7u);
}

// A table held in memory as columns of cells pools exactly as its CSV text does, records
// the row each group starts on (from 0), and names the data row of a refused cell (from 1).
TEST(read_table_cells, pools_as_the_csv_text_and_names_the_row) {
  const std::vector<std::string> header = {"obs", "x", "r"};
  const std::vector<std::vector<std::string>> columns = {
      {"b", "a", "b", "a", "b", "", "a"},
      {"2.5", "1", "0.1", "1.0", "0.10", "3", "-0"},
      {"1", "yes", "0", "FALSE", "true", "1", "0"}};
  std::string text = "obs,x,r\n";
  for (std::size_t r = 0; r < columns[0].size(); ++r) {
    text += columns[0][r] + "," + columns[1][r] + "," + columns[2][r] + "\n";
  }
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skip_missing" : "missing refused");
    TableLayout layout = per_trial({"obs"});
    layout.skip_missing = skip;
    const TableRead from_text = read_text(text, layout);
    const TableRead from_cells = read_table_cells(header, columns, "data", layout);
    ASSERT_EQ(from_cells.problem, from_text.problem);
    if (!skip) {
      EXPECT_EQ(from_text.message, "t.csv:7: column 'obs': missing value: ''");
      EXPECT_EQ(from_cells.message, "data, row 6: column 'obs': missing value: ''");
      EXPECT_TRUE(from_cells.groups.empty());
      continue;
    }
    // The row without a grouping value belongs to no group.
    EXPECT_EQ(from_cells.rows, 7);
    EXPECT_EQ(from_cells.rows_without_group, 1);
    EXPECT_EQ(from_text.rows_without_group, 1);
    ASSERT_EQ(from_cells.groups.size(), 2u);
    ASSERT_EQ(from_text.groups.size(), 2u);
    const std::int64_t first_rows[] = {0, 1};
    for (std::size_t g = 0; g < 2; ++g) {
      EXPECT_EQ(from_cells.groups[g].values, from_text.groups[g].values);
      EXPECT_EQ(levels_of(from_cells.groups[g]), levels_of(from_text.groups[g]));
      EXPECT_EQ(from_cells.groups[g].dropped, from_text.groups[g].dropped);
      EXPECT_EQ(from_cells.groups[g].first_row, first_rows[g]);
      EXPECT_EQ(from_text.groups[g].first_row, first_rows[g]);
    }
    EXPECT_EQ(levels_of(from_cells.groups[0]), "0.100000001:2/1 2.5:1/1");
    EXPECT_EQ(levels_of(from_cells.groups[1]), "0:1/0 1:2/1");
  }
  // A column the layout does not use may be left empty.
  const TableRead unused = read_table_cells({"note", "x", "r"}, {{}, {"1", "2"}, {"1", "0"}},
                                            "data", per_trial());
  ASSERT_EQ(unused.problem, TableProblem::none) << unused.message;
  EXPECT_EQ(levels_of(unused.groups.at(0)), "1:1/1 2:1/0");
  // A bad cell, a column that is not there, columns of unequal length.
  const TableRead bad = read_table_cells({"x", "r"}, {{"1", "2"}, {"1", "maybe"}}, "data",
                                         per_trial());
  EXPECT_EQ(bad.problem, TableProblem::bad_input);
  EXPECT_EQ(bad.message,
            "data, row 2: column 'r': not a response (1/0, true/false, yes/no): 'maybe'");
  const TableRead absent = read_table_cells({"x", "r"}, {{"1"}, {"1"}}, "data", per_trial({"obs"}));
  EXPECT_EQ(absent.problem, TableProblem::usage);
  EXPECT_EQ(absent.message, "data: no column 'obs'; the columns are 'x', 'r'");
  const TableRead ragged = read_table_cells({"x", "r"}, {{"1", "2"}, {"1"}}, "data", per_trial());
  EXPECT_EQ(ragged.problem, TableProblem::usage);
  EXPECT_EQ(ragged.message, "data: the columns are not all of one length");
}

namespace {

std::string read_summary(const TableRead& read) {
  std::string text = "problem " + std::to_string(static_cast<int>(read.problem)) + " '" +
                     read.message + "' row " + std::to_string(read.problem_row) + " '" +
                     read.problem_detail + "' rows " + std::to_string(read.rows) + " without " +
                     std::to_string(read.rows_without_group) + "\n";
  for (const std::string& column : read.columns) text += column + "|";
  text += "\n";
  for (const TableGroup& group : read.groups) {
    for (const std::string& value : group.values) text += value + "|";
    text += " first " + std::to_string(group.first_row) + " dropped " +
            std::to_string(group.dropped) + ": " + levels_of(group) + "\n";
  }
  return text;
}

TableRead read_chunks(const std::string& text, const TableLayout& layout, int threads,
                      std::size_t chunk_bytes) {
  std::FILE* in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  TableRead read = read_table_chunked(in, "t.csv", layout, threads, chunk_bytes);
  std::fclose(in);
  return read;
}

}  // namespace

// The text read in blocks of every size, each cut at its last line end outside quotes (so
// that the cuts come after lines with quoted line ends, doubled quotes and delimiters in
// them, lone carriage returns, CRLF and blank lines, and the byte-order mark is read in
// pieces), the chunks parsed on 1 or 4 threads: the groups, their order, counts, first rows
// and dropped rows, and every problem with its line and row, are those of the text read
// as one chunk.
TEST(read_table, chunks_of_every_size_on_any_threads_read_as_one) {
  std::string good = "\xEF\xBB\xBF" "g,\"x\",r,note\r\n";
  for (int i = 0; i < 120; ++i) {
    const std::string group = i % 5 == 0 ? "\"B,\"\"b\"\"\nnext\"" : (i % 3 == 0 ? "A" : "C");
    const std::string note = i % 4 == 0 ? "\"a\r\nb\"\"\"" : (i % 7 == 0 ? "" : "n");
    good += group + "," + std::to_string(i % 6) + ".5," + (i % 2 == 0 ? "1" : "no") + "," +
            note + (i % 9 == 0 ? "\r" : (i % 11 == 0 ? "\r\n\r\n" : "\n"));
    if (i % 13 == 0) good += "\n\n";
    if (i == 60) good += "NA,1,1,n\n,2,0,n\nA,,1,n\n";
  }
  struct Variant {
    std::string text;
    bool skip_missing;
  };
  const Variant variants[] = {
      {good, true},
      // A bad cell far into the table, and a second one later: the first is reported.
      {good + "A,bad,1,n\nA,worse,1,n\n" + good.substr(good.find('\n') + 1), true},
      // A missing cell without --skip-missing, in the middle.
      {good, false},
      // A quote inside an unquoted field: the pairing of quotes after it is wrong, and the
      // chunks cut by it are never used.
      {good + "A,1,1,ab\"c\nA,1,1,\"x\n" + good.substr(good.find('\n') + 1), true},
      // A quote never closed, near the end, and a record without its last field.
      {good + "A,1,1,\"open\nA,2,1,n\n", true},
      {good + "A,1,1\n", true},
      // A record ended by a lone carriage return, then a bad one over two lines.
      {good + "A,1,1,n\r\"B\nb\",bad,1,n\n", true},
  };
  ASSERT_GT(good.size(), 1000u);  // so that the largest chunks cut it too
  for (const Variant& variant : variants) {
    // Grouped, and the whole table as one group.
    for (const std::vector<std::string>& by : {std::vector<std::string>{"g"},
                                               std::vector<std::string>{}}) {
      TableLayout layout = per_trial(by);
      layout.skip_missing = variant.skip_missing;
      const std::string one = read_summary(read_chunks(variant.text, layout, 1, 1 << 30));
      SCOPED_TRACE(one.substr(0, one.find('\n')));
      for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7},
                                std::size_t{64}, std::size_t{1000}}) {
        for (int threads : {1, 4}) {
          SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes, " +
                       std::to_string(threads) + " threads");
          EXPECT_EQ(read_summary(read_chunks(variant.text, layout, threads, chunk)), one);
        }
      }
    }
  }
  // What the one chunk reads: the groups in order of first row and the problems where the
  // text puts them.
  TableLayout layout = per_trial({"g"});
  layout.skip_missing = true;
  const TableRead read = read_chunks(good, layout, 1, 1 << 30);
  ASSERT_EQ(read.problem, TableProblem::none) << read.message;
  ASSERT_EQ(read.groups.size(), 3u);
  EXPECT_EQ(read.groups[0].values[0], "B,\"b\"\nnext");
  EXPECT_EQ(read.groups[1].values[0], "C");
  EXPECT_EQ(read.groups[2].values[0], "A");
  EXPECT_EQ(read.rows, 123);
  EXPECT_EQ(read.rows_without_group, 2);
  EXPECT_EQ(read.groups[2].dropped, 1);
  layout.skip_missing = false;
  const TableRead missing = read_chunks(good, layout, 5, 3);
  EXPECT_EQ(missing.problem_detail, "column 'g': missing value: 'NA'");
  EXPECT_EQ(missing.problem_row, 61);
  const std::string bad = good + "A,bad,1,n\nA,worse,1,n\n";
  std::int64_t line = 1;
  for (char c : good) line += c == '\n' ? 1 : 0;
  layout.skip_missing = true;
  const TableRead refused = read_chunks(bad, layout, 5, 7);
  EXPECT_EQ(refused.message,
            "t.csv:" + std::to_string(line) + ": column 'x': not a number: 'bad'");
  EXPECT_EQ(refused.problem_row, 123);
}

// Random texts of the characters that matter to the parsing (quotes, delimiters, both line
// ends, blanks, digits, words of responses and missing values), well-formed or not: read
// in chunks of a few bytes on 1 or 3 threads, each gives what it gives as one chunk, its
// refusal and line included.
TEST(read_table, random_texts_read_in_chunks_as_one) {
  const char* const pieces[] = {",", "\"", "\"\"", "\n", "\r\n", "\r", " ", "1", "0",
                                "2.5", "A", "B", "NA", "yes", "x", "\n\n"};
  std::mt19937 random(20261225);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 120);
  int refused = 0;
  for (int t = 0; t < 400; ++t) {
    std::string text = t % 2 == 0 ? "g,x,r\n" : "g,x,r\nA,1,1\r\nB,2,0\n";
    for (int n = length(random); n > 0; --n) text += pieces[piece(random)];
    SCOPED_TRACE(text);
    for (bool skip : {false, true}) {
      TableLayout layout = per_trial({"g"});
      layout.skip_missing = skip;
      const TableRead whole = read_chunks(text, layout, 1, 1 << 20);
      refused += whole.problem != TableProblem::none ? 1 : 0;
      const std::string one = read_summary(whole);
      for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{13}}) {
        for (int threads : {1, 3}) {
          ASSERT_EQ(read_summary(read_chunks(text, layout, threads, chunk)), one)
              << chunk << " bytes, " << threads << " threads";
        }
      }
    }
  }
  // Both kinds were drawn: tables read and tables refused.
  EXPECT_GT(refused, 100);
  EXPECT_LT(refused, 800);
}
