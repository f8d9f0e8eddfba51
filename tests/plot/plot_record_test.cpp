// plot_record_test.cpp -- the plot data kept in an SVG plot file: read back bit for bit,
// so the report's figure drawn from the file is the run's; malformed records refused.
#include "plot/plot_record.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "input/data_file.h"
#include "plot/plot.h"

using namespace quilmera;

namespace {

DataFile example(const std::string& name) {
  return read_data_file((std::string(QUILMERA_EXAMPLES_DIR) + "/" + name).c_str());
}

// The bits of a float or a double, so -0 and 0, and two NaNs, are told apart.
template <typename T>
std::string bits(T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  return std::string(reinterpret_cast<const char*>(bytes), sizeof(T));
}

// The 2AFC example with a free lapse rate, 200 replicates and the Monte-Carlo test: every
// optional field set; then text of every byte, a binned-looking level count and an
// overlay of two conditions (one with a band) added by hand.
PlotData full_plot() {
  const DataFile data = example("two_afc.txt");
  AnalysisOptions options;
  options.replications = 200;
  options.threads = 1;
  options.monte_carlo_gof = true;
  options.model.guess = 0.5f;
  options.model.lapse_free = true;
  options.model.lapse_max = 0.06f;
  AnalysisResult result;
  const AnalysisStatus status = analyse(data.table, data.criterion, options, result);
  EXPECT_EQ(status, AnalysisStatus::complete);
  PlotData plot = plot_data_of("two afc", "two_afc.txt", data, options.model, status, result);
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  plot.name = "a<&\"' " + every_byte;
  plot.group = {"ann", "", every_byte};
  plot.message = "%41 is not an escape here";
  plot.x_label = "Contrast (%)";
  plot.y_label = "Proportion \xE2\x80\x9C" "correct\xE2\x80\x9D";
  plot.x_scale = AxisScale::logarithmic;
  plot.distinct_levels = 41;
  plot.sigmoid = "weibull";
  plot.interval = "bca";
  plot.cautions = {"first", "", "third\nline"};
  plot.thresholds.push_back({0.9f, -0.0f, std::nullopt});
  plot.deviance = std::numeric_limits<double>::infinity();
  plot.overlay_column = "sigmoid";
  OverlaySeries series;
  series.label = "normal";
  series.levels = plot.levels;
  series.curve = plot.curve;
  series.band = plot.band;
  series.thresholds = plot.thresholds;
  series.lapse = "lapse rate 0.01, estimated within [0, 0.06]";
  plot.overlay.push_back(series);
  series.label = "logistic";
  series.band.clear();
  series.thresholds.clear();
  plot.overlay.push_back(series);
  return plot;
}

void expect_same_levels(const std::vector<PlotLevel>& a, const std::vector<PlotLevel>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(bits(a[i].x), bits(b[i].x));
    EXPECT_EQ(a[i].trials, b[i].trials);
    EXPECT_EQ(a[i].positive, b[i].positive);
    EXPECT_EQ(bits(a[i].proportion), bits(b[i].proportion));
    EXPECT_EQ(bits(a[i].interval.lower), bits(b[i].interval.lower));
    EXPECT_EQ(bits(a[i].interval.upper), bits(b[i].interval.upper));
    EXPECT_EQ(a[i].pooled, b[i].pooled);
  }
}

void expect_same_curve(const std::vector<CurvePoint>& a, const std::vector<CurvePoint>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(bits(a[i].x), bits(b[i].x));
    EXPECT_EQ(bits(a[i].p), bits(b[i].p));
  }
}

void expect_same_band(const std::vector<BandPoint>& a, const std::vector<BandPoint>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(bits(a[i].x), bits(b[i].x));
    EXPECT_EQ(bits(a[i].lower), bits(b[i].lower));
    EXPECT_EQ(bits(a[i].upper), bits(b[i].upper));
  }
}

void expect_same_bounds(const std::optional<Bounds>& a, const std::optional<Bounds>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) return;
  EXPECT_EQ(bits(a->lower), bits(b->lower));
  EXPECT_EQ(bits(a->upper), bits(b->upper));
}

void expect_same_marks(const std::vector<ThresholdMark>& a, const std::vector<ThresholdMark>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(bits(a[i].criterion), bits(b[i].criterion));
    EXPECT_EQ(bits(a[i].threshold), bits(b[i].threshold));
    expect_same_bounds(a[i].interval95, b[i].interval95);
  }
}

template <typename T>
void expect_same_optional(const std::optional<T>& a, const std::optional<T>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (a) {
    EXPECT_EQ(bits(*a), bits(*b));
  }
}

}  // namespace

