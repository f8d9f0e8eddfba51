// row_writer.cpp -- tables of result rows as CSV, TSV, JSON, JSON Lines or aligned text.
#include "output/row_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace quilmera {

namespace {

// Booleans as R's read.csv and pandas both read them as logical values.
constexpr const char* text_true = "TRUE";
constexpr const char* text_false = "FALSE";

// Columns of the aligned table are separated by this.
constexpr const char* table_gap = "  ";

// Compact JSON of a string, escaped by nlohmann-json. Text that is not valid UTF-8 (a file
// name is whatever bytes the file system holds) has each invalid byte replaced by U+FFFD
// instead of failing.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A cell as JSON text: strings through nlohmann-json; a finite float as the very text CSV
// gives it (the shortest digits that read back, always a valid JSON number), so every format shows
// the same digits; null for an empty cell and for a float that is not finite. Negative
// zero is written -0.0, because JSON readers take -0 for the integer 0 and lose its sign.
std::string json_value(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::empty:
      return "null";
    case Cell::Kind::text:
      return json_string(cell.text);
    case Cell::Kind::boolean:
      return cell.boolean ? "true" : "false";
    case Cell::Kind::integer:
      return std::to_string(cell.integer);
    case Cell::Kind::real:
      if (!std::isfinite(cell.real)) return "null";
      if (cell.real == 0.0f && std::signbit(cell.real)) return "-0.0";
      return format_float(cell.real);
  }
  return "null";
}

void put(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// CSV and TSV: one line per row, fields escaped by escape() and joined by separator.
class DelimitedWriter : public RowWriter {
 public:
  DelimitedWriter(std::FILE* out, std::vector<std::string> columns, bool header, char separator,
                  std::string (*escape)(const std::string&))
      : out_(out), columns_(std::move(columns)), header_(header), separator_(separator),
        escape_(escape) {}

  void begin() override {
    if (!header_) return;
    std::vector<Cell> names;
    for (const std::string& name : columns_) names.push_back(Cell::of_text(name));
    row(names);
  }

  std::string row_text(const std::vector<Cell>& cells) const override {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += separator_;
      line += escape_(plain_text(cells[i]));
    }
    line += '\n';
    return line;
  }

  void put_row(const std::string& text) override { put(out_, text); }

  void end() override {}

 private:
  std::FILE* out_;
  std::vector<std::string> columns_;
  bool header_;
  char separator_;
  std::string (*escape_)(const std::string&);
};

// One JSON object per row, its members in column order.
std::string json_row(const std::vector<std::string>& columns, const std::vector<Cell>& cells) {
  std::string object = "{";
  for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
    if (i > 0) object += ',';
    object += json_string(columns[i]) + ":" + json_value(cells[i]);
  }
  object += '}';
  return object;
}

// JSON Lines: one row object per line.
class JsonLinesWriter : public RowWriter {
 public:
  JsonLinesWriter(std::FILE* out, std::vector<std::string> columns)
      : out_(out), columns_(std::move(columns)) {}
  void begin() override {}
  std::string row_text(const std::vector<Cell>& cells) const override {
    return json_row(columns_, cells) + "\n";
  }
  void put_row(const std::string& text) override { put(out_, text); }
  void end() override {}

 private:
  std::FILE* out_;
  std::vector<std::string> columns_;
};

// One JSON document: the settings' members, then "rows", an array of row objects, one per
// line. The document is written as the rows arrive: its opening before the first row, its
// closing after the last.
class JsonDocumentWriter : public RowWriter {
 public:
  JsonDocumentWriter(std::FILE* out, std::vector<std::string> columns,
                     std::vector<std::pair<std::string, Cell>> document)
      : out_(out), columns_(std::move(columns)), document_(std::move(document)) {}

  void begin() override {
    std::string text = "{";
    for (const auto& member : document_) {
      text += json_string(member.first) + ":" + json_value(member.second) + ",";
    }
    text += "\"rows\":[";
    put(out_, text);
  }

  std::string row_text(const std::vector<Cell>& cells) const override {
    return json_row(columns_, cells);
  }

  void put_row(const std::string& text) override {
    put(out_, rows_ == 0 ? "\n" : ",\n");
    put(out_, text);
    ++rows_;
  }

  void end() override { put(out_, rows_ == 0 ? "]}\n" : "\n]}\n"); }

 private:
  std::FILE* out_;
  std::vector<std::string> columns_;
  std::vector<std::pair<std::string, Cell>> document_;
  std::size_t rows_ = 0;
};

