// reports_test.cpp -- the initial fit report, the fitted-curve file and the bootstrap report.
//
// Report texts are written by hand from the report formats. Curve line counts, steps and
// abscissas come from an independent script that rounds to float32 with Python's struct
// module (shown below); ordinates are checked against the C library's erfc.
#include "driver/reports.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/normal.h"
#include "support/float_bits.h"

using namespace quilmera;

namespace {

TEST(criterion_percent, rounds_the_double_percentage_half_away_from_zero) {
  struct Case {
    float criterion;
    int percent;
    const char* note;
  };
  // Exact products 100 * float(p) in double, computed with Python's struct module.
  const Case cases[] = {
      {0.75f, 75, "exact"},
      {0.7f, 70, "69.9999988079071"},
      {0.84f, 84, "83.99999737739563"},
      {0.5f, 50, "exact, also the replacement criterion"},
      {0.05f, 5, "5.000000074505806"},
      {0.125f, 13, "12.5 exactly: half away from zero, not to even"},
      {0.625f, 63, "62.5 exactly: half away from zero, not to even"},
      {0.145f, 14, "14.499999582767487; a float product would give 14.5 and so 15"},
      {0.005f, 0, "0.4999999888241291; a float product would give 0.5 and so 1"},
      {0.995f, 100, "99.50000047683716"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(criterion_percent(c.criterion), c.percent) << "criterion " << c.criterion;
  }
}

TEST(print_fit_report, prints_heading_and_the_three_estimates) {
  testing::internal::CaptureStdout();
  EstimateSet estimates;
  estimates.threshold = 2.1234f;
  estimates.inverse_gradient = 0.0625f;  // gradient 16: the reciprocal, not the slope
  estimates.reserved = 99.0f;
  estimates.threshold_sd = 98.0f;
  print_fit_report(stdout, 0.75f, estimates);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nRESULTS OF INITIAL MAXIMUM LIKELIHOOD FIT\n"
            "For a criterion performance level of 75%:\n"
            "              Estimate\n"
            "threshold:     2.1234\n"
            "gradient:     16.0000\n"
            "1/gradient:    0.0625\n");
}

TEST(print_fit_report, formats_percentages_and_wide_or_negative_values) {
  struct Case {
    float criterion;
    float threshold;
    float inverse_gradient;
    const char* text;
  };
  const Case cases[] = {
      {0.05f, -12.3456f, 3.0f,
       "\nRESULTS OF INITIAL MAXIMUM LIKELIHOOD FIT\n"
       "For a criterion performance level of  5%:\n"
       "              Estimate\n"
       "threshold:   -12.3456\n"
       "gradient:      0.3333\n"
       "1/gradient:    3.0000\n"},
      {0.125f, 123456.789f, -0.4f,  // 1 / -0.4f rounds to -2.5f
       "\nRESULTS OF INITIAL MAXIMUM LIKELIHOOD FIT\n"
       "For a criterion performance level of 13%:\n"
       "              Estimate\n"
       "threshold:  123456.7891\n"
       "gradient:     -2.5000\n"
       "1/gradient:   -0.4000\n"},
      {0.7f, 0.0f, 1.0f,
       "\nRESULTS OF INITIAL MAXIMUM LIKELIHOOD FIT\n"
       "For a criterion performance level of 70%:\n"
       "              Estimate\n"
       "threshold:     0.0000\n"
       "gradient:      1.0000\n"
       "1/gradient:    1.0000\n"},
  };
  for (const Case& c : cases) {
    EstimateSet estimates;
    estimates.threshold = c.threshold;
    estimates.inverse_gradient = c.inverse_gradient;
    testing::internal::CaptureStdout();
    print_fit_report(stdout, c.criterion, estimates);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
  const float percent_cases[] = {0.84f, 0.5f};
  const char* headings[] = {"For a criterion performance level of 84%:\n",
                            "For a criterion performance level of 50%:\n"};
  for (int i = 0; i < 2; ++i) {
    testing::internal::CaptureStdout();
    print_fit_report(stdout, percent_cases[i], EstimateSet{});
    EXPECT_NE(testing::internal::GetCapturedStdout().find(headings[i]), std::string::npos);
  }
}

TEST(print_fit_notes, prints_both_notes_and_the_left_aligned_lack_of_fit) {
  testing::internal::CaptureStdout();
  print_fit_notes(stdout, 12.345f, 6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nNote 1: The file \"fitted_curve.txt\" contains plot data for the\n"
            "        psychometric function.\n"
            "\nNote 2: The gradient refers to the slope of the linear regression\n"
            "        underlying the psychometric function.\n"
            "        The lack of fit of the psychometric function is given \n"
            "        approximately by chi-squared = 12.3 with df = 6.\n\n");
  testing::internal::CaptureStdout();
  print_fit_notes(stdout, 1234.56f, -1);
  const std::string wide = testing::internal::GetCapturedStdout();
  EXPECT_NE(wide.find("chi-squared = 1234.6 with df = -1.\n\n"), std::string::npos);
}

TEST(print_bootstrap_report, rows_take_their_own_deviation_and_bounds) {
  EstimateSet estimates;
  estimates.threshold = 111.0f;  // slots 0 to 2 are not reported
  estimates.inverse_gradient = 222.0f;
  estimates.reserved = 333.0f;
  estimates.threshold_sd = 0.1234f;
  estimates.inverse_gradient_sd = 0.0456f;
  estimates.gradient_sd = 0.789f;
  const IntervalSet threshold{1.5f, 2.5f, 1.625f, 2.375f};
  const IntervalSet inverse_gradient{0.25f, 0.75f, 0.3125f, 0.6875f};
  const IntervalSet gradient{-1.25f, 4.0f, -0.5f, 3.5f};
  testing::internal::CaptureStdout();
  print_bootstrap_report(stdout, 2000, estimates, threshold, inverse_gradient, gradient);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nBOOTSTRAP ESTIMATES OF STANDARD DEVIATIONS AND CONFIDENCE INTERVALS\n"
            "(based on 2000 bootstrap replications)\n"
            "                 SD                   95% CIs                  90% CIs\n"
            "threshold:     0.1234        [   1.5000,   2.5000]    [   1.6250,   2.3750]\n"
            "gradient:      0.7890        [  -1.2500,   4.0000]    [  -0.5000,   3.5000]\n"
            "1/gradient:    0.0456        [   0.2500,   0.7500]    [   0.3125,   0.6875]\n");
}

TEST(print_bootstrap_report, wide_values_widen_their_fields) {
  EstimateSet estimates;
  estimates.threshold_sd = 12345.5f;
  estimates.inverse_gradient_sd = 0.0f;
  estimates.gradient_sd = 1.0f;
  const IntervalSet threshold{-123456.5f, 99999.25f, -0.00004f, 0.00006f};
  const IntervalSet same{1.0f, 1.0f, 1.0f, 1.0f};
  testing::internal::CaptureStdout();
  print_bootstrap_report(stdout, 1000, estimates, threshold, same, same);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("(based on 1000 bootstrap replications)\n"), std::string::npos);
  EXPECT_NE(text.find("threshold:  12345.5000        [-123456.5000,99999.2500]    "
                      "[  -0.0000,   0.0001]\n"),
            std::string::npos);
  EXPECT_NE(text.find("1/gradient:    0.0000        [   1.0000,   1.0000]    "
                      "[   1.0000,   1.0000]\n"),
            std::string::npos);
}

