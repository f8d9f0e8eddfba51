// plot_record.h -- the plot data of a figure as text, kept in its SVG file, so the report
// subcommand draws the report's figure of a plot file from the very values the run drew
// it from.
//
// The record is a sequence of tokens separated by spaces and line ends, in the order of
// PlotData's fields (plot_record.cpp): numbers in the hexadecimal form of std::to_chars
// (exact, and independent of the locale), a float as its double, "-" for an empty
// optional, a list as its length and then its elements, and each string as "s" followed
// by its bytes with every byte outside A-Z a-z 0-9 . _ - / written %XX. So the record
// holds nothing but printable ASCII without <, & or quotes, and needs no escaping in XML.
#ifndef QUILMERA_PLOT_PLOT_RECORD_H
#define QUILMERA_PLOT_PLOT_RECORD_H

#include <string>

#include "plot/plot_data.h"

namespace quilmera {

// The first token of a record: its kind and version. A record of another version is not
// read.
constexpr const char* plot_record_version = "quilmera-plot-data-1";

// The record of plot.
std::string plot_record(const PlotData& plot);

// The plot data of a record as plot_record writes it; read_plot_record(plot_record(p))
// equals p in every field, bit for bit. False with error set for a record that is
// malformed or of another version (plot is then unspecified). Never reads beyond text.
bool read_plot_record(const std::string& text, PlotData& plot, std::string& error);

// The record inside an SVG file that render_plot wrote: the content of its element
// <metadata id="quilmera-plot-data">. False when the file has none (a file drawn by an
// earlier version, or not by this program).
bool find_plot_record(const std::string& svg, std::string& record);

}  // namespace quilmera

#endif  // QUILMERA_PLOT_PLOT_RECORD_H
