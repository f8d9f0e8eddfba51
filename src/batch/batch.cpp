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
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "analysis/curve.h"
#include "batch/job_queue.h"
#include "batch/progress.h"
#include "input/data_file.h"
#include "output/curve_file.h"
#include "output/output_file.h"
#include "output/row_writer.h"

namespace quilmera {

namespace {

constexpr const char* program_name = "quilmera-batch";

// How far ahead of the next row to be written a worker may start, per worker: enough to
// keep every worker busy behind one slow data set, few enough to keep memory small.
constexpr std::size_t window_per_worker = 4;

void complain(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
}

// The destination of a table: standard output, or an OutputFile.
class Destination {
 public:
  // Opens path, or standard output when path is empty.
  bool open(const std::string& path, std::string& error) {
    path_ = path;
    if (path.empty()) {
      stream_ = stdout;
      return true;
    }
    if (!file_.open(path, error)) return false;
    stream_ = file_.stream();
    return true;
  }

  std::FILE* stream() const { return stream_; }
  const std::string& name() const { return path_.empty() ? standard_output_ : path_; }
  bool is_standard_output() const { return path_.empty(); }

  // Flushes what was written so far; false with error set when a write failed.
  bool flush(std::string& error) {
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
      error = errno != 0 ? std::strerror(errno) : "write error";
      return false;
    }
    return true;
  }

  // Ends the table: flushes standard output, or commits the file.
  bool finish(std::string& error) {
    if (path_.empty()) return flush(error);
    return file_.commit(error);
  }

 private:
  std::string path_;
  std::FILE* stream_ = nullptr;
  OutputFile file_;
  const std::string standard_output_ = "standard output";
};

// The longest message a row of one of these files can carry, for the aligned table.
int longest_message(const std::vector<std::string>& files) {
  std::size_t longest = 0;
  for (AnalysisStatus status : {AnalysisStatus::no_line, AnalysisStatus::bootstrap_gave_up}) {
    longest = std::max(longest, std::strlen(analysis_status_message(status)));
  }
  for (const std::string& file : files) {
    DataFile data;
    data.record = NLEVEL;
    for (ReadStatus status : {ReadStatus::open_failed, ReadStatus::header_missing,
                              ReadStatus::too_many_levels, ReadStatus::too_few_levels,
                              ReadStatus::record_invalid, ReadStatus::counts_invalid}) {
      data.status = status;
      longest = std::max(longest, table_field(data_file_message(data, file)).size());
    }
  }
  return static_cast<int>(longest);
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
  if (!file.open(path, reason) || !write_curve_points(file.stream(), points) ||
      !file.commit(reason)) {
    if (reason.empty()) reason = "write error";
    error = "cannot write " + path + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace

DataSetOutcome analyse_input(const std::string& file, const DataSetSettings& settings) {
  DataSetOutcome outcome;
  const DataFile data = file == "-" ? read_data_stream(stdin) : read_data_file(file.c_str());
  if (data.status != ReadStatus::ok) {
    outcome.row = error_row(file, data, data_file_message(data, file));
    return outcome;
  }
  AnalysisOptions options;
  options.replications = settings.replications;
  options.seed = settings.seed;
  options.threads = settings.threads;
  AnalysisResult result;
  const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
  outcome.row = analysis_row(file, data, settings.replications, status, result);
  if (settings.keep_replicates) outcome.replicates = std::move(result.replicates);
  if (!settings.curves.empty() && status != AnalysisStatus::no_line) {
    std::string name;
    std::string error;
    // The names were checked with the command line; a failure here cannot happen.
    if (curve_file_name(file, name, error)) {
      write_curve(settings.curves + "/" + name,
                  fitted_curve_points(result.intercept, result.slope, data.table),
                  outcome.curve_error);
    }
  }
  return outcome;
}

int run_batch(const BatchOptions& options) {
  // A closed pipe or a file size limit is a failed write, reported and ending the run
  // with status 1, not a signal that ends the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  remove_temporary_files_on_signals();

  std::vector<std::string> files;
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    if (static_cast<int>(i % static_cast<std::size_t>(options.shard_count)) ==
        options.shard_index - 1) {
      files.push_back(options.files[i]);
    }
  }

  const int threads = options.jobs > 0 ? options.jobs : available_cores();
  const std::size_t count = files.size();
  const int workers =
      static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(count, threads)));
  DataSetSettings settings;
  settings.replications = options.replications;
  settings.seed = options.seed;
  settings.threads = std::max(1, threads / workers);
  settings.keep_replicates = !options.replicates.empty();
  settings.curves = options.curves;

