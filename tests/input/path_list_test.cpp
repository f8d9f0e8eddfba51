// Tests of the path list reader behind --files-from.
#include "input/path_list.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quilmera {
namespace {

// The list read from bytes through a real stream, as the program reads a file.
bool read_bytes(const std::string& bytes, std::vector<std::string>& paths, std::string& error) {
  std::FILE* in = std::tmpfile();
  EXPECT_NE(in, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), in);
  std::rewind(in);
  const bool ok = read_path_list(in, paths, error);
  std::fclose(in);
  return ok;
}

TEST(read_path_list, gives_one_path_a_line_exactly_as_written) {
  struct Case {
    std::string bytes;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\n", {}},
      {"a.txt", {"a.txt"}},  // no line end after the last line
      {"a.txt\nb.txt\n", {"a.txt", "b.txt"}},
      {"a.txt\r\nb.txt\r\n", {"a.txt", "b.txt"}},  // CRLF line ends
      {"a.txt\n\n\nb.txt", {"a.txt", "b.txt"}},    // empty lines skipped
      {" lead and trail \n\tx\t\n", {" lead and trail ", "\tx\t"}},
      {"comma, \"quote\".txt\nd\xC3\xA9j\xC3\xA0/\xFF.txt\n", {"comma, \"quote\".txt", "d\xC3\xA9j\xC3\xA0/\xFF.txt"}},
      {"inner\rreturn\n", {"inner\rreturn"}},  // only a CR before the line feed is dropped
      {"-\n", {"-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<std::string> paths = {"kept"};
    std::string error;
    ASSERT_TRUE(read_bytes(c.bytes, paths, error)) << error;
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.paths.begin(), c.paths.end());
    EXPECT_EQ(paths, expected);
  }
}

TEST(read_path_list, refuses_a_nul_byte_and_a_failed_read) {
  std::vector<std::string> paths;
  std::string error;
  EXPECT_FALSE(read_bytes(std::string("a.txt\nb\0c.txt\nd.txt\n", 20), paths, error));
  EXPECT_EQ(error, "line 2 holds a NUL byte, which no path can");
  std::FILE* directory = std::fopen("/", "r");
  ASSERT_NE(directory, nullptr);
  error.clear();
  EXPECT_FALSE(read_path_list(directory, paths, error));
  EXPECT_EQ(error, "Is a directory");
  std::fclose(directory);
}

}  // namespace
}  // namespace quilmera
