// option_set.h -- the options of a command line, each built only when the arguments can
// use it.
//
// CLI11 builds an option's strings, checks and callbacks when it is added and compares its
// names with those of every option added before it: for the fifty options of
// quilmera-batch that was most of the program's start-up. An OptionSet first notes the
// names the arguments hold: the name of an argument "--name" or "--name=VALUE", and every
// character of an argument "-abc" (which CLI11 reads as bundled short flags, or as a short
// option with its value attached, so any of its characters may be an option's letter). It
// then adds an option only when one of its names is among them. Positional options, the
// options added with `always` (required ones) and, when the arguments name the help flag,
// every option are added whatever the arguments hold.
//
// Leaving out an option the arguments do not name changes nothing of what CLI11 does with
// them: it tells an option from a value by the argument's form alone (the one exception, a
// digit after "-" read as a value unless an option has that digit for its letter, comes out
// the same, since such an option is added whenever an argument holds the digit); an option
// not given has no result, runs no callback and meets no requirement; and the options added
// keep their order, the order in which CLI11 runs their checks, so the first problem it
// reports is the same. Every value an option stores into stays untouched when it is left
// out, as when it is added and not given. What the arguments cannot show is what an option
// does without being named: an option CLI11 fills from the environment (envname) or a
// configuration file, or whose callback runs when it is not given (force_callback), must
// be added with `always` (no option of quilmera-batch is of these kinds).
#ifndef QUILMERA_BATCH_OPTION_SET_H
#define QUILMERA_BATCH_OPTION_SET_H

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace quilmera {

class OptionSet {
 public:
  // The options of app for the arguments argv[1] to argv[argc - 1]; with every_option, all
  // of them whatever the arguments (what the help shows).
  OptionSet(CLI::App& app, int argc, const char* const argv[], bool every_option);

  // Sets the app's help flag; when the arguments name it, every option is added from here
  // on, so call it before adding any.
  void help_flag(const char* names, const char* description);

  // Adds the option of names (CLI11's list, "-r,--replications" or "FILE") by calling
  // define(app, names), which returns what CLI11's add_option or add_flag returned, when
  // the arguments can use it; returns the option, or nullptr when it was left out.
  template <class Define>
  CLI::Option* add(const char* names, Define&& define) {
    return wanted(names) ? define(app_, std::string(names)) : nullptr;
  }

  // The same for an option added whatever the arguments hold: a required option, whose
  // absence CLI11 must see to refuse it.
  template <class Define>
  CLI::Option* always(const char* names, Define&& define) {
    return define(app_, std::string(names));
  }

 private:
  // True when every option is added, when names holds a name the arguments hold, or when it
  // holds no option name (a positional's).
  bool wanted(std::string_view names) const;

  CLI::App& app_;
  bool every_option_;
  std::vector<std::string_view> long_names_;  // of "--name[=VALUE]", without "--"
  std::bitset<256> short_names_;              // the characters after "-" of "-abc"
};

// Whether the parsed option was given: false for one left out (nullptr) or not given.
bool given(const CLI::Option* option);

}  // namespace quilmera

#endif  // QUILMERA_BATCH_OPTION_SET_H
