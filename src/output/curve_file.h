// curve_file.h -- the fitted curve as a plain text file of plot data.
#ifndef QUILMERA_OUTPUT_CURVE_FILE_H
#define QUILMERA_OUTPUT_CURVE_FILE_H

#include <cstdio>
#include <vector>

#include "analysis/curve.h"

namespace quilmera {

// Writes one line "%f %f\n" per point (stimulus value, fitted probability, six decimals
// each) to out; no header. Returns false when a write fails.
bool write_curve_points(std::FILE* out, const std::vector<CurvePoint>& points);

// Creates or replaces the file at path and writes the points. Returns false when the
// file cannot be created or a write or the close fails.
bool write_curve_file(const char* path, const std::vector<CurvePoint>& points);

}  // namespace quilmera

#endif  // QUILMERA_OUTPUT_CURVE_FILE_H
