// difference_plot.h -- the figure of a family's differences between conditions for the
// report: one line per pair, the difference (second minus first) as a dot on its 95%
// interval (thin) and 90% interval (thick), against a dashed line at zero.
#ifndef QUILMERA_PLOT_DIFFERENCE_PLOT_H
#define QUILMERA_PLOT_DIFFERENCE_PLOT_H

#include <map>
#include <string>
#include <vector>

namespace quilmera {

struct DifferenceLine {
  std::string label;  // "near - far"
  bool valid = false; // false: no comparison (drawn as a note)
  double difference = 0.0;
  double lower95 = 0.0, upper95 = 0.0, lower90 = 0.0, upper90 = 0.0;
};

struct DifferencePlot {
  std::string title;  // text from outside, shown as display_text
  std::vector<DifferenceLine> lines;
};

// The figure's width and height in points.
double difference_plot_width();
double difference_plot_height(const DifferencePlot& plot);

// The figure as an SVG element of the page (render_page_drawing), its text drawn by the
// page's symbols. False with error set when cairo reports a failure.
bool render_difference_figure(const DifferencePlot& plot, std::string& svg,
                              std::map<std::string, std::string>& symbols, std::string& error);

}  // namespace quilmera

#endif  // QUILMERA_PLOT_DIFFERENCE_PLOT_H
