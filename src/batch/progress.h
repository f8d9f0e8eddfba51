// progress.h -- the status line of a batch run on a terminal: data sets done of the total,
// time elapsed and an estimate of the time left, redrawn in place at most ten times a
// second and cleared at the end.
#ifndef QUILMERA_BATCH_PROGRESS_H
#define QUILMERA_BATCH_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace quilmera {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // A line for total data sets on out; a disabled line writes nothing at all.
  ProgressLine(std::FILE* out, bool enabled, std::size_t total, Clock::time_point start);

  // Redraws the line with done data sets finished, unless it was drawn less than 100 ms
  // before now.
  void update(std::size_t done, Clock::time_point now);

  // Erases the line when it is shown; the next update draws it again.
  void clear();

  // The text of the line: "quilmera-batch: 12/40 data sets, 0:03 elapsed, about 0:07
  // left" (no estimate before the first data set is done).
  static std::string text(std::size_t done, std::size_t total, double elapsed_seconds);

 private:
  std::FILE* out_;
  bool enabled_;
  std::size_t total_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_before_ = false;
  bool shown_ = false;
};

}  // namespace quilmera

#endif  // QUILMERA_BATCH_PROGRESS_H
