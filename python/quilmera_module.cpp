// quilmera_module.cpp -- the Python module quilmera._quilmera: the library's analysis of
// one data set from Python sequences or NumPy arrays, with the very digits of quilmera and
// quilmera-batch.
//
// A call converts its arguments into a LevelTable once, checks it with the data file
// reader's rules (so a refused table gives the reader's message), runs analyse() (once per
// sigmoid when it names several) on a thread of its own while the calling thread waits
// without the interpreter's lock and runs Python's signal handlers (so Ctrl-C stops it),
// and turns each result into the batch program's rows (analysis_rows), whose columns
// become the result's attributes under their column names. Nothing here prints; bad input
// raises ValueError, a data set without a line or a bootstrap that gave up is a result
// with that status.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/compare.h"
#include "analysis/curve.h"
#include "input/data_file.h"
#include "input/table.h"
#include "output/result_row.h"
#include "output/row_writer.h"
#include "records.h"

#ifndef QUILMERA_VERSION
#error "QUILMERA_VERSION must be defined by the build (the project's version)"
#endif

namespace py = pybind11;

namespace quilmera {
namespace {

using FloatArray = py::array_t<float>;
using NumberArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The analysis of one data set as Python sees it: the batch rows' cells under the batch
// columns' names (one row per criterion; the result's attributes are the first row's), the
// accepted replicates and what the fitted curve needs.
struct PyResult {
  std::vector<Cell> cells;               // one per result_columns() entry: the first row
  std::vector<std::vector<Cell>> rows;   // every row, one per criterion
  bool has_line = false;
  // The bootstrap's summaries are in the rows (complete, with replications).
  bool summarised = false;
  AnalysisOptions options;
  AnalysisResult fit;  // the analysis's fit (its replicates moved to replicates)
  float replicate_criterion = 0.0f;  // the criterion of the replicates' thresholds
  LevelTable table;
  std::vector<Replicate> replicates;
  // A result unpickled: its replicates' arrays and its curve as they were computed (the
  // fit and the table they come from are not kept in the pickle).
  bool restored = false;
  py::object restored_replicates[5];
  py::object restored_curve;
};

struct PyReplicates {
  FloatArray intercept, gradient, threshold, inverse_gradient, lapse;
  std::size_t size = 0;
};

// One criterion's threshold and its bootstrap summary: the threshold cells of its row.
struct PyCriterion {
  std::vector<std::pair<std::string, Cell>> cells;
};

// A data file read by the library's reader, for fitting as quilmera-batch fits it; or one
// group of a table, whose data set the fit forms as quilmera-batch --table does (at the
// fit's criteria and level limit), giving error rows where the batch gives them.
struct PyDataSet {
  DataFile data;
  bool from_table = false;
  TableGroup group;  // from_table: the group as the table reader pooled it
};

[[noreturn]] void raise_os_error(const std::string& message) {
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

// The whole number obj stands for (an int, a NumPy integer: anything with __index__),
// within low .. high; ValueError naming the option otherwise. A bool is refused: True is
// no count.
long long whole_number(py::handle obj, const char* name, long long low, long long high) {
  const std::string rule = std::string(name) + ": " + py::repr(obj).cast<std::string>() +
                           " is not a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high);
  if (PyBool_Check(obj.ptr())) throw py::value_error(rule);
  PyObject* index = PyNumber_Index(obj.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::value_error(rule);
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (overflow != 0 || value < low || value > high) throw py::value_error(rule);
  return value;
}

// obj as a float (anything with __float__ or __index__, not text), rounded once to float32.
float float_option(py::handle obj, const char* name, const std::string& rule) {
  const double value = PyFloat_AsDouble(obj.ptr());
  if (value == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + ": " + py::repr(obj).cast<std::string>() +
                          " is not " + rule);
  }
  return static_cast<float>(value);
}

// The model's keyword arguments, translated into the options record, which the library
// checks.
struct ModelArguments {
  py::handle guess, afc, lapse, lapse_max, log_x, criteria, gof, compatible, sigmoid,
      interval, overdispersion;
};

bool bool_option(py::handle obj, const char* name) {
  if (!PyBool_Check(obj.ptr())) throw py::value_error(std::string(name) + " must be True or False");
  return obj.cast<bool>();
}

// The model's keywords into options; true when sigmoid named a sequence of sigmoids (the
// call then returns one result per sigmoid), false for one name.
bool model_options(const ModelArguments& args, AnalysisOptions& options) {
  PsychometricModel& model = options.model;
  const bool afc = !args.afc.is_none();
  const bool lapse_max = !args.lapse_max.is_none();
  auto repr = [](py::handle obj) { return py::repr(obj).cast<std::string>(); };
  const std::string number = "a number";
  model.guess = float_option(args.guess, "guess", number);
  if (afc) {
    if (model.guess != 0.0f) throw py::value_error("guess and afc cannot be given together");
    model.guess = guess_of_alternatives(static_cast<int>(
        whole_number(args.afc, "afc", 2, std::numeric_limits<int>::max())));
  }
  model.lapse = float_option(args.lapse, "lapse", number);
  if (lapse_max) {
    if (model.lapse != 0.0f) throw py::value_error("lapse and lapse_max cannot be given together");
    model.lapse_free = true;
    model.lapse_max = float_option(args.lapse_max, "lapse_max", number);
  }
  model.log_axis = bool_option(args.log_x, "log_x");
  options.monte_carlo_gof = bool_option(args.gof, "gof");
  options.overdispersion = bool_option(args.overdispersion, "overdispersion");
  options.fit = bool_option(args.compatible, "compatible") ? FitMethod::compatible : FitMethod::ml;
  if (!args.interval.is_none()) {
    const std::optional<IntervalMethod> method =
        py::isinstance<py::str>(args.interval)
            ? interval_method_named(args.interval.cast<std::string>())
            : std::nullopt;
    if (!method) {
      throw py::value_error(std::string("interval must be ") + interval_method_names() +
                            ", not " + repr(args.interval));
    }
    options.interval = method;
  }
  options.criteria.clear();
  if (!args.criteria.is_none()) {
    if (py::isinstance<py::str>(args.criteria) || !py::isinstance<py::iterable>(args.criteria)) {
      throw py::value_error("criteria must be a sequence of numbers, not " + repr(args.criteria));
    }
    for (py::handle item : args.criteria) {
      options.criteria.push_back(float_option(item, "criteria", number));
    }
    if (options.criteria.empty()) throw py::value_error("criteria must not be empty");
  }
  // One name, or a sequence of names (as --sigmoid NAME,NAME...): one analysis each.
  const bool several = !py::isinstance<py::str>(args.sigmoid);
  std::vector<std::string> names;
  if (several) {
    const std::string rule = "sigmoid must be a name or a sequence of names, not ";
    if (py::isinstance<py::bytes>(args.sigmoid) || !py::isinstance<py::iterable>(args.sigmoid)) {
      throw py::value_error(rule + repr(args.sigmoid));
    }
    for (py::handle item : args.sigmoid) {
      if (!py::isinstance<py::str>(item)) throw py::value_error(rule + repr(args.sigmoid));
      names.push_back(item.cast<std::string>());
    }
  }
  std::optional<OptionProblem> problem =
      several ? select_sigmoids(options, names)
              : select_sigmoid(options, args.sigmoid.cast<std::string>());
  if (!problem) problem = check_options(options);
  if (problem) {
    const std::string name = option_keyword(problem->field, afc);
    throw py::value_error(name.empty() ? problem->message : name + ": " + problem->message);
  }
  return several;
}

// condition=: a key of the data set's condition mixed into its bootstrap's stream (None:
// the stream of the seed, the model and the counts alone).
void condition_option(py::handle condition, AnalysisOptions& options) {
  if (condition.is_none()) return;
  if (!py::isinstance<py::str>(condition)) {
    throw py::value_error("condition must be a str, not " + py::repr(condition).cast<std::string>());
  }
  options.stream_key = condition_key({condition.cast<std::string>()});
}

AnalysisOptions call_options(py::handle replications, py::handle seed, py::handle threads) {
  AnalysisOptions options;
  options.replications =
      static_cast<int>(whole_number(replications, "replications", 0, max_replications));
  options.seed = static_cast<std::int32_t>(whole_number(
      seed, "seed", std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max()));
  if (!threads.is_none()) {
    options.threads = static_cast<int>(
        whole_number(threads, "threads", 1, std::numeric_limits<int>::max()));
  }
  return options;
}

// obj as a one-dimensional array of doubles (a float32 array converts exactly). Only
// numbers are taken: a masked array's mask would be dropped without a word by the
// conversion, and NumPy would turn text ("1.5"), datetimes and complex numbers (their real
// part) into doubles, so each of these is a TypeError that names what to do instead.
NumberArray number_array(py::handle obj, const char* name) {
  const py::module_ numpy = py::module_::import("numpy");
  if (py::isinstance(obj, numpy.attr("ma").attr("MaskedArray"))) {
    throw py::type_error(std::string(name) +
                         " is a masked array: drop the masked entries (.compressed()) or "
                         "fill them (.filled()) first");
  }
  py::object as_array;
  try {
    as_array = numpy.attr("asarray")(obj);
  } catch (const py::error_already_set&) {
    throw py::value_error(std::string(name) + " must be a sequence of numbers");
  }
  const std::string kind = as_array.attr("dtype").attr("kind").cast<std::string>();
  if (kind != "i" && kind != "u" && kind != "f" && kind != "b") {
    const char* what = kind == "c"                 ? "complex numbers"
                       : kind == "U" || kind == "S" ? "text"
                       : kind == "M" || kind == "m" ? "dates or times"
                                                    : "objects that are not all numbers";
    throw py::type_error(std::string(name) + " must hold real numbers, not " + what +
                         " (dtype " + py::str(as_array.attr("dtype")).cast<std::string>() +
                         ")");
  }
  NumberArray array = NumberArray::ensure(as_array);
  if (!array) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + " must be a sequence of numbers");
  }
  if (array.ndim() != 1) {
    throw py::value_error(std::string(name) + " must be one-dimensional");
  }
  return array;
}

std::string data_message(ReadStatus status, int record) {
  DataFile data;
  data.status = status;
  data.record = record;
  return data_file_message(data, std::string());
}

// A count as the reader would store it: value must be a whole number within the range of
// a 32-bit integer. A NaN or a count out of that range is what the reader calls "not a
// number" (it refuses a count that overflows); a finite fraction has a message of its own.
enum class CountProblem { none, not_a_number, fraction };

CountProblem to_count(double value, std::int32_t& count) {
  if (std::isnan(value) || value < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      value > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return CountProblem::not_a_number;
  }
  if (value != std::floor(value)) return CountProblem::fraction;
  count = static_cast<std::int32_t>(value);
  return CountProblem::none;
}

std::string number_text(double value) {
  return py::repr(py::float_(value)).cast<std::string>();
}

// The data set from the three sequences and the criterion, checked by the reader's rules
// in the reader's order (level count, criterion, then record by record); ValueError with
// the reader's message for the first problem.
DataFile data_set(py::handle levels_obj, py::handle trials_obj, py::handle positive_obj,
                  py::handle criterion_obj, std::int32_t max_levels) {
  const NumberArray levels = number_array(levels_obj, "levels");
  const NumberArray trials = number_array(trials_obj, "trials");
  const NumberArray positive = number_array(positive_obj, "positive");
  const py::ssize_t count = levels.shape(0);
  if (trials.shape(0) != count || positive.shape(0) != count) {
    throw py::value_error("levels, trials and positive must have the same length, not " +
                          std::to_string(count) + ", " + std::to_string(trials.shape(0)) +
                          " and " + std::to_string(positive.shape(0)));
  }
  // At least one entry; the limit applies to the levels pooled.
  const ReadStatus count_status = check_level_count(count, unlimited_levels);
  if (count_status != ReadStatus::ok) throw py::value_error(data_message(count_status, 0));

  // The criterion, rounded once to float as the reader stores it, must lie within (0, 1):
  // the console would put 0.5 in its place with a warning, which a call that names its
  // criterion should not do behind the caller's back.
  // A number (anything with __float__ or __index__), not text that reads as one.
  const double criterion_value = PyFloat_AsDouble(criterion_obj.ptr());
  if (criterion_value == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error("criterion must be a number, not " +
                          py::repr(criterion_obj).cast<std::string>());
  }
  const float criterion = static_cast<float>(criterion_value);
  if (!(criterion > 0.0f && criterion < 1.0f)) {
    throw py::value_error("Criterion performance must lie between 0 and 1 (both excluded), not " +
                          number_text(criterion_value) + "!");
  }

  DataFile data;
  data.header_read = true;
  data.header_count = static_cast<std::int32_t>(count);
  data.header_criterion = criterion;
  data.criterion = criterion;
  data.criterion_replaced = false;
  LevelTable& table = data.table;
  const auto x = levels.unchecked<1>();
  const auto n = trials.unchecked<1>();
  const auto r = positive.unchecked<1>();
  int record = 0;
  table.resize(static_cast<std::int32_t>(count));
  for (py::ssize_t i = 0; i < count; ++i) {
    // Rounded once to float, as the reader rounds the decimal text once.
    table.level[i] = static_cast<float>(x(i));
    std::int32_t trial_count = 0;
    std::int32_t positive_count = 0;
    const CountProblem trial_problem = to_count(n(i), trial_count);
    const CountProblem positive_problem =
        trial_problem == CountProblem::none ? to_count(r(i), positive_count) : CountProblem::none;
    if (trial_problem != CountProblem::none || positive_problem != CountProblem::none) {
      // The records before this one, and this one's level, come first, as in a file.
      table.trials[i] = 1;
      table.positive[i] = 0;
      table.count = static_cast<std::int32_t>(i + 1);
      const ReadStatus status = validate_levels(table, record, max_levels);
      if (status != ReadStatus::ok) throw py::value_error(data_message(status, record));
      const int at = static_cast<int>(i + 1);
      if (trial_problem == CountProblem::not_a_number ||
          positive_problem == CountProblem::not_a_number) {
        throw py::value_error(data_message(ReadStatus::record_invalid, at));
      }
      const bool trials_bad = trial_problem == CountProblem::fraction;
      throw py::value_error("Data for stimulus level " + std::to_string(at) + ": " +
                            (trials_bad ? "trials" : "positive responses") +
                            " must be a whole number, not " +
                            number_text(trials_bad ? n(i) : r(i)) + "!");
    }
    table.trials[i] = trial_count;
    table.positive[i] = positive_count;
  }
  table.count = static_cast<std::int32_t>(count);
  // Each entry by the reader's rules (the level count aside, which is the pooled one's).
  const ReadStatus status = validate_levels(table, record, unlimited_levels);
  if (status != ReadStatus::ok) throw py::value_error(data_message(status, record));
  // Entries at the same level pooled and the levels sorted, as a table's rows are.
  LevelPool pool;
  for (int i = 0; i < table.count; ++i) pool.add(table.level[i], table.trials[i], table.positive[i]);
  TableGroup group;
  group.levels = pool.sorted_levels();
  const DataFile pooled = table_data_file(group, criterion, max_levels);
  if (pooled.status != ReadStatus::ok) {
    throw py::value_error(data_message(pooled.status, pooled.record));
  }
  data.table = pooled.table;
  data.header_count = pooled.table.count;
  data.status = ReadStatus::ok;
  return data;
}

// How often the calling thread looks for a signal while the analysis runs elsewhere.
constexpr std::chrono::milliseconds signal_poll_interval{50};

// run_interruptibly -- work() (which touches no Python object) on a thread of its own, while
// the calling thread waits without the interpreter's lock and, every signal_poll_interval,
// takes the lock and runs Python's signal handlers (PyErr_CheckSignals). When a handler
// raises (KeyboardInterrupt from Ctrl-C, or whatever the program's handler raised), cancel
// is set, the worker is joined and the handler's exception propagates: the analysis stops
// at its next check (AnalysisOptions::cancel), in a fraction of a second. Handlers run only
// in the main thread of the interpreter; called from another thread this merely waits. An
// exception of work() is rethrown here; a worker that cannot be started leaves work() to
// the calling thread, without the lock and without the interrupt.
template <class Work>
void run_interruptibly(Work&& work, std::atomic<bool>& cancel) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr failure;
  const auto run = [&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_all();
  };
  std::thread worker;
  try {
    worker = std::thread(run);
  } catch (const std::system_error&) {
    py::gil_scoped_release release;
    run();
  }
  bool interrupted = false;
  while (worker.joinable()) {
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> lock(mutex);
      if (finished.wait_for(lock, signal_poll_interval, [&] { return done; })) {
        lock.unlock();
        worker.join();
        break;
      }
    }
    if (PyErr_CheckSignals() != 0) {
      interrupted = true;
      cancel.store(true);
      py::gil_scoped_release release;
      worker.join();
    }
  }
  if (interrupted) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
}

