// plot.h -- the plot of one data set, drawn with cairo: one drawing routine on a cairo_t
// for the SVG, PNG and PDF surfaces alike.
//
// The figure is sized for one journal column: 252 pt (8.9 cm) wide, text from 7 pt, in
// DejaVu Sans. Its colours are from the Okabe-Ito palette, which readers with any of the
// common colour-vision deficiencies can tell apart (M. Okabe and K. Ito (2008), "Color
// Universal Design (CUD): how to make figures and presentations that are friendly to
// colorblind people", J*FLY Data Depository for Drosophila Researchers): the fitted curve
// blue, its bootstrap band a pale blue, thresholds and cautions vermilion, the data black.
//
// An SVG says how to read it back: the root element carries data-x-axis and data-y-axis,
// each "SCALE LOW HIGH FROM TO" (SCALE linear or log10): the value LOW lies at the
// coordinate FROM and HIGH at TO, linearly in the value (in its base-10 logarithm for
// log10), in the SVG's user units (points). The fitted curve is the path with id "curve",
// one vertex per curve point in order; the band is the path with id "band", the upper
// bounds from the first point to the last, then the lower bounds from the last to the
// first.
#ifndef QUILMERA_PLOT_PLOT_H
#define QUILMERA_PLOT_PLOT_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <cairo.h>

#include "plot/plot_data.h"

namespace quilmera {

enum class PlotFormat { svg, png, pdf };

// "svg", "png" or "pdf"; false for anything else.
bool parse_plot_format(const std::string& text, PlotFormat& format);

// The file name extension without the dot: "svg", "png" or "pdf".
const char* plot_format_extension(PlotFormat format);

// The colours, as 0xRRGGBB.
constexpr unsigned curve_colour = 0x0072B2;      // Okabe-Ito blue
constexpr unsigned band_colour = 0xC4E5F7;       // Okabe-Ito sky blue at 35% on white
constexpr unsigned threshold_colour = 0xD55E00;  // Okabe-Ito vermilion
constexpr unsigned data_colour = 0x000000;

// The conditions of an overlay, in order: the Okabe-Ito blue, vermilion, bluish green,
// reddish purple, orange, sky blue and black (their yellow is too pale for thin lines on
// white), each with its own marker; past seven the colours repeat with other markers.
constexpr unsigned overlay_colours[] = {0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7,
                                        0xE69F00, 0x56B4E9, 0x000000};

// The PNG's pixels per point: 4, so the figure is 1008 pixels wide (288 per inch at its
// printed width).
constexpr double png_pixels_per_point = 4.0;

// Text from outside for a drawing or a page: every control character shown as a
// backslash escape (as table_field does), and each byte that is not part of valid UTF-8
// replaced by U+FFFD, so cairo's text routines accept it and nothing reaches a reader as
// a control sequence.
std::string display_text(const std::string& text);

// The size of the figure in points: the width is fixed, the height grows with the caption.
struct PlotSize {
  double width = 0.0;
  double height = 0.0;
};

// A line of a plot's caption before it is wrapped: its text, and whether it is a caution
// (bold vermilion).
struct CaptionText {
  std::string text;
  bool caution = false;
};

// The caption of the figure of plot under its key: threshold, gradient and goodness of
// fit, the guess and lapse rates, how the points were binned, the message and the
// cautions.
std::vector<CaptionText> caption_texts(const PlotData& plot);

// A figure for the report's page: the plot without its caption as an SVG element for
// HTML (no namespace declarations; links are plain href) whose text is drawn by uses of
// symbols the page defines once for all its figures, and the caption as text for the
// page.
struct PageFigure {
  std::string svg;
  std::vector<CaptionText> caption;
};

// Draws the figure of plot for the page, adding the symbols its text uses to symbols
// (each named by its content: a name means the same symbol in every figure and thread).
// Returns false with error set when cairo reports a failure.
bool render_page_figure(const PlotData& plot, PageFigure& figure,
                        std::map<std::string, std::string>& symbols, std::string& error);

// An x tick label as drawn: its text, centred at x, on the baseline y (points), and the
// tick's value, which the text shows times 10^label_exponent (the axis's shortened form,
// Axis::label_exponent).
struct TickLabelPlace {
  std::string text;
  double x = 0.0;
  double baseline = 0.0;
  double value = 0.0;
  int label_exponent = 0;
};

// The x axis's labels of the figure of plot, in order; none without axes. The font is
// the ticks': DejaVu Sans, 7 pt, regular, unhinted.
std::vector<TickLabelPlace> x_tick_labels(const PlotData& plot);

// Measures the figure of plot (its caption's lines) without drawing it.
PlotSize plot_size(const PlotData& plot);

// Draws the figure on cr, whose user space is in points with the origin at the top left
// and at least plot_size(plot) in extent. The other functions here make their cairo calls
// under one lock of the process (plot.cpp, cairo_lock); the caller's own cairo objects, cr
// among them, are outside it.
void draw_plot(cairo_t* cr, const PlotData& plot);

// The figure as the bytes of an SVG, PNG or PDF file. Returns false with error set when
// cairo reports a failure.
bool render_plot(const PlotData& plot, PlotFormat format, std::string& bytes,
                 std::string& error);

// A figure of the page other than a data set's plot (the comparisons' differences): draw
// paints on a context of width x height points whose fills, strokes and text go through
// the page figures' own SVG, as render_page_figure's do, with these helpers. Returns false
// with error set when cairo reports a failure.
bool render_page_drawing(double width, double height, const std::function<void(cairo_t*)>& draw,
                         std::string& svg, std::map<std::string, std::string>& symbols,
                         std::string& error);
// For a drawing: the plots' colour, font (DejaVu Sans, unhinted), text width, text at the
// current point, and fill and stroke of the current path.
void drawing_colour(cairo_t* cr, unsigned rgb);
void drawing_font(cairo_t* cr, double size, bool bold);
double drawing_text_width(cairo_t* cr, const std::string& text);
void drawing_text(cairo_t* cr, const std::string& text);
void drawing_fill(cairo_t* cr);
void drawing_stroke(cairo_t* cr);

}  // namespace quilmera

#endif  // QUILMERA_PLOT_PLOT_H
