// command_line_test.cpp -- quilmera-batch's command line built with only the options the
// arguments can use against the same line with every option built.
//
// The program builds only the options an argument names (batch/option_set.h); the help
// builds them all. Every command line must give the same action, message and options
// either way: a table of lines that reaches every relation between options the parser
// checks, and lines generated from every option the help lists (each spelling of its
// names, with values of several kinds, alone, in pairs and bundled), so an option added
// later is covered without a change here.
#include "batch/command_line.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace quilmera;

namespace {

// Writes the values in order with a bar after each one, the last included. The bar after the last
// value keeps an empty list apart from a list that holds one empty string: the first gives no
// text, the second gives "|". The values a and b give "a|b|".
template <class T>
std::string join(const std::vector<T>& values) {
  std::ostringstream out;
  // Hexadecimal floating output shows every bit of a double. With the default six digits, 0.1 and
  // 0.1000000001 would print alike, and two parses that differ by so little would pass as equal.
  // Whole numbers and strings are not affected.
  out << std::hexfloat;
  for (const T& value : values) out << value << '|';
  return out.str();
}

// Everything the parser returns, as text: the action, the message and every option.
std::string describe(const CommandLine& line) {
  // Comparing two parses comes down to comparing two strings, so a field takes part only if it is
  // written out below. A new field in the options has to be added here as well, or a difference in
  // it goes unnoticed.
  const BatchOptions& o = line.options;
  const AnalysisOptions& a = o.analysis;
  const PsychometricModel& m = a.model;
  // The sigmoids are held as pointers, so their names are collected and compared rather than their
  // addresses. The order is kept, so the same sigmoids in another order count as a difference. The
  // pointers are followed without a null check, so none of them may be null.
  std::vector<std::string> sigmoids;
  for (const Link* link : a.sigmoids) sigmoids.push_back(link->name);
  std::ostringstream out;
  // Set again because the manipulator belongs to one stream: the setting inside join does not
  // carry over to the doubles written here, such as the guess and lapse rates.
  out << std::hexfloat;
  // Almost every field starts a new line with its own label, so a failed comparison shows by name
  // which option differs. Enumerations go out as their integer values. Two fields may be unset and
  // get a mark of their own: a null link prints "-", and an interval that was not given prints -1,
  // which keeps it apart from an enumerator whose value is 0.
  out << "action " << static_cast<int>(line.action) << "\ntext " << line.text
      << "\nfiles " << join(o.files) << "\nfiles_from " << o.files_from << "\nfit "
      << static_cast<int>(a.fit) << "\nreplications " << a.replications << "\nseed " << a.seed
      << "\nthreads " << a.threads << "\nguess " << m.guess << "\nlapse " << m.lapse
      << "\nlapse_free " << m.lapse_free << "\nlapse_max " << m.lapse_max << "\nlog_axis "
      << m.log_axis << "\nlink " << (m.link ? m.link->name : "-") << "\nln_axis " << m.ln_axis
      << "\ncriteria " << join(a.criteria) << "\ngof " << a.monte_carlo_gof << "\nsigmoids "
      << join(sigmoids) << "\ninterval " << (a.interval ? static_cast<int>(*a.interval) : -1)
      << "\nstream_key " << a.stream_key << "\noverdispersion " << a.overdispersion
      << "\njobs " << o.jobs << "\nformat " << static_cast<int>(o.format) << "\noutput "
      << o.output << "\ncurves " << o.curves << "\nreplicates " << o.replicates << "\nshard "
      << o.shard_index << "/" << o.shard_count << "\nheader " << o.header << "\nquiet "
      << o.quiet << "\nexit_zero " << o.exit_zero_on_row_errors << "\ntables "
      << join(o.tables) << "\ntable x " << o.table.x << " response " << o.table.response
      << " trials " << o.table.trials << " positive " << o.table.positive << " by "
      << join(o.table.by) << " delimiter " << static_cast<int>(o.table.delimiter)
      << " decimal_comma " << o.table.decimal_comma << " skip_missing "
      << o.table.skip_missing << "\nexport " << o.export_dir << "\noverlay " << o.overlay
      << "\nplots " << o.plots << "\nplot_format " << static_cast<int>(o.plot_format)
      << "\nx_label " << o.x_label << "\ny_label " << o.y_label << "\nreport " << o.report
      << "\narguments " << join(o.arguments) << "\ncolumns " << join(o.columns) << "\nrows "
      << o.rows << "\ncompare " << o.compare << " files " << o.compare_files
      << "\ncomparisons " << o.comparisons << "\nshared " << o.shared << "\n";
  return out.str();
}

// Calls the parser as main would, with the program's name in the first place, so the arguments
// {"a.txt"} give a count of 2. The pointers refer to the strings in args, which the caller keeps
// alive for the whole call. The build argument is the only thing that differs between the two
// parses being compared.
CommandLine parse(const std::vector<std::string>& args, OptionBuild build) {
  std::vector<const char*> argv = {"quilmera-batch"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data(), build);
}

// Parses the line both ways and expects the same outcome; returns the action.
CommandAction expect_same_outcome(const std::vector<std::string>& args) {
  // The trace puts quotes around each argument, so an empty one or one with a space in it can
  // still be told apart in a failure message.
  std::string trace = "quilmera-batch";
  for (const std::string& arg : args) trace += " '" + arg + "'";
  // Adds the command line to any failure reported until this function returns. Without it a
  // mismatch among the many generated lines would not say which line caused it.
  SCOPED_TRACE(trace);
  const CommandLine used = parse(args, OptionBuild::used);
  const CommandLine all = parse(args, OptionBuild::all);
  // A mismatch is recorded but does not stop the test, so one run shows all the lines that differ.
  // The assertion that returns at once could not be used here, since the function has a result to
  // return.
  EXPECT_EQ(describe(used), describe(all));
  // The action of the full build stands for both: had the other parse given a different one, the
  // comparison above would already have failed.
  return all.action;
}

// The option names the help lists ("-r", "--replications", ...), in its order.
std::vector<std::string> option_names(const std::vector<std::string>& help_args) {
  // The help is parsed with every option built, because its text is the source of the names and
  // has to list them all.
  const CommandLine help = parse(help_args, OptionBuild::all);
  EXPECT_EQ(help.action, CommandAction::help);
  std::vector<std::string> names;
  std::istringstream lines(help.text);
  std::string line;
  while (std::getline(lines, line)) {
    // Only lines that begin with two spaces and a dash name an option; headings and wrapped
    // descriptions are passed over. A line shorter than three characters, even an empty one,
    // simply compares as different.
    if (line.compare(0, 3, "  -") != 0) continue;
    // Takes the text from the third character up to the next space. A line starting "
    // -r,--replications " has that space at position 19, so 17 characters are taken:
    // "-r,--replications". If no space follows, the count is far too large and substr stops at the
    // end of the line.
    std::string list = line.substr(2, line.find(' ', 2) - 2);
    std::size_t start = 0;
    // Splits the names at the commas. For "-r,--replications", 17 characters long, the first comma
    // is at 2 and gives "-r"; the search from 3 finds no other, so the end of the list serves as
    // the comma and gives "--replications". The start then becomes 18, past the size, and the loop
    // ends.
    while (start <= list.size()) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      names.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return names;
}

// Both tests use lines that name files on disk. The files are made in the working directory under
// the same relative names as in the arguments, before each test, and removed after it.
class CommandLineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file where a folder is wanted, and a list for --files-from.
    std::FILE* file = std::fopen("not-a-folder", "w");
    // If the file cannot be made, the fatal failure leaves SetUp before the null pointer reaches
    // fclose, and googletest skips the body of the test.
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    file = std::fopen("list.txt", "w");
    ASSERT_NE(file, nullptr);
    // Two names, one to a line, for the lines that pass list.txt to --files-from.
    std::fputs("a.txt\nb.txt\n", file);
    std::fclose(file);
  }
  void TearDown() override {
    // The results are ignored, so a file that SetUp did not get to make is no error here.
    std::remove("not-a-folder");
    std::remove("list.txt");
  }
};

