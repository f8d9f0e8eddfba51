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
  EXPECT_NE(page.find("<tr class=\"not-ok\">"), std::string::npos);
  EXPECT_NE(page.find("1.000 (0.9000 to 1.100)"), std::string::npos);
  EXPECT_NE(page.find("0.2500"), std::string::npos);
  EXPECT_NE(page.find("data:image/svg+xml;base64,PHN2Zy8+"), std::string::npos);
  EXPECT_NE(page.find("quilmera-batch --report r.html &#39;&lt;x&gt;.txt&#39;"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("break-inside: avoid"), std::string::npos);
}
