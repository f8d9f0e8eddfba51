// spawn_time.cpp -- the wall time of whole processes, start to exit, for start-up figures
// too small for /usr/bin/time: each command is started with posix_spawn (standard output
// and standard error to /dev/null) and waited for, the commands in turn round after round
// so that they share the machine's state, and the median, mean and least time of each
// are printed in milliseconds.
//
//   spawn_time RUNS 'COMMAND ARGS...' ['COMMAND ARGS...' ...]
//
// A command is split at spaces (no quoting); it runs in the current directory with the
// current environment. A command that exits nonzero is reported once, and still timed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: spawn_time RUNS 'COMMAND ARGS...' ...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  if (runs < 1) {
    std::fprintf(stderr, "spawn_time: RUNS must be a positive number\n");
    return 2;
  }
  std::vector<std::vector<std::string>> commands;
  for (int i = 2; i < argc; ++i) {
    std::istringstream words(argv[i]);
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    if (command.empty()) {
      std::fprintf(stderr, "spawn_time: an empty command\n");
      return 2;
    }
    commands.push_back(command);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::vector<double>> times(commands.size());
  std::vector<bool> reported(commands.size(), false);
  const int warmup = std::min(runs, 5);
  for (int round = -warmup; round < runs; ++round) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      std::vector<char*> args;
      for (std::string& word : commands[c]) args.push_back(word.data());
      args.push_back(nullptr);
      const auto begin = std::chrono::steady_clock::now();
      pid_t pid = 0;
      if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "spawn_time: cannot start %s\n", args[0]);
        return 1;
      }
      int status = 0;
      waitpid(pid, &status, 0);
      const double ms = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - begin).count();
      if ((!WIFEXITED(status) || WEXITSTATUS(status) != 0) && !reported[c]) {
        std::fprintf(stderr, "spawn_time: '%s' exited with status %d\n", argv[2 + c],
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        reported[c] = true;
      }
      if (round >= 0) times[c].push_back(ms);
    }
  }
  for (std::size_t c = 0; c < commands.size(); ++c) {
    std::vector<double>& t = times[c];
    std::sort(t.begin(), t.end());
    double sum = 0;
    for (double v : t) sum += v;
    std::printf("%9.3f ms median %9.3f ms mean %9.3f ms min  %s\n", t[t.size() / 2],
                sum / static_cast<double>(t.size()), t.front(), argv[2 + c]);
  }
  return 0;
}