// analyse() on a checked data set, once per sigmoid of the options (once without several),
// run_interruptibly. With criteria of the call the first is the data set's criterion, as
// in quilmera-batch; a model that does not apply raises ValueError with the batch row's
// message (naming the sigmoid when there are several). rows_for_invalid_model: a model
// that does not apply gives the batch's error rows instead. With several sigmoids each
// result holds its sigmoid's rows of the batch (join_sigmoid_rows), best_aic set.
std::vector<PyResult> run_analyses(const DataFile& read, const AnalysisOptions& call,
                                   bool rows_for_invalid_model = false) {
  const DataFile data = at_run_criteria(read, call.criteria);
  AnalysisOptions options = call;
  if (options.threads == 0) options.threads = available_cores();
  std::atomic<bool> cancel{false};
  options.cancel = &cancel;
  std::vector<AnalysisOptions> runs = sigmoid_runs(options);
  std::vector<AnalysisResult> results(runs.size());
  std::vector<AnalysisStatus> statuses(runs.size(), AnalysisStatus::cancelled);
  run_interruptibly(
      [&] {
        for (std::size_t k = 0; k < runs.size() && !cancel.load(); ++k) {
          statuses[k] = analyse(data.table, data.criterion, runs[k], results[k]);
        }
      },
      cancel);
  std::vector<std::vector<ResultRow>> per_sigmoid;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (statuses[k] == AnalysisStatus::invalid_model && !rows_for_invalid_model) {
      const std::string message =
          model_problem_message(results[k].model_problem, results[k].model_problem_value);
      throw py::value_error(runs.size() > 1 ? std::string("sigmoid ") +
                                                  sigmoid_name(runs[k].model) + ": " + message
                                            : message);
    }
    per_sigmoid.push_back(analysis_rows(std::string(), data, runs[k], statuses[k], results[k]));
  }
  const std::vector<ResultRow> joined = join_sigmoid_rows(per_sigmoid);
  std::vector<PyResult> out(runs.size());
  for (std::size_t k = 0; k < runs.size(); ++k) {
    PyResult& result = out[k];
    // The rows are by criterion, then sigmoid: this sigmoid's are every runs.size()-th.
    for (std::size_t i = k; i < joined.size(); i += runs.size()) {
      result.rows.push_back(result_cells(joined[i]));
    }
    result.cells = result.rows.front();
    const AnalysisStatus status = statuses[k];
    result.has_line =
        status == AnalysisStatus::complete || status == AnalysisStatus::bootstrap_gave_up;
    result.summarised = status == AnalysisStatus::complete && runs[k].replications > 0;
    // The call's options with this sigmoid, for predict() and threshold_at(); the request
    // to stop lives no longer than this call.
    result.options = runs[k];
    result.options.threads = call.threads;
    result.options.cancel = nullptr;
    result.replicate_criterion = data.criterion;
    result.table = data.table;
    result.replicates = std::move(results[k].replicates);
    results[k].goodness_of_fit.simulated_deviances.clear();
    result.fit = std::move(results[k]);
  }
  return out;
}

