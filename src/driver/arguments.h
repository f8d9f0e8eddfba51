// arguments.h -- conversion of the replication-count argument.
#ifndef QUILMERA_DRIVER_ARGUMENTS_H
#define QUILMERA_DRIVER_ARGUMENTS_H

// Converts text as atol does (leading white space, optional sign, decimal digits up to the
// first other character; no digits gives 0), but saturates at the limits of a 32-bit int
// instead of overflowing, so no text can wrap to an accepted count.
int parse_replications(const char* text);

#endif  // QUILMERA_DRIVER_ARGUMENTS_H
