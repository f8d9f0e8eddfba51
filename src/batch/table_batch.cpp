// table_batch.cpp -- quilmera-batch on tidy tables.
#include "batch/table_batch.h"

#include <algorithm>
#include <cinttypes>
#include <clocale>
#include <cwctype>
#include <cstdio>
#include <limits>
#include <set>

#include <locale.h>
#include <wctype.h>

#include <CLI/CLI.hpp>

#include "analysis/analysis.h"
#include "batch/cli_checks.h"
#include "batch/option_set.h"
#include "input/scan.h"
#include "output/output_file.h"
#include "output/result_row.h"

namespace quilmera {

namespace {

// Carries a table run from its options to its result rows. add_table_options binds the command
// line to BatchOptions and TableOptionText, finish_table_options checks and converts what was
// parsed, and read_table_inputs reads all tables and names their groups through name_data_sets and
// safe_file_name. Export and analysis then work on those named data sets. The leading columns,
// their widths and the leading cells are built in three functions that must agree on one order:
// grouping columns first, then the dropped count. The limit here is in bytes and applies before a
// "-2" suffix or an extension is added.
constexpr std::size_t longest_file_name = 200;

// The table's file name without its directory and extension ("-": stdin).
std::string table_stem(const std::string& path) {
  if (path == "-") return "stdin";
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  // Only the last extension goes: "runs/a.b.csv" gives "a.b". A dot in first place is no
  // extension, so ".data" stays whole.
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

}  // namespace

void name_data_sets(std::vector<TableDataSet>& data_sets, bool several_tables) {
  std::set<std::string> taken;
  for (TableDataSet& data_set : data_sets) {
    // The table's name is needed only to tell tables apart or when there is nothing else: values A
    // and 1 of t.csv give "A_1" for a single table and "t_A_1" among several.
    std::string text = several_tables || data_set.group.values.empty()
                           ? table_stem(data_set.file)
                           : std::string();
    for (const std::string& value : data_set.group.values) {
      // The test looks at the text so far, not at the position: an empty first value followed by
      // "b" gives "b", while "a" followed by an empty value gives "a_".
      if (!text.empty()) text += '_';
      text += value;
    }
    // Made safe before the names are compared, since different values can end up alike: "a b" and
    // "a/b" both become "a_b", and the second is then named "a_b-2".
    const std::string base = safe_file_name(text);
    std::string name = base;
    // Each try starts again from base and also avoids names that came from real values: groups
    // a-2, a, a are named a-2, a, a-3.
    for (int n = 2; !taken.insert(name).second; ++n) name = base + "-" + std::to_string(n);
    data_set.name = name;
  }
}

void add_table_options(OptionSet& set, BatchOptions& options, TableOptionText& text) {
  // The options store straight into options and text through references, so both must outlive the
  // parse.
  TableLayout& layout = options.table;
  set.add("--table", [&](CLI::App& app, const std::string& names) {
    // One value per --table keeps the words after it from being taken as further tables; repeated
    // options add up in order.
    return app.add_option(names, options.tables,
                          "Read the data sets from a CSV table with a header line (repeatable; "
                          "- is standard input) instead of data files")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->take_all();
  });
  // Holds the options that are refused without --table, in the order in which finish_table_options
  // looks for one to name in its error.
  text.need_table = {
      set.add("--x", [&](CLI::App& app, const std::string& names) {
        return app.add_option(names, layout.x, "With --table: the column of the stimulus level")
            ->type_name("COLUMN");
      }),
      set.add("--response", [&](CLI::App& app, const std::string& names) {
        return app.add_option(names, layout.response,
                              "With --table: the column of each trial's response (1/0, "
                              "true/false, yes/no)")
            ->type_name("COLUMN");
      }),
      set.add("--trials", [&](CLI::App& app, const std::string& names) {
        return app.add_option(names, layout.trials,
                              "With --table: the column of the trials at a level (with "
                              "--positive)")
            ->type_name("COLUMN");
      }),
      set.add("--positive", [&](CLI::App& app, const std::string& names) {
        return app.add_option(names, layout.positive,
                              "With --table: the column of the positive responses at a level")
            ->type_name("COLUMN");
      }),
      set.add("--by", [&](CLI::App& app, const std::string& names) {
        // "--by a,b --by c" gives a, b, c. They stay in text until finish_table_options has
        // accepted them.
        return app.add_option(names, text.by,
                              "With --table: one data set per combination of these columns' "
                              "values")
            ->type_name("COLUMN[,COLUMN...]")
            ->delimiter(',')
            ->allow_extra_args(false)
            ->take_all();
      }),
      set.add("--delimiter", [&](CLI::App& app, const std::string& names) {
        // Kept as text because the layout holds a single character, while 'tab' must be accepted
        // too.
        return app.add_option(names, text.delimiter,
                              "With --table: the field delimiter, one character or 'tab' "
                              "(default ,)")
            ->type_name("C");
      }),
      set.add("--decimal-comma", [&](CLI::App& app, const std::string& names) {
        return app.add_flag(names, layout.decimal_comma,
                            "With --table: numbers have a decimal comma (and no point)");
      }),
      set.add("--skip-missing", [&](CLI::App& app, const std::string& names) {
        return app.add_flag(names, layout.skip_missing,
                            "With --table: drop rows with an empty or NA cell in a used "
                            "column, counted in dropped_rows");
      }),
      set.add("--export", [&](CLI::App& app, const std::string& names) {
        return app.add_option(names, options.export_dir,
                              "With --table: write each data set to DIR/<name>.txt in "
                              "quilmera's format")
            ->type_name("DIR")
            ->check(existing_directory());
      }),
      set.add("--overlay", [&](CLI::App& app, const std::string& names) {
        return app.add_option(names, options.overlay,
                              "With --table: one plot per combination of the other --by "
                              "columns, each value of COLUMN (one of --by) in its own colour "
                              "and marker")
            ->type_name("COLUMN");
      }),
  };
}

bool finish_table_options(BatchOptions& options, const TableOptionText& text,
                          std::string& error) {
  TableLayout& layout = options.table;
  if (options.tables.empty()) {
    for (const CLI::Option* option : text.need_table) {
      // Entries may be nullptr, so option is used only once given has said yes.
      if (given(option)) {
        error = option->get_name() + " needs --table";
        return false;
      }
    }
    return true;
  }
  if (!options.files.empty()) {
    error = "data files and --table cannot be given together";
    return false;
  }
  // Standard input can be read through only once.
  if (std::count(options.tables.begin(), options.tables.end(), "-") > 1) {
    error = "standard input ('-') given more than once";
    return false;
  }
  if (layout.x.empty()) {
    error = "--table needs --x COLUMN, the column of the stimulus level";
    return false;
  }
  const bool per_trial = !layout.response.empty();
  const bool per_level = !layout.trials.empty() || !layout.positive.empty();
  // Equal means both forms or neither: --response with --trials makes both true, and no column
  // option makes both false. --trials alone passes here and is caught by the next check.
  if (per_trial == per_level) {
    error = per_trial ? "--response (one row per trial) cannot be combined with --trials "
                        "and --positive (one row per level)"
                      : "--table needs --response COLUMN, or --trials COLUMN and "
                        "--positive COLUMN";
    return false;
  }
  if (per_level && (layout.trials.empty() || layout.positive.empty())) {
    error = layout.trials.empty() ? "--positive needs --trials" : "--trials needs --positive";
    return false;
  }
  if (options.analysis.criteria.empty()) {
    error = "--table needs --criterion P: a table has no header line with a criterion";
    return false;
  }
  // Accepts the word and also a backslash followed by t, as a shell passes it on from '\t'; a real
  // tab character goes through the branch below. Without --delimiter the layout keeps its default.
  if (text.delimiter == "tab" || text.delimiter == "\\t") {
    layout.delimiter = '\t';
  } else if (!text.delimiter.empty()) {
    // size counts bytes, so a character that takes several bytes in UTF-8 is refused as well.
    if (text.delimiter.size() != 1 || text.delimiter == "\"" || text.delimiter == "\n" ||
        text.delimiter == "\r") {
      error = "--delimiter: '" + text.delimiter +
              "' is not one character (other than a double quote or a line end) or 'tab'";
      return false;
    }
    layout.delimiter = text.delimiter[0];
  }
  // The grouping columns name the first columns of every row.
  const std::string problem = grouping_columns_problem(text.by);
  if (!problem.empty()) {
    error = "--by: " + problem;
    return false;
  }
  // Must precede the --overlay check, which searches layout.by.
  layout.by = text.by;
  if (!options.overlay.empty() &&
      std::find(layout.by.begin(), layout.by.end(), options.overlay) == layout.by.end()) {
    error = "--overlay: '" + options.overlay + "' is not one of the --by columns";
    return false;
  }
  if (!options.overlay.empty() && options.analysis.sigmoids.size() > 1) {
    // Each condition's plot already holds one curve per sigmoid.
    error = "--overlay and several --sigmoid names cannot be given together";
    return false;
  }
  return true;
}

TableInputs read_table_inputs(const BatchOptions& options) {
  TableInputs inputs;
  const int threads = options.jobs > 0 ? options.jobs : available_cores();
  for (const std::string& path : options.tables) {
    TableRead read = read_table_file(path, options.table, threads);
    // The first table with a problem ends the reading. Data sets of earlier tables are cleared, so
    // a status other than 0 comes with none of them.
    if (read.problem != TableProblem::none) {
      inputs.status = read.problem == TableProblem::usage ? 2 : 1;
      inputs.message = read.message;
      inputs.data_sets.clear();
      return inputs;
    }
    for (TableGroup& group : read.groups) {
      TableDataSet data_set;
      data_set.file = path;
      // The group is moved out of read, which is discarded at the end of this round.
      data_set.group = std::move(group);
      inputs.data_sets.push_back(std::move(data_set));
    }
  }
  // Names are given after the last table, because they must be unique over all of them.
  name_data_sets(inputs.data_sets, options.tables.size() > 1);
  return inputs;
}

namespace {

// The code point of the UTF-8 sequence at text[i] and its length in bytes; length 0 when
// the bytes there are no valid sequence (an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence(const std::string& text, std::size_t i, char32_t& point) {
  // char may be signed, and then bytes from 0x80 up would compare as negative numbers.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // 0x80 to 0xBF cannot begin a sequence, 0xC0 and 0xC1 could only begin overlong forms, and from
  // 0xF5 on the value would lie beyond Unicode; all of them give 0.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                       : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For the bytes C3 A9, C3 gives 3, and 3 shifted by six with 0x29 added gives 0xE9.
  point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, the smallest code point that needs that many bytes: E0 80 80 decodes to 0,
  // below 0x800, and is refused.
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000)) {
    return 0;
  }
  return length;
}

