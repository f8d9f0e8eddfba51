// report_command.h -- quilmera-batch report: the HTML report of a run rebuilt from its
// table of results and the folder of its plots, for a run split into parts whose tables
// were joined (see --shard).
#ifndef QUILMERA_BATCH_REPORT_COMMAND_H
#define QUILMERA_BATCH_REPORT_COMMAND_H

#include <cstddef>
#include <string>
#include <vector>

#include "batch/command_line.h"
#include "output/result_row.h"

namespace quilmera {

// One data set of a table of results: its consecutive rows (one per criterion), the name
// of its plot file without the extension and a table's grouping values.
struct ReportDataSet {
  std::string name;
  std::vector<std::string> group;
  std::vector<ResultRow> rows;
};

// How many of a table's leading columns (those before file) are grouping columns: all,
// or all but a last dropped_rows.
std::size_t grouping_column_count(const std::vector<std::string>& leading_names);

// The data sets of a table's rows, in order: consecutive rows with the same file and the
// same leading cells are one data set. The names are those the run gave: for a data file
// its curve file's name without ".curve.txt"; for a table's groups (rows with leading
// cells, the grouping values then dropped_rows when leading_names ends with it) the names
// of name_data_sets over all the groups. False with error set when a data file's path has
// no file name to name a plot after.
bool report_data_sets(const std::vector<std::string>& leading_names,
                      std::vector<ResultRow> rows, std::vector<ReportDataSet>& data_sets,
                      std::string& error);

// Runs the subcommand: reads options.rows (CSV, by column name: columns added by later
// versions are skipped), and for each data set options.plots/<name>.svg, and writes the
// page that the run's --report would have written, with this command line, to
// options.report or standard output. Returns the exit status: 0, or 1 with a message on
// standard error when a file cannot be read or written or a row is not a row of results.
int run_report(const BatchOptions& options);

}  // namespace quilmera

#endif  // QUILMERA_BATCH_REPORT_COMMAND_H
