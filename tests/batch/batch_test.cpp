// batch_test.cpp -- quilmera-batch's rows against quilmera's own analysis and report, its
// command line, its ordered job queue and its progress line.
//
// The end-to-end cases of tests/e2e are the reference: for each one the row the batch
// builds must hold, bit for bit, the floats analyse() computes for the case's data and
// count (read back from the CSV text, so a lost digit shows), and those floats printed as
// the console prints them must give the lines of the case's expected_stdout.txt.
#include "batch/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "batch/command_line.h"
#include "batch/job_queue.h"
#include "batch/progress.h"
#include "batch/table_batch.h"
#include "input/csv_records.h"
#include "driver/arguments.h"
#include "output/result_row.h"
#include "output/row_writer.h"
#include "support/float_bits.h"

using namespace quilmera;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so a caller
// that must tell the two apart has to test for the file itself.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A newline at the end of the file adds no empty last line, and a file that cannot be opened gives
// no lines at all.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The fields of one CSV line as RFC 4180 quotes them.
std::vector<std::string> split_csv(const std::string& line) {
  // Starts with one field because a line with n unquoted commas has n + 1 fields: "a,,b" gives
  // "a", "" and "b", and an empty line gives one empty field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes two quote characters stand for one, and the extra step of i skips the second
      // so it is not taken for the closing quote. The text "ob,""s""" comes out as ob,"s", its
      // comma kept because it lies within the quotes.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\n') {
      // A newline outside quotes ends the record and is dropped, while one inside quotes is part
      // of the field and was added above.
      fields.back() += c;
    }
  }
  return fields;
}

// The row as the CSV writer writes it, column name to field.
std::map<std::string, std::string> csv_row(const ResultRow& row) {
  // open_memstream allocates the buffer and sets these two variables, but they can be relied on
  // only after a flush or close. That is why the stream is closed before the text is read, and why
  // the buffer has to be freed here.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  TableSettings settings;
  // Without the header the buffer holds just the one record, whose fields then pair up by position
  // with result_columns().
  settings.header = false;
  make_row_writer(TableFormat::csv, out, result_columns(), settings)->row(result_cells(row));
  std::fclose(out);
  const std::vector<std::string> fields = split_csv(std::string(buffer, size));
  std::free(buffer);
  std::map<std::string, std::string> named;
  // Bounded by both lengths, so a row with too many or too few fields does not index past either
  // list; the length check after the loop reports the mismatch.
  for (std::size_t i = 0; i < fields.size() && i < result_columns().size(); ++i) {
    named[result_columns()[i]] = fields[i];
  }
  // An EXPECT rather than an ASSERT, because gtest's ASSERT macros return without a value and so
  // cannot be used in a function that returns one.
  EXPECT_EQ(fields.size(), result_columns().size());
  return named;
}