TEST(plot_record, gives_back_every_field_bit_for_bit) {
  const PlotData plot = full_plot();
  ASSERT_FALSE(plot.band.empty());
  ASSERT_TRUE(plot.lapse.has_value());
  ASSERT_TRUE(plot.deviance_p_mc.has_value());
  const std::string record = plot_record(plot);
  // Printable ASCII without markup characters: safe inside an XML element as it is.
  for (char c : record) {
    EXPECT_TRUE((c >= 0x20 && c < 0x7F && c != '<' && c != '&' && c != '"' && c != '\'') ||
                c == '\n')
        << static_cast<int>(static_cast<unsigned char>(c));
  }
  PlotData back;
  std::string error;
  ASSERT_TRUE(read_plot_record(record, back, error)) << error;
  EXPECT_EQ(back.name, plot.name);
  EXPECT_EQ(back.group, plot.group);
  EXPECT_EQ(back.file, plot.file);
  EXPECT_EQ(back.status, plot.status);
  EXPECT_EQ(back.message, plot.message);
  EXPECT_EQ(back.x_label, plot.x_label);
  EXPECT_EQ(back.y_label, plot.y_label);
  EXPECT_EQ(back.x_scale, plot.x_scale);
  expect_same_levels(back.levels, plot.levels);
  EXPECT_EQ(back.distinct_levels, plot.distinct_levels);
  EXPECT_EQ(bits(back.guess), bits(plot.guess));
  expect_same_optional(back.lapse, plot.lapse);
  EXPECT_EQ(back.lapse_estimated, plot.lapse_estimated);
  EXPECT_EQ(bits(back.lapse_max), bits(plot.lapse_max));
  EXPECT_EQ(back.sigmoid, plot.sigmoid);
  EXPECT_EQ(back.interval, plot.interval);
  expect_same_curve(back.curve, plot.curve);
  expect_same_band(back.band, plot.band);
  EXPECT_EQ(back.band_replicates, plot.band_replicates);
  expect_same_marks(back.thresholds, plot.thresholds);
  expect_same_optional(back.gradient, plot.gradient);
  expect_same_bounds(back.gradient_interval95, plot.gradient_interval95);
  expect_same_optional(back.deviance, plot.deviance);
  expect_same_optional(back.deviance_p, plot.deviance_p);
  EXPECT_EQ(back.degrees_of_freedom, plot.degrees_of_freedom);
  expect_same_optional(back.deviance_p_mc, plot.deviance_p_mc);
  EXPECT_EQ(back.gof_samples, plot.gof_samples);
  EXPECT_EQ(back.cautions, plot.cautions);
  ASSERT_EQ(back.overlay.size(), plot.overlay.size());
  for (std::size_t i = 0; i < plot.overlay.size(); ++i) {
    EXPECT_EQ(back.overlay[i].label, plot.overlay[i].label);
    expect_same_levels(back.overlay[i].levels, plot.overlay[i].levels);
    expect_same_curve(back.overlay[i].curve, plot.overlay[i].curve);
    expect_same_band(back.overlay[i].band, plot.overlay[i].band);
    expect_same_marks(back.overlay[i].thresholds, plot.overlay[i].thresholds);
    EXPECT_EQ(back.overlay[i].lapse, plot.overlay[i].lapse);
  }
  EXPECT_EQ(back.overlay_column, plot.overlay_column);
}

// What the report subcommand does with a plot file: find the record in the SVG, read it,
// draw the page's figure. The figure must be the one drawn from the plot data themselves.
TEST(plot_record, the_svg_file_keeps_it_and_the_page_figure_drawn_from_it_is_the_runs) {
  PlotData plot = full_plot();
  plot.overlay.clear();  // a plot of one sigmoid, as the run draws it
  plot.x_scale = AxisScale::linear;
  std::string svg;
  std::string error;
  ASSERT_TRUE(render_plot(plot, PlotFormat::svg, svg, error)) << error;
  std::string record;
  ASSERT_TRUE(find_plot_record(svg, record));
  EXPECT_EQ(record, plot_record(plot));
  PlotData back;
  ASSERT_TRUE(read_plot_record(record, back, error)) << error;
  PageFigure original;
  PageFigure rebuilt;
  std::map<std::string, std::string> original_symbols;
  std::map<std::string, std::string> rebuilt_symbols;
  ASSERT_TRUE(render_page_figure(plot, original, original_symbols, error)) << error;
  ASSERT_TRUE(render_page_figure(back, rebuilt, rebuilt_symbols, error)) << error;
  EXPECT_EQ(rebuilt.svg, original.svg);
  EXPECT_EQ(rebuilt_symbols, original_symbols);
  ASSERT_EQ(rebuilt.caption.size(), original.caption.size());
  for (std::size_t i = 0; i < original.caption.size(); ++i) {
    EXPECT_EQ(rebuilt.caption[i].text, original.caption[i].text);
    EXPECT_EQ(rebuilt.caption[i].caution, original.caption[i].caution);
  }
  std::string again;
  ASSERT_TRUE(render_plot(back, PlotFormat::svg, again, error)) << error;
  EXPECT_EQ(again, svg);
  // A file without the element (an earlier version's) has no record.
  const std::size_t open = svg.find("<metadata");
  const std::size_t close = svg.find("</metadata>") + std::strlen("</metadata>");
  EXPECT_FALSE(find_plot_record(svg.substr(0, open) + svg.substr(close), record));
}

