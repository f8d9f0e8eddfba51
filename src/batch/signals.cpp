// signals.cpp -- how quilmera-batch ends on a signal: nothing of its own left behind.
#include "batch/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <sys/resource.h>

#include "output/output_file.h"

namespace quilmera {

namespace {

const std::vector<int> ending_signals = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGUSR1,
                                         SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ};

// Removes the temporary files, then ends the process by the signal: with the default
// action restored, the signal raised again stays pending (it is blocked while its handler
// runs) and takes effect as the handler returns. Only async-signal-safe calls; errno is
// given back as it was (a failed unlink sets it), as a handler must leave it.
void remove_and_reraise(int signal_number) {
  const int saved_errno = errno;
  remove_temporary_files();
  // SIGXCPU and SIGXFSZ would dump core by default: no core file either.
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  errno = saved_errno;
}

}  // namespace

void end_cleanly_on_signals() {
  set_signals_to_hold(ending_signals);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remove_and_reraise;
  sigemptyset(&action.sa_mask);
  for (int signal_number : ending_signals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : ending_signals) {
    struct sigaction before;
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace quilmera