// Letters and digits of every script, by the C library's Unicode tables (the C.UTF-8
// locale's classes, looked up without changing the program's locale); none when that
// locale is missing.
bool letter_or_digit(char32_t point) {
  // Created on the first call and kept for the rest of the process; the initialisation of a local
  // static is safe between threads.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // The null test must come first, as iswalnum_l has no defined behaviour without a valid locale.
  return unicode != static_cast<locale_t>(0) &&
         iswalnum_l(static_cast<wint_t>(point), unicode) != 0;
}

}  // namespace

std::string safe_file_name(const std::string& text) {
  std::string name;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Plain ranges rather than isalnum, so the result does not depend on the program's locale.
    const bool ascii_safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    char32_t point = 0;
    const std::size_t length = ascii_safe ? 1 : utf8_sequence(text, i, point);
    // utf8_sequence gives length 1 for other ASCII characters such as a space or '/', and these
    // must not pass as letters.
    const bool safe = ascii_safe || (length > 1 && letter_or_digit(point));
    // A valid but unsafe character is skipped whole and gives one '_', so the three bytes of a
    // euro sign do not become three. An invalid byte has length 0 and counts as 1, without which
    // the loop would never advance.
    const std::size_t taken = safe ? length : std::max<std::size_t>(length, 1);
    // A sequence that would pass the limit is left out whole, never cut.
    if (name.size() + (safe ? taken : 1) > longest_file_name) break;
    name += safe ? text.substr(i, taken) : std::string("_");
    i += taken;
  }
  // Also rules out "." and "..", which name directories: ".." becomes "_.".
  if (!name.empty() && name[0] == '.') name[0] = '_';
  return name.empty() ? "group" : name;
}

