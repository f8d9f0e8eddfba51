// arguments.h -- conversion of the replication-count argument and of the thread setting.
#ifndef QUILMERA_DRIVER_ARGUMENTS_H
#define QUILMERA_DRIVER_ARGUMENTS_H

namespace quilmera {

// Converts text as atol does (leading white space, optional sign, decimal digits up to the
// first other character; no digits gives 0), but saturates at the limits of a 32-bit int
// instead of overflowing, so no text can wrap to an accepted count.
int parse_replications(const char* text);

// The value of QUILMERA_THREADS: decimal digits only, worth at least 1. Sets threads
// (saturated at the int limit) and returns true; returns false for any other text,
// the empty text included.
bool parse_thread_count(const char* text, int& threads);

}  // namespace quilmera

#endif  // QUILMERA_DRIVER_ARGUMENTS_H
