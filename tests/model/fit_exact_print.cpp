// fit_exact_print.cpp -- prints the plain model's exact fit of one data set, for the
// comparison with R's glm (tests/model/glm_comparison.R).
//
//   fit_exact_print FILE [SIGMOID]
//   fit_exact_print --sigmoids      (the names of the link table, one a line)
//
// SIGMOID names an entry of the link table (normal when absent); for an entry fitted on
// the axis ln x (weibull) the levels are replaced by their natural logarithms.
// FILE holds one level per line: the axis value t, the trials n and the positive responses
// r, read with strtod. Prints "status intercept slope log_likelihood" with 17 significant
// digits, status being converged, no_maximum or did_not_converge; exit status 0, or 2 for
// a file that cannot be read.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/exact_fit.h"

int main(int argc, char** argv) {
  using namespace quilmera;
  if (argc == 2 && std::string(argv[1]) == "--sigmoids") {
    for (const Link& link : link_table()) std::printf("%s\n", link.name);
    return 0;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: fit_exact_print FILE [SIGMOID]\n");
    return 2;
  }
  ExactModel model;
  if (argc == 3) {
    model.link = find_link(argv[2]);
    if (model.link == nullptr) {
      std::fprintf(stderr, "%s: no such sigmoid\n", argv[2]);
      return 2;
    }
  }
  std::FILE* file = std::fopen(argv[1], "r");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::vector<double> t, n, r;
  double level = 0.0, trials = 0.0, positive = 0.0;
  while (std::fscanf(file, "%lf %lf %lf", &level, &trials, &positive) == 3) {
    t.push_back(model.link->log_axis ? std::log(level) : level);
    n.push_back(trials);
    r.push_back(positive);
  }
  std::fclose(file);
  if (t.empty()) {
    std::fprintf(stderr, "%s: no levels\n", argv[1]);
    return 2;
  }
  const ExactFit fit = fit_exact(t.size(), t.data(), n.data(), r.data(), model);
  const char* status = fit.status == FitStatus::converged    ? "converged"
                       : fit.status == FitStatus::no_maximum ? "no_maximum"
                                                              : "did_not_converge";
  std::printf("%s %.17g %.17g %.17g\n", status, fit.parameters.intercept,
              fit.parameters.slope, fit.log_likelihood);
  return 0;
}
