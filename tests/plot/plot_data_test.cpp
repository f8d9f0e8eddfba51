// plot_data_test.cpp -- the Wilson intervals, the bootstrap band and the plot data of an
// analysis, and the drawing's outputs as files.
#include "plot/plot_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <cairo-svg.h>
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "input/data_file.h"
#include "model/link.h"
#include "plot/fonts.h"
#include "plot/plot.h"
#include "plot/plot_record.h"
#include "support/level_tables.h"
#include "numeric/normal.h"
#include "probit/psychometric.h"

using namespace quilmera;

namespace {

DataFile example(const std::string& name) {
  return read_data_file((std::string(QUILMERA_EXAMPLES_DIR) + "/" + name).c_str());
}

// The glyphs an SVG draws, in document order: each <use> whose reference starts with
// prefix, as its position followed by the numbers of its symbol's path.
std::vector<std::vector<double>> drawn_glyphs(const std::string& svg, const std::string& prefix) {
  auto attribute = [&](std::size_t from, const std::string& name) {
    const std::size_t start = svg.find(name + "=\"", from) + name.size() + 2;
    return svg.substr(start, svg.find('"', start) - start);
  };
  auto numbers = [](const std::string& text) {
    std::vector<double> values;
    const char* p = text.c_str();
    while (*p != '\0') {
      char* end = nullptr;
      const double v = std::strtod(p, &end);
      if (end == p) {
        ++p;
      } else {
        values.push_back(v);
        p = end;
      }
    }
    return values;
  };
  std::map<std::string, std::vector<double>> outlines;
  for (std::size_t at = svg.find("<symbol"); at != std::string::npos;
       at = svg.find("<symbol", at + 1)) {
    const std::size_t close = svg.find("</symbol>", at);
    const std::size_t path = svg.find("<path", at);
    outlines[attribute(at, "id")] =
        path < close ? numbers(attribute(path, " d")) : std::vector<double>();
  }
  std::vector<std::vector<double>> glyphs;
  for (std::size_t at = svg.find("<use xlink:href=\"#" + prefix); at != std::string::npos;
       at = svg.find("<use xlink:href=\"#" + prefix, at + 1)) {
    std::vector<double> glyph = {std::strtod(attribute(at, " x").c_str(), nullptr),
                                 std::strtod(attribute(at, " y").c_str(), nullptr)};
    const std::vector<double>& outline = outlines[attribute(at, "xlink:href").substr(1)];
    glyph.insert(glyph.end(), outline.begin(), outline.end());
    glyphs.push_back(glyph);
  }
  return glyphs;
}

cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

TEST(wilson_interval, agrees_with_the_score_interval_by_hand) {
  // Independent values: the roots of the quadratic (p - k/n)^2 = z^2 p (1 - p) / n, with
  // z = 1.959964, computed with Python's decimal module at 40 digits, rounded to eight.
  struct Case {
    int k, n;
    double lower, upper;
  };
  const Case cases[] = {
      {0, 10, 0.0, 0.27753280},
      {5, 10, 0.23659309, 0.76340691},
      {10, 10, 0.72246720, 1.0},
      {2, 40, 0.01382067, 0.16503877},
      {1, 1, 0.20654931, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.k) + "/" + std::to_string(c.n));
    const Bounds b = wilson_interval(c.k, c.n);
    EXPECT_NEAR(b.lower, c.lower, 5e-8);
    EXPECT_NEAR(b.upper, c.upper, 5e-8);
    // The defining equation holds at both bounds inside (0, 1).
    for (double p : {b.lower, b.upper}) {
      if (p <= 0.0 || p >= 1.0) continue;
      const double lhs = (p - static_cast<double>(c.k) / c.n) * (p - static_cast<double>(c.k) / c.n);
      EXPECT_NEAR(lhs, 1.959964 * 1.959964 * p * (1.0 - p) / c.n, 1e-12);
    }
  }
}

// The bucket selection against a full sort: samples spread evenly, clustered with far
// outliers (most values in one bucket), with many ties, constant, tiny, and with an
// infinity (left to nth_element); every pair of ranks of the small ones, the band's ranks
// of the large ones.
TEST(select_ranks, gives_the_elements_a_sort_places_at_both_ranks) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<std::vector<float>> samples;
  for (std::size_t n : {1u, 2u, 3u, 7u, 40u, 1000u, 5000u}) {
    std::vector<float> spread(n), clustered(n), ties(n);
    for (std::size_t i = 0; i < n; ++i) {
      spread[i] = normal(random);
      clustered[i] = i % 97 == 0 ? 1e30f * normal(random) : 1.0f + 1e-6f * normal(random);
      ties[i] = static_cast<float>(static_cast<int>(3.0f * normal(random)));
    }
    samples.insert(samples.end(), {spread, clustered, ties, std::vector<float>(n, -2.5f)});
  }
  samples.push_back({0.5f, std::numeric_limits<float>::infinity(), -1.0f, 0.25f});
  samples.push_back({-0.0f, 0.0f, -0.0f, 1.0f});
  for (const std::vector<float>& sample : samples) {
    std::vector<float> sorted = sample;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sample.size();
    std::vector<std::pair<std::size_t, std::size_t>> ranks;
    if (n <= 40) {
      for (std::size_t lo = 0; lo < n; ++lo) {
        for (std::size_t hi = lo; hi < n; ++hi) ranks.emplace_back(lo, hi);
      }
    } else {
      ranks = {{n / 40, n - n / 40 - 1}, {0, n - 1}, {n / 2, n / 2}};
    }
    for (const auto& [lo, hi] : ranks) {
      std::vector<float> values = sample;
      float lower = NAN;
      float upper = NAN;
      select_ranks(values, lo, hi, lower, upper);
      ASSERT_EQ(lower, sorted[lo]) << "n " << n << " rank " << lo;
      ASSERT_EQ(upper, sorted[hi]) << "n " << n << " rank " << hi;
    }
  }
}

