// command_line.cpp -- the command line of quilmera-batch, parsed with CLI11.
#include "batch/command_line.h"
#include "batch/cli_checks.h"
#include "batch/compare_batch.h"
#include "batch/option_set.h"
#include "batch/table_batch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include "input/path_list.h"
#include "input/scan.h"
#include "output/result_row.h"
#include "output/terminal_table.h"

#ifndef QUILMERA_VERSION
#error "QUILMERA_VERSION must be defined by the build (the project's version)"
#endif

namespace quilmera {

namespace {

// Both command lines take their help title from this name, and the --version line begins with it.
constexpr const char* program_name = "quilmera-batch";

// "K/N" with 1 <= K <= N, both decimal numbers; false for anything else.
bool parse_shard(const std::string& text, int& index, int& count) {
  // Splits at the first slash: "3/8" gives "3" and "8". A second slash stays in the right-hand
  // part, so "1/2/3" leaves "2/3", which the digit test refuses.
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  const std::string k = text.substr(0, slash);
  const std::string n = text.substr(slash + 1);
  // At most nine digits, so the largest value, 999999999, fits an int and std::stoi cannot throw
  // for overflow; refusing an empty part keeps it from throwing for lack of digits. Signs and
  // spaces fail too, while leading zeros pass.
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(k) || !digits(n)) return false;
  index = std::stoi(k);
  count = std::stoi(n);
  // Together the two comparisons also force count to be at least 1, so "0/0" fails without a test
  // of its own, and so does "5/4". index and count have already been overwritten by then; a caller
  // must not use them after false.
  return index >= 1 && index <= count;
}

// A validator for a whole number from low to high: decimal digits with an optional sign,
// nothing else. Its text names the rule, and no description is added to the help.
CLI::Validator whole_number(long long low, long long high) {
  // CLI11 takes an empty string as acceptance and any other text as the error message. The bounds
  // are captured by value because the validator is used after this function has returned.
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        // Built once for both refusals below. With low 2 and high the largest int it reads "'1' is
        // not a whole number from 2 up"; with a negative low, as for the seed, the upper bound is
        // always written out.
        const std::string rule =
            "'" + text + "' is not a whole number from " + std::to_string(low) +
            (low >= 0 && high == std::numeric_limits<int>::max() ? std::string(" up")
                                                     : " to " + std::to_string(high));
        // Steps over one sign, so the digit rules below apply to the rest. A lone "-" has size 1
        // and start 1, and an empty text has 0 and 0; both are caught by the size == start test.
        std::size_t start = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
        if (text.size() == start || text.size() - start > 12 ||
            text.find_first_not_of("0123456789", start) != std::string::npos) {
          // Twelve digits at most get past this return, far below the limit of long long, so the
          // std::stoll that follows can neither overflow nor meet text it cannot read.
          return rule;
        }
        // The range is tested in long long, wider than the int and 32-bit bounds the callers pass,
        // so a value such as 3000000000 is compared as it is and not after wrapping.
        const long long value = std::stoll(text);
        return value < low || value > high ? rule : std::string();
      },
      "", "");
}

