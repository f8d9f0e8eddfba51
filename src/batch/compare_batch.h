// compare_batch.h -- quilmera-batch's comparisons of conditions (--compare COLUMN with
// --table and --by, or --compare-files; --comparisons FILE; --shared PARAM[,PARAM...]).
//
// With --compare the data sets that agree on every --by column but COLUMN (and come from
// the same table) form a family, and COLUMN's values are its conditions, in sorted order
// (as numbers when every value of the family reads as one, else by their bytes). With
// --compare-files the run's files are one family, in argument order. Every pair of a
// family's conditions gives difference rows (output/comparison_row.h); --shared adds a
// joint fit per family. Each condition's bootstrap draws from a stream keyed by its
// condition (its --by values, or its file name as given), so conditions of identical
// counts get independent replicates: the rows' bootstrap digits then differ from a run
// without comparisons.
#ifndef QUILMERA_BATCH_COMPARE_BATCH_H
#define QUILMERA_BATCH_COMPARE_BATCH_H

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/compare.h"
#include "batch/batch.h"
#include "batch/command_line.h"
#include "batch/option_set.h"
#include "batch/table_batch.h"
#include "output/comparison_row.h"

namespace CLI {
class Option;
}  // namespace CLI

namespace quilmera {

struct CompareOptionText {
  std::vector<std::string> shared;
  CLI::Option* shared_option = nullptr;  // nullptr: left out (see batch/option_set.h)
};

// Adds --compare, --compare-files, --comparisons and --shared.
void add_compare_options(OptionSet& set, BatchOptions& options, CompareOptionText& text);

// After the table options are finished: checks the comparison options against the rest;
// false with error set (one line) for a usage error.
bool finish_compare_options(BatchOptions& options, const CompareOptionText& text,
                            std::string& error);

// True when the run compares conditions.
inline bool comparing(const BatchOptions& options) {
  return !options.compare.empty() || options.compare_files;
}

// The comparisons of a run: built before the work from its data sets (the table's groups,
// or the files), fed each data set's outcome as it is delivered, and asked for its rows
// once every data set has been.
class Comparisons {
 public:
  Comparisons(const BatchOptions& options, const std::vector<const TableDataSet*>& groups,
              const std::vector<std::string>& files);

  // The columns of the comparisons table: the family's, then comparison_columns().
  std::vector<std::string> columns() const;

  // Keeps what the comparisons need of data set i's outcome (its estimates and its
  // replicates' values; the outcome must have kept its replicates).
  void add(std::size_t i, const DataSetOutcome& outcome);

  // Every row, family by family: the pairs' difference rows with Holm's adjustment, then
  // with --shared the joint row and the lesser rows. threads: for the joint fits' refits.
  std::vector<ComparisonRow> rows(int threads) const;

 private:
  struct Condition {
    std::size_t data_set = 0;
    std::string label;  // the condition's value (or file)
  };
  struct Family {
    std::vector<std::string> values;  // the family's --by values (without COLUMN's)
    std::string key;                  // for the joint fit's stream
    std::vector<Condition> conditions;
  };
  struct Kept {
    bool complete = false;
    std::string status;  // the row status when not complete
    std::vector<ComparedValues> values;
  };
  BatchOptions options_;
  std::vector<const TableDataSet*> groups_;
  std::vector<std::string> family_columns_;
  std::vector<Family> families_;
  std::vector<Kept> kept_;
};

}  // namespace quilmera

#endif  // QUILMERA_BATCH_COMPARE_BATCH_H
