// axis.h -- the axes of a plot: the range shown, round tick values and their labels, and
// the map from a value to a fraction of the axis length.
//
// Nothing here draws; plot.cpp turns fractions into positions on the page.
#ifndef QUILMERA_PLOT_AXIS_H
#define QUILMERA_PLOT_AXIS_H

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace quilmera {

enum class AxisScale { linear, logarithmic };

struct Tick {
  double value = 0.0;
  std::string label;  // empty for a minor tick (a log axis's 2 to 9 between decades)
  // How much the label matters when labels must be thinned: 0 for a power of ten (and
  // every linear tick), 1 for 5 times one, 2 for 2 times one, 3 for the other mantissas.
  int rank = 0;
};

struct Axis {
  AxisScale scale = AxisScale::linear;
  double low = 0.0;   // the value at the start of the axis
  double high = 1.0;  // the value at its end; high > low (> 0 on a log axis)
  std::vector<Tick> ticks;  // ascending, all within [low, high]
  // The labels show value / 10^label_exponent (thin_labels' shortened form; the axis's
  // title then says so, label_note); 0: the values themselves.
  int label_exponent = 0;

  // Where value lies along the axis: 0 at low, 1 at high, linear in the value or in its
  // base-10 logarithm. Values outside the range give fractions outside [0, 1]; on a log
  // axis a value at or below 0 gives -infinity.
  double fraction(double value) const;
};

// The axis for data from low to high (low <= high; both > 0 on a log axis): the range
// widened by pad_fraction of its span (of its span in decades on a log axis) on each side,
// and round ticks inside it. Linear ticks are the multiples of a step of 1, 2 or 5 times
// a power of ten, the smallest step that gives at most max_ticks of them. A log axis has a
// labelled tick at each power of ten (every second one beyond eight decades) and minor
// ticks at 2 to 9 times it when it holds three or more powers of ten; otherwise labelled
// ticks at 1, 2 and 5 times powers of ten (1 to 9 times them when fewer than three of
// those fall inside). A range of one value
// is widened to a span of one unit (a factor of ten on a log axis) around it.
Axis make_axis(double low, double high, AxisScale scale, double pad_fraction = 0.04,
               int max_ticks = 7);

// The width of a label's text in points, as the font that draws it measures it.
using LabelWidth = std::function<double(const std::string&)>;

// Thins the labels of the axis, drawn centred under their ticks on an axis length points
// long, so that neighbouring labels are at least gap points apart and none reaches more
// than overhang points beyond either end of the axis (the figure's edge): the labels of the
// least important rank are dropped first (their ticks stay, as minor ticks), while two
// or more labels are left; then every second, third, ... label of what is left, keeping
// the most important ones; one label at the last. Nothing changes when the labels fit.
//
// With shorten, when the labels do not all fit, shorter forms of them are tried too, and
// the one that keeps the most labels after thinning is taken (the labels as they are on
// a tie): every label scaled by a power of ten to a whole number (0.06 0.07 0.08 as 6 7
// 8, label_exponent -2; 20000 40000 as 2 4, label_exponent 4), and on a log axis the
// powers of ten alone, written 10 with a superscript exponent (10⁻⁶ for 1e-6).
void thin_labels(Axis& axis, const LabelWidth& width, double length, double gap,
                 double overhang = INFINITY, bool shorten = true);

// The note an axis's title carries for labels in the shortened scaled form:
// "×10⁻²" (times ten to the minus two) for label_exponent -2; empty for 0.
std::string label_note(const Axis& axis);

// 10 with the exponent in superscript digits (U+2070 to U+2079, U+207B for the minus).
std::string power_of_ten_text(int exponent);

// A tick label: value with the given number of decimals ("%.*f"), and -0 written as 0.
std::string tick_label(double value, int decimals);

// A value for the reader, four significant digits without an exponent ("4.123",
// "0.005902", "12346"); with an exponent ("1.235e+07", "3.000e-06") only at and above
// 1e6 or below 1e-4 in magnitude. "nan", "inf" and "-inf" as printf writes them.
std::string format_value(double value);

// format_value without the trailing zeros of its decimals ("0.75", not "0.7500").
std::string format_short(double value);

// A p-value to four decimals ("0.0123"), "< 0.0001" and "> 0.9999" beyond them.
std::string format_p_value(double p);

// "p = 0.0123", or "p < 0.0001" and "p > 0.9999" beyond four decimals.
std::string p_value_clause(double p);

}  // namespace quilmera

#endif  // QUILMERA_PLOT_AXIS_H
