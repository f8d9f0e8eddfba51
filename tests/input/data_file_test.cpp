// data_file_test.cpp -- the data file reader: layouts, header, checks, echo, and the field
// conversions against the C library's own sscanf.
//
// Expected echo texts are written by hand from the reader's formats; expected values are
// float literals (the compiler's conversion) or the C library's sscanf/strtof.
#include "input/data_file.h"
#include "input/scan.h"
#include "driver/reports.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/float_bits.h"

using namespace quilmera;

namespace {

// What a test may look at after one read. The criterion and the record number start at -1, which
// no test expects, and read_bytes overwrites them just for the statuses that give them a meaning,
// so a stray value cannot pass for a result.
struct ReadResult {
  ReadStatus status = ReadStatus::ok;
  LevelTable table;
  float criterion = -1.0f;
  int record = -1;
  std::string echo;
};

// Reads bytes through a temporary file (any bytes, NULs included) and captures the echo.
ReadResult read_bytes(const std::string& bytes) {
  ReadResult result;
  std::FILE* in = std::tmpfile();
  EXPECT_NE(in, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), in);
  // Reading starts at the current position, which is the end of the file after the write. C also
  // requires a repositioning or a flush between writing to a stream and reading from it.
  std::rewind(in);
  char* echo_text = nullptr;
  std::size_t echo_size = 0;
  std::FILE* echo = open_memstream(&echo_text, &echo_size);
  // Reading and echoing are separate steps: the echo is printed from the finished DataFile, so its
  // text shows what was stored and not how the input was spelled.
  const DataFile data = read_data_stream(in);
  print_data_echo(echo, data);
  result.status = data.status;
  result.table = data.table;
  // With the remaining statuses the criterion stays -1, even where the echo shows one. For the
  // header "0 0.75" the echo prints 0.75, but the status is too_few_levels and nothing is copied
  // here.
  if (data.status == ReadStatus::ok || data.status == ReadStatus::record_invalid ||
      data.status == ReadStatus::counts_invalid) {
    result.criterion = data.criterion;
  }
  // These two failures are the ones that point at a record. The number counts from 1, so a file
  // that ends right after its header gives record 1.
  if (data.status == ReadStatus::record_invalid || data.status == ReadStatus::counts_invalid) {
    result.record = data.record;
  }
  // The memory stream brings echo_text and echo_size up to date when it is flushed or closed, so
  // the close has to come before the copy. The buffer comes from malloc and belongs to the caller,
  // hence the free after the copy. Copying by size rather than up to a NUL keeps the echo whole
  // whatever it holds.
  std::fclose(echo);
  result.echo.assign(echo_text, echo_size);
  std::free(echo_text);
  std::fclose(in);
  return result;
}

// Turns a status into text so that a failed comparison prints a readable name, and so that the
// case tables can hold the expected status as a string. The switch has no default, which lets a
// compiler warn when an enumerator is added without a name; the final return serves values outside
// the list.
const char* status_name(ReadStatus status) {
  switch (status) {
    case ReadStatus::ok: return "ok";
    case ReadStatus::open_failed: return "open_failed";
    case ReadStatus::header_missing: return "header_missing";
    case ReadStatus::too_many_levels: return "too_many_levels";
    case ReadStatus::too_few_levels: return "too_few_levels";
    case ReadStatus::record_invalid: return "record_invalid";
    case ReadStatus::counts_invalid: return "counts_invalid";
    case ReadStatus::first_line_too_long: return "first_line_too_long";
  }
  return "?";
}

// One expected record, with the fields in the order in which the file gives them, so that {0.5f,
// 40, 3} reads like the line "0.5 40 3".
struct Level {
  float level;
  int trials;
  int positive;
};

void expect_table(const LevelTable& table, const std::vector<Level>& expected) {
  // A wrong count has to end the comparison, because the loop indexes the table by the expected
  // size. The fatal check leaves just this helper; the calling test goes on with its next
  // statement.
  ASSERT_EQ(table.count, static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("level " + std::to_string(i));
    EXPECT_TRUE(same_float(table.level[i], expected[i].level));
    EXPECT_EQ(table.trials[i], expected[i].trials);
    EXPECT_EQ(table.positive[i], expected[i].positive);
  }
}

// The five-level example used by several tests, and its echo.
const std::vector<Level> five_levels = {
    {0.5f, 40, 3}, {1.0f, 40, 12}, {1.5f, 40, 25}, {2.25f, 40, 33}, {3.0f, 40, 39}};
