// table.cpp -- the reader of tidy tables.
//
// The bytes go to libcsv in strict mode (RFC 4180: a quote inside an unquoted field, or
// anything but a delimiter or a line end after a closing quote, is an error), one
// physical line at a time, so the line on which each record starts is known for the
// messages: a record starts on the line being fed when no record was left open at the end
// of the line before (a quoted field with line ends in it leaves one open). Blanks are
// part of a field, as RFC 4180 has it; the conversions of numbers and responses allow
// blanks around them, and the grouping values are kept exactly as written.
//
// Each record is turned into counts at once: per trial, one trial and 0 or 1 positive
// responses; per level, the row's trials and positives. They are added to the group's
// LevelPool, which keys a level by its float bits (so "0.1" and "0.10" are the same level,
// and -0 was made 0 when read). Memory is one entry per group and per (group, level).
#include "input/table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <unordered_map>

#include <csv.h>

#include "input/scan.h"

namespace quilmera {

namespace {

constexpr std::size_t piece_limit = 64 * 1024;

// The longest field the reader takes (1 MiB): libcsv holds a field whole until it ends,
// so a longer one (a quote never closed, a file that is no table) is refused as soon as
// it passes the limit, and memory stays bounded whatever the input. The check is made
// once per line piece fed, so a field is refused at most one piece past the limit.
constexpr std::size_t longest_field = 1 << 20;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The cell without the blanks around it.
std::string trimmed(const std::string& cell) {
  std::size_t begin = 0;
  std::size_t end = cell.size();
  while (begin < end && is_blank(cell[begin])) ++begin;
  while (end > begin && is_blank(cell[end - 1])) --end;
  return cell.substr(begin, end - begin);
}

// Outside text in a message: in single quotes, each control character, the quote and the
// backslash as a backslash escape, so the message stays one line.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(byte));
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "'";
}

// libcsv treats no character as a blank to strip: blanks belong to the field.
int no_space(unsigned char) { return 0; }

// The columns of the table the options use, and their places in the header.
struct UsedColumn {
  const std::string* name;
  std::size_t index;
};

class TableReader {
 public:
  TableReader(const std::string& name, const TableLayout& layout) : name_(name), spec_(layout) {
    if (spec_.by.empty()) group_index("");  // the one group, there even without rows
  }

  ~TableReader() {
    if (parser_open_) csv_free(&parser_);
  }
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  // A reader of a later chunk of the same table: the header is that of first, which has
  // read it; its lines and data rows count from the chunk's start.
  void take_header_of(const TableReader& first) {
    chunk_ = true;
    header_ = first.header_;
    header_seen_ = true;
    used_ = first.used_;
    used_of_ = first.used_of_;
    slot_of_ = first.slot_of_;
    cells_.assign(used_.size(), std::string());
  }

  // The CSV text, in pieces of any size, between begin and end.
  void begin() {
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
      fail(TableProblem::open_failed, name_ + ": out of memory");
      return;
    }
    parser_open_ = true;
    csv_set_delim(&parser_, static_cast<unsigned char>(spec_.delimiter));
    csv_set_space_func(&parser_, no_space);
  }

  void take(const char* data, std::size_t length) {
    if (parser_open_) feed(parser_, data, length);
  }

  // The end of the text: a record still open is ended, a quoted field still open refused.
  void end() {
    if (!parser_open_) return;
    if (!failed()) {
      if (csv_fini(&parser_, on_field, on_record, this) != 0 && !failed()) {
        fail_at(record_line_, "a quoted field is not closed at the end of the file");
      }
    }
    csv_free(&parser_);
    parser_open_ = false;
    // A chunk's groups are found by their keys from now on (absorb): its map is freed
    // here, on the chunk's own thread, rather than by the reader that absorbs it.
    if (chunk_) std::unordered_map<std::string, std::size_t>().swap(group_of_);
  }

  bool header_seen() const { return header_seen_; }
  // Line ends taken so far.
  std::int64_t line_ends() const { return line_ends_; }