TEST(bootstrap_band, takes_the_truncated_percentile_elements_at_each_point) {
  // 40 replicates with slopes 0.1 .. 4.0 through the same intercept: at x > 0 the fitted
  // probabilities rise with the slope, so the sorted order is the slope order; at x < 0 it
  // reverses. The indices are those of the library's bounds: 1, and 38 rather than 39,
  // since the double 0.975 lies below 0.975 and 0.975 * 40 is just short of 39.
  std::vector<Replicate> replicates;
  for (int i = 40; i >= 1; --i) replicates.push_back({0.0f, 0.1f * i, 0.0f, 0.0f, 0.0f});
  const std::vector<CurvePoint> curve = {{-1.0f, 0.0f}, {0.5f, 0.0f}, {2.0f, 0.0f}};
  const std::vector<BandPoint> band = bootstrap_band(curve, PsychometricModel(), 0.0f, replicates);
  ASSERT_EQ(band.size(), curve.size());
  EXPECT_EQ(band[1].lower, fitted_probability(0.0f, 0.1f * 2, 0.5f));
  EXPECT_EQ(band[1].upper, fitted_probability(0.0f, 0.1f * 39, 0.5f));
  EXPECT_EQ(band[2].lower, fitted_probability(0.0f, 0.1f * 2, 2.0f));
  EXPECT_EQ(band[0].lower, fitted_probability(0.0f, 0.1f * 39, -1.0f));
  EXPECT_EQ(band[0].upper, fitted_probability(0.0f, 0.1f * 2, -1.0f));
  for (const BandPoint& point : band) EXPECT_LE(point.lower, point.upper);
  EXPECT_TRUE(bootstrap_band(curve, PsychometricModel(), 0.0f, {}).empty());

  // Lapse rates that differ between replicates: the probabilities themselves are ranked,
  // and the band is the sorted sample's elements at the same indices.
  std::vector<Replicate> lapsing;
  for (int i = 0; i < 57; ++i) {
    lapsing.push_back({0.05f * (i % 7) - 0.1f, 0.3f + 0.02f * (i % 11), 0.0f, 0.0f,
                       0.001f * (i % 13)});
  }
  const float guess = 0.5f;
  const std::vector<BandPoint> mixed = bootstrap_band(curve, PsychometricModel(), guess, lapsing);
  ASSERT_EQ(mixed.size(), curve.size());
  for (std::size_t k = 0; k < curve.size(); ++k) {
    std::vector<float> values;
    for (const Replicate& r : lapsing) {
      values.push_back(model_probability(guess, r.lapse, r.intercept, r.slope, curve[k].x));
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(mixed[k].lower, values[1]);   // floor(0.025 * 57) = 1
    EXPECT_EQ(mixed[k].upper, values[55]);  // floor(0.975 * 57) = 55
  }

  // The exact fit's replicates: the unclamped normal distribution function in double,
  // guess + (1 - guess - lapse) Phi(z) rounded once, with erfc from the C library, both
  // with one lapse rate and with several; at z = -6 the console's Phi would be clamped.
  const std::vector<CurvePoint> far = {{-6.0f, 0.0f}, {0.7f, 0.0f}};
  for (const std::vector<Replicate>* set : {&replicates, &lapsing}) {
    const std::vector<BandPoint> exact =
        bootstrap_band(far, PsychometricModel(), guess, *set, &normal_link());
    ASSERT_EQ(exact.size(), far.size());
    for (std::size_t k = 0; k < far.size(); ++k) {
      std::vector<float> values;
      for (const Replicate& r : *set) {
        const double z = static_cast<float>(static_cast<double>(r.slope) * far[k].x + r.intercept);
        values.push_back(static_cast<float>(
            guess + ((1.0 - guess) - r.lapse) * 0.5 * std::erfc(-z / std::sqrt(2.0))));
      }
      std::sort(values.begin(), values.end());
      // The indices of the library's bounds (38 of 40, 55 of 57: see above).
      const std::size_t upper = set == &replicates ? 38 : 55;
      EXPECT_EQ(exact[k].lower, values[1]);
      EXPECT_EQ(exact[k].upper, values[upper]);
    }
  }
}

TEST(plot_data_of, carries_the_analysis_and_the_plotted_curve) {
  const DataFile data = example("detection.txt");
  ASSERT_EQ(data.status, ReadStatus::ok);
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.replications = 200;
  options.threads = 1;
  AnalysisResult result;
  const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
  ASSERT_EQ(status, AnalysisStatus::complete);
  const PlotData plot = plot_data_of("detection", "examples/detection.txt", data, options.model,
                                     status, result);
  EXPECT_EQ(plot.status, "ok");
  EXPECT_TRUE(plot.message.empty());
  ASSERT_EQ(plot.levels.size(), static_cast<std::size_t>(data.table.count));
  EXPECT_EQ(plot.levels[0].proportion, 2.0 / 40.0);
  EXPECT_EQ(plot.distinct_levels, data.table.count);
  ASSERT_EQ(plot.curve.size(), static_cast<std::size_t>(plotted_curve_size));
  for (const CurvePoint& point : plot.curve) {
    // The plain model's probabilities, bit for bit.
    EXPECT_EQ(point.p, fitted_probability(result.intercept, result.slope, point.x));
  }
  EXPECT_EQ(plot.band.size(), plot.curve.size());
  ASSERT_TRUE(plot.lapse.has_value());
  EXPECT_EQ(*plot.lapse, 0.0f);
  EXPECT_FALSE(plot.lapse_estimated);
  EXPECT_FALSE(plot.deviance_p_mc.has_value());
  EXPECT_EQ(plot.band_replicates, 200);
  ASSERT_EQ(plot.thresholds.size(), 1u);
  EXPECT_EQ(plot.thresholds[0].criterion, data.criterion);
  EXPECT_EQ(plot.thresholds[0].threshold, result.threshold);
  ASSERT_TRUE(plot.thresholds[0].interval95.has_value());
  EXPECT_EQ(plot.thresholds[0].interval95->lower, result.summary.threshold_bounds.lower95);
  EXPECT_EQ(plot.thresholds[0].interval95->upper, result.summary.threshold_bounds.upper95);
  ASSERT_TRUE(plot.gradient_interval95.has_value());
  EXPECT_EQ(plot.gradient_interval95->upper, result.summary.gradient_bounds.upper95);
  ASSERT_TRUE(plot.deviance_p.has_value());
  EXPECT_EQ(*plot.deviance_p, *result.goodness_of_fit.deviance_p);
  EXPECT_TRUE(plot.cautions.empty());
}

// With BCa bounds the plot shows them and names the method; an undefined bound leaves its
// interval out rather than drawing a NaN.
TEST(plot_data_of, shows_the_bca_intervals_and_leaves_out_an_undefined_one) {
  const DataFile data = example("detection.txt");
  ASSERT_EQ(data.status, ReadStatus::ok);
  AnalysisOptions options;
  options.replications = 200;
  options.threads = 1;
  options.interval = IntervalMethod::bca;
  AnalysisResult result;
  const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
  ASSERT_EQ(status, AnalysisStatus::complete);
  PlotData plot = plot_data_of("detection", "d", data, options.model, status, result,
                               IntervalMethod::bca);
  EXPECT_EQ(plot.interval, "bca");
  ASSERT_TRUE(plot.thresholds[0].interval95.has_value());
  EXPECT_EQ(plot.thresholds[0].interval95->lower,
            result.criteria[0].threshold_method_bounds.lower95);
  ASSERT_TRUE(plot.gradient_interval95.has_value());
  EXPECT_EQ(plot.gradient_interval95->upper, result.gradient_method_bounds.upper95);
  EXPECT_NE(plot.gradient_interval95->upper, result.summary.gradient_bounds.upper95);
  EXPECT_EQ(plot_data_of("detection", "d", data, options.model, status, result).interval,
            "percentile");
  result.gradient_method_bounds.lower95 = std::numeric_limits<float>::quiet_NaN();
  plot = plot_data_of("detection", "d", data, options.model, status, result, IntervalMethod::bca);
  EXPECT_FALSE(plot.gradient_interval95.has_value());
  EXPECT_TRUE(plot.thresholds[0].interval95.has_value());
}

// With overdispersion the plot carries the fitted dispersion (its caption's last line) and
// its record keeps it; without, none.
TEST(plot_data_of, carries_the_dispersion_of_beta_binomial_counts) {
  DataFile data = example("detection.txt");
  ASSERT_EQ(data.status, ReadStatus::ok);
  data.table = table_of({1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
                        {1, 9, 6, 22, 16, 34, 29, 40});
  AnalysisOptions options;
  options.replications = 100;
  options.threads = 1;
  options.overdispersion = true;
  AnalysisResult result;
  const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
  ASSERT_EQ(status, AnalysisStatus::complete);
  ASSERT_TRUE(result.dispersion.has_value());
  const PlotData plot = plot_data_of("scattered", "s", data, options.model, status, result);
  ASSERT_TRUE(plot.dispersion.has_value());
  EXPECT_EQ(*plot.dispersion, static_cast<float>(*result.dispersion));
  PlotData back;
  std::string error;
  ASSERT_TRUE(read_plot_record(plot_record(plot), back, error)) << error;
  ASSERT_TRUE(back.dispersion.has_value());
  EXPECT_EQ(*back.dispersion, *plot.dispersion);
  AnalysisResult binomial;
  options.overdispersion = false;
  ASSERT_EQ(analyse(data.table, data.criterion, options, binomial), AnalysisStatus::complete);
  EXPECT_FALSE(plot_data_of("scattered", "s", data, options.model, status, binomial)
                   .dispersion.has_value());
}

TEST(plot_data_of, a_model_on_a_log_axis_plots_its_curve_on_the_stimulus_scale) {
  const DataFile data = example("two_afc.txt");
  ASSERT_EQ(data.status, ReadStatus::ok);
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.replications = 100;
  options.threads = 1;
  options.model.guess = guess_of_alternatives(2);
  options.model.lapse_free = true;
  options.model.lapse_max = 0.06f;
  options.model.log_axis = true;
  options.criteria = {0.75f, 0.9f};
  AnalysisResult result;
  const AnalysisStatus status = analyse(data.table, 0.75f, options, result);
  ASSERT_EQ(status, AnalysisStatus::complete);
  const PlotData plot =
      plot_data_of("two_afc", "two_afc.txt", data, options.model, status, result);
  EXPECT_EQ(plot.x_scale, AxisScale::logarithmic);
  const std::vector<CurvePoint>& curve = plot.curve;
  ASSERT_EQ(curve.size(), static_cast<std::size_t>(plotted_curve_size));
  // Stimulus-scale abscissas over at least the levels, rising; each ordinate the model's
  // probability at log10 of its abscissa, between the asymptotes.
  EXPECT_LE(curve.front().x, data.table.level[0]);
  EXPECT_GE(curve.back().x, data.table.level[data.table.count - 1]);
  for (std::size_t i = 0; i < curve.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(curve[i].x, 0.0f);
    if (i > 0) {
      EXPECT_GT(curve[i].x, curve[i - 1].x);
    }
    const float t = static_cast<float>(std::log10(static_cast<double>(curve[i].x)));
    EXPECT_EQ(curve[i].p,
              model_probability(result.guess, result.lapse, result.intercept, result.slope, t));
    EXPECT_GE(curve[i].p, 0.5f);
    EXPECT_LE(curve[i].p, 1.0f - result.lapse);
  }
  // Equal steps of log10 x: the ratio of neighbouring abscissas is nearly constant.
  const double ratio = static_cast<double>(curve[1].x) / curve[0].x;
  EXPECT_NEAR(static_cast<double>(curve[30].x) / curve[29].x, ratio, 1e-4 * ratio);
  // Every criterion's threshold, on the stimulus scale, with its interval.
  ASSERT_EQ(plot.thresholds.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(plot.thresholds[i].criterion, result.criteria[i].criterion);
    EXPECT_EQ(plot.thresholds[i].threshold, result.criteria[i].threshold);
    ASSERT_TRUE(plot.thresholds[i].interval95.has_value());
    EXPECT_EQ(plot.thresholds[i].interval95->lower, result.criteria[i].threshold_bounds.lower95);
  }
  EXPECT_LT(plot.thresholds[0].threshold, plot.thresholds[1].threshold);
  EXPECT_EQ(plot.band.size(), curve.size());
  EXPECT_EQ(plot.guess, options.model.guess);
  EXPECT_TRUE(plot.lapse_estimated);
  EXPECT_EQ(*plot.lapse, result.lapse);
  EXPECT_EQ(lapse_text(plot).find("estimated within [0, 0.06]") != std::string::npos, true)
      << lapse_text(plot);

  // For the plain model the model's curve is the curve file's, bit for bit.
  const DataFile detection = example("detection.txt");
  AnalysisResult plain;
  AnalysisOptions fit_only;
  fit_only.fit = FitMethod::compatible;
  fit_only.replications = 0;
  ASSERT_EQ(analyse(detection.table, detection.criterion, fit_only, plain),
            AnalysisStatus::complete);
  const std::vector<CurvePoint> a = model_curve_points(PsychometricModel(), 0.0f, 0.0f,
                                                       plain.intercept, plain.slope,
                                                       detection.table);
  const std::vector<CurvePoint> b =
      fitted_curve_points(plain.intercept, plain.slope, detection.table);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x);
    EXPECT_EQ(a[i].p, b[i].p);
  }
}

