// report.h -- the HTML report of a batch: one self-contained page with the run's settings,
// a summary table (one row per data set and criterion) and each data set's plot.
//
// The page needs no network and no other file: the plots are inline, SVG elements the
// program drew for the page (their text glyph outlines, never text from outside), or, for
// a plot file of an earlier version that keeps no plot data, the file as an SVG image in
// a data: URI (base64), so nothing in a plot can become markup of the page; it has no
// script. Every text from outside (file names, messages, the command line) is escaped for
// HTML. Printed, each plot stays on one page.
#ifndef QUILMERA_REPORT_REPORT_H
#define QUILMERA_REPORT_REPORT_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "output/result_row.h"
#include "plot/plot.h"
#include "probit/model.h"

namespace quilmera {

struct ReportSettings {
  std::string program;                 // the program's name
  std::string version;                 // its version
  std::vector<std::string> arguments;  // the command line, the program's name first
  std::int32_t seed = 0;
  int replications = 0;
  std::string model;  // the model, in words
  // A table run's grouping columns (--by): the summary table shows them in place of the
  // file, from each plot's group values. Empty for data files.
  std::vector<std::string> group_columns;
};

// The model in words: "P(x) = Phi(a + b x), cumulative normal, ..." with its guess and
// lapse rates and its axis when they are not the plain model's.
// sigmoids: the names of the run's sigmoids, ", "-separated, when they are not the
// cumulative normal alone (empty: it alone); fit: the exact maximum of the likelihood, or
// quilmera's fit with --compatible.
std::string model_description(const PsychometricModel& model, const std::string& sigmoids = "",
                              FitMethod fit = FitMethod::ml);

// text with &, <, >, " and ' replaced by character references, after display_text (so
// control characters show as escapes and invalid UTF-8 as U+FFFD).
std::string html_escape(const std::string& text);

// The bytes as base64 (RFC 4648, with padding, no line breaks).
std::string base64(const std::string& bytes);

// The arguments as a POSIX shell would need them: each word that holds anything but
// letters, digits and -_./=:,+@% in single quotes (a single quote as '\''), joined by
// spaces.
std::string shell_command(const std::vector<std::string>& arguments);

// The command line as typed, for the report: the program's name without the folders of
// its path (build/quilmera-batch is quilmera-batch), then the arguments, as shell_command.
std::string command_as_typed(const std::vector<std::string>& arguments);

// What the report's summary shows of one data set, from its rows of the results table
// (one per criterion, in order; at least one): file, status, message, the thresholds
// with their 95% intervals, the gradient with its interval, the deviance's p-values and
// the cautions, each the row's value. name is the data set's name (its plot's title) and
// group a table's grouping values (empty for a data file). The single run and the report
// rebuilt from a joined table both make the summary this way, so the two show the same.
PlotData report_summary(const std::string& name, const std::vector<std::string>& group,
                        const std::vector<ResultRow>& rows);

// The summaries of a data set's rows, one per sigmoid in the order the rows name them
// (report_summary of each sigmoid's rows); a sigmoid other than the normal, or any of
// several, is named in its summary's sigmoid.
std::vector<PlotData> report_summaries(const std::string& name,
                                       const std::vector<std::string>& group,
                                       const std::vector<ResultRow>& rows);

// The page, built as the data sets arrive: add() keeps the table's rows in memory and
// spills each plot section to a temporary file, so memory does not grow with the plots.
class Report {
 public:
  explicit Report(ReportSettings settings);
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
  ~Report();

  // Adds a data set: its rows and its plot, either a plot file's SVG (shown as an image
  // of its own: a file without plot data) or a figure drawn for the page (render_page_figure, inline, with its
  // caption as the page's text and its text's symbols, defined once for the page).
  // Returns false with error set when the temporary file cannot be created or written.
  bool add(const PlotData& plot, const std::string& svg, std::string& error);
  bool add(const PlotData& plot, const PageFigure& figure,
           const std::map<std::string, std::string>& symbols, std::string& error);
  // The same for a data set of several sigmoids: the rows of each summary, one plot.
  bool add(const std::vector<PlotData>& summaries, const std::string& svg, std::string& error);
  bool add(const std::vector<PlotData>& summaries, const PageFigure& figure,
           const std::map<std::string, std::string>& symbols, std::string& error);

  // Adds the data sets of an overlay (--overlay): the rows of each (its summary), all
  // linked to one figure of them, titled title.
  bool add_overlay(const std::vector<PlotData>& summaries, const std::string& title,
                   const PageFigure& figure, const std::map<std::string, std::string>& symbols,
                   std::string& error);

  // The comparisons section (report/comparison_section.h), shown after the summary
  // table, and the symbols of its figures' text.
  void set_comparisons(std::string html, const std::map<std::string, std::string>& symbols);

  // Writes the whole page to out. Returns false with error set when the temporary file
  // cannot be read back; the caller checks out's own errors.
  bool write(std::FILE* out, std::string& error);

  // The number of rows of the summary table so far.
  std::size_t rows() const { return row_count_; }

 private:
  ReportSettings settings_;
  std::string table_;          // the summary table's rows, as HTML
  std::size_t row_count_ = 0;
  bool bca_ = false;  // some data set's intervals are BCa ones
  bool studentized_ = false;  // some data set's intervals are studentized ones
  std::size_t plot_count_ = 0;
  std::FILE* sections_ = nullptr;  // the plot sections, as HTML
  std::map<std::string, std::string> symbols_;  // the page figures' text symbols, by name
  std::string comparisons_;  // the comparisons section, as HTML

  // The rows of the summary table for plot, and its figure around the picture's HTML.
  bool add_section(const std::vector<PlotData>& summaries, const std::string& picture,
                   const std::string& caption, std::string& error);
  // The summary table's rows of a data set, linking to the plot at anchor; the first row
  // carries row_anchor as its id unless it is empty.
  void add_rows(const PlotData& plot, const std::string& anchor, const std::string& row_anchor);
  // The figure numbered number: its picture and caption, linked to its rows.
  bool write_section(const std::string& title, const std::string& number,
                     const std::string& picture, const std::string& caption, std::string& error);
};

}  // namespace quilmera

#endif  // QUILMERA_REPORT_REPORT_H
