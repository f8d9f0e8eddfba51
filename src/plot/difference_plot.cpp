// difference_plot.cpp -- a family's differences between conditions as one figure.
#include "plot/difference_plot.h"

#include <algorithm>
#include <cmath>

#include "plot/axis.h"
#include "plot/plot.h"

namespace quilmera {

namespace {

// Lays out and draws the figure in points, y growing downwards: a title, one row per line of the
// plot, then the axis. The entry point hands the drawing routine to render_page_drawing with a
// fixed width and a height computed from the number of rows. The drawing first measures the labels
// to find where the axis starts, then builds the value range, and only then can place anything by
// value. Height and drawing share the constants below, so a change of spacing must keep both in
// step.
constexpr double width = 252.0;  // one journal column, as the data sets' plots
constexpr double margin_right = 12.0;
constexpr double title_baseline = 12.0;
constexpr double rows_top = 22.0;
constexpr double row_height = 16.0;
constexpr double axis_space = 34.0;  // ticks, their labels and the axis label
constexpr double label_gap = 6.0;
// With a gap on each side the axis starts at 122 at the latest, which leaves it at least 118
// points up to 240.
constexpr double widest_label = 110.0;
constexpr double title_size = 8.0;
constexpr double text_size = 7.0;
constexpr unsigned zero_colour = 0x555555;
constexpr unsigned note_colour = 0x555555;

// The label shortened to at most widest_label points, ending in an ellipsis when cut
// (never within a UTF-8 sequence).
std::string fitted_label(cairo_t* cr, const std::string& label) {
  // Widths are measured in the font current on cr, so the caller must set the label font first.
  std::string text = display_text(label);
  if (drawing_text_width(cr, text) <= widest_label) return text;
  while (!text.empty()) {
    do {
      text.pop_back();
    } while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80);
    // The loop can stop on a lead byte whose continuation bytes are gone: for a final "é" (C3 A9)
    // it pops A9 and stops at C3, which goes here.
    if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
    if (drawing_text_width(cr, text + "\xE2\x80\xA6") <= widest_label) break;
  }
  return text + "\xE2\x80\xA6";
}

double label_width(cairo_t* cr, const DifferencePlot& plot) {
  // The same font as draw sets for the rows, so the column fits the labels drawn there.
  drawing_font(cr, text_size, false);
  double widest = 0.0;
  for (const DifferenceLine& line : plot.lines) {
    widest = std::max(widest, drawing_text_width(cr, fitted_label(cr, line.label)));
  }
  return std::min(widest, widest_label);
}

void draw(cairo_t* cr, const DifferencePlot& plot) {
  const double left = label_width(cr, plot) + 2.0 * label_gap;
  const double right = width - margin_right;
  // Starting both ends at 0 keeps the zero line in range: intervals within 0.2 to 0.5 give 0 to
  // 0.5, padded to -0.03 to 0.53. With no valid line both stay 0, and make_axis widens that to a
  // span of one.
  double low = 0.0, high = 0.0;
  for (const DifferenceLine& line : plot.lines) {
    if (!line.valid) continue;
    low = std::min(low, line.lower95);
    high = std::max(high, line.upper95);
  }
  Axis axis = make_axis(low, high, AxisScale::linear, 0.06, 6);
  const auto x_of = [&](double value) { return left + axis.fraction(value) * (right - left); };
  const double bottom = rows_top + row_height * static_cast<double>(plot.lines.size());

  drawing_colour(cr, 0x000000);
  drawing_font(cr, title_size, true);
  cairo_move_to(cr, label_gap, title_baseline);
  drawing_text(cr, display_text(plot.title));

  // Zero, dashed.
  cairo_set_line_width(cr, 0.6);
  const double dash[] = {2.0, 2.0};
  cairo_set_dash(cr, dash, 2, 0.0);
  drawing_colour(cr, zero_colour);
  cairo_move_to(cr, x_of(0.0), rows_top);
  cairo_line_to(cr, x_of(0.0), bottom);
  drawing_stroke(cr);
  // The dash pattern stays set in cairo, so without this reset the intervals and axis would be
  // dashed too.
  cairo_set_dash(cr, nullptr, 0, 0.0);

  drawing_font(cr, text_size, false);
  for (std::size_t i = 0; i < plot.lines.size(); ++i) {
    const DifferenceLine& line = plot.lines[i];
    // The middle of the row: 30 for the first, 46 for the second.
    const double y = rows_top + row_height * (static_cast<double>(i) + 0.5);
    drawing_colour(cr, 0x000000);
    const std::string label = fitted_label(cr, line.label);
    cairo_move_to(cr, left - label_gap - drawing_text_width(cr, label), y + 2.5);
    drawing_text(cr, label);
    if (!line.valid) {
      drawing_colour(cr, note_colour);
      cairo_move_to(cr, left + label_gap, y + 2.5);
      drawing_text(cr, "no comparison (see the table)");
      continue;
    }
    drawing_colour(cr, curve_colour);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, x_of(line.lower95), y);
    cairo_line_to(cr, x_of(line.upper95), y);
    drawing_stroke(cr);
    // Drawn after the thin line and before the dot, so each covers the one before.
    cairo_set_line_width(cr, 3.0);
    cairo_move_to(cr, x_of(line.lower90), y);
    cairo_line_to(cr, x_of(line.upper90), y);
    drawing_stroke(cr);
    drawing_colour(cr, threshold_colour);
    cairo_arc(cr, x_of(line.difference), y, 2.8, 0.0, 2.0 * M_PI);
    drawing_fill(cr);
  }

  // The axis: a line, ticks and their labels, the axis label.
  drawing_colour(cr, 0x000000);
  cairo_set_line_width(cr, 0.6);
  cairo_move_to(cr, left, bottom);
  cairo_line_to(cr, right, bottom);
  // Every tick gets its mark, including those whose labels are thinned away below.
  for (const Tick& tick : axis.ticks) {
    cairo_move_to(cr, x_of(tick.value), bottom);
    cairo_line_to(cr, x_of(tick.value), bottom + 3.0);
  }
  drawing_stroke(cr);
  thin_labels(axis, [&](const std::string& text) { return drawing_text_width(cr, text); },
              right - left, 3.0);
  for (const Tick& tick : axis.ticks) {
    if (tick.label.empty()) continue;
    cairo_move_to(cr, x_of(tick.value) - drawing_text_width(cr, tick.label) / 2.0, bottom + 11.0);
    drawing_text(cr, tick.label);
  }
  const std::string caption = "difference (second \xE2\x88\x92 first): 95% and 90% intervals";
  cairo_move_to(cr, (left + right) / 2.0 - drawing_text_width(cr, caption) / 2.0, bottom + 24.0);
  drawing_text(cr, caption);
}

}  // namespace

double difference_plot_width() { return width; }

double difference_plot_height(const DifferencePlot& plot) {
  // Three lines give 22 + 48 + 34 = 104, with the axis at 70 and the caption's baseline at 94.
  return rows_top + row_height * static_cast<double>(plot.lines.size()) + axis_space;
}

bool render_difference_figure(const DifferencePlot& plot, std::string& svg,
                              std::map<std::string, std::string>& symbols, std::string& error) {
  return render_page_drawing(width, difference_plot_height(plot),
                             [&plot](cairo_t* cr) { draw(cr, plot); }, svg, symbols, error);
}

}  // namespace quilmera