// The format must take exactly one floating-point argument. Text beyond 127 characters would be
// cut, which is far more than the report lines passed here need.
std::string printed(const char* format, double a) {
  char text[128];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

// Builds one bootstrap line of the report from the cells prefix_sd, prefix_lo95 and so on. The
// spacing of the format is part of the comparison, since the caller looks for the whole line,
// newline included, in the expected output.
std::string bootstrap_line(const char* label, const std::map<std::string, std::string>& csv,
                           const std::string& prefix) {
  // The cell is a float's shortest text: read back as that float, then widened, as the
  // console prints it.
  auto value = [&](const std::string& column) {
    return static_cast<double>(std::strtof(csv.at(prefix + column).c_str(), nullptr));
  };
  char text[256];
  // The 95% bounds come before the 90% bounds, and the label has to bring its own padding.
  std::snprintf(text, sizeof text, "%s%9.4f        [%9.4f,%9.4f]    [%9.4f,%9.4f]\n", label,
                value("_sd"), value("_lo95"), value("_hi95"), value("_lo90"), value("_hi90"));
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Compares one cell with a float. A column missing from the map makes at() throw, which gtest
// reports as a failure of the test.
void expect_cell(const std::map<std::string, std::string>& csv, const std::string& column,
                 float expected) {
  SCOPED_TRACE(column);
  // strtof turns an empty text into 0, so without this check a blank cell would pass for an
  // expected 0. The ASSERT leaves this helper only; the calling test goes on.
  ASSERT_FALSE(csv.at(column).empty());
  // The text is parsed straight to float, because going through double first could round twice and
  // end on a neighbouring float.
  EXPECT_TRUE(same_float(std::strtof(csv.at(column).c_str(), nullptr), expected))
      << csv.at(column);
}

// Checks the five bootstrap cells of one quantity, whose column names are the prefix plus a fixed
// ending.
void expect_bounds(const std::map<std::string, std::string>& csv, const std::string& prefix,
                   float sd, const IntervalSet& bounds) {
  expect_cell(csv, prefix + "_sd", sd);
  expect_cell(csv, prefix + "_lo95", bounds.lower95);
  expect_cell(csv, prefix + "_hi95", bounds.upper95);
  expect_cell(csv, prefix + "_lo90", bounds.lower90);
  expect_cell(csv, prefix + "_hi90", bounds.upper90);
}

}  // namespace

// Each case runs twice, through analyse_input() and through analyse() directly, and leaves the
// loop as soon as its row has nothing more to compare: a refused file, a refused count, no line,
// or a bootstrap that gave up. The checks are ordered to follow that path, so those common to
// several outcomes stand before the exits.
TEST(analyse_input, gives_the_console_numbers_on_every_end_to_end_case) {
  const std::string e2e = QUILMERA_E2E_DIR;
  // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
  // pointer to a literal.
  char curves_template[] = "/tmp/quilmera-batch-test-XXXXXX";
  ASSERT_NE(mkdtemp(curves_template), nullptr);
  const std::string curves = curves_template;
  // The loop changes into each case's folder, and this is the way back.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);

  DIR* directory = opendir(e2e.c_str());
  ASSERT_NE(directory, nullptr);
  std::vector<std::string> cases;
  while (dirent* entry = readdir(directory)) {
    // Copied at once, since a later readdir may overwrite the entry. The dot test leaves out "."
    // and "..", and a folder without an args file is not a case.
    const std::string name = entry->d_name;
    if (name[0] != '.' && std::ifstream(e2e + "/" + name + "/args")) cases.push_back(name);
  }
  closedir(directory);
  // A lower limit, so that a wrong folder or a mostly empty one fails instead of passing with
  // nothing compared.
  ASSERT_GE(cases.size(), 20u);

  int with_bootstrap = 0;
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    const std::string dir = e2e + "/" + name;
    if (std::ifstream(dir + "/env")) continue;  // a fatal environment setting: no analysis
    const std::vector<std::string> args = read_lines(dir + "/args");
    if (args.empty()) continue;
    const std::string path = args[0];
    // The console reads the count only when it is the one argument after the file.
    const int count = args.size() == 2 ? parse_replications(args[1].c_str()) : 1000;
    const bool count_accepted = count >= 1 && count <= NBOOT;
    const std::string expected = read_text(dir + "/expected_stdout.txt");

    DataSetSettings settings;
    settings.analysis.fit = FitMethod::compatible;
    // A refused count becomes 0 replications, so the batch can still run. If the reader refuses
    // the data file, the row is compared with the report all the same; otherwise the case ends at
    // the count check further down.
    settings.analysis.replications = count_accepted ? count : 0;
    // The reference analysis below leaves its thread count at the default, so the equality of the
    // numbers must not hinge on how many threads are used.
    settings.analysis.threads = 2;
    settings.curves = curves;
    // The path in args is relative to the case's folder and must reach analyse_input unchanged,
    // because the row's file cell is compared with it. The curves folder is an absolute path and
    // is not affected.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const DataSetOutcome outcome = analyse_input(path, settings);
    const DataFile data = read_data_file(path.c_str());
    // Back before any other file is opened: if QUILMERA_E2E_DIR is relative, dir can be resolved
    // only from the starting folder.
    ASSERT_EQ(chdir(here), 0);
    // No criteria are set, so the data set has a single row. The reference points into outcome,
    // which lives until the end of this pass of the loop.
    const ResultRow& row = outcome.rows.front();
    EXPECT_EQ(row.file, path);
    EXPECT_TRUE(outcome.curve_error.empty()) << outcome.curve_error;
    const std::map<std::string, std::string> csv = csv_row(row);
    // The curve file, named after the data file (a path without a file name, such as
    // ".", names none), read and removed at once so no case sees another's.
    std::string curve_name;
    std::string curve_name_error;
    if (!curve_file_name(path, curve_name, curve_name_error)) curve_name = "unnamed";
    const std::string curve_path = curves + "/" + curve_name;
    // Recorded before the file is removed, and apart from its text, because read_text() gives the
    // same empty string for a missing file and an empty one.
    const bool curve_written = static_cast<bool>(std::ifstream(curve_path));
    const std::string curve = read_text(curve_path);
    std::remove(curve_path.c_str());

    // The message must be a whole line of the report, hence the newline on both sides; a message
    // that is just part of a longer line does not count. The fit cells stay blank, since there
    // were no data to fit.
    if (data.status != ReadStatus::ok) {
      EXPECT_EQ(csv.at("status"), "error");
      EXPECT_TRUE(contains(expected, "\n" + csv.at("message") + "\n")) << csv.at("message");
      EXPECT_EQ(csv.at("intercept"), "");
      continue;
    }
    if (!count_accepted) continue;  // the console stops before the fit

    // Same fit and count as the batch was given, with everything else at its default, so a setting
    // the batch changes on its own shows as a difference.
    AnalysisOptions options;
    options.fit = FitMethod::compatible;
    options.replications = count;
    AnalysisResult reference;
    const AnalysisStatus status = analyse(data.table, data.criterion, options, reference);
    EXPECT_EQ(csv.at("levels"), std::to_string(data.table.count));
    expect_cell(csv, "criterion", data.criterion);
    EXPECT_EQ(csv.at("caution_degenerate"), reference.degenerate() ? "TRUE" : "FALSE");
    // The comparison works both ways: the line has to be in the report when the flag is set and
    // absent when it is not, so a caution without cause fails too. The other flags below are
    // checked alike.
    EXPECT_EQ(contains(expected, "CAUTION: possibly degenerate data set!"),
              reference.degenerate());
    EXPECT_EQ(csv.at("caution_fit_inadequate"), reference.fit_inadequate ? "TRUE" : "FALSE");
    EXPECT_EQ(contains(expected, "CAUTION: probit fit inadequate!"), reference.fit_inadequate);
    EXPECT_EQ(csv.at("criterion_replaced"), data.criterion_replaced ? "TRUE" : "FALSE");
    EXPECT_EQ(contains(expected, "assuming that criterion p = 0.5"), data.criterion_replaced);
    EXPECT_EQ(csv.at("caution_precision"), reference.caution_precision ? "TRUE" : "FALSE");
    EXPECT_EQ(contains(expected, "CAUTION: stimulus levels far from zero for their spread: "
                                 "subtract a constant from every level!"),
              reference.caution_precision);

    // Without a line there is nothing to draw or resample: threshold and replications are blank
    // rather than 0, and no curve file may appear. The caution cells are filled even so and were
    // compared above.
    if (status == AnalysisStatus::no_line) {
      EXPECT_EQ(csv.at("status"), "no_line");
      EXPECT_TRUE(contains(expected, "\n" + csv.at("message") + "\n"));
      EXPECT_EQ(csv.at("threshold"), "");
      EXPECT_EQ(csv.at("replications"), "");
      EXPECT_FALSE(curve_written) << "a curve without a line";
      continue;
    }
    expect_cell(csv, "intercept", reference.intercept);
    expect_cell(csv, "threshold", reference.threshold);
    expect_cell(csv, "gradient", reference.gradient);
    expect_cell(csv, "inverse_gradient", reference.inverse_gradient);
    expect_cell(csv, "chi_squared", reference.reported_chi_squared());
    EXPECT_EQ(csv.at("df"), std::to_string(reference.degrees_of_freedom));
    // Fit cells are compared before the bootstrap's outcome is looked at, because a bootstrap that
    // gives up still leaves a complete fit in the row.
    EXPECT_EQ(csv.at("attempts"), std::to_string(reference.attempts));
    // The report's lines, from the row's text.
    auto number = [&](const char* column) {
      return static_cast<double>(std::strtof(csv.at(column).c_str(), nullptr));
    };
    // Each search text runs from the label to the newline, so a digit too many or a different
    // width in the report is caught as well as a different value.
    EXPECT_TRUE(contains(expected, printed("threshold:  %9.4f\n", number("threshold"))));
    EXPECT_TRUE(contains(expected, printed("gradient:   %9.4f\n", number("gradient"))));
    EXPECT_TRUE(contains(expected, printed("1/gradient: %9.4f\n", number("inverse_gradient"))));
    // The full stop after the degrees of freedom ends the number: without it a df of 1 would also
    // be found in a report that says 12.
    EXPECT_TRUE(contains(expected, printed("chi-squared = %-.1f with df = ", number("chi_squared")) +
                                       csv.at("df") + "."));
    // The curve file holds what quilmera writes to fitted_curve.txt. Where fitted_curve.txt
    // is the data file quilmera writes none, and expected_curve.txt is the data, unchanged.
    EXPECT_TRUE(curve_written);
    if (!contains(expected, "\nNot writing \"fitted_curve.txt\": it is the data file!\n")) {
      EXPECT_EQ(curve, read_text(dir + "/expected_curve.txt"));
    }

    // Here the fit cells hold values and just the bootstrap cells are blank, with the reason in
    // the message cell.
    if (status == AnalysisStatus::bootstrap_gave_up) {
      EXPECT_EQ(csv.at("status"), "bootstrap_gave_up");
      EXPECT_TRUE(contains(expected, "\n" + csv.at("message") + "\n"));
      EXPECT_EQ(csv.at("threshold_sd"), "");
      continue;
    }
    // Counts the cases that get as far as the bootstrap comparison, for the lower limit after the
    // loop.
    ++with_bootstrap;
    EXPECT_EQ(csv.at("status"), "ok");
    EXPECT_EQ(csv.at("message"), "");
    EXPECT_EQ(csv.at("replications"), std::to_string(count));
    const BootstrapSummary& s = reference.summary;
    expect_bounds(csv, "threshold", s.threshold_sd, s.threshold_bounds);
    expect_bounds(csv, "gradient", s.gradient_sd, s.gradient_bounds);
    expect_bounds(csv, "inverse_gradient", s.inverse_gradient_sd, s.inverse_gradient_bounds);
    EXPECT_TRUE(contains(expected, "(based on " + std::to_string(count) +
                                       " bootstrap replications)\n"));
    EXPECT_TRUE(contains(expected, bootstrap_line("threshold:  ", csv, "threshold")));
    EXPECT_TRUE(contains(expected, bootstrap_line("gradient:   ", csv, "gradient")));
    EXPECT_TRUE(contains(expected, bootstrap_line("1/gradient: ", csv, "inverse_gradient")));
  }
  // Guards against a set of cases that nearly all leave the loop early, which would make the
  // bootstrap checks pass unused.
  EXPECT_GE(with_bootstrap, 8);
  // rmdir removes an empty folder only. Every curve file was removed in its own pass of the loop,
  // so none should be left by now.
  rmdir(curves.c_str());
}

