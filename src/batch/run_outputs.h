// run_outputs.h -- the outputs of a run, checked and opened before any data set is read.
//
// Every output of the run is looked at before the work starts: one that is the same file
// as an input (device and inode, links followed) or as another output is a usage error
// (status 2) before anything is read or written, and so is an --output, --replicates,
// --comparisons or --report that names an existing data file (a glob in its place); a
// folder is created with its parents and
// one that cannot be written in, or a file that cannot be created, ends the run (status 1)
// before the first data set is analysed, not after the last.
#ifndef QUILMERA_BATCH_RUN_OUTPUTS_H
#define QUILMERA_BATCH_RUN_OUTPUTS_H

#include <string>
#include <utility>
#include <vector>

#include "batch/command_line.h"
#include "output/output_file.h"

namespace quilmera {

// The inputs of the run as files: the data files or the tables, "-" as standard input.
struct RunInputs {
  std::vector<std::string> names;
  std::vector<FileIdentity> identities;  // one per name that is a file now
  std::vector<std::string> identity_names;
};
RunInputs run_inputs(const BatchOptions& options);

// The files the run writes into its folders (--curves, --plots, --export) for the data
// files of the command line; a table's are known once it is read (table_batch.h).
// Each with the option that writes it.
std::vector<std::pair<std::string, std::string>> planned_folder_files(
    const BatchOptions& options);

// 0 when none of the paths (each written by the option named beside it) is an input;
// otherwise 2 with message set.
int check_not_inputs(const std::vector<std::pair<std::string, std::string>>& outputs,
                     const RunInputs& inputs, std::string& message);

// The open output files: the results table (standard output when no --output), the
// replicates and the report (not open when not asked for).
struct RunOutputs {
  OutputFile results;
  OutputFile replicates;
  OutputFile report;
  OutputFile comparisons;
};

// Checks the options' outputs as described above and opens them; returns 0, or the exit
// status (2 or 1) with message set.
int open_run_outputs(const BatchOptions& options, RunOutputs& outputs, std::string& message);

}  // namespace quilmera

#endif  // QUILMERA_BATCH_RUN_OUTPUTS_H
