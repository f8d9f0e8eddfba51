// joint_fit_print.cpp -- prints the joint fit of several conditions, for the comparison
// with R's glm (tests/model/joint_glm_comparison.R).
//
//   joint_fit_print FILE SHARED CRITERION
//
// FILE holds one level per line: the condition's number (from 0, conditions in order), the
// axis value t, the trials n and the positive responses r. SHARED is none or a comma-
// separated list of threshold, gradient. The plain model (normal sigmoid, no guess or
// lapse rate). Prints "status log_likelihood free_parameters" and then one line
// "intercept slope" per condition, with 17 significant digits; exit status 0, or 2 for
// bad arguments or a file that cannot be read.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/compare.h"
#include "model/joint_fit.h"

int main(int argc, char** argv) {
  using namespace quilmera;
  if (argc != 4) {
    std::fprintf(stderr, "usage: joint_fit_print FILE SHARED CRITERION\n");
    return 2;
  }
  unsigned shared = 0;
  if (std::string(argv[2]) != "none") {
    std::vector<std::string> names;
    std::stringstream list(argv[2]);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    std::string error;
    if (!parse_shared_parameters(names, shared, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
  }
  const double criterion = std::strtod(argv[3], nullptr);
  std::FILE* file = std::fopen(argv[1], "r");
  if (file == nullptr) return 2;
  std::vector<JointCondition> conditions;
  int index = 0;
  double t = 0, n = 0, r = 0;
  while (std::fscanf(file, "%d %lf %lf %lf", &index, &t, &n, &r) == 4) {
    if (index < 0) return 2;
    if (conditions.size() <= static_cast<std::size_t>(index)) conditions.resize(index + 1);
    conditions[index].t.push_back(t);
    conditions[index].n.push_back(n);
    conditions[index].r.push_back(r);
  }
  const bool read_all = std::feof(file) != 0;
  std::fclose(file);
  if (!read_all || conditions.empty()) {
    std::fprintf(stderr, "%s: not a table of conditions\n", argv[1]);
    return 2;
  }
  const ExactModel model;
  std::vector<ExactParameters> starts;
  for (const JointCondition& c : conditions) {
    starts.push_back(fit_exact(c.t.size(), c.t.data(), c.n.data(), c.r.data(), model).parameters);
  }
  const JointFit fit = fit_joint(conditions, model, shared, criterion, starts);
  std::printf("%s %.17g %d\n", fit.status == FitStatus::converged ? "converged" : "did_not_converge",
              fit.log_likelihood, fit.free_parameters);
  for (const ExactParameters& p : fit.parameters) {
    std::printf("%.17g %.17g\n", p.intercept, p.slope);
  }
  return 0;
}
