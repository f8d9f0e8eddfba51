// data_file.cpp -- the reader of the data file.
//
// Layout: the first line holds the level count and the criterion, converted as the scanf
// format "%d %f" converts them; whatever follows the criterion on that line is ignored,
// however long the line is. Then one record per level, converted as "%f %d %d" converts
// it: white space of any kind, line ends included, separates fields and records. A UTF-8
// byte-order mark at the very start is skipped. Everything after the last announced record
// is ignored.
//
// The number conversions are those of scan.h: what the GNU C library's scanf takes and
// stores for "%d" and "%f", with integers saturated instead of undefined.
#include "input/data_file.h"

#include <cmath>

#include "input/scan.h"

namespace quilmera {

namespace {

// The rules for one record that was read: the level is a finite number (a record whose
// level is not is refused as not a number), the trials at least 1, the positives within
// 0 .. trials.
bool level_valid(float level) { return std::isfinite(level); }

bool counts_valid(std::int32_t trials, std::int32_t positive) {
  return trials >= 1 && positive >= 0 && positive <= trials;
}

}  // namespace

ReadStatus check_level_count(std::int64_t count, std::int32_t max_levels) {
  if (count > max_levels) return ReadStatus::too_many_levels;
  if (count < 1) return ReadStatus::too_few_levels;
  return ReadStatus::ok;
}

ReadStatus validate_levels(const LevelTable& table, int& record, std::int32_t max_levels) {
  const ReadStatus count_status = check_level_count(table.count, max_levels);
  if (count_status != ReadStatus::ok) return count_status;
  for (int i = 0; i < table.count; ++i) {
    record = i + 1;
    if (!level_valid(table.level[i])) return ReadStatus::record_invalid;
    if (!counts_valid(table.trials[i], table.positive[i])) return ReadStatus::counts_invalid;
  }
  record = 0;
  return ReadStatus::ok;
}

DataFile read_data_stream(std::FILE* in, std::int32_t max_levels,
                          std::size_t first_line_limit) {
  DataFile result;
  LevelTable& table = result.table;
  ScanSource source(in);
  source.skip_byte_order_mark();

  // The header: the first line, converted as "%d %f"; the count saturates.
  std::int32_t count = 0;
  bool count_overflow = false;
  float p = 0.0f;
  source.set_line_limit(first_line_limit);
  source.begin_line();
  const bool header_read = scan_int(source, count, count_overflow) && scan_float(source, p);
  source.end_line();
  table.count = 0;
  if (source.line_too_long()) {
    result.status = ReadStatus::first_line_too_long;
    return result;
  }
  if (!header_read) {
    result.status = ReadStatus::header_missing;
    return result;
  }
  result.header_read = true;
  result.header_count = count;
  result.header_criterion = p;

  const ReadStatus count_status = check_level_count(count, max_levels);
  if (count_status != ReadStatus::ok) {
    result.status = count_status;
    return result;
  }
  // Both bounds excluded; a NaN fails both comparisons and is replaced too.
  if (!(p > 0.0f && p < 1.0f)) {
    p = 0.5f;
    result.criterion_replaced = true;
  }
  result.criterion = p;

  // The records, "%f %d %d" each.
  for (int i = 0; i < count; ++i) {
    float level = 0.0f;
    std::int32_t trials = 0;
    std::int32_t positive = 0;
    bool trials_overflow = false;
    bool positive_overflow = false;
    const bool read = scan_float(source, level) && level_valid(level) &&
                      scan_int(source, trials, trials_overflow) && !trials_overflow &&
                      scan_int(source, positive, positive_overflow) && !positive_overflow;
    if (!read) {
      result.record = i + 1;
      result.status = ReadStatus::record_invalid;
      return result;
    }
    table.push_back(level, trials, positive);
    if (!counts_valid(trials, positive)) {
      result.record = i + 1;
      result.status = ReadStatus::counts_invalid;
      return result;
    }
  }
  result.status = ReadStatus::ok;
  return result;
}

DataFile read_data_file(const char* path, std::int32_t max_levels,
                        std::size_t first_line_limit) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    DataFile result;
    result.status = ReadStatus::open_failed;
    return result;
  }
  DataFile result = read_data_stream(file, max_levels, first_line_limit);
  // A path that opens but cannot be read (a directory) is a file that cannot be opened,
  // not an empty one.
  if (result.status == ReadStatus::header_missing && std::ferror(file)) {
    result.status = ReadStatus::open_failed;
  }
  std::fclose(file);
  return result;
}

std::string data_file_message(const DataFile& data, const std::string& path) {
  switch (data.status) {
    case ReadStatus::ok:
      return std::string();
    case ReadStatus::open_failed:
      return "Failed to open data file \"" + path + "\"!";
    case ReadStatus::header_missing:
      return "Number of levels or criterion performance not given!";
    case ReadStatus::too_many_levels:
      return "Number of stimulus levels > " + std::to_string(NLEVEL) +
             ".  Increase source code limit NLEVEL.";
    case ReadStatus::too_few_levels:
      return "Number of stimulus levels must be at least 1.";
    case ReadStatus::record_invalid:
      return "Data for stimulus level " + std::to_string(data.record) +
             " missing or not a number!";
    case ReadStatus::counts_invalid:
      return "Invalid counts for stimulus level " + std::to_string(data.record) +
             ": trials must be at least 1 and positive responses between 0 and trials!";
    case ReadStatus::first_line_too_long:
      return "The first line is longer than " + std::to_string(longest_first_line) +
             " bytes: not a data file?";
  }
  return "Number of levels or criterion performance not given!";
}

}  // namespace quilmera
