// console.cpp -- screen clearing, the one fatal exit and the final flush of standard output.
//
// Every message of the program goes to standard output; nothing is written to standard
// error. A fatal condition ends the process here and nowhere else.
#include "driver/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace quilmera {

void clear_screen() {
#if defined(_WIN32)
  // The command interpreter's own command; its result does not matter.
  static_cast<void>(std::system("cls"));
#else
  // A POSIX shell has no "cls" (it would complain on standard error), so the terminal is
  // cleared with the ANSI sequence "cursor home, erase display". When standard output is a
  // file or a pipe nothing is written, so redirected reports start with the banner.
  if (isatty(fileno(stdout))) std::fputs("\033[H\033[2J", stdout);
#endif
}

void fatal(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::fflush(stdout);
  std::exit(1);
}

int finish(int status) {
  // A report that did not reach its destination completely is a failed run, whatever the
  // analysis gave: a write error is sticky in the stream, and the flush shows one that the
  // buffer had hidden so far (a full disk, /dev/full).
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed || std::ferror(stdout)) return 1;
  return status;
}

}  // namespace quilmera
