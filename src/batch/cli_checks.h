// cli_checks.h -- CLI11 checks shared by quilmera-batch's options.
#ifndef QUILMERA_BATCH_CLI_CHECKS_H
#define QUILMERA_BATCH_CLI_CHECKS_H

#include <CLI/CLI.hpp>

namespace quilmera {

// Accepts the path of a directory, or of nothing yet (the run makes the folder);
// otherwise "'PATH' is not a directory".
CLI::Validator existing_directory();

}  // namespace quilmera

#endif  // QUILMERA_BATCH_CLI_CHECKS_H
