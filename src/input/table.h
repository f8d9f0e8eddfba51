// table.h -- the reader of tidy tables: CSV files (RFC 4180, parsed by libcsv) with a
// header line of column names and one row per trial or per stimulus level, aggregated
// into one set of counts per group.
//
// The table is read in chunks as it streams past, several chunks at once on threads; what
// is kept is one entry per group and one per (group, stimulus level), never the rows. The reader prints nothing and never
// ends the process: it returns the groups, or a problem with one message naming the
// file, the line, the column and the value.
#ifndef QUILMERA_INPUT_TABLE_H
#define QUILMERA_INPUT_TABLE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/data_file.h"

namespace quilmera {

// Which columns hold what, and how the table is written.
struct TableLayout {
  std::string x;          // the stimulus level
  std::string response;   // per trial: 1/0, true/false, yes/no; empty for per-level rows
  std::string trials;     // per level: presentations (with positive); empty per trial
  std::string positive;   // per level: positive responses
  std::vector<std::string> by;  // grouping columns; none: the whole table is one group
  char delimiter = ',';
  bool decimal_comma = false;  // numbers are written with a decimal comma, never a point
  bool skip_missing = false;   // drop rows with an empty or NA cell in a used column
};

// One stimulus level of a group: every row at the same single-precision level, pooled.
struct TableLevel {
  float level = 0.0f;
  std::int64_t trials = 0;
  std::int64_t positive = 0;
};

// Counts pooled by stimulus level, as a group's rows are: every entry at the same
// single-precision level (its bits, -0 taken as 0) adds to one level, and the levels come
// out in increasing order. The reader pools each group with one; the Python module pools
// its arrays with one, so both pool alike.
class LevelPool {
 public:
  void add(float level, std::int64_t trials, std::int64_t positive);
  // Adds every level of other, as add would one by one.
  void add_all(const LevelPool& other);
  // The pooled levels in increasing order of level.
  std::vector<TableLevel> sorted_levels() const;

 private:
  // A group has a handful of levels, found fastest by their bits side by side; a map
  // from the bits to the entry is made once there are more.
  static constexpr std::size_t few_levels = 16;
  std::vector<std::uint32_t> bits_;                          // each entry's level bits
  std::unordered_map<std::uint32_t, std::size_t> index_of_;  // beyond few_levels
  std::vector<TableLevel> levels_;                           // in order of first entry
};

// One data set: the rows whose grouping cells hold these values.
struct TableGroup {
  std::vector<std::string> values;  // the grouping cells, in the order of layout.by
  std::vector<TableLevel> levels;   // in increasing order of level
  std::int64_t dropped = 0;         // rows dropped for a missing cell (skip_missing)
  // The data row (from 0, blank rows not counted) that made the group; -1 for the one
  // group of a table without grouping columns, which exists before any row.
  std::int64_t first_row = -1;
};

enum class TableProblem {
  none,
  open_failed,  // the file could not be opened or read
  usage,        // a column named by the options is not in the header (or is ambiguous)
  bad_input,    // the header is missing, the CSV is malformed, or a cell is invalid
};

struct TableRead {
  TableProblem problem = TableProblem::none;
  std::string message;             // one line, without the program name; empty for none
  std::vector<std::string> columns;  // the header's column names
  std::vector<TableGroup> groups;  // in the order of their first row
  std::int64_t rows = 0;           // data rows read (blank lines not counted)
  // skip_missing: rows dropped for an empty or NA grouping cell, which belong to no group.
  std::int64_t rows_without_group = 0;
  // A bad cell or record: the data row it is on (from 0, as first_row counts) and the
  // message's text after "name:line: "; -1 and empty for other problems.
  std::int64_t problem_row = -1;
  std::string problem_detail;
};

// Reads a table from in; name is what messages call it. The text is parsed in chunks of a
// few megabytes, up to `threads` of them at once on threads of their own; the groups,
// counts, rows and any message, with its line, are the same for every number of threads.
TableRead read_table_stream(std::FILE* in, const std::string& name, const TableLayout& layout,
                            int threads = 1);

// The size of the chunks read_table_stream parses (2 MiB), and the same reading in chunks
// of chunk_bytes, for the tests of chunks of every size.
constexpr std::size_t table_chunk_bytes = std::size_t{2} << 20;
TableRead read_table_chunked(std::FILE* in, const std::string& name, const TableLayout& layout,
                             int threads, std::size_t chunk_bytes);

// Opens path ("-": standard input) and reads it with read_table_stream.
TableRead read_table_file(const std::string& path, const TableLayout& layout, int threads = 1);

// Reads a table held in memory (the text of a whole CSV file) with read_table_stream.
TableRead read_table_text(const std::string& text, const std::string& name,
                          const TableLayout& layout, int threads = 1);

// The same reading of a table that is already split into cells, column by column: header
// holds the column names and columns[c] the cells of column c, one per data row, as a CSV
// file would hold them as text (every column the layout uses equally long; the others may
// be left empty). Rows are pooled and checked
// by read_table_stream's rules; a message names "NAME, row R" (the data row, from 1)
// where a file's names "FILE:LINE". For front ends that hold a table in memory (a data frame). layout.delimiter
// is not used.
TableRead read_table_cells(const std::vector<std::string>& header,
                           const std::vector<std::vector<std::string>>& columns,
                           const std::string& name, const TableLayout& layout);

// A group's data set as the data file reader would give it (the file quilmera-batch
// --export writes for it): status ok, or the status and record the reader would refuse it
// with. At most max_levels levels: more are too_many_levels, as for a data file; no level
// (every row dropped) is too_few_levels; a pooled count beyond a 32-bit count is
// record_invalid and a level without trials counts_invalid, at that level's record.
DataFile table_data_file(const TableGroup& group, float criterion,
                         std::int32_t max_levels = NLEVEL);

// The conversions of single cells, for the reader and its tests. Each returns false
// with problem set (a few words, e.g. "not a number") when the cell is not valid.
//
// A stimulus level: the whole cell, blanks around it allowed, converted as the data
// file's "%f" converts it, and finite. With decimal_comma the one comma is the decimal
// point and a point is refused. -0 is read as 0.
bool table_level(const std::string& cell, bool decimal_comma, float& value,
                 std::string& problem);
// A response: 1, 0, true, false, yes or no in any case, or a number equal to 1 or 0
// (1.0, 0.0, as a spreadsheet writes a number column), blanks around it allowed.
bool table_response(const std::string& cell, bool& positive, std::string& problem);
// A count: a whole number from 0 to 2147483647, blanks around it allowed, an optional +,
// and a decimal point (comma with decimal_comma) followed by zeros only.
bool table_count(const std::string& cell, bool decimal_comma, std::int64_t& value,
                 std::string& problem);
// A cell that counts as missing: empty, blanks only, or NA.
bool table_cell_missing(const std::string& cell);

}  // namespace quilmera

#endif  // QUILMERA_INPUT_TABLE_H