TEST(plot_data_of, a_degenerate_set_is_cautioned_and_no_line_has_no_curve) {
  const DataFile caution = example("caution.txt");
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.replications = 0;
  AnalysisResult result;
  AnalysisStatus status = analyse(caution.table, caution.criterion, options, result);
  PlotData plot = plot_data_of("caution", "caution.txt", caution, options.model, status, result);
  EXPECT_NE(std::find(plot.cautions.begin(), plot.cautions.end(),
                      "Caution: possibly degenerate data set"),
            plot.cautions.end());
  EXPECT_TRUE(plot.band.empty());  // no replicates
  ASSERT_EQ(plot.thresholds.size(), 1u);
  EXPECT_FALSE(plot.thresholds[0].interval95.has_value());

  DataFile flat = caution;
  for (int i = 0; i < flat.table.count; ++i) flat.table.positive[i] = flat.table.trials[i] / 2;
  AnalysisResult none;
  status = analyse(flat.table, flat.criterion, options, none);
  ASSERT_EQ(status, AnalysisStatus::no_line);
  plot = plot_data_of("flat", "flat.txt", flat, options.model, status, none);
  EXPECT_EQ(plot.status, "no_line");
  EXPECT_EQ(plot.message, analysis_status_message(AnalysisStatus::no_line));
  EXPECT_TRUE(plot.curve.empty());
  EXPECT_TRUE(plot.thresholds.empty());
  EXPECT_EQ(plot.levels.size(), static_cast<std::size_t>(flat.table.count));
}