// The results of a table's group that the reader's rules refuse (no level left, too many
// for the fit, a pooled count too large): quilmera-batch's error rows, nothing fitted; one
// per sigmoid.
std::vector<PyResult> error_results(const DataFile& data, const AnalysisOptions& options) {
  std::vector<PyResult> out;
  for (const AnalysisOptions& run : sigmoid_runs(options)) {
    PyResult result;
    for (const ResultRow& row :
         error_rows(std::string(), data, data_file_message(data, std::string()), run)) {
      result.rows.push_back(result_cells(row));
    }
    result.cells = result.rows.front();
    result.options = run;
    result.replicate_criterion = data.criterion;
    result.table = data.table;
    out.push_back(std::move(result));
  }
  return out;
}

// The analysis of a data set: a data file's as quilmera-batch analyses its file, a table
// group's as it analyses the group (the first criterion is the data set's).
std::vector<PyResult> fit_data_set(const PyDataSet& set, const AnalysisOptions& options) {
  if (!set.from_table) return run_analyses(set.data, options);
  if (options.criteria.empty()) {
    throw py::value_error("a table's data set needs criteria: a table has no criterion");
  }
  const DataFile data =
      table_data_file(set.group, options.criteria.front(), level_limit(options.fit));
  if (data.status != ReadStatus::ok) return error_results(data, options);
  return run_analyses(data, options, true);
}

// What a call returns: the one result, or with a sequence of sigmoids a list of one
// result per sigmoid, in their order.
py::object results_object(std::vector<PyResult> results, bool several) {
  if (!several) return py::cast(std::move(results.front()));
  py::list list;
  for (PyResult& result : results) list.append(py::cast(std::move(result)));
  return list;
}

// The text a table writer gives for rows, as quilmera-batch writes it.
std::string table_text(TableFormat format, const std::vector<std::string>& columns,
                       const std::vector<std::vector<Cell>>& rows, bool header) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) throw std::bad_alloc();
  {
    TableSettings settings;
    settings.header = header;
    const std::unique_ptr<RowWriter> writer = make_row_writer(format, stream, columns, settings);
    writer->begin();
    for (const std::vector<Cell>& row : rows) writer->row(row);
    writer->end();
  }
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  std::string text = failed || buffer == nullptr ? std::string() : std::string(buffer, size);
  std::free(buffer);
  if (failed) throw std::bad_alloc();
  return text;
}