// Runs the same data through analyse_input() and analyse() and compares the resampled values
// themselves, not just the summaries made from them.
TEST(analyse_input, keeps_the_replicates_the_summaries_come_from) {
  DataSetSettings settings;
  settings.analysis.fit = FitMethod::compatible;
  settings.analysis.replications = 200;
  settings.keep_replicates = true;
  const std::string path = std::string(QUILMERA_EXAMPLES_DIR) + "/detection.txt";
  const DataSetOutcome outcome = analyse_input(path, settings);
  const DataFile data = read_data_file(path.c_str());
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.replications = 200;
  AnalysisResult reference;
  analyse(data.table, data.criterion, options, reference);
  // One set of replicates belongs to the data set. The two size checks come before the memcmp,
  // which reads 200 elements without looking at the vector's length.
  ASSERT_EQ(outcome.replicates.size(), 1u);
  ASSERT_EQ(outcome.replicates[0].replicates.size(), 200u);
  EXPECT_EQ(std::memcmp(outcome.replicates[0].replicates.data(), reference.replicates.data(),
                        200 * sizeof(Replicate)),
            0);
  // Replications beyond the console's limit, and another seed, change the stream.
  settings.analysis.replications = 6000;
  settings.analysis.seed = 12345;
  settings.analysis.threads = 4;
  const DataSetOutcome large = analyse_input(path, settings);
  EXPECT_EQ(large.rows.front().status, RowStatus::ok);
  EXPECT_EQ(large.replicates[0].replicates.size(), 6000u);
  // The first replicate exists in both runs whatever their length, so a difference here comes from
  // the values and not from the larger count.
  EXPECT_NE(large.replicates[0].replicates[0].threshold,
            outcome.replicates[0].replicates[0].threshold);
}

