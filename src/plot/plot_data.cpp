// plot_data.cpp -- the plot of one data set, gathered from its analysis.
#include "plot/plot_data.h"

#include <algorithm>
#include <cmath>

#include "bootstrap/percentile.h"
#include "output/result_row.h"
#include "probit/psychometric.h"

namespace quilmera {

namespace {

// The 97.5% point of the standard normal distribution to seven digits, double precision.
constexpr double wilson_z = 1.959964;

// The percentile fractions of the band: those of the library's 95% bounds.
constexpr double band_lower_fraction = 0.025;
constexpr double band_upper_fraction = 0.975;

void add_cautions(PlotData& plot, const DataFile& data, const AnalysisResult& result,
                  AnalysisStatus status) {
  if (data.criterion_replaced) {
    plot.cautions.push_back("Criterion outside (0, 1) in the file: p = 0.5 assumed");
  }
  if (result.degenerate()) plot.cautions.push_back("Caution: possibly degenerate data set");
  if (status == AnalysisStatus::no_line || status == AnalysisStatus::invalid_model) return;
  if (result.fit_inadequate) plot.cautions.push_back("Caution: probit fit inadequate");
  if (result.caution_precision) {
    plot.cautions.push_back("Caution: stimulus levels far from zero for their spread");
  }
  if (result.chi_squared_lost()) {
    plot.cautions.push_back("Caution: chi-squared lost to rounding error");
  }
  if (plot.deviance_p && *plot.deviance_p < small_deviance_p) {
    plot.cautions.push_back("Caution: deviance " + p_value_clause(*plot.deviance_p) +
                            ", below " + format_short(small_deviance_p) +
                            ": the function may not fit the data");
  }
}

}  // namespace

Bounds wilson_interval(int k, int n) {
  const double z2 = wilson_z * wilson_z;
  const double nn = n;
  const double kk = k;
  const double centre = (kk + z2 / 2.0) / (nn + z2);
  const double half = wilson_z / (nn + z2) * std::sqrt(kk * (nn - kk) / nn + z2 / 4.0);
  Bounds bounds;
  bounds.lower = std::max(0.0, centre - half);
  bounds.upper = std::min(1.0, centre + half);
  // At k = 0 and k = n the bound on that side is exactly the proportion; rounding in the
  // formula would leave it a few units in the last place away.
  if (k == 0) bounds.lower = 0.0;
  if (k == n) bounds.upper = 1.0;
  return bounds;
}

std::vector<BandPoint> bootstrap_band(const std::vector<CurvePoint>& curve,
                                      const PsychometricModel& model, float guess,
                                      const std::vector<Replicate>& replicates) {
  std::vector<BandPoint> band;
  if (replicates.empty()) return band;
  const float m = static_cast<float>(replicates.size());
  const std::size_t lower_index = static_cast<std::size_t>(percentile_index(band_lower_fraction, m));
  const std::size_t upper_index = static_cast<std::size_t>(percentile_index(band_upper_fraction, m));
  // With one lapse rate for all replicates the probability is a non-decreasing function of
  // the linear predictor z alone (model_probability_at: Phi is, and the span is positive),
  // so the k-th smallest probability is the probability of the k-th smallest z: two
  // selections of z and two evaluations per point give exactly the elements a sort of
  // every probability would. A lapse rate estimated per replicate breaks that order, and
  // every probability is then formed and selected.
  bool one_lapse = true;
  for (const Replicate& r : replicates) one_lapse = one_lapse && r.lapse == replicates[0].lapse;
  std::vector<float> values(replicates.size());
  band.reserve(curve.size());
  for (const CurvePoint& point : curve) {
    const float t = axis_value(model, point.x);
    for (std::size_t i = 0; i < replicates.size(); ++i) {
      const Replicate& r = replicates[i];
      values[i] = one_lapse ? linear_predictor(r.intercept, r.slope, t)
                            : model_probability(guess, r.lapse, r.intercept, r.slope, t);
    }
    // The element at an index of the sorted sample, without sorting all of it.
    // The elements at two indices of the sorted sample, without sorting all of it: the
    // second selection needs only the part above the first index.
    auto at = [&](std::size_t index) { return values.begin() + static_cast<std::ptrdiff_t>(index); };
    std::nth_element(values.begin(), at(lower_index), values.end());
    if (upper_index > lower_index) std::nth_element(at(lower_index + 1), at(upper_index), values.end());
    auto probability = [&](float value) {
      return one_lapse ? model_probability_at(guess, replicates[0].lapse, value) : value;
    };
    const float lower = probability(values[lower_index]);
    const float upper = probability(values[upper_index]);
    band.push_back({point.x, lower, upper});
  }
  return band;
}

PlotData plot_data_of(const std::string& name, const std::string& file, const DataFile& data,
                      const PsychometricModel& model, AnalysisStatus status,
                      const AnalysisResult& result) {
  PlotData plot;
  plot.name = name;
  plot.file = file;
  plot.message = status == AnalysisStatus::invalid_model
                     ? model_problem_message(result.model_problem, result.model_problem_value)
                     : analysis_status_message(status);
  plot.x_scale = model.log_axis ? AxisScale::logarithmic : AxisScale::linear;
  const LevelTable& table = data.table;
  for (int i = 0; i < table.count; ++i) {
    PlotLevel level;
    level.x = table.level[i];
    level.trials = table.trials[i];
    level.positive = table.positive[i];
    level.proportion = static_cast<double>(level.positive) / level.trials;
    level.interval = wilson_interval(level.positive, level.trials);
    plot.levels.push_back(level);
  }
  const bool has_line =
      status == AnalysisStatus::complete || status == AnalysisStatus::bootstrap_gave_up;
  plot.status = row_status_name(status == AnalysisStatus::complete ? RowStatus::ok
                                : status == AnalysisStatus::bootstrap_gave_up
                                    ? RowStatus::bootstrap_gave_up
                                : status == AnalysisStatus::no_line ? RowStatus::no_line
                                                                    : RowStatus::error);
  if (has_line) {
    const GoodnessOfFit& gof = result.goodness_of_fit;
    plot.deviance = gof.deviance;
    plot.deviance_p = gof.deviance_p;
    plot.degrees_of_freedom = gof.degrees_of_freedom;
    plot.gradient = result.gradient;
    // The curve file's points: the fitted model's, on the stimulus scale.
    plot.curve = model_curve_points(model, result.guess, result.lapse, result.intercept,
                                    result.slope, table);
    const bool summarised = status == AnalysisStatus::complete && !result.replicates.empty();
    if (summarised) {
      plot.band = bootstrap_band(plot.curve, model, result.guess, result.replicates);
      plot.band_replicates = static_cast<int>(result.replicates.size());
      const IntervalSet& g = result.summary.gradient_bounds;
      plot.gradient_interval95 = Bounds{g.lower95, g.upper95};
    }
    if (result.criteria.empty()) {
      ThresholdMark mark;
      mark.criterion = data.criterion;
      mark.threshold = result.threshold;
      const IntervalSet& t = result.summary.threshold_bounds;
      if (summarised) mark.interval95 = Bounds{t.lower95, t.upper95};
      plot.thresholds.push_back(mark);
    }
    for (const CriterionEstimate& estimate : result.criteria) {
      ThresholdMark mark;
      mark.criterion = estimate.criterion;
      mark.threshold = estimate.threshold;
      const IntervalSet& t = estimate.threshold_bounds;
      if (summarised) mark.interval95 = Bounds{t.lower95, t.upper95};
      plot.thresholds.push_back(mark);
    }
  }
  add_cautions(plot, data, result, status);
  return plot;
}

PlotData plot_data_of_error(const std::string& name, const std::string& file,
                            const std::string& message) {
  PlotData plot;
  plot.name = name;
  plot.file = file;
  plot.status = row_status_name(RowStatus::error);
  plot.message = message;
  return plot;
}

}  // namespace quilmera