// CLI11 may give a message over several lines; a usage error is one line.
std::string one_line(std::string text) {
  // Line breaks become spaces instead of being dropped, so words on neighbouring lines stay apart;
  // the spaces this leaves at the end are then trimmed: "a\nb\n" becomes "a b".
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Refuses two inputs with the same curve name, and inputs without one.
bool check_curve_names(const std::vector<std::string>& files, std::string& error) {
  // Maps each output name to the first input that claimed it, so that the message can name both
  // inputs.
  std::map<std::string, std::string> owners;
  for (const std::string& file : files) {
    std::string name;
    if (!curve_file_name(file, name, error)) return false;
    // emplace leaves an existing entry alone, so on a clash found.first->second is still the
    // earlier input. "a/x.dat" and "b/x.txt" clash, both giving x.curve.txt, and so does one path
    // given twice.
    const auto found = owners.emplace(name, file);
    if (!found.second) {
      error = "--curves: '" + found.first->second + "' and '" + file +
              "' would both write " + name;
      return false;
    }
  }
  return true;
}

// The same for the plot files.
bool check_plot_names(const std::vector<std::string>& files, PlotFormat format,
                      std::string& error) {
  // Output name to first input, as for the curves, but the names carry the extension of format:
  // "a/x.dat" and "b/x.txt" meet at x.svg when the format is svg.
  std::map<std::string, std::string> owners;
  for (const std::string& file : files) {
    std::string name;
    // On failure error already holds the message that plot_file_name worded for --plots, so it is
    // passed on unchanged.
    if (!plot_file_name(file, format, name, error)) return false;
    const auto found = owners.emplace(name, file);
    if (!found.second) {
      error = "--plots: '" + found.first->second + "' and '" + file +
              "' would both write " + name;
      return false;
    }
  }
  return true;
}

// Appends the paths of the list at path ("-": standard input) to files; false with error
// set (one line) when it cannot be opened or read, or holds a line no path can be.
bool read_files_from(const std::string& path, std::vector<std::string>& files,
                     std::string& error) {
  // Remembered because standard input is not opened here and so must not be closed here either.
  const bool from_stdin = path == "-";
  std::FILE* in = from_stdin ? stdin : std::fopen(path.c_str(), "r");
  std::string reason;
  if (!in) {
    // errno is read directly after the failed fopen, before another library call can replace its
    // value.
    reason = std::strerror(errno);
  } else {
    // The outcome is held in a variable so that the file is closed on success and on failure
    // alike, before either return.
    const bool ok = read_path_list(in, files, reason);
    if (!from_stdin) std::fclose(in);
    if (ok) return true;
  }
  // Reached from both failures, a list that did not open and a list that did not read; reason
  // tells them apart.
  error = "--files-from: cannot read '" + path + "': " + reason;
  return false;
}

// The model's options as CLI11 leaves them, before finish_model_options checks them (an
// option pointer is nullptr when the option was left out, see batch/option_set.h).
struct ModelOptionText {
  // The rates are kept as text, not bound as floats, so that read_number converts them with the
  // same scanner as the data files instead of CLI11's own conversion.
  std::string guess;
  // Means something only when afc_option was given; 0 is not a value the option itself accepts.
  int alternatives = 0;
  std::string lapse;
  std::string lapse_max;
  std::vector<std::string> criteria;
  std::vector<std::string> sigmoids;
  CLI::Option* sigmoid_option = nullptr;
  std::string interval;  // empty: the model's default
  CLI::Option* guess_option = nullptr;
  CLI::Option* afc_option = nullptr;
  CLI::Option* lapse_option = nullptr;
  CLI::Option* lapse_max_option = nullptr;
};

// text as a number read the way a data file's number is read (the library's
// scanner, single precision); false unless every byte is part of the number.
bool read_number(const std::string& text, float& value) {
  // The scanner's result is compared with the full length, so a number followed by other bytes,
  // such as "0.5x", is refused. Empty text gets -1, which can never equal its length of 0.
  const long used = text.empty() ? -1 : scan_float_text(text.data(), text.size(), value);
  return used == static_cast<long>(text.size());
}

// Used by the run and by the report command line, so both take the same model options. The lambdas
// bind options and text by reference and CLI11 writes through those bindings while parsing: both
// objects must stay alive, at the same address, until the parse is over. What is stored in text is
// translated later by finish_model_options.
void add_model_options(OptionSet& set, BatchOptions& options, ModelOptionText& text) {
  text.guess_option = set.add("--guess", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, text.guess,
                          "Fixed guess rate (lower asymptote) G, 0 <= G < 1 (default 0)")
        ->type_name("G");
  });
  // The lower bound of 2 keeps the guess rate 1/M at 0.5 or less; M = 1 would give a rate of 1,
  // outside the G < 1 that --guess states.
  text.afc_option = set.add("--afc", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, text.alternatives,
                          "M-alternative forced choice: the guess rate is 1/M (M >= 2)")
        ->type_name("M")
        ->check(whole_number(2, std::numeric_limits<int>::max()));
  });
  text.lapse_option = set.add("--lapse", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, text.lapse,
                          "Fixed lapse rate L, 0 <= L, G + L < 1 (default 0)")
        ->type_name("L");
  });
  // Giving this option is itself the switch: finish_model_options sets lapse_free when it is
  // present, and the value becomes the upper limit.
  text.lapse_max_option = set.add("--lapse-max", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, text.lapse_max,
                          "Estimate the lapse rate within [0, L] (0.06 is usual), in every fit")
        ->type_name("L");
  });
  set.add("--log-x", [&](CLI::App& app, const std::string& names) {
    return app.add_flag(names, options.analysis.model.log_axis,
                        "Fit on log10 of the stimulus level (every level must be positive)");
  });
  // The delimiter splits "0.25,0.5" into two values, and take_all keeps the values of every repeat
  // of the option. Without allow_extra_args(false) a list option goes on taking arguments, and in
  // "--criterion 0.5 data.txt" it would swallow the data file.
  set.add("--criterion", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, text.criteria,
                          "Thresholds at these proportions (observed scale), each between the "
                          "guess rate and 1 - the lapse rate: one row per criterion (default: "
                          "the file's; required with --table)")
        ->type_name("P[,P...]")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->take_all();
  });
  // The names in the help come from link_table, so a link added there appears here by itself. The
  // values are not checked while parsing; select_sigmoids does that in finish_model_options.
  text.sigmoid_option = set.add("--sigmoid", [&](CLI::App& app, const std::string& names) {
    std::string links;
    for (const Link& link : link_table()) {
      links += std::string(links.empty() ? "" : ", ") + link.name;
    }
    return app.add_option(names, text.sigmoids,
                          "The sigmoid F, one of " + links +
                              " (default normal); with several, one row per data set, "
                              "criterion and sigmoid, and best_aic")
        ->type_name("NAME[,NAME...]")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->take_all();
  });
  set.add("--overdispersion", [&](CLI::App& app, const std::string& names) {
    return app.add_flag(names, options.analysis.overdispersion,
                        "Beta-binomial counts: estimate one dispersion rho for each data set "
                        "with the function (column dispersion), bootstrap beta-binomial "
                        "counts with it");
  });
  set.add("--gof", [&](CLI::App& app, const std::string& names) {
    return app.add_flag(names, options.analysis.monte_carlo_gof,
                        "Add the Monte-Carlo p-value of the deviance from the bootstrap's "
                        "data sets");
  });
  // A callback and not a bound bool, because the flag selects an enumerator. When it is left out
  // nothing is written and the record keeps its default fit method.
  set.add("--compatible", [&](CLI::App& app, const std::string& names) {
    return app.add_flag_callback(
        names, [&options] { options.analysis.fit = FitMethod::compatible; },
        "Fit as quilmera does (its single-precision probit iteration and its one seed for "
        "every data set), for its digits; the default is the exact maximum of the "
        "likelihood");
  });
  // IsMember lets only these three names through, so interval_method_named later receives one of
  // them. A new method needs its name in this set as well as there.
  set.add("--interval", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, text.interval,
                          "How the confidence bounds are read from the replicates: "
                          "percentile, bca (bias-corrected and accelerated, from a jackknife "
                          "over trials) or studentized (bootstrap-t by each estimate's standard "
                          "error, with --overdispersion only); default studentized with "
                          "--overdispersion, bca for yes/no data (guess rate 0, fixed lapse "
                          "rate), percentile otherwise")
        ->type_name("METHOD")
        ->check(CLI::IsMember({"percentile", "bca", "studentized"}));
  });
}

