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
#include "plot/plot.h"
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
}

TEST(plot_data_of, carries_the_analysis_and_the_curve_file_points) {
  const DataFile data = example("detection.txt");
  ASSERT_EQ(data.status, ReadStatus::ok);
  AnalysisOptions options;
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
  const std::vector<CurvePoint> file = fitted_curve_points(result.intercept, result.slope, data.table);
  ASSERT_EQ(plot.curve.size(), file.size());
  for (std::size_t i = 0; i < file.size(); ++i) {
    EXPECT_EQ(plot.curve[i].x, file[i].x);
    EXPECT_EQ(plot.curve[i].p, file[i].p);  // the plain model's probabilities, bit for bit
  }
  EXPECT_EQ(plot.band.size(), file.size());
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

TEST(plot_data_of, a_model_on_a_log_axis_plots_its_curve_on_the_stimulus_scale) {
  const DataFile data = example("two_afc.txt");
  ASSERT_EQ(data.status, ReadStatus::ok);
  AnalysisOptions options;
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
  const std::vector<CurvePoint> curve = model_curve_points(
      options.model, result.guess, result.lapse, result.intercept, result.slope, data.table);
  ASSERT_GE(curve.size(), 50u);
  ASSERT_EQ(plot.curve.size(), curve.size());
  // Stimulus-scale abscissas over at least the levels, rising; each ordinate the model's
  // probability at log10 of its abscissa, between the asymptotes.
  EXPECT_LE(curve.front().x, data.table.level[0]);
  EXPECT_GE(curve.back().x, data.table.level[data.table.count - 1]);
  for (std::size_t i = 0; i < curve.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plot.curve[i].x, curve[i].x);
    EXPECT_EQ(plot.curve[i].p, curve[i].p);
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

  // For the plain model the model's curve is the curve file's, bit for bit.
  const DataFile detection = example("detection.txt");
  AnalysisResult plain;
  AnalysisOptions fit_only;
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