TEST(parse_command_line, reads_the_options_and_refuses_bad_lines_with_one_message) {
  // The args leave out the program name, which the loop puts in front before parsing.
  struct Case {
    std::vector<const char*> args;
    CommandAction action;
    const char* message;  // the usage error, or nullptr
  };
  // Many values sit right at a limit. 1000001 is one above the largest count and 2147483648 one
  // above the largest 32-bit seed. With --afc 2 the guess rate is 1/2, so a criterion of 0.5 lies
  // on the excluded edge, as does 0.94 with a lapse bound of 0.06, since 1 - 0.06 = 0.94. The
  // cases that give "/" to --curves name a folder that exists, so it is the file names that are
  // refused.
  const Case cases[] = {
      {{"a.txt"}, CommandAction::run, nullptr},
      {{"--help"}, CommandAction::help, nullptr},
      {{"--version"}, CommandAction::version, nullptr},
      {{}, CommandAction::usage_error, "no data file given"},
      {{"--bogus", "a"}, CommandAction::usage_error, "The following argument was not expected: --bogus"},
      {{"-r", "1000001", "a"}, CommandAction::usage_error,
       "--replications: '1000001' is not a whole number from 0 to 1000000"},
      {{"-r", "-1", "a"}, CommandAction::usage_error,
       "--replications: '-1' is not a whole number from 0 to 1000000"},
      {{"--jobs=2x", "a"}, CommandAction::usage_error, "--jobs: '2x' is not a whole number from 1 up"},
      {{"-s", "2147483648", "a"}, CommandAction::usage_error,
       "--seed: '2147483648' is not a whole number from -2147483648 to 2147483647"},
      {{"-f", "xml", "a"}, CommandAction::usage_error,
       "--format: 'xml' is not one of csv, tsv, json, jsonl, table"},
      {{"--shard", "0/3", "a"}, CommandAction::usage_error, "--shard: '0/3' is not K/N with 1 <= K <= N"},
      {{"--shard", "3", "a"}, CommandAction::usage_error, "--shard: '3' is not K/N with 1 <= K <= N"},
      {{"-", "-"}, CommandAction::usage_error, "standard input ('-') given more than once"},
      {{"--curves", "/", "x/s1.txt", "y/s1.dat"}, CommandAction::usage_error,
       "--curves: 'x/s1.txt' and 'y/s1.dat' would both write s1.curve.txt"},
      {{"--curves", "/", "x/.."}, CommandAction::usage_error,
       "--curves: 'x/..' has no file name to name its curve after"},
      {{"--curves", "curves-is-a-file", "a"}, CommandAction::usage_error,
       "--curves: 'curves-is-a-file' is not a directory"},
      {{"--plots", "curves-is-a-file", "a"}, CommandAction::usage_error,
       "--plots: 'curves-is-a-file' is not a directory"},
      // A folder not there yet is made by the run, not refused.
      {{"--curves", "no-such-folder/below", "--plots", "no-such-folder", "a"},
       CommandAction::run, nullptr},
      {{"-o", "x", "--replicates", "x", "a"}, CommandAction::usage_error,
       "--output and --replicates name the same file"},
      // The model and the criteria.
      {{"--afc", "2", "--lapse-max", "0.06", "--log-x", "--criterion", "0.75,0.9", "--gof",
        "a"}, CommandAction::run, nullptr},
      {{"--guess", "0.5", "--afc", "2", "a"}, CommandAction::usage_error,
       "--guess and --afc cannot be given together"},
      {{"--guess", "1", "a"}, CommandAction::usage_error,
       "--guess: 1 is not a number from 0 to 1 (1 excluded)"},
      {{"--guess=-0.1", "a"}, CommandAction::usage_error,
       "--guess: -0.1 is not a number from 0 to 1 (1 excluded)"},
      {{"--afc", "1", "a"}, CommandAction::usage_error, "--afc: '1' is not a whole number from 2 up"},
      {{"--afc", "2.5", "a"}, CommandAction::usage_error,
       "--afc: '2.5' is not a whole number from 2 up"},
      {{"--lapse", "0.01", "--lapse-max", "0.06", "a"}, CommandAction::usage_error,
       "--lapse and --lapse-max cannot be given together"},
      {{"--lapse", "nan", "a"}, CommandAction::usage_error,
       "--lapse: nan is not a number from 0 to 1 (1 excluded)"},
      {{"--lapse-max", "0", "a"}, CommandAction::usage_error,
       "--lapse-max: 0 is not a number between 0 and 1 (both excluded)"},
      {{"--guess", "0.6", "--lapse", "0.4", "a"}, CommandAction::usage_error,
       "the guess rate 0.6 and the lapse rate 0.4 must add up to less than 1"},
      {{"--afc", "2", "--lapse-max", "0.5", "a"}, CommandAction::usage_error,
       "the guess rate 0.5 and the lapse rate's bound 0.5 must add up to less than 1"},
      {{"--gof", "-r", "0", "a"}, CommandAction::usage_error,
       "--gof: needs bootstrap replications, and the replication count is 0"},
      {{"--afc", "2", "--criterion", "0.8,0.5", "a"}, CommandAction::usage_error,
       "--criterion: 0.5 is outside the model's proportions, between the guess rate 0.5 "
       "and 1 - the lapse rate, 1 (both excluded)"},
      {{"--lapse-max", "0.06", "--criterion", "0.94", "a"}, CommandAction::usage_error,
       "--criterion: 0.94 is outside the model's proportions, between the guess rate 0 and "
       "1 - the lapse rate's bound, 0.94 (both excluded)"},
      {{"--criterion", "0.7,0.7", "a"}, CommandAction::usage_error,
       "--criterion: 0.7 given twice"},
      {{"--criterion", "1", "a"}, CommandAction::usage_error,
       "--criterion: 1 is not a number between 0 and 1 (both excluded)"},
  };
  // Some of the cases need a plain file where a folder is expected. It is made in the working
  // directory before the loop and removed after it.
  std::FILE* file = std::fopen("curves-is-a-file", "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  for (const Case& c : cases) {
    // The strings are borrowed from the case table, which outlives the call.
    std::vector<const char*> argv = {"quilmera-batch"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string trace;
    for (const char* a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.action, c.action);
    // The text is compared for usage errors alone; the cases that run, or ask for help or the
    // version, have no message in the table.
    if (c.message != nullptr) {
      EXPECT_EQ(line.text, c.message);
    }
  }
  std::remove("curves-is-a-file");

  // Mixes the ways to give a value: separate, as in -r 0, and joined with an equals sign, as in
  // --seed=-7, where the value itself starts with a minus. After "--" the remaining arguments are
  // data files.
  const char* argv[] = {"quilmera-batch", "-r", "0", "--seed=-7", "-j", "3", "-f", "tsv",
                        "--shard", "2/5", "--no-header", "-q", "-o", "out.tsv", "--",
                        "-", "b.txt"};
  // The 17 is the number of strings in argv and has to change with it; the shorter lines below
  // pass their counts of 2, 10 and 6 in the same way.
  const CommandLine line = parse_command_line(17, argv);
  // Stops here if the line is refused and shows the parser's message, since the options would mean
  // little after an error.
  ASSERT_EQ(line.action, CommandAction::run) << line.text;
  const BatchOptions& o = line.options;
  EXPECT_EQ(o.analysis.replications, 0);
  EXPECT_EQ(o.analysis.seed, -7);
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.format, TableFormat::tsv);
  EXPECT_EQ(o.shard_index, 2);
  EXPECT_EQ(o.shard_count, 5);
  EXPECT_FALSE(o.header);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.output, "out.tsv");
  EXPECT_EQ(o.files, (std::vector<std::string>{"-", "b.txt"}));

  // Pins the defaults, so changing one of them has to be done here as well.
  const char* defaults[] = {"quilmera-batch", "a.txt"};
  const BatchOptions d = parse_command_line(2, defaults).options;
  EXPECT_EQ(d.analysis.replications, 1000);
  EXPECT_EQ(d.analysis.seed, 19961996);
  EXPECT_EQ(d.format, TableFormat::csv);
  EXPECT_TRUE(d.header);
  EXPECT_TRUE(d.analysis.model.plain());
  EXPECT_TRUE(d.analysis.criteria.empty());
  EXPECT_FALSE(d.analysis.monte_carlo_gof);
  // The default fit is ml, not compatible, so the tests that compare with the console's numbers
  // have to choose compatible themselves.
  EXPECT_EQ(d.analysis.fit, FitMethod::ml);

  const char* model[] = {"quilmera-batch", "--afc", "4", "--lapse-max", "0.06", "--log-x",
                         "--criterion", "0.9,0.5", "--gof", "a.txt"};
  const BatchOptions m = parse_command_line(10, model).options;
  // Four alternatives give a guess rate of 1/4, which a float holds exactly.
  EXPECT_EQ(m.analysis.model.guess, 0.25f);
  EXPECT_TRUE(m.analysis.model.lapse_free);
  // Exact equality: the text "0.06" has to round to the same float as the literal 0.06f.
  EXPECT_EQ(m.analysis.model.lapse_max, 0.06f);
  EXPECT_TRUE(m.analysis.model.log_axis);
  EXPECT_EQ(m.analysis.criteria, (std::vector<float>{0.9f, 0.5f}));  // in the order given
  EXPECT_TRUE(m.analysis.monte_carlo_gof);
  const char* fixed[] = {"quilmera-batch", "--guess", "0.1", "--lapse", "0.02", "a.txt"};
  const BatchOptions f = parse_command_line(6, fixed).options;
  EXPECT_EQ(f.analysis.model.guess, 0.1f);
  EXPECT_EQ(f.analysis.model.lapse, 0.02f);
  // --lapse fixes the rate at the given value, whereas --lapse-max, in the line before, makes it
  // free up to a bound.
  EXPECT_FALSE(f.analysis.model.lapse_free);
}

namespace {

// For results that may be absent: no value must give a blank cell and not a 0. A value present is
// a double and is narrowed to float first, because the cell holds a float's text.
void expect_double_cell(const std::map<std::string, std::string>& csv, const std::string& column,
                        const std::optional<double>& expected) {
  SCOPED_TRACE(column);
  if (!expected) {
    EXPECT_EQ(csv.at(column), "");
    return;
  }
  expect_cell(csv, column, static_cast<float>(*expected));
}

}  // namespace

