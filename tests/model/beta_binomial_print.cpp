// beta_binomial_print.cpp -- prints the beta-binomial fit of one data set, for the
// comparison with a beta-binomial likelihood maximised in R
// (tests/model/beta_binomial_comparison.R).
//
//   beta_binomial_print FILE GUESS LAPSE
//
// FILE holds one level per line: the axis value t, the trials n and the positive responses
// r, read with strtod; the sigmoid is the cumulative normal, GUESS the guess rate, LAPSE
// the fixed lapse rate, or "free" for a lapse rate free in [0, 0.06]. Prints
// "status intercept slope lapse rho log_likelihood" with 17 significant digits (the
// log-likelihood without binomial coefficients); exit status 0, or 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/beta_binomial.h"

int main(int argc, char** argv) {
  using namespace quilmera;
  if (argc != 4) {
    std::fprintf(stderr, "usage: beta_binomial_print FILE GUESS LAPSE|free\n");
    return 2;
  }
  ExactModel model;
  model.guess = std::strtod(argv[2], nullptr);
  if (std::string(argv[3]) == "free") {
    model.lapse_free = true;
    model.lapse_max = 0.06;
  } else {
    model.lapse = std::strtod(argv[3], nullptr);
  }
  std::FILE* file = std::fopen(argv[1], "r");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::vector<double> t, n, r;
  double level = 0.0, trials = 0.0, positive = 0.0;
  while (std::fscanf(file, "%lf %lf %lf", &level, &trials, &positive) == 3) {
    t.push_back(level);
    n.push_back(trials);
    r.push_back(positive);
  }
  std::fclose(file);
  if (t.empty()) {
    std::fprintf(stderr, "%s: no levels\n", argv[1]);
    return 2;
  }
  const BetaBinomialFit result = fit_beta_binomial(t.size(), t.data(), n.data(), r.data(), model);
  const ExactFit& fit = result.fit;
  const char* status = fit.status == FitStatus::converged    ? "converged"
                       : fit.status == FitStatus::no_maximum ? "no_maximum"
                                                              : "did_not_converge";
  std::printf("%s %.17g %.17g %.17g %.17g %.17g\n", status, fit.parameters.intercept,
              fit.parameters.slope, model.lapse_free ? fit.parameters.lapse : model.lapse,
              result.dispersion, fit.log_likelihood);
  return 0;
}