TEST(render_plot, writes_each_format_and_labels_the_svg) {
  const DataFile data = example("two_afc.txt");
  AnalysisOptions options;
  options.fit = FitMethod::compatible;
  options.replications = 100;
  options.threads = 1;
  AnalysisResult result;
  const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
  const PlotData plot = plot_data_of("two_afc", "two_afc.txt", data, options.model, status, result);
  std::string svg, png, pdf, again, error;
  ASSERT_TRUE(render_plot(plot, PlotFormat::svg, svg, error)) << error;
  ASSERT_TRUE(render_plot(plot, PlotFormat::png, png, error)) << error;
  ASSERT_TRUE(render_plot(plot, PlotFormat::pdf, pdf, error)) << error;
  // Drawing other plots in between changes no byte of an SVG.
  ASSERT_TRUE(render_plot(plot, PlotFormat::svg, again, error)) << error;
  EXPECT_EQ(svg, again);
  EXPECT_EQ(svg.find("<svg data-x-axis=\"linear "), svg.find("<svg"));
  EXPECT_NE(svg.find("<path id=\"curve\""), std::string::npos);
  EXPECT_NE(svg.find("<path id=\"band\""), std::string::npos);
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
  const PlotSize size = plot_size(plot);
  EXPECT_EQ(size.width, 252.0);
  EXPECT_GT(size.height, 200.0);
}

