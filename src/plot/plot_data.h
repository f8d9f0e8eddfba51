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
#include "records.h"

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

// One point as plotted: a stimulus level, or a bin of consecutive levels (see
// plotted_levels), with its counts, the proportion and its Wilson interval.
struct PlotLevel {
  float x = 0.0f;
  int trials = 0;
  int positive = 0;
  double proportion = 0.0;  // positive / trials, in double
  Bounds interval;          // wilson_interval(positive, trials)
  int pooled = 1;           // the distinct levels this point pools (1: a level of its own)
};

// With more distinct levels than this (a staircase's hundreds of levels of a few trials
// each) the points shown are bins of consecutive levels; the fit still uses every trial.
constexpr int max_plotted_levels = 30;
// The number of bins the levels are then pooled into, each with about the same number of
// trials.
constexpr int plotted_bins = 20;

// The points shown for the levels of table: one per distinct level (the trials of equal
// levels pooled), in ascending order of level, when there are at most max_plotted_levels
// distinct levels; otherwise plotted_bins bins of consecutive distinct levels, each
// closed once the trials so far reach the next multiple of 1/plotted_bins of the total,
// at the trial-weighted mean of its levels (of their base-10 logarithms on a log axis,
// where every level is positive). Counts are pooled; the interval is the pooled counts'.
std::vector<PlotLevel> plotted_levels(const LevelTable& table, bool log_axis);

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

// One condition of an overlay (--overlay), or one sigmoid of several: its points, curve,
// band and thresholds, drawn in its own colour and marker on the axes they share.
struct OverlaySeries {
  std::string label;  // the condition's value of the overlaid column, or the sigmoid
  std::vector<PlotLevel> levels;
  std::vector<CurvePoint> curve;
  std::vector<BandPoint> band;  // its pointwise bootstrap band; empty: none drawn
  std::vector<ThresholdMark> thresholds;
  std::string lapse;  // its lapse rate in words (lapse_text), unless fixed at 0
};

struct PlotData {
  std::string name;    // the data set's name: the title (outside text, drawn as it is)
  std::vector<std::string> group;  // a table's grouping values, in --by order; else empty
  std::string file;    // the input as given on the command line
  std::string status;  // ok, no_line, bootstrap_gave_up or error (row_status_name)
  std::string message;  // the status message; empty for ok
  std::string x_label = "Stimulus level";
  // The y axis's label; empty: "Proportion correct" with a guess rate above 0, otherwise
  // "Proportion of positive responses".
  std::string y_label;
  AxisScale x_scale = AxisScale::linear;
  std::vector<PlotLevel> levels;    // plotted_levels; empty for an unreadable file
  int distinct_levels = 0;          // the distinct levels of the data set
  // The model: its guess rate (a dotted line at it when above 0) and the lapse rate, fixed
  // or estimated within [0, lapse_max], when a line was fitted. sigmoid names the link
  // when it is not the cumulative normal (empty: the cumulative normal, the only one yet).
  float guess = 0.0f;
  std::optional<float> lapse;
  bool lapse_estimated = false;
  float lapse_max = 0.0f;
  // With --overdispersion and a line: the fitted dispersion rho of the beta-binomial counts.
  std::optional<float> dispersion;
  std::string sigmoid;
  // How the intervals were read from the replicates: "percentile" or "bca" (the rows'
  // interval column; empty is percentile).
  std::string interval;
  std::vector<CurvePoint> curve;    // the fitted function; empty without a line
  std::vector<BandPoint> band;      // empty without accepted replicates
  int band_replicates = 0;          // how many replicates the band was formed from
  std::vector<ThresholdMark> thresholds;  // empty without a line
  std::optional<float> gradient;
  std::optional<Bounds> gradient_interval95;
  std::optional<double> deviance;
  std::optional<double> deviance_p;
  int degrees_of_freedom = 0;
  // The Monte-Carlo p-value of the deviance (--gof) and the number of simulated data sets
  // it came from; when there is one, the caution on the fit follows it.
  std::optional<double> deviance_p_mc;
  int gof_samples = 0;
  std::vector<std::string> cautions;  // one line each, without line ends
  // An overlay: the conditions on one set of axes (levels, curve, band and thresholds
  // above are then empty), and the overlaid column's name for the key.
  std::vector<OverlaySeries> overlay;
  std::string overlay_column;
};

