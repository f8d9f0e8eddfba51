// option_set_test.cpp -- which options an OptionSet builds for which arguments.
#include "batch/option_set.h"

#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

using namespace quilmera;

namespace {

struct Built {
  std::string names;     // the options the set built, in order, each followed by ' '
  std::string given;     // those of them given on the line
  std::string problem;   // CLI11's message, if it refused the line
};

// An app of a positional, two short options with long names, a flag, a long option and a
// required one, built for the arguments.
Built build(const std::vector<const char*>& args, bool every_option = false) {
  std::vector<const char*> argv = {"program"};
  argv.insert(argv.end(), args.begin(), args.end());
  CLI::App app;
  OptionSet set(app, static_cast<int>(argv.size()), argv.data(), every_option);
  set.help_flag("-h,--help", "Help");
  std::vector<std::string> files;
  int jobs = 0;
  std::string output;
  bool quiet = false;
  std::string label;
  std::string rows;
  std::vector<const CLI::Option*> options = {
      set.add("-j,--jobs", [&](CLI::App& a, const std::string& n) {
        return a.add_option(n, jobs, "Jobs");
      }),
      set.add("-o,--output", [&](CLI::App& a, const std::string& n) {
        return a.add_option(n, output, "Output");
      }),
      set.add("-q,--quiet", [&](CLI::App& a, const std::string& n) {
        return a.add_flag(n, quiet, "Quiet");
      }),
      set.add("--x-label", [&](CLI::App& a, const std::string& n) {
        return a.add_option(n, label, "Label");
      }),
      set.always("--rows", [&](CLI::App& a, const std::string& n) {
        return a.add_option(n, rows, "Rows")->required();
      }),
      set.add("FILE", [&](CLI::App& a, const std::string& n) {
        return a.add_option(n, files, "Files");
      }),
  };
  Built built;
  for (const CLI::Option* option : options) {
    if (option != nullptr) built.names += option->get_name() + " ";
  }
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    built.problem = e.what();
  }
  for (const CLI::Option* option : options) {
    if (given(option)) built.given += option->get_name() + " ";
  }
  return built;
}

TEST(option_set, builds_the_options_an_argument_names_and_the_positional_and_required) {
  const std::string none = "--rows FILE ";
  struct Case {
    std::vector<const char*> args;
    std::string built;
    std::string given;
  };
  const Case cases[] = {
      {{"--rows", "r"}, none, "--rows "},
      {{"a", "b", "--rows", "r"}, none, "--rows FILE "},
      {{"--jobs", "2", "--rows=r"}, "--jobs --rows FILE ", "--jobs --rows "},
      {{"--jobs=2", "--rows", "r"}, "--jobs --rows FILE ", "--jobs --rows "},
      {{"-j", "2", "--rows", "r"}, "--jobs --rows FILE ", "--jobs --rows "},
      // Bundled flags and attached values: every character after "-" may be a letter.
      {{"-qj2", "--rows", "r"}, "--jobs --quiet --rows FILE ", "--jobs --quiet --rows "},
      {{"-ojq", "--rows", "r"}, "--jobs --output --quiet --rows FILE ", "--output --rows "},
      // A name in a value, or after "--", is built too (and CLI11 reads it as a value).
      {{"--x-label", "--jobs", "--rows", "r"}, "--jobs --x-label --rows FILE ",
       "--x-label --rows "},
      {{"--rows", "r", "--", "-q"}, "--quiet --rows FILE ", "--rows FILE "},
      // Neither a prefix of a name, nor a longer name, nor "-" and "--" alone.
      {{"--rows", "r", "-", "--", "--x", "--job", "--jobsx"}, none, "--rows FILE "},
      {{"--x-label=-j", "--rows", "r"}, "--x-label --rows FILE ", "--x-label --rows "},
      // The help builds every option.
      {{"--help"}, "--jobs --output --quiet --x-label --rows FILE ", ""},
      {{"-qh"}, "--jobs --output --quiet --x-label --rows FILE ", "--quiet "},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const char* a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    const Built built = build(c.args);
    EXPECT_EQ(built.names, c.built);
    EXPECT_EQ(built.given, c.given);
  }
  EXPECT_EQ(build({}, true).names, "--jobs --output --quiet --x-label --rows FILE ");
}

TEST(option_set, refuses_what_the_whole_app_refuses_with_the_same_message) {
  const std::vector<std::vector<const char*>> lines = {
      {},                              // --rows is required
      {"--rows"},                      // its value is missing
      {"--bogus", "--rows", "r"},      // not an option
      {"-qz", "--rows", "r"},          // z is no letter
      {"--jobs", "x", "--rows", "r"},  // not a number
      {"--quiet", "--rows", "r", "--jobs"},
  };
  for (const std::vector<const char*>& line : lines) {
    const Built lazy = build(line);
    const Built whole = build(line, true);
    EXPECT_FALSE(whole.problem.empty());
    EXPECT_EQ(lazy.problem, whole.problem);
    EXPECT_EQ(lazy.given, whole.given);
  }
}

}  // namespace