// A cell as a Python value: None, str, bool, int, or the float's exact value as a float.
py::object cell_value(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::empty:
      return py::none();
    case Cell::Kind::text:
      return py::str(cell.text);
    case Cell::Kind::boolean:
      return py::bool_(cell.boolean);
    case Cell::Kind::integer:
      return py::int_(cell.integer);
    case Cell::Kind::real:
      return py::float_(static_cast<double>(cell.real));
  }
  return py::none();
}

// A cell for the pickle, exactly: (kind, text, boolean, integer, real), the float32 real
// as a Python float, which holds it exactly.
py::tuple cell_state(const Cell& cell) {
  return py::make_tuple(static_cast<int>(cell.kind), py::bytes(cell.text), cell.boolean,
                        cell.integer, static_cast<double>(cell.real));
}

Cell cell_of_state(py::handle state) {
  const py::tuple t = py::reinterpret_borrow<py::tuple>(state);
  Cell cell;
  const int kind = t[0].cast<int>();
  if (t.size() != 5 || kind < 0 || kind > static_cast<int>(Cell::Kind::real)) {
    throw py::value_error("not the state of a quilmera.Result");
  }
  cell.kind = static_cast<Cell::Kind>(kind);
  cell.text = t[1].cast<std::string>();
  cell.boolean = t[2].cast<bool>();
  cell.integer = t[3].cast<std::int64_t>();
  cell.real = static_cast<float>(t[4].cast<double>());
  return cell;
}

PyReplicates replicates_of(const PyResult& result);
py::tuple curve_of(const PyResult& result);

// The pickle of a result: every row's cells, the replicates' arrays and the curve, so
// that a result made in another process (multiprocessing) comes back equal, value for
// value and array for array, without the analysis being run again.
py::tuple result_state(const PyResult& result) {
  py::list rows;
  for (const std::vector<Cell>& cells : result.rows) {
    py::list row;
    for (const Cell& cell : cells) row.append(cell_state(cell));
    rows.append(row);
  }
  const PyReplicates replicates = replicates_of(result);
  return py::make_tuple(1, rows,
                        py::make_tuple(replicates.intercept, replicates.gradient,
                                       replicates.threshold, replicates.inverse_gradient,
                                       replicates.lapse),
                        curve_of(result));
}

PyResult result_of_state(const py::tuple& state) {
  if (state.size() != 4 || state[0].cast<int>() != 1) {
    throw py::value_error("not the state of a quilmera.Result");
  }
  PyResult result;
  for (py::handle row : state[1].cast<py::list>()) {
    std::vector<Cell> cells;
    for (py::handle cell : row.cast<py::list>()) cells.push_back(cell_of_state(cell));
    if (cells.size() != result_columns().size()) {
      throw py::value_error("not the state of a quilmera.Result");
    }
    result.rows.push_back(std::move(cells));
  }
  if (result.rows.empty()) throw py::value_error("not the state of a quilmera.Result");
  result.cells = result.rows.front();
  const py::tuple replicates = state[2].cast<py::tuple>();
  for (int i = 0; i < 5; ++i) {
    result.restored_replicates[i] = FloatArray::ensure(replicates[static_cast<std::size_t>(i)]);
  }
  result.restored_curve = state[3].cast<py::tuple>();
  result.restored = true;
  return result;
}

// The result's columns: the batch's, less the file name, which a call does not have.
const std::vector<std::pair<std::string, std::size_t>>& result_fields() {
  static const std::vector<std::pair<std::string, std::size_t>> fields = [] {
    std::vector<std::pair<std::string, std::size_t>> list;
    const std::vector<std::string>& columns = result_columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] != "file") list.emplace_back(columns[i], i);
    }
    return list;
  }();
  return fields;
}

std::size_t column_index(const std::string& name) {
  for (const auto& field : result_fields()) {
    if (field.first == name) return field.second;
  }
  throw std::logic_error("no result column " + name);
}

py::dict as_dict(const PyResult& result) {
  py::dict dict;
  for (const auto& field : result_fields()) {
    dict[py::str(field.first)] = cell_value(result.cells[field.second]);
  }
  return dict;
}

std::string cell_text(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::empty:
      return "None";
    case Cell::Kind::text:
      return py::repr(py::str(cell.text)).cast<std::string>();
    case Cell::Kind::boolean:
      return cell.boolean ? "True" : "False";
    case Cell::Kind::integer:
      return std::to_string(cell.integer);
    case Cell::Kind::real:
      return format_float(cell.real);
  }
  return "None";
}

std::string result_repr(const PyResult& result) {
  std::string text = "quilmera.Result(";
  bool first = true;
  for (const char* name : {"status", "message", "levels", "criterion", "threshold", "gradient",
                           "inverse_gradient", "chi_squared", "df", "replications",
                           "threshold_sd", "threshold_lo95", "threshold_hi95", "sigmoid",
                           "best_aic"}) {
    const Cell& cell = result.cells[column_index(name)];
    if (cell.kind == Cell::Kind::empty) continue;
    if (std::string(name) == "message" && cell.text.empty()) continue;
    text += (first ? "" : ", ") + std::string(name) + "=" + cell_text(cell);
    first = false;
  }
  return text + ")";
}

template <typename Value>
FloatArray float_array(const std::vector<Replicate>& replicates, Value value) {
  FloatArray array(static_cast<py::ssize_t>(replicates.size()));
  auto out = array.mutable_unchecked<1>();
  for (std::size_t i = 0; i < replicates.size(); ++i) {
    out(static_cast<py::ssize_t>(i)) = value(replicates[i]);
  }
  return array;
}

// The accepted replicates as float32 arrays in acceptance order, with the columns of
// quilmera-batch's replicates table.
PyReplicates replicates_of(const PyResult& result) {
  PyReplicates out;
  if (result.restored) {
    FloatArray* arrays[] = {&out.intercept, &out.gradient, &out.threshold,
                            &out.inverse_gradient, &out.lapse};
    for (int i = 0; i < 5; ++i) *arrays[i] = result.restored_replicates[i].cast<FloatArray>();
    out.size = static_cast<std::size_t>(out.intercept.size());
    return out;
  }
  const std::vector<Replicate>& list = result.replicates;
  out.size = list.size();
  out.intercept = float_array(list, [](const Replicate& r) { return r.intercept; });
  // The gradient as the bootstrap's summaries form it: 1 / inverse gradient in double,
  // rounded once to float.
  out.gradient = float_array(list, [](const Replicate& r) {
    return static_cast<float>(1.0 / static_cast<double>(r.inverse_gradient));
  });
  // The threshold at the first criterion on the stimulus scale, as the replicates table.
  out.threshold = float_array(list, [&result](const Replicate& r) {
    return replicate_threshold_at(result.options, result.replicate_criterion, r);
  });
  out.inverse_gradient =
      float_array(list, [](const Replicate& r) { return r.inverse_gradient; });
  out.lapse = float_array(list, [](const Replicate& r) { return r.lapse; });
  return out;
}

