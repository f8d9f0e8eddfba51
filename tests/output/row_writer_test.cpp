// row_writer_test.cpp -- numbers, booleans and outside text in every table format.
#include "output/row_writer.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/float_bits.h"

using namespace quilmera;

namespace {

// Everything a writer writes for the rows, as text.
std::string written(TableFormat format, const std::vector<std::string>& columns,
                    const std::vector<std::vector<Cell>>& rows, TableSettings settings = {}) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    std::unique_ptr<RowWriter> writer = make_row_writer(format, out, columns, settings);
    writer->begin();
    for (const auto& row : rows) writer->row(row);
    writer->end();
  }
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

}  // namespace

TEST(format_float, writes_the_shortest_digits_that_read_back_and_names_the_non_finite) {
  // The digits: NumPy's format_float_scientific with unique=True of numpy.float32 (the
  // shortest that round-trip, by its own Dragon4), written in whichever notation has
  // fewer characters (fixed notation prints the float's exact value).
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {5.72877216f, "5.728772"},
      {0.0059015f, "0.0059015"},  // the threshold four decimals turned into 0.0059
      {0.9f, "0.9"},              // not 0.899999976
      {0.75f, "0.75"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {100.0f, "100"},
      {1.0e8f, "1e+08"},
      {123456789.0f, "123456792"},  // fixed is shorter: the float's exact value
      {1.0e-5f, "1e-05"},
      {0.0001f, "1e-04"},  // scientific is the shorter
      {1.0e20f, "1e+20"},
      {FLT_MAX, "3.4028235e+38"},
      {FLT_MIN, "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-2.15852046f, "-2.1585205"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "Inf"},
      {-std::numeric_limits<float>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex_float(c.value));
    EXPECT_EQ(format_float(c.value), c.text);
  }
}

TEST(format_float, reads_back_as_the_same_float_as_csv_and_as_json) {
  // Floats spread over the whole finite range, subnormals included, both signs: every
  // 65521st bit pattern.
  for (std::uint64_t bits = 0; bits < 0x7f800000u; bits += 655210u) {
    for (float sign : {1.0f, -1.0f}) {
      float value;
      const std::uint32_t b = static_cast<std::uint32_t>(bits);
      std::memcpy(&value, &b, sizeof value);
      value *= sign;
      const std::string text = format_float(value);
      ASSERT_TRUE(same_float(std::strtof(text.c_str(), nullptr), value)) << text;
      // The JSON writer writes the same text (-0 as -0.0, which JSON readers do not turn
      // into the integer 0), and it is a JSON number.
      const std::string json = written(TableFormat::jsonl, {"x"}, {{Cell::of_float(value)}});
      ASSERT_EQ(json, "{\"x\":" + (text == "-0" ? "-0.0" : text) + "}\n");
      ASSERT_TRUE(same_float(static_cast<float>(nlohmann::json::parse(json)["x"].get<double>()),
                             value))
          << json;
    }
  }
}

TEST(csv_field, quotes_only_fields_with_separators_quotes_or_line_ends) {
  struct Case {
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"obs1.txt", "obs1.txt"},
      {"a b.txt", "a b.txt"},
      {"a,b.txt", "\"a,b.txt\""},
      {"say \"hi\".txt", "\"say \"\"hi\"\".txt\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;
}

TEST(tsv_field, escapes_tabs_line_ends_and_backslashes) {
  EXPECT_EQ(tsv_field("plain, \"quoted\""), "plain, \"quoted\"");
  EXPECT_EQ(tsv_field("a\tb\nc\rd\\e"), "a\\tb\\nc\\rd\\\\e");
}

TEST(table_field, shows_control_characters_escaped) {
  EXPECT_EQ(table_field("x\x1b[31mred\x7f\t\\"), "x\\x1b[31mred\\x7f\\t\\\\");
}

TEST(row_writer, writes_each_kind_of_cell_in_each_format) {
  const std::vector<std::string> columns = {"file", "flag", "count", "value", "none", "bad"};
  const std::vector<std::vector<Cell>> rows = {
      {Cell::of_text("a,\"b\"\tc\nd"), Cell::of_bool(true), Cell::of_int(-3),
       Cell::of_float(0.1f), Cell::none(), Cell::of_float(std::nanf(""))},
      {Cell::of_text("e"), Cell::of_bool(false), Cell::of_int(1000000),
       Cell::of_float(-std::numeric_limits<float>::infinity()), Cell::of_bool(std::nullopt),
       Cell::of_float(std::optional<float>())},
  };
  EXPECT_EQ(written(TableFormat::csv, columns, rows),
            "file,flag,count,value,none,bad\n"
            "\"a,\"\"b\"\"\tc\nd\",TRUE,-3,0.1,,NaN\n"
            "e,FALSE,1000000,-Inf,,\n");
  TableSettings no_header;
  no_header.header = false;
  EXPECT_EQ(written(TableFormat::tsv, columns, rows, no_header),
            "a,\"b\"\\tc\\nd\tTRUE\t-3\t0.1\t\tNaN\n"
            "e\tFALSE\t1000000\t-Inf\t\t\n");
  EXPECT_EQ(written(TableFormat::jsonl, columns, rows),
            "{\"file\":\"a,\\\"b\\\"\\tc\\nd\",\"flag\":true,\"count\":-3,\"value\":0.1,"
            "\"none\":null,\"bad\":null}\n"
            "{\"file\":\"e\",\"flag\":false,\"count\":1000000,\"value\":null,\"none\":null,"
            "\"bad\":null}\n");
  TableSettings document;
  document.document = {{"version", Cell::of_text("2.4")}, {"seed", Cell::of_int(7)}};
  const std::string json = written(TableFormat::json, columns, rows, document);
  const nlohmann::json parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["version"], "2.4");
  EXPECT_EQ(parsed["seed"], 7);
  ASSERT_EQ(parsed["rows"].size(), 2u);
  EXPECT_EQ(parsed["rows"][0]["file"], "a,\"b\"\tc\nd");
  EXPECT_EQ(parsed["rows"][1]["count"], 1000000);
  EXPECT_EQ(nlohmann::json::parse(written(TableFormat::json, columns, {}, document))["rows"],
            nlohmann::json::array());
  // The aligned table: one line per row whatever the text holds, numbers right-aligned.
  TableSettings widths;
  widths.widths = {4, 0, 8};
  EXPECT_EQ(written(TableFormat::table, {"file", "flag", "count"},
                    {{Cell::of_text("x\ny"), Cell::of_bool(true), Cell::of_int(12)}}, widths),
            "file  flag  count\n"
            "x\\ny  TRUE        12\n");
}

TEST(row_writer, replaces_bytes_that_are_not_utf8_in_json) {
  const std::string json =
      written(TableFormat::jsonl, {"file"}, {{Cell::of_text("caf\xe9.txt")}});
  EXPECT_EQ(nlohmann::json::parse(json)["file"], "caf\xef\xbf\xbd.txt");
}
