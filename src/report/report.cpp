// report.cpp -- the HTML report of a batch.
#include "report/report.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <utility>

namespace quilmera {

namespace {

// The page's style sheet. On screen the plots are a grid of small multiples, each at
// about its printed size; a plot's link (its own anchor) enlarges it to three times that
// across the grid, and its caption links back to its rows of the summary table. Offscreen
// plots are neither laid out nor decoded until scrolled to (content-visibility, lazy
// images), so a page of thousands of plots opens at once. On paper the plots are at
// their own width, each kept on one page.
constexpr const char* style_sheet = R"(body { font-family: "DejaVu Sans", sans-serif; font-size: 14px; margin: 1.5em; color: #000; }
h1 { font-size: 1.5em; }
h2 { font-size: 1.2em; margin-top: 1.5em; }
dl.settings { display: grid; grid-template-columns: max-content auto; gap: 0.2em 1em; }
dl.settings dt { font-weight: bold; }
dl.settings dd { margin: 0; }
code { font-family: "DejaVu Sans Mono", monospace; overflow-wrap: anywhere; }
table.summary { border-collapse: collapse; width: 100%; }
table.summary th, table.summary td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
table.summary td.number { text-align: right; }
table.summary td.cautions { min-width: 12em; }
table.summary td a { overflow-wrap: anywhere; }
table.summary thead th { background: #eee; }
table.summary tr:target td { outline: 2px solid #0072b2; }
tr.not-ok td { background: #fbe3d6; }
tr.not-ok td.status { font-weight: bold; color: #a04000; }
td.cautions { color: #a04000; }
div.plots { display: grid; grid-template-columns: repeat(auto-fill, minmax(260px, 1fr)); gap: 1em; }
figure.plot { margin: 0; content-visibility: auto; contain-intrinsic-size: auto 300px; }
figure.plot img, figure.plot svg { display: block; width: 100%; max-width: 336px; height: auto; border: 1px solid #ddd; }
figure.plot span.caution { color: #a04000; font-weight: bold; }
svg.symbols { position: absolute; }
figure.plot figcaption { font-size: 0.85em; margin-top: 0.2em; overflow-wrap: anywhere; }
figure.plot:target { grid-column: 1 / -1; }
figure.plot:target img, figure.plot:target svg { max-width: 756px; border-color: #0072b2; }
@media print {
  body { margin: 0; font-size: 10pt; }
  table.summary tr { break-inside: avoid; page-break-inside: avoid; }
  div.plots { display: block; }
  figure.plot { break-inside: avoid; page-break-inside: avoid; margin-top: 1em; content-visibility: visible; }
  figure.plot img, figure.plot svg { width: 12cm; max-width: none; border: none; }
}
)";

// An empty value gives an empty cell even when bounds are present. Otherwise a value "1.2" with
// bounds printed as 0.9 and 1.5 gives "1.2 (0.9 to 1.5)".
std::string interval_cell(const std::string& value, const std::optional<Bounds>& bounds) {
  if (value.empty()) return "";
  std::string text = value;
  if (bounds) {
    text += " (" + format_value(bounds->lower) + " to " + format_value(bounds->upper) + ")";
  }
  return text;
}

// The program's name from the path it was run by.
std::string program_name_of(const std::string& path) {
  // "/usr/bin/quilmera-batch" gives "quilmera-batch". A path without a slash, or one ending in a
  // slash, comes back whole, so a non-empty path never yields an empty name.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// A figure's caption as the page's text: escaped, cautions marked.
std::string caption_html(const std::vector<CaptionText>& lines) {
  // Each line starts with a break because write_section puts the caption straight after the
  // title's link. No lines give an empty string, leaving the link alone.
  std::string caption;
  for (const CaptionText& line : lines) {
    caption += line.caution ? "<br><span class=\"caution\">" + html_escape(line.text) + "</span>"
                            : "<br>" + html_escape(line.text);
  }
  return caption;
}

// The content is not escaped here; callers do that. The closing td tag must remain the last thing
// in the string, because add_rows inserts the sigmoid note by counting back over exactly that tag.
std::string cell(const std::string& html, const char* cls = nullptr) {
  std::string text = "<td";
  if (cls) text += std::string(" class=\"") + cls + "\"";
  return text + ">" + html + "</td>";
}

}  // namespace

// Expects the rows of one data set under one sigmoid, differing by criterion, and at least one of
// them, since front() is read at once. What belongs to the fit as a whole comes from the first
// row; only the thresholds are collected from all the rows.
PlotData report_summary(const std::string& name, const std::vector<std::string>& group,
                        const std::vector<ResultRow>& rows) {
  const ResultRow& first = rows.front();
  PlotData plot;
  plot.name = name;
  plot.group = group;
  plot.file = first.file;
  plot.status = row_status_name(first.status);
  plot.message = first.message;
  plot.interval = first.interval;
  // A bootstrap that gave up still leaves a fitted line, so its gradient, deviance p-values and
  // thresholds are reported. For any other status than these two they are not copied, and with no
  // thresholds add_rows writes a single row for the data set.
  const bool has_line =
      first.status == RowStatus::ok || first.status == RowStatus::bootstrap_gave_up;
  // Keeps absence as absence: a row without a summary gives no bounds, and interval_cell then
  // prints the estimate alone.
  const auto bounds95 = [](const std::optional<RowSummary>& summary) {
    return summary ? std::optional<Bounds>(Bounds{summary->lo95, summary->hi95})
                   : std::optional<Bounds>();
  };
  if (has_line) {
    plot.gradient = first.gradient;
    plot.gradient_interval95 = bounds95(first.gradient_summary);
    if (first.deviance_p) plot.deviance_p = *first.deviance_p;
    if (first.deviance_p_mc) plot.deviance_p_mc = *first.deviance_p_mc;
    for (const ResultRow& row : rows) {
      // A mark needs both numbers, so there may be fewer marks than rows.
      if (!row.threshold || !row.criterion) continue;
      ThresholdMark mark;
      mark.criterion = *row.criterion;
      mark.threshold = *row.threshold;
      mark.interval95 = bounds95(row.threshold_summary);
      plot.thresholds.push_back(mark);
    }
  }
  CautionFlags flags;
  // A flag the row leaves unset counts as false, so it raises no caution.
  flags.criterion_replaced = first.criterion_replaced.value_or(false);
  flags.degenerate = first.caution_degenerate.value_or(false);
  flags.has_line = has_line;
  flags.fit_inadequate = first.caution_fit_inadequate.value_or(false);
  flags.precision = first.caution_precision.value_or(false);
  // caution_lines is handed the plot as well as the flags, so this call has to come after the
  // gradient, intervals and thresholds have been filled in.
  plot.cautions = caution_lines(flags, plot);
  return plot;
}

// Splits the rows by sigmoid and makes one summary for each, in the order the sigmoids first
// appear. No rows give an empty vector, and report_summary is never called with an empty list,
// since each sigmoid was taken from a row.
std::vector<PlotData> report_summaries(const std::string& name,
                                       const std::vector<std::string>& group,
                                       const std::vector<ResultRow>& rows) {
  std::vector<std::string> sigmoids;
  for (const ResultRow& row : rows) {
    if (std::find(sigmoids.begin(), sigmoids.end(), row.sigmoid) == sigmoids.end()) {
      sigmoids.push_back(row.sigmoid);
    }
  }
  std::vector<PlotData> summaries;
  for (const std::string& sigmoid : sigmoids) {
    // The rows of one sigmoid need not be adjacent; each group keeps the order they had in rows.
    std::vector<ResultRow> own;
    for (const ResultRow& row : rows) {
      if (row.sigmoid == sigmoid) own.push_back(row);
    }
    summaries.push_back(report_summary(name, group, own));
    // The label is left off only when the sole sigmoid is the normal or has no name. With "normal"
    // and "logistic" together both are labelled, and "logistic" alone is labelled too. add_rows
    // prints its sigmoid note exactly when this field is not empty.
    if (sigmoids.size() > 1 || (!sigmoid.empty() && sigmoid != "normal")) {
      summaries.back().sigmoid = sigmoid;
    }
  }
  return summaries;
}

// A non-empty list of sigmoids selects the general form with F, in which fit plays no part; an
// empty one selects the cumulative normal, with the fitting method named. The result is plain
// UTF-8 text, which Report::write escapes when it is given as the model setting.
std::string model_description(const PsychometricModel& model, const std::string& sigmoids,
                              FitMethod fit) {
  if (!sigmoids.empty()) {
    const std::string t = model.log_axis ? "log10 x" : "x";
    // The short formula needs both rates at zero and the lapse rate fixed. A free lapse rate whose
    // stored value is 0 still gets the long form, printed with its upper limit lapse_max instead
    // of a value.
    std::string text = model.guess == 0.0f && model.lapse == 0.0f && !model.lapse_free
                           ? "P(x) = F(a + b\xC2\xB7t)"
                           : "P(x) = \xCE\xB3 + (1 \xE2\x88\x92 \xCE\xB3 \xE2\x88\x92 \xCE\xBB) "
                             "F(a + b\xC2\xB7t), guess rate \xCE\xB3 = " +
                                 format_value(model.guess) + ", lapse rate \xCE\xBB " +
                                 (model.lapse_free
                                      ? "estimated within [0, " + format_value(model.lapse_max) + "]"
                                      : "= " + format_value(model.lapse));
    return text + ", t = " + t + " (ln x for the Weibull), sigmoid F: " + sigmoids +
           "; fitted by maximum likelihood";
  }
  const std::string t = model.log_axis ? "log10 x" : "x";
  std::string text;
  // The same test as in the sigmoid form above: a change to when the asymptotes are shown has to
  // be made in both places.
  if (model.guess == 0.0f && model.lapse == 0.0f && !model.lapse_free) {
    text = "P(x) = \xCE\xA6(a + b\xC2\xB7" + t + ")";
  } else {
    text = "P(x) = \xCE\xB3 + (1 \xE2\x88\x92 \xCE\xB3 \xE2\x88\x92 \xCE\xBB) "
           "\xCE\xA6(a + b\xC2\xB7" + t + "), guess rate \xCE\xB3 = " +
           format_value(model.guess) + ", lapse rate \xCE\xBB " +
           (model.lapse_free ? "estimated within [0, " + format_value(model.lapse_max) + "]"
                             : "= " + format_value(model.lapse));
  }
  return text + (fit == FitMethod::compatible
                     ? ", cumulative normal, fitted by iterative maximum-likelihood probit "
                       "analysis (quilmera's fit)"
                     : ", cumulative normal, fitted by the exact maximum of the likelihood");
}

// Both kinds of quote are replaced, so the result fits quoted attribute values as well as element
// text. The text passes through display_text first, and it is that output which is escaped.
// Working byte by byte leaves UTF-8 intact, because the bytes of a multibyte character are all
// above the ASCII range. Escaping is not idempotent: a second pass would turn "&lt;" into
// "&amp;lt;".
std::string html_escape(const std::string& text) {
  std::string escaped;
  for (char c : display_text(text)) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Every three bytes become four characters of six bits each. The length is rounded up to whole
// groups, so 4 bytes need (4 + 2) / 3 * 4 = 8 characters. The text starts out filled with '=', so
// the padding is whatever the code below leaves untouched. Empty input gives empty text.
std::string base64(const std::string& bytes) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Written through a pointer into the text sized once: a report of a thousand plots
  // encodes some 70 MB, on the thread that gathers the results.
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  char* out = &text[0];
  // Read as unsigned: a negative char would be sign-extended when widened and its set high bits
  // would spoil the other bytes of the group.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // For "Man" the bytes 77, 97, 110 make v = 5071214, whose four six-bit parts are 19, 22, 5 and
    // 46, giving "TWFu".
    const unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out[0] = alphabet[v >> 18];
    out[1] = alphabet[(v >> 12) & 63];
    out[2] = alphabet[(v >> 6) & 63];
    out[3] = alphabet[v & 63];
    out += 4;
  }
  // One or two bytes are left over. One byte fills two characters and leaves two '=', so "M"
  // becomes "TQ=="; two bytes fill three characters and leave one.
  if (i < bytes.size()) {
    unsigned v = in[i] << 16;
    if (i + 1 < bytes.size()) v |= in[i + 1] << 8;
    out[0] = alphabet[v >> 18];
    out[1] = alphabet[(v >> 12) & 63];
    if (i + 1 < bytes.size()) out[2] = alphabet[(v >> 6) & 63];
  }
  return text;
}

// Joins the words with spaces, quoting those that need it, so that a POSIX shell splits the line
// back into the same arguments. Words made only of the listed characters stay bare to keep the
// line readable.
std::string shell_command(const std::vector<std::string>& arguments) {
  std::string command;
  for (const std::string& word : arguments) {
    if (!command.empty()) command += ' ';
    // The test for an empty word is needed because find_first_not_of also returns npos for it;
    // unquoted, the argument would vanish from the line, whereas here it becomes ''.
    const bool plain =
        !word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789-_./=:,+@%") == std::string::npos;
    if (plain) {
      command += word;
      continue;
    }
    command += '\'';
    for (char c : word) {
      // Nothing can be escaped inside single quotes, so the quoted run is closed, an escaped quote
      // is written and a new run is opened: it's becomes 'it'\''s'.
      if (c == '\'') {
        command += "'\\''";
      } else {
        command += c;
      }
    }
    command += '\'';
  }
  return command;
}

// Works on a copy and shortens only the first word, before quoting, so a space in the program's
// directory does not put quotes round its name. "/opt/my tools/quilmera-batch" with the argument
// "a b" gives quilmera-batch 'a b'.
std::string command_as_typed(const std::vector<std::string>& arguments) {
  std::vector<std::string> typed = arguments;
  if (!typed.empty()) typed[0] = program_name_of(typed[0]);
  return shell_command(typed);
}

Report::Report(ReportSettings settings) : settings_(std::move(settings)) {}

// The temporary file exists only once a section has been written. Closing it also deletes it, as
// tmpfile promises.
Report::~Report() {
  if (sections_) std::fclose(sections_);
}

// The single-summary forms wrap their plot in a one-element vector, so numbering, rows and anchors
// are handled in one place, add_section.
bool Report::add(const PlotData& plot, const std::string& svg, std::string& error) {
  return add(std::vector<PlotData>{plot}, svg, error);
}

bool Report::add(const PlotData& plot, const PageFigure& figure,
                 const std::map<std::string, std::string>& symbols, std::string& error) {
  return add(std::vector<PlotData>{plot}, figure, symbols, error);
}

// The SVG is embedded whole as a data URI. An image is a document of its own and cannot refer to
// definitions in the page, so this form takes no symbols. The caption is empty, which leaves the
// figure with its title link only.
bool Report::add(const std::vector<PlotData>& summaries, const std::string& svg,
                 std::string& error) {
  return add_section(summaries,
                     "<img loading=\"lazy\" decoding=\"async\" alt=\"Plot\" src=\"data:image/svg+xml;base64," +
                         base64(svg) + "\">",
                     "", error);
}

bool Report::add(const std::vector<PlotData>& summaries, const PageFigure& figure,
                 const std::map<std::string, std::string>& symbols, std::string& error) {
  // insert leaves an entry already stored under the same key alone, so a symbol used by many
  // figures is kept, and later written, once.
  for (const auto& symbol : symbols) symbols_.insert(symbol);
  return add_section(summaries, figure.svg, caption_html(figure.caption), error);
}

// Needs at least one summary, because the first gives the title. The running number ties a figure
// to its rows: the third plot has the id "plot-3", all its rows link there, and its caption links
// to "row-3".
bool Report::add_section(const std::vector<PlotData>& summaries, const std::string& picture,
                         const std::string& caption, std::string& error) {
  ++plot_count_;
  const std::string number = std::to_string(plot_count_);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    // Only the first summary receives the row anchor; the others get an empty one, since an id may
    // occur only once in a page.
    add_rows(summaries[i], "plot-" + number, i == 0 ? "row-" + number : "");
  }
  const PlotData& plot = summaries.front();
  std::string title;
  // Builds a title such as "subject s1, side left" from the grouping columns, up to the shorter of
  // the two lists. The plot's name serves when that gives nothing.
  for (std::size_t i = 0; i < settings_.group_columns.size() && i < plot.group.size(); ++i) {
    if (!title.empty()) title += ", ";
    title += settings_.group_columns[i] + " " + plot.group[i];
  }
  if (title.empty()) title = plot.name;
  return write_section(title, number, picture, caption, error);
}

// Puts several data sets in one figure. It draws its number from the same counter as add_section,
// so anchors never collide, but takes its title from the caller, as no single data set's grouping
// values would describe the plot.
bool Report::add_overlay(const std::vector<PlotData>& summaries, const std::string& title,
                         const PageFigure& figure,
                         const std::map<std::string, std::string>& symbols, std::string& error) {
  for (const auto& symbol : symbols) symbols_.insert(symbol);
  ++plot_count_;
  const std::string number = std::to_string(plot_count_);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    add_rows(summaries[i], "plot-" + number, i == 0 ? "row-" + number : "");
  }
  return write_section(title, number, figure.svg, caption_html(figure.caption), error);
}

// Sections are spooled to a temporary file because the summary table comes before the plots in the
// page, yet rows and figures arrive together; thus only the table has to grow in memory. The title
// is escaped here, while picture and caption must already be markup.
bool Report::write_section(const std::string& title, const std::string& number,
                           const std::string& picture, const std::string& caption,
                           std::string& error) {
  if (!sections_) {
    // Cleared so that the message below reports this call's error and not one left by an earlier
    // call.
    errno = 0;
    sections_ = std::tmpfile();
    if (!sections_) {
      error = std::string("cannot create a temporary file: ") + std::strerror(errno);
      return false;
    }
  }
  const std::string anchor = "plot-" + number;
  const std::string row_anchor = "row-" + number;
  const std::string name = html_escape(title);
  // The figure links to its own id, which makes it the page's target, and the style sheet's
  // :target rule then enlarges it. The caption's link goes the other way, to the row anchor set by
  // add_rows.
  std::string section = "<figure class=\"plot\" id=\"" + anchor + "\"><a href=\"#" + anchor +
                        "\" title=\"Enlarge the plot of " + name + "\">";
  section += picture;
  section += "</a>\n<figcaption><a href=\"#" + row_anchor + "\">" + name + "</a>" + caption +
             "</figcaption></figure>\n";
  errno = 0;
  if (std::fwrite(section.data(), 1, section.size(), sections_) != section.size()) {
    error = std::string("cannot write a temporary file: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Appends one table row for each threshold, or a single row when there are none. Name, status and
// notes are built once and repeated on every row, so each row can be read by itself.
void Report::add_rows(const PlotData& plot, const std::string& anchor,
                      const std::string& row_anchor) {
  const bool ok = plot.status == "ok";
  // These flags are only ever set here, never cleared, and write reads them to choose the wording
  // of the Intervals setting.
  if (plot.interval == "bca") bca_ = true;
  if (plot.interval == "studentized") studentized_ = true;
  // The data set's name cells: its grouping values (a table run), or its file; the first
  // links to its plot.
  std::vector<std::string> names;
  if (settings_.group_columns.empty()) {
    names.push_back(plot.file);
  } else {
    // Runs over the columns rather than the plot's values, so a missing value gives an empty cell
    // and the row still matches the heading that write prints.
    for (std::size_t i = 0; i < settings_.group_columns.size(); ++i) {
      names.push_back(i < plot.group.size() ? plot.group[i] : "");
    }
  }
  std::string name_cells;
  for (std::size_t i = 0; i < names.size(); ++i) {
    name_cells += cell(i == 0 ? "<a href=\"#" + anchor + "\">" + html_escape(names[i]) + "</a>"
                              : html_escape(names[i]));
  }
  // The sigmoid of these rows when it is not the normal alone.
  if (!plot.sigmoid.empty()) {
    // Puts the note inside the last name cell by inserting just before its closing tag. There is
    // always such a cell: names holds either the file or one entry per grouping column.
    name_cells.insert(name_cells.size() - std::string("</td>").size(),
                      "<br><small>sigmoid " + html_escape(plot.sigmoid) + "</small>");
  }

  // The parts are escaped one by one because the break between them is markup; the joined notes
  // must not be escaped again when they go into their cell.
  std::string notes;
  if (!plot.message.empty()) notes += html_escape(plot.message);
  for (const std::string& caution : plot.cautions) {
    if (!notes.empty()) notes += "<br>";
    notes += html_escape(caution);
  }
  std::string gradient;
  if (plot.gradient) gradient = interval_cell(format_value(*plot.gradient), plot.gradient_interval95);
  std::string deviance_p = plot.deviance_p ? format_p_value(*plot.deviance_p) : "";
  if (plot.deviance_p_mc) deviance_p += " (Monte-Carlo " + format_p_value(*plot.deviance_p_mc) + ")";

  // The first row of a data set carries the anchor its plot links back to.
  auto open = [&](bool first) {
    // Writes the id on the first row only, and only if a row anchor was given, so the caption's
    // link has one place to land.
    std::string tag = "<tr";
    if (first && !row_anchor.empty()) tag += " id=\"" + row_anchor + "\"";
    if (!ok) tag += " class=\"not-ok\"";
    return tag + ">";
  };
  const std::string status = cell(html_escape(plot.status), "status");
  // Without thresholds the data set still gets a row, so its status and messages are seen. The
  // four empty cells stand for criterion, threshold, gradient and deviance p.
  if (plot.thresholds.empty()) {
    table_ += open(true) + name_cells + status + cell("") + cell("") + cell("") + cell("") +
              cell(notes, "cautions") + "</tr>\n";
    ++row_count_;
  }
  for (std::size_t i = 0; i < plot.thresholds.size(); ++i) {
    const ThresholdMark& mark = plot.thresholds[i];
    // Criterion and threshold change from row to row; gradient and deviance p belong to the whole
    // fit and are repeated. Two thresholds thus give two rows and raise row_count_ by 2.
    table_ += open(i == 0) + name_cells + status + cell(format_short(mark.criterion), "number") +
              cell(interval_cell(format_value(mark.threshold), mark.interval95), "number") +
              cell(gradient, "number") + cell(deviance_p, "number") + cell(notes, "cautions") +
              "</tr>\n";
    ++row_count_;
  }

}

// A second call replaces the section's HTML, but its symbols join those already collected. The
// HTML goes into the page unescaped, between the summary table and the plots.
void Report::set_comparisons(std::string html, const std::map<std::string, std::string>& symbols) {
  comparisons_ = std::move(html);
  symbols_.insert(symbols.begin(), symbols.end());
}

// Writes the page in order: settings, table rows from memory, comparisons, the plots copied from
// the temporary file, and the shared symbols. Everything to be shown must have been added
// beforehand, including the summaries whose interval kinds decide the settings text.
bool Report::write(std::FILE* out, std::string& error) {
  std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  head += "<title>" + html_escape(settings_.program) + " report</title>\n<style>\n";
  head += style_sheet;
  head += "</style>\n</head>\n<body>\n<h1>" + html_escape(settings_.program) + " report</h1>\n";
  head += "<section class=\"settings\">\n<h2>Settings</h2>\n<dl class=\"settings\">\n";
  // Neither argument is escaped here, since the command line needs its code tags. Values that come
  // from the run are passed through html_escape at the call.
  auto setting = [&](const std::string& name, const std::string& html) {
    head += "<dt>" + name + "</dt><dd>" + html + "</dd>\n";
  };
  setting("Program", html_escape(settings_.program + " " + settings_.version));
  setting("Command line", "<code>" + html_escape(command_as_typed(settings_.arguments)) + "</code>");
  setting("Seed", std::to_string(settings_.seed));
  setting("Replications", std::to_string(settings_.replications));
  setting("Model", html_escape(settings_.model));
  setting("Data points", "proportion k/n of positive responses, area proportional to the "
                         "trial count n; bars: 95% Wilson score intervals");
  setting("Band", "pointwise 95% bootstrap band: at each point of the curve, the 2.5th and "
                  "97.5th percentiles (sorted elements at the truncated indices 0.025 m and "
                  "0.975 m) of the fitted functions of the m accepted replicates");
  // One text describes the whole page. Studentized takes precedence over BCa, and the percentile
  // wording appears only when neither kind was seen in add_rows.
  setting("Intervals",
          studentized_
              ? "95% studentized bootstrap intervals (bootstrap-t: each replicate's estimate "
                "less the data set's, divided by its standard error, the Pearson scale of the "
                "replicate's counts about its own curve times the binomial standard error at "
                "its line, and the data set's estimate less the 97.5th and 2.5th percentiles "
                "of these times its own standard error) of threshold and gradient; an empty "
                "bound is undefined, the row's message says why. The "
                "default with beta-binomial counts, whose percentile and BCa intervals fall "
                "short of 95% by the uncertainty of the estimated dispersion (user's guide, "
                "sections 11.6 and 11.8)"
          : bca_ ? "95% bootstrap BCa intervals (bias-corrected and accelerated, the "
                 "acceleration from a jackknife over trials) of threshold and gradient; an "
                 "empty bound is undefined, the row's message says why. The default for "
                 "yes/no data, where in simulations they held the true gradient 94.5-95.9% "
                 "of the time and percentile intervals 89.5-94.3% (user's guide, section 11.6)"
               : "95% bootstrap percentile intervals of threshold and gradient (the default "
                 "for forced choice and a free lapse rate, where BCa intervals were not "
                 "nearer 95% in simulations: user's guide, section 11.6)");
  head += "</dl>\n</section>\n";
  head += "<section class=\"summary\">\n<h2>Summary</h2>\n<table class=\"summary\">\n";
  head += "<thead><tr>";
  // Must match the name cells of add_rows: one File column without grouping, otherwise one for
  // each grouping column, followed by the six fixed columns.
  if (settings_.group_columns.empty()) head += "<th>File</th>";
  for (const std::string& column : settings_.group_columns) head += "<th>" + html_escape(column) + "</th>";
  head += "<th>Status</th><th>Criterion</th>"
          "<th>Threshold (95% interval)</th><th>Gradient (95% interval)</th>"
          "<th>Deviance p</th><th>Cautions and messages</th></tr></thead>\n<tbody>\n";
  std::fwrite(head.data(), 1, head.size(), out);
  std::fwrite(table_.data(), 1, table_.size(), out);
  // Closes the summary and opens the plots grid, which the tail closes after the last figure.
  const std::string middle =
      "</tbody>\n</table>\n</section>\n" + comparisons_ + "<h2>Plots</h2>\n<p>Select a plot to enlarge it, its "
      "caption to find its rows.</p>\n<div class=\"plots\">\n";
  std::fwrite(middle.data(), 1, middle.size(), out);
  if (sections_) {
    // The stream stands at its end after the last section. C also requires a repositioning between
    // writing and reading the same stream, which rewind provides.
    std::rewind(sections_);
    char buffer[65536];
    std::size_t count;
    // Copies through a fixed buffer, so the plots are never in memory together. A count of 0 means
    // either the end or a read error, hence the ferror test after the loop.
    while ((count = std::fread(buffer, 1, sizeof buffer, sections_)) > 0) {
      std::fwrite(buffer, 1, count, out);
    }
    // By now the head, the table and perhaps some of the plots are already in out, so after a
    // false return the output is an incomplete page.
    if (std::ferror(sections_)) {
      error = "cannot read back a temporary file";
      return false;
    }
  }
  // The symbols the inline figures draw their text with, once for the page.
  std::string tail = "</div>\n";
  // Definitions may come after the figures that use them, since ids are looked up over the whole
  // document. The zero size and the absolute position from the style sheet keep this element from
  // taking up room in the page.
  if (!symbols_.empty()) {
    tail += "<svg class=\"symbols\" width=\"0\" height=\"0\" aria-hidden=\"true\"><defs>\n";
    for (const auto& symbol : symbols_) tail += symbol.second + "\n";
    tail += "</defs></svg>\n";
  }
  tail += "</body>\n</html>\n";
  std::fwrite(tail.data(), 1, tail.size(), out);
  return true;
}

}  // namespace quilmera