// The per-criterion thresholds: one entry per row, in the order of the criteria.
py::list criteria_of(const PyResult& result) {
  py::list list;
  for (const std::vector<Cell>& cells : result.rows) {
    PyCriterion criterion;
    for (const char* name : {"criterion", "threshold", "threshold_sd", "threshold_lo95",
                             "threshold_hi95", "threshold_lo90", "threshold_hi90"}) {
      criterion.cells.emplace_back(name, cells[column_index(name)]);
    }
    list.append(py::cast(std::move(criterion)));
  }
  return list;
}

// The points quilmera writes to fitted_curve.txt, as (x, p); empty without a line.
py::tuple curve_of(const PyResult& result) {
  if (result.restored) {
    // Copies, as a computed curve is a new pair of arrays on every call.
    const py::tuple stored = result.restored_curve.cast<py::tuple>();
    return py::make_tuple(stored[0].attr("copy")(), stored[1].attr("copy")());
  }
  std::vector<CurvePoint> points;
  if (result.has_line) {
    points = result_curve_points(result.options.model, result.fit, result.table);
  }
  FloatArray x(static_cast<py::ssize_t>(points.size()));
  FloatArray p(static_cast<py::ssize_t>(points.size()));
  auto xs = x.mutable_unchecked<1>();
  auto ps = p.mutable_unchecked<1>();
  for (std::size_t i = 0; i < points.size(); ++i) {
    xs(static_cast<py::ssize_t>(i)) = points[i].x;
    ps(static_cast<py::ssize_t>(i)) = points[i].p;
  }
  return py::make_tuple(x, p);
}

template <typename Count>
py::array_t<Count> table_column(const LevelTable& table, const Count* values) {
  py::array_t<Count> array(table.count);
  auto out = array.template mutable_unchecked<1>();
  for (int i = 0; i < table.count; ++i) out(i) = values[i];
  return array;
}

// A path as open() takes it: str, bytes or os.PathLike, to the file system's bytes
// (os.fsencode); a NUL in it is a ValueError, as for open(), not a shorter path.
std::string path_bytes(py::handle path_obj) {
  const py::module_ os = py::module_::import("os");
  const std::string path = os.attr("fsencode")(os.attr("fspath")(path_obj)).cast<std::string>();
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return path;
}

// The path for a message: its bytes decoded as the file system decodes them, those that
// are no UTF-8 shown as escapes, so the message is valid text.
std::string path_text(const std::string& path) {
  return py::module_::import("os")
      .attr("fsdecode")(py::bytes(path))
      .attr("encode")("utf-8", "backslashreplace")
      .cast<std::string>();
}

PyDataSet read_file(py::handle path_obj) {
  const std::string path = path_bytes(path_obj);
  PyDataSet set;
  {
    py::gil_scoped_release release;
    set.data = read_data_file(path.c_str(), unlimited_levels, longest_first_line);
  }
  if (set.data.status == ReadStatus::open_failed) {
    raise_os_error(data_file_message(set.data, path_text(path)));
  }
  if (set.data.status != ReadStatus::ok) {
    throw py::value_error(data_file_message(set.data, path_text(path)));
  }
  return set;
}

// A result restored from a pickle holds its rows, replicates and curve, not the fit they
// came from: what needs the fit says so rather than compute from nothing.
void refuse_restored(const PyResult& result, const char* what) {
  if (result.restored) {
    throw py::value_error(std::string(what) +
                          ": a result restored from a pickle holds its values, not its fit; "
                          "call it in the process that fitted the data set");
  }
}

[[noreturn]] void raise_no_fit(const PyResult& result, const char* what) {
  const Cell& status = result.cells[column_index("status")];
  const Cell& message = result.cells[column_index("message")];
  throw py::value_error(std::string(what) + ": there is no fitted function (status " +
                        status.text + (message.text.empty() ? "" : ": " + message.text) + ")");
}

// The fitted proportion at each stimulus level of x, in double: the model's
// g + (1 - g - l) F(a + b t(x)) at the fit's parameters (the exact fit's doubles, or the
// compatible fit's floats) with the fit's sigmoid F, t(x) the fitting axis (log10 x, or
// ln x for the Weibull; NaN at or below 0 on those).
py::array_t<double> predict(const PyResult& result, py::handle x_obj) {
  refuse_restored(result, "predict");
  if (!result.has_line) raise_no_fit(result, "predict");
  const NumberArray x = NumberArray::ensure(x_obj);
  if (!x) {
    PyErr_Clear();
    throw py::value_error("x must be a number or an array of numbers");
  }
  const PsychometricModel& model = result.options.model;
  const ExactModel exact = exact_model_of(model);
  const AnalysisResult& fit = result.fit;
  const ExactParameters line =
      fit.fit == FitMethod::ml ? fit.exact : ExactParameters{fit.intercept, fit.slope, fit.lapse};
  std::vector<py::ssize_t> shape(x.shape(), x.shape() + x.ndim());
  py::array_t<double> p(shape);
  const double* in = x.data();
  double* out = p.mutable_data();
  for (py::ssize_t i = 0; i < x.size(); ++i) {
    const double level = in[i];
    const double t =
        !model.logarithmic() ? level : level > 0.0 ? axis_of(model, level) : std::nan("");
    out[i] = std::isnan(t) ? t : exact_probability(exact, line, t);
  }
  return p;
}

// The threshold at a criterion after the fit, with its bootstrap summary from the accepted
// replicates: the cells a row at that criterion would have.
PyCriterion threshold_at(const PyResult& result, py::handle p_obj) {
  refuse_restored(result, "threshold_at");
  AnalysisOptions options = result.options;
  options.criteria = {float_option(p_obj, "p", "a number")};
  if (const std::optional<OptionProblem> problem = check_options(options)) {
    throw py::value_error("p: " + problem->message);
  }
  if (!result.has_line) raise_no_fit(result, "threshold_at");
  static const std::vector<Replicate> none;
  const std::vector<Replicate>& replicates = result.summarised ? result.replicates : none;
  // BCa bounds from the jackknife of the data set at the criterion, or studentized ones,
  // as the analysis forms them for its own criteria.
  const bool bca = interval_method(options) != IntervalMethod::percentile && result.summarised;
  std::string message;
  const CriterionEstimate estimate =
      bca ? criterion_estimate_bca(result.table, options, result.fit, replicates,
                                   options.criteria[0], message)
          : criterion_estimate(options, result.fit, replicates, options.criteria[0]);
  PyCriterion out;
  out.cells = {{"criterion", Cell::of_float(estimate.criterion)},
               {"threshold", Cell::of_float(estimate.threshold)}};
  const IntervalSet& bounds = bca ? estimate.threshold_method_bounds : estimate.threshold_bounds;
  const bool summarised = result.summarised;
  // An undefined BCa bound (NaN) is an empty cell, as in the rows.
  auto summary = [summarised](float value) {
    return summarised && !std::isnan(value) ? Cell::of_float(value) : Cell();
  };
  out.cells.emplace_back("threshold_sd", summary(estimate.threshold_sd));
  out.cells.emplace_back("threshold_lo95", summary(bounds.lower95));
  out.cells.emplace_back("threshold_hi95", summary(bounds.upper95));
  out.cells.emplace_back("threshold_lo90", summary(bounds.lower90));
  out.cells.emplace_back("threshold_hi90", summary(bounds.upper90));
  return out;
}

// The result's rows (one per criterion) and its accepted replicates as quilmera-batch's CSV
// writes them, with its columns (file empty), for pandas to read as it reads the batch's.
std::string rows_csv(const PyResult& result, bool header) {
  return table_text(TableFormat::csv, result_columns(), result.rows, header);
}

