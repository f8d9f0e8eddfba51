// comparison_section.cpp -- the report's comparisons section.
#include "report/comparison_section.h"

#include "plot/axis.h"
#include "plot/difference_plot.h"
#include "report/report.h"

namespace quilmera {

namespace {

// The html argument goes in as it stands, so text from the data must pass through html_escape
// first. Without cls the td carries no class attribute.
std::string cell(const std::string& html, const char* cls = nullptr) {
  return cls == nullptr ? "<td>" + html + "</td>"
                        : std::string("<td class=\"") + cls + "\">" + html + "</td>";
}

// Pairs each column name with its cell: columns "subject", "side" with cells "s1", "left" give
// "subject s1, side left". The shorter list sets the end, and no family columns give an empty
// string. The result is plain text, not yet escaped for HTML.
std::string family_text(const std::vector<std::string>& columns, const std::vector<Cell>& family) {
  std::string text;
  for (std::size_t i = 0; i < columns.size() && i < family.size(); ++i) {
    text += (text.empty() ? "" : ", ") + columns[i] + " " + plain_text(family[i]);
  }
  return text;
}

// The numbers as the comparisons table holds them (floats), so a page rebuilt from the
// table (quilmera-batch report --comparisons) shows the run's page's digits.
std::string p_text(double p) { return format_p_value(static_cast<float>(p)); }

// Returns markup, so it goes into a cell without escaping. The 90% bounds are left to the figure.
std::string interval_text(const Difference& d) {
  return format_value(d.difference) + " <small>(" + format_value(d.bounds.lower95) + ", " +
         format_value(d.bounds.upper95) + ")</small>";
}

}  // namespace

// Works in two passes over the rows: the first fills the two tables, the second groups the
// difference rows into figures. A row whose kind is neither "difference" nor "joint" is passed
// over. html is overwritten, not appended to, and after a false return it holds an unfinished
// section that must not be used.
bool comparison_section(const std::vector<std::string>& family_columns,
                        const std::vector<ComparisonRow>& rows, std::string& html,
                        std::map<std::string, std::string>& symbols, std::string& error) {
  html = "<section class=\"comparisons\">\n<h2>Comparisons</h2>\n"
         "<p>Each difference is the second condition's estimate less the first's, its interval "
         "the 95% percentile interval of the differences of the two conditions' bootstrap "
         "replicates, p the two-sided bootstrap p-value for no difference and p<sub>Holm</sub> "
         "that p adjusted by Holm's method over the family's pairs.</p>\n"
         "<table class=\"summary\">\n<thead><tr>";
  for (const std::string& column : family_columns) html += "<th>" + html_escape(column) + "</th>";
  html += "<th>First</th><th>Second</th><th>Criterion</th><th>Quantity</th>"
          "<th>Difference (95% interval)</th><th>p</th><th>p<sub>Holm</sub></th>"
          "<th>Messages</th></tr></thead>\n<tbody>\n";
  // Joint rows have other columns than differences, so their markup is gathered apart; one pass
  // then serves both tables however the two kinds are mixed in rows.
  std::string joint_table;
  for (const ComparisonRow& row : rows) {
    std::string family_cells;
    for (const Cell& c : row.family) family_cells += cell(html_escape(plain_text(c)));
    const std::string tr = row.status == "ok" ? "<tr>" : "<tr class=\"not-ok\">";
    // An absent optional gives an empty cell rather than none, so each row keeps the family cells
    // plus the eight columns of the heading. p_holm is tested apart from difference because it is
    // an optional of its own.
    if (row.kind == "difference") {
      html += tr + family_cells + cell(html_escape(row.condition_a)) +
              cell(html_escape(row.condition_b)) +
              cell(row.criterion ? format_short(*row.criterion) : "", "number") +
              cell(html_escape(row.quantity)) +
              cell(row.difference ? interval_text(*row.difference) : "", "number") +
              cell(row.difference ? p_text(row.difference->p) : "", "number") +
              cell(row.p_holm ? p_text(*row.p_holm) : "", "number") +
              cell(html_escape(row.message)) + "</tr>\n";
    } else if (row.kind == "joint") {
      // Numbers are shown only for a complete joint test. The two p-values are optional within it,
      // and the Monte-Carlo one carries its number of samples in brackets.
      std::string numbers;
      if (row.joint && row.joint->complete) {
        const JointTest& j = *row.joint;
        numbers = cell(format_value(static_cast<float>(j.statistic)), "number") + cell(std::to_string(j.df), "number") +
                  cell(j.p_chi_squared ? p_text(*j.p_chi_squared) : "", "number") +
                  cell(j.p_monte_carlo ? p_text(*j.p_monte_carlo) + " <small>(" +
                                             std::to_string(j.samples) + ")</small>"
                                       : "",
                       "number");
      } else {
        // Four empty cells stand in for statistic, df and the two p-values, which keeps the
        // message under its own heading.
        numbers = cell("") + cell("") + cell("") + cell("");
      }
      joint_table += tr + family_cells + cell(html_escape(row.shared)) + numbers +
                     cell(html_escape(row.message)) + "</tr>\n";
    }
  }
  html += "</tbody>\n</table>\n";
  if (!joint_table.empty()) {
    html += "<h3>Joint fits</h3>\n<p>The likelihood-ratio test of the model whose named "
            "parameters are shared by a family's conditions against their separate fits: "
            "the statistic 2 (L<sub>fuller</sub> &minus; L<sub>lesser</sub>), its degrees of "
            "freedom, its chi-squared p-value and its Monte-Carlo p-value from data sets "
            "simulated from the lesser model (their number in brackets).</p>\n"
            "<table class=\"summary\">\n<thead><tr>";
    for (const std::string& column : family_columns) html += "<th>" + html_escape(column) + "</th>";
    html += "<th>Shared</th><th>Statistic</th><th>df</th><th>p (chi-squared)</th>"
            "<th>p (Monte-Carlo)</th><th>Messages</th></tr></thead>\n<tbody>\n" + joint_table +
            "</tbody>\n</table>\n";
  }
  // One figure per family, criterion and quantity, its pairs in the rows' order.
  std::vector<std::pair<std::string, DifferencePlot>> figures;
  // Rows without a criterion stay in the table but get no figure, since the criterion is part of
  // the title that groups the lines.
  for (const ComparisonRow& row : rows) {
    if (row.kind != "difference" || !row.criterion) continue;
    std::string title = family_text(family_columns, row.family);
    // The title is also the grouping key, for example "subject s1: threshold at 0.5". Rows whose
    // family, quantity and criterion come out as the same text therefore share one figure.
    title += (title.empty() ? "" : ": ") + row.quantity + " at " + format_short(*row.criterion);
    // A linear search through a vector keeps the figures in the order in which their first rows
    // appear; a map keyed by title would sort them.
    auto found = std::find_if(figures.begin(), figures.end(),
                              [&title](const auto& f) { return f.first == title; });
    if (found == figures.end()) {
      figures.emplace_back(title, DifferencePlot());
      // emplace_back may move the vector's storage and so invalidate found, which is why the
      // iterator is taken again from the end.
      found = figures.end() - 1;
      found->second.title = title;
    }
    DifferenceLine line;
    // Second condition minus first, matching the sign of the tabulated difference. The escaped
    // bytes are the UTF-8 minus sign.
    line.label = row.condition_b + " \xE2\x88\x92 " + row.condition_a;
    // A pair without a difference is still appended, with its label but without valid being set
    // here, so it keeps its place among the figure's lines.
    if (row.difference) {
      const Difference& d = *row.difference;
      line.valid = true;
      line.difference = d.difference;
      line.lower95 = d.bounds.lower95;
      line.upper95 = d.bounds.upper95;
      line.lower90 = d.bounds.lower90;
      line.upper90 = d.bounds.upper90;
    }
    found->second.lines.push_back(line);
  }
  // The div opened here is closed under the same test after the loop; the two conditions have to
  // stay alike.
  if (!figures.empty()) {
    html += "<h3>Differences against zero</h3>\n<p>Each pair's difference (dot) with its 95% "
            "(thin) and 90% (thick) interval; the dashed line is no difference.</p>\n"
            "<div class=\"plots\">\n";
  }
  for (const auto& figure : figures) {
    std::string svg;
    if (!render_difference_figure(figure.second, svg, symbols, error)) return false;
    html += "<figure class=\"plot difference\">" + svg + "</figure>\n";
  }
  if (!figures.empty()) html += "</div>\n";
  html += "</section>\n";
  return true;
}

}  // namespace quilmera