  // Adds what a reader of the next chunk of the table found, whose lines follow the
  // lines_before lines read before it: its groups (new ones after the groups so far, in
  // its order of first row), their counts and dropped rows, its rows; or its problem,
  // with its line and row counted from the start of the table.
  void absorb(TableReader& chunk, std::int64_t lines_before) {
    if (failed()) return;
    TableRead& other = chunk.result_;
    if (chunk.failed()) {
      result_.problem = other.problem;
      result_.message = chunk.problem_line_ >= 0
                            ? located(lines_before + chunk.problem_line_, other.problem_detail)
                            : other.message;
      result_.problem_detail = other.problem_detail;
      result_.problem_row = other.problem_row >= 0 ? result_.rows + other.problem_row : -1;
      result_.rows += other.rows;
      result_.rows_without_group += other.rows_without_group;
      return;
    }
    for (std::size_t i = 0; i < other.groups.size(); ++i) {
      const auto found = group_of_.emplace(chunk.keys_[i], result_.groups.size());
      if (found.second) {
        TableGroup& group = other.groups[i];
        if (group.first_row >= 0) group.first_row += result_.rows;
        result_.groups.push_back(std::move(group));
        pools_.push_back(std::move(chunk.pools_[i]));
      } else {
        const std::size_t index = found.first->second;
        result_.groups[index].dropped += other.groups[i].dropped;
        pools_[index].add_all(chunk.pools_[i]);
      }
    }
    result_.rows += other.rows;
    result_.rows_without_group += other.rows_without_group;
  }

  // The table read: its problem, or its groups with their levels.
  TableRead finish() {
    if (!failed() && !header_seen_) {
      fail(TableProblem::bad_input, name_ + ": no header line with column names");
    }
    if (failed()) {
      result_.groups.clear();  // a refused table gives no data set
    } else {
      finish_groups();
    }
    return std::move(result_);
  }

  void fail_reading(const std::string& reason) {
    fail(TableProblem::open_failed, name_ + ": cannot read: " + reason);
  }

  bool failed() const { return result_.problem != TableProblem::none; }

  TableRead read_cells(const std::vector<std::string>& header,
                       const std::vector<std::vector<std::string>>& columns) {
    header_ = header;
    header_seen_ = true;
    cells_given_ = true;
    use_header();
    if (columns.size() != header_.size() && !failed()) {
      fail(TableProblem::usage, name_ + ": " + std::to_string(columns.size()) +
                                    " columns where there are " +
                                    std::to_string(header_.size()) + " names");
    }
    std::size_t rows = 0;
    for (const std::vector<std::string>& column : columns) rows = std::max(rows, column.size());
    for (const UsedColumn& used : used_) {
      if (!failed() && columns[used.index].size() != rows) {
        fail(TableProblem::usage, name_ + ": the columns are not all of one length");
      }
    }
    for (std::size_t r = 0; r < rows && !failed(); ++r) {
      for (const UsedColumn& used : used_) {
        cells_[static_cast<std::size_t>(used_of_[used.index])] = columns[used.index][r];
      }
      ++result_.rows;
      record_line_ = result_.rows;
      in_row_ = true;
      row();
      in_row_ = false;
    }
    if (failed()) {
      result_.groups.clear();
    } else {
      finish_groups();
    }
    return std::move(result_);
  }

 private:
  // "NAME:LINE: detail" (NAME, row ROW for cells given in memory).
  std::string located(std::int64_t line, const std::string& detail) const {
    return name_ + (cells_given_ ? ", row " : ":") + std::to_string(line) + ": " + detail;
  }

  void fail(TableProblem problem, const std::string& message) {
    if (failed()) return;
    result_.problem = problem;
    result_.message = message;
  }

  void fail_at(std::int64_t line, const std::string& message) {
    if (failed()) return;
    fail(TableProblem::bad_input, located(line, message));
    problem_line_ = line;
    result_.problem_detail = message;
    if (in_row_) result_.problem_row = result_.rows - 1;
  }

  void fail_cell(std::size_t column, const std::string& problem, const std::string& value) {
    fail_at(record_line_, "column " + quoted(header_[column]) + ": " + problem + ": " +
                              quoted(value));
  }