// Compares each row with the library's own result for the same model. Threshold cells are taken
// from the estimate of the row's criterion, and everything else from the one fit that all rows
// share.
TEST(analyse_input, a_model_gives_the_librarys_values_one_row_per_criterion_in_order) {
  const std::string path = std::string(QUILMERA_EXAMPLES_DIR) + "/two_afc.txt";
  const DataFile data = read_data_file(path.c_str());
  ASSERT_EQ(data.status, ReadStatus::ok);
  struct Case {
    const char* name;
    PsychometricModel model;
    std::vector<float> criteria;
    bool gof;
  };
  // Each model starts as a copy of the one before, so log_axis also has the guess rate of two
  // alternatives and the free lapse rate.
  PsychometricModel afc2;
  afc2.guess = guess_of_alternatives(2);
  PsychometricModel free_lapse = afc2;
  free_lapse.lapse_free = true;
  free_lapse.lapse_max = 0.06f;
  PsychometricModel log_axis = free_lapse;
  log_axis.log_axis = true;
  // The criteria run downwards in the second case and upwards in the third, so rows sorted either
  // way would fail in one of them.
  const Case cases[] = {
      {"2AFC at the file's criterion", afc2, {}, false},
      {"2AFC, free lapse, two criteria, Monte-Carlo p", free_lapse, {0.9f, 0.75f, 0.6f}, true},
      {"2AFC, free lapse, log axis", log_axis, {0.75f, 0.9f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetSettings settings;
    settings.analysis.fit = FitMethod::compatible;
    settings.analysis.replications = 200;
    settings.analysis.threads = 2;
    settings.analysis.model = c.model;
    settings.analysis.criteria = c.criteria;
    settings.analysis.monte_carlo_gof = c.gof;
    // Needed for the checks on outcome.replicates at the end of the loop.
    settings.keep_replicates = true;
    const DataSetOutcome outcome = analyse_input(path, settings);

    AnalysisOptions options;
    options.fit = FitMethod::compatible;
    options.replications = 200;
    options.model = c.model;
    options.criteria = c.criteria;
    options.monte_carlo_gof = c.gof;
    AnalysisResult reference;
    // analyse() takes one criterion besides the list: the first of the list, or the data file's
    // own when the list is empty. The batch must make the same choice, which replicate_criterion
    // shows below.
    const float criterion = c.criteria.empty() ? data.criterion : c.criteria.front();
    ASSERT_EQ(analyse(data.table, criterion, options, reference), AnalysisStatus::complete);
    const std::size_t rows = c.criteria.empty() ? 1 : c.criteria.size();
    // Both lengths are asserted before the loop indexes the two lists side by side. An empty list
    // of criteria still gives one row.
    ASSERT_EQ(outcome.rows.size(), rows);
    ASSERT_EQ(reference.criteria.size(), rows);
    for (std::size_t i = 0; i < rows; ++i) {
      SCOPED_TRACE(i);
      const std::map<std::string, std::string> csv = csv_row(outcome.rows[i]);
      const CriterionEstimate& estimate = reference.criteria[i];
      EXPECT_EQ(csv.at("status"), "ok");
      // The cell is checked against the criterion asked for and against the one in the estimate,
      // so a row paired with the wrong estimate is noticed.
      expect_cell(csv, "criterion", c.criteria.empty() ? data.criterion : c.criteria[i]);
      expect_cell(csv, "criterion", estimate.criterion);
      expect_cell(csv, "threshold", estimate.threshold);
      expect_bounds(csv, "threshold", estimate.threshold_sd, estimate.threshold_bounds);
      // The other columns repeat on every row.
      expect_cell(csv, "intercept", reference.intercept);
      expect_cell(csv, "gradient", reference.gradient);
      expect_cell(csv, "inverse_gradient", reference.inverse_gradient);
      expect_bounds(csv, "gradient", reference.summary.gradient_sd,
                    reference.summary.gradient_bounds);
      expect_cell(csv, "guess", reference.guess);
      expect_cell(csv, "lapse", reference.lapse);
      const GoodnessOfFit& gof = reference.goodness_of_fit;
      expect_double_cell(csv, "deviance", gof.deviance);
      expect_double_cell(csv, "deviance_p", gof.deviance_p);
      expect_double_cell(csv, "chi_squared_p", gof.chi_squared_p);
      // Without the Monte-Carlo test both of its cells must be blank; a sample count of "0" would
      // be wrong too.
      expect_double_cell(csv, "deviance_p_mc", c.gof ? gof.deviance_p_mc : std::nullopt);
      EXPECT_EQ(csv.at("gof_samples"), c.gof ? std::to_string(gof.samples) : "");
      if (c.gof) {
        EXPECT_GE(gof.samples, 200);
      }
    }
    // Several rows, but still a single set of replicates for the data set, and it goes with the
    // first criterion.
    ASSERT_EQ(outcome.replicates.size(), 1u);
    EXPECT_EQ(outcome.replicates[0].replicates.size(), reference.replicates.size());
    EXPECT_EQ(outcome.replicate_criterion, criterion);
    // The lapse rate: fixed at 0, or estimated within its bound.
    EXPECT_GE(reference.lapse, 0.0f);
    EXPECT_LE(reference.lapse, c.model.upper_lapse());
    EXPECT_EQ(reference.guess, 0.5f);
  }
}

TEST(analyse_data, a_model_that_does_not_apply_gives_an_error_row_per_criterion) {
  // Builds what the reader would return for a file it had read without trouble, so analyse_data()
  // can be tested without one. The third value of each row grows by 2 from 10, which gives 10, 12,
  // 14 and 16 for four levels.
  auto table_of = [](std::vector<float> levels, float criterion) {
    DataFile data;
    data.status = ReadStatus::ok;
    data.header_read = true;
    data.header_count = static_cast<std::int32_t>(levels.size());
    data.criterion = criterion;
    data.header_criterion = criterion;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      data.table.push_back(levels[i], 20, static_cast<std::int32_t>(10 + 2 * i));
    }
    return data;
  };
  PsychometricModel afc2;
  afc2.guess = 0.5f;
  PsychometricModel log_axis;
  log_axis.log_axis = true;
  struct Case {
    const char* name;
    DataFile data;
    PsychometricModel model;
    std::vector<float> criteria;
    const char* message;
  };
  // In the first case the criterion 0.4 lies below the guess rate 0.5. In the log-axis cases the
  // offending level is once the second and once the first, and the message has to name its value.
  // The last case has two criteria and so expects two error rows with the same message.
  const Case cases[] = {
      {"a file's criterion below the guess rate", table_of({1, 2, 3, 4}, 0.4f), afc2, {},
       "Criterion 0.4 is outside the range of the model's proportions (between the guess rate "
       "and 1 - the lapse rate)!"},
      {"a level at 0 on a log axis", table_of({1, 0, 3, 4}, 0.75f), log_axis, {},
       "Stimulus level 0 is not positive: a log stimulus axis needs levels above 0!"},
      {"a negative level on a log axis, two criteria", table_of({-0.5f, 1, 2, 3}, 0.75f),
       log_axis, {0.6f, 0.8f},
       "Stimulus level -0.5 is not positive: a log stimulus axis needs levels above 0!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetSettings settings;
    settings.analysis.fit = FitMethod::compatible;
    settings.analysis.replications = 50;
    settings.analysis.model = c.model;
    settings.analysis.criteria = c.criteria;
    const DataSetOutcome outcome = analyse_data("x.txt", c.data, settings, "");
    ASSERT_EQ(outcome.rows.size(), c.criteria.empty() ? 1u : c.criteria.size());
    for (std::size_t i = 0; i < outcome.rows.size(); ++i) {
      const std::map<std::string, std::string> csv = csv_row(outcome.rows[i]);
      EXPECT_EQ(csv.at("status"), "error");
      EXPECT_EQ(csv.at("message"), c.message);
      // The data were read, so the level count and the criterion are still reported although the
      // model was refused.
      EXPECT_EQ(csv.at("levels"), "4");
      expect_cell(csv, "criterion", c.criteria.empty() ? c.data.criterion : c.criteria[i]);
      // Whatever would come from a fit is blank. That includes the caution flag: FALSE would claim
      // that the check had been made.
      for (const char* empty : {"intercept", "threshold", "guess", "lapse", "deviance",
                                "caution_degenerate"}) {
        EXPECT_EQ(csv.at(empty), "") << empty;
      }
    }
  }
  // A file the reader refused has a row per criterion too, each with its criterion.
  DataFile missing;
  missing.status = ReadStatus::open_failed;
  DataSetSettings settings;
  settings.analysis.fit = FitMethod::compatible;
  settings.analysis.criteria = {0.6f, 0.8f};
  const DataSetOutcome outcome = analyse_data("missing.txt", missing, settings, "");
  ASSERT_EQ(outcome.rows.size(), 2u);
  // Looks at the second row, which would be missing or would lack its criterion if a refused file
  // were handled as a single row.
  EXPECT_EQ(outcome.rows[1].status, RowStatus::error);
  EXPECT_EQ(outcome.rows[1].criterion, 0.8f);
}

TEST(read_result_row, reads_back_every_cell_the_csv_writer_wrote) {
  // Rows of every status and shape: the end-to-end cases (refused files, no line, a
  // bootstrap that gave up, cautions), and the examples under a model with two criteria
  // and --gof; each written as CSV with a leading grouping cell, read back with libcsv,
  // gives the same cells, floats bit for bit.
  std::vector<ResultRow> rows;
  // The base for the settings below: full, exact and model are copies of it, each changing a few
  // fields.
  DataSetSettings plain;
  plain.analysis.fit = FitMethod::compatible;
  plain.analysis.replications = 100;
  DIR* cases = opendir(QUILMERA_E2E_DIR);
  ASSERT_NE(cases, nullptr);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(cases)) names.push_back(entry->d_name);
  closedir(cases);
  // readdir gives the names in no fixed order. Sorting makes the row numbers in the failure
  // messages, and the choice of rows with the awkward leading cell, the same on every run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = std::string(QUILMERA_E2E_DIR) + "/" + name + "/data.txt";
    // Folders without a readable data.txt are passed over, and so are the dot entries.
    if (name[0] == '.' || access(path.c_str(), R_OK) != 0) continue;
    // The outcome is a temporary, but the loop binds to its member rows, which keeps the whole
    // object alive until the loop ends. A function returning a reference in place of the member
    // would not give that guarantee in older C++ standards.
    for (ResultRow& row : analyse_input(path, plain).rows) rows.push_back(row);
  }
  // A bootstrap that gives up does so after more attempts than 100 replicates need.
  DataSetSettings full = plain;
  full.analysis.replications = 1000;
  for (ResultRow& row : analyse_input(std::string(QUILMERA_E2E_DIR) +
                                          "/precision_caution_levels_500_to_505_fit_"
                                          "inadequate_bootstrap_stopped/data.txt",
                                      full).rows) {
    rows.push_back(row);
  }
  // The exact fit too: its rows of no maximum and a flat fit.
  DataSetSettings exact = plain;
  exact.analysis.fit = FitMethod::ml;
  for (const char* name : {"/no_line_fitted_equal_proportions/data.txt",
                           "/not_maximum_caution_separated_steep_line/data.txt"}) {
    for (ResultRow& row : analyse_input(std::string(QUILMERA_E2E_DIR) + name, exact).rows) {
      rows.push_back(row);
    }
  }
  DataSetSettings model = plain;
  model.analysis.model.guess = 0.5f;
  model.analysis.model.lapse_free = true;
  model.analysis.model.lapse_max = 0.06f;
  model.analysis.criteria = {0.75f, 0.9f};
  model.analysis.monte_carlo_gof = true;
  for (const char* name : {"detection.txt", "two_afc.txt", "caution.txt"}) {
    for (ResultRow& row : analyse_input(std::string(QUILMERA_EXAMPLES_DIR) + "/" + name, model).rows) {
      rows.push_back(row);
    }
  }
  std::set<RowStatus> statuses;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Odd rows get a leading text with a comma, quotes and a newline, which forces quoting and
    // spreads one record over two lines; even rows get an empty text.
    rows[i].leading = {Cell::of_text(i % 2 ? "ob,\"s\"\n1" : "")};
    statuses.insert(rows[i].status);
  }
  // Makes sure that the rows cover the statuses, since one that never occurs would go untested
  // without any notice.
  ASSERT_EQ(statuses.size(), 5u) << "every status but not_converged among the rows";

  // The order is that of the cells: the leading cell first, then the result columns, then one
  // column the reader does not know.
  std::vector<std::string> columns = {"observer"};
  columns.insert(columns.end(), result_columns().begin(), result_columns().end());
  columns.push_back("a_later_column");
  std::FILE* table = std::tmpfile();
  ASSERT_NE(table, nullptr);
  TableSettings settings;
  // The writer prints to the temporary file, so it must be done, end() included, before the file
  // is rewound.
  std::unique_ptr<RowWriter> writer = make_row_writer(TableFormat::csv, table, columns, settings);
  writer->begin();
  for (const ResultRow& row : rows) {
    std::vector<Cell> cells = result_cells(row);
    cells.push_back(Cell::of_text("later"));
    writer->row(cells);
  }
  writer->end();
  // C asks for a repositioning between writing and reading on the same stream; this one also
  // writes out what is still buffered and goes back to the header.
  std::rewind(table);
  std::vector<std::string> header;
  std::vector<ResultRow> read;
  std::string error;
  const bool ok = read_csv_records(
      table,
      [&](std::vector<std::string>& fields, long record, std::string& problem) {
        // Records are counted from 1, and the first one is the header, which read_result_row()
        // needs for every record after it.
        if (record == 1) {
          header = fields;
          return true;
        }
        // The row is added first and then filled in place, so the size check below counts a row
        // for every record read.
        read.emplace_back();
        return read_result_row(header, fields, read.back(), problem);
      },
      error);
  std::fclose(table);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(header, columns);
  ASSERT_EQ(read.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].file + " row " + std::to_string(i));
    const std::vector<Cell> expected = result_cells(rows[i]);
    const std::vector<Cell> actual = result_cells(read[i]);
    // The cell of the unknown last column was added to the written cells and is not part of
    // rows[i]. Equal sizes therefore mean that the reader dropped it while keeping the leading
    // one.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t j = 0; j < expected.size(); ++j) {
      SCOPED_TRACE(columns[j]);
      // Checks just that both cells are blank or both are filled; the value is then compared
      // according to the kind that was written.
      EXPECT_EQ(actual[j].kind == Cell::Kind::empty, expected[j].kind == Cell::Kind::empty);
      if (expected[j].kind == Cell::Kind::real) {
        EXPECT_TRUE(same_float(actual[j].real, expected[j].real));
      } else if (expected[j].kind == Cell::Kind::text) {
        EXPECT_EQ(actual[j].text, expected[j].text);
      } else {
        // The remaining kinds share this branch, and both members are compared, whichever of them
        // the kind uses.
        EXPECT_EQ(actual[j].boolean, expected[j].boolean);
        EXPECT_EQ(actual[j].integer, expected[j].integer);
      }
    }
  }
}