// The option of a field of the options record, as this command line names it.
const char* option_name(OptionField field, const ModelOptionText& text) {
  // Turns the field that a library check complains about into the option the user typed. The empty
  // name for the model field makes finish_model_options print the message without a prefix.
  switch (field) {
    case OptionField::model:
      return "";
    case OptionField::replications:
      return "--replications";
    case OptionField::threads:
      return "--jobs";
    case OptionField::guess:
      // --guess and --afc both end up in model.guess, so the field alone does not tell which was
      // typed. After "--afc 4" a complaint about the guess rate names --afc.
      return given(text.afc_option) ? "--afc" : "--guess";
    case OptionField::lapse:
      return "--lapse";
    case OptionField::lapse_max:
      return "--lapse-max";
    case OptionField::criteria:
      return "--criterion";
    case OptionField::monte_carlo_gof:
      return "--gof";
    case OptionField::sigmoid:
      return "--sigmoid";
    case OptionField::interval:
      return "--interval";
    case OptionField::overdispersion:
      return "--overdispersion";
  }
  // Reached only by a value that no case covers; the empty name then leaves the message without a
  // prefix.
  return "";
}

// After parsing: the model and the criteria translated into the options record, which the
// library checks; false with error set (one line).
bool finish_model_options(BatchOptions& options, const ModelOptionText& text,
                          std::string& error) {
  // Must run after a successful parse. Conflicting options are refused first, then texts become
  // numbers, and the completed record is checked last. On false the record may be partly filled,
  // so the caller must not run with it.
  AnalysisOptions& analysis = options.analysis;
  PsychometricModel& model = analysis.model;
  // Both options write model.guess, and --afc is applied second, so without this test it would
  // silently override --guess.
  if (given(text.guess_option) && given(text.afc_option)) {
    error = "--guess and --afc cannot be given together";
    return false;
  }
  // One option fixes the lapse rate and the other has it estimated, so a line with both has no
  // single meaning.
  if (given(text.lapse_option) && given(text.lapse_max_option)) {
    error = "--lapse and --lapse-max cannot be given together";
    return false;
  }
  // Returns true with out set, or puts a message naming the option into error, so each caller
  // below can simply return false.
  const auto number = [&error](const std::string& value, const char* name, float& out) {
    if (read_number(value, out)) return true;
    error = std::string(name) + ": '" + value + "' is not a number";
    return false;
  };
  // Only options that were given are written to the model; those left out keep the defaults of the
  // record.
  if (given(text.guess_option) && !number(text.guess, "--guess", model.guess)) {
    return false;
  }
  if (given(text.afc_option)) model.guess = guess_of_alternatives(text.alternatives);
  if (given(text.lapse_option) && !number(text.lapse, "--lapse", model.lapse)) {
    return false;
  }
  if (given(text.lapse_max_option)) {
    model.lapse_free = true;
    if (!number(text.lapse_max, "--lapse-max", model.lapse_max)) return false;
  }
  if (!text.interval.empty()) {
    // The parser has limited the text to the three known names; an empty text means the option was
    // left out and the default method stays.
    analysis.interval = interval_method_named(text.interval);
  }
  // Starts from an empty list so that only the command line's values count. With no --criterion it
  // stays empty, the case in which the help promises the file's own criterion.
  analysis.criteria.clear();
  for (const std::string& value : text.criteria) {
    float p = 0.0f;
    if (!number(value, "--criterion", p)) return false;
    analysis.criteria.push_back(p);
  }
  std::optional<OptionProblem> problem;
  // The first problem wins: check_options runs only when the sigmoids were accepted. It comes
  // after every field has been set because some rules join several fields, such as guess rate plus
  // lapse rate below 1.
  if (given(text.sigmoid_option)) problem = select_sigmoids(analysis, text.sigmoids);
  if (!problem) problem = check_options(analysis);
  if (problem) {
    const std::string name = option_name(problem->field, text);
    // A problem in a field with an option reads "--lapse: ..."; one in the model field has no
    // option name and is shown as it is.
    error = name.empty() ? problem->message : name + ": " + problem->message;
    return false;
  }
  return true;
}

}  // namespace

