// curve_file.cpp -- the fitted curve as a plain text file of plot data.
#include "output/curve_file.h"

namespace quilmera {

bool write_curve_points(std::FILE* out, const std::vector<CurvePoint>& points) {
  for (const CurvePoint& point : points) {
    if (std::fprintf(out, "%f %f\n", static_cast<double>(point.x),
                     static_cast<double>(point.p)) < 0) {
      return false;
    }
  }
  return !std::ferror(out);
}

bool write_curve_file(const char* path, const std::vector<CurvePoint>& points) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  bool written = write_curve_points(file, points);
  if (std::fclose(file) != 0) written = false;
  return written;
}

}  // namespace quilmera
