// binomial.h -- binomial variates by inversion (mean below 30) or BTPE (mean 30 and up),
// drawing from the process-wide uniform generator. Keeps its set-up between calls;
// not reentrant.
#ifndef QUILMERA_NUMERIC_BINOMIAL_H
#define QUILMERA_NUMERIC_BINOMIAL_H

// One draw of the number of successes in n trials with success probability p.
int binomial_variate(float p, int n);

#endif  // QUILMERA_NUMERIC_BINOMIAL_H