// A record line is two blanks, the level with four decimals in at least 8 places, then each count
// after a blank in at least 3 places. For 0.5 the text "0.5000" has 6 characters, so two blanks of
// padding join the two fixed ones and the line starts with four.
const std::string five_levels_echo =
    "\nInput data:\n"
    "  number of levels: 5, criterion level of performance: 0.75\n"
    "    0.5000  40   3\n"
    "    1.0000  40  12\n"
    "    1.5000  40  25\n"
    "    2.2500  40  33\n"
    "    3.0000  40  39\n";

TEST(read_data_stream, reads_and_echoes_a_typical_file) {
  // The input mixes "0.5", "1.0" and a bare "3" on purpose: the echo has to show them as 0.5000,
  // 1.0000 and 3.0000.
  const ReadResult r = read_bytes("5 0.75\n0.5 40 3\n1.0 40 12\n1.5 40 25\n2.25 40 33\n3 40 39\n");
  EXPECT_STREQ(status_name(r.status), "ok");
  EXPECT_TRUE(same_float(r.criterion, 0.75f));
  expect_table(r.table, five_levels);
  EXPECT_EQ(r.echo, five_levels_echo);
}

// Past the header line, a record is three fields separated by any white space, and line ends carry
// no meaning. The reader stops after the announced number of records, so text or further records
// behind them change neither the table nor the echo.
TEST(read_data_stream, layouts_give_the_same_table_and_echo) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Among the other notations, 0x1.8p0 is 1.5 and 225e-2 is 2.25, while 040 is the decimal 40,
  // since a "%d" conversion knows no octal. The byte-order mark is a string literal of its own
  // because a hex escape takes in all hex digits that follow: written together, the 5 of the
  // header would become part of the last escape.
  const std::vector<Case> cases = {
      {"all records on one line", "5 0.75\n0.5 40 3 1.0 40 12 1.5 40 25 2.25 40 33 3 40 39\n"},
      {"one field per line", "5 0.75\n0.5\n40\n3\n1.0\n40\n12\n1.5\n40\n25\n2.25\n40\n33\n3\n40\n39\n"},
      {"records split over lines", "5 0.75\n0.5 40\n3 1.0\n40 12 1.5 40\n25\n2.25 40 33 3\n40 39"},
      {"CRLF line ends", "5 0.75\r\n0.5 40 3\r\n1.0 40 12\r\n1.5 40 25\r\n2.25 40 33\r\n3 40 39\r\n"},
      {"tabs, blank lines, vertical tab and form feed",
       "\t5\t0.75\t\n\n0.5\t40\t3\n\n\v1.0 40 12\f\n1.5 40 25\n2.25 40 33\n3 40 39\n"},
      {"no final line end", "5 0.75\n0.5 40 3\n1.0 40 12\n1.5 40 25\n2.25 40 33\n3 40 39"},
      {"text after the last record", "5 0.75\n0.5 40 3\n1.0 40 12\n1.5 40 25\n2.25 40 33\n"
                                     "3 40 39\nnot data \xff\xfe 1 2 3\n"},
      {"more records than announced", "5 0.75\n0.5 40 3\n1.0 40 12\n1.5 40 25\n2.25 40 33\n"
                                      "3 40 39\n4 40 40\n"},
      {"other notations of the same numbers",
       "+5 7.5e-1\n5e-1 +40 03\n1. 40 12\n0x1.8p0 040 25\n225e-2 40 33\n3.000 40 0039\n"},
      {"trailing text on the header line", "5 0.75 detection task, observer AB; 3 1 2\n"
                                           "0.5 40 3\n1.0 40 12\n1.5 40 25\n2.25 40 33\n3 40 39\n"},
      {"byte-order mark", "\xef\xbb\xbf" "5 0.75\r\n0.5 40 3\r\n1.0 40 12\r\n1.5 40 25\r\n"
                          "2.25 40 33\r\n3 40 39\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = read_bytes(c.bytes);
    EXPECT_STREQ(status_name(r.status), "ok");
    EXPECT_TRUE(same_float(r.criterion, 0.75f));
    expect_table(r.table, five_levels);
    EXPECT_EQ(r.echo, five_levels_echo);
  }
}

TEST(read_data_stream, header_is_the_whole_first_line_however_long) {
  // A trailing comment far longer than any line buffer, holding numbers that would make
  // records of their own if any of it were read as data.
  std::string comment = " comment:";
  while (comment.size() < 5000) comment += " 9 9 9";
  const ReadResult r = read_bytes("2 0.75" + comment + "\n1 10 5\n2 10 7\n");
  EXPECT_STREQ(status_name(r.status), "ok");
  expect_table(r.table, {{1.0f, 10, 5}, {2.0f, 10, 7}});

  // The same with the criterion far out on a long line of blanks.
  const ReadResult far =
      read_bytes("1" + std::string(300, ' ') + "0.25" + std::string(300, ' ') + "\n4 8 2\n");
  // The criterion starts at offset 301, after the count and 300 blanks. A reader that cut the line
  // at, say, 256 bytes would see the count alone and report header_missing.
  EXPECT_STREQ(status_name(far.status), "ok");
  EXPECT_TRUE(same_float(far.criterion, 0.25f));
  expect_table(far.table, {{4.0f, 8, 2}});
}