TEST(display_text, escapes_controls_and_replaces_invalid_utf8) {
  EXPECT_EQ(display_text("a\tb"), "a\\tb");
  EXPECT_EQ(display_text("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(display_text("x\xFFy"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(display_text("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // a cut sequence
  EXPECT_EQ(display_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // A title drawn from such a name leaves cairo in a good state.
  PlotData plot;
  plot.name = "bad \xFF name\n";
  plot.status = "error";
  plot.message = "Failed to open data file \"bad \xFF name\"!";
  std::string svg, error;
  EXPECT_TRUE(render_plot(plot, PlotFormat::svg, svg, error)) << error;
}

// The SVG's text is written from a cache of outlines rather than by cairo: the same glyphs
// at the same places with the same outlines as cairo's own SVG of the same drawing (within
// the thousandth of a point the cache writes), for every kind of text: ticks, the turned
// axis label, caption, bold title and cautions, a log axis.
TEST(render_plot, svg_text_is_cairos_own_glyphs) {
  for (const char* name : {"caution.txt", "two_afc.txt"}) {
    SCOPED_TRACE(name);
    const DataFile data = example(name);
    AnalysisOptions options;
    options.fit = FitMethod::compatible;
    options.replications = 100;
    options.threads = 1;
    options.model.log_axis = std::string(name) == "two_afc.txt";
    AnalysisResult result;
    const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
    const PlotData plot = plot_data_of(name, name, data, options.model, status, result);
    std::string ours, error;
    ASSERT_TRUE(render_plot(plot, PlotFormat::svg, ours, error)) << error;
    std::string cairos;
    const PlotSize size = plot_size(plot);
    cairo_surface_t* surface =
        cairo_svg_surface_create_for_stream(append_to, &cairos, size.width, size.height);
    cairo_t* cr = cairo_create(surface);
    draw_plot(cr, plot);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);

    const std::vector<std::vector<double>> expected = drawn_glyphs(cairos, "glyph");
    const std::vector<std::vector<double>> actual = drawn_glyphs(ours, "text");
    EXPECT_GT(expected.size(), 200u);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t g = 0; g < expected.size(); ++g) {
      ASSERT_EQ(actual[g].size(), expected[g].size()) << "glyph " << g;
      for (std::size_t k = 0; k < expected[g].size(); ++k) {
        ASSERT_NEAR(actual[g][k], expected[g][k], 6e-4) << "glyph " << g << " number " << k;
      }
    }
  }
}

// The curve must cover the data: from the lowest level to the highest, whatever the fit,
// and beyond them only as far as the fit's 1% to 99% stretch reaches, and never more than
// curve_margin of the levels' span. Cases: a steep fit whose 1%-99% stretch lies inside
// the levels (the curve ends at the data), detection.txt and a shallow fit whose stretch
// is wider (clipped at the margin), a yes/no fit of 4AFC data on a log axis (whose 1%
// point lies far below the levels), and a falling fit.
TEST(plotted_curve, covers_the_levels_and_stops_at_the_margin) {
  struct Case {
    const char* file;
    bool log_axis;
    bool reverse;  // responses turned round: a falling fit
    bool clipped_below, clipped_above;  // expected to end at the margin
  };
  const Case cases[] = {
      {nullptr, false, false, false, false},
      {"examples/detection.txt", false, false, true, true},
      {"tests/plot/data/shallow_yes_no.txt", false, false, true, true},
      {"tests/plot/data/afc4_contrast.txt", true, false, true, true},
      {"examples/detection.txt", false, true, true, true},
      {nullptr, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file ? c.file : "steep") + (c.reverse ? " reversed" : ""));
    DataFile data;
    if (c.file) {
      data = read_data_file((std::string(QUILMERA_SOURCE_DIR) + "/" + c.file).c_str());
    } else {
      // Levels 1 to 10, the responses climbing within a few of them.
      data.status = ReadStatus::ok;
      data.criterion = 0.5f;
      data.table.resize(10);
      const int positive[] = {0, 0, 1, 3, 10, 17, 19, 20, 20, 20};
      for (int i = 0; i < 10; ++i) {
        data.table.level[i] = static_cast<float>(i + 1);
        data.table.trials[i] = 20;
        data.table.positive[i] = positive[i];
      }
    }
    ASSERT_EQ(data.status, ReadStatus::ok);
    if (c.reverse) {
      for (int i = 0; i < data.table.count; ++i) {
        data.table.positive[i] = data.table.trials[i] - data.table.positive[i];
      }
    }
    AnalysisOptions options;
    options.fit = FitMethod::compatible;
    options.replications = 0;
    options.model.log_axis = c.log_axis;
    AnalysisResult result;
    ASSERT_EQ(analyse(data.table, data.criterion, options, result), AnalysisStatus::complete);
    const PlotData plot = plot_data_of("x", "x", data, options.model, AnalysisStatus::complete,
                                       result);
    auto t = [&](double x) { return c.log_axis ? std::log10(x) : x; };
    double lowest = INFINITY, highest = -INFINITY;
    for (int i = 0; i < data.table.count; ++i) {
      lowest = std::min(lowest, t(data.table.level[i]));
      highest = std::max(highest, t(data.table.level[i]));
    }
    const double margin = curve_margin * (highest - lowest);
    ASSERT_FALSE(plot.curve.empty());
    const double from = t(plot.curve.front().x);
    const double to = t(plot.curve.back().x);
    const double slack = 1e-5 * (highest - lowest);
    EXPECT_LE(from, lowest + slack);
    EXPECT_GE(to, highest - slack);
    EXPECT_GE(from, lowest - margin - slack);
    EXPECT_LE(to, highest + margin + slack);
    // Where it is not clipped, the curve ends at the data or at the 1% or 99% point.
    const double z_low = (normal_quantile(0.01f) - static_cast<double>(result.intercept)) / result.slope;
    const double z_high = (normal_quantile(0.99f) - static_cast<double>(result.intercept)) / result.slope;
    const double stretch_low = std::min(z_low, z_high);
    const double stretch_high = std::max(z_low, z_high);
    EXPECT_EQ(stretch_low < lowest - margin, c.clipped_below);
    EXPECT_EQ(stretch_high > highest + margin, c.clipped_above);
    EXPECT_NEAR(from, std::min(lowest, std::max(stretch_low, lowest - margin)), 1e-4);
    EXPECT_NEAR(to, std::max(highest, std::min(stretch_high, highest + margin)), 1e-4);
    for (const CurvePoint& point : plot.curve) {
      EXPECT_EQ(point.p, model_probability(result.guess, result.lapse, result.intercept,
                                           result.slope, axis_value(options.model, point.x)));
    }
  }
}