TEST(plot_record, a_malformed_record_is_refused_with_its_reason) {
  const std::string good = plot_record(full_plot());
  const std::size_t first_line = good.find('\n');
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"", "not a plot record of this version"},
      {"quilmera-plot-data-0" + good.substr(std::strlen(plot_record_version)),
       "not a plot record of this version"},
      {good.substr(0, good.size() / 2), "malformed plot record"},
      {good + " s", "goes on after its last field"},
      // The name's string token without its "s", an escape cut short, a raw byte.
      {std::string(plot_record_version) + " two%20afc", "a string was expected"},
      {std::string(plot_record_version) + " stwo%2", "malformed %XX escape"},
      {std::string(plot_record_version) + " stwo%2g", "malformed %XX escape"},
      {std::string(plot_record_version) + " stwo\x01", "raw byte"},
      // A list longer than the record could hold.
      {std::string(plot_record_version) + " sname 99999999999 sann", "whole number in range"},
      {std::string(plot_record_version) + " sname -1", "whole number in range"},
  };
  ASSERT_NE(first_line, std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    PlotData plot;
    std::string error;
    EXPECT_FALSE(read_plot_record(c.text, plot, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // Every cut of the record before its last token (a string, which a cut only shortens)
  // is refused.
  const std::size_t last_token = good.find_last_of(" \n", good.size() - 2);
  for (std::size_t cut = 0; cut < last_token; cut += 97) {
    PlotData plot;
    std::string error;
    EXPECT_FALSE(read_plot_record(good.substr(0, cut), plot, error)) << cut;
  }
}

// A record is text from outside (a plot file anyone may have edited): whatever numbers it
// holds -- NaN, infinities, negative or huge counts, bands out of order, a level of zero
// on a log axis -- the figure is drawn, or refused, without a crash or a hang.
TEST(plot_record, any_numbers_a_record_holds_are_drawn_without_a_crash) {
  const double nasty[] = {NAN, INFINITY, -INFINITY, -1.0, 0.0, 1e300, -1e300, 5e-324};
  PlotData base = full_plot();
  for (AxisScale scale : {AxisScale::linear, AxisScale::logarithmic}) {
    for (double v : nasty) {
      SCOPED_TRACE(v);
      PlotData plot = base;
      plot.x_scale = scale;
      const float f = static_cast<float>(v);
      for (PlotLevel& level : plot.levels) {
        level.x = f;
        level.trials = v < 0 ? -5 : 2147483647;
        level.positive = -3;
        level.proportion = v;
        level.interval = {v, -v};
      }
      plot.levels.front().x = 1.0f;
      for (CurvePoint& point : plot.curve) point.p = f;
      for (BandPoint& point : plot.band) {
        point.lower = f;
        point.upper = -f;
      }
      for (ThresholdMark& mark : plot.thresholds) {
        mark.criterion = f;
        mark.threshold = f;
        mark.interval95 = Bounds{v, -v};
      }
      plot.guess = f;
      plot.lapse = f;
      plot.distinct_levels = -7;
      plot.gof_samples = -1;
      plot.degrees_of_freedom = 2147483647;
      plot.deviance_p_mc = v;
      plot.gradient = f;
      std::string record = plot_record(plot);
      PlotData back;
      std::string error;
      ASSERT_TRUE(read_plot_record(record, back, error)) << error;
      // Drawn, or refused with a reason.
      PageFigure figure;
      std::map<std::string, std::string> symbols;
      error.clear();
      EXPECT_TRUE(render_page_figure(back, figure, symbols, error) || !error.empty());
      for (PlotFormat format : {PlotFormat::svg, PlotFormat::png}) {
        std::string bytes;
        error.clear();
        EXPECT_TRUE(render_plot(back, format, bytes, error) ? !bytes.empty() : !error.empty());
      }
    }
  }
}

