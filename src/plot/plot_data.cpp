// plot_data.cpp -- the plot of one data set, gathered from its analysis.
#include "plot/plot_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bootstrap/percentile.h"
#include "model/link.h"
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
  CautionFlags flags;
  flags.criterion_replaced = data.criterion_replaced;
  flags.degenerate = result.degenerate();
  flags.has_line = status != AnalysisStatus::no_line && status != AnalysisStatus::invalid_model;
  flags.fit_inadequate = result.fit_inadequate;
  flags.precision = result.caution_precision;
  flags.chi_squared_lost = result.chi_squared_lost();
  plot.cautions = caution_lines(flags, plot);
}

}  // namespace

std::vector<std::string> caution_lines(const CautionFlags& flags, const PlotData& plot) {
  std::vector<std::string> lines;
  if (flags.criterion_replaced) {
    lines.push_back("Criterion outside (0, 1) in the file: p = 0.5 assumed");
  }
  if (flags.degenerate) lines.push_back("Caution: possibly degenerate data set");
  if (!flags.has_line) return lines;
  if (flags.fit_inadequate) lines.push_back("Caution: probit fit inadequate");
  if (flags.precision) lines.push_back("Caution: stimulus levels far from zero for their spread");
  if (flags.chi_squared_lost) lines.push_back("Caution: chi-squared lost to rounding error");
  const std::optional<double> p = deviance_p_for_caution(plot);
  if (p && *p < small_deviance_p) {
    lines.push_back(std::string("Caution: deviance ") + (plot.deviance_p_mc ? "Monte-Carlo " : "") +
                    p_value_clause(*p) + ", below " + format_short(small_deviance_p) +
                    ": the function may not fit the data");
  }
  return lines;
}

std::optional<double> deviance_p_for_caution(const PlotData& plot) {
  return plot.deviance_p_mc ? plot.deviance_p_mc : plot.deviance_p;
}

std::string lapse_text(const PlotData& plot) {
  if (!plot.lapse) return "";
  return "lapse rate " + format_value(*plot.lapse) +
         (plot.lapse_estimated ? ", estimated within [0, " + format_short(plot.lapse_max) + "]"
                               : " (fixed)");
}

std::vector<PlotLevel> plotted_levels(const LevelTable& table, bool log_axis) {
  // The distinct levels in ascending order, equal levels pooled.
  std::vector<int> order(static_cast<std::size_t>(std::max(0, table.count)));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return table.level[a] < table.level[b]; });
  std::vector<PlotLevel> distinct;
  for (int i : order) {
    if (distinct.empty() || distinct.back().x != table.level[i]) {
      distinct.push_back(PlotLevel());
      distinct.back().x = table.level[i];
    }
    distinct.back().trials += table.trials[i];
    distinct.back().positive += table.positive[i];
  }
  auto finish = [](PlotLevel& level) {
    level.proportion = static_cast<double>(level.positive) / level.trials;
    level.interval = wilson_interval(level.positive, level.trials);
  };
  if (static_cast<int>(distinct.size()) <= max_plotted_levels) {
    for (PlotLevel& level : distinct) finish(level);
    return distinct;
  }
  long long total = 0;
  for (const PlotLevel& level : distinct) total += level.trials;
  std::vector<PlotLevel> bins;
  PlotLevel bin;
  bin.pooled = 0;
  double weighted = 0.0;  // the sum of trials times level (or log10 level), in double
  long long so_far = 0;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const PlotLevel& level = distinct[i];
    const double t = log_axis ? std::log10(static_cast<double>(level.x)) : level.x;
    weighted += t * level.trials;
    bin.trials += level.trials;
    bin.positive += level.positive;
    ++bin.pooled;
    so_far += level.trials;
    // The bin closes when the trials so far reach the next share of the total.
    const long long share =
        (total * static_cast<long long>(bins.size() + 1) + plotted_bins - 1) / plotted_bins;
    if (so_far >= share || i + 1 == distinct.size()) {
      const double mean = weighted / bin.trials;
      bin.x = static_cast<float>(log_axis ? std::pow(10.0, mean) : mean);
      finish(bin);
      bins.push_back(bin);
      bin = PlotLevel();
      bin.pooled = 0;
      weighted = 0.0;
    }
  }
  return bins;
}