// Many levels of a few trials each (a staircase) are shown as bins of consecutive levels
// with their pooled counts; up to max_plotted_levels distinct levels each is a point,
// equal levels pooled and in ascending order.
TEST(plotted_levels, pools_many_levels_into_bins_of_consecutive_levels) {
  const DataFile staircase =
      read_data_file((std::string(QUILMERA_SOURCE_DIR) + "/tests/plot/data/staircase.txt").c_str());
  ASSERT_EQ(staircase.status, ReadStatus::ok);
  ASSERT_GT(staircase.table.count, 200);
  for (bool log_axis : {false, true}) {
    SCOPED_TRACE(log_axis ? "log axis" : "linear axis");
    const LevelTable& table = staircase.table;
    const std::vector<PlotLevel> bins = plotted_levels(table, log_axis);
    ASSERT_EQ(bins.size(), static_cast<std::size_t>(plotted_bins));
    // Every level in exactly one bin, the bins in order, each x inside its levels' span.
    std::vector<float> sorted(table.level.begin(), table.level.begin() + table.count);
    std::sort(sorted.begin(), sorted.end());
    std::size_t next = 0;
    int all_trials = 0;
    for (int i = 0; i < table.count; ++i) all_trials += table.trials[i];
    for (const PlotLevel& bin : bins) {
      ASSERT_GE(bin.pooled, 1);
      const float first = sorted[next];
      const float last = sorted[next + static_cast<std::size_t>(bin.pooled) - 1];
      next += static_cast<std::size_t>(bin.pooled);
      int trials = 0, positive = 0;
      for (int i = 0; i < table.count; ++i) {
        if (table.level[i] >= first && table.level[i] <= last) {
          trials += table.trials[i];
          positive += table.positive[i];
        }
      }
      EXPECT_EQ(bin.trials, trials);
      EXPECT_EQ(bin.positive, positive);
      EXPECT_GE(bin.x, first);
      EXPECT_LE(bin.x, last);
      EXPECT_EQ(bin.proportion, static_cast<double>(positive) / trials);
      const Bounds w = wilson_interval(positive, trials);
      EXPECT_EQ(bin.interval.lower, w.lower);
      // About equal shares of the trials: no bin holds more than twice its share.
      EXPECT_LE(bin.trials, 2 * all_trials / plotted_bins + 3);
    }
    EXPECT_EQ(next, sorted.size());
  }
  // Few levels, one repeated: each distinct level a point, ascending, equal ones pooled.
  LevelTable few;
  few.resize(4);
  const float levels[] = {3.0f, 1.0f, 3.0f, 2.0f};
  const int trials[] = {10, 20, 30, 40};
  const int positive[] = {5, 2, 27, 20};
  for (int i = 0; i < 4; ++i) {
    few.level[i] = levels[i];
    few.trials[i] = trials[i];
    few.positive[i] = positive[i];
  }
  const std::vector<PlotLevel> points = plotted_levels(few, false);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].x, 1.0f);
  EXPECT_EQ(points[1].x, 2.0f);
  EXPECT_EQ(points[2].x, 3.0f);
  EXPECT_EQ(points[2].trials, 40);
  EXPECT_EQ(points[2].positive, 32);
  EXPECT_EQ(points[2].pooled, 1);
}

