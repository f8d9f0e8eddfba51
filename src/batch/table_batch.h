// table_batch.h -- quilmera-batch on tidy tables (--table): the options, the data sets
// the tables hold, their names, the exported data files and the analysis of each.
//
// A table run reads every table before any analysis: a bad cell stops the run there. Each
// group of each table is then a data set like a data file, with the run's criterion, and
// its row starts with the grouping values.
#ifndef QUILMERA_BATCH_TABLE_BATCH_H
#define QUILMERA_BATCH_TABLE_BATCH_H

#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/command_line.h"
#include "batch/option_set.h"
#include "input/data_file.h"
#include "input/table.h"
#include "output/row_writer.h"

namespace CLI {
class Option;
}  // namespace CLI

namespace quilmera {

// The table options as CLI11 leaves them, before finish_table_options checks them.
struct TableOptionText {
  std::vector<std::string> by;
  std::string delimiter;
  // Options that mean nothing without --table (nullptr: left out, see batch/option_set.h).
  std::vector<CLI::Option*> need_table;
};

// Adds --table, --x, --response, --trials, --positive, --by, --delimiter,
// --decimal-comma, --skip-missing, --export and --overlay to the set, storing into options
// and text.
void add_table_options(OptionSet& set, BatchOptions& options, TableOptionText& text);

// After parsing: converts and checks the table options; false with error set (one line)
// for a usage error. options.criteria (--criterion, read before) is required with tables.
bool finish_table_options(BatchOptions& options, const TableOptionText& text,
                          std::string& error);

// One group of one table.
struct TableDataSet {
  std::string file;  // the table as given ("-": standard input)
  TableGroup group;
  std::string name;  // for file names: --export's NAME.txt, --curves' NAME.curve.txt
};

struct TableInputs {
  int status = 0;       // 0, or the exit status of a run that must stop (1 or 2)
  std::string message;  // why it must stop
  std::vector<TableDataSet> data_sets;  // table by table, groups in order of first row
};

// Gives each data set a name no other data set of the run has (from file and
// group.values, see safe_file_name): the first keeps its name, later ones get -2, -3, ...
// The names depend on the whole run, not on a shard; several_tables: the run read more
// than one table.
void name_data_sets(std::vector<TableDataSet>& data_sets, bool several_tables);

// Reads every table of the options, in order, and names the data sets.
TableInputs read_table_inputs(const BatchOptions& options);

// A name safe for a file from the grouping values (joined by '_'; with several tables the
// table's name comes first; without grouping columns it is the table's name): ASCII
// letters, digits, '.', '_' and '-' and the letters and digits of other scripts (as
// UTF-8) are kept, every other character (or invalid byte) becomes one '_', and a leading
// '.' too; at most 200 bytes, never a cut sequence; "group" when empty.
std::string safe_file_name(const std::string& text);

// The columns before the usual ones: the grouping columns, then dropped_rows with
// --skip-missing. For the replicates table the grouping columns only.
std::vector<std::string> table_leading_columns(const BatchOptions& options);
std::vector<std::string> table_replicate_leading_columns(const BatchOptions& options);

// The least width of each leading column in the aligned table.
std::vector<int> table_leading_widths(const BatchOptions& options,
                                      const std::vector<const TableDataSet*>& data_sets);

// The data set as a data file in quilmera's format: "<levels> <criterion>", then one line
// "<level> <trials> <positive>" per level, floats with nine significant digits.
std::string exported_data_text(const TableGroup& group, float criterion);

// Writes DIR/<name>.txt for each data set, each complete or not at all. False with error
// set at the first failure.
bool export_table_data_sets(const std::string& directory,
                            const std::vector<const TableDataSet*>& data_sets, float criterion,
                            std::string& error);

// Analyses one data set at the run's criteria (the first --criterion is its criterion):
// one row per criterion, each starting with the grouping values.
DataSetOutcome analyse_table_data_set(const TableDataSet& data_set, const BatchOptions& options,
                                      const DataSetSettings& settings);

}  // namespace quilmera

#endif  // QUILMERA_BATCH_TABLE_BATCH_H
