// intervals_test.cpp -- the BCa bounds of an analysis: against a jackknife that leaves out
// every trial one by one, the percentile bounds unchanged beside them, their rows and
// cells; and the coverage of both methods by simulation, within binomial bands. The
// studentized bounds of beta-binomial counts: against the bootstrap-t recomputed from the
// replicates, the replicates' Pearson scales, and undefined bounds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/coverage.h"
#include "bootstrap/bca.h"
#include "model/exact_fit.h"
#include "model/link.h"
#include "output/result_row.h"
#include "support/level_tables.h"

using namespace quilmera;

namespace {

AnalysisOptions with_bca(int replications) {
  AnalysisOptions options;
  options.replications = replications;
  options.threads = 2;
  options.interval = IntervalMethod::bca;
  return options;
}

bool same_bounds(const IntervalSet& a, const IntervalSet& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The threshold at criterion, the slope of the exact fit of the counts, the slope at the
// threshold and the width, in double.
struct Estimates {
  double threshold, slope, slope_at_threshold, width;
};

Estimates refit(const std::vector<double>& t, const std::vector<double>& n,
                const std::vector<double>& r, const PsychometricModel& psychometric,
                float criterion) {
  const ExactModel model = exact_model_of(psychometric);
  const ExactFit fit = fit_exact(t.size(), t.data(), n.data(), r.data(), model);
  EXPECT_EQ(fit.status, FitStatus::converged);
  ExactModel at = model;
  if (model.lapse_free) at.lapse = fit.parameters.lapse;
  return {exact_threshold(at, fit.parameters, criterion), fit.parameters.slope,
          exact_slope_at_threshold(psychometric, fit.parameters, criterion),
          exact_width(psychometric, fit.parameters)};
}

// A cell as a table's text holds it.
std::string cell_text(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::empty:
      return "";
    case Cell::Kind::text:
      return cell.text;
    case Cell::Kind::boolean:
      return cell.boolean ? "TRUE" : "FALSE";
    case Cell::Kind::integer:
      return std::to_string(cell.integer);
    case Cell::Kind::real:
      return format_float(cell.real);
  }
  return "";
}

}  // namespace