using lazy_options = CommandLineFixture;

// The table states no expected result for a line, only that both builds must agree on it. A change
// in what the parser accepts therefore passes here as long as both builds change alike.
TEST_F(lazy_options, agree_with_every_option_built_on_a_table_of_lines) {
  // Some entries differ only in order, such as "-j 0 -r x" and "-r x -j 0": the message is
  // compared too, so both builds must also agree on which problem is reported. A new relation
  // between options needs a line that breaks it and, where possible, one that keeps it.
  const std::vector<std::vector<std::string>> lines = {
      // Runs, the version and the help, alone and among other options.
      {"a.txt"},
      {"-r", "0", "--seed=-7", "-j", "3", "-f", "tsv", "--shard", "2/5", "--no-header", "-q",
       "-o", "out.tsv", "--", "-", "b.txt"},
      {"-qr0", "-j2", "-ftsv", "a.txt"},
      {"-qj", "2", "a.txt"},
      {"--version"},
      {"--version", "--bogus"},
      {"-r", "x", "--version"},
      {"--help"},
      {"-h", "--bogus"},
      {"--bogus", "-h"},
      {"-qh"},
      {"-r", "-h"},
      {"report", "--help"},
      {"report", "-h", "--rows"},
      {"report", "--version"},
      // What CLI11 refuses: unknown options, missing and extra values, bad values.
      {},
      {"--bogus", "a"},
      {"-x", "a"},
      {"-qz", "a"},
      {"--jobs"},
      {"a.txt", "-o"},
      {"-j", "--quiet", "a.txt"},
      {"--quiet=2", "a.txt"},
      {"--log-x=false", "a.txt"},
      {"--help=1"},
      {"--replications", "1000001", "a"},
      {"-r", "-1", "a"},
      {"--jobs=2x", "a"},
      {"-s", "2147483648", "a"},
      {"-f", "xml", "a"},
      {"--plot-format", "gif", "a"},
      {"--interval", "wald", "a"},
      {"--afc", "1", "a"},
      {"-o", "a", "-o", "b", "c.txt"},
      {"-j", "0", "-r", "x", "a"},
      {"-r", "x", "-j", "0", "a"},
      {"--x-label", "--jobs", "a"},
      {"--x-label=--jobs", "a"},
      {"--y-label", "-q", "a"},
      {"-o", "--", "--quiet", "a"},
      {"---q", "a"},
      // The parser's own checks, and every relation between options it holds.
      {"--shard", "0/3", "a"},
      {"--shard", "3", "a"},
      {"-", "-"},
      {"--files-from", "-", "-"},
      {"--files-from", "list.txt", "c.txt"},
      {"--files-from", "no-such-list", "a"},
      {"--files-from", "list.txt", "--table", "t.csv"},
      {"--curves", "/", "x/s1.txt", "y/s1.dat"},
      {"--curves", "/", "x/.."},
      {"--curves", "not-a-folder", "a"},
      {"--plots", "not-a-folder", "a"},
      {"--plots", "/", "x/s1.txt", "y/s1.dat"},
      {"--plots", "/", "--plot-format", "png", "s1.txt"},
      {"--export", "not-a-folder", "--table", "t.csv", "--x", "x"},
      {"-o", "x", "--replicates", "x", "a"},
      {"--report", "x", "-o", "x", "a"},
      {"--report", "x", "--replicates", "x", "a"},
      {"--afc", "2", "--lapse-max", "0.06", "--log-x", "--criterion", "0.75,0.9", "--gof", "a"},
      {"--guess", "0.5", "--afc", "2", "a"},
      {"--guess", "1", "a"},
      {"--guess=-0.1", "a"},
      {"--guess", "x", "a"},
      {"--lapse", "0.01", "--lapse-max", "0.06", "a"},
      {"--lapse", "nan", "a"},
      {"--lapse-max", "0", "a"},
      {"--guess", "0.6", "--lapse", "0.4", "a"},
      {"--afc", "2", "--lapse-max", "0.5", "a"},
      {"--gof", "-r", "0", "a"},
      {"--afc", "2", "--criterion", "0.8,0.5", "a"},
      {"--criterion", "0.7,0.7", "a"},
      {"--criterion", "1", "a"},
      {"--sigmoid", "logistic,weibull", "--compatible", "a"},
      {"--sigmoid", "probit", "a"},
      {"--sigmoid", "weibull", "--log-x", "a"},
      {"--compatible", "--lapse-max", "0.05", "a"},
      {"--interval", "bca", "--afc", "2", "a"},
      {"--overdispersion", "--compatible", "a"},
      {"--columns", "threshold,nonsense", "a"},
      {"--columns", "threshold,slope", "-f", "table", "a"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5",
       "--columns", "group,threshold", "--by", "group"},
      // The tables.
      {"--x", "level", "a"},
      {"--skip-missing", "a"},
      {"--decimal-comma", "--by", "s", "a"},
      {"--table", "t.csv", "a.txt", "--x", "x", "--response", "r", "--criterion", "0.5"},
      {"--table", "-", "--table", "-", "--x", "x", "--response", "r", "--criterion", "0.5"},
      {"--table", "t.csv", "--response", "r", "--criterion", "0.5"},
      {"--table", "t.csv", "--x", "x", "--criterion", "0.5"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--trials", "n", "--criterion",
       "0.5"},
      {"--table", "t.csv", "--x", "x", "--positive", "k", "--criterion", "0.5"},
      {"--table", "t.csv", "--x", "x", "--trials", "n", "--criterion", "0.5"},
      {"--table", "t.csv", "--x", "x", "--trials", "n", "--positive", "k"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5",
       "--delimiter", "tab", "--decimal-comma", "--skip-missing", "--by", "s,c"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5",
       "--delimiter", "ab"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5", "--by",
       "s,s"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5", "--by", "s",
       "--overlay", "c"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5", "--by", "s",
       "--overlay", "s", "--sigmoid", "normal,logistic"},
      {"--overlay", "s", "a"},
      // The comparisons.
      {"--comparisons", "c.csv", "a"},
      {"--shared", "threshold", "a"},
      {"--compare", "c", "a"},
      {"--compare", "c", "--compare-files", "--comparisons", "c.csv", "a", "b"},
      {"--compare-files", "a", "b"},
      {"--compare-files", "--comparisons", "c.csv", "a", "b"},
      {"--compare-files", "--comparisons", "c.csv", "-r", "0", "a", "b"},
      {"--compare-files", "--comparisons", "c.csv", "--compatible", "a", "b"},
      {"--compare-files", "--comparisons", "c.csv", "--sigmoid", "normal,logistic", "a", "b"},
      {"--compare-files", "--comparisons", "c.csv", "--shard", "1/2", "a", "b"},
      {"--compare-files", "--comparisons", "c.csv", "--shared", "threshold", "a", "b"},
      {"--compare-files", "--comparisons", "c.csv", "--table", "t.csv", "--x", "x",
       "--response", "r", "--criterion", "0.5"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5", "--compare",
       "c", "--comparisons", "c.csv"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5", "--by", "s",
       "--compare", "c", "--comparisons", "c.csv"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5", "--by", "s,c",
       "--compare", "c", "--comparisons", "c.csv", "--shared", "threshold,lapse"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5", "--by", "s,c",
       "--compare", "c", "--comparisons", "c.csv", "--shared", "slope"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5", "--by", "s,c",
       "--compare", "c", "--comparisons", "c.csv", "--shared", "threshold",
       "--overdispersion"},
      {"--table", "t.csv", "--x", "x", "--response", "r", "--criterion", "0.5", "--by", "s,c",
       "--compare", "c", "--comparisons", "c.csv", "--shared", "gradient,lapse",
       "--lapse-max", "0.05", "--afc", "2"},
      // The report subcommand: its required options, its own relations, the run's settings.
      {"report"},
      {"report", "--rows", "r.csv"},
      {"report", "--plots", "."},
      {"report", "--rows", "r.csv", "--plots", "."},
      {"report", "--rows", "r.csv", "--plots", "not-a-folder"},
      {"report", "--rows", "r.csv", "--plots", ".", "-o", "r.csv"},
      {"report", "--rows", "r.csv", "--plots", ".", "--comparisons", "c.csv", "-o", "c.csv"},
      {"report", "--rows", "-", "--plots", ".", "--comparisons", "-"},
      {"report", "--rows", "r.csv", "--plots", ".", "-r", "100", "-s", "5", "--afc", "2",
       "--lapse-max", "0.05", "--criterion", "0.75", "--sigmoid", "logistic", "--interval",
       "percentile", "--overlay", "c", "--log-x", "--gof", "--overdispersion"},
      {"report", "--rows", "r.csv", "--plots", ".", "--guess", "0.5", "--afc", "2"},
      {"report", "--rows", "r.csv", "--plots", ".", "--jobs", "2"},
      {"report", "--rows", "r.csv", "--plots", ".", "a.txt"},
      {"report", "--rows=r.csv", "--plots=.", "-or.html", "-r0"},
      {"./report", "-r", "0"},
  };
  // The table reaches every action: run, report, help, version and usage_error.
  std::set<CommandAction> actions;
  // The set keeps one copy of each action, so its size is the number of different outcomes,
  // however many lines lead to each.
  for (const std::vector<std::string>& line : lines) actions.insert(expect_same_outcome(line));
  // Guards the table itself: taking out the only line that reaches some action makes this fail.
  // The number has to change if a line comes to reach a further action.
  EXPECT_EQ(actions.size(), 5u);
}

