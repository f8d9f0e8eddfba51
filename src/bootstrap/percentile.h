// percentile.h -- sorting and percentile summaries of a bootstrap sample.
#ifndef QUILMERA_BOOTSTRAP_PERCENTILE_H
#define QUILMERA_BOOTSTRAP_PERCENTILE_H

#include "records.h"

// Sorts v[0 .. n-1] ascending in place (diminishing-increment insertion sort).
void shell_sort(int n, float v[]);

// Sorts v[0 .. n-1], fills bounds with the 95% and 90% percentile bounds and returns the
// percentile standard deviation. n must be at least 1.
float percentile_summary(int n, float v[], IntervalSet& bounds);

#endif  // QUILMERA_BOOTSTRAP_PERCENTILE_H