std::vector<CurvePoint> plotted_curve(const PsychometricModel& model, float guess, float lapse,
                                      float intercept, float slope, const LevelTable& table) {
  std::vector<CurvePoint> points;
  if (table.count < 1 || !(slope != 0.0f) || !std::isfinite(slope) ||
      !std::isfinite(intercept)) {
    return points;
  }
  // On the fitting axis, in double.
  double lowest = INFINITY;
  double highest = -INFINITY;
  for (int i = 0; i < table.count; ++i) {
    const double t = axis_value(model, table.level[i]);
    lowest = std::min(lowest, t);
    highest = std::max(highest, t);
  }
  // One level alone: half a unit (half a decade) on each side.
  const double margin = highest > lowest ? curve_margin * (highest - lowest) : 0.5;
  // The 1% and 99% points of the model's sigmoid.
  const Link& link = model.link != nullptr ? *model.link : normal_link();
  const double z1 = link.quantile(0.01);
  const double z99 = link.quantile(0.99);
  const double t1 = (z1 - intercept) / slope;
  const double t99 = (z99 - intercept) / slope;
  const double lower = std::min(lowest, std::max(std::min(t1, t99), lowest - margin));
  const double upper = std::max(highest, std::min(std::max(t1, t99), highest + margin));
  points.reserve(plotted_curve_size);
  for (int i = 0; i < plotted_curve_size; ++i) {
    const double t = lower + (upper - lower) * i / (plotted_curve_size - 1);
    CurvePoint point;
    point.x = stimulus_value(model, static_cast<float>(t));
    point.p = model_probability(guess, lapse, intercept, slope, axis_value(model, point.x));
    points.push_back(point);
  }
  return points;
}

// select_ranks -- the elements at two ranks of a sample, as a full sort would place them.
// Algorithm:  a bucket selection. The values are spread over buckets evenly between the
//             smallest and the largest (the index (v - min) * buckets / (max - min),
//             formed in double, which never decreases as v grows, so the buckets are
//             ordered); one counting pass finds the bucket of each rank and the rank's
//             place within it, and std::nth_element over that bucket's few elements
//             gives the element. With values spread over an interval, as the replicates'
//             predictions at one abscissa are, a bucket holds a handful of them, and the
//             two ranks cost about three passes over the sample where two introselects
//             over it cost several times that.
// Exact:      the elements returned are sorted[lower] and sorted[upper] (equal values may
//             come from either of their places; they are the same number).
// Domain:     lower <= upper < values.size(). A sample with an infinite or NaN value is
//             left to std::nth_element.
void select_ranks(std::vector<float>& values, std::size_t lower, std::size_t upper,
                  float& lower_value, float& upper_value) {
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  const double low = *lowest;
  const double high = *highest;
  if (!(std::isfinite(low) && std::isfinite(high))) {
    auto at = [&](std::size_t index) { return values.begin() + static_cast<std::ptrdiff_t>(index); };
    std::nth_element(values.begin(), at(lower), values.end());
    lower_value = values[lower];
    if (upper > lower) std::nth_element(at(lower + 1), at(upper), values.end());
    upper_value = values[upper];
    return;
  }
  if (low == high) {
    lower_value = upper_value = *lowest;
    return;
  }
  // About four values a bucket.
  const std::size_t buckets = std::max<std::size_t>(1, values.size() / 4);
  const double scale = static_cast<double>(buckets) / (high - low);
  thread_local std::vector<std::uint32_t> bucket_of;
  thread_local std::vector<std::uint32_t> counts;
  bucket_of.resize(values.size());
  counts.assign(buckets, 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double position = (static_cast<double>(values[i]) - low) * scale;
    const std::size_t b = std::min(buckets - 1, static_cast<std::size_t>(position));
    bucket_of[i] = static_cast<std::uint32_t>(b);
    ++counts[b];
  }
  // The bucket holding the element of rank r and the rank's place within it.
  auto element_at = [&](std::size_t rank) {
    std::size_t b = 0;
    std::size_t before = 0;
    while (before + counts[b] <= rank) before += counts[b++];
    thread_local std::vector<float> members;
    members.clear();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (bucket_of[i] == b) members.push_back(values[i]);
    }
    const auto place = members.begin() + static_cast<std::ptrdiff_t>(rank - before);
    std::nth_element(members.begin(), place, members.end());
    return *place;
  };
  lower_value = element_at(lower);
  upper_value = element_at(upper);
}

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
                                      const std::vector<Replicate>& replicates,
                                      const Link* link) {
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
  ExactModel exact;
  if (link != nullptr) exact.link = link;
  exact.guess = guess;
  // The probability of a linear predictor under a replicate's lapse rate.
  const auto probability_at = [&](float lapse, float z) {
    if (link == nullptr) return model_probability_at(guess, lapse, z);
    exact.lapse = lapse;
    return static_cast<float>(exact_probability(exact, ExactParameters{z, 0.0, lapse}, 0.0));
  };
  for (const CurvePoint& point : curve) {
    const float t = axis_value(model, point.x);
    for (std::size_t i = 0; i < replicates.size(); ++i) {
      const Replicate& r = replicates[i];
      values[i] = one_lapse ? linear_predictor(r.intercept, r.slope, t)
                            : probability_at(r.lapse, linear_predictor(r.intercept, r.slope, t));
    }
    // The elements at the two indices of the sorted sample, without sorting it.
    float lower = 0.0f;
    float upper = 0.0f;
    select_ranks(values, lower_index, upper_index, lower, upper);
    if (one_lapse) {
      lower = probability_at(replicates[0].lapse, lower);
      upper = probability_at(replicates[0].lapse, upper);
    }
    band.push_back({point.x, lower, upper});
  }
  return band;
}