// ---- The fitted-curve file -------------------------------------------------------------

// Runs each test in a fresh temporary directory, since the curve file is written into the
// current directory.
class fitted_curve : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_NE(mkdtemp(directory_), nullptr);
    ASSERT_EQ(chdir(directory_), 0);
  }
  void TearDown() override {
    std::remove("fitted_curve.txt");
    rmdir("fitted_curve.txt");
    EXPECT_EQ(chdir(previous_), 0);
    EXPECT_EQ(rmdir(directory_), 0);
  }

  // Writes the curve with a data path that names no file in the fresh directory.
  static CurveWrite write(float intercept, float slope, const LevelTable& table) {
    return write_fitted_curve(intercept, slope, table, "data.txt");
  }

  static bool file_exists() {
    struct stat info;
    return stat("fitted_curve.txt", &info) == 0;
  }

  struct Point {
    std::string x_text;
    std::string y_text;
    double x;
    double y;
  };

  static std::vector<Point> read_curve(std::string* raw = nullptr) {
    std::ifstream in("fitted_curve.txt", std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    if (raw != nullptr) *raw = whole.str();
    std::vector<Point> points;
    std::string line;
    std::istringstream lines(whole.str());
    while (std::getline(lines, line)) {
      Point p;
      const std::size_t blank = line.find(' ');
      p.x_text = line.substr(0, blank);
      p.y_text = blank == std::string::npos ? "" : line.substr(blank + 1);
      p.x = std::strtod(p.x_text.c_str(), nullptr);
      p.y = std::strtod(p.y_text.c_str(), nullptr);
      points.push_back(p);
    }
    return points;
  }

  static LevelTable levels(std::initializer_list<float> values) {
    LevelTable table;
    for (float v : values) table.push_back(v, 20, 10);
    return table;
  }

  char previous_[4096] = {};
  char directory_[64] = "/tmp/quilmera_reports_test_XXXXXX";
};