  // Feeds the bytes one physical line at a time (a line may span chunks), a long line in
  // pieces of at most piece_limit, so that a field is refused at most one piece past the
  // limit however much text comes at once.
  void feed(csv_parser& parser, const char* data, std::size_t length) {
    while (length > 0 && !failed()) {
      const std::size_t scanned = std::min(length, piece_limit);
      const void* end = std::memchr(data, '\n', scanned);
      const std::size_t piece =
          end == nullptr ? scanned : static_cast<std::size_t>(static_cast<const char*>(end) - data) + 1;
      if (at_line_start_) {
        ++line_;
        at_line_start_ = false;
        line_has_content_ = false;
        line_events_ = false;
        if (!record_open_) record_line_ = line_;
      }
      for (std::size_t i = 0; i < piece && !line_has_content_; ++i) {
        line_has_content_ = data[i] != '\n' && data[i] != '\r';
      }
      events_in_piece_ = false;
      if (csv_parse(&parser, data, piece, on_field, on_record, this) != piece && !failed()) {
        fail_at(line_, csv_error(&parser) == CSV_EPARSE
                           ? "malformed CSV: a quote inside an unquoted field, or text "
                             "after a closing quote"
                           : std::string(csv_strerror(csv_error(&parser))));
      }
      // Bytes since the last field or record ended: the field being read, at most (none
      // after a blank line between records).
      bytes_in_field_ = events_in_piece_ || (!record_open_ && !line_has_content_)
                            ? 0
                            : bytes_in_field_ + piece;
      if (bytes_in_field_ > longest_field && !failed()) {
        fail_at(record_line_, "a field longer than " + std::to_string(longest_field) +
                                  " bytes (a quote not closed?)");
      }
      if (end != nullptr) {
        ++line_ends_;
        at_line_start_ = true;
        // A record is left open when the line's last event was a field, or when the line
        // held text but no event (the start of a quoted field with a line end in it).
        if (line_events_) {
          record_open_ = !last_event_record_;
        } else if (line_has_content_) {
          record_open_ = true;
        }
      }
      data += piece;
      length -= piece;
    }
  }

  static void on_field(void* text, std::size_t length, void* self) {
    static_cast<TableReader*>(self)->field(static_cast<const char*>(text), length);
  }

  static void on_record(int, void* self) { static_cast<TableReader*>(self)->record(); }

  void field(const char* text, std::size_t length) {
    line_events_ = true;
    events_in_piece_ = true;
    last_event_record_ = false;
    if (failed()) return;
    const std::size_t index = field_count_++;
    if (!header_seen_) {
      header_.emplace_back(text == nullptr ? "" : std::string(text, length));
      return;
    }
    if (index < used_of_.size() && used_of_[index] >= 0) {
      cells_[static_cast<std::size_t>(used_of_[index])].assign(text == nullptr ? "" : text,
                                                               length);
    }
    if (length > 0) {
      for (std::size_t i = 0; i < length && !row_has_text_; ++i) {
        row_has_text_ = !is_blank(text[i]);
      }
    }
  }

  void record() {
    line_events_ = true;
    events_in_piece_ = true;
    last_event_record_ = true;
    const std::size_t fields = field_count_;
    const bool has_text = row_has_text_;
    field_count_ = 0;
    row_has_text_ = false;
    if (!failed()) {
      if (!header_seen_) {
        header_seen_ = true;
        use_header();
      } else if (!has_text) {
        // A row of empty cells (a blank line of a spreadsheet's export) is no row.
      } else {
        ++result_.rows;
        in_row_ = true;
        if (fields != header_.size()) {
          fail_at(record_line_, std::to_string(fields) + (fields == 1 ? " field" : " fields") +
                                    " where the header has " + std::to_string(header_.size()));
        } else {
          row();
        }
        in_row_ = false;
      }
    }
    // A next record on the same line (after a lone carriage return) starts here.
    record_line_ = line_;
  }

  // Finds the options' columns in the header.
  void use_header() {
    result_.columns = header_;
    std::vector<const std::string*> wanted = {&spec_.x};
    if (!spec_.response.empty()) wanted.push_back(&spec_.response);
    if (!spec_.trials.empty()) wanted.push_back(&spec_.trials);
    if (!spec_.positive.empty()) wanted.push_back(&spec_.positive);
    for (const std::string& column : spec_.by) wanted.push_back(&column);
    used_of_.assign(header_.size(), -1);
    for (const std::string* name : wanted) {
      std::size_t found = header_.size();
      for (std::size_t i = 0; i < header_.size(); ++i) {
        if (header_[i] != *name) continue;
        if (found != header_.size()) {
          fail(TableProblem::usage,
               name_ + ": column " + quoted(*name) + " appears more than once in the header");
          return;
        }
        found = i;
      }
      if (found == header_.size()) {
        std::string list;
        for (const std::string& column : header_) list += (list.empty() ? "" : ", ") + quoted(column);
        fail(TableProblem::usage, name_ + ": no column " + quoted(*name) + "; the columns are " + list);
        return;
      }
      // The same column may serve twice (say, as the level and a grouping column).
      if (used_of_[found] < 0) {
        used_of_[found] = static_cast<int>(used_.size());
        used_.push_back({name, found});
      }
      slot_of_.push_back(static_cast<std::size_t>(used_of_[found]));
    }
    cells_.assign(used_.size(), std::string());
  }