// The BCa bounds of the analysis are those of the textbook recipe done the long way: every
// single trial left out in turn (no grouping), each data set refitted from scratch, the
// acceleration from the ungrouped jackknife values, then bca_bounds on the replicates.
// Cases: a yes/no set, a 2AFC set with a free lapse rate and one with a level of a single
// trial (leaving it out removes the level), and the logistic sigmoid.
TEST(bca_analysis, bounds_are_those_of_the_jackknife_over_every_single_trial) {
  struct Case {
    const char* name;
    LevelTable table;
    float criterion;
    PsychometricModel model;
  };
  PsychometricModel yes_no;
  PsychometricModel two_afc;
  two_afc.guess = 0.5f;
  two_afc.lapse_free = true;
  two_afc.lapse_max = 0.06f;
  PsychometricModel logistic;
  logistic.link = find_link("logistic");
  const Case cases[] = {
      {"logistic", table_of({1, 2, 3, 4, 5}, {12, 10, 12, 10, 12}, {2, 3, 5, 8, 10}), 0.75f,
       logistic},
      {"yes/no", table_of({1, 2, 3, 4, 5}, {12, 10, 12, 10, 12}, {1, 3, 6, 8, 11}), 0.5f, yes_no},
      {"2AFC free lapse", table_of({1, 2, 3, 4, 5, 6}, {10, 10, 10, 10, 10, 10}, {5, 6, 7, 8, 10, 9}),
       0.75f, two_afc},
      {"one-trial level", table_of({1, 2, 3, 4, 5}, {12, 12, 1, 12, 12}, {1, 4, 1, 8, 11}), 0.5f,
       yes_no},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisOptions options = with_bca(400);
    options.model = c.model;
    AnalysisResult result;
    ASSERT_EQ(analyse(c.table, c.criterion, options, result), AnalysisStatus::complete);
    EXPECT_TRUE(result.interval_message.empty()) << result.interval_message;

    std::vector<double> t, n, r;
    for (int i = 0; i < c.table.count; ++i) {
      t.push_back(c.table.level[i]);
      n.push_back(c.table.trials[i]);
      r.push_back(c.table.positive[i]);
    }
    std::vector<double> thresholds, slopes, inverse, slope_at, widths, ones;
    for (std::size_t j = 0; j < t.size(); ++j) {
      for (int k = 0; k < static_cast<int>(n[j]); ++k) {
        std::vector<double> tl = t, nl = n, rl = r;
        nl[j] -= 1.0;
        if (k < static_cast<int>(r[j])) rl[j] -= 1.0;  // trial k of the level is positive
        if (nl[j] == 0.0) {
          tl.erase(tl.begin() + static_cast<long>(j));
          nl.erase(nl.begin() + static_cast<long>(j));
          rl.erase(rl.begin() + static_cast<long>(j));
        }
        const Estimates e = refit(tl, nl, rl, c.model, c.criterion);
        thresholds.push_back(e.threshold);
        slope_at.push_back(e.slope_at_threshold);
        widths.push_back(e.width);
        slopes.push_back(e.slope);
        inverse.push_back(1.0 / e.slope);
        ones.push_back(1.0);
      }
    }
    const auto expected = [&](std::vector<float> values, double estimate,
                              const std::vector<double>& jackknife) {
      std::sort(values.begin(), values.end());
      IntervalSet bounds;
      bca_bounds(static_cast<int>(values.size()), values.data(), estimate,
                 jackknife_acceleration(jackknife, ones), bounds);
      return bounds;
    };
    std::vector<float> th, gr, ig, sa, wi;
    for (const Replicate& rep : result.replicates) {
      const ExactParameters p{rep.intercept, rep.slope, rep.lapse};
      sa.push_back(static_cast<float>(exact_slope_at_threshold(c.model, p, c.criterion)));
      wi.push_back(static_cast<float>(exact_width(c.model, p)));
      th.push_back(replicate_threshold(options, c.criterion, rep));
      gr.push_back(gradient_of(rep.inverse_gradient));
      ig.push_back(rep.inverse_gradient);
    }
    const IntervalSet threshold = expected(th, result.criteria[0].threshold, thresholds);
    const IntervalSet gradient = expected(gr, result.gradient, slopes);
    const IntervalSet inverse_gradient = expected(ig, result.inverse_gradient, inverse);
    // The grouped sums differ from the ungrouped ones in the last bits of a only: the same
    // elements are read.
    EXPECT_TRUE(same_bounds(result.criteria[0].threshold_method_bounds, threshold));
    EXPECT_TRUE(same_bounds(result.gradient_method_bounds, gradient));
    EXPECT_TRUE(same_bounds(result.inverse_gradient_method_bounds, inverse_gradient));
    EXPECT_TRUE(same_bounds(
        result.criteria[0].slope_method_bounds,
        expected(sa, static_cast<float>(*result.criteria[0].slope_at_threshold), slope_at)));
    EXPECT_TRUE(same_bounds(result.width_method_bounds,
                            expected(wi, static_cast<float>(*result.width), widths)));
    // The correction moves the bounds: BCa is not the percentile interval under another
    // name.
    EXPECT_FALSE(same_bounds(result.gradient_method_bounds, result.summary.gradient_bounds));
  }
}

