// report_test.cpp -- the report's escaping, base64, command line and table rows.
#include "report/report.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

using namespace quilmera;

namespace {

// Writes the report to a temporary file and returns the whole page as one string for the tests to
// search. The checks here are EXPECT, not ASSERT, because ASSERT can only be used in a function
// returning void; a failed write is recorded and the text that did arrive is still returned.
std::string page_of(Report& report) {
  std::FILE* out = std::tmpfile();
  std::string error;
  EXPECT_TRUE(report.write(out, error)) << error;
  // A stream that was just written must be repositioned before it is read, and the page has to be
  // read from its start.
  std::rewind(out);
  std::string text;
  // fread does not terminate the buffer, so each piece is appended by its byte count; a count of 0
  // ends the loop.
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
  std::fclose(out);
  return text;
}

}  // namespace

TEST(html_escape, leaves_no_markup_character) {
  EXPECT_EQ(html_escape("<a href=\"x\">&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
  // A tab comes out as two visible characters, a backslash and a t.
  EXPECT_EQ(html_escape("tab\there"), "tab\\there");
}

TEST(base64, matches_the_rfc_4648_test_vectors) {
  // RFC 4648, section 10.
  EXPECT_EQ(base64(""), "");
  // Lengths 1 to 6 go twice through the three possible remainders modulo 3: two padding signs,
  // one, none.
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foob"), "Zm9vYg==");
  EXPECT_EQ(base64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
  // The explicit length keeps the zero byte, which would otherwise end the string. The bytes above
  // 0x7F are negative where char is signed, so an encoder that shifted them without converting to
  // unsigned would spoil the neighbouring digits.
  EXPECT_EQ(base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(shell_command, quotes_words_a_shell_would_split_or_expand) {
  EXPECT_EQ(shell_command({"quilmera-batch", "-r", "200", "data/obs1.txt"}),
            "quilmera-batch -r 200 data/obs1.txt");
  // Inside single quotes a shell expands nothing, but a single quote cannot appear there: it's
  // closes the quotes, adds an escaped quote and reopens them. The empty word becomes '' because
  // it would otherwise vanish from the command.
  EXPECT_EQ(shell_command({"a b", "it's", "$HOME", ""}), "'a b' 'it'\\''s' '$HOME' ''");
}

TEST(report, one_row_per_criterion_not_ok_rows_marked) {
  ReportSettings settings;
  settings.program = "quilmera-batch";
  settings.version = "9.9";
  settings.arguments = {"quilmera-batch", "--report", "r.html", "<x>.txt"};
  settings.seed = 7;
  settings.replications = 10;
  settings.model = model_description(PsychometricModel());
  Report report(settings);
  PlotData ok;
  ok.name = "a";
  ok.file = "a.txt";
  ok.status = "ok";
  ok.thresholds = {{0.5f, 1.0f, Bounds{0.9, 1.1}}, {0.75f, 2.0f, Bounds{1.8, 2.2}}};
  ok.gradient = 0.5f;
  ok.deviance_p = 0.25;
  PlotData failed;
  failed.name = "<x>";
  failed.file = "<x>.txt";
  failed.status = "error";
  failed.message = "Failed to open data file \"<x>.txt\"!";
  std::string error;
  ASSERT_TRUE(report.add(ok, "<svg/>", error)) << error;
  ASSERT_TRUE(report.add(failed, "<svg/>", error)) << error;
  // Two criteria give the first data set two rows; the failed one has no threshold but still gets
  // a row, so 2 + 1 = 3.
  EXPECT_EQ(report.rows(), 3u);
  const std::string page = page_of(report);
  // The raw text is in the failed set's name, file and message and in the command line, so one
  // unescaped path is enough to fail this.
  EXPECT_EQ(page.find("<x>"), std::string::npos);
  EXPECT_NE(page.find("&lt;x&gt;.txt"), std::string::npos);
  // Row ids count data sets, not table rows: the first set fills two rows, yet the failed set is
  // row-2.
  EXPECT_NE(page.find("<tr id=\"row-2\" class=\"not-ok\">"), std::string::npos);
  // Rows and plots link to each other: a data set's first row to its plot, the plot's
  // caption back to that row; the plot enlarges at its own anchor.
  EXPECT_NE(page.find("<tr id=\"row-1\"><td><a href=\"#plot-1\">a.txt</a>"), std::string::npos);
  // The search resumes one character after the first match, so it finds a second row with the same
  // id. The row of criterion 0.75 must not repeat it, or the caption's link would be ambiguous.
  EXPECT_EQ(page.find("<tr id=\"row-1\">", page.find("<tr id=\"row-1\">") + 1), std::string::npos);
  EXPECT_NE(page.find("<figure class=\"plot\" id=\"plot-1\"><a href=\"#plot-1\""), std::string::npos);
  EXPECT_NE(page.find("<figcaption><a href=\"#row-1\">a</a>"), std::string::npos);
  EXPECT_NE(page.find("figure.plot:target"), std::string::npos);
  // Thresholds and limits show four significant digits, trailing zeros kept: 0.9 gives 0.9000 and
  // 1.1 gives 1.100.
  EXPECT_NE(page.find("1.000 (0.9000 to 1.100)"), std::string::npos);
  EXPECT_NE(page.find("0.2500"), std::string::npos);
  EXPECT_NE(page.find("data:image/svg+xml;base64,PHN2Zy8+"), std::string::npos);
  // Shell quoting comes first and HTML escaping second, so the quotes themselves appear as
  // entities and the browser displays a command that can be pasted into a shell.
  EXPECT_NE(page.find("quilmera-batch --report r.html &#39;&lt;x&gt;.txt&#39;"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("break-inside: avoid"), std::string::npos);
}

// A table run's summary shows its grouping columns in place of the file; the command line
// shows the program's name, not the path it was run by.
TEST(report, a_table_run_shows_the_grouping_columns_and_the_program_name) {
  ReportSettings settings;
  settings.program = "quilmera-batch";
  settings.arguments = {"/home/lab/build/quilmera-batch", "--table", "t.csv", "--by", "obs,cond"};
  settings.group_columns = {"obs", "cond"};
  Report report(settings);
  PlotData plot;
  plot.name = "ab_fovea";
  plot.file = "t.csv";
  // The values stand in the order of group_columns: ab under obs, <fovea> under cond.
  plot.group = {"ab", "<fovea>"};
  plot.status = "ok";
  plot.thresholds = {{0.75f, 0.1f, Bounds{0.09, 0.12}}};
  plot.deviance_p = 0.0581;
  plot.deviance_p_mc = 0.0399;
  std::string error;
  ASSERT_TRUE(report.add(plot, "<svg/>", error)) << error;
  const std::string page = page_of(report);
  EXPECT_NE(page.find("<thead><tr><th>obs</th><th>cond</th><th>Status</th>"), std::string::npos);
  EXPECT_EQ(page.find("<th>File</th>"), std::string::npos);
  // Without a file column, the first grouping cell carries the link to the plot.
  EXPECT_NE(page.find("<td><a href=\"#plot-1\">ab</a></td><td>&lt;fovea&gt;</td>"),
            std::string::npos);
  EXPECT_NE(page.find("obs ab, cond &lt;fovea&gt;"), std::string::npos);
  EXPECT_NE(page.find("0.0581 (Monte-Carlo 0.0399)"), std::string::npos);
  EXPECT_NE(page.find("<code>quilmera-batch --table t.csv --by obs,cond</code>"), std::string::npos);
  EXPECT_EQ(page.find("/home/lab"), std::string::npos);
  EXPECT_EQ(command_as_typed({"./quilmera-batch", "a b.txt"}), "quilmera-batch 'a b.txt'");
  EXPECT_EQ(command_as_typed({"quilmera-batch"}), "quilmera-batch");
}

TEST(report_summary, shows_each_rows_values_and_the_cautions_its_flags_give) {
  // The summary of a data set's rows: the first row's status, message, gradient, p-values
  // and cautions, and one threshold per row that has one; the cautions in the caption's
  // words and order, those of the fit only with a line, the deviance's from the
  // Monte-Carlo p-value when the row has one.
  auto summary_of = [](float sd) { return RowSummary{sd, 1.5f, 2.5f, 1.75f, 2.25f}; };
  ResultRow ok;
  ok.file = "a.txt";
  ok.status = RowStatus::ok;
  ok.criterion = 0.75f;
  ok.criterion_replaced = true;
  ok.caution_degenerate = true;
  ok.caution_fit_inadequate = true;
  ok.caution_precision = true;
  ok.threshold = 2.0f;
  ok.threshold_summary = summary_of(0.25f);
  ok.gradient = 0.625f;
  ok.gradient_summary = RowSummary{0.1f, 0.5f, 0.75f, 0.55f, 0.7f};
  ok.deviance_p = 0.0312f;
  // Differs from the first row only in criterion and threshold; its flags are the same, yet the
  // expected list holds each caution once.
  ResultRow second = ok;
  second.criterion = 0.9f;
  second.threshold = 3.0f;
  ResultRow monte_carlo = ok;
  monte_carlo.caution_degenerate = monte_carlo.caution_fit_inadequate =
      monte_carlo.caution_precision = monte_carlo.criterion_replaced = false;
  // deviance_p stays at 0.0312, also below 0.05, so the expected text shows that the Monte-Carlo
  // value replaces it rather than adding a second caution.
  monte_carlo.deviance_p_mc = 0.004f;
  ResultRow gave_up = ok;
  gave_up.status = RowStatus::bootstrap_gave_up;
  gave_up.message = "Bootstrap stopped";
  // Only the intervals go; the threshold and gradient themselves remain and must still be shown.
  gave_up.threshold_summary.reset();
  gave_up.gradient_summary.reset();
  // Above 0.05, so the deviance caution drops out while the four flag cautions stay.
  gave_up.deviance_p = 0.5f;
  ResultRow no_line;
  no_line.file = "b.txt";
  no_line.status = RowStatus::no_line;
  no_line.message = "No line could be fitted";
  no_line.criterion = 0.75f;
  no_line.criterion_replaced = false;
  no_line.caution_degenerate = true;
  no_line.caution_fit_inadequate = true;  // a no_line row carries it; no caution shows it
  no_line.caution_precision = true;
  ResultRow refused;
  refused.file = "c.txt";
  refused.status = RowStatus::error;
  refused.message = "Invalid record 2";
  refused.criterion = 0.5f;
  // This caution concerns the criterion read from the file, not the fit, so it is expected even
  // without a threshold.
  refused.criterion_replaced = true;

  const std::string replaced = "Criterion outside (0, 1) in the file: p = 0.5 assumed";
  const std::string degenerate = "Caution: possibly degenerate data set";
  const std::string inadequate = "Caution: probit fit inadequate";
  const std::string precision = "Caution: stimulus levels far from zero for their spread";
  struct Case {
    const char* name;
    std::vector<ResultRow> rows;
    std::size_t thresholds;
    bool intervals;
    std::vector<std::string> cautions;
  };
  const Case cases[] = {
      {"ok, two criteria", {ok, second}, 2, true,
       {replaced, degenerate, inadequate, precision,
        "Caution: deviance p = 0.0312, below 0.05: the function may not fit the data"}},
      {"Monte-Carlo p-value", {monte_carlo}, 1, true,
       {"Caution: deviance Monte-Carlo p = 0.0040, below 0.05: the function may not fit the "
        "data"}},
      {"bootstrap gave up", {gave_up}, 1, false, {replaced, degenerate, inadequate, precision}},
      {"no line", {no_line, no_line}, 0, false, {degenerate}},
      {"refused", {refused}, 0, false, {replaced}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlotData plot = report_summary("name", {"ann", "near"}, c.rows);
    const ResultRow& first = c.rows.front();
    EXPECT_EQ(plot.name, "name");
    EXPECT_EQ(plot.group, (std::vector<std::string>{"ann", "near"}));
    EXPECT_EQ(plot.file, first.file);
    EXPECT_EQ(plot.status, row_status_name(first.status));
    EXPECT_EQ(plot.message, first.message);
    EXPECT_EQ(plot.cautions, c.cautions);
    // ASSERT, because the loop below indexes plot.thresholds up to this count.
    ASSERT_EQ(plot.thresholds.size(), c.thresholds);
    for (std::size_t i = 0; i < c.thresholds; ++i) {
      EXPECT_EQ(plot.thresholds[i].criterion, *c.rows[i].criterion);
      EXPECT_EQ(plot.thresholds[i].threshold, *c.rows[i].threshold);
      // Stops the test before an empty interval could be dereferenced below.
      ASSERT_EQ(plot.thresholds[i].interval95.has_value(), c.intervals);
      if (c.intervals) {
        // The limits are the second and third values of summary_of, not the inner pair 1.75 and
        // 2.25. Both are exact in binary, so equality holds after widening to double.
        EXPECT_EQ(plot.thresholds[i].interval95->lower, 1.5);
        EXPECT_EQ(plot.thresholds[i].interval95->upper, 2.5);
      }
    }
    EXPECT_EQ(plot.gradient.has_value(), c.thresholds > 0);
    EXPECT_EQ(plot.gradient_interval95.has_value(), c.intervals);
    EXPECT_EQ(plot.deviance_p.has_value(), c.thresholds > 0);
    if (plot.deviance_p) {
      // The float is widened before comparing: 0.0312f as a double differs from the double literal
      // 0.0312.
      EXPECT_EQ(*plot.deviance_p, static_cast<double>(*first.deviance_p));
    }
  }
}