  // The cell of the wanted column k (0 level, then the count columns, then the grouping).
  const std::string& cell(std::size_t k) const { return cells_[slot_of_[k]]; }
  std::size_t column_of(std::size_t k) const { return used_[slot_of_[k]].index; }

  void row() {
    const std::size_t first_by = slot_of_.size() - spec_.by.size();
    // The group, from the grouping cells exactly as written.
    key_.clear();
    for (std::size_t k = first_by; k < slot_of_.size(); ++k) {
      const std::string& value = cell(k);
      key_ += std::to_string(value.size());
      key_ += ':';
      key_ += value;
    }
    bool missing = false;
    bool group_missing = false;
    for (std::size_t k = 0; k < slot_of_.size(); ++k) {
      if (!table_cell_missing(cell(k))) continue;
      if (!spec_.skip_missing) {
        fail_cell(column_of(k), "missing value", cell(k));
        return;
      }
      missing = true;
      group_missing = group_missing || k >= first_by;
    }
    // A row without a grouping value belongs to no data set: it is dropped, counted with
    // none (a data set of its own would be an error row with no levels).
    if (group_missing) {
      ++result_.rows_without_group;
      return;
    }
    const std::size_t group = group_index(key_);
    if (missing) {
      ++result_.groups[group].dropped;
      return;
    }
    std::string problem;
    float level = 0.0f;
    if (!table_level(cell(0), spec_.decimal_comma, level, problem)) {
      fail_cell(column_of(0), problem, cell(0));
      return;
    }
    std::int64_t trials = 1;
    std::int64_t positive = 0;
    if (!spec_.response.empty()) {
      bool yes = false;
      if (!table_response(cell(1), yes, problem)) {
        fail_cell(column_of(1), problem, cell(1));
        return;
      }
      positive = yes ? 1 : 0;
    } else {
      if (!table_count(cell(1), spec_.decimal_comma, trials, problem)) {
        fail_cell(column_of(1), problem, cell(1));
        return;
      }
      if (!table_count(cell(2), spec_.decimal_comma, positive, problem)) {
        fail_cell(column_of(2), problem, cell(2));
        return;
      }
    }
    pools_[group].add(level, trials, positive);
  }

  std::size_t group_index(const std::string& key) {
    const auto found = group_of_.emplace(key, result_.groups.size());
    if (found.second) {
      TableGroup group;
      const std::size_t first_by = slot_of_.size() - spec_.by.size();
      for (std::size_t k = first_by; k < slot_of_.size(); ++k) group.values.push_back(cell(k));
      group.first_row = in_row_ ? result_.rows - 1 : -1;
      result_.groups.push_back(std::move(group));
      pools_.emplace_back();
      keys_.push_back(key);
    }
    return found.first->second;
  }

  void finish_groups() {
    for (std::size_t i = 0; i < result_.groups.size(); ++i) {
      result_.groups[i].levels = pools_[i].sorted_levels();
    }
  }

  const std::string name_;
  const TableLayout& spec_;
  TableRead result_;
  // The header and the columns in use.
  bool header_seen_ = false;
  bool cells_given_ = false;  // read_cells: messages name the data row, not the line
  std::vector<std::string> header_;
  std::vector<UsedColumn> used_;  // distinct columns in use
  std::vector<int> used_of_;      // header index -> entry of used_, or -1
  std::vector<std::size_t> slot_of_;  // wanted column -> entry of used_
  // The record being read.
  std::vector<std::string> cells_;  // one per entry of used_
  std::size_t field_count_ = 0;
  bool row_has_text_ = false;
  std::string key_;
  // Lines.
  std::int64_t line_ = 0;         // the physical line being fed, from 1
  std::int64_t record_line_ = 1;  // the line the current record started on
  bool at_line_start_ = true;
  bool line_has_content_ = false;
  bool line_events_ = false;
  bool last_event_record_ = true;
  bool record_open_ = false;
  bool events_in_piece_ = false;
  std::size_t bytes_in_field_ = 0;
  bool in_row_ = false;  // a data row is being taken in (result_.rows counts it)
  bool chunk_ = false;              // a later chunk's reader, to be absorbed
  std::int64_t line_ends_ = 0;      // line feeds taken
  std::int64_t problem_line_ = -1;  // the line of a problem that has one
  csv_parser parser_;
  bool parser_open_ = false;
  // The counts: one pool per group, in the order of result_.groups, and each group's key
  // (those of groups the first reader absorbs are not kept: nothing absorbs it).
  std::unordered_map<std::string, std::size_t> group_of_;
  std::vector<LevelPool> pools_;
  std::vector<std::string> keys_;
};

}  // namespace

