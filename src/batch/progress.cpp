// progress.cpp -- the status line of a batch run on a terminal.
#include "batch/progress.h"

#include <cmath>

namespace quilmera {

namespace {

constexpr auto redraw_interval = std::chrono::milliseconds(100);

// Carriage return, the line, then "erase to the end of the line" (ECMA-48 EL), so a
// shorter line leaves nothing of a longer one behind.
constexpr const char* erase_to_end = "\033[K";

// h:mm:ss from an hour on, m:ss below.
std::string clock_text(double seconds) {
  const long total = static_cast<long>(std::lround(seconds < 0 ? 0 : seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* out, bool enabled, std::size_t total,
                           Clock::time_point start)
    : out_(out), enabled_(enabled), total_(total), start_(start), last_draw_(start) {}

std::string ProgressLine::text(std::size_t done, std::size_t total, double elapsed_seconds) {
  std::string line = "quilmera-batch: " + std::to_string(done) + "/" + std::to_string(total) +
                     " data sets, " + clock_text(elapsed_seconds) + " elapsed";
  if (done > 0 && done < total) {
    const double left = elapsed_seconds * static_cast<double>(total - done) /
                        static_cast<double>(done);
    line += ", about " + clock_text(left) + " left";
  }
  return line;
}

void ProgressLine::update(std::size_t done, Clock::time_point now) {
  if (!enabled_) return;
  if (drawn_before_ && now - last_draw_ < redraw_interval) return;
  drawn_before_ = true;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::fprintf(out_, "\r%s%s", text(done, total_, elapsed).c_str(), erase_to_end);
  std::fflush(out_);
  shown_ = true;
}

void ProgressLine::clear() {
  if (!enabled_ || !shown_) return;
  std::fprintf(out_, "\r%s", erase_to_end);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace quilmera