TEST(read_data_stream, a_first_line_past_the_limit_is_refused_and_no_more_is_read) {
  // The batch's limit: lines of the limit's length are read, longer ones refused whatever
  // they hold (digits without end, NULs as from /dev/zero, a header and a long comment),
  // and the reader stops one byte past the limit. Without a limit (quilmera) any length.
  struct Case {
    // A std::string, since one case consists of NUL bytes: its length is stored, where a C string
    // would end at the first of them.
    std::string first_line;
    const char* status;
  };
  // The header has 6 characters, so padding it with longest_first_line - 6 blanks gives a line of
  // exactly the limit, and one blank more gives the shortest line that is refused.
  const std::string header = "1 0.75";
  const Case cases[] = {
      {header + std::string(longest_first_line - header.size(), ' '), "ok"},
      {header + std::string(longest_first_line - header.size() + 1, ' '), "first_line_too_long"},
      {std::string(longest_first_line + 1, '1'), "first_line_too_long"},
      {std::string(longest_first_line + 1, '\0'), "first_line_too_long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string bytes = c.first_line + "\n4 8 2\n";
    std::FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), in);
    std::rewind(in);
    const DataFile limited = read_data_stream(in, NLEVEL, longest_first_line);
    EXPECT_STREQ(status_name(limited.status), c.status);
    if (limited.status == ReadStatus::first_line_too_long) {
      // One byte past the limit is enough to know that the line is too long. With the limit of
      // 1048576 the position is 1048577, which shows that the reader did not run on to the end of
      // the line; on a source without line ends it would never stop.
      EXPECT_EQ(std::ftell(in), static_cast<long>(longest_first_line) + 1);
      EXPECT_EQ(data_file_message(limited, "x"),
                "The first line is longer than 1048576 bytes: not a data file?");
    }
    std::rewind(in);
    const DataFile unlimited = read_data_stream(in);
    // Without a limit the outcomes differ, so the check just rules out the length error: the two
    // padded headers can be read, while a line of nothing but digits or NULs holds no criterion.
    EXPECT_NE(unlimited.status, ReadStatus::first_line_too_long);
    std::fclose(in);
  }
}

TEST(read_data_stream, header_without_count_and_criterion_on_its_line_is_missing) {
  // Both numbers must stand on the first line. The string with an embedded NUL is built with an
  // explicit length of 9, because the constructor from a plain literal would stop at the NUL and
  // the test would see no more than "5 ".
  const std::vector<std::string> headers = {
      "",                            // empty file
      "\n5 0.75\n",                  // empty first line
      "   \t \r\n5 0.75\n",          // blank first line
      "5\n0.75\n1 10 5\n",           // count only, criterion on the next line
      "5",                           // count only, no line end
      "5,0.75\n1 10 5\n",            // comma between count and criterion
      "five 0.75\n",                 // count not a number
      "5 high\n",                    // criterion not a number
      "+ 5 0.75\n",                  // sign apart from its digits
      "5 .\n",                       // criterion without digits
      "5 0x\n",                      // criterion "0x" without hex digits
      "5 infin\n",                   // partial "infinity"
      std::string("5 \0 0.75\n", 9),  // the line ends, for the conversion, at a NUL byte
      "\xef\xbb" "5 0.75\n",         // an incomplete byte-order mark is not skipped
      "\xef\xbb\xbf\xef\xbb\xbf" "5 0.75\n",  // only one mark is skipped
  };
  for (const std::string& header : headers) {
    SCOPED_TRACE("header bytes: " + header);
    const ReadResult r = read_bytes(header);
    EXPECT_STREQ(status_name(r.status), "header_missing");
    // The header echo needs both numbers, so a missing header prints nothing at all, not even the
    // "Input data:" heading.
    EXPECT_EQ(r.echo, "");
  }
}

TEST(read_data_stream, count_with_a_decimal_point_leaves_the_fraction_as_criterion) {
  // "%d" takes 5 and leaves ".0" for "%f": criterion 0, replaced; 0.75 is ignored.
  const ReadResult r = read_bytes("5.0 0.75\n0.5 40 3\n1.0 40 12\n1.5 40 25\n2.25 40 33\n3 40 39\n");
  EXPECT_STREQ(status_name(r.status), "ok");
  EXPECT_TRUE(same_float(r.criterion, 0.5f));
  // The rest of the header line is dropped after the criterion, so the unused 0.75 does not slip
  // into the records and the first level is still 0.5.
  expect_table(r.table, five_levels);
  EXPECT_EQ(r.echo,
            "\nInput data:\n"
            "  number of levels: 5, criterion level of performance: 0.00\n"
            "assuming that criterion p = 0.5\n"
            "    0.5000  40   3\n"
            "    1.0000  40  12\n"
            "    1.5000  40  25\n"
            "    2.2500  40  33\n"
            "    3.0000  40  39\n");
}