// The caution on the fit follows the Monte-Carlo p-value when --gof gave one: a deviance
// whose chi-squared p is above 0.05 while its Monte-Carlo p is below is cautioned, and the
// other way round is not.
TEST(plot_data_of, the_fit_caution_follows_the_monte_carlo_p_value) {
  const DataFile data = example("detection.txt");
  AnalysisOptions options;
  options.replications = 200;
  options.threads = 1;
  options.monte_carlo_gof = true;
  AnalysisResult result;
  const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
  ASSERT_EQ(status, AnalysisStatus::complete);
  ASSERT_TRUE(result.goodness_of_fit.deviance_p_mc.has_value());
  const PlotData plot = plot_data_of("d", "d", data, options.model, status, result);
  ASSERT_TRUE(plot.deviance_p_mc.has_value());
  EXPECT_EQ(*plot.deviance_p_mc, *result.goodness_of_fit.deviance_p_mc);
  EXPECT_EQ(plot.gof_samples, result.goodness_of_fit.samples);
  struct Case {
    double p, p_mc;
    bool cautioned;
  };
  const Case cases[] = {{0.0581, 0.0399, true}, {0.0399, 0.0581, false}, {0.2, 0.3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    AnalysisResult changed = result;
    changed.goodness_of_fit.deviance_p = c.p;
    changed.goodness_of_fit.deviance_p_mc = c.p_mc;
    const PlotData shown = plot_data_of("d", "d", data, options.model, status, changed);
    ASSERT_TRUE(deviance_p_for_caution(shown).has_value());
    EXPECT_EQ(*deviance_p_for_caution(shown), c.p_mc);
    bool cautioned = false;
    for (const std::string& caution : shown.cautions) {
      cautioned = cautioned || caution.find("Monte-Carlo p = 0.0399") != std::string::npos;
    }
    EXPECT_EQ(cautioned, c.cautioned);
  }
}

// The x tick labels as drawn never overlap: each label's ink box, measured here with
// cairo from the font's own metrics (DejaVu Sans 7 pt, unhinted, as the plot draws
// them), lies clear of its neighbours' and inside the figure, and each shows its tick's
// value (times the axis's power of ten where the labels were shortened). Cases: the 4AFC
// contrasts from 0.05 to 0.2 on a log axis, narrower and wider log ranges, many decades,
// and linear axes with long labels (0.000100 to 0.000110 written 100 to 110, x10^-6).
TEST(x_tick_labels, never_overlap_by_the_fonts_metrics) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_font_options_t* font_options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(font_options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(font_options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, font_options);
  cairo_font_options_destroy(font_options);
  // The face the plot draws with (cairo's toy face only where the font files are missing,
  // as in the plot).
  if (cairo_font_face_t* face = plot_font_face(false)) {
    cairo_set_font_face(cr, face);
  } else {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
  }
  cairo_set_font_size(cr, 7.0);
  struct Case {
    double low, high;
    AxisScale scale;
  };
  const Case cases[] = {
      {0.05, 0.2, AxisScale::logarithmic},    {0.06, 0.1, AxisScale::logarithmic},
      {0.051, 0.099, AxisScale::logarithmic}, {0.0123, 0.456, AxisScale::logarithmic},
      {1e-6, 1e6, AxisScale::logarithmic},    {0.3, 170.0, AxisScale::logarithmic},
      {1234567.0, 1234599.0, AxisScale::linear}, {0.000101, 0.000109, AxisScale::linear},
      {-12345.0, 98765.0, AxisScale::linear}, {0.0001, 0.00011, AxisScale::linear},
  };
  int shortened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
    PlotData plot;
    plot.status = "ok";
    plot.x_scale = c.scale;
    for (int i = 0; i < 8; ++i) {
      PlotLevel level;
      level.x = static_cast<float>(c.scale == AxisScale::logarithmic
                                       ? c.low * std::pow(c.high / c.low, i / 7.0)
                                       : c.low + (c.high - c.low) * i / 7.0);
      level.trials = 10;
      level.positive = i;
      level.proportion = i / 10.0;
      level.interval = wilson_interval(i, 10);
      plot.levels.push_back(level);
    }
    const std::vector<TickLabelPlace> places = x_tick_labels(plot);
    ASSERT_GE(places.size(), 2u);
    double previous_right = -INFINITY;
    for (const TickLabelPlace& place : places) {
      SCOPED_TRACE(place.text);
      cairo_text_extents_t extents;
      cairo_text_extents(cr, place.text.c_str(), &extents);
      // Drawn from x - advance / 2; the ink from there plus the bearing.
      const double left = place.x - extents.x_advance / 2.0 + extents.x_bearing;
      const double right = left + extents.width;
      EXPECT_GT(left, previous_right + 1.0);
      EXPECT_GE(left, 0.0);
      EXPECT_LE(right, plot_size(plot).width);
      previous_right = right;
      // The value the label shows: a number (times 10^label_exponent), or a power of ten
      // in superscript digits.
      if (place.text.size() > 2 && place.text.compare(0, 2, "10") == 0 &&
          static_cast<unsigned char>(place.text[2]) >= 0x80) {
        EXPECT_NEAR(std::log10(place.value), std::round(std::log10(place.value)), 1e-12);
        EXPECT_EQ(place.text,
                  power_of_ten_text(static_cast<int>(std::lround(std::log10(place.value)))));
      } else {
        EXPECT_NEAR(std::stod(place.text) * std::pow(10.0, place.label_exponent), place.value,
                    1e-9 * std::fabs(place.value));
      }
    }
    shortened += places.front().label_exponent != 0 ? 1 : 0;
  }
  EXPECT_GE(shortened, 1);  // the case of 0.0001 to 0.00011 at least
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// An overlay carries each condition's points, curve and thresholds under its label, and
// each condition's message and cautions prefixed with it; the figure draws one curve per
// condition (ids curve-1, curve-2, ...) in the palette's colours, and no band.
TEST(overlay_of, gathers_the_conditions_and_draws_each_in_its_colour) {
  std::vector<PlotData> conditions;
  for (const char* name : {"detection.txt", "two_afc.txt"}) {
    const DataFile data = example(name);
    AnalysisOptions options;
    options.replications = 50;
    options.threads = 1;
    AnalysisResult result;
    const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
    conditions.push_back(plot_data_of(name, name, data, options.model, status, result));
  }
  conditions[1].cautions.push_back("Caution: something");
  PlotData failed = plot_data_of_error("gone", "gone.txt", "Failed to open data file!");
  conditions.push_back(failed);
  const PlotData plot = overlay_of("observer ab", "condition", {"near", "far", "gone"}, conditions);
  ASSERT_EQ(plot.overlay.size(), 3u);
  EXPECT_EQ(plot.overlay_column, "condition");
  EXPECT_EQ(plot.overlay[1].label, "far");
  EXPECT_EQ(plot.overlay[0].levels.size(), conditions[0].levels.size());
  EXPECT_EQ(plot.overlay[1].curve.size(), conditions[1].curve.size());
  EXPECT_EQ(plot.overlay[0].thresholds.size(), 1u);
  EXPECT_TRUE(plot.curve.empty() && plot.band.empty() && plot.levels.empty());
  EXPECT_EQ(plot.cautions, (std::vector<std::string>{"condition far: Caution: something",
                                                     "condition gone: Failed to open data file!"}));
  EXPECT_EQ(plot.status, "error");
  std::string svg, error;
  ASSERT_TRUE(render_plot(plot, PlotFormat::svg, svg, error)) << error;
  for (std::size_t k = 0; k < 2; ++k) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06x", overlay_colours[k]);
    const std::size_t at = svg.find("<path id=\"curve-" + std::to_string(k + 1) + "\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(svg.find(std::string("stroke=\"") + colour + "\"", at),
              svg.find("stroke=", at)) << k;
  }
  EXPECT_EQ(svg.find("id=\"curve-3\""), std::string::npos);  // the failed condition has none
  EXPECT_EQ(svg.find("id=\"band\""), std::string::npos);
  // The x axis holds both conditions' levels: detection's 1 to 8 and two_afc's 0.5 to 3.5.
  const std::size_t axis = svg.find("data-x-axis=\"linear ");
  ASSERT_NE(axis, std::string::npos);
  const double low = std::strtod(svg.c_str() + axis + 20, nullptr);
  EXPECT_LT(low, 0.5);
  // The page figure's caption gives each condition's threshold under its name.
  PageFigure figure;
  std::map<std::string, std::string> symbols;
  ASSERT_TRUE(render_page_figure(plot, figure, symbols, error)) << error;
  std::size_t series_lines = 0;
  for (const CaptionText& line : figure.caption) {
    series_lines += line.text.rfind("condition near: threshold", 0) == 0 ||
                    line.text.rfind("condition far: threshold", 0) == 0;
  }
  EXPECT_EQ(series_lines, 2u);
  EXPECT_GT(figure.svg.size(), 1000u);
}

