// level_tables.h -- small level tables for tests, written as three parallel lists.
#ifndef QUILMERA_TESTS_SUPPORT_LEVEL_TABLES_H
#define QUILMERA_TESTS_SUPPORT_LEVEL_TABLES_H

#include <cstddef>
#include <vector>

#include "records.h"

// The table with stimulus levels x, trial counts n and positive counts r (equal lengths,
// at most NLEVEL).
inline quilmera::LevelTable table_of(const std::vector<float>& x, const std::vector<int>& n,
                                     const std::vector<int>& r) {
  quilmera::LevelTable t;
  t.resize(static_cast<int>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) {
    t.level[i] = x[i];
    t.trials[i] = n[i];
    t.positive[i] = r[i];
  }
  return t;
}

#endif  // QUILMERA_TESTS_SUPPORT_LEVEL_TABLES_H