TEST(read_result_row, refuses_cells_of_the_wrong_kind_naming_column_and_value) {
  const std::vector<std::string> columns = {"file", "status", "levels", "criterion",
                                            "caution_degenerate", "threshold"};
  struct Case {
    std::vector<std::string> columns;
    std::vector<std::string> cells;
    const char* error;  // nullptr: read
  };
  // The first two cases are accepted and show that an exponent, Inf and blank cells are valid.
  // Each of the next ones spoils one cell: an integer with a decimal point, a leading blank, a
  // decimal comma, a lower-case "true", a trailing letter. The last two break the shape of the
  // table, with too few cells for the columns and with no status column.
  const Case cases[] = {
      {columns, {"a.txt", "ok", "5", "0.75", "FALSE", "-1.5e-3"}, nullptr},
      {columns, {"a.txt", "ok", "", "", "", "Inf"}, nullptr},
      {columns, {"a.txt", "fine", "5", "0.75", "FALSE", "1"},
       "column 'status': not a value of the column: 'fine'"},
      {columns, {"a.txt", "ok", "5.0", "0.75", "FALSE", "1"},
       "column 'levels': not a value of the column: '5.0'"},
      {columns, {"a.txt", "ok", " 5", "0.75", "FALSE", "1"},
       "column 'levels': not a value of the column: ' 5'"},
      {columns, {"a.txt", "ok", "5", "0,75", "FALSE", "1"},
       "column 'criterion': not a value of the column: '0,75'"},
      {columns, {"a.txt", "ok", "5", "0.75", "true", "1"},
       "column 'caution_degenerate': not a value of the column: 'true'"},
      {columns, {"a.txt", "ok", "5", "0.75", "FALSE", "1x"},
       "column 'threshold': not a value of the column: '1x'"},
      {columns, {"a.txt", "ok", "5"}, "3 cells in a row of 6 columns"},
      {{"file", "threshold"}, {"a.txt", "1"},
       "not a table of results: it has no column 'file' or 'status'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "read");
    ResultRow row;
    std::string error;
    // The return value must agree with the table: true exactly where no error text is given.
    EXPECT_EQ(read_result_row(c.columns, c.cells, row, error), c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
  // Checks the values as well, which the loop does not do: it looks only at success and the error
  // text.
  ResultRow row;
  std::string error;
  ASSERT_TRUE(read_result_row(columns, cases[0].cells, row, error));
  EXPECT_EQ(row.status, RowStatus::ok);
  EXPECT_EQ(row.levels, std::optional<std::int64_t>(5));
  EXPECT_EQ(row.caution_degenerate, std::optional<bool>(false));
  EXPECT_TRUE(same_float(*row.threshold, -1.5e-3f));
  // The table has no gradient column, so the field must stay without a value instead of becoming
  // 0.
  EXPECT_FALSE(row.gradient.has_value());
}

TEST(shard_range, gives_consecutive_blocks_that_cover_every_position_once) {
  // Block k of n of m positions is floor((k-1)m/n) .. floor(km/n)-1: the blocks follow one
  // another, sizes differ by at most one, and more shards than positions leave some empty.
  struct Case {
    std::size_t count;
    int shards;
  };
  // Covers no positions at all, fewer positions than shards, and even and uneven divisions. In the
  // last pair the product of the two numbers is about 1.2e17, so a formula that multiplies in 32
  // bits would fail.
  const Case cases[] = {{0, 1}, {0, 3}, {1, 1}, {1, 4}, {7, 3}, {10, 5}, {50, 50}, {3, 50},
                        {1001, 7}, {123456789, 999999999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " positions, " + std::to_string(c.shards) + " shards");
    // Every shard, or the first and last three of a huge count of them.
    std::vector<int> shards;
    for (int k = 1; k <= c.shards; ++k) {
      // Keeps the first three and the last three numbers: 50 shards give 1, 2, 3, 48, 49 and 50,
      // while six shards or fewer are all kept.
      if (k <= 3 || k > c.shards - 3) shards.push_back(k);
      // Jumps over the middle of a huge count. With 999999999 shards k becomes 999999996, the
      // loop's increment makes it 999999997, and the last three follow.
      if (k == 3 && c.shards > 1000) k = c.shards - 3;
    }
    // Starting values that the first shard replaces: no block is larger than the count or smaller
    // than 0. At least one shard is checked in each case, so the subtraction below cannot go under
    // zero.
    std::size_t smallest = c.count;
    std::size_t largest = 0;
    for (int k : shards) {
      const ShardRange range = shard_range(c.count, k, c.shards);
      // A block begins where the one before it ends, and the first begins at 0. The neighbour's
      // end is computed afresh, so this also works for the first shard after the jump.
      ASSERT_EQ(range.begin, k == 1 ? 0 : shard_range(c.count, k - 1, c.shards).end) << k;
      ASSERT_LE(range.begin, range.end) << k;
      smallest = std::min(smallest, range.end - range.begin);
      largest = std::max(largest, range.end - range.begin);
    }
    EXPECT_EQ(shard_range(c.count, c.shards, c.shards).end, c.count);
    EXPECT_LE(largest - smallest, 1u);
  }
  // The formula itself, on a case worked by hand: 10 positions in 4 shards.
  const std::pair<std::size_t, std::size_t> four[] = {{0, 2}, {2, 5}, {5, 7}, {7, 10}};
  // The ends are floor(10k/4) for k from 1 to 4, that is 2, 5, 7 and 10, which makes blocks of 2,
  // 3, 2 and 3 positions.
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(shard_range(10, k, 4).begin, four[k - 1].first);
    EXPECT_EQ(shard_range(10, k, 4).end, four[k - 1].second);
  }
}

TEST(curve_file_name, takes_the_file_name_without_its_extension) {
  struct Case {
    const char* path;
    const char* name;  // nullptr: refused
  };
  // Only the last extension goes, so "s2.cond.dat" keeps ".cond", and a dot at the start does not
  // begin an extension. Standard input gets the name "stdin". Paths that end in a slash, "." or
  // ".." name no file and are refused.
  const Case cases[] = {
      {"obs1.txt", "obs1.curve.txt"},     {"data/s2.cond.dat", "s2.cond.curve.txt"},
      {"../up/noext", "noext.curve.txt"}, {".hidden", ".hidden.curve.txt"},
      {"-", "stdin.curve.txt"},           {"dir/", nullptr},
      {".", nullptr},                     {"a/..", nullptr},
  };
  for (const Case& c : cases) {
    std::string name;
    std::string error;
    EXPECT_EQ(curve_file_name(c.path, name, error), c.name != nullptr) << c.path;
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST(run_in_order, delivers_every_result_in_order_within_the_window) {
  for (int workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    const std::size_t count = 200;
    const std::size_t window = 5;
    // Atomic because the workers change them while other threads read them. The vector and the
    // flag below are plain, which relies on deliveries not overlapping.
    std::atomic<std::size_t> running{0};
    std::atomic<std::size_t> highest_started{0};
    std::atomic<std::size_t> delivered_count{0};
    std::vector<std::size_t> delivered;
    bool window_kept = true;
    const std::function<std::size_t(std::size_t)> work = [&](std::size_t i) {
      std::size_t seen = highest_started.load();
      // Raises the shared maximum to i. When the exchange fails, seen is reloaded with the current
      // value, so the loop ends once i is stored or another worker has stored something at least
      // as high.
      while (i > seen && !highest_started.compare_exchange_weak(seen, i)) {
      }
      ++running;
      // Items finish out of order: every seventh is slow.
      std::this_thread::sleep_for(std::chrono::microseconds(i % 7 == 0 ? 2000 : 50));
      --running;
      return i * i;
    };
    const std::function<bool(std::size_t, std::size_t&)> deliver = [&](std::size_t i,
                                                                      std::size_t& r) {
      // Every result has its own value, the square of its index, so a result handed over for the
      // wrong item ends the run with false.
      if (r != i * i) return false;
      // While item i is being delivered, nothing from i + window on may have started: with a
      // window of 5 and i = 10, items up to 14 may be under way.
      if (highest_started.load() >= i + window) window_kept = false;
      delivered.push_back(i);
      ++delivered_count;
      return true;
    };
    const std::function<void(std::size_t)> tick = [](std::size_t) {};
    EXPECT_TRUE(run_in_order(count, workers, window, work, deliver, tick));
    // Asserted before the loop below, which indexes delivered up to count.
    ASSERT_EQ(delivered.size(), count);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(delivered[i], i);
    EXPECT_TRUE(window_kept);
    // A value other than 0 would mean that run_in_order() had returned while a worker was still
    // inside work.
    EXPECT_EQ(running.load(), 0u);
  }
}

// Items of no work at all, so that workers and the delivering thread keep catching up
// with each other and going to sleep: a lost wake-up would hang the test (the workers wait
// without a time limit), a slot reused too early would deliver a wrong value.
TEST(run_in_order, many_tiny_items_every_window_and_worker_count) {
  for (int workers : {1, 2, 7}) {
    // With a window of 1 each item has to be delivered before the next may start, so the two sides
    // take turns for all 4000 items.
    for (std::size_t window : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, window " + std::to_string(window));
      const std::size_t count = 4000;
      std::atomic<std::size_t> highest_started{0};
      bool in_order = true;
      bool window_kept = true;
      std::size_t delivered = 0;
      const std::function<std::vector<std::size_t>(std::size_t)> work = [&](std::size_t i) {
        std::size_t seen = highest_started.load();
        while (i > seen && !highest_started.compare_exchange_weak(seen, i)) {
        }
        // Now and then an item that takes a while, for the other side to fall asleep.
        if (i % 397 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        // Length and content both depend on the index: item 7 gives three copies of 7. A result
        // from a slot that was reused too early would differ in at least one of them.
        return std::vector<std::size_t>(1 + i % 5, i);
      };
      const std::function<bool(std::size_t, std::vector<std::size_t>&)> deliver =
          [&](std::size_t i, std::vector<std::size_t>& result) {
            // The flag stays false after the first error. Comparing i with the number delivered so
            // far shows a skipped, repeated or swapped item.
            in_order = in_order && i == delivered &&
                       result == std::vector<std::size_t>(1 + i % 5, i);
            window_kept = window_kept && highest_started.load() < i + window;
            ++delivered;
            return true;
          };
      const std::function<void(std::size_t)> tick = [](std::size_t) {};
      EXPECT_TRUE(run_in_order(count, workers, window, work, deliver, tick));
      EXPECT_EQ(delivered, count);
      EXPECT_TRUE(in_order);
      EXPECT_TRUE(window_kept);
    }
  }
}

TEST(run_in_order, stops_starting_work_when_a_delivery_fails) {
  std::atomic<int> started{0};
  const std::function<int(std::size_t)> work = [&](std::size_t i) {
    ++started;
    return static_cast<int>(i);
  };
  // Items 0, 1 and 2 are accepted and item 3 is refused.
  const std::function<bool(std::size_t, int&)> deliver = [](std::size_t i, int&) {
    return i < 3;
  };
  const std::function<void(std::size_t)> tick = [](std::size_t) {};
  EXPECT_FALSE(run_in_order<int>(1000, 4, 4, work, deliver, tick));
  // While item 3 is delivered, a window of 4 lets items up to 6 start, which makes seven. The
  // limit of 8 leaves room for one more and is still far below the 1000 items offered.
  EXPECT_LE(started.load(), 3 + 1 + 4);
}

TEST(progress_line, redraws_at_most_ten_times_a_second_and_clears) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  // The times are made up from a fixed starting point and passed in, so the test neither sleeps
  // nor depends on the speed of the machine.
  const auto start = ProgressLine::Clock::time_point();
  using std::chrono::milliseconds;
  ProgressLine line(out, true, 40, start);
  line.update(0, start);
  line.update(1, start + milliseconds(50));   // too soon: not drawn
  // 10 of 40 sets in 4 seconds is 0.4 seconds each, so the 30 that remain need about 12 seconds.
  line.update(10, start + milliseconds(4000));
  line.clear();
  // Brings buffer and size up to date while the stream is still open.
  std::fflush(out);
  // Each drawing goes back to the start of the line and ends with the terminal's
  // erase-to-end-of-line sequence, so a shorter text leaves nothing of a longer one behind. With
  // no set finished there is no rate to go by, and the first text has no estimate.
  EXPECT_EQ(std::string(buffer, size),
            "\rquilmera-batch: 0/40 data sets, 0:00 elapsed\033[K"
            "\rquilmera-batch: 10/40 data sets, 0:04 elapsed, about 0:12 left\033[K"
            "\r\033[K");
  std::fclose(out);
  std::free(buffer);

  buffer = nullptr;
  out = open_memstream(&buffer, &size);
  // With the second argument false neither update() nor clear() may write anything, not even the
  // erase sequence.
  ProgressLine off(out, false, 40, start);
  off.update(5, start + milliseconds(1000));
  off.clear();
  std::fflush(out);
  EXPECT_EQ(size, 0u);
  std::fclose(out);
  std::free(buffer);
  // 7300 seconds are 2:01:40. Three sets took 2433.3 seconds each, so the one left needs 40:33;
  // hours appear only when there are some.
  EXPECT_EQ(ProgressLine::text(3, 4, 7300.0), "quilmera-batch: 3/4 data sets, 2:01:40 elapsed, about 40:33 left");
}

TEST(safe_file_name, keeps_letters_and_digits_of_every_script_as_utf8) {
  struct Case {
    std::string value;
    std::string name;
  };
  // A valid character that is not allowed becomes one underscore however many bytes it has, as
  // with the arrow, while invalid input gives one for each byte, so the three bytes of the
  // surrogate give three. A dot is kept inside a name but replaced at its start, and an empty
  // value becomes "group".
  const Case cases[] = {
      {"obs1_c2-a.b", "obs1_c2-a.b"},
      {"M\xC3\xBCller", "M\xC3\xBCller"},                  // Müller
      {"caf\xC3\xA9", "caf\xC3\xA9"},                      // café
      {"\xCE\x94\xCE\xB9\xCE\xB1", "\xCE\x94\xCE\xB9\xCE\xB1"},  // Greek letters
      {"\xE8\xA2\xAB\xE8\xA9\xA6\xE8\x80\x85", "\xE8\xA2\xAB\xE8\xA9\xA6\xE8\x80\x85"},  // CJK
      {"\xD9\xA3", "\xD9\xA3"},                            // an Arabic-Indic digit
      {"a b/c\\d:e", "a_b_c_d_e"},                         // separators and blanks
      {"x\xE2\x86\x92y", "x_y"},                           // an arrow: one '_'
      {"\xC2\xA0", "_"},                                   // no-break space
      {"r\xE2\x80\xAE" "txt.exe", "r_txt.exe"},            // a bidirectional override
      {"\xFF\xC3", "__"},                                  // invalid bytes, one '_' each
      {"\xC0\xAF", "__"},                                  // an overlong '/'
      {"\xED\xA0\x80", "___"},                             // a surrogate
      {".hidden", "_hidden"},
      {"", "group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(safe_file_name(c.value), c.name);
  }
  // At most 200 bytes, and a two-byte letter is never cut at the limit.
  const std::string long_name = std::string(199, 'a') + "\xC3\xBC" + "b";
  // The two-byte letter would fill bytes 200 and 201, so it is left out whole and the name ends at
  // 199 bytes; the b after it is not moved up. In the input the b is a literal of its own because
  // directly after \xBC it would be read as another hex digit.
  EXPECT_EQ(safe_file_name(long_name), std::string(199, 'a'));
  // One-byte letters fill the limit exactly.
  EXPECT_EQ(safe_file_name(std::string(300, 'z')), std::string(200, 'z'));
}