void LevelPool::add(float level, std::int64_t trials, std::int64_t positive) {
  if (level == 0.0f) level = 0.0f;  // -0 is the level 0
  std::uint32_t bits;
  std::memcpy(&bits, &level, sizeof bits);
  std::size_t index = levels_.size();
  if (levels_.size() <= few_levels) {
    index = static_cast<std::size_t>(std::find(bits_.begin(), bits_.end(), bits) - bits_.begin());
  } else {
    const auto found = index_of_.find(bits);
    if (found != index_of_.end()) index = found->second;
  }
  if (index == levels_.size()) {
    levels_.push_back(TableLevel{level, 0, 0});
    bits_.push_back(bits);
    if (levels_.size() > few_levels) {
      if (index_of_.empty()) {
        for (std::size_t i = 0; i < bits_.size(); ++i) index_of_.emplace(bits_[i], i);
      } else {
        index_of_.emplace(bits, index);
      }
    }
  }
  TableLevel& entry = levels_[index];
  entry.trials += trials;
  entry.positive += positive;
}

void LevelPool::add_all(const LevelPool& other) {
  for (const TableLevel& level : other.levels_) add(level.level, level.trials, level.positive);
}

std::vector<TableLevel> LevelPool::sorted_levels() const {
  std::vector<TableLevel> levels = levels_;
  std::sort(levels.begin(), levels.end(),
            [](const TableLevel& a, const TableLevel& b) { return a.level < b.level; });
  return levels;
}

bool table_cell_missing(const std::string& cell) {
  const std::string text = trimmed(cell);
  return text.empty() || text == "NA";
}

bool table_level(const std::string& cell, bool decimal_comma, float& value,
                 std::string& problem) {
  std::string text = trimmed(cell);
  if (decimal_comma) {
    if (text.find('.') != std::string::npos) {
      problem = "a point in a number with a decimal comma";
      return false;
    }
    const std::size_t comma = text.find(',');
    if (comma != std::string::npos) text[comma] = '.';
  }
  float read = 0.0f;
  const long used = text.empty() ? -1 : scan_float_text(text.data(), text.size(), read);
  if (used != static_cast<long>(text.size())) {
    problem = "not a number";
    return false;
  }
  if (!std::isfinite(read)) {
    problem = "not a finite number";
    return false;
  }
  value = read == 0.0f ? 0.0f : read;
  return true;
}

bool table_response(const std::string& cell, bool& positive, std::string& problem) {
  std::string text = trimmed(cell);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "1" || text == "true" || text == "yes") {
    positive = true;
    return true;
  }
  if (text == "0" || text == "false" || text == "no") {
    positive = false;
    return true;
  }
  // A number equal to 1 or 0 (1.0, 0.00, 1e0), as a spreadsheet writes a number column.
  float number = 0.0f;
  if (!text.empty() &&
      scan_float_text(text.data(), text.size(), number) == static_cast<long>(text.size()) &&
      (number == 1.0f || number == 0.0f)) {
    positive = number == 1.0f;
    return true;
  }
  problem = "not a response (1/0, true/false, yes/no)";
  return false;
}

bool table_count(const std::string& cell, bool decimal_comma, std::int64_t& value,
                 std::string& problem) {
  const std::string text = trimmed(cell);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits_start = i;
  std::int64_t number = 0;
  bool too_large = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = number * 10 + (text[i] - '0');
    if (number > std::numeric_limits<std::int32_t>::max()) {
      too_large = true;
      number = std::numeric_limits<std::int32_t>::max();
    }
  }
  bool fraction = false;
  bool digits = i > digits_start;
  if (i < text.size() && text[i] == (decimal_comma ? ',' : '.')) {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      digits = true;
      fraction = fraction || text[i] != '0';
    }
  }
  if (!digits || i != text.size()) {
    problem = "not a whole number";
    return false;
  }
  if (negative && (number > 0 || fraction)) {
    problem = "a negative count";
    return false;
  }
  if (fraction) {
    problem = "a fractional count";
    return false;
  }
  if (too_large) {
    problem = "a count above 2147483647";
    return false;
  }
  value = number;
  return true;
}

