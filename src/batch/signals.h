// signals.h -- how quilmera-batch ends on a signal: nothing of its own left behind.
#ifndef QUILMERA_BATCH_SIGNALS_H
#define QUILMERA_BATCH_SIGNALS_H

namespace quilmera {

// From now on SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU and
// SIGXFSZ remove every temporary file of the run (remove_temporary_files) and then end the
// process by the same signal, with its default action and without a core file, so the
// shell sees the usual status 128+N; a broken pipe thus ends the run without a word, as
// for the other tools of a pipeline. A signal the program was started with ignored (nohup,
// a background job's SIGINT) stays ignored. Call before any thread starts.
void end_cleanly_on_signals();

}  // namespace quilmera

#endif  // QUILMERA_BATCH_SIGNALS_H
