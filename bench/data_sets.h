// data_sets.h -- the data sets the probit and bootstrap benchmarks run on.
#ifndef QUILMERA_BENCH_DATA_SETS_H
#define QUILMERA_BENCH_DATA_SETS_H

#include <cmath>

#include "records.h"

namespace bench_data {

using quilmera::LevelTable;

// Levels 1 .. 5, 20 trials each, 2 6 10 14 18 positive; criterion 0.75.
inline LevelTable five_levels() {
  LevelTable table;
  const int positive[] = {2, 6, 10, 14, 18};
  table.resize(5);
  for (int i = 0; i < table.count; ++i) {
    table.level[i] = static_cast<float>(i + 1);
    table.trials[i] = 20;
    table.positive[i] = positive[i];
  }
  return table;
}

// Levels 1 .. 8, 40 trials each, 2 5 10 17 25 31 36 39 positive (examples/detection.txt);
// criterion 0.75.
inline LevelTable eight_levels() {
  LevelTable table;
  const int positive[] = {2, 5, 10, 17, 25, 31, 36, 39};
  table.resize(8);
  for (int i = 0; i < table.count; ++i) {
    table.level[i] = static_cast<float>(i + 1);
    table.trials[i] = 40;
    table.positive[i] = positive[i];
  }
  return table;
}

// count levels evenly spaced over [1, 10], 40 trials each, positive counts from the
// cumulative normal with mean 5.5 and standard deviation 2, rounded and offset by a fixed
// pattern of -2 .. 2 so the fit has scatter to work on; counts stay within 0 .. 40.
inline LevelTable spread_levels(int count) {
  LevelTable table;
  const int offset[] = {-2, 1, 0, 2, -1};
  table.resize(count);
  for (int i = 0; i < count; ++i) {
    const double x = 1.0 + 9.0 * i / (count - 1);
    const double p = 0.5 * std::erfc(-(x - 5.5) / 2.0 / std::sqrt(2.0));
    int r = static_cast<int>(std::lround(40.0 * p)) + offset[i % 5];
    if (r < 0) r = 0;
    if (r > 40) r = 40;
    table.level[i] = static_cast<float>(x);
    table.trials[i] = 40;
    table.positive[i] = r;
  }
  return table;
}

constexpr float criterion = 0.75f;

}  // namespace bench_data

#endif  // QUILMERA_BENCH_DATA_SETS_H