TEST(read_data_stream, criterion_outside_the_open_unit_interval_is_replaced) {
  struct Case {
    const char* text;      // criterion as written in the header
    const char* echoed;    // as the "%4.2f" echo shows it
    bool replaced;
    float kept;            // the criterion when it is not replaced
  };
  const Case cases[] = {
      {"1.5", "1.50", true, 0.0f},
      {"0", "0.00", true, 0.0f},
      {"1", "1.00", true, 0.0f},           // a bare integer is the real number 1
      {"1.0", "1.00", true, 0.0f},
      {"-0.25", "-0.25", true, 0.0f},
      {"-0", "-0.00", true, 0.0f},
      {"0.99999999", "1.00", true, 0.0f},  // rounds to the float 1
      {"nan", " nan", true, 0.0f},
      {"-NaN", "-nan", true, 0.0f},
      {"inf", " inf", true, 0.0f},
      {"-Infinity", "-inf", true, 0.0f},
      {"1e39", " inf", true, 0.0f},         // beyond the float range
      {"0.98", "0.98", false, 0.98f},
      {"0.02", "0.02", false, 0.02f},
      {"0.999999", "1.00", false, 0.999999f},
      {"1e-40", "0.00", false, 1e-40f},     // subnormal but positive
      {"0x1.8p-1", "0.75", false, 0.75f},
      {"75e-2", "0.75", false, 0.75f},
      {".5", "0.50", false, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ReadResult r = read_bytes(std::string("1 ") + c.text + "\n2 10 5\n");
    EXPECT_STREQ(status_name(r.status), "ok");
    std::string expected_echo = std::string("\nInput data:\n") +
                                "  number of levels: 1, criterion level of performance: " +
                                c.echoed + "\n";
    if (c.replaced) expected_echo += "assuming that criterion p = 0.5\n";
    expected_echo += "    2.0000  10   5\n";
    EXPECT_EQ(r.echo, expected_echo);
    EXPECT_TRUE(same_float(r.criterion, c.replaced ? 0.5f : c.kept));
  }
}

// A count outside 1 to 500 ends the read right after the header echo. That is why "501 1.5" shows
// its criterion as 1.50 without the line about the replacement, and why the record that follows is
// never echoed. Counts too large for an int are held at the nearest int bound, so they remain on
// the correct side of the check instead of wrapping into the valid range.
TEST(read_data_stream, level_count_checks_come_before_the_criterion_rule) {
  struct Case {
    const char* header;
    const char* status;
    const char* echoed_count;
  };
  const Case cases[] = {
      {"501 0.75", "too_many_levels", "501"},
      {"501 1.5", "too_many_levels", "501"},  // no criterion message
      {"99999999999 0.75", "too_many_levels", "2147483647"},   // saturated
      {"2147483648 0.75", "too_many_levels", "2147483647"},
      {"2147483647 0.75", "too_many_levels", "2147483647"},
      {"0 0.75", "too_few_levels", "0"},
      {"-4 1.5", "too_few_levels", "-4"},      // no criterion message
      {"-99999999999999999999999 0.75", "too_few_levels", "-2147483648"},
      {"-2147483648 0.75", "too_few_levels", "-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const ReadResult r = read_bytes(std::string(c.header) + "\n1 10 5\n");
    EXPECT_STREQ(status_name(r.status), c.status);
    // The expected criterion text is taken from the header itself: the cases with "1.5" echo 1.50,
    // the others 0.75.
    const std::string criterion = std::string(c.header).find("1.5") != std::string::npos
                                      ? "1.50" : "0.75";
    EXPECT_EQ(r.echo, std::string("\nInput data:\n  number of levels: ") + c.echoed_count +
                          ", criterion level of performance: " + criterion + "\n");
  }
}

TEST(read_data_stream, accepts_exactly_nlevel_levels) {
  std::string bytes = "500 0.5\n";
  // The remainder by 21 keeps the positives between 0 and the 20 trials, so each record is valid.
  // The last one has 499 % 21 = 16, as 23 * 21 = 483.
  for (int i = 0; i < 500; ++i) bytes += std::to_string(i) + " 20 " + std::to_string(i % 21) + "\n";
  const ReadResult r = read_bytes(bytes);
  EXPECT_STREQ(status_name(r.status), "ok");
  ASSERT_EQ(r.table.count, 500);
  EXPECT_TRUE(same_float(r.table.level[499], 499.0f));
  EXPECT_EQ(r.table.trials[499], 20);
  EXPECT_EQ(r.table.positive[499], 16);
  // The header echo, then one echo line per record; "499.0000" fills its field exactly.
  const std::string last = "  499.0000  20  16\n";
  ASSERT_GE(r.echo.size(), last.size());
  EXPECT_EQ(r.echo.substr(r.echo.size() - last.size()), last);
  // The first 94 characters are 13 for the blank line and the heading, 62 for the line with the
  // level count and 19 for the first record.
  EXPECT_EQ(r.echo.substr(0, 94),
            "\nInput data:\n  number of levels: 500, criterion level of performance: 0.50\n"
            "    0.0000  20   0\n");
  // Three line ends belong to the header echo, the empty line included, and 500 to the records.
  EXPECT_EQ(std::count(r.echo.begin(), r.echo.end(), '\n'), 503);
}

TEST(read_data_stream, missing_or_unreadable_record_is_named_after_the_records_before_it) {
  struct Case {
    const char* name;
    std::string rest;  // what follows the first two records
  };
  const std::vector<Case> cases = {
      {"end of file", ""},
      {"end of file inside the record", "3 40"},
      {"end of file after a sign", "3 40 +"},
      {"level not a number", "x3 40 39"},
      {"trials not a number", "3 many 39"},
      {"positives not a number", "3 40 -"},
      {"trials with a decimal point", "3 40.0 39"},  // "%d" leaves ".0" for the next "%d"
      {"comma between fields", "3, 40, 39"},
      {"level nan", "nan 40 39"},
      {"level infinite", "-inf 40 39"},
      {"level beyond the float range", "1e39 40 39"},
      {"trials beyond int", "3 2147483648 39"},
      {"positives below int", "3 40 -2147483649"},
      {"NUL byte", std::string("3\0 40 39", 8)},
  };
  // Every case but the first three has a good fourth record after the bad third one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These three cases must really end the file. With the good record appended, "3 40" would take
    // the 4 of the next line as its positives and become a valid third record, and the failure
    // would move on to record 4.
    const bool at_end = c.rest.empty() || c.rest == "3 40" || c.rest == "3 40 +";
    const ReadResult r =
        read_bytes("4 0.75\n1 40 12\n2 40 30\n" + c.rest + (at_end ? "" : "\n4 40 40\n"));
    EXPECT_STREQ(status_name(r.status), "record_invalid");
    EXPECT_EQ(r.record, 3);
    // A record that cannot be read is not echoed, not even the fields before the bad one: in "3
    // 40.0 39" both 3 and 40 convert, yet the echo stops after the second record.
    EXPECT_EQ(r.echo,
              "\nInput data:\n"
              "  number of levels: 4, criterion level of performance: 0.75\n"
              "    1.0000  40  12\n"
              "    2.0000  40  30\n");
  }
  // The first record missing is record 1, right after the header echo.
  const ReadResult first = read_bytes("3 0.75\n");
  EXPECT_STREQ(status_name(first.status), "record_invalid");
  EXPECT_EQ(first.record, 1);
}

// Here the three fields can be read but break the rule trials >= 1 and 0 <= positives <= trials.
// Such a record is echoed first and rejected afterwards, unlike an unreadable one, so the user
// sees the offending numbers as the last line.
TEST(read_data_stream, invalid_counts_are_named_after_their_echo) {
  struct Case {
    const char* record;
    const char* echoed;
    const char* status;
  };
  const Case cases[] = {
      {"2 0 0", "    2.0000   0   0\n", "counts_invalid"},
      {"2 -3 0", "    2.0000  -3   0\n", "counts_invalid"},
      {"2 10 -1", "    2.0000  10  -1\n", "counts_invalid"},
      {"2 10 11", "    2.0000  10  11\n", "counts_invalid"},
      {"2 1 0", "    2.0000   1   0\n", "ok"},      // the bounds themselves are valid
      {"2 10 10", "    2.0000  10  10\n", "ok"},
      {"2 2147483647 2147483647", "    2.0000 2147483647 2147483647\n", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const ReadResult r = read_bytes(std::string("2 0.75\n1 40 12\n") + c.record + "\n");
    EXPECT_STREQ(status_name(r.status), c.status);
    // For a valid file read_bytes leaves the record at -1, so the number is compared just for the
    // failures.
    if (std::string(c.status) != "ok") {
      EXPECT_EQ(r.record, 2);
    }
    EXPECT_EQ(r.echo, std::string("\nInput data:\n"
                                  "  number of levels: 2, criterion level of performance: 0.75\n"
                                  "    1.0000  40  12\n") + c.echoed);
  }
}

TEST(read_data_stream, echo_widens_its_fields_for_long_values) {
  const ReadResult r = read_bytes("3 0.75\n-12.345678 1000 999\n123456.5 12345 6789\n-0.00004 5 0\n");
  EXPECT_STREQ(status_name(r.status), "ok");
  // The widths are minimums. "-12.3457" fills its 8 places exactly, "123456.5000" needs 11 and
  // pushes the counts to the right, and -0.00004 rounds to "-0.0000", which keeps its sign and
  // gets one blank of padding.
  EXPECT_EQ(r.echo,
            "\nInput data:\n"
            "  number of levels: 3, criterion level of performance: 0.75\n"
            "  -12.3457 1000 999\n"
            "  123456.5000 12345 6789\n"
            "   -0.0000   5   0\n");
}

TEST(read_data_stream, survives_arbitrary_bytes) {
  // Random files built from the characters that matter to the formats, plus any byte:
  // whatever is accepted meets every rule the later steps rely on.
  std::mt19937 generator(20240611);
  // Bytes drawn evenly from 256 values would seldom form a header, so about seven in eight come
  // from this set of digits, separators and letters of the number formats. The fixed seed and the
  // plain remainders give the same files on each run.
  const std::string alphabet = "0123456789 \n\t.-+eEnaifx\r";
  for (int trial = 0; trial < 20000; ++trial) {
    std::string bytes;
    const int length = static_cast<int>(generator() % 60);
    for (int i = 0; i < length; ++i) {
      if (generator() % 8 == 0) {
        bytes += static_cast<char>(generator() % 256);
      } else {
        bytes += alphabet[generator() % alphabet.size()];
      }
    }
    const ReadResult r = read_bytes(bytes);
    // Most random files may well be refused, which is fine here: for those the test just asks that
    // the read and the echo return. The rules below apply to accepted files.
    if (r.status != ReadStatus::ok) continue;
    SCOPED_TRACE("bytes: " + bytes);
    ASSERT_GE(r.table.count, 1);
    ASSERT_LE(r.table.count, NLEVEL);
    // Written as what must hold rather than what must not, so a nan criterion fails as well.
    EXPECT_GT(r.criterion, 0.0f);
    EXPECT_LT(r.criterion, 1.0f);
    for (int i = 0; i < r.table.count; ++i) {
      EXPECT_TRUE(std::isfinite(r.table.level[i]));
      EXPECT_GE(r.table.trials[i], 1);
      EXPECT_GE(r.table.positive[i], 0);
      EXPECT_LE(r.table.positive[i], r.table.trials[i]);
    }
  }
}

TEST(read_data_file, cannot_open_a_missing_file_or_a_directory) {
  // On Linux fopen can open a directory for reading, and the error shows up at the first read. The
  // path "/" therefore checks that a directory is still reported as open_failed and not as an
  // empty file without a header.
  for (const char* path : {"/nonexistent/quilmera/data.txt", "/"}) {
    SCOPED_TRACE(path);
    const DataFile data = read_data_file(path);
    EXPECT_STREQ(status_name(data.status), "open_failed");
    std::FILE* echo = std::tmpfile();
    print_data_echo(echo, data);
    // The position of a stream counts bytes that are still buffered, so no flush is needed before
    // asking.
    EXPECT_EQ(std::ftell(echo), 0L);  // nothing echoed
    std::fclose(echo);
  }
}

TEST(read_data_file, reads_a_file_by_its_path) {
  // A writable array, because mkstemp puts the actual name in place of the six X characters.
  char path[] = "/tmp/quilmera_data_file_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string bytes = "2 0.8\n1.5 20 4\n2.5 20 17\n";
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  const DataFile data = read_data_file(path);
  // Removed before the checks, so that no failing one can leave the file behind. The table is
  // already in memory by then.
  std::remove(path);
  EXPECT_STREQ(status_name(data.status), "ok");
  EXPECT_TRUE(same_float(data.criterion, 0.8f));
  expect_table(data.table, {{1.5f, 20, 4}, {2.5f, 20, 17}});
}

// ---- The field conversions against the C library's sscanf ----------------------------

// Compares scan_float_text with sscanf(text, "%f%n"): success, the stored bits, and the
// number of characters consumed (which decides where the next field starts).
void expect_float_like_sscanf(const std::string& text) {
  SCOPED_TRACE("text \"" + text + "\"");
  float expected = -12345.0f;
  int consumed = -1;
  // "%n" stores the number of characters read so far and does not count as a conversion, so
  // success is exactly 1. Empty input gives EOF and counts as a failure too.
  const bool expected_ok = std::sscanf(text.c_str(), "%f%n", &expected, &consumed) == 1;
  float actual = -12345.0f;
  const long actual_consumed = scan_float_text(text.data(), text.size(), actual);
  // A negative return value means that no number was found. The fatal check stops here when the
  // two disagree, as the values and lengths could not be compared sensibly then.
  ASSERT_EQ(actual_consumed >= 0, expected_ok);
  if (!expected_ok) return;
  EXPECT_EQ(actual_consumed, consumed);
  EXPECT_TRUE(same_float(actual, expected));
}

void expect_int_like_sscanf(const std::string& text) {
  SCOPED_TRACE("text \"" + text + "\"");
  int expected = -12345;
  int consumed = -1;
  const bool expected_ok = std::sscanf(text.c_str(), "%d%n", &expected, &consumed) == 1;
  std::int32_t actual = -12345;
  // Starts as true so that the last check proves that a successful scan clears the flag. The texts
  // given to this helper must fit an int, since C leaves the result of sscanf undefined when they
  // do not; values out of range have their own table further down.
  bool overflow = true;
  const long actual_consumed = scan_int_text(text.data(), text.size(), actual, overflow);
  ASSERT_EQ(actual_consumed >= 0, expected_ok);
  if (!expected_ok) return;
  EXPECT_EQ(actual_consumed, consumed);
  EXPECT_EQ(actual, expected);
  EXPECT_FALSE(overflow);
}

TEST(scan_float_text, agrees_with_sscanf_on_a_table_of_notations) {
  // Several entries sit on rounding borders. 16777217 lies halfway between the floats 16777216 and
  // 16777218 and goes to the even one, 16777216. 16777217.0000000001 lies just above and must give
  // 16777218; a conversion that went through double would lose the small excess and round down.
  // Likewise 0x1p-150 is half the smallest subnormal and becomes 0, while 0x1.000001p-150 goes up.
  const char* texts[] = {
      "0.75", "  \t\n0.75", "-0.75", "+0.75", "75e-2", "7.5E-1", ".75", "75.", "0", "-0",
      "000123.4500", "1e", "1e+", "1e-", "1E+5", "1e+5x", "1.5e+x", "1.2.3", "1e5e5", "e5",
      ".e5", ".", "-.", "+", "-", "", "  ", "1,5", "5,0.75",
      "0x1p-1", "0X1P-1", "0x", "0x.", "-0x.", "0xg", "0x1p", "0x1p+", "0x.8", "0x1.8p1",
      "0xABCDEFp-20", "0x1e5", "0x1.fffffep127", "0x1.ffffffp127", "0x1p-149", "0x1p-150",
      "0x1.000001p-150", "00x5", "0x0p5", "0x.p1",
      "nan", "NAN", "-nan", "nan(123)", "na", "nanx", "inf", "-INF", "infinity", "INFINITY",
      "infin", "infinit", "infinityx", "infx", "i", "-i",
      "3.4028235e38", "3.4028236e38", "3.40282357e38", "1e39", "-1e39", "1e-45", "7e-46",
      "7.006492321624085e-46", "7.006492321624086e-46", "1e-46", "1.17549435e-38",
      "0.1", "16777217", "16777216.5", "16777217.0000000001", "33554433",
      "1e400", "1e-400", "1e99999999999999999999999", "1e-99999999999999999999999",
      "123456789012345678901234567890", "0.000000000000000000000000000000000000000001",
  };
  for (const char* text : texts) expect_float_like_sscanf(text);
}

TEST(scan_float_text, agrees_with_sscanf_on_generated_texts) {
  // Short texts from the characters the conversion treats specially, in every order.
  std::mt19937 generator(19961996);
  const std::string alphabet = "0123456789.+-eEpPxXaAfFnNiItTyY \t\n;";
  for (int trial = 0; trial < 300000; ++trial) {
    std::string text;
    const int length = static_cast<int>(generator() % 12);
    for (int i = 0; i < length; ++i) text += alphabet[generator() % alphabet.size()];
    expect_float_like_sscanf(text);
    // Stops at the first text that differs, instead of reporting the same fault for thousands of
    // others.
    if (HasFailure()) return;
  }
}

TEST(scan_float_text, agrees_with_sscanf_on_numbers_of_any_length) {
  std::mt19937 generator(4242);
  auto digits = [&](int count, const char* set) {
    std::string s;
    const std::size_t size = std::char_traits<char>::length(set);
    for (int i = 0; i < count; ++i) s += set[generator() % size];
    return s;
  };
  std::vector<std::string> texts;
  for (int trial = 0; trial < 3000; ++trial) {
    // Either part may be empty, so texts such as "-", "0x" or "." occur as well and check that
    // both sides refuse them.
    const int integer_length = static_cast<int>(generator() % 400);
    const int fraction_length = static_cast<int>(generator() % 400);
    const bool hex = generator() % 4 == 0;
    const char* set = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // Runs of zeros make the leading and trailing zeros and the sticky digit matter.
    const char* sparse = hex ? "000000000000000000001f" : "0000000000000000000001";
    const char* chosen = generator() % 2 ? set : sparse;
    std::string text = generator() % 2 ? "-" : "";
    if (hex) text += "0x";
    text += digits(integer_length, chosen);
    if (generator() % 2) text += "." + digits(fraction_length, chosen);
    if (generator() % 2) {
      text += hex ? "p" : "e";
      text += generator() % 2 ? "-" : "+";
      // The exponents go up to 499 in decimal and 1999 in binary, far enough to reach overflow and
      // underflow even against several hundred digits on the other side of the point.
      text += std::to_string(generator() % (hex ? 2000 : 500));
    }
    texts.push_back(text);
  }
  // Halfway points between adjacent floats, written out exactly, then with a nonzero
  // digit far beyond the 200th significant digit: the first must round to even, the
  // second up (and down for the negative of it).
  for (int trial = 0; trial < 2000; ++trial) {
    // The mask clears the sign and the lowest exponent bit. The exponent field can then never be
    // all ones, so the bits are a finite float that is not negative, and nan and infinity are left
    // out.
    std::uint32_t bits = static_cast<std::uint32_t>(generator()) & 0x7f7fffffu;
    float low;
    std::memcpy(&low, &bits, sizeof low);
    const float high = std::nextafter(low, INFINITY);
    // Exact in double: the midpoint of two neighbouring floats needs one bit more than the 24 of a
    // float, and a double has 53.
    const double halfway = (static_cast<double>(low) + static_cast<double>(high)) / 2;
    char exact[1200];
    // No midpoint needs more than 150 decimals, since the finest is a multiple of 2 to the power
    // -150, so the text holds the exact value. The buffer has room for up to 39 digits before the
    // point, the point, 1100 decimals and the final NUL.
    std::snprintf(exact, sizeof exact, "%.1100f", halfway);
    std::string text = exact;
    // Drops the trailing zeros but never the point, so the zeros appended below extend the
    // fraction and do not multiply the number.
    text.erase(text.find_last_not_of('0') + 1);
    texts.push_back(text);
    texts.push_back(text + std::string(500, '0') + "1");
    texts.push_back("-" + text + std::string(300, '0') + "3e0");
  }
  for (const std::string& text : texts) {
    expect_float_like_sscanf(text);
    if (HasFailure()) return;
  }
}

TEST(scan_int_text, agrees_with_sscanf_on_ints_that_fit) {
  const char* texts[] = {"0", "42", "-42", "+42", "  \n\t7", "007", "0x10", "12abc", "1.5",
                         "1e3", "-", "+", "+-1", "- 1", "", " ", "abc", "2147483647",
                         "-2147483648", "00000000000000000000000000042"};
  for (const char* text : texts) expect_int_like_sscanf(text);
  std::mt19937 generator(1000);
  const std::string alphabet = "0123456789+- \tx.";
  for (int trial = 0; trial < 100000; ++trial) {
    std::string text;
    // The largest text possible here, 999999999, is below 2147483647, which keeps the comparison
    // with sscanf defined.
    const int length = static_cast<int>(generator() % 10);  // at most 9 digits: always fits
    for (int i = 0; i < length; ++i) text += alphabet[generator() % alphabet.size()];
    expect_int_like_sscanf(text);
    if (HasFailure()) return;
  }
}

TEST(scan_int_text, saturates_ints_that_do_not_fit) {
  struct Case {
    const char* text;
    std::int32_t value;
    bool overflow;
    // The whole run of digits is consumed even when the value does not fit, so the next field
    // starts behind it: the 32 nines stop at the x. The lower bound is written as -2147483647 - 1
    // because 2147483648 itself is not an int literal.
    long consumed;
  };
  const Case cases[] = {
      {"2147483647", 2147483647, false, 10},
      {"2147483648", 2147483647, true, 10},
      {"4294968296", 2147483647, true, 10},  // wraps to 1000 in 32 bits
      {"-2147483648", -2147483647 - 1, false, 11},
      {"-2147483649", -2147483647 - 1, true, 11},
      {"99999999999999999999999999999999x", 2147483647, true, 32},
      {"-99999999999999999999999999999999", -2147483647 - 1, true, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int32_t value = 0;
    bool overflow = false;
    EXPECT_EQ(scan_int_text(c.text, std::char_traits<char>::length(c.text), value, overflow),
              c.consumed);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(overflow, c.overflow);
  }
}

}  // namespace
