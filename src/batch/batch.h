// batch.h -- quilmera-batch's run: every data file of the command line analysed on a pool
// of threads, one row each written in argument order, with the optional curve files and
// replicates table.
#ifndef QUILMERA_BATCH_BATCH_H
#define QUILMERA_BATCH_BATCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "batch/command_line.h"
#include "bootstrap/bootstrap.h"
#include "output/result_row.h"

namespace quilmera {

// How each data set is analysed; the same for every data set of a run.
struct DataSetSettings {
  int replications = default_replications;
  std::int32_t seed = default_seed;
  int threads = 1;               // for the bootstrap's refits; never changes a digit
  bool keep_replicates = false;  // return the accepted replicates
  std::string curves;            // directory of the curve files; empty: none
};

// What the analysis of one input gives.
struct DataSetOutcome {
  ResultRow row;
  std::vector<Replicate> replicates;  // the accepted replicates, when kept
  std::string curve_error;            // the curve file could not be written: why
};

// Reads the input ("-": standard input) with the data file reader and analyses it with
// its own generator, seeded with the settings' seed: the outcome depends on the input,
// the seed and the replication count only. Writes the curve file when a line was fitted
// and settings.curves is given.
DataSetOutcome analyse_input(const std::string& file, const DataSetSettings& settings);

// Runs the batch; returns the exit status: 0 when every row is ok, 1 when one is not or
// a write failed (with a message on standard error).
int run_batch(const BatchOptions& options);

}  // namespace quilmera

#endif  // QUILMERA_BATCH_BATCH_H