// The true fitted function, from the C library.
double true_fitted(float intercept, float slope, double x) {
  return 0.5 * std::erfc(-(static_cast<double>(intercept) + slope * x) / std::sqrt(2.0));
}

// Curves whose 1% and 99% points lie inside the data, so that the range is exactly the
// first to the last level. Expected values from this script (float32 via struct):
//   f32 = lambda x: struct.unpack('<f', struct.pack('<f', x))[0]
//   lo, hi = f32(first), f32(last); step = f32((hi - lo) * 0.02)
//   x = lo; xs = []
//   while x <= hi: xs.append(x); x = f32(x + step)
// It also showed that (0.3, 4.7) gives 51 lines with any of the wrong steps
// f32(f32(hi - lo) * f32(0.02)), f32(f32(hi - lo) * 0.02), f32((hi - lo) * f32(0.02)), and
// that (0.1, 3.9) gives 50 lines when the abscissa is recomputed as f32(lo + k * step) or
// accumulated in double.
TEST_F(fitted_curve, spans_the_data_in_fifty_steps_with_fifty_or_fifty_one_lines) {
  struct Case {
    float first, last;   // first and last level in file order
    float intercept, slope;
    float step;          // expected step, from the script
    std::size_t lines;
    const char* first_x;
    const char* middle_x;  // line 26
    const char* last_x;
  };
  const Case cases[] = {
      {0.3f, 4.7f, -25.0f, 10.0f, 0.08799999952316284f, 50, "0.300000", "2.500001", "4.612001"},
      {0.1f, 3.9f, -20.0f, 10.0f, 0.07600000500679016f, 51, "0.100000", "2.000000", "3.899999"},
      // A falling fit with levels in ascending order: the range is still first to last.
      {1.0f, 9.0f, 50.0f, -10.0f, 0.1599999964237213f, 51, "1.000000", "5.000000", "8.999996"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("levels " + std::to_string(c.first) + " .. " + std::to_string(c.last));
    const LevelTable table = levels({c.first, (c.first + c.last) / 2, c.last});
    ASSERT_EQ(write(c.intercept, c.slope, table), CurveWrite::written);
    const std::vector<Point> points = read_curve();
    ASSERT_EQ(points.size(), c.lines);
    EXPECT_EQ(points.front().x_text, c.first_x);
    EXPECT_EQ(points[25].x_text, c.middle_x);
    EXPECT_EQ(points.back().x_text, c.last_x);
    float x = c.first;
    for (const Point& p : points) {
      char expected_x[32];
      std::snprintf(expected_x, sizeof expected_x, "%f", static_cast<double>(x));
      EXPECT_EQ(p.x_text, expected_x);
      // Six decimals of normal_cdf of the float z, and the true function within what
      // single precision and the printed abscissa allow.
      const float z = static_cast<float>(static_cast<double>(c.slope) * x + c.intercept);
      char expected_y[32];
      std::snprintf(expected_y, sizeof expected_y, "%f",
                    static_cast<double>(static_cast<float>(normal_cdf(z))));
      EXPECT_EQ(p.y_text, expected_y);
      EXPECT_NEAR(p.y, true_fitted(c.intercept, c.slope, p.x), 5e-6);
      x = x + c.step;
    }
  }
}

TEST_F(fitted_curve, shallow_fit_runs_from_its_one_to_its_ninety_nine_percent_point) {
  // Phi(0.5 x): the 1% and 99% points are -+2 * 2.3263478740408408 (the standard normal
  // quantile of 0.99, e.g. from bc or R), far outside the levels -1 .. 1.
  ASSERT_EQ(write(0.0f, 0.5f, levels({-1.0f, 0.0f, 1.0f})), CurveWrite::written);
  const std::vector<Point> points = read_curve();
  ASSERT_GE(points.size(), 50u);
  ASSERT_LE(points.size(), 51u);
  EXPECT_NEAR(points.front().x, -4.652695748, 2e-5);
  EXPECT_LE(points.back().x, 4.652695748 + 2e-5);
  EXPECT_NEAR(points.back().x, 4.652695748, 2 * 4.652695748 / 50);
  EXPECT_NEAR(points.front().y, 0.01, 2e-6);
  for (std::size_t i = 1; i < points.size(); ++i) {
    EXPECT_NEAR(points[i].x - points[i - 1].x, 2 * 4.652695748 / 50, 2e-5);
    EXPECT_NEAR(points[i].y, true_fitted(0.0f, 0.5f, points[i].x), 3e-6);
  }
}

TEST_F(fitted_curve, falling_fit_with_descending_levels_leaves_the_file_empty) {
  // Phi(50 - 10 x) with levels 9 .. 1: lower end the 1% point 5.23, upper end the 99%
  // point 4.77, both inside the levels, so no abscissa passes the test.
  ASSERT_EQ(write(50.0f, -10.0f, levels({9.0f, 5.0f, 1.0f})), CurveWrite::written);
  ASSERT_TRUE(file_exists());
  std::string raw = "not read";
  EXPECT_TRUE(read_curve(&raw).empty());
  EXPECT_EQ(raw, "");
}

TEST_F(fitted_curve, replaces_an_existing_file) {
  {
    std::ofstream old("fitted_curve.txt");
    old << std::string(10000, 'x');
  }
  ASSERT_EQ(write(50.0f, -10.0f, levels({9.0f, 1.0f})), CurveWrite::written);
  std::string raw = "not read";
  read_curve(&raw);
  EXPECT_EQ(raw, "");
}

// In a child process: writes the curve with the file size limited to 1 MiB (a failed
// write instead of the signal) and at most 10 seconds; exits 0 when it was written.
[[noreturn]] void write_curve_in_bounds(float intercept, float slope, const LevelTable& table) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit size{1 << 20, 1 << 20};
  setrlimit(RLIMIT_FSIZE, &size);
  alarm(10);
  const CurveWrite outcome = write_fitted_curve(intercept, slope, table, "data.txt");
  std::exit(outcome == CurveWrite::written ? 0 : 2);
}

