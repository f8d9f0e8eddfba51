// batch.h -- quilmera-batch's run: every data file of the command line analysed on a pool
// of threads, one row each written in argument order, with the optional curve files and
// replicates table.
#ifndef QUILMERA_BATCH_BATCH_H
#define QUILMERA_BATCH_BATCH_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "batch/command_line.h"
#include "bootstrap/bootstrap.h"
#include "input/data_file.h"
#include "output/result_row.h"
#include "plot/plot_data.h"
#include "plot/plot.h"
#include "report/report.h"

namespace quilmera {

// How each data set is analysed; the same for every data set of a run.
struct DataSetSettings {
  // The analysis; its threads (for the bootstrap's refits) never change a digit.
  AnalysisOptions analysis;
  bool keep_replicates = false;  // return the accepted replicates
  std::string curves;            // directory of the curve files; empty: none
  std::string plots;             // directory of the plot files; empty: none
  PlotFormat plot_format = PlotFormat::svg;
  std::string x_label = "Stimulus level";
  std::string y_label;  // empty: the plot's default for the model
  bool report = false;           // return the plot data and its SVG for the report
  bool overlay = false;          // return the plot data for an overlay, draw nothing
};

// What the analysis of one input gives.
struct DataSetOutcome {
  // One row per criterion, in the settings' order (one row without --criterion).
  std::vector<ResultRow> rows;
  // The accepted replicates, when kept: of each sigmoid's analysis, in order, with its
  // options.
  struct SigmoidReplicates {
    AnalysisOptions options;
    std::vector<Replicate> replicates;
  };
  std::vector<SigmoidReplicates> replicates;
  float replicate_criterion = 0.0f;   // the criterion of the replicates' thresholds
  std::string curve_error;            // the curve file could not be written: why
  std::string plot_error;             // the plot could not be drawn or written: why
  std::string report_name;            // for the report: the data set's name
  std::vector<std::string> report_group;  // for the report: a table's grouping values
  PlotData overlay_plot;              // with --overlay: the data set's plot, not drawn
  PageFigure report_figure;           // for the report: the plot for its page
  std::map<std::string, std::string> report_symbols;  // and the symbols its text uses
};

// Reads the input ("-": standard input) with the data file reader and analyses it with
// its own generator, seeded with the settings' seed: the outcome depends on the input and
// the settings only (the thread count aside, which changes no digit). Writes the curve
// file when a line was fitted and settings.curves is given.
//
// With settings.criteria the file's criterion takes no part: the data set is analysed with
// the first of the criteria as its criterion (criterion_replaced FALSE), as a table's group
// is, so a data file and a table with the same counts give the same rows.
DataSetOutcome analyse_input(const std::string& file, const DataSetSettings& settings);

// The same for a data set already read (a data file, or a table's group): an error row
// when data.status is not ok; otherwise the analysis, with the curve file written to
// settings.curves/curve_name (none when curve_name is empty).
DataSetOutcome analyse_data(const std::string& file, const DataFile& data,
                            const DataSetSettings& settings, const std::string& curve_name);

// The positions [begin, end) of the data sets that shard index (from 1) of shards takes
// of count: from floor((index - 1) * count / shards) to floor(index * count / shards) - 1.
// The shards' blocks follow one another and cover every position once; their sizes
// differ by at most one (a shard gets none when there are fewer data sets than shards).
struct ShardRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
ShardRange shard_range(std::size_t count, int index, int shards);

// The settings the report's page shows: the program, its version, the command line, the
// seed, the replication count and the model, from the options.
ReportSettings report_settings_of(const BatchOptions& options);

// Runs the batch; returns the exit status: 0 when every row is ok, 1 when one is not or
// a write failed (with a message on standard error).
int run_batch(const BatchOptions& options);

}  // namespace quilmera

#endif  // QUILMERA_BATCH_BATCH_H
