// command_line.h -- the command line of quilmera-batch, parsed with CLI11.
//
// The parser returns what to do (run, show the help or the version, or refuse the line
// with one message) and prints nothing; main decides what goes where.
#ifndef QUILMERA_BATCH_COMMAND_LINE_H
#define QUILMERA_BATCH_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "input/table.h"
#include "output/row_writer.h"
#include "plot/plot.h"

namespace quilmera {

struct BatchOptions {
  // In argument order, then those of --files-from's list (files_from: its path, "-" for
  // standard input; empty: none); "-" is standard input.
  std::vector<std::string> files;
  std::string files_from;
  // How every data set is analysed: the fit, replications, seed, model (--guess or --afc,
  // --lapse or --lapse-max, --log-x), the criteria of the thresholds (--criterion: one row
  // per data set and criterion; empty: the file's criterion) and the Monte-Carlo p-value
  // of the deviance (--gof), as check_options accepted them. Its threads are set per data
  // set by the run.
  AnalysisOptions analysis;
  int jobs = 0;  // threads; 0: available_cores()
  TableFormat format = TableFormat::csv;
  std::string output;           // empty: standard output
  std::string curves;           // empty: no curve files
  std::string replicates;       // empty: no replicates table
  int shard_index = 1;          // K of --shard K/N, from 1
  int shard_count = 1;          // N
  bool header = true;
  bool quiet = false;
  // --exit-zero-on-row-errors: status 0 when every output was written, whatever the rows'
  // statuses, for job arrays that mark a task failed on any other status.
  bool exit_zero_on_row_errors = false;
  // Tidy tables instead of data files (--table, see table_batch.h): the tables in argument
  // order, their columns and layout and --export's directory (--criterion is required).
  std::vector<std::string> tables;
  TableLayout table;
  std::string export_dir;
  // --overlay: the --by column whose values share one plot (with a legend) per
  // combination of the other --by columns; empty: one plot per data set.
  std::string overlay;
  // Plots and the report (see plot/plot.h, report/report.h): the directory of the plots
  // (empty: none), their format, the stimulus axis's label, the report's file (empty:
  // none), and the command line as given, for the report.
  std::string plots;
  PlotFormat plot_format = PlotFormat::svg;
  std::string x_label = "Stimulus level";
  std::string y_label;  // empty: the plot's default for the model
  std::string report;
  std::vector<std::string> arguments;
  // --columns: the results table's columns by name, in this order (empty: every column,
  // or the compact view with -f table; see output/terminal_table.h).
  std::vector<std::string> columns;
  // quilmera-batch report: the joined table of results (CSV) the page is rebuilt from,
  // with the plots of --plots and the page written to --output (empty: standard output).
  std::string rows;
  // Comparisons (see compare_batch.h): --compare's column (one of --by), or
  // --compare-files; the file of the comparison rows; --shared's parameters (bits of
  // SharedParameter, 0: no joint fit).
  std::string compare;
  bool compare_files = false;
  std::string comparisons;
  unsigned shared = 0;
};

// run: analyse; report: rebuild a run's report from its table and plots (run_report).
enum class CommandAction { run, report, help, version, usage_error };

struct CommandLine {
  CommandAction action = CommandAction::usage_error;
  BatchOptions options;  // for run
  // help: the help text; version: the version line; usage_error: one line naming the
  // problem. Each without a line end at the end.
  std::string text;
};

// How the parser builds its options: only those the arguments can use (see
// batch/option_set.h; the program's start-up), or every one, as for the help. Both give
// the same outcome, options and message for every command line.
enum class OptionBuild { used, all };

// Parses the arguments (argv[0] is the program name). A first argument "report" is the
// report subcommand, whose options are --rows FILE, --plots DIR, -o FILE and the run's
// -r, -s and model options (for the settings the page shows); a data file of that name
// is given as ./report. The curve names are checked here
// too, so a clash is refused before any work, and --files-from's list is read here: a list
// that cannot be read is refused like any other part of the command line.
CommandLine parse_command_line(int argc, const char* const argv[],
                               OptionBuild build = OptionBuild::used);

// The name of the curve file of an input: the file name of the path without its extension
// ("data/obs1.txt" gives "obs1", "-" gives "stdin"), with ".curve.txt" appended. Returns
// false with error set when the path has no usable file name (it ends in "/", or its name
// is "." or "..").
bool curve_file_name(const std::string& path, std::string& name, std::string& error);

// The curve files of a data set whose curve file is curve_name: that name alone with one
// sigmoid, else one per sigmoid of the options, its name before ".curve.txt"
// ("obs1.logistic.curve.txt"), in order.
std::vector<std::string> sigmoid_curve_names(const std::string& curve_name,
                                             const AnalysisOptions& options);

// The name of the plot file of an input in the format: the curve file's name with
// ".curve.txt" replaced by ".svg", ".png" or ".pdf"; false with error set (naming
// --plots) when the path has no usable file name.
bool plot_file_name(const std::string& path, PlotFormat format, std::string& name,
                    std::string& error);

}  // namespace quilmera

#endif  // QUILMERA_BATCH_COMMAND_LINE_H
