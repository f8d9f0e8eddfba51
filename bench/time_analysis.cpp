// time_analysis.cpp -- the library's own time for one analysis, the reference against
// which bench/python_overhead.py measures the Python module's calls.
//
//   time_analysis DATAFILE REPLICATIONS THREADS CALLS
//
// Reads DATAFILE with the program's reader, then runs analyse() CALLS times with the
// default seed and the given replication and thread counts, each call on a fresh result
// as the module makes it, and prints the time of each call in seconds, one per line.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "analysis/analysis.h"
#include "input/data_file.h"

int main(int argc, char** argv) {
  using namespace quilmera;
  if (argc != 5) {
    std::fprintf(stderr, "usage: time_analysis DATAFILE REPLICATIONS THREADS CALLS\n");
    return 2;
  }
  const DataFile data = read_data_file(argv[1]);
  if (data.status != ReadStatus::ok) {
    std::fprintf(stderr, "time_analysis: %s\n", data_file_message(data, argv[1]).c_str());
    return 1;
  }
  AnalysisOptions options;
  options.replications = std::atoi(argv[2]);
  options.threads = std::atoi(argv[3]);
  const int calls = std::atoi(argv[4]);
  if (options.threads < 1 || options.replications < 0 || calls < 1) {
    std::fprintf(stderr, "time_analysis: REPLICATIONS >= 0, THREADS >= 1, CALLS >= 1\n");
    return 2;
  }
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    AnalysisResult result;
    const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
    const auto end = std::chrono::steady_clock::now();
    if (status != AnalysisStatus::complete) {
      std::fprintf(stderr, "time_analysis: %s\n", analysis_status_message(status));
      return 1;
    }
    std::printf("%.9f\n", std::chrono::duration<double>(end - start).count());
  }
  return 0;
}