// Asking for BCa bounds changes no draw, no replicate and no percentile bound, for one
// thread and several; the rows carry the method's bounds and name it.
TEST(bca_analysis, percentile_bounds_and_rows_are_unchanged_beside_them) {
  const LevelTable table = table_of({1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
                                    {2, 5, 10, 17, 25, 31, 36, 39});
  AnalysisOptions percentile;
  percentile.replications = 500;
  percentile.criteria = {0.5f, 0.75f};
  percentile.interval = IntervalMethod::percentile;
  AnalysisResult plain;
  ASSERT_EQ(analyse(table, 0.75f, percentile, plain), AnalysisStatus::complete);
  for (int threads : {1, 3}) {
    AnalysisOptions bca = percentile;
    bca.interval = IntervalMethod::bca;
    bca.threads = threads;
    AnalysisResult result;
    ASSERT_EQ(analyse(table, 0.75f, bca, result), AnalysisStatus::complete);
    ASSERT_EQ(result.replicates.size(), plain.replicates.size());
    EXPECT_EQ(std::memcmp(result.replicates.data(), plain.replicates.data(),
                          plain.replicates.size() * sizeof(Replicate)),
              0);
    EXPECT_TRUE(same_bounds(result.summary.gradient_bounds, plain.summary.gradient_bounds));
    for (std::size_t i = 0; i < plain.criteria.size(); ++i) {
      EXPECT_TRUE(same_bounds(result.criteria[i].threshold_bounds, plain.criteria[i].threshold_bounds));
    }
    DataFile data;
    data.status = ReadStatus::ok;
    data.table = table;
    data.criterion = 0.75f;
    const std::vector<ResultRow> rows = analysis_rows("d", data, bca, AnalysisStatus::complete, result);
    const std::vector<ResultRow> plain_rows =
        analysis_rows("d", data, percentile, AnalysisStatus::complete, plain);
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].interval, "bca");
      EXPECT_EQ(plain_rows[i].interval, "percentile");
      EXPECT_EQ(rows[i].threshold_summary->lo95,
                result.criteria[i].threshold_method_bounds.lower95);
      EXPECT_EQ(rows[i].threshold_summary->hi90,
                result.criteria[i].threshold_method_bounds.upper90);
      EXPECT_EQ(rows[i].threshold_summary->sd, plain_rows[i].threshold_summary->sd);
      EXPECT_EQ(rows[i].gradient_summary->lo95, result.gradient_method_bounds.lower95);
      EXPECT_EQ(rows[i].inverse_gradient_summary->hi95,
                result.inverse_gradient_method_bounds.upper95);
      EXPECT_EQ(rows[i].slope_at_threshold_summary->lo90,
                result.criteria[i].slope_method_bounds.lower90);
      EXPECT_EQ(rows[i].width_summary->hi95, result.width_method_bounds.upper95);
      EXPECT_EQ(plain_rows[i].width_summary->hi95, plain.width_bounds.upper95);
      EXPECT_EQ(plain_rows[i].gradient_summary->lo95, plain.summary.gradient_bounds.lower95);
      const std::vector<std::string>& columns = result_columns();
      const std::size_t at = static_cast<std::size_t>(
          std::find(columns.begin(), columns.end(), "interval") - columns.begin());
      EXPECT_EQ(result_cells(rows[i]).at(at).text, "bca");
    }
  }
}

// An undefined bound is an empty cell, the message says which, and the row read back has
// it undefined again while its other bounds keep their digits.
TEST(bca_analysis, an_undefined_bound_is_an_empty_cell_and_said) {
  const LevelTable table = table_of({1, 2, 3, 4, 5}, {20, 20, 20, 20, 20}, {1, 5, 10, 15, 19});
  AnalysisOptions options = with_bca(200);
  AnalysisResult result;
  ASSERT_EQ(analyse(table, 0.5f, options, result), AnalysisStatus::complete);
  // As fill would leave it had every replicate's gradient lain above the estimate.
  result.gradient_method_bounds.lower95 = result.gradient_method_bounds.upper95 =
      std::numeric_limits<float>::quiet_NaN();
  result.interval_message = "BCa bounds undefined for the gradient";
  DataFile data;
  data.status = ReadStatus::ok;
  data.table = table;
  data.criterion = 0.5f;
  const ResultRow row = analysis_rows("d", data, options, AnalysisStatus::complete, result).front();
  EXPECT_EQ(row.message, "BCa bounds undefined for the gradient");
  const std::vector<Cell> cells = result_cells(row);
  const std::vector<std::string>& columns = result_columns();
  std::vector<std::string> text;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Cell& cell = cells[i];
    if (columns[i] == "gradient_lo95" || columns[i] == "gradient_hi95") {
      EXPECT_EQ(cell.kind, Cell::Kind::empty) << columns[i];
    }
    if (columns[i] == "gradient_lo90" || columns[i] == "threshold_lo95") {
      EXPECT_EQ(cell.kind, Cell::Kind::real) << columns[i];
    }
    text.push_back(cell_text(cell));
  }
  ResultRow back;
  std::string error;
  ASSERT_TRUE(read_result_row(columns, text, back, error)) << error;
  ASSERT_TRUE(back.gradient_summary.has_value());
  EXPECT_TRUE(std::isnan(back.gradient_summary->lo95));
  EXPECT_TRUE(std::isnan(back.gradient_summary->hi95));
  EXPECT_EQ(back.gradient_summary->lo90, row.gradient_summary->lo90);
  EXPECT_EQ(back.gradient_summary->sd, row.gradient_summary->sd);
  EXPECT_EQ(back.interval, "bca");
}