std::vector<std::string> table_leading_columns(const BatchOptions& options) {
  // analyse_table_data_set writes its leading cells in this same order; a column added here needs
  // a cell there and a width in table_leading_widths.
  std::vector<std::string> columns = options.table.by;
  if (options.table.skip_missing) columns.push_back(dropped_rows_column);
  return columns;
}

std::vector<std::string> table_replicate_leading_columns(const BatchOptions& options) {
  return options.table.by;
}

std::vector<int> table_leading_widths(const BatchOptions& options,
                                      const std::vector<const TableDataSet*>& data_sets) {
  std::vector<int> widths(options.table.by.size(), 0);
  for (const TableDataSet* data_set : data_sets) {
    // Both bounds are needed, as a group may hold fewer values than there are --by columns; a
    // column without values keeps width 0. The text measured is that of table_field, the form of a
    // value as a table field.
    for (std::size_t i = 0; i < widths.size() && i < data_set->group.values.size(); ++i) {
      widths[i] = std::max(widths[i],
                           static_cast<int>(table_field(data_set->group.values[i]).size()));
    }
  }
  if (options.table.skip_missing) widths.push_back(7);
  return widths;
}

std::string exported_data_text(const TableGroup& group, float criterion) {
  std::string text;
  // Ample for the longest line: a float of 15 characters, two 64-bit counts of up to 20 each, two
  // spaces and the line end.
  char line[96];
  std::snprintf(line, sizeof line, "%zu %.9g\n", group.levels.size(),
                static_cast<double>(criterion));
  text += line;
  for (const TableLevel& level : group.levels) {
    // Nine significant digits are enough to read back exactly the same float, so an analysis of
    // the exported file starts from equal levels.
    std::snprintf(line, sizeof line, "%.9g %" PRId64 " %" PRId64 "\n",
                  static_cast<double>(level.level), level.trials, level.positive);
    text += line;
  }
  return text;
}

