// csv_records.cpp -- the records of a CSV file, parsed by libcsv.
#include "input/csv_records.h"

#include <cerrno>
#include <cstring>

#include <csv.h>

namespace quilmera {

namespace {

// libcsv treats no character as a blank to strip: blanks belong to the field.
int no_space(unsigned char) { return 0; }

// Both callbacks share this through libcsv's context pointer: on_field gathers fields until
// on_record hands them to the sink. A callback returns nothing to libcsv, so the sink's refusal is
// kept in stopped and error.
struct Reading {
  const CsvRecordSink* sink;
  std::vector<std::string> fields;
  long record = 0;
  bool stopped = false;
  std::string error;
};

void on_field(void* data, std::size_t length, void* context) {
  Reading& reading = *static_cast<Reading*>(context);
  reading.fields.emplace_back(static_cast<const char*>(data), length);
}

void on_record(int, void* context) {
  Reading& reading = *static_cast<Reading*>(context);
  // csv_parse still works through the rest of its buffer after a refusal; returning here keeps
  // later records from the sink and its first error intact.
  if (reading.stopped) return;
  ++reading.record;
  if (!(*reading.sink)(reading.fields, reading.record, reading.error)) reading.stopped = true;
  reading.fields.clear();
}

}  // namespace

bool read_csv_records(std::FILE* in, const CsvRecordSink& sink, std::string& error) {
  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
    error = "out of memory";
    return false;
  }
  csv_set_space_func(&parser, no_space);
  Reading reading;
  reading.sink = &sink;
  char buffer[65536];
  bool first = true;
  bool ok = true;
  errno = 0;
  std::size_t length;
  while (ok && !reading.stopped && (length = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    const char* data = buffer;
    // Only the start of the stream can hold the mark; a file of just these three bytes leaves
    // length 0, which parses as no records.
    if (first && length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
      data += 3;
      length -= 3;
    }
    first = false;
    ok = csv_parse(&parser, data, length, on_field, on_record, &reading) == length;
  }
  // fread gives 0 for a failure as for the end, so this comes before csv_fini, which would
  // otherwise pass a cut-off last record to the sink.
  if (ok && !reading.stopped && std::ferror(in)) {
    error = std::strerror(errno != 0 ? errno : EIO);
    csv_free(&parser);
    return false;
  }
  // Delivers a last record that lacks a line end, so the sink can still refuse here; stopped is
  // therefore tested again below.
  if (ok && !reading.stopped) ok = csv_fini(&parser, on_field, on_record, &reading) == 0;
  csv_free(&parser);
  if (reading.stopped) {
    error = reading.error;
    return false;
  }
  if (!ok) {
    // record counts completed records, so after 4 of them the malformed one is named as record 5.
    error = "record " + std::to_string(reading.record + 1) +
            ": malformed CSV (a quote inside an unquoted field, text after a closing quote, "
            "or a quoted field not closed)";
    return false;
  }
  return true;
}

}  // namespace quilmera