CLI::Validator existing_directory() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // A folder not there yet is made, with its parents, before the run starts.
        struct stat info;
        // The order matters: info is filled only when lstat succeeds. The lstat test alone would
        // turn away a symbolic link to a directory, so stat then follows the link. A link whose
        // target is missing is refused: lstat finds the link itself, which is no directory, and
        // stat fails.
        return lstat(text.c_str(), &info) != 0 || S_ISDIR(info.st_mode) ||
                       (stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                   ? std::string()
                   : "'" + text + "' is not a directory";
      },
      "", "");
}

// Keeps the last path component and swaps its extension for the suffix: "runs/a.b.dat" gives
// "a.b.curve.txt". The folder is dropped, so inputs from different folders can get the same name;
// check_curve_names looks for that.
bool curve_file_name(const std::string& path, std::string& name, std::string& error) {
  // sigmoid_curve_names and plot_file_name cut this suffix off again by its length, so all three
  // copies must be changed together.
  const std::string suffix = ".curve.txt";
  if (path == "-") {
    name = "stdin" + suffix;
    return true;
  }
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path that ends in a slash leaves an empty base. "." and ".." name folders and would give no
  // usable stem.
  if (base.empty() || base == "." || base == "..") {
    error = "--curves: '" + path + "' has no file name to name its curve after";
    return false;
  }
  // The extension: from the last dot, unless that dot begins the name (".data" has none).
  const std::size_t dot = base.rfind('.');
  name = (dot == std::string::npos || dot == 0 ? base : base.substr(0, dot)) + suffix;
  return true;
}