// For every option the help lists: each of its names with "--name", "--name=VALUE", "-x
// VALUE", "-xVALUE", with values of several kinds; each pair of options; each short letter
// bundled after every other. Some lines run, most are refused: either way alike.
TEST_F(lazy_options, agree_with_every_option_built_for_every_option_of_the_help) {
  // A whole number, a fraction, the name of the plain file made by SetUp, and a comma-separated
  // list. Each option gets all four, so the values also reach options they do not suit, and the
  // refusals are compared as well.
  const std::vector<std::string> values = {"2", "0.75", "not-a-folder", "logistic,bca"};
  // The first round covers the options of the main command, the second those of the subcommand,
  // each with the names from its own help.
  for (const bool report : {false, true}) {
    const std::vector<std::string> prefix =
        report ? std::vector<std::string>{"report"} : std::vector<std::string>{};
    std::vector<std::string> help = prefix;
    help.push_back("--help");
    const std::vector<std::string> names = option_names(help);
    // Should the layout of the help change so that option_names finds little or nothing, the loops
    // below would run over next to no lines and still pass. At least 51 names, or 21 for the
    // subcommand, are needed to go on.
    ASSERT_GT(names.size(), report ? 20u : 50u);
    // The subcommand's lines hold its required options, so the others are reached.
    const std::vector<std::string> tail =
        report ? std::vector<std::string>{"--rows", "r.csv", "--plots", "."}
               : std::vector<std::string>{"a.txt"};
    // Made anew in each round, so the checks at the end of the round cannot be met by lines from
    // the other one.
    std::set<CommandAction> actions;
    // Puts prefix, middle and tail together and notes the action. In the second round {"-r", "2"}
    // becomes "report -r 2 --rows r.csv --plots .".
    auto line = [&](std::vector<std::string> middle) {
      std::vector<std::string> args = prefix;
      args.insert(args.end(), middle.begin(), middle.end());
      args.insert(args.end(), tail.begin(), tail.end());
      actions.insert(expect_same_outcome(args));
    };
    std::vector<std::string> letters;
    for (const std::string& name : names) {
      line({name});
      for (const std::string& value : values) {
        line({name, value});
        // Two characters mean a dash and one letter, so the value is attached directly, as in
        // "-r2". Longer names take it after an equals sign, as in "--replications=2".
        if (name.size() == 2) {
          line({name + value});
          letters.push_back(name.substr(1));
        } else {
          line({name + "=" + value});
        }
      }
      // The inner loop runs over all the names, so each pair comes in both orders, an option is
      // also paired with itself, and its short name with its long one. The work grows with the
      // square of the number of names: 51 names already make 2601 lines, each parsed twice.
      for (const std::string& other : names) line({name, "2", other, "2"});
    }
    for (const std::string& first : letters) {
      // Both orders are built, and a letter is also paired with itself. The order matters: in "-qj
      // 2" the flag comes first and the 2 is left for j, while in "-jq 2" the q stands where the
      // value of j would be.
      for (const std::string& second : letters) line({"-" + first + second, "2"});
    }
    // Runs (or reports), the help and usage errors among them.
    EXPECT_TRUE(actions.count(report ? CommandAction::report : CommandAction::run));
    // These checks show that the generated lines reached different outcomes. If all of them were
    // refused, the test would have compared little more than error messages.
    EXPECT_TRUE(actions.count(CommandAction::help));
    EXPECT_TRUE(actions.count(CommandAction::usage_error));
  }
}

}  // namespace