bool export_table_data_sets(const std::string& directory,
                            const std::vector<const TableDataSet*>& data_sets, float criterion,
                            std::string& error) {
  for (const TableDataSet* data_set : data_sets) {
    const std::string path = directory + "/" + data_set->name + ".txt";
    // Files written before a failure stay in the directory. Names are unique within the run, so no
    // data set overwrites another's file.
    if (!write_whole_file(path, exported_data_text(data_set->group, criterion), error)) {
      return false;
    }
  }
  return true;
}

DataSetOutcome analyse_table_data_set(const TableDataSet& data_set, const BatchOptions& options,
                                      const DataSetSettings& settings) {
  // Takes the place of the criterion in a data file's header line.
  const float criterion = options.analysis.criteria.empty() ? 0.5f : options.analysis.criteria[0];
  const DataFile data =
      table_data_file(data_set.group, criterion, level_limit(settings.analysis.fit));
  DataSetOutcome outcome =
      analyse_data(data_set.file, data, settings, data_set.name + ".curve.txt");
  std::vector<Cell> leading;
  // Values stay text even when they look like numbers, so "007" is not turned into 7.
  for (const std::string& value : data_set.group.values) leading.push_back(Cell::of_text(value));
  if (options.table.skip_missing) leading.push_back(Cell::of_int(data_set.group.dropped));
  // Every criterion's row gets its own copy of the same leading cells.
  for (ResultRow& row : outcome.rows) row.leading = leading;
  // The report gets the grouping values alone, without the dropped count.
  outcome.report_group = data_set.group.values;
  return outcome;
}

}  // namespace quilmera
