// records.h -- the records and capacity limits shared by every part of quilmera.
//
// Everything here is plain data with a fixed capacity: the program allocates nothing on
// the heap of its own, and each record lives with the call that owns it (the run driver
// owns the run's table, estimates and intervals for the whole run).
#ifndef QUILMERA_RECORDS_H
#define QUILMERA_RECORDS_H

#include <cstdint>
#include <vector>

namespace quilmera {

// The most stimulus levels a data file for the console program may announce. The library
// and the other front ends take any number.
constexpr int NLEVEL = 500;
// Capacity of each bootstrap sample: the largest replication count accepted.
constexpr int NBOOT = 5000;

// The data set: three parallel arrays indexed by level, in file order, never sorted.
// Entry 0 is the first record of the data file and entry count - 1 the last. The arrays
// hold at least count entries (resize and push_back keep them exactly count long).
struct LevelTable {
  std::int32_t count = 0;              // number of levels in use
  std::vector<float> level;            // stimulus level, single precision
  std::vector<std::int32_t> trials;    // presentations at the level
  std::vector<std::int32_t> positive;  // presentations that drew a positive response

  // count levels, the new ones 0.
  void resize(std::int32_t levels) {
    count = levels;
    level.resize(static_cast<std::size_t>(levels));
    trials.resize(static_cast<std::size_t>(levels));
    positive.resize(static_cast<std::size_t>(levels));
  }
  // Appends one level after the first count.
  void push_back(float x, std::int32_t n, std::int32_t r) {
    resize(count + 1);
    level.back() = x;
    trials.back() = n;
    positive.back() = r;
  }
};

// Six single-precision estimate slots, numbered 0 to 5 in this order.
// threshold and inverse_gradient are written by every successful line fit (so by every
// probit fit, the bootstrap's refits included); the three standard deviations are written
// by the bootstrap. Slot 2 is reserved: nothing writes or reads it.
struct EstimateSet {
  float threshold = 0.0f;            // slot 0: stimulus level where the fit reaches p
  float inverse_gradient = 0.0f;     // slot 1: 1 / slope of the probit line
  float reserved = 0.0f;             // slot 2: unused
  float threshold_sd = 0.0f;         // slot 3: bootstrap SD of the threshold
  float inverse_gradient_sd = 0.0f;  // slot 4: bootstrap SD of 1/gradient
  float gradient_sd = 0.0f;          // slot 5: bootstrap SD of the gradient
};

// Percentile confidence bounds of one estimate, in this order.
struct IntervalSet {
  float lower95 = 0.0f;  // 2.5th percentile
  float upper95 = 0.0f;  // 97.5th percentile
  float lower90 = 0.0f;  // 5th percentile
  float upper90 = 0.0f;  // 95th percentile
};

}  // namespace quilmera

#endif  // QUILMERA_RECORDS_H