TEST_F(fitted_curve, ends_when_the_step_no_longer_moves_the_abscissa) {
  // Very steep fits whose 1% and 99% points round to the levels themselves: a range of
  // zero width (step 0) at 5, and a range of one unit in the last place at 1000, where the
  // step of a fiftieth of it rounds away in the addition. Each gives one line. The call
  // runs in a child process limited to a small file and a few seconds, so a loop that
  // never ended would fail the test instead of filling the disk.
  struct Case {
    float first, last, intercept, slope;
    const char* line;
  };
  const Case cases[] = {
      {5.0f, 5.0f, -5e9f, 1e9f, "5.000000 0.500000\n"},
      {1000.0f, std::nextafter(1000.0f, 2000.0f), -1.00000003e11f, 1e8f,
       "1000.000000 0.000000\n"},
  };
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const LevelTable table = levels({c.first, c.last});
    EXPECT_EXIT(write_curve_in_bounds(c.intercept, c.slope, table), testing::ExitedWithCode(0),
                "");
    std::string raw;
    read_curve(&raw);
    EXPECT_EQ(raw, c.line);
  }
}

TEST_F(fitted_curve, reports_a_file_that_cannot_be_created_or_written) {
  const LevelTable table = levels({1.0f, 5.0f, 9.0f});
  // A directory of that name: the file cannot be created (even by root).
  ASSERT_EQ(mkdir("fitted_curve.txt", 0755), 0);
  EXPECT_EQ(write(-20.0f, 4.0f, table), CurveWrite::failed);
  ASSERT_EQ(rmdir("fitted_curve.txt"), 0);
  // A device that takes no data: opening works, the buffered lines fail at the latest on
  // closing.
  ASSERT_EQ(symlink("/dev/full", "fitted_curve.txt"), 0);
  EXPECT_EQ(write(-20.0f, 4.0f, table), CurveWrite::failed);
  ASSERT_EQ(unlink("fitted_curve.txt"), 0);
  // And the same curve where it can be written.
  EXPECT_EQ(write(-20.0f, 4.0f, table), CurveWrite::written);
  EXPECT_EQ(read_curve().size(), 51u);
}