// Several sigmoids of one 2AFC data set with a free lapse rate: each series keeps its
// band (with bands) and its lapse rate, which the caption gives under its name beside the
// guess rate; without bands (the conditions of an overlay) none is kept, and a lapse rate
// fixed at 0 is not named.
TEST(overlay_of, keeps_each_sigmoids_band_and_lapse_rate) {
  const DataFile data = example("two_afc.txt");
  std::vector<PlotData> sigmoids;
  for (const char* name : {"normal", "logistic"}) {
    AnalysisOptions options;
    options.replications = 100;
    options.threads = 1;
    options.model.guess = 0.5f;
    options.model.lapse_free = true;
    options.model.lapse_max = 0.06f;
    options.model.link = find_link(name);
    ASSERT_NE(options.model.link, nullptr) << name;
    AnalysisResult result;
    const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
    ASSERT_EQ(status, AnalysisStatus::complete) << name;
    sigmoids.push_back(plot_data_of("two_afc", "two_afc.txt", data, options.model, status, result));
    ASSERT_FALSE(sigmoids.back().band.empty());
  }
  const PlotData plot = overlay_of("two_afc", "sigmoid", {"normal", "logistic"}, sigmoids, true);
  ASSERT_EQ(plot.overlay.size(), 2u);
  EXPECT_EQ(plot.band_replicates, sigmoids[0].band_replicates);
  std::size_t lapse_lines = 0;
  bool guess_line = false;
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(plot.overlay[k].band.size(), sigmoids[k].band.size());
    EXPECT_EQ(plot.overlay[k].lapse, lapse_text(sigmoids[k]));
    EXPECT_NE(plot.overlay[k].lapse.find("estimated within [0, 0.06]"), std::string::npos);
  }
  for (const CaptionText& line : caption_texts(plot)) {
    guess_line = guess_line || line.text == "Guess rate 0.5 (fixed)";
    lapse_lines += line.text.rfind("sigmoid normal: lapse rate ", 0) == 0 ||
                   line.text.rfind("sigmoid logistic: lapse rate ", 0) == 0;
  }
  EXPECT_TRUE(guess_line);
  EXPECT_EQ(lapse_lines, 2u);
  PlotData plain = sigmoids[1];
  plain.lapse = 0.0f;
  plain.lapse_estimated = false;
  const PlotData conditions = overlay_of("two_afc", "condition", {"a", "b"}, {sigmoids[0], plain});
  EXPECT_TRUE(conditions.overlay[0].band.empty() && conditions.overlay[1].band.empty());
  EXPECT_FALSE(conditions.overlay[0].lapse.empty());
  EXPECT_TRUE(conditions.overlay[1].lapse.empty());  // fixed at 0: not worth a line
}

// The caption names the sigmoid when it is not the cumulative normal, and only then.
TEST(plot_data_of, names_a_sigmoid_other_than_the_normal) {
  const DataFile data = example("detection.txt");
  for (const char* name : {"normal", "logistic", "weibull"}) {
    SCOPED_TRACE(name);
    AnalysisOptions options;
    options.replications = 0;
    options.model.link = find_link(name);
    ASSERT_NE(options.model.link, nullptr);
    AnalysisResult result;
    const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
    ASSERT_EQ(status, AnalysisStatus::complete);
    const PlotData plot = plot_data_of("d", "d", data, options.model, status, result);
    const bool normal = std::string(name) == "normal";
    EXPECT_EQ(plot.sigmoid, normal ? "" : name);
    bool named = false;
    for (const CaptionText& line : caption_texts(plot)) {
      named = named || line.text.find(std::string("sigmoid: ") + name) != std::string::npos;
    }
    EXPECT_EQ(named, !normal);
  }
}
