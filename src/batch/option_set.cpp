// option_set.cpp -- the options of a command line, each built only when the arguments can
// use it.
#include "batch/option_set.h"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace quilmera {

// Notes which option names occur in the arguments, so that wanted can tell whether an option has
// to be built. The scan doesn't know which arguments are values: one that starts with a dash is
// noted too, which can only build more options than needed.
OptionSet::OptionSet(CLI::App& app, int argc, const char* const argv[], bool every_option)
    : app_(app), every_option_(every_option) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument.size() > 2 && argument.substr(0, 2) == "--") {
      const std::size_t equals = argument.find('=');
      // "--shard=1/4" is noted as "shard".
      long_names_.push_back(
          argument.substr(2, equals == std::string_view::npos ? equals : equals - 2));
    } else if (argument.size() > 1 && argument[0] == '-') {
      // Every character counts, since short flags can be joined: "-r100" notes r, 1 and 0.
      for (const char c : argument.substr(1)) short_names_.set(static_cast<unsigned char>(c));
    }
  }
}

void OptionSet::help_flag(const char* names, const char* description) {
  app_.set_help_flag(names, description);
  // Help lists every option, so call this before the others are added.
  if (wanted(names)) every_option_ = true;
}

bool OptionSet::wanted(std::string_view names) const {
  if (every_option_) return true;
  bool named = false;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.size() > 2 && name.substr(0, 2) == "--") {
      named = true;
      if (std::find(long_names_.begin(), long_names_.end(), name.substr(2)) !=
          long_names_.end()) {
        return true;
      }
    } else if (name.size() == 2 && name[0] == '-') {
      named = true;
      if (short_names_.test(static_cast<unsigned char>(name[1]))) return true;
    }
  }
  // Names without a dashed form, as for positionals, can't be looked up and are always wanted.
  return !named;
}

bool given(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

}  // namespace quilmera