// Below this deviance p-value the plot and the report warn that the function may not fit.
constexpr double small_deviance_p = 0.05;

// The p-value the caution on the fit follows: the Monte-Carlo one when there is one,
// otherwise the chi-squared one; empty when there is neither.
std::optional<double> deviance_p_for_caution(const PlotData& plot);

// What the cautions of a data set are drawn from: the criterion replaced by 0.5, the
// degenerate screen, and, once a line was fitted (has_line), the fit's own cautions.
struct CautionFlags {
  bool criterion_replaced = false;
  bool degenerate = false;
  bool has_line = false;
  bool fit_inadequate = false;
  bool precision = false;
  bool chi_squared_lost = false;
};

// The cautions, one line each, in the order the caption and the report list them; with a
// line, the last is the deviance's when deviance_p_for_caution(plot) is below
// small_deviance_p.
std::vector<std::string> caution_lines(const CautionFlags& flags, const PlotData& plot);

// The caption's words for the lapse rate ("lapse rate 0.02, estimated within [0, 0.06]"),
// empty without one.
std::string lapse_text(const PlotData& plot);

// The plotted curve of a fitted model over the levels of table, on the stimulus scale:
// plotted_curve_size points evenly spaced on the fitting axis (in log10 x on a log axis)
// from lower to upper, the probability at each the model's (model_probability at
// axis_value of the point's own x). The range covers every level, and the stretch from
// the function's 1% to its 99% point (of the sigmoid F) where that is wider, but never
// more than curve_margin of the levels' span beyond the lowest or the highest level, so
// the data are never squashed into a corner by a shallow fit. table.count >= 1.
constexpr int plotted_curve_size = 101;
constexpr double curve_margin = 0.1;
std::vector<CurvePoint> plotted_curve(const PsychometricModel& model, float guess, float lapse,
                                      float intercept, float slope, const LevelTable& table);

// The elements at ranks lower and upper (lower <= upper < values.size()) of values sorted
// ascending, without sorting them (values may be reordered).
void select_ranks(std::vector<float>& values, std::size_t lower, std::size_t upper,
                  float& lower_value, float& upper_value);

// The band over the curve's abscissas: at each x, guess + (1 - guess - lapse) Phi(a + b t)
// (model_probability, t the fitting-axis value of x, lapse each replicate's own) for every
// replicate, sorted ascending; lower and upper are the elements at percentile_index(0.025,
// m) and percentile_index(0.975, m) for m replicates, the indices of the library's 95%
// bounds (never interpolated). No replicate gives no band. For the plain model the value
// is fitted_probability(a, b, x), bit for bit. With a link (the exact fit's replicates)
// the probabilities are the link's, formed in double (exact_probability) and rounded once
// to float.
std::vector<BandPoint> bootstrap_band(const std::vector<CurvePoint>& curve,
                                      const PsychometricModel& model, float guess,
                                      const std::vector<Replicate>& replicates,
                                      const Link* link = nullptr);

// The plot data of an analysed data set: analyse()'s status and result for data (whose
// status is ok) with the model it was analysed with. The curve is plotted_curve (on a log
// axis its abscissas are on the stimulus scale); the band and the thresholds' intervals are there only when the bootstrap completed with
// at least one replicate. The intervals are those of interval (the BCa ones with bca; an
// undefined BCa interval is left out).
PlotData plot_data_of(const std::string& name, const std::string& file, const DataFile& data,
                      const PsychometricModel& model, AnalysisStatus status,
                      const AnalysisResult& result,
                      IntervalMethod interval = IntervalMethod::percentile);

// The overlay of conditions (in order, each the plot data of one data set with its label):
// one figure titled name, with each condition's points, curve and thresholds, the first
// condition's axes' labels, scale and guess rate, and each condition's cautions and
// message prefixed with "column label: ". With bands, each condition's band too (the
// sigmoids of one data set, whose bands are drawn translucent in their curves' colours),
// and band_replicates the first band's; without, none (the conditions of an overlay, whose
// points and thresholds their bands would hide).
PlotData overlay_of(const std::string& name, const std::string& column,
                    const std::vector<std::string>& labels,
                    const std::vector<PlotData>& conditions, bool bands = false);

// The plot data of an input that could not be read: the name and the message alone.
PlotData plot_data_of_error(const std::string& name, const std::string& file,
                            const std::string& message);

}  // namespace quilmera

#endif  // QUILMERA_PLOT_PLOT_DATA_H
