// batch.cpp -- quilmera-batch's run.
//
// The data sets of the run (the command line's files, or the shard's share of them) are
// analysed by a pool of min(D, T) workers for D data sets and T threads; when D < T each
// analysis gets T / D threads for its bootstrap's refits. The rows are written in argument
// order as they complete (run_in_order's reorder buffer), so memory stays bounded however
// many files there are. Every output file is written through OutputFile: it appears
// complete or not at all.
#include "batch/batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include <unistd.h>

#include "analysis/curve.h"
#include "batch/compare_batch.h"
#include "batch/job_queue.h"
#include "batch/overlay_plots.h"
#include "batch/progress.h"
#include "batch/run_outputs.h"
#include "batch/signals.h"
#include "batch/table_batch.h"
#include "input/data_file.h"
#include "output/comparison_row.h"
#include "output/curve_file.h"
#include "output/output_file.h"
#include "output/row_writer.h"
#include "output/terminal_table.h"
#include "plot/plot.h"
#include "plot/plot_data.h"
#include "report/comparison_section.h"
#include "report/report.h"

namespace quilmera {

namespace {

constexpr const char* program_name = "quilmera-batch";

// The buffer of a table's stream: rows leave in blocks of at most this. A pipe takes a
// write of up to PIPE_BUF bytes whole, even when a signal ends the program during it, so
// blocks for anything read as it is written are no larger; a temporary file that replaces
// its target at the end is seen by nobody before, and takes larger blocks.
constexpr std::size_t row_block_bytes_seen = PIPE_BUF;
constexpr std::size_t row_block_bytes_unseen = std::size_t{1} << 20;

// How far ahead of the next row to be written a worker may start, per worker: enough to
// keep every worker busy behind one slow data set, few enough to keep memory small. An
// outcome that holds replicates, a plot or a report figure may take megabytes, and a
// handful per worker is enough for data sets that take a bootstrap's time each. An outcome
// of rows alone takes a few kilobytes, and data sets without a bootstrap take a few
// microseconds: a window of a handful lets the workers run only in short bursts between
// waits for the writing thread (with 15 workers, 200,000 such data sets took longer than
// with one), where 256 each (a few megabytes in all) keep them going, and keep the others
// going for a while when the worker of the next row is held up (on a busy machine, the
// system may leave a thread off the processor for milliseconds).
constexpr std::size_t window_per_worker_large = 4;
constexpr std::size_t window_per_worker_small = 256;

void complain(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
}

// The longest message a row of one of these files can carry, for the aligned table.
int longest_message(const std::vector<std::string>& files, const PsychometricModel& model) {
  std::size_t longest = 0;
  for (AnalysisStatus status : {AnalysisStatus::no_line, AnalysisStatus::bootstrap_gave_up}) {
    longest = std::max(longest, std::strlen(analysis_status_message(status)));
  }
  // A model's problems can only arise with a model other than the plain one.
  if (!model.plain()) {
    const float widest = -1.17549435e-38f;  // the longest "%g" of a float
    for (ModelProblem problem : {ModelProblem::invalid_asymptotes, ModelProblem::level_not_positive,
                                 ModelProblem::criterion_out_of_range}) {
      longest = std::max(longest, model_problem_message(problem, widest).size());
    }
  }
  for (const std::string& file : files) {
    DataFile data;
    data.record = NLEVEL;
    for (ReadStatus status : {ReadStatus::open_failed, ReadStatus::header_missing,
                              ReadStatus::too_many_levels, ReadStatus::too_few_levels,
                              ReadStatus::record_invalid, ReadStatus::counts_invalid,
                              ReadStatus::first_line_too_long}) {
      data.status = status;
      longest = std::max(longest, table_field(data_file_message(data, file)).size());
    }
  }
  return static_cast<int>(longest);
}

// A data set's outcome with its rows already formatted for the results table and the
// replicates table.
struct PreparedOutcome {
  DataSetOutcome outcome;
  std::vector<std::string> rows;
  std::vector<std::string> replicate_rows;
};

// The columns of the results table as written, their least widths and each row's cells.
struct RowView {
  std::vector<std::string> columns;
  std::vector<int> widths;
  std::function<std::vector<Cell>(const ResultRow&)> cells;
};

// columns and widths are the full row's (the leading columns first). With --columns the
// named ones; with -f table and no --columns the compact view; otherwise all.
RowView make_row_view(const BatchOptions& options, const std::vector<std::string>& columns,
                      const std::vector<int>& widths, std::size_t leading, int file_width) {
  RowView view;
  if (!options.columns.empty()) {
    std::vector<std::size_t> indices;
    std::string unused;
    select_columns(columns, options.columns, indices, unused);  // checked when parsed
    for (std::size_t i : indices) {
      view.columns.push_back(columns[i]);
      view.widths.push_back(i < widths.size() ? widths[i] : 0);
    }
    view.cells = [indices](const ResultRow& row) {
      const std::vector<Cell> all = result_cells(row);
      std::vector<Cell> chosen;
      for (std::size_t i : indices) chosen.push_back(i < all.size() ? all[i] : Cell::none());
      return chosen;
    };
    return view;
  }
  if (options.format != TableFormat::table) {
    view.columns = columns;
    view.widths = widths;
    view.cells = [](const ResultRow& row) { return result_cells(row); };
    return view;
  }
  // The compact view: a table's grouping values, or the file name shortened.
  const bool files = leading == 0;
  if (files) {
    view.columns = {"file"};
    view.widths = {std::min(file_width, compact_file_width)};
  } else {
    view.columns.assign(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(leading));
    view.widths.assign(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(leading));
  }
  // With several sigmoids each row names its own after the data set's names.
  const bool sigmoids = !options.analysis.sigmoids.empty();
  if (sigmoids) {
    view.columns.push_back("sigmoid");
    view.widths.push_back(8);
  }
  std::vector<int> name_widths;
  for (std::size_t i = 0; i < view.columns.size(); ++i) {
    name_widths.push_back(std::max(view.widths[i], static_cast<int>(view.columns[i].size())));
  }
  const int room = compact_message_width(name_widths);
  view.columns.insert(view.columns.end(), compact_columns().begin(), compact_columns().end());
  const std::vector<int> compact = compact_widths();
  view.widths.insert(view.widths.end(), compact.begin(), compact.end());
  view.cells = [files, sigmoids, room](const ResultRow& row) {
    std::vector<Cell> cells =
        files ? std::vector<Cell>{Cell::of_text(shortened_name(row.file, compact_file_width))}
              : row.leading;
    if (sigmoids) cells.push_back(Cell::of_text(row.sigmoid));
    const std::vector<Cell> rest = compact_cells(row, room);
    cells.insert(cells.end(), rest.begin(), rest.end());
    return cells;
  };
  return view;
}

int longest_name(const std::vector<std::string>& files) {
  std::size_t longest = 0;
  for (const std::string& file : files) longest = std::max(longest, table_field(file).size());
  return static_cast<int>(longest);
}

bool write_curve(const std::string& path, const std::vector<CurvePoint>& points,
                 std::string& error) {
  OutputFile file;
  std::string reason;
  bool ok = file.open(path, reason);
  if (ok) {
    errno = 0;
    ok = write_curve_points(file.stream(), points);
    if (!ok) reason = errno != 0 ? std::strerror(errno) : "write error";
  }
  if (!ok || !file.commit(reason)) {
    error = "cannot write " + path + ": " + reason;
    return false;
  }
  return true;
}

// The data set's name for its plot's title and file: the curve file's name without its
// ".curve.txt", or the input as given when it has none.
std::string plot_name_of(const std::string& file, const std::string& curve_name) {
  const std::string suffix = ".curve.txt";
  if (curve_name.size() > suffix.size() &&
      curve_name.compare(curve_name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return curve_name.substr(0, curve_name.size() - suffix.size());
  }
  return file;
}

// Draws the plot into settings.plots (when given) and keeps what the report needs (when
// it is asked for) in the outcome; a failure is left in outcome.plot_error.
void make_plot(PlotData plot, const std::string& name, const DataSetSettings& settings,
               DataSetOutcome& outcome) {
  plot.x_label = settings.x_label;
  plot.y_label = settings.y_label;
  if (settings.overlay) {
    // Drawn with the other conditions of its plot when they have all arrived.
    outcome.report_name = name;
    outcome.overlay_plot = std::move(plot);
    return;
  }
  std::string bytes;
  std::string error;
  if (!settings.plots.empty()) {
    if (!render_plot(plot, settings.plot_format, bytes, error)) {
      outcome.plot_error = "cannot draw the plot of " + plot.file + ": " + error;
      return;
    }
    const std::string path =
        settings.plots + "/" + name + "." + plot_format_extension(settings.plot_format);
    if (!write_whole_file(path, bytes, outcome.plot_error)) return;
  }
  if (!settings.report) return;
  outcome.report_name = name;
  // The page's own figure, drawn from the plot data; the report subcommand draws the
  // same from the record an SVG plot file keeps of them.
  if (!render_page_figure(plot, outcome.report_figure, outcome.report_symbols, error)) {
    outcome.plot_error = "cannot draw the plot of " + plot.file + ": " + error;
  }
}

}  // namespace

ReportSettings report_settings_of(const BatchOptions& options) {
  ReportSettings settings;
  settings.program = program_name;
  settings.version = QUILMERA_VERSION;
  settings.arguments = options.arguments;
  settings.seed = options.analysis.seed;
  settings.replications = options.analysis.replications;
  std::string sigmoids;
  for (const AnalysisOptions& run : sigmoid_runs(options.analysis)) {
    sigmoids += std::string(sigmoids.empty() ? "" : ", ") + sigmoid_name(run.model);
  }
  settings.model = model_description(options.analysis.model,
                                     sigmoids == "normal" ? std::string() : sigmoids,
                                     options.analysis.fit);
  if (options.analysis.overdispersion) {
    settings.model += "; beta-binomial counts with one dispersion \xCF\x81 per data set, "
                      "estimated with the function (column dispersion)";
  }
  if (!options.tables.empty()) settings.group_columns = options.table.by;
  return settings;
}

ShardRange shard_range(std::size_t count, int index, int shards) {
  // In 64 bits: count * shards stays below 2^63 for any count a run can hold and any
  // shard count of the command line (at most 9 digits).
  const auto edge = [count, shards](int k) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(count) *
                                    static_cast<std::uint64_t>(k) /
                                    static_cast<std::uint64_t>(shards));
  };
  return {edge(index - 1), edge(index)};
}