// The rows of one data set's results, one result per sigmoid, in the batch's order: by
// criterion, then sigmoid.
std::string joined_rows_csv(const py::sequence& results, bool header) {
  std::vector<const PyResult*> list;
  for (py::handle item : results) list.push_back(&item.cast<const PyResult&>());
  std::vector<std::vector<Cell>> rows;
  const std::size_t criteria = list.empty() ? 0 : list.front()->rows.size();
  for (std::size_t c = 0; c < criteria; ++c) {
    for (const PyResult* result : list) {
      if (c < result->rows.size()) rows.push_back(result->rows[c]);
    }
  }
  return table_text(TableFormat::csv, result_columns(), rows, header);
}

std::string replicates_csv(const PyResult& result, bool header) {
  refuse_restored(result, "replicates");
  std::vector<std::vector<Cell>> rows;
  std::int64_t number = 0;
  for (const Replicate& replicate : result.replicates) {
    rows.push_back(replicate_cells(std::string(), ++number, replicate, result.options,
                                   result.replicate_criterion));
  }
  return table_text(TableFormat::csv, replicate_columns(), rows, header);
}

// The differences b - a between two fits, one dict per criterion and quantity: the
// replicates of each must be there (a complete bootstrap, not a pickle) and independent,
// which two fits of identical counts, model and seed are not unless condition= keeps them
// apart.
py::list compare_results(const PyResult& a, const PyResult& b) {
  refuse_restored(a, "compare");
  refuse_restored(b, "compare");
  for (const PyResult* r : {&a, &b}) {
    if (r->options.fit != FitMethod::ml) {
      throw py::value_error("compare: the fits must be exact ones (not compatible=True), whose "
                            "data sets draw bootstraps of their own");
    }
    if (!r->summarised) {
      const Cell& status = r->cells[column_index("status")];
      throw py::value_error("compare: " + std::string(r == &a ? "a" : "b") +
                            " has no complete bootstrap (status " + status.text +
                            (r->options.replications == 0 ? ", replications=0" : "") + ")");
    }
  }
  if (a.replicates.size() != b.replicates.size()) {
    throw py::value_error("compare: a and b have different replication counts (" +
                          std::to_string(a.replicates.size()) + " and " +
                          std::to_string(b.replicates.size()) + ")");
  }
  if (a.fit.criteria.size() != b.fit.criteria.size()) {
    throw py::value_error("compare: a and b were fitted at different criteria");
  }
  for (std::size_t i = 0; i < a.fit.criteria.size(); ++i) {
    if (a.fit.criteria[i].criterion != b.fit.criteria[i].criterion) {
      throw py::value_error("compare: a and b were fitted at different criteria");
    }
  }
  if (data_set_stream(a.table, a.options) == data_set_stream(b.table, b.options)) {
    throw py::value_error(
        "compare: a and b drew the same bootstrap stream (identical counts, model and seed), "
        "so every replicate difference would be 0; fit each with its own condition= (for "
        "example condition='adapted' and condition='unadapted')");
  }
  const std::vector<ComparedValues> va =
      compared_values(a.options, a.fit.criteria, a.fit.gradient, a.replicates);
  const std::vector<ComparedValues> vb =
      compared_values(b.options, b.fit.criteria, b.fit.gradient, b.replicates);
  py::list out;
  for (std::size_t k = 0; k < va.size() && k < vb.size(); ++k) {
    Difference d;
    if (va[k].quantity != vb[k].quantity || !difference_of(va[k], vb[k], d)) continue;
    py::dict row;
    row["criterion"] = static_cast<double>(va[k].criterion);
    row["quantity"] = compared_quantity_name(va[k].quantity);
    row["estimate_a"] = static_cast<double>(d.first);
    row["estimate_b"] = static_cast<double>(d.second);
    row["difference"] = static_cast<double>(d.difference);
    row["sd"] = static_cast<double>(d.sd);
    row["lo95"] = static_cast<double>(d.bounds.lower95);
    row["hi95"] = static_cast<double>(d.bounds.upper95);
    row["lo90"] = static_cast<double>(d.bounds.lower90);
    row["hi90"] = static_cast<double>(d.bounds.upper90);
    row["p"] = d.p;
    row["replicates"] = d.replicates;
    out.append(row);
  }
  return out;
}

// joint_fit's data sets: DataSet objects or (levels, trials, positive) sequences, each
// pooled and checked as fit() does, at the criterion.
std::vector<LevelTable> joint_tables(py::handle data_sets, const AnalysisOptions& options) {
  std::vector<LevelTable> tables;
  if (py::isinstance<py::str>(data_sets) || !py::isinstance<py::iterable>(data_sets)) {
    throw py::value_error("data_sets must be a sequence of DataSet or (levels, trials, positive)");
  }
  const float criterion = options.criteria.front();
  for (py::handle item : data_sets) {
    if (py::isinstance<PyDataSet>(item)) {
      const PyDataSet& set = item.cast<const PyDataSet&>();
      const DataFile data = set.from_table
                                ? table_data_file(set.group, criterion, level_limit(options.fit))
                                : set.data;
      if (data.status != ReadStatus::ok) {
        throw py::value_error(data_file_message(data, std::string()));
      }
      tables.push_back(data.table);
      continue;
    }
    const py::tuple parts = py::tuple(py::reinterpret_borrow<py::object>(item));
    if (parts.size() != 3) {
      throw py::value_error("each data set must be a DataSet or (levels, trials, positive)");
    }
    tables.push_back(
        data_set(parts[0], parts[1], parts[2], py::float_(criterion), level_limit(options.fit))
            .table);
  }
  if (tables.size() < 2) throw py::value_error("joint_fit needs at least two data sets");
  for (const LevelTable& table : tables) {
    float value = 0.0f;
    const ModelProblem problem = check_model(table, criterion, options, value);
    if (problem != ModelProblem::none) throw py::value_error(model_problem_message(problem, value));
  }
  return tables;
}

