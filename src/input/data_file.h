// data_file.h -- the reader of the data file: a header line with the level count and the
// criterion, then one record per level with stimulus level, trials and positive responses.
//
// The reader returns what it read, and what an echo of the input needs, as a record with
// a status; it prints nothing and never ends the process.
#ifndef QUILMERA_INPUT_DATA_FILE_H
#define QUILMERA_INPUT_DATA_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "records.h"

namespace quilmera {

enum class ReadStatus {
  ok,               // table and criterion are valid
  open_failed,      // the file could not be opened
  header_missing,   // the first line lacks the level count or the criterion
  too_many_levels,  // level count above the reader's limit (NLEVEL for the console)
  too_few_levels,   // level count below 1
  record_invalid,   // a record missing or not a number; record names it
  counts_invalid,   // trials below 1 or positives outside 0 .. trials; record names it
  first_line_too_long,  // the first line passed the reader's limit (never ends, say)
};

// The longest first line quilmera-batch and the Python module read (1 MiB): a header and
// its comment are far shorter, and a "file" whose first line never ends (/dev/zero, a
// FIFO fed for ever) is refused rather than read for ever. quilmera itself reads any.
constexpr std::size_t longest_first_line = 1 << 20;

// What the reader found. The echo of the input is: the header as read (when header_read),
// then, when the level count passed its checks, the criterion replacement (when
// criterion_replaced) and the levels table.level[0 .. table.count - 1]; for
// counts_invalid the offending record is the last of those levels.
struct DataFile {
  ReadStatus status = ReadStatus::header_missing;
  bool header_read = false;           // the header gave both values
  std::int32_t header_count = 0;      // the level count as read (saturated)
  float header_criterion = 0.0f;      // the criterion as read, before the rule
  bool criterion_replaced = false;    // it was outside (0, 1) and became 0.5
  float criterion = 0.5f;             // the criterion in (0, 1), valid on ok
  int record = 0;                     // record_invalid, counts_invalid: from 1
  LevelTable table;                   // the levels read so far, in file order
};

// No limit on the level count but that of its 32-bit integer.
constexpr std::int32_t unlimited_levels = 2147483647;

// The reader's rule for the level count a header announces: ok for 1 to max_levels, else
// too_many_levels or too_few_levels.
ReadStatus check_level_count(std::int64_t count, std::int32_t max_levels = NLEVEL);

// The reader's rules applied to a table that was not read from a file (built from arrays,
// say): the level count (check_level_count), then, record by record in table order, a
// finite level (else record_invalid) and trials at least 1 with positives within
// 0 .. trials (else counts_invalid). record receives the first offending record, from 1,
// as DataFile::record does; data_file_message gives the same text for it.
ReadStatus validate_levels(const LevelTable& table, int& record,
                           std::int32_t max_levels = NLEVEL);

// Reads a data file from in, announcing at most max_levels levels (the console program's
// NLEVEL; the other front ends read any number). The levels are read one by one, so memory
// follows the records present, not the count announced. With first_line_limit (bytes; 0:
// none) a longer first line is first_line_too_long, whatever it holds.
DataFile read_data_stream(std::FILE* in, std::int32_t max_levels = NLEVEL,
                          std::size_t first_line_limit = 0);

// Opens path as text, reads it with read_data_stream and closes it. A path that opens
// but cannot be read (a directory) is open_failed.
DataFile read_data_file(const char* path, std::int32_t max_levels = NLEVEL,
                        std::size_t first_line_limit = 0);

// The message for a status other than ok, as one line without line ends: the text both
// programs give ("Failed to open data file \"PATH\"!", "Number of levels or criterion
// performance not given!", ...). path is the data path as given; empty for ok. The limit
// named by too_many_levels is NLEVEL: only the console program's reader has one.
std::string data_file_message(const DataFile& data, const std::string& path);

}  // namespace quilmera

#endif  // QUILMERA_INPUT_DATA_FILE_H
