// row_writer.h -- tables of result rows as CSV, TSV, JSON, JSON Lines or aligned text.
//
// A table is a fixed list of column names and rows of cells, written one row at a time as
// the rows arrive, so a table of any length needs the memory of one row. Every cell is
// text, a boolean, an integer, a single-precision number or empty; each format writes each
// kind in one way (see the writers below), and text from outside (file names, messages) is
// escaped for the format so it can never break a row.
#ifndef QUILMERA_OUTPUT_ROW_WRITER_H
#define QUILMERA_OUTPUT_ROW_WRITER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilmera {

enum class TableFormat { csv, tsv, json, jsonl, table };

// The format named csv, tsv, json, jsonl or table; false for any other name.
bool parse_table_format(const std::string& name, TableFormat& format);

// One cell of a row.
struct Cell {
  enum class Kind { empty, text, boolean, integer, real };
  Kind kind = Kind::empty;
  std::string text;
  bool boolean = false;
  std::int64_t integer = 0;
  float real = 0.0f;

  static Cell none() { return Cell(); }
  static Cell of_text(std::string value);
  static Cell of_bool(bool value);
  static Cell of_int(std::int64_t value);
  static Cell of_float(float value);
  // The value, or an empty cell when there is none.
  static Cell of_bool(const std::optional<bool>& value);
  static Cell of_int(const std::optional<std::int64_t>& value);
  static Cell of_float(const std::optional<float>& value);
};

// A single-precision number as text: the shortest digits that read back as the same
// float (0.9, 5.728772, 1e+20), in fixed or scientific notation, whichever is shorter;
// NaN, Inf and -Inf for the values that are not finite. -0 is "-0".
std::string format_float(float value);

// A cell as the text formats (CSV, TSV, table) write it, before escaping: empty, the text,
// TRUE or FALSE, the integer, or format_float of the real.
std::string plain_text(const Cell& cell);

// A CSV field as RFC 4180 writes it: as it is, or, when it holds a comma, a double quote,
// a carriage return or a line feed, in double quotes with each double quote doubled.
std::string csv_field(const std::string& text);

// A TSV field: a backslash, tab, line feed and carriage return become the two characters
// \\, \t, \n and \r, so a field never holds a tab or a line end.
std::string tsv_field(const std::string& text);

// A field of the aligned table: each control character (below 0x20, and 0x7f) and the
// backslash shown as a backslash escape (\t, \n, \r, \\, or \xHH), so the text stays on
// its line and nothing reaches the terminal as a control sequence.
std::string table_field(const std::string& text);

// What a writer needs besides the stream and the column names.
struct TableSettings {
  bool header = true;  // CSV, TSV, table: write the line of column names
  // JSON: the members of the document before its "rows" array, in this order.
  std::vector<std::pair<std::string, Cell>> document;
  // Table: the least width of each column (the column name's width is the least anyway);
  // missing entries count as 0. A longer cell widens its own row only.
  std::vector<int> widths;
};

// Writes a table to a stream, row by row. The writer never closes the stream; a failed
// write shows in the stream's error indicator (std::ferror), which the caller checks.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // What precedes the first row: the header line, or the start of the JSON document.
  virtual void begin() = 0;
  // One row: one cell per column, in column order.
  void row(const std::vector<Cell>& cells) { put_row(row_text(cells)); }
  // The text of one row, without what separates it from the row before (the comma
  // between the objects of a JSON document): the same text whatever was written before.
  // It changes nothing, so threads may format rows at once, for one thread to write.
  virtual std::string row_text(const std::vector<Cell>& cells) const = 0;
  // Writes one row given as row_text made it.
  virtual void put_row(const std::string& text) = 0;
  // What follows the last row: the end of the JSON document; nothing for the others.
  virtual void end() = 0;
};

// The writer of the format on out (which must outlive it).
std::unique_ptr<RowWriter> make_row_writer(TableFormat format, std::FILE* out,
                                           std::vector<std::string> columns,
                                           TableSettings settings);

}  // namespace quilmera

#endif  // QUILMERA_OUTPUT_ROW_WRITER_H
