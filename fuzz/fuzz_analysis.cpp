// fuzz_analysis.cpp -- every data set the reader accepts, however odd, through the whole
// analysis (analyse: the degenerate-data screen, the fit and a 20-replication bootstrap, on
// one thread and on three), with quilmera's fit as the program runs it and with the exact
// maximum-likelihood fit, and the fitted curve's points.
//
// Under the sanitizers this shows that the numeric code never traps, never reads or writes
// out of bounds and always ends (libFuzzer's -timeout catches a loop without end), and it
// checks what the routines promise: a screen code 0 .. 4, finite estimates when the fit
// converged, a curve of at most 102 points (each single-precision step moves the abscissa
// by at least half the step, or ends the loop), bootstrap bounds in the order the
// percentiles give them, and the same replicates whatever the number of threads. The
// exact fit either has a line with finite estimates or says why it has none.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/analysis.h"
#include "analysis/curve.h"
#include "fuzz_input.h"

using namespace quilmera;

namespace {

using fuzz_input::require;

constexpr int replications = 20;
constexpr std::size_t max_curve_points = 102;

void check_bounds(const IntervalSet& bounds, float sd) {
  require(bounds.lower95 <= bounds.lower90 && bounds.lower90 <= bounds.upper90 &&
              bounds.upper90 <= bounds.upper95,
          "percentile bounds in order");
  require(!(sd < 0.0f), "percentile SD not negative");
}

bool same_replicates(const AnalysisResult& a, const AnalysisResult& b) {
  if (a.attempts != b.attempts || a.replicates.size() != b.replicates.size()) return false;
  return a.replicates.empty() ||
         std::memcmp(a.replicates.data(), b.replicates.data(),
                     a.replicates.size() * sizeof(Replicate)) == 0;
}

void check_analysis(const DataFile& input, FitMethod fit) {
  AnalysisOptions options;
  options.fit = fit;
  options.replications = replications;
  options.threads = 1;
  AnalysisResult result;
  const AnalysisStatus status = analyse(input.table, input.criterion, options, result);
  require(result.degenerate_code >= 0 && result.degenerate_code <= 4,
          "degenerate-data code within 0 .. 4");
  if (status == AnalysisStatus::no_line || status == AnalysisStatus::no_maximum ||
      status == AnalysisStatus::not_converged) {
    require(fit == FitMethod::ml || status == AnalysisStatus::no_line,
            "only the exact fit finds no maximum");
    require(fit == FitMethod::compatible || !result.fit_message.empty(),
            "the exact fit says why it has no estimates");
    require(result.replicates.empty(), "no bootstrap without estimates");
    return;
  }
  if (!result.fit_inadequate) {
    require(std::isfinite(result.threshold) && std::isfinite(result.inverse_gradient),
            "a converged fit has finite estimates");
    require(result.inverse_gradient != 0.0f, "a converged fit has a nonzero 1/gradient");
  }

  const std::vector<CurvePoint> curve = result_curve_points(options.model, result, input.table);
  require(curve.size() <= max_curve_points, "the fitted curve has no runaway length");
  if (fit == FitMethod::ml) {
    for (const CurvePoint& point : curve) {
      require(point.p >= 0.0f && point.p <= 1.0f, "the exact curve is a probability");
    }
  }

  if (status == AnalysisStatus::complete) {
    require(result.replicates.size() == static_cast<std::size_t>(replications),
            "a complete bootstrap keeps every replicate");
    check_bounds(result.summary.threshold_bounds, result.summary.threshold_sd);
    check_bounds(result.summary.inverse_gradient_bounds, result.summary.inverse_gradient_sd);
    check_bounds(result.summary.gradient_bounds, result.summary.gradient_sd);
  }

  // The threaded bootstrap gives the same attempts and replicates, bit for bit.
  AnalysisOptions threaded = options;
  threaded.threads = 3;
  AnalysisResult again;
  require(analyse(input.table, input.criterion, threaded, again) == status,
          "same status with three threads");
  require(same_replicates(result, again), "same replicates with three threads");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DataFile input = fuzz_input::read_bytes(data, size);
  if (input.status != ReadStatus::ok) return 0;
  check_analysis(input, FitMethod::compatible);
  check_analysis(input, FitMethod::ml);
  return 0;
}
