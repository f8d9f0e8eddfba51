// degenerate.h -- the screen for count patterns under which a probit fit is degenerate.
#ifndef QUILMERA_PROBIT_DEGENERATE_H
#define QUILMERA_PROBIT_DEGENERATE_H

// Returns 0 when no degenerate pattern is found, else the code 1 .. 4 of the first found.
int check_degenerate(int count, const int n[], const int r[]);

#endif  // QUILMERA_PROBIT_DEGENERATE_H
