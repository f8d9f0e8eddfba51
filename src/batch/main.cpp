// main.cpp -- entry point of quilmera-batch: the command line, then the run.
//
// Help and version go to standard output with status 0; a usage error prints one line
// naming the problem and the pointer to --help on standard error, and ends with status 2
// before any work.
#include <cstdio>
#include <string>

#include "batch/batch.h"
#include "batch/command_line.h"
#include "batch/report_command.h"

int main(int argc, char** argv) {
  const quilmera::CommandLine command = quilmera::parse_command_line(argc, argv);
  switch (command.action) {
    case quilmera::CommandAction::help:
    case quilmera::CommandAction::version:
      std::printf("%s\n", command.text.c_str());
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case quilmera::CommandAction::usage_error:
      std::fprintf(stderr, "quilmera-batch: %s\nTry 'quilmera-batch%s --help'.\n",
                   command.text.c_str(),
                   argc > 1 && std::string(argv[1]) == "report" ? " report" : "");
      return 2;
    case quilmera::CommandAction::report:
      return quilmera::run_report(command.options);
    case quilmera::CommandAction::run:
      break;
  }
  return quilmera::run_batch(command.options);
}
