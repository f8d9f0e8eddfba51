// csv_records.h -- the records of a CSV file (RFC 4180, parsed by libcsv), one at a time,
// for reading back a table this program wrote (the report subcommand's --rows).
#ifndef QUILMERA_INPUT_CSV_RECORDS_H
#define QUILMERA_INPUT_CSV_RECORDS_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quilmera {

// Called with each record's fields, the header line's first, numbered from 1; returns
// false with error set to stop the reading.
using CsvRecordSink =
    std::function<bool(std::vector<std::string>& fields, long record, std::string& error)>;

// Reads in to its end as CSV with the delimiter ',' (quoted fields may hold commas,
// doubled quotes and line ends; lines may end in CRLF; a UTF-8 byte-order mark is
// skipped; blanks belong to their field) and hands each record to sink. Returns false
// with error set: the sink's, or "record N: malformed CSV ..." for text libcsv refuses,
// or the system's reason when reading fails.
bool read_csv_records(std::FILE* in, const CsvRecordSink& sink, std::string& error);

}  // namespace quilmera

#endif  // QUILMERA_INPUT_CSV_RECORDS_H