PlotData plot_data_of(const std::string& name, const std::string& file, const DataFile& data,
                      const PsychometricModel& model, AnalysisStatus status,
                      const AnalysisResult& result, IntervalMethod interval) {
  PlotData plot;
  plot.name = name;
  plot.interval = interval_method_name(interval);
  // The method's own bounds (BCa or studentized) where it is not percentile.
  const bool bca = interval != IntervalMethod::percentile;
  // The 95% bounds of an interval; none where a BCa or studentized bound is undefined (NaN).
  const auto bounds95 = [](const IntervalSet& s) {
    return std::isnan(s.lower95) || std::isnan(s.upper95)
               ? std::optional<Bounds>()
               : std::optional<Bounds>(Bounds{s.lower95, s.upper95});
  };
  plot.file = file;
  plot.message = status == AnalysisStatus::invalid_model
                     ? model_problem_message(result.model_problem, result.model_problem_value)
                 : !result.fit_message.empty() ? result.fit_message
                     : analysis_status_message(status);
  plot.x_scale = model.logarithmic() ? AxisScale::logarithmic : AxisScale::linear;
  // The caption names the sigmoid when it is not the cumulative normal, the default.
  if (model.link != nullptr && model.link != &normal_link()) plot.sigmoid = sigmoid_name(model);
  const LevelTable& table = data.table;
  plot.guess = model.guess;
  // A level at or below 0 on a log axis is the model's problem (invalid_model): such data
  // are shown on a linear axis, as they are.
  bool log_levels = model.logarithmic();
  for (int i = 0; i < table.count; ++i) log_levels = log_levels && table.level[i] > 0.0f;
  if (!log_levels) plot.x_scale = AxisScale::linear;
  plot.levels = plotted_levels(table, log_levels);
  plot.distinct_levels = 0;
  for (const PlotLevel& level : plot.levels) plot.distinct_levels += level.pooled;
  const bool has_line =
      status == AnalysisStatus::complete || status == AnalysisStatus::bootstrap_gave_up;
  plot.status = row_status_name(row_status_of(status));
  if (has_line) {
    const GoodnessOfFit& gof = result.goodness_of_fit;
    plot.deviance = gof.deviance;
    plot.deviance_p = gof.deviance_p;
    plot.degrees_of_freedom = gof.degrees_of_freedom;
    plot.deviance_p_mc = gof.deviance_p_mc;
    plot.gof_samples = gof.samples;
    plot.gradient = result.gradient;
    plot.lapse = result.lapse;
    plot.lapse_estimated = model.lapse_free;
    if (result.dispersion) plot.dispersion = static_cast<float>(*result.dispersion);
    plot.lapse_max = model.lapse_max;
    plot.curve = plotted_curve(model, result.guess, result.lapse, result.intercept,
                               result.slope, table);
    // The exact fit's curve is its function in double, through its link.
    set_result_probabilities(model, result, plot.curve);
    const bool summarised = status == AnalysisStatus::complete && !result.replicates.empty();
    if (summarised) {
      plot.band = bootstrap_band(plot.curve, model, result.guess, result.replicates,
                                 result.fit == FitMethod::ml ? exact_model_of(model).link : nullptr);
      plot.band_replicates = static_cast<int>(result.replicates.size());
      plot.gradient_interval95 =
          bounds95(bca ? result.gradient_method_bounds : result.summary.gradient_bounds);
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
      if (summarised) {
        mark.interval95 =
            bounds95(bca ? estimate.threshold_method_bounds : estimate.threshold_bounds);
      }
      plot.thresholds.push_back(mark);
    }
  }
  add_cautions(plot, data, result, status);
  return plot;
}

PlotData overlay_of(const std::string& name, const std::string& column,
                    const std::vector<std::string>& labels,
                    const std::vector<PlotData>& conditions, bool bands) {
  PlotData plot;
  plot.name = name;
  plot.status = row_status_name(RowStatus::ok);
  plot.overlay_column = column;
  if (!conditions.empty()) {
    const PlotData& first = conditions.front();
    plot.file = first.file;
    plot.x_label = first.x_label;
    plot.y_label = first.y_label;
    plot.x_scale = first.x_scale;
    plot.guess = first.guess;
    plot.sigmoid = first.sigmoid;
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    const PlotData& condition = conditions[i];
    OverlaySeries series;
    series.label = i < labels.size() ? labels[i] : condition.name;
    series.levels = condition.levels;
    series.curve = condition.curve;
    series.thresholds = condition.thresholds;
    // A lapse rate fixed at 0 (the plain model's) goes without saying.
    if (condition.lapse && (condition.lapse_estimated || *condition.lapse != 0.0f)) {
      series.lapse = lapse_text(condition);
    }
    if (bands && !condition.band.empty()) {
      series.band = condition.band;
      if (plot.band_replicates == 0) plot.band_replicates = condition.band_replicates;
    }
    const std::string who = column + " " + series.label + ": ";
    if (!condition.message.empty()) plot.cautions.push_back(who + condition.message);
    for (const std::string& caution : condition.cautions) plot.cautions.push_back(who + caution);
    if (plot.status == row_status_name(RowStatus::ok)) plot.status = condition.status;
    plot.overlay.push_back(std::move(series));
  }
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