// Aligned plain text: every column as wide as its name or its least width, whichever is
// more; text and booleans left-aligned, numbers right-aligned.
class AlignedWriter : public RowWriter {
 public:
  AlignedWriter(std::FILE* out, std::vector<std::string> columns, bool header,
                const std::vector<int>& widths)
      : out_(out), columns_(std::move(columns)), header_(header) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      std::size_t width = columns_[i].size();
      if (i < widths.size() && widths[i] > 0) {
        width = std::max(width, static_cast<std::size_t>(widths[i]));
      }
      widths_.push_back(width);
    }
  }

  void begin() override {
    if (!header_) return;
    std::vector<Cell> names;
    for (const std::string& name : columns_) names.push_back(Cell::of_text(name));
    row(names);
  }

  std::string row_text(const std::vector<Cell>& cells) const override {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += table_gap;
      const std::string text = table_field(plain_text(cells[i]));
      const std::size_t width = i < widths_.size() ? widths_[i] : 0;
      const std::size_t pad = text.size() < width ? width - text.size() : 0;
      const bool right = cells[i].kind == Cell::Kind::integer || cells[i].kind == Cell::Kind::real;
      const bool last = i + 1 == cells.size();
      if (right) line.append(pad, ' ');
      line += text;
      if (!right && !last) line.append(pad, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    return line;
  }

  void put_row(const std::string& text) override { put(out_, text); }

  void end() override {}

 private:
  std::FILE* out_;
  std::vector<std::string> columns_;
  bool header_;
  std::vector<std::size_t> widths_;
};

}  // namespace

std::string plain_text(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::empty:
      return std::string();
    case Cell::Kind::text:
      return cell.text;
    case Cell::Kind::boolean:
      return cell.boolean ? text_true : text_false;
    case Cell::Kind::integer:
      return std::to_string(cell.integer);
    case Cell::Kind::real:
      return format_float(cell.real);
  }
  return std::string();
}

bool parse_table_format(const std::string& name, TableFormat& format) {
  static const std::pair<const char*, TableFormat> names[] = {
      {"csv", TableFormat::csv},     {"tsv", TableFormat::tsv},
      {"json", TableFormat::json},   {"jsonl", TableFormat::jsonl},
      {"table", TableFormat::table},
  };
  for (const auto& entry : names) {
    if (name == entry.first) {
      format = entry.second;
      return true;
    }
  }
  return false;
}

Cell Cell::of_text(std::string value) {
  Cell cell;
  cell.kind = Kind::text;
  cell.text = std::move(value);
  return cell;
}

Cell Cell::of_bool(bool value) {
  Cell cell;
  cell.kind = Kind::boolean;
  cell.boolean = value;
  return cell;
}

Cell Cell::of_int(std::int64_t value) {
  Cell cell;
  cell.kind = Kind::integer;
  cell.integer = value;
  return cell;
}

Cell Cell::of_float(float value) {
  Cell cell;
  cell.kind = Kind::real;
  cell.real = value;
  return cell;
}

Cell Cell::of_bool(const std::optional<bool>& value) {
  return value ? of_bool(*value) : none();
}

Cell Cell::of_int(const std::optional<std::int64_t>& value) {
  return value ? of_int(*value) : none();
}

Cell Cell::of_float(const std::optional<float>& value) {
  return value ? of_float(*value) : none();
}

std::string format_float(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  // The shortest text that reads back as the same float (0.9, not the 0.899999976 of
  // nine significant digits): std::to_chars of the float itself, in fixed or scientific
  // notation, whichever is shorter, independent of the locale.
  char text[32];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}


std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string tsv_field(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string table_field(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(byte));
          escaped += hex;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::unique_ptr<RowWriter> make_row_writer(TableFormat format, std::FILE* out,
                                           std::vector<std::string> columns,
                                           TableSettings settings) {
  switch (format) {
    case TableFormat::csv:
      return std::make_unique<DelimitedWriter>(out, std::move(columns), settings.header, ',',
                                               csv_field);
    case TableFormat::tsv:
      return std::make_unique<DelimitedWriter>(out, std::move(columns), settings.header, '\t',
                                               tsv_field);
    case TableFormat::json:
      return std::make_unique<JsonDocumentWriter>(out, std::move(columns),
                                                  std::move(settings.document));
    case TableFormat::jsonl:
      return std::make_unique<JsonLinesWriter>(out, std::move(columns));
    case TableFormat::table:
      return std::make_unique<AlignedWriter>(out, std::move(columns), settings.header,
                                             settings.widths);
  }
  return nullptr;
}

}  // namespace quilmera
