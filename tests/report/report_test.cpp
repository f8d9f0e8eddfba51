// report_test.cpp -- the report's escaping, base64, command line and table rows.
#include "report/report.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

using namespace quilmera;

namespace {

std::string page_of(Report& report) {
  std::FILE* out = std::tmpfile();
  std::string error;
  EXPECT_TRUE(report.write(out, error)) << error;
  std::rewind(out);
  std::string text;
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
  EXPECT_EQ(html_escape("tab\there"), "tab\\there");
}

TEST(base64, matches_the_rfc_4648_test_vectors) {
  // RFC 4648, section 10.
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foob"), "Zm9vYg==");
  EXPECT_EQ(base64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(shell_command, quotes_words_a_shell_would_split_or_expand) {
  EXPECT_EQ(shell_command({"quilmera-batch", "-r", "200", "data/obs1.txt"}),
            "quilmera-batch -r 200 data/obs1.txt");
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
  EXPECT_EQ(report.rows(), 3u);
  const std::string page = page_of(report);
  EXPECT_EQ(page.find("<x>"), std::string::npos);
  EXPECT_NE(page.find("&lt;x&gt;.txt"), std::string::npos);
  EXPECT_NE(page.find("<tr id=\"row-2\" class=\"not-ok\">"), std::string::npos);
  // Rows and plots link to each other: a data set's first row to its plot, the plot's
  // caption back to that row; the plot enlarges at its own anchor.
  EXPECT_NE(page.find("<tr id=\"row-1\"><td><a href=\"#plot-1\">a.txt</a>"), std::string::npos);
  EXPECT_EQ(page.find("<tr id=\"row-1\">", page.find("<tr id=\"row-1\">") + 1), std::string::npos);
  EXPECT_NE(page.find("<figure class=\"plot\" id=\"plot-1\"><a href=\"#plot-1\""), std::string::npos);
  EXPECT_NE(page.find("<figcaption><a href=\"#row-1\">a</a>"), std::string::npos);
  EXPECT_NE(page.find("figure.plot:target"), std::string::npos);
  EXPECT_NE(page.find("1.000 (0.9000 to 1.100)"), std::string::npos);
  EXPECT_NE(page.find("0.2500"), std::string::npos);
  EXPECT_NE(page.find("data:image/svg+xml;base64,PHN2Zy8+"), std::string::npos);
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
  EXPECT_NE(page.find("<td><a href=\"#plot-1\">ab</a></td><td>&lt;fovea&gt;</td>"),
            std::string::npos);
  EXPECT_NE(page.find("obs ab, cond &lt;fovea&gt;"), std::string::npos);
  EXPECT_NE(page.find("0.0581 (Monte-Carlo 0.0399)"), std::string::npos);
  EXPECT_NE(page.find("<code>quilmera-batch --table t.csv --by obs,cond</code>"), std::string::npos);
  EXPECT_EQ(page.find("/home/lab"), std::string::npos);
  EXPECT_EQ(command_as_typed({"./quilmera-batch", "a b.txt"}), "quilmera-batch 'a b.txt'");
  EXPECT_EQ(command_as_typed({"quilmera-batch"}), "quilmera-batch");
}