DataFile table_data_file(const TableGroup& group, float criterion, std::int32_t max_levels) {
  DataFile data;
  const std::size_t count = group.levels.size();
  data.header_read = true;
  data.header_count = static_cast<std::int32_t>(
      std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max()));
  data.header_criterion = criterion;
  data.criterion = criterion;
  if (count > static_cast<std::size_t>(max_levels)) {
    data.status = ReadStatus::too_many_levels;
    return data;
  }
  if (count < 1) {
    data.status = ReadStatus::too_few_levels;
    return data;
  }
  const std::int64_t largest = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = 0; i < count; ++i) {
    const TableLevel& level = group.levels[i];
    // A pooled count beyond a 32-bit int is what the reader refuses as not a number.
    if (level.trials > largest || level.positive > largest) {
      data.record = static_cast<int>(i) + 1;
      data.status = ReadStatus::record_invalid;
      return data;
    }
    data.table.push_back(level.level, static_cast<std::int32_t>(level.trials),
                         static_cast<std::int32_t>(level.positive));
    if (level.trials < 1 || level.positive < 0 || level.positive > level.trials) {
      data.record = static_cast<int>(i) + 1;
      data.status = ReadStatus::counts_invalid;
      return data;
    }
  }
  data.status = ReadStatus::ok;
  return data;
}

namespace {

// Where the text may be cut between two records: the end of the last line in
// text[0, size) that ends outside quotes, counted from text, which starts at the start of
// a line between records; 0 when there is none. In a table that strict RFC 4180 accepts, a
// position is inside a quoted field exactly when an odd number of quotes comes before it
// (a quote inside a field is doubled). Where the quotes do not pair so, the chunk before
// the cut holds the error that the reader reports first, so no wrong cut is ever used. A
// lone carriage return also ends a record, but is never a cut: a chunk starts at the start
// of a line, where one reader's count of lines and records is the same as a new one's.
std::size_t last_record_end(const char* text, std::size_t size) {
  if (std::memchr(text, '"', size) == nullptr) {
    const void* last = memrchr(text, '\n', size);
    return last == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(last) - text) + 1;
  }
  std::size_t cut = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\n' && !quoted) {
      cut = i + 1;
    }
  }
  return cut;
}

// The reader of a chunk of a table whose header first has read.
std::unique_ptr<TableReader> read_chunk(const std::string& name, const TableLayout& layout,
                                        const TableReader& first, std::string text) {
  auto reader = std::make_unique<TableReader>(name, layout);
  reader->take_header_of(first);
  reader->begin();
  reader->take(text.data(), text.size());
  reader->end();
  return reader;
}

}  // namespace