std::string contents(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  return whole.str();
}

void put(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST_F(fitted_curve, never_truncates_or_writes_the_data_file) {
  // Every way in which fitted_curve.txt can be the data file (the same device and inode),
  // and the near misses that are other files. data.txt, when made, holds the data; the
  // data path is what the command line would give.
  const std::string data = "3 0.5\n1 20 4\n5 20 10\n9 20 16\n";
  const std::string here = std::string(directory_) + "/fitted_curve.txt";
  struct Case {
    const char* name;
    void (*make)(const std::string& data);
    const char* data_path;
    CurveWrite outcome;
  };
  const Case cases[] = {
      {"the data file is fitted_curve.txt",
       [](const std::string& d) { put("fitted_curve.txt", d); }, "fitted_curve.txt",
       CurveWrite::is_data_file},
      {"given as ./fitted_curve.txt", [](const std::string& d) { put("fitted_curve.txt", d); },
       "./fitted_curve.txt", CurveWrite::is_data_file},
      {"given by its absolute path",
       [](const std::string& d) { put("fitted_curve.txt", d); }, here.c_str(),
       CurveWrite::is_data_file},
      {"fitted_curve.txt a symbolic link to the data file",
       [](const std::string& d) {
         put("data.txt", d);
         ASSERT_EQ(symlink("data.txt", "fitted_curve.txt"), 0);
       },
       "data.txt", CurveWrite::is_data_file},
      {"fitted_curve.txt a link to a link to the data file",
       [](const std::string& d) {
         put("data.txt", d);
         ASSERT_EQ(symlink("data.txt", "middle"), 0);
         ASSERT_EQ(symlink("middle", "fitted_curve.txt"), 0);
       },
       "data.txt", CurveWrite::is_data_file},
      {"the data path a symbolic link to fitted_curve.txt",
       [](const std::string& d) {
         put("fitted_curve.txt", d);
         ASSERT_EQ(symlink("fitted_curve.txt", "data.txt"), 0);
       },
       "data.txt", CurveWrite::is_data_file},
      {"fitted_curve.txt a hard link to the data file",
       [](const std::string& d) {
         put("data.txt", d);
         ASSERT_EQ(link("data.txt", "fitted_curve.txt"), 0);
       },
       "data.txt", CurveWrite::is_data_file},
      // Recognised before it is opened: a data file that may not be written is still
      // reported as the data file, not as a failed write (root may write it, and then the
      // check through the open descriptor finds it).
      {"a read-only data file named fitted_curve.txt",
       [](const std::string& d) {
         put("fitted_curve.txt", d);
         ASSERT_EQ(chmod("fitted_curve.txt", 0444), 0);
       },
       "fitted_curve.txt", CurveWrite::is_data_file},
      // Other files: the curve replaces or creates fitted_curve.txt.
      {"a copy of the data file", [](const std::string& d) {
         put("data.txt", d);
         put("fitted_curve.txt", d);
       },
       "data.txt", CurveWrite::written},
      {"no fitted_curve.txt yet", [](const std::string& d) { put("data.txt", d); }, "data.txt",
       CurveWrite::written},
      {"a data path that names no file",
       [](const std::string& d) { put("fitted_curve.txt", d); }, "gone.txt",
       CurveWrite::written},
      {"a dangling fitted_curve.txt link",
       [](const std::string& d) {
         put("data.txt", d);
         ASSERT_EQ(symlink("plot.txt", "fitted_curve.txt"), 0);
       },
       "data.txt", CurveWrite::written},
  };
  const LevelTable table = levels({1.0f, 5.0f, 9.0f});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(data);
    EXPECT_EQ(write_fitted_curve(-20.0f, 4.0f, table, c.data_path), c.outcome);
    if (c.outcome == CurveWrite::is_data_file) {
      EXPECT_EQ(contents(c.data_path), data);
      EXPECT_EQ(contents("fitted_curve.txt"), data);
    } else {
      EXPECT_EQ(read_curve().size(), 51u);
      if (std::string(c.data_path) != "gone.txt") {
        EXPECT_EQ(contents(c.data_path), data);
      }
    }
    for (const char* name : {"fitted_curve.txt", "data.txt", "middle", "plot.txt"}) {
      unlink(name);
    }
  }
}

}  // namespace