// The jackknife's refits run on the analysis's threads and are taken in order: the BCa
// bounds (NaN where undefined) and the message are the same bits for one thread and for
// many, where every leave-one-out data set has a maximum and where one has none (leaving
// out the one positive trial of level 2 leaves a single mixed level, a step).
TEST(bca_analysis, jackknife_gives_the_same_bits_on_any_number_of_threads) {
  PsychometricModel free_lapse;
  free_lapse.lapse_free = true;
  free_lapse.lapse_max = 0.06f;
  const struct {
    const char* name;
    LevelTable table;
    PsychometricModel model;
    bool defined;
  } cases[] = {
      {"defined", table_of({1, 2, 3, 4, 5, 6}, {20, 20, 20, 20, 20, 20}, {1, 4, 9, 13, 17, 19}),
       PsychometricModel(), true},
      {"free lapse", table_of({1, 2, 3, 4, 5, 6}, {20, 20, 20, 20, 20, 20}, {1, 4, 9, 13, 17, 19}),
       free_lapse, true},
      {"undefined", table_of({1, 2, 3, 4}, {10, 10, 10, 10}, {0, 1, 9, 10}), PsychometricModel(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisResult one;
    AnalysisOptions options = with_bca(200);
    options.model = c.model;
    options.threads = 1;
    ASSERT_EQ(analyse(c.table, 0.5f, options, one), AnalysisStatus::complete);
    EXPECT_EQ(one.interval_message.empty(), c.defined) << one.interval_message;
    for (int threads : {2, 5, 16}) {
      SCOPED_TRACE(threads);
      options.threads = threads;
      AnalysisResult many;
      ASSERT_EQ(analyse(c.table, 0.5f, options, many), AnalysisStatus::complete);
      EXPECT_EQ(many.interval_message, one.interval_message);
      ASSERT_EQ(many.criteria.size(), one.criteria.size());
      for (std::size_t k = 0; k < one.criteria.size(); ++k) {
        const IntervalSet& a = one.criteria[k].threshold_method_bounds;
        const IntervalSet& b = many.criteria[k].threshold_method_bounds;
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        EXPECT_EQ(std::memcmp(&one.criteria[k].slope_method_bounds,
                              &many.criteria[k].slope_method_bounds, sizeof a),
                  0);
      }
      EXPECT_EQ(std::memcmp(&one.width_method_bounds, &many.width_method_bounds,
                            sizeof one.width_method_bounds),
                0);
    }
  }
}

namespace {

// The plain model's binomial standard error of an estimate at the line (a, b), computed
// here by hand: the expected information sum n phi(z)^2 / (P (1 - P)) (1, t; t, t^2) on the
// fitting axis t, inverted as a 2 x 2 matrix, and the estimate's analytic gradient
// (ga, gb) over a and b: sqrt((ga^2 Ibb - 2 ga gb Iab + gb^2 Iaa) / det).
double binomial_error(const std::vector<double>& t, const std::vector<double>& n, double a,
                      double b, double ga, double gb) {
  double iaa = 0.0, iab = 0.0, ibb = 0.0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double z = a + b * t[i];
    const double p = 0.5 * std::erfc(-z / std::sqrt(2.0));
    const double f = std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI);
    const double w = n[i] * f * f / (p * (1.0 - p));
    iaa += w;
    iab += w * t[i];
    ibb += w * t[i] * t[i];
  }
  return std::sqrt((ga * ga * ibb - 2.0 * ga * gb * iab + gb * gb * iaa) /
                   (iaa * ibb - iab * iab));
}

// One estimate of the plain model at a line: its value on the scale it is studentized on
// and its gradient over (a, b).
struct Studentized {
  double value, ga, gb;
};

// The bootstrap-t bounds recomputed here from the replicates, the long way: each
// replicate's value less the estimate's, over the replicate's Pearson scale times its
// binomial standard error at its own line; the values sorted; the quantile at the integer
// index floor(level n) by exact integer arithmetic (the doubles 0.025 and 0.05 lie above
// the decimals, 0.975 and 0.95 below, so a whole product 0.975 n reads one index lower);
// the bounds the estimate less the quantiles times the data set's scale and error, taken
// back to the reported scale (from).
template <class Of, class From>
IntervalSet bootstrap_t(const AnalysisResult& result, const std::vector<double>& t,
                        const std::vector<double>& n, Of of, From from) {
  const Studentized centre = of(result.exact.intercept, result.exact.slope);
  std::vector<double> values;
  for (const Replicate& r : result.replicates) {
    const Studentized e = of(r.intercept, r.slope);
    values.push_back((e.value - centre.value) /
                     (r.scale * binomial_error(t, n, r.intercept, r.slope, e.ga, e.gb)));
  }
  std::sort(values.begin(), values.end());
  const long count = static_cast<long>(values.size());
  const auto index = [count](long per_thousand, bool above) {
    const long product = per_thousand * count;
    return product % 1000 == 0 && !above ? product / 1000 - 1 : product / 1000;
  };
  const double se = result.dispersion_scale *
                    binomial_error(t, n, result.exact.intercept, result.exact.slope, centre.ga,
                                   centre.gb);
  const auto bound = [&](long per_thousand, bool above) {
    return static_cast<float>(from(
        centre.value - values[static_cast<std::size_t>(index(per_thousand, above))] * se));
  };
  return {bound(975, false), bound(25, true), bound(950, false), bound(50, true)};
}

bool same_replicates(const AnalysisResult& a, const AnalysisResult& b) {
  return a.replicates.size() == b.replicates.size() &&
         std::memcmp(a.replicates.data(), b.replicates.data(),
                     a.replicates.size() * sizeof(Replicate)) == 0;
}

void expect_bounds_near(const IntervalSet& actual, const IntervalSet& expected) {
  EXPECT_FLOAT_EQ(actual.lower95, expected.lower95);
  EXPECT_FLOAT_EQ(actual.upper95, expected.upper95);
  EXPECT_FLOAT_EQ(actual.lower90, expected.lower90);
  EXPECT_FLOAT_EQ(actual.upper90, expected.upper90);
}

// Counts that scatter about any probit line more than binomial ones (rho about 0.05).
LevelTable scattered() {
  return table_of({1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
                  {1, 9, 6, 22, 16, 34, 29, 40});
}

AnalysisOptions studentized(int replications) {
  AnalysisOptions options;
  options.replications = replications;
  options.threads = 2;
  options.overdispersion = true;
  return options;
}

}  // namespace

// With overdispersion the default method is studentized: the data set's scale is the
// Pearson scale of its counts about the fit, computed here from the fitted line with the
// normal distribution of the C library; every bound is the bootstrap-t recomputed from the
// replicates, each studentized by its Pearson scale times its binomial standard error by
// hand (thresholds on the fitting axis: a linear one and a log10 one, the others on their
// own scale, their gradients over the line analytic: threshold t = (z_c - a) / b, slope at
// the threshold phi(z_c) b / (x ln 10) on a log10 axis, gradient b, 1/gradient 1 / b, width
// (z_0.95 - z_0.05) / b); the rows show them under interval "studentized" with the
// percentile SDs; and the bounds are the same bits on any number of threads.
TEST(studentized_analysis, bounds_are_the_bootstrap_t_of_the_replicates) {
  for (bool log_axis : {false, true}) {
    SCOPED_TRACE(log_axis ? "log axis" : "linear axis");
    AnalysisOptions options = studentized(600);
    options.model.log_axis = log_axis;
    options.criteria = {0.5f, 0.75f};
    const LevelTable table = scattered();
    AnalysisResult result;
    ASSERT_EQ(analyse(table, 0.75f, options, result), AnalysisStatus::complete);
    EXPECT_EQ(interval_method(options), IntervalMethod::studentized);
    EXPECT_TRUE(result.interval_message.empty()) << result.interval_message;
    ASSERT_TRUE(result.dispersion.has_value());
    std::vector<double> t, n;
    double chi_squared = 0.0;
    for (int i = 0; i < table.count; ++i) {
      t.push_back(log_axis ? std::log10(table.level[i]) : table.level[i]);
      n.push_back(table.trials[i]);
      const double z = result.exact.intercept + result.exact.slope * t.back();
      const double p = 0.5 * std::erfc(-z / std::sqrt(2.0));
      chi_squared += std::pow(table.positive[i] - n[i] * p, 2) / (n[i] * p * (1.0 - p));
    }
    // (to 1e-6: the library's log10 axis of the float levels and this one differ by ulps)
    EXPECT_NEAR(result.dispersion_scale, std::sqrt(chi_squared / 6.0), 1e-6);
    EXPECT_GT(result.dispersion_scale, 1.3);  // overdispersed: X^2 / df well above 1
    const auto same = [](double u) { return u; };
    const double ln10 = std::log(10.0);
    for (const CriterionEstimate& c : result.criteria) {
      SCOPED_TRACE(c.criterion);
      const double zc = boost::math::quantile(boost::math::normal(), c.criterion);
      const auto threshold = [zc](double a, double b) {
        const double at = (zc - a) / b;
        return Studentized{at, -1.0 / b, -at / b};
      };
      expect_bounds_near(c.threshold_method_bounds,
                         bootstrap_t(result, t, n, threshold,
                                     [&](double u) { return log_axis ? std::pow(10.0, u) : u; }));
      const double density = std::exp(-0.5 * zc * zc) / std::sqrt(2.0 * M_PI);
      const auto slope = [&](double a, double b) {
        if (!log_axis) return Studentized{density * b, 0.0, density};
        const double at = (zc - a) / b;
        const double value = density * b / (ln10 * std::pow(10.0, at));
        return Studentized{value, value * ln10 / b, value / b * (1.0 + at * ln10)};
      };
      expect_bounds_near(c.slope_method_bounds, bootstrap_t(result, t, n, slope, same));
      // Studentized and percentile bounds differ: the scale widens these.
      EXPECT_GT(c.threshold_method_bounds.upper95 - c.threshold_method_bounds.lower95,
                c.threshold_bounds.upper95 - c.threshold_bounds.lower95);
    }
    expect_bounds_near(result.gradient_method_bounds, bootstrap_t(
                                                          result, t, n,
                                                          [](double, double b) {
                                                            return Studentized{b, 0.0, 1.0};
                                                          },
                                                          same));
    expect_bounds_near(result.inverse_gradient_method_bounds,
                       bootstrap_t(
                           result, t, n,
                           [](double, double b) {
                             return Studentized{1.0 / b, 0.0, -1.0 / (b * b)};
                           },
                           same));
    const double span = 2.0 * boost::math::quantile(boost::math::normal(), 0.95);
    expect_bounds_near(result.width_method_bounds,
                       bootstrap_t(
                           result, t, n,
                           [span](double, double b) {
                             return Studentized{span / b, 0.0, -span / (b * b)};
                           },
                           same));

    DataFile data;
    data.status = ReadStatus::ok;
    data.table = table;
    data.criterion = 0.75f;
    const std::vector<ResultRow> rows =
        analysis_rows("d", data, options, AnalysisStatus::complete, result);
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].interval, "studentized");
      EXPECT_EQ(rows[i].threshold_summary->lo95,
                result.criteria[i].threshold_method_bounds.lower95);
      EXPECT_EQ(rows[i].threshold_summary->hi90,
                result.criteria[i].threshold_method_bounds.upper90);
      EXPECT_EQ(rows[i].threshold_summary->sd, result.criteria[i].threshold_sd);
      EXPECT_EQ(rows[i].gradient_summary->hi95, result.gradient_method_bounds.upper95);
      EXPECT_EQ(rows[i].width_summary->lo95, result.width_method_bounds.lower95);
    }

    for (int threads : {1, 5}) {
      SCOPED_TRACE(threads);
      AnalysisOptions other = options;
      other.threads = threads;
      AnalysisResult again;
      ASSERT_EQ(analyse(table, 0.75f, other, again), AnalysisStatus::complete);
      EXPECT_TRUE(same_replicates(again, result));
      for (std::size_t k = 0; k < result.criteria.size(); ++k) {
        EXPECT_TRUE(same_bounds(again.criteria[k].threshold_method_bounds,
                                result.criteria[k].threshold_method_bounds));
      }
      EXPECT_TRUE(same_bounds(again.gradient_method_bounds, result.gradient_method_bounds));
    }
  }
}