  std::string error;
  Destination results;
  if (!results.open(options.output, error)) {
    complain("cannot create " + options.output + ": " + error);
    return 1;
  }
  Destination replicates;
  if (settings.keep_replicates && !replicates.open(options.replicates, error)) {
    complain("cannot create " + options.replicates + ": " + error);
    return 1;
  }

  const int file_width = longest_name(files);
  TableSettings table;
  table.header = options.header;
  table.document = {{"program", Cell::of_text(program_name)},
                    {"version", Cell::of_text(QUILMERA_VERSION)},
                    {"seed", Cell::of_int(options.seed)},
                    {"replications", Cell::of_int(options.replications)}};
  table.widths = result_table_widths(file_width, longest_message(files));
  std::unique_ptr<RowWriter> row_writer =
      make_row_writer(options.format, results.stream(), result_columns(), table);
  std::unique_ptr<RowWriter> replicate_writer;
  if (settings.keep_replicates) {
    table.widths = replicate_table_widths(file_width);
    replicate_writer =
        make_row_writer(options.format, replicates.stream(), replicate_columns(), table);
    replicate_writer->begin();
  }
  row_writer->begin();

  const bool show_progress = !options.quiet && isatty(STDERR_FILENO);
  // Rows written to the same terminal as the progress line would be drawn over it.
  const bool rows_on_terminal = results.is_standard_output() && isatty(STDOUT_FILENO);
  ProgressLine progress(stderr, show_progress, count, ProgressLine::Clock::now());

  std::size_t not_ok = 0;
  std::string failure;
  const std::function<DataSetOutcome(std::size_t)> work = [&](std::size_t i) {
    return analyse_input(files[i], settings);
  };
  const std::function<bool(std::size_t, DataSetOutcome&)> deliver =
      [&](std::size_t, DataSetOutcome& outcome) {
        if (!outcome.curve_error.empty()) {
          failure = outcome.curve_error;
          return false;
        }
        if (rows_on_terminal) progress.clear();
        row_writer->row(result_cells(outcome.row));
        if (!results.flush(error)) {
          failure = "cannot write " + results.name() + ": " + error;
          return false;
        }
        if (replicate_writer) {
          std::int64_t number = 0;
          for (const Replicate& replicate : outcome.replicates) {
            replicate_writer->row(replicate_cells(outcome.row.file, ++number, replicate));
          }
          if (!replicates.flush(error)) {
            failure = "cannot write " + replicates.name() + ": " + error;
            return false;
          }
        }
        if (outcome.row.status != RowStatus::ok) ++not_ok;
        return true;
      };
  const std::function<void(std::size_t)> tick = [&](std::size_t done) {
    progress.update(done, ProgressLine::Clock::now());
  };
  const bool complete = run_in_order(count, workers, window_per_worker * workers, work,
                                     deliver, tick);
  progress.clear();
  if (!complete) {
    complain(failure);
    return 1;
  }

  row_writer->end();
  if (replicate_writer) {
    replicate_writer->end();
    if (!replicates.finish(error)) {
      complain("cannot write " + replicates.name() + ": " + error);
      return 1;
    }
  }
  if (!results.finish(error)) {
    complain("cannot write " + results.name() + ": " + error);
    return 1;
  }
  if (not_ok > 0) {
    if (!options.quiet) {
      complain(std::to_string(not_ok) + " of " + std::to_string(count) +
               " data sets not analysed completely (see the status column)");
    }
    return 1;
  }
  return 0;
}

}  // namespace quilmera
