// path_list.cpp -- a list of paths, one a line.
#include "input/path_list.h"

#include <cerrno>
#include <cstring>

namespace quilmera {

bool read_path_list(std::FILE* in, std::vector<std::string>& paths, std::string& error) {
  std::string line;
  long number = 1;
  bool has_nul = false;
  // Ends a line for both the line feed and the end of input. Skipped empty lines still advance
  // number, so errors name the line in the file.
  const auto finish_line = [&]() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (has_nul) {
      error = "line " + std::to_string(number) + " holds a NUL byte, which no path can";
      return false;
    }
    if (!line.empty()) paths.push_back(line);
    line.clear();
    ++number;
    return true;
  };
  errno = 0;
  int c;
  while ((c = std::getc(in)) != EOF) {
    if (c == '\n') {
      if (!finish_line()) return false;
      continue;
    }
    if (c == '\0') has_nul = true;
    line += static_cast<char>(c);
  }
  // Checked before the last finish_line so that a line cut short by a read error is not added as a
  // path.
  if (std::ferror(in)) {
    error = errno != 0 ? std::strerror(errno) : "read error";
    return false;
  }
  // After a closing line feed line is empty and nothing is added; "a\nb" gets its "b" here.
  return finish_line();
}

}  // namespace quilmera
