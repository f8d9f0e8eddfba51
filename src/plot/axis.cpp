// axis.cpp -- ranges, round ticks and labels of a plot's axes.
#include "plot/axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quilmera {

namespace {

// The mantissas of round linear steps, within one power of ten.
constexpr double step_mantissas[] = {1.0, 2.0, 5.0};

// Decimals that show a multiple of 10^exponent exactly: none for a whole power of ten or
// more, otherwise -exponent.
int decimals_for(int exponent) { return exponent >= 0 ? 0 : -exponent; }

// m * 10^e formed so that a value such as 0.3 is the double nearest 3/10 (3 / 10 rather
// than 3 * 0.1, which is 0.30000000000000004).
double scaled(double m, int e) {
  return e >= 0 ? m * std::pow(10.0, e) : m / std::pow(10.0, -e);
}

void linear_ticks(Axis& axis, int max_ticks) {
  const double span = axis.high - axis.low;
  int exponent = static_cast<int>(std::floor(std::log10(span / max_ticks)));
  for (;; ++exponent) {
    for (double m : step_mantissas) {
      const double step = scaled(m, exponent);
      const double first = std::ceil(axis.low / step);
      const double last = std::floor(axis.high / step);
      if (last - first + 1.0 > max_ticks) continue;
      // Steps are 1, 2 or 5 times a power of ten: the step's exponent gives the decimals.
      const int decimals = decimals_for(exponent);
      for (double k = first; k <= last; k += 1.0) {
        Tick tick;
        // k m / 10^-e, not k step: 3 ticks of 0.1 give 0.3, not 0.30000000000000004.
        tick.value = exponent >= 0 ? k * step : k * m / std::pow(10.0, -exponent);
        tick.label = tick_label(tick.value, decimals);
        axis.ticks.push_back(tick);
      }
      return;
    }
  }
}

void log_ticks(Axis& axis, int max_ticks) {
  const double lo = std::log10(axis.low);
  const double hi = std::log10(axis.high);
  const int first_decade = static_cast<int>(std::floor(lo));
  const int last_decade = static_cast<int>(std::ceil(hi));
  auto inside = [&](double v) { return v >= axis.low && v <= axis.high; };
  int powers_inside = 0;
  for (int e = first_decade; e <= last_decade; ++e) powers_inside += inside(scaled(1.0, e));
  if (powers_inside >= 3) {
    // Label every power of ten, or every second one on a wide axis.
    const int label_every = last_decade - first_decade > 8 ? 2 : 1;
    for (int e = first_decade; e <= last_decade; ++e) {
      for (int m = 1; m <= 9; ++m) {
        const double v = scaled(m, e);
        if (!inside(v)) continue;
        Tick tick;
        tick.value = v;
        if (m == 1 && e % label_every == 0) tick.label = tick_label(v, decimals_for(e));
        tick.rank = m == 1 ? 0 : 3;
        axis.ticks.push_back(tick);
      }
    }
    return;
  }
  for (const std::vector<int>& mantissas : {std::vector<int>{1, 2, 5},
                                            std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
    axis.ticks.clear();
    for (int e = first_decade; e <= last_decade; ++e) {
      for (int m : mantissas) {
        const double v = scaled(m, e);
        if (!inside(v)) continue;
        Tick tick;
        tick.value = v;
        tick.label = tick_label(v, decimals_for(e));
        tick.rank = m == 1 ? 0 : m == 5 ? 1 : m == 2 ? 2 : 3;
        axis.ticks.push_back(tick);
      }
    }
    if (axis.ticks.size() >= 3) return;
  }
  // Less than a factor of about four: round linear steps, which on so short a log axis
  // are spaced almost evenly (10, 12, ..., 20 rather than 10 and 20 alone).
  axis.ticks.clear();
  linear_ticks(axis, max_ticks);
}

void thin(Axis& axis, const LabelWidth& width, double length, double gap, double overhang) {
  struct Label {
    std::size_t tick;
    double centre;  // in points from the axis's start
    double width;
    int rank;
    std::string text;
  };
  std::vector<Label> labels;
  for (std::size_t i = 0; i < axis.ticks.size(); ++i) {
    const Tick& tick = axis.ticks[i];
    if (tick.label.empty()) continue;
    labels.push_back(
        {i, axis.fraction(tick.value) * length, width(tick.label), tick.rank, tick.label});
  }
  auto fits = [&](const std::vector<Label>& kept) {
    if (!kept.empty() && (kept.front().centre - kept.front().width / 2.0 < -overhang ||
                          kept.back().centre + kept.back().width / 2.0 > length + overhang)) {
      return false;
    }
    for (std::size_t k = 1; k < kept.size(); ++k) {
      const double room = kept[k].centre - kept[k - 1].centre;
      if (room < (kept[k].width + kept[k - 1].width) / 2.0 + gap) return false;
    }
    return true;
  };
  if (fits(labels)) return;
  auto keep_only = [&](const std::vector<Label>& kept) {
    for (Tick& tick : axis.ticks) tick.label.clear();
    for (const Label& label : kept) {
      axis.ticks[label.tick].label = label.text;
    }
  };
  // Whole ranks dropped, the least important first, while two labels are left.
  std::vector<Label> base = labels;
  for (int rank = 2; rank >= 0; --rank) {
    std::vector<Label> kept;
    for (const Label& label : labels) {
      if (label.rank <= rank) kept.push_back(label);
    }
    if (kept.size() < 2) break;
    base = kept;
    if (fits(kept)) {
      keep_only(kept);
      return;
    }
  }
  // Every step-th label of what is left, at the offset that keeps the most important.
  for (std::size_t step = 2; step <= base.size(); ++step) {
    std::vector<Label> best;
    int best_score = -1;
    for (std::size_t offset = 0; offset < step; ++offset) {
      std::vector<Label> kept;
      int score = 0;
      for (std::size_t k = offset; k < base.size(); k += step) {
        kept.push_back(base[k]);
        score += 4 - base[k].rank;
      }
      if (!kept.empty() && score > best_score && fits(kept)) {
        best = kept;
        best_score = score;
      }
    }
    if (!best.empty()) {
      keep_only(best);
      return;
    }
  }
  keep_only({base.front()});
}

std::size_t label_count(const Axis& axis) {
  std::size_t count = 0;
  for (const Tick& tick : axis.ticks) count += tick.label.empty() ? 0 : 1;
  return count;
}

// The decimals of a label ("0.06": 2), 0 without a point.
int label_decimals(const std::string& label) {
  const std::size_t point = label.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(label.size() - point - 1);
}

// The labels scaled by a power of ten to whole numbers: the decimals of the longest
// fraction removed, or the trailing zeros all the labels share (at least three) divided
// out. False when neither applies.
bool scaled_form(Axis& axis) {
  int decimals = 0;
  int zeros = 1000;
  bool any = false;
  for (const Tick& tick : axis.ticks) {
    if (tick.label.empty()) continue;
    any = true;
    decimals = std::max(decimals, label_decimals(tick.label));
    if (tick.value == 0.0 || tick.label.find('.') != std::string::npos) continue;
    const std::size_t last_digit = tick.label.find_last_not_of('0');
    zeros = std::min(zeros, static_cast<int>(tick.label.size() - 1 - last_digit));
  }
  if (!any) return false;
  int exponent = 0;
  if (decimals > 0) {
    exponent = -decimals;
  } else if (zeros >= 3 && zeros < 1000) {
    exponent = zeros;
  } else {
    return false;
  }
  for (Tick& tick : axis.ticks) {
    if (tick.label.empty()) continue;
    tick.label = tick_label(scaled(tick.value, -exponent), 0);
  }
  axis.label_exponent = exponent;
  return true;
}

// A log axis's powers of ten as 10 with a superscript exponent, the other labels left
// out. False when fewer than two powers of ten are labelled.
bool power_form(Axis& axis) {
  if (axis.scale != AxisScale::logarithmic) return false;
  int powers = 0;
  for (Tick& tick : axis.ticks) {
    if (tick.label.empty()) continue;
    if (tick.rank != 0) {
      tick.label.clear();
      continue;
    }
    tick.label = power_of_ten_text(static_cast<int>(std::lround(std::log10(tick.value))));
    ++powers;
  }
  return powers >= 2;
}

}  // namespace

void thin_labels(Axis& axis, const LabelWidth& width, double length, double gap,
                 double overhang, bool shorten) {
  Axis best = axis;
  thin(best, width, length, gap, overhang);
  if (!shorten || label_count(best) == label_count(axis)) {
    axis = best;
    return;
  }
  for (bool (*form)(Axis&) : {scaled_form, power_form}) {
    Axis shortened = axis;
    if (!form(shortened)) continue;
    thin(shortened, width, length, gap, overhang);
    if (label_count(shortened) > label_count(best)) best = shortened;
  }
  axis = best;
}

std::string power_of_ten_text(int exponent) {
  static const char* const digits[] = {"\xE2\x81\xB0", "\xC2\xB9",     "\xC2\xB2",
                                       "\xC2\xB3",     "\xE2\x81\xB4", "\xE2\x81\xB5",
                                       "\xE2\x81\xB6", "\xE2\x81\xB7", "\xE2\x81\xB8",
                                       "\xE2\x81\xB9"};
  std::string text = "10";
  if (exponent < 0) text += "\xE2\x81\xBB";  // superscript minus
  const std::string number = std::to_string(exponent < 0 ? -static_cast<long>(exponent) : exponent);
  for (char c : number) text += digits[c - '0'];
  return text;
}

std::string label_note(const Axis& axis) {
  return axis.label_exponent == 0 ? std::string()
                                  : "\xC3\x97" + power_of_ten_text(axis.label_exponent);
}

double Axis::fraction(double value) const {
  if (scale == AxisScale::logarithmic) {
    if (!(value > 0.0)) return -INFINITY;
    return (std::log10(value) - std::log10(low)) / (std::log10(high) - std::log10(low));
  }
  return (value - low) / (high - low);
}

Axis make_axis(double low, double high, AxisScale scale, double pad_fraction, int max_ticks) {
  Axis axis;
  axis.scale = scale;
  if (scale == AxisScale::logarithmic) {
    double lo = std::log10(low);
    double hi = std::log10(high);
    if (!(hi > lo)) {
      lo -= 0.5;
      hi += 0.5;
    }
    const double pad = (hi - lo) * pad_fraction;
    axis.low = std::pow(10.0, lo - pad);
    axis.high = std::pow(10.0, hi + pad);
    log_ticks(axis, std::max(2, max_ticks));
    return axis;
  }
  if (!(high > low)) {
    low -= 0.5;
    high += 0.5;
  }
  const double pad = (high - low) * pad_fraction;
  axis.low = low - pad;
  axis.high = high + pad;
  linear_ticks(axis, std::max(2, max_ticks));
  return axis;
}

std::string tick_label(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string label = text;
  // "-0", "-0.0" and so on: a tick at zero reached from below.
  if (label[0] == '-' && label.find_first_not_of("-0.") == std::string::npos) label.erase(0, 1);
  return label;
}

std::string format_value(double value) {
  char text[64];
  if (!std::isfinite(value)) {
    std::snprintf(text, sizeof text, "%g", value);
    return text;
  }
  if (value == 0.0) return "0";
  // The decimal exponent after rounding to four significant digits, as printf rounds.
  std::snprintf(text, sizeof text, "%.3e", value);
  const int exponent = std::atoi(std::strchr(text, 'e') + 1);
  if (exponent >= 6 || exponent < -4) return text;
  std::snprintf(text, sizeof text, "%.*f", std::max(0, 3 - exponent), value);
  return text;
}

std::string format_short(double value) {
  std::string text = format_value(value);
  if (text.find('.') == std::string::npos || text.find('e') != std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string format_p_value(double p) {
  if (p < 0.0001) return "< 0.0001";
  if (p > 0.9999) return "> 0.9999";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", p);
  return text;
}

std::string p_value_clause(double p) {
  const std::string text = format_p_value(p);
  return text[0] == '<' || text[0] == '>' ? "p " + text : "p = " + text;
}

}  // namespace quilmera