// With sigmoids selected, each gets its own file, in the order of options.sigmoids: "x.curve.txt"
// becomes "x.normal.curve.txt" for the link named normal. With none selected the name is returned
// unchanged.
std::vector<std::string> sigmoid_curve_names(const std::string& curve_name,
                                             const AnalysisOptions& options) {
  if (options.sigmoids.empty()) return {curve_name};
  const std::string suffix = ".curve.txt";
  // Only the length of the suffix is used and its text is not compared, so curve_name must be a
  // name made by curve_file_name.
  const std::string stem = curve_name.substr(0, curve_name.size() - suffix.size());
  std::vector<std::string> names;
  for (const Link* link : options.sigmoids) names.push_back(stem + "." + link->name + suffix);
  return names;
}

// Builds on curve_file_name so that a plot and a curve of the same input share their stem, then
// replaces the suffix: "a.b.dat" gives "a.b.svg" and standard input gives "stdin.svg".
bool plot_file_name(const std::string& path, PlotFormat format, std::string& name,
                    std::string& error) {
  const std::string curve_suffix = ".curve.txt";
  if (!curve_file_name(path, name, error)) {
    // Replaces the message that curve_file_name has just set, since that one speaks of --curves.
    error = "--plots: '" + path + "' has no file name to name its plot after";
    return false;
  }
  name = name.substr(0, name.size() - curve_suffix.size()) + "." + plot_format_extension(format);
  return true;
}

namespace {

// The help, version and usage error outcomes of app.parse, shared by the run's command
// line and the report subcommand's; true when the line is to be run.
bool parse_app(CLI::App& app, int argc, const char* const argv[], bool& version,
               CommandLine& result) {
  // CLI11 reports a request for help as an exception. CallForHelp derives from ParseError, so its
  // handler has to stand first; in the other order, help would come out as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    result.action = CommandAction::help;
    result.text = app.help();
    while (!result.text.empty() && result.text.back() == '\n') result.text.pop_back();
    return false;
  } catch (const CLI::ParseError& e) {
    result.action = CommandAction::usage_error;
    result.text = one_line(e.what());
    return false;
  }
  // version is the caller's variable, written by the flag during the parse. It is looked at only
  // once the parse has succeeded, so a line with --version and an unknown option is a usage error.
  if (version) {
    result.action = CommandAction::version;
    result.text = std::string(program_name) + " " + QUILMERA_VERSION;
    return false;
  }
  return true;
}

// Shared by both command lines, so a report accepts the run's -r and -s with the same ranges and
// the same help text.
void add_run_settings(OptionSet& set, BatchOptions& options) {
  set.add("-r,--replications", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.analysis.replications,
                          "Accepted bootstrap replicates per data set (0: fit only; default "
                          "1000)")
        ->type_name("N")
        ->check(whole_number(0, max_replications));
  });
  // The whole signed 32-bit range is allowed, so negative seeds are valid.
  set.add("-s,--seed", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.analysis.seed,
                          "Seed of the uniform generator (default " +
                              std::to_string(default_seed) + ")")
        ->type_name("N")
        ->check(whole_number(std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()));
  });
}

// The help flag and --version, first in both command lines.
void add_help_and_version(OptionSet& set, bool& version) {
  set.help_flag("-h,--help", "Print this help and exit");
  set.add("--version", [&](CLI::App& app, const std::string& names) {
    return app.add_flag(names, version, "Print the version and exit");
  });
}