py::dict joint_fit_of(py::handle data_sets, py::handle shared_obj, py::handle names_obj,
                      const AnalysisOptions& options) {
  std::vector<std::string> shared_names;
  if (py::isinstance<py::str>(shared_obj)) {
    shared_names.push_back(shared_obj.cast<std::string>());
  } else if (py::isinstance<py::iterable>(shared_obj)) {
    for (py::handle name : shared_obj) {
      if (!py::isinstance<py::str>(name)) throw py::value_error("shared must name parameters");
      shared_names.push_back(name.cast<std::string>());
    }
  } else {
    throw py::value_error("shared must be a name or a sequence of names");
  }
  unsigned shared = 0;
  std::string error;
  if (!parse_shared_parameters(shared_names, shared, error)) throw py::value_error("shared: " + error);
  if ((shared & shared_lapse) && !options.model.lapse_free) {
    throw py::value_error("shared: lapse needs lapse_max (a fixed lapse rate is shared already)");
  }
  const std::vector<LevelTable> tables = joint_tables(data_sets, options);
  std::vector<std::string> names;
  if (names_obj.is_none()) {
    for (std::size_t i = 0; i < tables.size(); ++i) names.push_back("data set " + std::to_string(i));
  } else {
    for (py::handle name : names_obj) names.push_back(py::str(name).cast<std::string>());
    if (names.size() != tables.size()) {
      throw py::value_error("names must give one name per data set");
    }
  }
  JointTest test;
  // The Monte-Carlo refits as a fit's analysis: Ctrl-C stops them.
  std::atomic<bool> cancel{false};
  AnalysisOptions interruptible = options;
  interruptible.cancel = &cancel;
  run_interruptibly(
      [&] {
        test = joint_test(tables, names, interruptible, shared,
                          keyed_stream("quilmera joint fit 1", options.seed, condition_key(names)));
      },
      cancel);
  if (!test.complete) throw py::value_error("joint_fit: " + test.message);
  py::dict out;
  out["shared"] = shared_parameters_text(shared);
  out["log_likelihood_lesser"] = test.lesser_log_likelihood;
  out["log_likelihood_fuller"] = test.fuller_log_likelihood;
  out["df"] = test.df;
  out["statistic"] = test.statistic;
  out["p_chi_squared"] = test.p_chi_squared ? py::object(py::float_(*test.p_chi_squared)) : py::none();
  out["p_monte_carlo"] = test.p_monte_carlo ? py::object(py::float_(*test.p_monte_carlo)) : py::none();
  out["mc_samples"] = test.samples;
  out["mc_failed"] = test.failed;
  py::list lesser;
  for (std::size_t i = 0; i < test.lesser.size(); ++i) {
    const LesserEstimate& e = test.lesser[i];
    py::dict condition;
    condition["name"] = names[i];
    condition["threshold"] = static_cast<double>(e.thresholds.front());
    condition["slope_at_threshold"] = static_cast<double>(e.slopes.front());
    condition["gradient"] = static_cast<double>(e.gradient);
    condition["lapse"] = static_cast<double>(e.lapse);
    lesser.append(condition);
  }
  out["lesser"] = lesser;
  return out;
}

// The groups of a table given as CSV text, read and pooled by the tables' reader: a list of
// DataSet, one per group in the order of its first row, and None; or an empty list and the
// problem (message, data row or -1, the message's text after its location).
py::tuple read_table(const std::string& text, const std::string& x, const std::string& response,
                     const std::string& trials, const std::string& positive,
                     py::handle by_obj, bool skip_missing) {
  std::vector<std::string> by;
  for (py::handle column : by_obj) by.push_back(column.cast<std::string>());
  const std::string problem = grouping_columns_problem(by);
  if (!problem.empty()) throw py::value_error("by: " + problem);
  TableLayout layout;
  layout.x = x;
  layout.response = response;
  layout.trials = trials;
  layout.positive = positive;
  layout.by = by;
  layout.skip_missing = skip_missing;
  TableRead read;
  {
    py::gil_scoped_release release;
    read = read_table_text(text, "the data frame", layout);
  }
  py::list groups;
  if (read.problem != TableProblem::none) {
    return py::make_tuple(groups, py::make_tuple(read.message, read.problem_row,
                                                 read.problem_detail));
  }
  for (TableGroup& group : read.groups) {
    PyDataSet set;
    set.from_table = true;
    set.data = table_data_file(group, 0.5f, unlimited_levels);
    set.group = std::move(group);
    groups.append(py::cast(std::move(set)));
  }
  return py::make_tuple(groups, py::none());
}

}  // namespace
}  // namespace quilmera