DataSetOutcome analyse_input(const std::string& file, const DataSetSettings& settings) {
  // The compatible fit reads as quilmera reads, up to its level limit; the exact fit takes
  // any number of levels.
  const std::int32_t limit = level_limit(settings.analysis.fit);
  const DataFile data = file == "-"
                            ? read_data_stream(stdin, limit, longest_first_line)
                            : read_data_file(file.c_str(), limit, longest_first_line);
  std::string curve_name;
  std::string error;
  // The names were checked with the command line; a failure here cannot happen.
  if (!curve_file_name(file, curve_name, error)) curve_name.clear();
  return analyse_data(file, data, settings, curve_name);
}

DataSetOutcome analyse_data(const std::string& file, const DataFile& read,
                            const DataSetSettings& settings, const std::string& curve_name) {
  DataSetOutcome outcome;
  const bool plotted = !settings.plots.empty() || settings.report;
  const std::vector<AnalysisOptions> runs = sigmoid_runs(settings.analysis);
  if (read.status != ReadStatus::ok) {
    std::vector<std::vector<ResultRow>> per_sigmoid;
    for (const AnalysisOptions& run : runs) {
      per_sigmoid.push_back(error_rows(file, read, data_file_message(read, file), run));
    }
    outcome.rows = join_sigmoid_rows(per_sigmoid);
    if (plotted) {
      const std::string name = plot_name_of(file, curve_name);
      make_plot(plot_data_of_error(name, file, outcome.rows.front().message), name, settings,
                outcome);
    }
    return outcome;
  }
  const DataFile data = at_run_criteria(read, settings.analysis.criteria);
  const std::string name = plot_name_of(file, curve_name);
  std::vector<std::vector<ResultRow>> per_sigmoid;
  std::vector<PlotData> plots;
  std::vector<std::string> sigmoids;
  outcome.replicate_criterion = data.criterion;
  // With several sigmoids, one analysis each, in order: their rows by criterion, their
  // curves in one plot, a curve file each.
  const std::vector<std::string> curve_names =
      curve_name.empty() ? std::vector<std::string>()
                         : sigmoid_curve_names(curve_name, settings.analysis);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const AnalysisOptions& options = runs[k];
    AnalysisResult result;
    const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
    per_sigmoid.push_back(analysis_rows(file, data, options, status, result));
    sigmoids.push_back(sigmoid_name(options.model));
    if (plotted) {
      plots.push_back(
          plot_data_of(name, file, data, options.model, status, result, interval_method(options)));
    }
    if (settings.keep_replicates) {
      outcome.replicates.push_back({options, std::move(result.replicates)});
    }
    const bool has_line =
        status == AnalysisStatus::complete || status == AnalysisStatus::bootstrap_gave_up;
    if (!settings.curves.empty() && has_line && !curve_name.empty() &&
        outcome.curve_error.empty()) {
      write_curve(settings.curves + "/" + curve_names[k],
                  result_curve_points(options.model, result, data.table),
                  outcome.curve_error);
    }
  }
  outcome.rows = join_sigmoid_rows(per_sigmoid);
  if (plotted && plots.size() == 1) make_plot(plots.front(), name, settings, outcome);
  if (plotted && plots.size() > 1) {
    // The sigmoids' curves and bands on one plot; the data, the same for each, drawn once.
    PlotData overlay = overlay_of(name, "sigmoid", sigmoids, plots, true);
    for (std::size_t k = 1; k < overlay.overlay.size(); ++k) overlay.overlay[k].levels.clear();
    make_plot(std::move(overlay), name, settings, outcome);
  }
  return outcome;
}