// The table is cut into chunks of about chunk_bytes, each ending between two records,
// and each chunk is parsed by a reader of its own, several at once on threads, while this
// thread reads on; the chunks' readers are then absorbed into the first one (which read
// the header) in the order of the text, so groups, counts, row numbers and the problem
// reported, with its line, are those of one reader going through the whole text. At most
// `threads` chunks are parsed at a time beside the one being read, so memory stays within
// a few chunks per thread. A stretch of text of 4 chunks without a place to cut (a quote
// never closed, which the reader refuses anyway) is read by one reader as it streams, to
// the end, so memory stays bounded however the text is made.
TableRead read_table_chunked(std::FILE* in, const std::string& name, const TableLayout& layout,
                             int threads, std::size_t chunk_bytes) {
  chunk_bytes = std::max<std::size_t>(chunk_bytes, 1);
  const std::size_t longest_uncut = 4 * chunk_bytes;
  TableReader first(name, layout);
  first.begin();
  std::int64_t lines = 0;  // the line ends in the chunks absorbed so far
  std::deque<std::future<std::unique_ptr<TableReader>>> running;
  const auto absorb_oldest = [&] {
    std::unique_ptr<TableReader> chunk = running.front().get();
    running.pop_front();
    first.absorb(*chunk, lines);
    lines += chunk->line_ends();
  };
  std::string pending;
  bool start = true;
  bool at_end = false;
  bool streaming = false;  // the rest of the text goes to one reader as it is read
  std::unique_ptr<TableReader> rest;  // that reader, unless it is the first one
  TableReader* streamed = &first;
  int read_error = 0;
  std::vector<char> buffer(std::min<std::size_t>(chunk_bytes, std::size_t{1} << 20));
  while (!first.failed() && !at_end) {
    errno = 0;
    std::size_t length = std::fread(buffer.data(), 1, buffer.size(), in);
    at_end = length < buffer.size();
    if (at_end && std::ferror(in)) read_error = errno != 0 ? errno : EIO;
    if (streaming) {
      streamed->take(buffer.data(), length);
      if (streamed->failed()) break;
      continue;
    }
    pending.append(buffer.data(), length);
    if (start) {
      // A UTF-8 byte-order mark at the start is no part of the header.
      if (pending.size() < 3 && !at_end) continue;
      if (pending.compare(0, 3, "\xEF\xBB\xBF") == 0) pending.erase(0, 3);
      start = false;
    }
    if (pending.size() < chunk_bytes && !at_end) continue;
    const std::size_t cut = at_end ? pending.size() : last_record_end(pending.data(), pending.size());
    if (cut == 0) {
      if (pending.size() <= longest_uncut) continue;
      // No place to cut: the chunks so far first, then one reader to the end.
      while (!running.empty()) absorb_oldest();
      if (first.failed()) break;
      if (first.header_seen()) {
        rest = std::make_unique<TableReader>(name, layout);
        rest->take_header_of(first);
        rest->begin();
        streamed = rest.get();
      }
      streamed->take(pending.data(), pending.size());
      pending.clear();
      streaming = true;
      continue;
    }
    std::string chunk = pending.substr(0, cut);
    pending.erase(0, cut);
    if (!first.header_seen()) {
      // The header first, by the first reader itself; the chunk that holds it is read
      // whole by it, and the later chunks are read with its columns.
      first.take(chunk.data(), chunk.size());
      lines = first.line_ends();
      if (first.header_seen()) first.end();
      continue;
    }
    if (threads <= 1) {
      std::unique_ptr<TableReader> reader = read_chunk(name, layout, first, std::move(chunk));
      first.absorb(*reader, lines);
      lines += reader->line_ends();
      continue;
    }
    if (running.size() >= static_cast<std::size_t>(threads)) absorb_oldest();
    running.push_back(std::async(std::launch::async, read_chunk, std::cref(name),
                                 std::cref(layout), std::cref(first), std::move(chunk)));
  }
  while (!running.empty()) absorb_oldest();
  if (streaming) {
    if (rest) {
      rest->end();
      first.absorb(*rest, lines);
    } else {
      first.end();
    }
  } else if (!first.header_seen()) {
    first.end();
  }
  if (!first.failed() && read_error != 0) first.fail_reading(std::strerror(read_error));
  return first.finish();
}

TableRead read_table_stream(std::FILE* in, const std::string& name, const TableLayout& layout,
                            int threads) {
  return read_table_chunked(in, name, layout, threads, table_chunk_bytes);
}

TableRead read_table_text(const std::string& text, const std::string& name,
                          const TableLayout& layout, int threads) {
  // A stream over the text itself (fmemopen refuses an empty buffer on some systems, and
  // an empty text is a table without a header line in any case).
  std::string storage = text.empty() ? std::string("\n") : text;
  std::FILE* in = fmemopen(storage.data(), storage.size(), "rb");
  if (in == nullptr) {
    TableRead result;
    result.problem = TableProblem::open_failed;
    result.message = name + ": " + std::strerror(errno);
    return result;
  }
  TableRead result = read_table_stream(in, name, layout, threads);
  std::fclose(in);
  return result;
}

TableRead read_table_cells(const std::vector<std::string>& header,
                           const std::vector<std::vector<std::string>>& columns,
                           const std::string& name, const TableLayout& layout) {
  TableReader reader(name, layout);
  return reader.read_cells(header, columns);
}

TableRead read_table_file(const std::string& path, const TableLayout& layout, int threads) {
  if (path == "-") return read_table_stream(stdin, "standard input", layout, threads);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    TableRead result;
    result.problem = TableProblem::open_failed;
    result.message = "cannot open " + path + ": " + std::strerror(errno);
    return result;
  }
  TableRead result = read_table_stream(file, path, layout, threads);
  std::fclose(file);
  return result;
}

}  // namespace quilmera
