// beta.h -- Beta(a, b) variates from a uniform generator.
#ifndef QUILMERA_NUMERIC_BETA_H
#define QUILMERA_NUMERIC_BETA_H

#include "numeric/uniform.h"

namespace quilmera {

// One Beta(a, b) variate, a > 0 and b > 0 finite, from the deviates of uniform: a varying
// number of them, two per trial of the rejection (see beta.cpp). The result lies in
// [0, 1]; it is 0 or 1 only where the density's mass near that end is below the double's
// resolution.
double beta_variate(double a, double b, UniformGenerator& uniform);

}  // namespace quilmera

#endif  // QUILMERA_NUMERIC_BETA_H