int run_batch(const BatchOptions& options) {
  end_cleanly_on_signals();
  // Every output is checked, its folder made and its file opened before any input is
  // read: a run that cannot write its results fails at once, and never onto an input.
  RunOutputs outputs;
  std::string error;
  if (const int status = open_run_outputs(options, outputs, error)) {
    complain(error);
    return status;
  }
  OutputFile& results = outputs.results;
  OutputFile& replicates = outputs.replicates;
  const std::string results_name = output_name(options.output);

  // Tables are read whole before anything is written: a bad cell stops the run here.
  const bool tables = !options.tables.empty();
  TableInputs table_inputs;
  if (tables) {
    table_inputs = read_table_inputs(options);
    if (table_inputs.status != 0) {
      complain(table_inputs.message);
      return table_inputs.status;
    }
    // The files written for the groups are known now that their names are.
    std::vector<std::pair<std::string, std::string>> planned;
    for (const TableDataSet& data_set : table_inputs.data_sets) {
      if (!options.curves.empty()) {
        for (const std::string& curve :
             sigmoid_curve_names(data_set.name + ".curve.txt", options.analysis)) {
          planned.emplace_back("--curves", options.curves + "/" + curve);
        }
      }
      if (!options.plots.empty()) {
        planned.emplace_back("--plots", options.plots + "/" + data_set.name + "." +
                                            plot_format_extension(options.plot_format));
      }
      if (!options.export_dir.empty()) {
        planned.emplace_back("--export", options.export_dir + "/" + data_set.name + ".txt");
      }
    }
    if (const int status = check_not_inputs(planned, run_inputs(options), error)) {
      complain(error);
      return status;
    }
  }
  // The shard's data sets: a contiguous block of the whole run's, so the parts of a split
  // run, concatenated in shard order, are the whole run's rows.
  std::vector<const TableDataSet*> groups;
  const ShardRange group_range =
      shard_range(table_inputs.data_sets.size(), options.shard_index, options.shard_count);
  for (std::size_t i = group_range.begin; i < group_range.end; ++i) {
    groups.push_back(&table_inputs.data_sets[i]);
  }
  const ShardRange file_range =
      shard_range(options.files.size(), options.shard_index, options.shard_count);
  const std::vector<std::string> files(
      options.files.begin() + static_cast<std::ptrdiff_t>(file_range.begin),
      options.files.begin() + static_cast<std::ptrdiff_t>(file_range.end));

  const int threads = options.jobs > 0 ? options.jobs : available_cores();
  const std::size_t count = tables ? groups.size() : files.size();
  const int workers =
      static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(count, threads)));
  DataSetSettings settings;
  settings.analysis = options.analysis;
  settings.analysis.threads = std::max(1, threads / workers);
  // Comparisons take each condition's replicates.
  settings.keep_replicates = !options.replicates.empty() || comparing(options);
  settings.curves = options.curves;
  settings.plots = options.plots;
  settings.plot_format = options.plot_format;
  settings.x_label = options.x_label;
  settings.y_label = options.y_label;
  settings.report = !options.report.empty();
  settings.overlay = tables && !options.overlay.empty() && (settings.report || !settings.plots.empty());
  // --overlay: the gatherings' plots, drawn on the workers.
  std::unique_ptr<OverlayPlots> overlays;
  std::map<const OverlayGathering*, std::vector<PlotData>> overlay_summaries;
  if (settings.overlay) {
    // Gathered over the whole run's data sets, so a part names its overlays as the single
    // run does; a part draws only overlays all of whose conditions are its own (another
    // part's plot of the same file would replace its plot).
    std::vector<OverlayMember> members;
    for (const TableDataSet& data_set : table_inputs.data_sets) {
      members.push_back({data_set.file, data_set.group.values});
    }
    std::vector<OverlayGathering> own;
    for (OverlayGathering& gathering :
         overlay_gatherings(options.table.by, options.overlay, members,
                            options.tables.size() > 1)) {
      std::size_t inside = 0;
      for (std::size_t member : gathering.members) {
        inside += member >= group_range.begin && member < group_range.end ? 1 : 0;
      }
      if (inside != 0 && inside != gathering.members.size()) {
        complain("--overlay: the overlay of " + gathering.title +
                 " has conditions in more than one part of --shard " +
                 std::to_string(options.shard_index) + "/" +
                 std::to_string(options.shard_count) +
                 "; run its conditions in one part (fewer parts, or the table's rows in "
                 "order of the other --by columns)");
        return 2;
      }
      if (inside == 0) continue;
      for (std::size_t& member : gathering.members) member -= group_range.begin;
      own.push_back(std::move(gathering));
    }
    overlays = std::make_unique<OverlayPlots>(std::move(own), groups.size(), options.overlay,
                                              options.plots, options.plot_format,
                                              settings.report);
  }
  std::unique_ptr<Comparisons> comparisons;
  if (comparing(options)) comparisons = std::make_unique<Comparisons>(options, groups, files);
  std::unique_ptr<Report> report;
  if (settings.report) report = std::make_unique<Report>(report_settings_of(options));

  if (!options.export_dir.empty() &&
      !export_table_data_sets(options.export_dir, groups, options.analysis.criteria.front(), error)) {
    complain(error);
    return 1;
  }

  const std::vector<std::string>& inputs = tables ? options.tables : files;
  const int file_width = longest_name(inputs);
  TableSettings table;
  table.header = options.header;
  table.document = {{"program", Cell::of_text(program_name)},
                    {"version", Cell::of_text(QUILMERA_VERSION)},
                    {"seed", Cell::of_int(options.analysis.seed)},
                    {"replications", Cell::of_int(options.analysis.replications)}};
  // A table's rows start with its grouping columns.
  std::vector<std::string> columns = tables ? table_leading_columns(options)
                                            : std::vector<std::string>();
  columns.insert(columns.end(), result_columns().begin(), result_columns().end());
  table.widths = tables ? table_leading_widths(options, groups) : std::vector<int>();
  const std::vector<int> usual_widths = result_table_widths(file_width, longest_message(inputs, options.analysis.model));
  table.widths.insert(table.widths.end(), usual_widths.begin(), usual_widths.end());
  const std::size_t leading = tables ? table_leading_columns(options).size() : 0;
  // The columns written: those --columns names, the compact view for a terminal, or all.
  const RowView view = make_row_view(options, columns, table.widths, leading, file_width);
  const std::vector<int> replicate_leading_widths(
      table.widths.begin(), table.widths.begin() + static_cast<std::ptrdiff_t>(leading));
  table.widths = view.widths;
  // The tables go out in blocks of whole rows: each stream has a buffer of its own that is
  // flushed before a row would overflow it (and every 100 ms, below), so the system is
  // never handed part of a row (unless one row is longer than a block), and a run ended
  // by a signal leaves a pipe or a FIFO its rows whole.
  const auto block_bytes = [](const OutputFile& file) {
    return file.replaces() ? row_block_bytes_unseen : row_block_bytes_seen;
  };
  for (OutputFile* file : {&results, &replicates}) {
    if (file->stream() != nullptr) {
      std::setvbuf(file->stream(), nullptr, _IOFBF, block_bytes(*file));
    }
  }
  std::unique_ptr<RowWriter> row_writer =
      make_row_writer(options.format, results.stream(), view.columns, table);
  std::unique_ptr<RowWriter> replicate_writer;
  const std::size_t replicate_leading = tables ? options.table.by.size() : 0;
  if (!options.replicates.empty()) {
    std::vector<std::string> replicate_names =
        tables ? table_replicate_leading_columns(options) : std::vector<std::string>();
    replicate_names.insert(replicate_names.end(), replicate_columns().begin(),
                           replicate_columns().end());
    table.widths = replicate_leading_widths;
    table.widths.resize(replicate_leading);
    const std::vector<int> replicate_widths = replicate_table_widths(file_width);
    table.widths.insert(table.widths.end(), replicate_widths.begin(), replicate_widths.end());
    replicate_writer =
        make_row_writer(options.format, replicates.stream(), replicate_names, table);
    replicate_writer->begin();
    std::fflush(replicates.stream());  // the header alone, so the blocks below hold rows
  }
  row_writer->begin();
  std::fflush(results.stream());  // a failed write shows at the next flush

  const bool show_progress = !options.quiet && isatty(STDERR_FILENO);
  // Rows written to the same terminal as the progress line would be drawn over it.
  const bool rows_on_terminal =
      (options.output.empty() || options.output == "-") && isatty(STDOUT_FILENO);
  ProgressLine progress(stderr, show_progress, count, ProgressLine::Clock::now());

  std::size_t not_ok = 0;
  std::string failure;
  const std::function<DataSetOutcome(std::size_t)> analyse_one = [&](std::size_t i) {
    if (comparisons) {
      // Each condition's bootstrap from a stream keyed by the condition, so conditions of
      // identical counts are still independent.
      DataSetSettings own = settings;
      own.analysis.stream_key = condition_key(
          tables ? groups[i]->group.values : std::vector<std::string>{files[i]});
      return tables ? analyse_table_data_set(*groups[i], options, own)
                    : analyse_input(files[i], own);
    }
    return tables ? analyse_table_data_set(*groups[i], options, settings)
                  : analyse_input(files[i], settings);
  };
  // The rows are formatted on the worker that analysed the data set, so the writing
  // thread only copies text: with many small data sets it is the one thread all others
  // wait for.
  const std::function<PreparedOutcome(std::size_t)> work = [&](std::size_t i) {
    PreparedOutcome prepared;
    prepared.outcome = analyse_one(i);
    if (overlays) overlays->add_plot(i, std::move(prepared.outcome.overlay_plot));
    const DataSetOutcome& outcome = prepared.outcome;
    if (!outcome.curve_error.empty() || !outcome.plot_error.empty()) return prepared;
    for (const ResultRow& row : outcome.rows) {
      prepared.rows.push_back(row_writer->row_text(view.cells(row)));
    }
    if (replicate_writer) {
      const ResultRow& first = outcome.rows.front();
      const std::vector<Cell> leading(
          first.leading.begin(),
          first.leading.begin() +
              static_cast<std::ptrdiff_t>(std::min(replicate_leading, first.leading.size())));
      for (const DataSetOutcome::SigmoidReplicates& run : outcome.replicates) {
        std::int64_t number = 0;
        for (const Replicate& replicate : run.replicates) {
          std::vector<Cell> cells = leading;
          const std::vector<Cell> usual = replicate_cells(
              first.file, ++number, replicate, run.options, outcome.replicate_criterion);
          cells.insert(cells.end(), usual.begin(), usual.end());
          prepared.replicate_rows.push_back(replicate_writer->row_text(cells));
        }
      }
      // Written as text now, unless the comparisons need them.
      if (!comparisons) prepared.outcome.replicates.clear();
    }
    return prepared;
  };
  // Written rows reach the file at least every 100 ms (and all of them at the end), not
  // one system call per row.
  const auto flush_interval = std::chrono::milliseconds(100);
  auto last_flush = std::chrono::steady_clock::now();
  std::size_t unflushed_rows = 0;       // bytes in the results stream's buffer
  std::size_t unflushed_replicates = 0;  // and in the replicates stream's
  // Writes rows through writer, flushing file first whenever the next row would not fit
  // in its buffer (a JSON separator counted with each row).
  const auto put_rows = [&](RowWriter& writer, OutputFile& file, const std::string& name,
                            const std::vector<std::string>& rows, std::size_t& unflushed) {
    const std::size_t block = block_bytes(file);
    for (const std::string& row : rows) {
      if (unflushed > 0 && unflushed + row.size() + 2 > block) {
        if (!file.flush(error)) {
          failure = "cannot write " + name + ": " + error;
          return false;
        }
        unflushed = 0;
      }
      writer.put_row(row);
      unflushed += row.size() + 2;
    }
    return true;
  };
  const std::function<bool(std::size_t, PreparedOutcome&)> deliver =
      [&](std::size_t i, PreparedOutcome& prepared) {
        DataSetOutcome& outcome = prepared.outcome;
        if (!outcome.curve_error.empty()) {
          failure = outcome.curve_error;
          return false;
        }
        if (!outcome.plot_error.empty()) {
          failure = outcome.plot_error;
          return false;
        }
        if (overlays) {
          // The rows of a gathering's members as they are written; its figure, drawn by
          // a worker, once its last member is written.
          const OverlayGathering* gathering = &overlays->gathering_of(i);
          std::vector<PlotData>& summaries = overlay_summaries[gathering];
          summaries.push_back(
              report_summary(outcome.report_name, outcome.report_group, outcome.rows));
          if (overlays->is_last(i)) {
            PageFigure figure;
            std::map<std::string, std::string> symbols;
            if (!overlays->figure(i, figure, symbols, failure)) return false;
            if (report &&
                !report->add_overlay(summaries, gathering->title, figure, symbols, error)) {
              failure = "cannot write the report: " + error;
              return false;
            }
            overlay_summaries.erase(gathering);
          }
        }
        // The summary from the rows as written, as the report subcommand makes it from a
        // joined table.
        const auto add_to_report = [&]() {
          const std::vector<PlotData> summary =
              report_summaries(outcome.report_name, outcome.report_group, outcome.rows);
          return report->add(summary, outcome.report_figure, outcome.report_symbols, error);
        };
        if (report && !settings.overlay && !add_to_report()) {
          failure = "cannot write " + options.report + ": " + error;
          return false;
        }
        if (comparisons) comparisons->add(i, outcome);
        if (rows_on_terminal) progress.clear();
        if (!put_rows(*row_writer, results, results_name, prepared.rows, unflushed_rows) ||
            (replicate_writer &&
             !put_rows(*replicate_writer, replicates, output_name(options.replicates),
                       prepared.replicate_rows, unflushed_replicates))) {
          return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (rows_on_terminal || now - last_flush >= flush_interval || i + 1 == count) {
          last_flush = now;
          unflushed_rows = 0;
          unflushed_replicates = 0;
          if (!results.flush(error)) {
            failure = "cannot write " + results_name + ": " + error;
            return false;
          }
          if (replicate_writer && !replicates.flush(error)) {
            failure = "cannot write " + output_name(options.replicates) + ": " + error;
            return false;
          }
        }
        // The rows of a data set share their status.
        if (outcome.rows.front().status != RowStatus::ok) ++not_ok;
        return true;
      };
  const std::function<void(std::size_t)> tick = [&](std::size_t done) {
    progress.update(done, ProgressLine::Clock::now());
  };
  const bool large_outcomes = settings.keep_replicates || settings.report ||
                              !settings.plots.empty();
  const std::size_t window =
      (large_outcomes ? window_per_worker_large : window_per_worker_small) *
      static_cast<std::size_t>(workers);
  const bool complete = run_in_order(count, workers, window, work, deliver, tick);
  progress.clear();
  if (!complete) {
    complain(failure);
    return 1;
  }

  std::vector<ComparisonRow> comparison_rows;
  if (comparisons) {
    comparison_rows = comparisons->rows(threads);
    TableSettings comparison_table;
    comparison_table.header = options.header;
    comparison_table.document = table.document;
    std::vector<std::vector<Cell>> comparison_cell_rows;
    for (const ComparisonRow& row : comparison_rows) {
      comparison_cell_rows.push_back(comparison_cells(row));
    }
    // The comparison rows are all known before the first is written, so the aligned table
    // takes each column's width from its widest cell and every row lines up.
    for (const std::vector<Cell>& cells : comparison_cell_rows) {
      comparison_table.widths.resize(std::max(comparison_table.widths.size(), cells.size()), 0);
      for (std::size_t i = 0; i < cells.size(); ++i) {
        const int width = static_cast<int>(table_field(plain_text(cells[i])).size());
        comparison_table.widths[i] = std::max(comparison_table.widths[i], width);
      }
    }
    const std::unique_ptr<RowWriter> writer = make_row_writer(
        options.format, outputs.comparisons.stream(), comparisons->columns(), comparison_table);
    writer->begin();
    for (const std::vector<Cell>& cells : comparison_cell_rows) writer->row(cells);
    writer->end();
    if (!outputs.comparisons.commit(error)) {
      complain("cannot write " + output_name(options.comparisons) + ": " + error);
      return 1;
    }
    if (report) {
      std::string html;
      std::map<std::string, std::string> symbols;
      std::vector<std::string> family = comparisons->columns();
      family.resize(family.size() - comparison_columns().size());
      if (!comparison_section(family, comparison_rows, html, symbols, error)) {
        complain("cannot write " + output_name(options.report) + ": " + error);
        return 1;
      }
      report->set_comparisons(std::move(html), symbols);
    }
  }
  row_writer->end();
  if (replicate_writer) {
    replicate_writer->end();
    if (!replicates.commit(error)) {
      complain("cannot write " + output_name(options.replicates) + ": " + error);
      return 1;
    }
  }
  if (report) {
    // The page appears complete or not at all, like the tables.
    if (!report->write(outputs.report.stream(), error) || !outputs.report.commit(error)) {
      complain("cannot write " + output_name(options.report) + ": " +
               (error.empty() ? "write error" : error));
      return 1;
    }
  }
  if (!results.commit(error)) {
    complain("cannot write " + results_name + ": " + error);
    return 1;
  }
  if (not_ok > 0) {
    if (!options.quiet) {
      complain(std::to_string(not_ok) + " of " + std::to_string(count) +
               " data sets not analysed completely (see the status column)");
    }
    return options.exit_zero_on_row_errors ? 0 : 1;
  }
  return 0;
}

}  // namespace quilmera
