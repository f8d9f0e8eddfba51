// console.h -- the program's one way out on a fatal condition, and screen clearing.
#ifndef QUILMERA_DRIVER_CONSOLE_H
#define QUILMERA_DRIVER_CONSOLE_H

namespace quilmera {

// Clears the console: on POSIX only when standard output is a terminal.
void clear_screen();

// Prints the printf-style message to standard output, flushes and exits with status 1.
[[noreturn]] void fatal(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Flushes standard output and returns status, or 1 when standard output failed.
int finish(int status);

}  // namespace quilmera

#endif  // QUILMERA_DRIVER_CONSOLE_H