PYBIND11_MODULE(_quilmera, m) {
  using namespace quilmera;
  m.doc() =
      "quilmera: maximum-likelihood fits of psychometric functions (the cumulative normal "
      "or another sigmoid) with parametric-bootstrap confidence intervals, with the digits "
      "of quilmera-batch.";
  m.attr("__version__") = QUILMERA_VERSION;
  m.attr("default_seed") = default_seed;
  m.attr("default_replications") = default_replications;
  m.attr("max_replications") = max_replications;
  m.attr("max_levels") = NLEVEL;
  py::list columns;
  for (const auto& field : result_fields()) columns.append(field.first);
  m.attr("result_columns") = py::tuple(columns);
  py::list sigmoids;
  for (const Link& link : link_table()) sigmoids.append(link.name);
  m.attr("sigmoids") = py::tuple(sigmoids);

  py::class_<PyReplicates>(m, "Replicates",
                           "The accepted bootstrap replicates, in acceptance order.")
      .def_readonly("intercept", &PyReplicates::intercept)
      .def_readonly("gradient", &PyReplicates::gradient)
      .def_readonly("threshold", &PyReplicates::threshold)
      .def_readonly("inverse_gradient", &PyReplicates::inverse_gradient)
      .def_readonly("lapse", &PyReplicates::lapse)
      .def("__len__", [](const PyReplicates& r) { return r.size; })
      .def("__repr__", [](const PyReplicates& r) {
        return "quilmera.Replicates(" + std::to_string(r.size) + " accepted)";
      });

  py::class_<PyCriterion> criterion_class(
      m, "Criterion", "The threshold at one criterion and its bootstrap summary.");
  for (const char* name : {"criterion", "threshold", "threshold_sd", "threshold_lo95",
                           "threshold_hi95", "threshold_lo90", "threshold_hi90"}) {
    const std::string key = name;
    criterion_class.def_property_readonly(name, [key](const PyCriterion& c) {
      for (const auto& cell : c.cells) {
        if (cell.first == key) return cell_value(cell.second);
      }
      return py::object(py::none());
    });
  }
  criterion_class
      .def("as_dict",
           [](const PyCriterion& c) {
             py::dict dict;
             for (const auto& cell : c.cells) dict[py::str(cell.first)] = cell_value(cell.second);
             return dict;
           },
           "Every value under its column name.")
      .def("__repr__", [](const PyCriterion& c) {
        std::string text = "quilmera.Criterion(";
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
          text += (i > 0 ? ", " : "") + c.cells[i].first + "=" + cell_text(c.cells[i].second);
        }
        return text + ")";
      });

  py::class_<PyResult> result(m, "Result",
                              "The analysis of one data set: the values of a quilmera-batch "
                              "row under its column names.");
  for (const auto& field : result_fields()) {
    const std::size_t index = field.second;
    result.def_property_readonly(field.first.c_str(), [index](const PyResult& r) {
      return cell_value(r.cells[index]);
    });
  }
  result
      .def_property_readonly("replicates", &replicates_of,
                             "The accepted replicates as float32 arrays.")
      .def_property_readonly("criteria", &criteria_of,
                             "The threshold at each criterion, in the order of the criteria "
                             "(one entry without criteria): the rows of quilmera-batch.")
      .def("curve", &curve_of,
           "The fitted curve's points (x, p) as float32 arrays: what quilmera writes to "
           "fitted_curve.txt; empty arrays when no line was fitted.")
      .def("as_dict", &as_dict, "Every value under its column name.")
      .def("predict", &predict, py::arg("x"),
           "The fitted proportion at each stimulus level of x (a number or an array; an "
           "array of float64 of its shape).")
      .def("threshold_at", &threshold_at, py::arg("p"),
           "The threshold at criterion p with its bootstrap summary from the accepted "
           "replicates, as a row at that criterion gives it.")
      .def("_rows_csv", &rows_csv, py::arg("header") = true)
      .def("_replicates_csv", &replicates_csv, py::arg("header") = true)
      .def("__repr__", &result_repr)
      .def(py::pickle(&result_state, &result_of_state));

  py::class_<PyDataSet>(m, "DataSet", "A data file as the library's reader read it.")
      .def_property_readonly("levels",
                             [](const PyDataSet& s) {
                               return table_column(s.data.table, s.data.table.level.data());
                             })
      .def_property_readonly("trials",
                             [](const PyDataSet& s) {
                               return table_column(s.data.table, s.data.table.trials.data());
                             })
      .def_property_readonly("positive",
                             [](const PyDataSet& s) {
                               return table_column(s.data.table, s.data.table.positive.data());
                             })
      .def_property_readonly(
          "criterion", [](const PyDataSet& s) { return static_cast<double>(s.data.criterion); })
      .def_property_readonly("criterion_replaced",
                             [](const PyDataSet& s) { return s.data.criterion_replaced; })
      .def(
          "fit",
          [](const PyDataSet& s, py::handle replications, py::handle seed, py::handle threads,
             py::handle guess, py::handle afc, py::handle lapse, py::handle lapse_max,
             py::handle log_x, py::handle criteria, py::handle gof, py::handle compatible,
             py::handle sigmoid, py::handle interval, py::handle condition,
             py::handle overdispersion) {
            AnalysisOptions options = call_options(replications, seed, threads);
            const bool several = model_options({guess, afc, lapse, lapse_max, log_x, criteria,
                                                gof, compatible, sigmoid, interval,
                                                overdispersion},
                                               options);
            condition_option(condition, options);
            return results_object(fit_data_set(s, options), several);
          },
          py::kw_only(), py::arg("replications") = default_replications,
          py::arg("seed") = default_seed, py::arg("threads") = py::none(),
          py::arg("guess") = 0.0, py::arg("afc") = py::none(), py::arg("lapse") = 0.0,
          py::arg("lapse_max") = py::none(), py::arg("log_x") = false,
          py::arg("criteria") = py::none(), py::arg("gof") = false,
          py::arg("compatible") = false, py::arg("sigmoid") = "normal",
          py::arg("interval") = py::none(), py::arg("condition") = py::none(),
          py::arg("overdispersion") = false,
          "Analyses the data set as quilmera-batch analyses its file (criteria: as "
          "--criterion, in place of the file's criterion; a sequence of sigmoids: a list of "
          "one result per sigmoid).")
      .def_property_readonly("_group_values",
                             [](const PyDataSet& s) {
                               py::list values;
                               for (const std::string& value : s.group.values) values.append(value);
                               return values;
                             })
      .def_property_readonly("_first_row", [](const PyDataSet& s) { return s.group.first_row; })
      .def_property_readonly("_dropped", [](const PyDataSet& s) { return s.group.dropped; })
      .def("__len__", [](const PyDataSet& s) { return s.data.table.count; })
      .def("__repr__", [](const PyDataSet& s) {
        return "quilmera.DataSet(levels=" + std::to_string(s.data.table.count) +
               ", criterion=" + format_float(s.data.criterion) +
               (s.data.criterion_replaced ? ", criterion_replaced=True" : "") + ")";
      });

  m.def(
      "fit",
      [](py::handle levels, py::handle trials, py::handle positive, py::handle criterion,
         py::handle replications, py::handle seed, py::handle threads, py::handle guess,
         py::handle afc, py::handle lapse, py::handle lapse_max, py::handle log_x,
         py::handle criteria, py::handle gof, py::handle compatible, py::handle sigmoid,
         py::handle interval, py::handle condition, py::handle overdispersion) {
        AnalysisOptions options = call_options(replications, seed, threads);
        const bool several = model_options({guess, afc, lapse, lapse_max, log_x, criteria, gof,
                                            compatible, sigmoid, interval, overdispersion},
                                           options);
        condition_option(condition, options);
        if (criterion.is_none() == options.criteria.empty()) {
          throw py::value_error(criterion.is_none()
                                    ? "fit needs a criterion, or criteria"
                                    : "criterion and criteria cannot be given together");
        }
        // With criteria the first one is the data set's criterion.
        const py::object first =
            options.criteria.empty() ? py::reinterpret_borrow<py::object>(criterion)
                                     : py::object(py::float_(options.criteria.front()));
        const DataFile data =
            data_set(levels, trials, positive, first, level_limit(options.fit));
        return results_object(run_analyses(data, options), several);
      },
      py::arg("levels"), py::arg("trials"), py::arg("positive"),
      py::arg("criterion") = py::none(), py::kw_only(),
      py::arg("replications") = default_replications, py::arg("seed") = default_seed,
      py::arg("threads") = py::none(), py::arg("guess") = 0.0, py::arg("afc") = py::none(),
      py::arg("lapse") = 0.0, py::arg("lapse_max") = py::none(), py::arg("log_x") = false,
      py::arg("criteria") = py::none(), py::arg("gof") = false,
      py::arg("compatible") = false, py::arg("sigmoid") = "normal",
      py::arg("interval") = py::none(), py::arg("condition") = py::none(),
          py::arg("overdispersion") = false,
      "Fits the psychometric function to the counts and bootstraps it. sigmoid: one name "
      "of quilmera.sigmoids, or a sequence of names for a list of one result per sigmoid, "
      "best_aic marking the smallest AIC. Ctrl-C stops the fit and raises "
      "KeyboardInterrupt.");
  m.def("compare", &compare_results, py::arg("a"), py::arg("b"),
        "The differences b - a of the thresholds, gradients and slopes of two fits, with "
        "bootstrap SDs, 95% and 90% intervals and p-values from their replicates' pairwise "
        "differences.");
  m.def(
      "joint_fit",
      [](py::handle data_sets, py::handle criterion, py::handle shared, py::handle names,
         py::handle replications, py::handle seed, py::handle threads, py::handle guess,
         py::handle afc, py::handle lapse, py::handle lapse_max, py::handle log_x,
         py::handle sigmoid) {
        AnalysisOptions options = call_options(replications, seed, threads);
        py::list criteria;
        criteria.append(criterion);
        if (model_options({guess, afc, lapse, lapse_max, log_x, criteria, py::bool_(false),
                           py::bool_(false), sigmoid, py::str("percentile"), py::bool_(false)},
                          options)) {
          throw py::value_error("joint_fit takes one sigmoid, not a sequence of them");
        }
        return joint_fit_of(data_sets, shared, names, options);
      },
      py::arg("data_sets"), py::arg("criterion"), py::kw_only(), py::arg("shared"),
      py::arg("names") = py::none(), py::arg("replications") = default_replications,
      py::arg("seed") = default_seed, py::arg("threads") = py::none(),
      py::arg("guess") = 0.0, py::arg("afc") = py::none(), py::arg("lapse") = 0.0,
      py::arg("lapse_max") = py::none(), py::arg("log_x") = false,
      py::arg("sigmoid") = "normal",
      "The likelihood-ratio test of the shared parameters across the data sets against "
      "their separate fits, with its Monte-Carlo p-value.");

  m.def("_csv_headers", [] {
    return py::make_tuple(table_text(TableFormat::csv, result_columns(), {}, true),
                          table_text(TableFormat::csv, replicate_columns(), {}, true));
  });
  m.def("_joined_rows_csv", &joined_rows_csv, py::arg("results"), py::arg("header") = true);
  m.def("_read_table", &read_table, py::arg("text"), py::arg("x"), py::arg("response"),
        py::arg("trials"), py::arg("positive"), py::arg("by"), py::arg("skip_missing"));
  m.def("read_data_file", &read_file, py::arg("path"),
        "Reads a data file with the reader quilmera uses.");
  m.def("available_cores", &available_cores,
        "The number of processors this process may run on.");
}
