// data_file.h -- the reader of the data file: a header line with the level count and the
// criterion, then one record per level with stimulus level, trials and positive responses.
//
// The reader echoes what it reads to the stream it is given and reports what it found as
// a status; it never ends the process, so a test or a fuzzer can call it.
#ifndef QUILMERA_DRIVER_DATA_FILE_H
#define QUILMERA_DRIVER_DATA_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "records.h"

enum class ReadStatus {
  ok,               // table and criterion are valid
  open_failed,      // the file could not be opened
  header_missing,   // the first line lacks the level count or the criterion
  too_many_levels,  // level count above NLEVEL
  too_few_levels,   // level count below 1
  record_invalid,   // a record missing or not a number; *record names it
  counts_invalid,   // trials below 1 or positives outside 0 .. trials; *record names it
};

// Reads a data file from in, echoing to echo. On ok, table and criterion are filled
// (criterion in (0, 1) after the replacement rule). For record_invalid and counts_invalid
// *record is the record's number counting from 1.
ReadStatus read_data_stream(std::FILE* in, std::FILE* echo, LevelTable& table,
                            float& criterion, int* record);

// Opens path as text, reads it with read_data_stream and closes it.
ReadStatus read_data_file(const char* path, std::FILE* echo, LevelTable& table,
                          float& criterion, int* record);

// The reader's two field conversions on the bytes text[0 .. length), for tests and (the
// integer one) for the replication-count argument: each skips leading white space and
// converts as the scanf conversion "%f" (or "%d") of the GNU C library does, except that
// an integer outside the range of a 32-bit int saturates and sets overflow instead of
// being undefined. Returns the number of bytes consumed (those a following conversion
// would not see), or -1 when the conversion fails.
long scan_float_text(const char* text, std::size_t length, float& value);
long scan_int_text(const char* text, std::size_t length, std::int32_t& value, bool& overflow);

#endif  // QUILMERA_DRIVER_DATA_FILE_H