// The replicates' scales are the Pearson scales of their own counts: binomial draws (a
// data set whose fitted dispersion is 0) have X^2 / (K - p) of mean 1, beta-binomial draws
// with rho the mean inflation 1 + (n - 1) rho, within 8% (the Monte-Carlo error of the mean
// of 2000 such ratios is about 1.5%, and the fit's own parameters take a few per cent of
// X^2's expectation at this size). A scale over K levels, not K - p, would be 25% low.
TEST(studentized_analysis, replicate_scales_are_pearson_scales_of_their_draws) {
  const LevelTable binomial = table_of({1, 2, 3, 4, 5, 6, 7, 8}, {40, 40, 40, 40, 40, 40, 40, 40},
                                       {2, 5, 10, 17, 25, 31, 36, 39});
  for (const LevelTable& table : {binomial, scattered()}) {
    AnalysisOptions options = studentized(2000);
    AnalysisResult result;
    ASSERT_EQ(analyse(table, 0.5f, options, result), AnalysisStatus::complete);
    ASSERT_TRUE(result.dispersion.has_value());
    const double inflation = 1.0 + 39.0 * *result.dispersion;
    SCOPED_TRACE(testing::Message() << "rho " << *result.dispersion);
    double sum = 0.0;
    for (const Replicate& r : result.replicates) sum += static_cast<double>(r.scale) * r.scale;
    const double mean = sum / static_cast<double>(result.replicates.size());
    EXPECT_NEAR(mean / inflation, 1.0, 0.08) << mean << " for inflation " << inflation;
  }
}