// quilmera-batch report ...: argv[0] is "report".
CommandLine parse_report_command_line(int argc, const char* const argv[], const char* program,
                                      OptionBuild build) {
  // The caller has shifted the arguments by one, so "report" stands where CLI11 expects the
  // program name and is not parsed as an argument.
  CommandLine result;
  BatchOptions& options = result.options;
  CLI::App app{"Rebuilds the HTML report of a run from its table of results (the parts of a "
               "split run joined) and the folder of its SVG plots. Give the run's -r, -s "
               "and model options: the page shows them as its settings.",
               std::string(program_name) + " report"};
  OptionSet set(app, argc, argv, build == OptionBuild::all);
  bool version = false;
  add_help_and_version(set, version);
  // always and not add: CLI11 can report a required option as missing only if the option is
  // registered, even when the line does not mention it.
  set.always("--rows", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.rows,
                          "The run's table of results, as CSV (- is standard input)")
        ->type_name("FILE")
        ->required();
  });
  set.always("--plots", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.plots, "The folder of the run's plots, DIR/<name>.svg")
        ->type_name("DIR")
        ->required()
        ->check(existing_directory());
  });
  // Stored in options.report, the field that the run's --report fills, and not in options.output.
  // The checks after the parse therefore compare report with the input files.
  set.add("-o,--output", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.report,
                          "Write the page to FILE, complete or not at all (default: standard "
                          "output)")
        ->type_name("FILE");
  });
  set.add("--overlay", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.overlay,
                          "The run's --overlay: its plots of the conditions of COLUMN (one of "
                          "the table's grouping columns), DIR/<values>.svg")
        ->type_name("COLUMN");
  });
  set.add("--comparisons", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.comparisons,
                          "The run's comparison rows (--comparisons), as CSV: the page's "
                          "comparisons section")
        ->type_name("FILE");
  });
  add_run_settings(set, options);
  ModelOptionText model_text;
  add_model_options(set, options, model_text);
  app.footer("Exit status: 0 when the page was written, 1 when a file could not be read or "
             "written, 2 for a usage error.");
  if (!parse_app(app, argc, argv, version, result)) return result;
  // Set in advance, so every early return below is a usage error and needs only its message. The
  // action changes to report once all checks have passed.
  result.action = CommandAction::usage_error;
  // Restores the line as it was typed: {"report", "--rows", "t.csv"} becomes {program, "report",
  // "--rows", "t.csv"}. front() is valid because the caller passes at least the word "report".
  options.arguments.assign(argv, argv + argc);
  options.arguments.front() = program;
  options.arguments.insert(options.arguments.begin() + 1, "report");
  if (!finish_model_options(options, model_text, result.text)) return result;
  // Writing the page to the table's path would replace the results it is made from. The paths are
  // compared as they were typed.
  if (!options.report.empty() && options.report == options.rows) {
    result.text = "--output names the --rows file";
    return result;
  }
  // With neither option given both strings are empty and equal; the test for a non-empty report
  // keeps that from counting as a clash.
  if (!options.report.empty() && options.report == options.comparisons) {
    result.text = "--output names the --comparisons file";
    return result;
  }
  // Standard input can be read through only once, so it cannot supply both tables.
  if (options.rows == "-" && options.comparisons == "-") {
    result.text = "standard input ('-') given more than once";
    return result;
  }
  result.action = CommandAction::report;
  return result;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const argv[], OptionBuild build) {
  // The word selects the subcommand only as the first argument. A data file with that name can
  // still be given as "./report". The real argv[0] is passed separately because the shifted array
  // no longer contains it.
  if (argc > 1 && std::string(argv[1]) == "report") {
    return parse_report_command_line(argc - 1, argv + 1, argv[0], build);
  }
  CommandLine result;
  BatchOptions& options = result.options;

  CLI::App app{"Fits a psychometric function (the cumulative normal, or each sigmoid "
               "--sigmoid names) to each data file by maximum likelihood, with "
               "parametric-bootstrap confidence intervals, and writes one row per data file "
               "(and criterion).",
               program_name};
  OptionSet set(app, argc, argv, build == OptionBuild::all);
  bool version = false;
  add_help_and_version(set, version);

  add_run_settings(set, options);
  set.add("-j,--jobs", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.jobs, "Threads (default: every available core)")
        ->type_name("N")
        ->check(whole_number(1, std::numeric_limits<int>::max()));
  });
  // Bound by reference, so it has to outlive the parse. Its initial value is what gets translated
  // afterwards when -f is left out.
  std::string format = "csv";
  set.add("-f,--format", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, format, "Output format (default csv)")
        ->type_name("csv|tsv|json|jsonl|table")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              // The parsed value is thrown away, as only the verdict is wanted here; the text is
              // translated into options.format after the parse.
              TableFormat unused;
              return parse_table_format(text, unused)
                         ? std::string()
                         : "'" + text + "' is not one of csv, tsv, json, jsonl, table";
            },
            "", ""));
  });
  set.add("-o,--output", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.output,
                          "Write the results to FILE, complete or not at all (default: "
                          "standard output)")
        ->type_name("FILE");
  });
  set.add("--curves", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.curves,
                          "Write each data set's fitted curve to DIR/<name>.curve.txt")
        ->type_name("DIR")
        ->check(existing_directory());
  });
  set.add("--replicates", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.replicates,
                          "Write every accepted bootstrap replicate to FILE, in the output "
                          "format")
        ->type_name("FILE");
  });
  set.add("--files-from", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.files_from,
                          "Read the data files' paths from LIST, one a line (- is standard "
                          "input), after any FILE arguments")
        ->type_name("LIST");
  });
  // Kept as text because K/N is two numbers in one argument; parse_shard splits it after the
  // parse.
  std::string shard;
  set.add("--shard", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, shard,
                          "Analyse only the K-th of N consecutive blocks of the data sets (the "
                          "files; with --table the groups), so the parts in shard order are "
                          "the whole run")
        ->type_name("K/N");
  });
  // As with --criterion, each use takes a single argument, split at commas, so a FILE after it
  // stays a data file, and repeats add to the list in order.
  set.add("--columns", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.columns,
                          "Only these columns of the results, in this order (every format; "
                          "default: all, or a compact view that fits 100 columns with -f "
                          "table)")
        ->type_name("NAME[,NAME...]")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->take_all();
  });
  // The flag is negative and the record's field positive; the value is inverted after the parse.
  bool no_header = false;
  set.add("--no-header", [&](CLI::App& app, const std::string& names) {
    return app.add_flag(names, no_header,
                        "Leave out the line of column names (CSV, TSV, table)");
  });
  set.add("-q,--quiet", [&](CLI::App& app, const std::string& names) {
    return app.add_flag(names, options.quiet, "No progress line on standard error");
  });
  set.add("--exit-zero-on-row-errors", [&](CLI::App& app, const std::string& names) {
    return app.add_flag(names, options.exit_zero_on_row_errors,
                        "Exit with status 0 when every output was written, even when a row "
                        "is not ok (for job arrays)");
  });
  set.add("--plots", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.plots,
                          "Draw each data set's plot to DIR/<name>.svg (or --plot-format's "
                          "extension)")
        ->type_name("DIR")
        ->check(existing_directory());
  });
  std::string plot_format = "svg";
  set.add("--plot-format", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, plot_format, "Format of the plots (default svg)")
        ->type_name("svg|png|pdf")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              PlotFormat unused;
              return parse_plot_format(text, unused)
                         ? std::string()
                         : "'" + text + "' is not one of svg, png, pdf";
            },
            "", ""));
  });
  set.add("--x-label", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.x_label,
                          "Label of the plots' stimulus axis (default \"Stimulus level\")")
        ->type_name("TEXT");
  });
  set.add("--y-label", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.y_label,
                          "Label of the plots' y axis (default \"Proportion correct\" with a "
                          "guess rate, else \"Proportion of positive responses\")")
        ->type_name("TEXT");
  });
  set.add("--report", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.report,
                          "Write an HTML page with the settings, a summary table and every "
                          "plot to FILE, complete or not at all")
        ->type_name("FILE");
  });
  // This object and the two option texts after it are filled during the parse and read by their
  // finish functions later, so they have to live in this scope and not in a nested one.
  ModelOptionText model_text;
  add_model_options(set, options, model_text);
  TableOptionText table_text;
  add_table_options(set, options, table_text);
  CompareOptionText compare_text;
  add_compare_options(set, options, compare_text);
  // A positional option: it collects the arguments that are neither options nor their values, in
  // order. Paths from --files-from are appended to the same vector, which puts them after these.
  set.add("FILE", [&](CLI::App& app, const std::string& names) {
    return app.add_option(names, options.files,
                          "Data files in quilmera's format; - is standard input")
        ->type_name("FILE");
  });
  app.footer(
      "One row per data file and criterion, in argument order, to standard output or\n"
      "--output; messages and the progress line to standard error. Exit status: 0 when\n"
      "every row is ok, 1 when one is not (0 with --exit-zero-on-row-errors) or a write\n"
      "failed, 2 for a usage error. 'quilmera-batch report --help': the report of a split\n"
      "run from its joined table and plots.");

  if (!parse_app(app, argc, argv, version, result)) return result;

  // As in the report command line, each return from here on is a usage error until the last check
  // has passed.
  result.action = CommandAction::usage_error;
  // The results of both calls can be ignored: the text is either the default or one that the
  // option's validator accepted with the same function.
  parse_table_format(format, options.format);
  parse_plot_format(plot_format, options.plot_format);
  options.arguments.assign(argv, argv + argc);
  options.header = !no_header;
  // An empty text means no --shard, and the index and count keep the record's defaults.
  if (!shard.empty() && !parse_shard(shard, options.shard_index, options.shard_count)) {
    result.text = "--shard: '" + shard + "' is not K/N with 1 <= K <= N";
    return result;
  }
  if (!finish_model_options(options, model_text, result.text)) return result;
  if (!options.files_from.empty()) {
    if (!options.tables.empty()) {
      result.text = "--files-from and --table cannot be given together";
      return result;
    }
    // Standard input given twice is refused before the list is read from it: nothing is
    // read, and nothing waits for input that cannot be used.
    if (options.files_from == "-" &&
        std::find(options.files.begin(), options.files.end(), "-") != options.files.end()) {
      result.text = "standard input ('-') given more than once";
      return result;
    }
    // The list is read before the checks of missing files, repeated standard input and clashing
    // names, so that they see its paths together with the FILE arguments.
    if (!read_files_from(options.files_from, options.files, result.text)) return result;
  }
  // Comes before the column check, which hands the options record completed here to
  // table_leading_columns.
  if (!finish_table_options(options, table_text, result.text)) return result;
  if (!finish_compare_options(options, compare_text, result.text)) return result;
  // The permitted names are the table's leading columns, when there is a table, followed by the
  // result columns. Checking them now reports a wrong name as a usage error before any data set is
  // fitted.
  if (!options.columns.empty()) {
    std::vector<std::string> all =
        options.tables.empty() ? std::vector<std::string>() : table_leading_columns(options);
    all.insert(all.end(), result_columns().begin(), result_columns().end());
    // The selection is discarded; only success or failure and the message matter at this point.
    std::vector<std::size_t> unused;
    if (!select_columns(all, options.columns, unused, result.text)) return result;
  }
  if (options.files.empty() && options.tables.empty()) {
    // Distinguishes a line without any input from a list that was read but held no path.
    result.text = options.files_from.empty()
                      ? "no data file given"
                      : "--files-from: '" + options.files_from + "' names no file";
    return result;
  }
  // Counts again although the case above was refused earlier, because the list may itself contain
  // "-". A FILE "-" plus a list file with a "-" line makes 2, and so does a list from standard
  // input that names "-".
  int from_stdin = options.files_from == "-" ? 1 : 0;
  for (const std::string& file : options.files) from_stdin += file == "-" ? 1 : 0;
  if (from_stdin > 1) {
    result.text = "standard input ('-') given more than once";
    return result;
  }
  // Without the test for an empty output, leaving out both options would compare two empty strings
  // and be refused.
  if (!options.output.empty() && options.output == options.replicates) {
    result.text = "--output and --replicates name the same file";
    return result;
  }
  // The complete list is checked, even with --shard: the parts of a split run may write into one
  // folder, so a clash between files of different parts is refused in each part.
  if (!options.curves.empty() && !check_curve_names(options.files, result.text)) {
    return result;
  }
  if (!options.plots.empty() &&
      !check_plot_names(options.files, options.plot_format, result.text)) {
    return result;
  }
  // The page is written separately from the results and the replicates, so sharing a path would
  // make one replace the other. An empty report means none was asked for.
  if (!options.report.empty() &&
      (options.report == options.output || options.report == options.replicates)) {
    result.text = "--report names the same file as --output or --replicates";
    return result;
  }
  // The only place that sets this action, so a caller that sees it knows that every check above
  // has passed.
  result.action = CommandAction::run;
  return result;
}

}  // namespace quilmera
