// plot_data.h -- what the plot of one data set shows, gathered from its analysis: the
// observed proportions with their binomial intervals, the fitted curve, the pointwise
// bootstrap band, the thresholds with their intervals, the caption's numbers and the
// cautions. The record is plain data, so the drawing (plot.h) and the HTML report
// (report/report.h) show the very same values.
#ifndef QUILMERA_PLOT_PLOT_DATA_H
#define QUILMERA_PLOT_PLOT_DATA_H

#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/curve.h"
#include "bootstrap/bootstrap.h"
#include "input/data_file.h"
#include "plot/axis.h"
#include "probit/model.h"

namespace quilmera {

// A two-sided interval of a proportion or an estimate.
struct Bounds {
  double lower = 0.0;
  double upper = 0.0;
};

// The 95% Wilson score interval of a binomial proportion k/n:
//   (k + z^2/2) / (n + z^2)  -/+  z / (n + z^2) * sqrt(k (n - k) / n + z^2 / 4),
// z = 1.959964, the 97.5% point of the standard normal distribution, formed in double and
// clipped to [0, 1]. E. B. Wilson (1927), "Probable inference, the law of succession,
// and statistical inference", Journal of the American Statistical Association 22,
// 209-212. Unlike the Wald interval it never collapses to a point at k = 0 or k = n.
// n >= 1, 0 <= k <= n.
Bounds wilson_interval(int k, int n);

// One stimulus level as plotted: its counts, the proportion and its Wilson interval.
struct PlotLevel {
  float x = 0.0f;
  int trials = 0;
  int positive = 0;
  double proportion = 0.0;  // positive / trials, in double
  Bounds interval;          // wilson_interval(positive, trials)
};

// The pointwise bootstrap band at one curve abscissa.
struct BandPoint {
  float x = 0.0f;
  float lower = 0.0f;  // 2.5th percentile of the replicates' fitted probabilities at x
  float upper = 0.0f;  // 97.5th percentile
};

// The threshold at one criterion and, when the bootstrap completed, its 95% interval.
struct ThresholdMark {
  float criterion = 0.0f;
  float threshold = 0.0f;
  std::optional<Bounds> interval95;
};

struct PlotData {
  std::string name;    // the data set's name: the title (outside text, drawn as it is)
  std::string file;    // the input as given on the command line
  std::string status;  // ok, no_line, bootstrap_gave_up or error (row_status_name)
  std::string message;  // the status message; empty for ok
  std::string x_label = "Stimulus level";
  AxisScale x_scale = AxisScale::linear;
  std::vector<PlotLevel> levels;    // in file order; empty for an unreadable file
  std::vector<CurvePoint> curve;    // the fitted function; empty without a line
  std::vector<BandPoint> band;      // empty without accepted replicates
  int band_replicates = 0;          // how many replicates the band was formed from
  std::vector<ThresholdMark> thresholds;  // empty without a line
  std::optional<float> gradient;
  std::optional<Bounds> gradient_interval95;
  std::optional<double> deviance;
  std::optional<double> deviance_p;
  int degrees_of_freedom = 0;
  std::vector<std::string> cautions;  // one line each, without line ends
};

// Below this deviance p-value the plot and the report warn that the function may not fit.
constexpr double small_deviance_p = 0.05;

// The elements at ranks lower and upper (lower <= upper < values.size()) of values sorted
// ascending, without sorting them (values may be reordered).
void select_ranks(std::vector<float>& values, std::size_t lower, std::size_t upper,
                  float& lower_value, float& upper_value);

// The band over the curve's abscissas: at each x, guess + (1 - guess - lapse) Phi(a + b t)
// (model_probability, t the fitting-axis value of x, lapse each replicate's own) for every
// replicate, sorted ascending; lower and upper are the elements at percentile_index(0.025,
// m) and percentile_index(0.975, m) for m replicates, the indices of the library's 95%
// bounds (never interpolated). No replicate gives no band. For the plain model the value
// is fitted_probability(a, b, x), bit for bit.
std::vector<BandPoint> bootstrap_band(const std::vector<CurvePoint>& curve,
                                      const PsychometricModel& model, float guess,
                                      const std::vector<Replicate>& replicates);

// The plot data of an analysed data set: analyse()'s status and result for data (whose
// status is ok) with the model it was analysed with. The curve is model_curve_points, the
// points of the curve file (on a log axis its abscissas are on the stimulus scale);
// the band and the thresholds' intervals are there only when the bootstrap completed with
// at least one replicate.
PlotData plot_data_of(const std::string& name, const std::string& file, const DataFile& data,
                      const PsychometricModel& model, AnalysisStatus status,
                      const AnalysisResult& result);

// The plot data of an input that could not be read: the name and the message alone.
PlotData plot_data_of_error(const std::string& name, const std::string& file,
                            const std::string& message);

}  // namespace quilmera

#endif  // QUILMERA_PLOT_PLOT_DATA_H