// Too few levels for a Pearson scale (two levels, two parameters): every bound is empty,
// the message says why, and the row keeps its estimates and percentile SDs.
TEST(studentized_analysis, no_scale_gives_empty_cells_and_a_message) {
  const LevelTable table = table_of({1, 2}, {40, 40}, {12, 30});
  AnalysisOptions options = studentized(200);
  AnalysisResult result;
  ASSERT_EQ(analyse(table, 0.5f, options, result), AnalysisStatus::complete);
  EXPECT_TRUE(std::isnan(result.dispersion_scale));
  EXPECT_EQ(result.interval_message,
            "Studentized bounds undefined for the threshold at 0.5, the slope at 0.5, the "
            "gradient, 1/gradient and the width: the counts give no Pearson scale (the data "
            "set has no more levels than the function has parameters); their cells are empty");
  DataFile data;
  data.status = ReadStatus::ok;
  data.table = table;
  data.criterion = 0.5f;
  const ResultRow row = analysis_rows("d", data, options, AnalysisStatus::complete, result).front();
  EXPECT_EQ(row.message, result.interval_message);
  const std::vector<Cell> cells = result_cells(row);
  const std::vector<std::string>& columns = result_columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == "threshold_lo95" || columns[i] == "gradient_hi90") {
      EXPECT_EQ(cells[i].kind, Cell::Kind::empty) << columns[i];
    }
    if (columns[i] == "threshold" || columns[i] == "threshold_sd") {
      EXPECT_EQ(cells[i].kind, Cell::Kind::real) << columns[i];
    }
  }
}
