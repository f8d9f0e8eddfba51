// run.h -- the whole analysis, in the order the program performs it.
#ifndef QUILMERA_DRIVER_RUN_H
#define QUILMERA_DRIVER_RUN_H

namespace quilmera {

// Runs quilmera with the command-line arguments; returns the exit status, or ends the
// process through fatal().
int run(int argc, char** argv);

}  // namespace quilmera

#endif  // QUILMERA_DRIVER_RUN_H
