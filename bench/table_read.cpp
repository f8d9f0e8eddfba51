// table_read.cpp -- reads and aggregates a tidy table as quilmera-batch --table does, and
// prints the time it took, the rows, groups and levels: the measurement of the reader's
// speed and memory on large tables (see table_scale.sh). Not a benchmark of the analysis.
//
//   table_read FILE X RESPONSE [BY[,BY...] [THREADS]]
//   table_read FILE X TRIALS:POSITIVE [BY[,BY...] [THREADS]]   (one row per level)
//
// THREADS (default 1) is the reader's number of threads, as quilmera-batch's --jobs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "input/table.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: table_read FILE X RESPONSE|TRIALS:POSITIVE [BY[,BY...] [THREADS]]\n");
    return 2;
  }
  quilmera::TableLayout layout;
  layout.x = argv[2];
  const std::string counts = argv[3];
  const std::size_t colon = counts.find(':');
  if (colon == std::string::npos) {
    layout.response = counts;
  } else {
    layout.trials = counts.substr(0, colon);
    layout.positive = counts.substr(colon + 1);
  }
  if (argc > 4) {
    std::string by = argv[4];
    for (std::size_t start = 0;;) {
      const std::size_t comma = by.find(',', start);
      layout.by.push_back(by.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  const auto begin = std::chrono::steady_clock::now();
  const int threads = argc > 5 ? std::atoi(argv[5]) : 1;
  const quilmera::TableRead read = quilmera::read_table_file(argv[1], layout, threads);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (read.problem != quilmera::TableProblem::none) {
    std::fprintf(stderr, "table_read: %s\n", read.message.c_str());
    return 1;
  }
  std::size_t levels = 0;
  for (const quilmera::TableGroup& group : read.groups) levels += group.levels.size();
  std::printf("%lld rows, %zu groups, %zu levels in %.2f s\n",
              static_cast<long long>(read.rows), read.groups.size(), levels, seconds);
  return 0;
}
